/*
 * Downloads a podcast feed over HTTP and parses it. fetch_feed calls fetch_and_parse, which
 * repeats run_attempt; each attempt starts again at the caller's address and counts its redirects
 * from zero. Attempts share nothing but the cancel flag and their number. What decides on a repeat
 * is a TransientTransferError in the error chain, put there by classify_transfer_error; a failure
 * without that mark ends the fetch at once. The empty result of a 304 travels up to fetch_feed,
 * which turns it into an error.
 */
#include "feed/fetch.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "net/address.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

namespace feed {
namespace {

// run_attempt compares the attempt number with a literal 3 to choose the uncompressed request, so
// this limit and that test have to change together.
constexpr unsigned max_attempts = 3;
constexpr unsigned max_redirects = 5;

// A Location value must be visible ASCII (tabs allowed); anything else is treated as absent.
bool usable_location(std::string_view value) {
    // As unsigned char, the bytes of non-ASCII text are 0x80 or more and fall to the upper test
    // together with DEL. An empty value passes and is left to url::parse.
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c >= 0x7F) return false;
    }
    return true;
}

Error transient(Error source, unsigned attempt) {
    // The copy has to come first: the outer error keeps the whole chain of `source`, and the
    // original is then moved into the cause.
    Error e = source;
    e.context(fmt::format("feed transfer failed after {} attempt(s)", attempt));
    e.add_cause(TransientTransferError{std::move(source), attempt});
    return e;
}

// One attempt: the caller's address, then its redirects, then the body.
Result<std::optional<ParsedFeed>> run_attempt(std::string_view address, unsigned attempt,
                                              const std::atomic<bool>* cancel) {
    std::string current = TRY(validate_url(address));
    unsigned redirects = 0;
    for (;;) {
        http::Request request;
        request.url = current;
        request.headers.push_back({"User-Agent", user_agent()});
        if (attempt == 3) {
            // The last attempt asks for the body as it is stored, in case decoding failed.
            request.headers.push_back({"Accept-Encoding", "identity"});
        } else {
            request.accept_encoding = "gzip";
        }
        // The limit belongs to one request, so every redirect hop starts with a fresh 30 seconds.
        request.total_timeout = std::chrono::seconds(30);
        request.max_body = max_feed_bytes;
        // Only a success answer's body is of use; the others end the transfer at their head.
        request.on_head = [](const http::Response& r) { return r.status >= 200 && r.status <= 299; };
        request.cancel = cancel;

        auto sent = http::perform(request);
        if (!sent) {
            Error failure = std::move(sent).error();
            const auto* kind = failure.find<http::ClientError>();
            if (kind && *kind == http::ClientError::too_large) return base::fail("feed exceeds the 10 MiB maximum");
            // Without HeadReceived the failure came before any answer, for instance while
            // connecting. It skips the classification and is therefore not repeated, even when its
            // kind is reset.
            if (!failure.has<http::HeadReceived>()) return base::fail(std::move(failure).context("download podcast feed"));
            return base::fail(classify_transfer_error(std::move(failure), attempt).context("read feed (10 MiB maximum)"));
        }
        http::Response response = std::move(*sent);
        const long status = response.status;

        if (http::is_redirect_status(status)) {
            // The test comes before the count goes up: five redirects are followed, making six
            // requests, and a sixth redirect answer fails.
            if (redirects == max_redirects) return base::fail("feed redirects more than five times");
            auto location = response.header("location");
            if (!location || !usable_location(*location)) return base::fail("redirect response has no Location header");
            auto base_url = url::parse(current);
            if (!base_url) return base::fail(std::move(base_url).error().context("current feed URL is invalid"));
            auto target = url::parse(*location, &*base_url);
            if (!target) return base::fail(std::move(target).error().context("redirect Location is invalid"));
            // The rule for the caller's address is applied again at every hop, since a redirect
            // could otherwise lead to an address that the caller could not have passed.
            auto checked = validate_url(target->href());
            if (!checked)
                return base::fail(
                    std::move(checked).error().context("feed redirect target is not a usable http/https address"));
            // From here on `current` is the base for the next relative Location and the address
            // handed to parse_feed, so a moved feed is parsed under its final address.
            current = std::move(*checked);
            ++redirects;
            continue;
        }
        if (status == 304) {
            if (attempt == 1) return std::optional<ParsedFeed>();
            return base::fail("unconditional feed retry unexpectedly returned HTTP status 304");
        }
        if (status < 200 || status > 299) return base::fail(fmt::format("feed request failed with HTTP status {}", status));

        // The client fails a short body itself; this guards the rule for any answer that
        // still arrives shorter than it said.
        auto encoding = response.header("content-encoding");
        // Content-Length counts the bytes as sent, while a decoded body has another size, so the
        // two are compared only for an unencoded answer.
        const bool encoded = encoding && !base::unicode::is_blank(*encoding) && *encoding != "identity";
        auto declared = response.content_length();
        if (declared && !encoded && response.body.size() < *declared) {
            Error shortfall = Error::with_cause(http::ClientError::partial, "response ended before Content-Length");
            return base::fail(classify_transfer_error(std::move(shortfall), attempt).context("read feed (10 MiB maximum)"));
        }
        if (response.body.size() > max_feed_bytes) return base::fail("feed exceeds the 10 MiB maximum");

        if (auto bad = base::unicode::invalid_utf8_position(response.body))
            return base::fail(Error(fmt::format("invalid UTF-8 at byte {}", *bad)).context("feed must be UTF-8"));
        return TRY(parse_feed(response.body, current));
    }
}

} // namespace

Error classify_transfer_error(Error failure, unsigned attempt) {
    const auto* kind = failure.find<http::ClientError>();
    // An error that is already marked goes back as it is, so it keeps its first attempt number and
    // is not wrapped twice.
    if (kind == nullptr || failure.has<TransientTransferError>()) return failure;
    switch (*kind) {
    case http::ClientError::reset:
    case http::ClientError::partial:
    case http::ClientError::decompression: return transient(std::move(failure), attempt);
    // Cancellation also ends up here, which keeps a cancelled fetch from starting another attempt.
    default: return failure;
    }
}

Result<std::optional<ParsedFeed>> fetch_and_parse(std::string_view address, const std::atomic<bool>* cancel) {
    TRY(validate_url(address));
    // The loop has no condition of its own; it ends by a success, an unmarked error or the last
    // attempt.
    for (unsigned attempt = 1;; ++attempt) {
        auto result = run_attempt(address, attempt, cancel);
        if (result) return result;
        // A body that broke off is tried again at once, up to the last attempt; the error of
        // the last one carries its attempt number.
        if (!result.error().has<TransientTransferError>() || attempt == max_attempts) return result;
    }
}

Result<ParsedFeed> fetch_feed(std::string_view address, const std::atomic<bool>* cancel) {
    auto parsed = TRY(fetch_and_parse(address, cancel));
    if (!parsed) return base::fail("feed request unexpectedly returned 304");
    return std::move(*parsed);
}

} // namespace feed
