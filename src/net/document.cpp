/*
 * Fetches a document in a loop that makes one request per hop. A redirect's Location is resolved
 * against the address that sent it and must pass feed::validate_url before the loop starts again.
 * The on_head callback can end a transfer as soon as the head is in; http::perform returns that as
 * a response, not as an error, so the code after the call works out from the status and
 * over_declared what happened.
 */
#include "net/document.hpp"

#include "base/unicode.hpp"
#include "net/address.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

#include <fmt/format.h>

#include <chrono>

namespace net {
namespace {

// The loop variable is unsigned so that bytes from 0x80 up compare as greater than 0x7e instead of
// as negative numbers. An empty text passes.
bool visible_ascii(std::string_view v, bool allow_tab) {
    for (unsigned char c : v) {
        if (c == '\t' && allow_tab) continue;
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

// Digits with an optional leading "+"; anything else (or an overflow) is not a length.
std::optional<std::uint64_t> declared_length(std::string_view v) {
    if (!visible_ascii(v, false)) return std::nullopt;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before the step that the result will fit: 1844674407370955161 may still take a
        // final 5, which gives UINT64_MAX, but a final 6 is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

// Whole mebibytes, rounded down: a cap of 1572864 bytes is shown as "1 MiB".
std::string mebibytes(std::uint64_t cap) { return fmt::format("{} MiB", cap / 1048576); }

bool followed_status(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

} // namespace

Result<FetchedDocument> get_following_redirects(std::string_view start, std::uint64_t cap, std::string_view label) {
    std::string current = TRY(feed::validate_url(start));
    unsigned hops = 0;
    for (;;) {
        bool over_declared = false;
        http::Request req;
        req.url = current;
        req.headers.push_back({"User-Agent", feed::user_agent()});
        req.total_timeout = std::chrono::seconds(30);
        req.max_body = cap;
        req.on_head = [&](const http::Response& head) {
            // A redirect's body is never wanted, and a declared oversize body is refused
            // before any of it is read.
            if (followed_status(head.status)) return false;
            if (head.status >= 200 && head.status <= 299) {
                if (auto v = head.header("content-length")) {
                    // A length that cannot be read does not stop the transfer; req.max_body still
                    // bounds what is received.
                    auto n = declared_length(*v);
                    if (n && *n > cap) {
                        over_declared = true;
                        return false;
                    }
                }
            }
            return true;
        };
        auto response = http::perform(req);
        if (!response) {
            // HeadReceived in the error means the transfer broke after the answer's head. With a
            // 2xx status the body could not be read, so the message names the cap. Another status
            // that is not a redirect is reported by itself, and the rest gets the general download
            // message.
            auto head = response.error().find<http::HeadReceived>();
            if (head && head->status >= 200 && head->status <= 299)
                return base::fail(std::move(response.error()).context(fmt::format("read {} ({} maximum)", label, mebibytes(cap))));
            if (head && !followed_status(head->status))
                return base::fail(fmt::format("{} request failed with HTTP status {}", label, head->status));
            return base::fail(std::move(response.error()).context(fmt::format("download {}", label)));
        }
        const long status = response->status;
        if (followed_status(status)) {
            // hops counts the redirects already followed, so the tenth is followed and the
            // eleventh fails.
            if (hops == max_document_redirects)
                return base::fail(fmt::format("{} redirects more than {} times", label, max_document_redirects));
            auto location = response->header("location");
            if (!location || !visible_ascii(*location, true))
                return base::fail("redirect response has no Location header");
            auto base_url = TRY(url::parse(current));
            auto resolved = url::parse(*location, &base_url);
            if (!resolved) return base::fail(std::move(resolved.error()).context("redirect Location is invalid"));
            auto valid = feed::validate_url(resolved->href());
            if (!valid)
                return base::fail(std::move(valid.error()).context(fmt::format("{} redirect target is not http/https", label)));
            current = std::move(*valid);
            ++hops;
            continue;
        }
        if (status < 200 || status > 299)
            return base::fail(fmt::format("{} request failed with HTTP status {}", label, status));
        // A transfer stopped by on_head still arrives here with its 2xx status, and only this flag
        // tells a refused body from an empty one.
        if (over_declared) return base::fail(fmt::format("{} exceeds {}", label, mebibytes(cap)));
        FetchedDocument doc;
        // A Content-Type with other bytes leaves media_type unset and does not fail the fetch.
        if (auto type = response->header("content-type"); type && visible_ascii(*type, false))
            doc.media_type = feed::media_type(*type);
        doc.body = std::move(response->body);
        doc.final_url = std::move(current);
        return doc;
    }
}

} // namespace net

namespace text {

std::string utf8_without_bom(std::string_view bytes) {
    std::string out = base::unicode::decode_lossy(bytes);
    if (out.size() > 2 && out.compare(0, 3, "\xEF\xBB\xBF") == 0) out.erase(0, 3);
    return out;
}

} // namespace text
