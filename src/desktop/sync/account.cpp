/*
 * Works out the values a browser sign-in needs and checks what comes back from it. new_state and
 * browser_address make the outgoing link; RequestHeadReader gathers the returning request byte by
 * byte, judge_callback decides on its request line, and reply_text turns the outcome into a
 * redirect. ReplyContext must carry the base that redirect_base has checked, because reply_text
 * writes it out unescaped. Apart from the reader's own progress, the one thing kept between calls
 * is the machine name in device_name.
 */
#include "desktop/sync/account.hpp"

#include "base/file_io.hpp"
#include "base/unicode.hpp"
#include "base/uuid.hpp"
#include "net/address.hpp"
#include "net/url.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <unistd.h>

namespace account {

namespace {

// Takes decoded code points, not bytes: the bytes 0x80 to 0x9F also occur inside ordinary UTF-8
// letters.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// -1 marks a character that is no digit, since 0 is a valid result.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "+" is a blank and "%XX" a byte; none for a broken escape or bytes that are not UTF-8.
std::optional<std::string> decode_component(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // Both digits must lie inside the text: "%4" has i + 2 == size and is refused, while
            // "%41" passes.
            if (i + 2 >= value.size()) return std::nullopt;
            const int hi = hex_digit(value[i + 1]);
            const int lo = hex_digit(value[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            // Skips the two digits; the loop's own step passes the "%".
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    // Checked only once everything is decoded, because one character may span several escapes:
    // "%C3%A9" is valid together, "%C3" alone is not.
    if (!base::unicode::is_valid_utf8(out)) return std::nullopt;
    return out;
}

// Empty parts are kept: "a&&b" gives three and an empty text gives one. The parts are views into
// `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Falls back to the built-in host also when only slashes remain: " a// " gives "a", "///" gives
// the built-in one.
std::string address_from(const Environment& env, std::string_view name) {
    if (env) {
        if (auto value = env(name); value && base::unicode::is_valid_utf8(*value)) {
            std::string_view text = base::unicode::trim(*value);
            while (!text.empty() && text.back() == '/') text.remove_suffix(1);
            if (!text.empty()) return std::string(text);
        }
    }
    return std::string(builtin_account_host);
}

// The common filter for host names; trimming also drops the line feed that ends a host name file,
// so "box\n" gives "box".
std::optional<std::string> non_blank(std::optional<std::string> text) {
    if (!text || !base::unicode::is_valid_utf8(*text)) return std::nullopt;
    std::string_view trimmed = base::unicode::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// What the `hostname` command prints, asked of the kernel as the command itself does, so that no
// process is started (the window thread may be the first to want the name).
std::optional<std::string> kernel_host_name() {
    std::array<char, 256> buffer{}; // a host name is at most 64 bytes
    // The last byte is held back and stays zero, because gethostname need not terminate a name it
    // had to cut.
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
    return std::string(buffer.data());
}

// Compares the exact text, so another 127.x.x.x address does not count as loopback.
bool is_loopback_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

} // namespace

std::optional<std::string> credential_value(std::optional<std::string_view> text, std::size_t max_bytes) {
    // The size is tested before the text is scanned, so an oversized one costs no decoding.
    if (!text || text->empty() || text->size() > max_bytes) return std::nullopt;
    if (!base::unicode::is_valid_utf8(*text)) return std::nullopt;
    std::size_t pos = 0;
    while (pos < text->size()) {
        // decode_at moves `pos` past the character it returns, which is what advances this loop.
        const char32_t c = base::unicode::decode_at(*text, pos);
        if (base::unicode::is_white_space(c) || is_control(c)) return std::nullopt;
    }
    return std::string(*text);
}

std::string percent_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, because a negative char would index outside `digits`. Byte 0xC3 gives
        // digits[12] and digits[3], so "%C3".
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
    return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
    for (std::string_view part : split(query, '&')) {
        const std::size_t eq = part.find('=');
        if (eq == std::string_view::npos || part.substr(0, eq) != key) continue;
        // A value that does not decode does not end the search: for key "a", "a=%ZZ&a=1" gives
        // "1".
        if (auto value = decode_component(part.substr(eq + 1))) return value;
    }
    return std::nullopt;
}

// The caller must sort first. With the count fixed at three and each place compared, a missing,
// repeated or extra key fails.
bool is_callback_query(const std::vector<std::string_view>& sorted_keys) {
    return sorted_keys.size() == 3 && sorted_keys[0] == "device_id" && sorted_keys[1] == "state" &&
           sorted_keys[2] == "token";
}

bool state_matches(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    // Differences are gathered over the whole length instead of returning at the first one; only
    // unequal lengths end the comparison early.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

std::string new_state() {
    std::string state;
    for (int i = 0; i < 2; ++i) {
        // A UUID has 36 characters, 4 of them hyphens, so two rounds leave 2 * 32 = 64 digits,
        // which percent_encode passes unchanged.
        for (const char c : base::uuid::v4()) {
            if (c != '-') state.push_back(c);
        }
    }
    return state;
}

std::string account_base_url(const Environment& env) { return address_from(env, "ORBELWICK_ACCOUNT_URL"); }

std::string sync_server_url(const Environment& env) { return address_from(env, "ORBELWICK_SYNC_SERVER"); }

std::string pick_device_name(const NameSource& hostname_file, const NameSource& hostname_command,
                             const NameSource& hostname_variable) {
    for (const NameSource* source : {&hostname_file, &hostname_command, &hostname_variable}) {
        // Calling an empty std::function throws, and device_name leaves the command's place empty.
        if (!*source) continue;
        if (auto name = non_blank((*source)())) return *name;
    }
    return "Orbelwick desktop";
}

std::optional<std::string> hostname_file_text(const std::filesystem::path& path) {
    auto text = base::file_io::read_regular_file(path, 4096);
    // The reason for the failure is dropped: a file that cannot be read only means that the next
    // source is asked.
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::optional<std::string> machine_name(const std::filesystem::path& hostname_file) {
    if (auto name = non_blank(hostname_file_text(hostname_file))) return name;
    return non_blank(kernel_host_name());
}

std::string device_name(const Environment& env) {
    // Found once per run: the sync section shows it on every frame.
    static const std::optional<std::string> machine = machine_name("/etc/hostname");
    // The command's place is empty because machine_name has already asked the kernel. HOSTNAME is
    // looked up afresh on each call that finds no machine name.
    return pick_device_name([] { return machine; }, NameSource(),
                            [&env]() -> std::optional<std::string> { return env ? env("HOSTNAME") : std::nullopt; });
}

Result<std::string> redirect_base(std::string_view account_base) {
    std::size_t pos = 0;
    // Paths are appended to this base later, and after a "?" or "#" they would become part of the
    // query or fragment.
    bool refused = account_base.find_first_of("?#") != std::string_view::npos;
    while (!refused && pos < account_base.size()) {
        if (is_control(base::unicode::decode_at(account_base, pos))) refused = true;
    }
    if (refused) return base::fail("account URL must not contain a query, fragment or control characters");
    // TRY returns validate_url's failure to the caller, so the lines below see only an accepted
    // address.
    std::string checked = TRY(feed::validate_url(account_base));
    // A plain-http account site only on this machine: the credentials come back through it.
    if (auto parsed = url::parse(checked); parsed && parsed->scheme == "http" && !is_loopback_host(parsed->hostname())) {
        return base::fail("refusing a plain http:// account URL except on loopback");
    }
    while (!checked.empty() && checked.back() == '/') checked.pop_back();
    return checked;
}

// The path must stay equal to the one judge_callback compares.
std::string return_address(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}/callback", port); }

std::string browser_address(std::string_view account_base, std::string_view device_name, std::uint16_t port,
                            std::string_view state) {
    std::string_view base = account_base;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // The values are escaped so that each stays one parameter: the name "A & B" becomes
    // "A%20%26%20B" and cannot start a new one.
    return fmt::format("{}/connect?device_name={}&kind=desktop&return={}&state={}", base, percent_encode(device_name),
                       percent_encode(return_address(port)), percent_encode(state));
}

std::string_view reason_text(CallbackOutcome outcome) {
    switch (outcome) {
    case CallbackOutcome::Connected: return "";
    case CallbackOutcome::InvalidRequest: return "invalid_request";
    case CallbackOutcome::StateMismatch: return "state_mismatch";
    case CallbackOutcome::AlreadyUsed: return "already_used";
    }
    // Reached only for a value outside the enumeration.
    return "invalid_request";
}

CallbackVerdict judge_callback(std::string_view request_line, std::string_view expected_state) {
    CallbackVerdict invalid{CallbackOutcome::InvalidRequest, std::nullopt};
    if (!base::unicode::is_valid_utf8(request_line)) return invalid;
    // Splitting at white space also removes the line ending, so the line may come with or without
    // it.
    const std::vector<std::string_view> words = base::unicode::split_white_space(request_line);
    if (words.size() != 3) return invalid;
    if (words[0] != "GET" || (words[2] != "HTTP/1.0" && words[2] != "HTTP/1.1")) return invalid;
    const std::string_view target = words[1];
    const std::size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    // Without a "?" `question` is npos, and npos + 1 wraps to 0, which would take the whole target
    // as the query.
    const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    if (path != "/callback") return invalid;

    std::vector<std::string_view> keys;
    for (std::string_view part : split(query, '&')) {
        const std::size_t eq = part.find('=');
        // This also refuses an empty query, which splits into one empty part.
        if (eq == std::string_view::npos) return invalid;
        keys.push_back(part.substr(0, eq));
    }
    std::sort(keys.begin(), keys.end());
    // Repeated keys are refused here, before query_value would quietly settle for the first one
    // that decodes.
    if (!is_callback_query(keys)) return invalid;

    // Decoding comes first, so the limits count decoded bytes, and a "+" or "%0A" inside a token
    // is refused as white space.
    auto token = credential_value(query_value(query, "token"), max_token_bytes);
    auto device_id = credential_value(query_value(query, "device_id"), max_device_id_bytes);
    auto state = query_value(query, "state");
    if (!token || !device_id || !state) return invalid;
    // Compared last, so a malformed request is reported as invalid whatever its state. The
    // credentials are dropped on a mismatch.
    if (!state_matches(*state, expected_state)) return {CallbackOutcome::StateMismatch, std::nullopt};
    // AlreadyUsed does not come from here: this function knows nothing of earlier callbacks, so
    // its caller has to track them.
    return {CallbackOutcome::Connected, DeviceCredentials{std::move(*device_id), std::move(*token)}};
}

std::string reply_text(const ReplyContext& context, CallbackOutcome outcome) {
    // Escaping the device name also keeps a line break in it from ending the Location header.
    const std::string location =
        outcome == CallbackOutcome::Connected
            ? fmt::format("{}/connected?device={}&kind=desktop", context.redirect_base, percent_encode(context.device_name))
            : fmt::format("{}/connect/failed?reason={}", context.redirect_base, reason_text(outcome));
    // A 303 makes the browser go on with a GET. The no-referrer policy keeps the callback address,
    // which holds the token, out of that next request.
    return fmt::format("HTTP/1.1 303 See Other\r\n"
                       "Location: {}\r\n"
                       "Content-Type: text/html; charset=utf-8\r\n"
                       "Content-Length: 0\r\n"
                       "Cache-Control: no-store\r\n"
                       "Referrer-Policy: no-referrer\r\n"
                       "Connection: close\r\n"
                       "\r\n",
                       location);
}

RequestHeadReader::Status RequestHeadReader::step(char c) {
    ++head_bytes_;
    // This cap covers the request line and the headers together, so many short header lines also
    // reach it.
    if (head_bytes_ > max_head) return Status::TooLong;
    if (!in_headers_) {
        request_line_.push_back(c);
        if (request_line_.size() > max_request_line) return Status::TooLong;
        if (c == '\n') {
            // Checked at the line's end because a character may be split between two deliveries.
            if (!base::unicode::is_valid_utf8(request_line_)) return Status::NotText;
            in_headers_ = true;
        }
        return Status::NeedMore;
    }
    ++line_bytes_;
    if (c == '\n') {
        // The count includes the line feed, so "\n" is 1 and "\r\n" is 2. Header bytes are counted
        // but not stored.
        const bool blank = line_bytes_ <= 2;
        line_bytes_ = 0;
        return blank ? Status::Complete : Status::NeedMore;
    }
    if (line_bytes_ > max_header_line) return Status::TooLong;
    return Status::NeedMore;
}

RequestHeadReader::Status RequestHeadReader::feed(std::string_view bytes) {
    for (const char c : bytes) {
        // Any status but NeedMore is final: later bytes, in this call or another, change nothing.
        if (status_ != Status::NeedMore) return status_;
        status_ = step(c);
    }
    return status_;
}

RequestHeadReader::Status RequestHeadReader::finish() {
    if (status_ != Status::NeedMore) return status_;
    // Only an unfinished request line still needs this check; step made it for a finished one. An
    // empty stream ends as Complete with an empty line, which judge_callback refuses.
    if (!in_headers_ && !base::unicode::is_valid_utf8(request_line_)) {
        status_ = Status::NotText;
    } else {
        status_ = Status::Complete;
    }
    return status_;
}

} // namespace account
