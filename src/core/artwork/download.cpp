/*
 * Fetches one artwork image over HTTP into memory and stops early once the reply is known to be an
 * error or too large. The head callback judges status, declared length and type; the body callback
 * gathers chunks and counts them. Both can only answer go on or stop, so they leave the reason in
 * locals that are read after the request returns. Whether the bytes are an image is left to
 * validate_artwork.
 */
#include "core/artwork/download.hpp"

#include "core/artwork/format.hpp"
#include "core/downloads/resume.hpp"
#include "net/address.hpp"
#include "net/http.hpp"

#include <fmt/format.h>

namespace artwork {

namespace {

// An empty value passes; DEL and bytes from 0x80 up do not.
bool visible_ascii(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

} // namespace

Result<ArtworkDownload> download_artwork(const std::string& url, const DownloadOptions& options) {
    const std::string target = TRY(feed::validate_url(url));
    http::Request req{.url = target};
    req.headers.push_back({"User-Agent", feed::user_agent()});
    req.headers.push_back({"Accept", "image/png, image/jpeg, image/webp"});
    // The client checks every redirect target with the address rule: http and https only.
    req.redirects = http::Redirects::follow;
    req.max_redirects = 5;
    req.total_timeout = std::chrono::milliseconds(options.timeout_ms);

    std::optional<Error> head_error;
    bool declared_too_large = false;
    bool body_too_large = false;
    ArtworkDownload out;
    req.on_head = [&](const http::Response& head) {
        if (head.status >= 400 && head.status <= 599) {
            head_error = Error(fmt::format("server returned HTTP {}", head.status));
            return false;
        }
        // A missing or unparsable length is no error, because the body callback still counts. A
        // declared 5242880 goes on, 5242881 stops here.
        if (auto length = head.header("content-length"); length && visible_ascii(*length)) {
            auto n = resume::parse_u64(*length);
            if (n && *n > MAX_ARTWORK_BYTES) {
                declared_too_large = true;
                return false;
            }
        }
        // When this stays empty, validate_artwork skips the comparison with a declared type.
        if (auto type = head.header("content-type"); type && visible_ascii(*type)) out.content_type = std::string(*type);
        return true;
    };
    req.on_body = [&](std::string_view chunk) {
        // The chunk that would cross the limit is dropped whole; a body of exactly 5242880 bytes
        // still passes.
        if (out.bytes.size() + chunk.size() > MAX_ARTWORK_BYTES) {
            body_too_large = true;
            return false;
        }
        out.bytes.append(chunk);
        return true;
    };
    auto response = http::perform(req);
    if (!response) {
        if (response.error().has<http::HeadReceived>())
            return base::fail(std::move(response).error().context("read artwork (5 MiB maximum)"));
        return base::fail(std::move(response).error().context("download artwork"));
    }
    if (head_error) return base::fail(std::move(*head_error).context("download artwork"));
    if (declared_too_large) return base::fail("artwork exceeds 5 MiB");
    if (body_too_large)
        return base::fail(Error(fmt::format("body exceeds {} bytes", MAX_ARTWORK_BYTES)).context("read artwork (5 MiB maximum)"));
    return out;
}

} // namespace artwork
