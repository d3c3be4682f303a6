#pragma once

// The program's HTTP client over libcurl: one transfer per call, http and https only, no
// automatic redirects unless asked for (and then every target is checked by our address
// rule), a streamed body, and failures whose kind is a typed cause in the error chain so
// that callers branch on it without reading text.
//
//     http::Request req{.url = address};
//     req.headers.push_back({"User-Agent", feed::user_agent()});
//     auto response = TRY(http::perform(req).context("download podcast feed"));

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace http {

// What went wrong, attached as a typed cause to every failure of perform().
enum class ClientError {
    bad_url,          // the address could not be used at all
    refused_protocol, // a scheme other than http or https
    dns,              // "host not found"
    connect,          // "connection failed"
    tls,              // handshake or certificate failure
    timeout,          // "timeout: <phase>"
    send,             // the request could not be written
    empty_reply,      // the server closed without answering
    reset,            // connection reset or aborted while receiving
    partial,          // "response ended before Content-Length"
    decompression,    // "<encoding> decompression failed: <detail>"
    too_large,        // the body passed Request::max_body
    protocol,         // a malformed answer
    redirect,         // follow mode: too many redirects or an unusable Location
    io,               // any other input or output failure, "io: <detail>"
    cancelled,        // Request::cancel was set, "transfer cancelled"
};

// Attached next to the ClientError when the failure came after the answer's head arrived
// (while the body was being received).
struct HeadReceived {
    long status = 0;
    std::uint64_t body_bytes = 0; // body bytes delivered before the failure
};

struct Header {
    std::string name; // lower case in responses
    std::string value;
};

struct Response {
    long status = 0;
    std::vector<Header> headers; // the final answer's headers in order, names lower-cased
    std::string effective_url;   // the address that gave the final answer
    std::string body;            // filled unless Request::on_body takes the bytes
    bool stopped = false;        // a callback of the request ended the transfer early
    unsigned redirects = 0;      // redirects followed in follow mode

    // The first header of that (lower-case) name.
    std::optional<std::string_view> header(std::string_view name) const;
    // Content-Length when present and well-formed.
    std::optional<std::uint64_t> content_length() const;
};

enum class Redirects { manual, follow };

struct Request {
    std::string method = "GET"; // "GET", "POST", "PUT", "DELETE", "HEAD"
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body; // sent for POST and PUT

    // manual: a 3xx answer is returned like any other. follow: up to max_redirects targets are
    // resolved against the answering address and must pass feed::validate_url; 301, 302 and
    // 303 turn a POST into a GET as browsers do.
    Redirects redirects = Redirects::manual;
    unsigned max_redirects = 5;

    // Empty: no Accept-Encoding is offered and bodies arrive as sent. Otherwise the value is
    // offered ("gzip", or "*" for everything the client can decode) and bodies are decoded.
    std::string accept_encoding;

    std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
    std::chrono::milliseconds total_timeout{std::chrono::seconds(30)}; // 0: no limit
    // Fail when fewer than low_speed_bytes per second arrive for low_speed_time (0: off).
    std::uint32_t low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};

    // Largest body accepted (decoded bytes); more fails with ClientError::too_large.
    std::optional<std::uint64_t> max_body;

    // Called once the final answer's status and headers are in, before any body byte.
    // Returning false ends the transfer; perform() then returns the response with `stopped`.
    std::function<bool(const Response&)> on_head;
    // Receives the body in pieces instead of Response::body; returning false stops as above.
    std::function<bool(std::string_view)> on_body;

    // Set from another thread to end the transfer where it is, also while the server says
    // nothing: perform() fails with ClientError::cancelled within about a tenth of a second.
    const std::atomic<bool>* cancel = nullptr;
};

// Runs the request on the calling thread. Non-success statuses are answers, not errors.
[[nodiscard]] Result<Response> perform(const Request& request);

// Convenience for the common GET with headers, body collected.
[[nodiscard]] Result<Response> get(std::string url, std::vector<Header> headers = {});

bool is_redirect_status(long status);

} // namespace http
