#pragma once

// A small HTTP/1.1 server for tests: it listens on 127.0.0.1 on a free port, answers each
// path from a script (fixed replies, a sequence of replies, or a handler), can misbehave on
// purpose (a lying Content-Length, a reset in mid-body, slow bodies, no answer at all) and
// records every request it read. Each connection carries one request and is closed after it.
//
//     test_support::ScriptedServer server;
//     server.on("/feed.xml", test_support::HttpReply::text(rss, "application/rss+xml"));
//     server.on("/old", test_support::HttpReply::redirect(301, "/feed.xml"));
//     auto r = http::get(server.url("/old"));

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // the target without its query
    std::string version; // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased, in order
    std::string body;

    std::optional<std::string> header(std::string_view name) const; // name in lower case
    std::string line() const { return method + " " + target + " " + version; }
};

struct HttpReply {
    int status = 200;
    std::string reason; // empty: the usual phrase for the status
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The Content-Length sent; the body's size unless set, which lets a test lie about it.
    std::optional<std::uint64_t> content_length;
    bool close_delimited = false; // no Content-Length: the body ends when the connection closes
    bool chunked = false;         // Transfer-Encoding: chunked, in pieces of chunk_size
    std::optional<std::size_t> reset_after; // send this many body bytes, then reset the connection
    std::size_t chunk_size = 0;             // write the body in pieces of this size...
    std::chrono::milliseconds chunk_delay{0}; // ...waiting this long before each piece
    std::chrono::milliseconds head_delay{0};  // wait before the status line
    bool no_reply = false;                    // close without answering

    static HttpReply text(std::string body, std::string content_type = "text/plain; charset=utf-8");
    static HttpReply redirect(int status, std::string location);
    static HttpReply status_only(int status);
};

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

class ScriptedServer {
public:
    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(std::string_view path = "/") const;

    // The answer for a path (the target without its query). A list is used in turn, its last
    // reply repeating; a handler decides per request. Unscripted paths get 404.
    void on(const std::string& path, HttpReply reply);
    void on(const std::string& path, std::vector<HttpReply> replies);
    void on(const std::string& path, HttpHandler handler);

    std::vector<HttpRequest> requests() const;
    std::vector<HttpRequest> requests_for(std::string_view path) const;

private:
    struct Script {
        std::vector<HttpReply> replies;
        std::size_t next = 0;
        HttpHandler handler;
    };

    void accept_loop();
    void serve(int fd);
    HttpReply reply_for(const HttpRequest& request);
    bool wait(std::chrono::milliseconds delay); // false once the server stops

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    std::map<std::string, Script> scripts_;
    std::vector<HttpRequest> requests_;
    std::vector<int> open_fds_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// A port on 127.0.0.1 that refuses connections: bound but never listening, and held for the
// object's lifetime so that no other server (another test running in parallel) can take it.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path = "/") const;

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// gzip-compresses bytes (for Content-Encoding: gzip replies).
std::string gzip(std::string_view bytes);

} // namespace test_support
