/*
 * Turns feed refresh failures into the sentences a listener reads. An HTTP status or a stored
 * error text is first reduced to a failure class, and the class then picks the fixed sentence that
 * names the show. failure_notices runs this path over the errors kept in the store, passing
 * through those that already read as a finished sentence. Failures after the fetch skip the
 * classes and carry their error chain instead.
 */
#include "desktop/library/refresh_failures.hpp"

#include "base/unicode.hpp"
#include "core/store/cleanup.hpp"

#include <fmt/format.h>

namespace refresh {

namespace {
constexpr std::string_view status_prefix = "feed request failed with HTTP status ";
constexpr std::string_view worded_prefix = "Couldn't refresh ";

std::string collapse_white_space(std::string_view text) {
    std::string out;
    for (auto piece : base::unicode::split_white_space(text)) {
        if (piece.empty()) continue;
        if (!out.empty()) out.push_back(' ');
        out.append(piece);
    }
    return out;
}

// A stored text that was not worded yet: the first status in the chain decides, else the
// words of a transfer that may work next time.
RefreshFailureClass class_of_stored(std::string_view text) {
    // Each piece between ": " separators must be a status message in full. In "refresh: feed
    // request failed with HTTP status 503: retry" the second piece gives 503, hence Transient, and
    // the words below are not consulted.
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = text.find(": ", pos);
        const std::string_view piece = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (auto status = http_status_of(piece)) return class_of_status(*status);
        if (end == std::string_view::npos) break;
        pos = end + 2;
    }
    for (std::string_view transient : {"timeout:", "host not found", "connection failed", "decompression failed",
                                       "feed transfer failed"})
        if (text.find(transient) != std::string_view::npos) return RefreshFailureClass::Transient;
    return RefreshFailureClass::Other;
}
} // namespace

// One leading '+' and leading zeros are accepted, but a trailing character after the digits
// rejects the whole text.
std::optional<std::uint16_t> http_status_of(std::string_view text) {
    if (!text.starts_with(status_prefix)) return std::nullopt;
    std::string_view digits = text.substr(status_prefix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after every digit, so value is at most 65535 before the next multiplication and
        // cannot overflow 32 bits, however long the digits run; it also makes the narrowing cast
        // lossless.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

RefreshFailureClass class_of_status(std::uint16_t status) {
    if (status == 404) return RefreshFailureClass::NotFound;
    if (status == 410) return RefreshFailureClass::Gone;
    if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return RefreshFailureClass::Transient;
    return RefreshFailureClass::Other;
}

std::string failure_text(RefreshFailureClass failure, std::string_view title) {
    const std::string name = collapse_white_space(title);
    switch (failure) {
    case RefreshFailureClass::Transient: return fmt::format("Couldn't refresh {}. Will try again.", name);
    case RefreshFailureClass::NotFound: return fmt::format("Couldn't refresh {}. Feed not found (404).", name);
    case RefreshFailureClass::Gone:
        return fmt::format("Couldn't refresh {}. This feed is no longer available (410).", name);
    case RefreshFailureClass::InvalidFeed:
        return fmt::format("Couldn't refresh {}. The address did not return a valid podcast feed.", name);
    // Leaves the switch for the general sentence below, which thus also answers a value outside
    // the enumerators.
    case RefreshFailureClass::Other: break;
    }
    return fmt::format("Couldn't refresh {}. Check the feed address.", name);
}

std::string after_fetch_failure_text(std::string_view title, const Error& error) {
    return fmt::format("Couldn't refresh {}: {}", collapse_white_space(title), error.full());
}

std::map<std::string, std::string> failure_notices(Store& store, const std::vector<store::SubscriptionSummary>& subscriptions) {
    std::map<std::string, std::string> notices;
    for (const auto& show : subscriptions) {
        auto state = store::feed_refresh_state(store, show.id);
        // A show whose state cannot be read is passed over like one without an error, so the other
        // shows still get their notices.
        if (!state || !*state || !(*state)->error) continue;
        const std::string& error = *(*state)->error;
        if (base::unicode::is_blank(error)) continue;
        // A worded text is kept as stored, including the title it was written with; one with a
        // line break is classified afresh, which keeps the notice to a single sentence form.
        const bool worded = error.size() > 16 && error.starts_with(worded_prefix) &&
                            error.find_first_of("\r\n") == std::string::npos;
        notices[show.id] = worded ? error : failure_text(class_of_stored(error), show.title);
    }
    return notices;
}

} // namespace refresh
