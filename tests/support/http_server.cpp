/*
 * Serves scripted HTTP replies on the loopback address, and adds a port that refuses connections
 * and a gzip helper. An acceptor thread gives each connection its own thread, where serve() reads
 * and records one request, gets the answer from reply_for() and writes it out. mutex_ covers the
 * scripts, the recorded requests, the open descriptors and the stop flag, and is released before a
 * handler runs or bytes are sent. Pauses within a reply go through wait(), so that the destructor
 * can cut them short before it joins the threads.
 */
#include "support/http_server.hpp"

#include "base/unicode.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

std::string lower(std::string_view s) { return base::unicode::ascii_lower(s); }

// The result points into the caller's buffer. A '\r' is stripped at the end only.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

const char* reason_for(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// send may take only part of the bytes, so the rest is offered again until none is left.
// MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE could end the
// whole test process.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Closing with a zero linger time sends RST instead of FIN: the peer sees a reset.
void reset_connection(int fd) {
    // This only arms the socket: the reset goes out when the connection's thread closes fd after
    // serve() returns.
    linger lin{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
}

} // namespace

// Names are compared exactly, which works because serve() stores them in lower case. The first of
// several equal headers wins.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (n == name) return v;
    }
    return std::nullopt;
}

HttpReply HttpReply::text(std::string body, std::string content_type) {
    HttpReply r;
    r.headers.emplace_back("Content-Type", std::move(content_type));
    r.body = std::move(body);
    return r;
}

HttpReply HttpReply::redirect(int status, std::string location) {
    HttpReply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

HttpReply HttpReply::status_only(int status) {
    HttpReply r;
    r.status = status;
    return r;
}

ScriptedServer::ScriptedServer() {
    // Requests to the loopback address must never go through a proxy from the environment.
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below reads back which one.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("bind or listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the thread polls listen_fd_ at once, and so that none of the throws
    // above can leave it running.
    acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // shutdown wakes a thread blocked in recv or send but leaves the descriptor open for that
        // thread to close. The joins below must happen without the lock, since each connection's
        // thread takes it to finish.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    stop_cv_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    // No new connection threads can appear once the acceptor has ended.
    for (auto& t : connections_) {
        if (t.joinable()) t.join();
    }
    ::close(listen_fd_);
}

std::string ScriptedServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void ScriptedServer::on(const std::string& path, HttpReply reply) { on(path, std::vector<HttpReply>{std::move(reply)}); }

// The list needs at least one entry, since reply_for() falls back on the last. Setting a path
// again replaces its whole script and starts from the first reply.
void ScriptedServer::on(const std::string& path, std::vector<HttpReply> replies) {
    std::lock_guard lock(mutex_);
    scripts_[path] = Script{std::move(replies), 0, {}};
}

void ScriptedServer::on(const std::string& path, HttpHandler handler) {
    std::lock_guard lock(mutex_);
    scripts_[path] = Script{{}, 0, std::move(handler)};
}

std::vector<HttpRequest> ScriptedServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<HttpRequest> ScriptedServer::requests_for(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<HttpRequest> out;
    for (const auto& r : requests_) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

// The predicate guards against spurious wake-ups. A zero delay does not sleep and only reports
// whether the server is stopping.
bool ScriptedServer::wait(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    if (delay.count() > 0) stop_cv_.wait_for(lock, delay, [this] { return stopping_; });
    return !stopping_;
}

void ScriptedServer::accept_loop() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        pollfd p{listen_fd_, POLLIN, 0};
        // The destructor does not wake this poll, so the 50 ms limit bounds how long a stop goes
        // unnoticed.
        int ready = ::poll(&p, 1, 50);
        if (ready <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        // Checked again under the lock that registers the descriptor: a connection added after the
        // destructor had walked open_fds_ would not be shut down, and its thread could block in
        // recv and hang the join.
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_fds_.push_back(fd);
        connections_.emplace_back([this, fd] {
            // An exception leaving a thread's function would terminate the process, so one thrown
            // by a handler just ends its connection.
            try {
                serve(fd);
            } catch (...) {
            }
            // Erasing and closing happen under one lock, because the kernel may give the number to
            // another file as soon as it is closed, and the destructor must not shut that one
            // down.
            std::lock_guard inner(mutex_);
            std::erase(open_fds_, fd);
            ::close(fd);
        });
    }
}

HttpReply ScriptedServer::reply_for(const HttpRequest& request) {
    // The handler is copied out and called without the lock, so it may take its time or call the
    // server's own methods, such as requests(), without a deadlock.
    HttpHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = scripts_.find(request.path);
        if (it == scripts_.end()) {
            HttpReply r = HttpReply::text("not found\n");
            r.status = 404;
            return r;
        }
        Script& script = it->second;
        if (!script.handler) {
            // With three replies, next runs 0, 1, 2, 3 and the index 0, 1, 2, 2. The reply is
            // copied for the caller before the lock is released.
            const HttpReply& r = script.replies[std::min(script.next, script.replies.size() - 1)];
            ++script.next;
            return r;
        }
        handler = script.handler;
    }
    return handler(request);
}

void ScriptedServer::serve(int fd) {
    // Read the head.
    std::string data;
    std::size_t head_end;
    char buf[8192];
    for (;;) {
        head_end = data.find("\r\n\r\n");
        if (head_end != std::string::npos) break;
        // Gives up on a head that passes 1 MiB (1,048,576 bytes) without a blank line.
        if (data.size() > (1 << 20)) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.append(buf, static_cast<std::size_t>(n));
        // recv returned at least one byte, so data[0] exists. Methods start with a capital letter,
        // while a TLS handshake record starts with byte 22, below 'A' (65).
        if (data[0] < 'A' || data[0] > 'Z') {
            // Not HTTP (a TLS handshake, say): answer as a plain server would, and hang up.
            send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
    }
    HttpRequest request;
    // head and the views cut from it point into data, which must stay unchanged until the headers
    // have been copied out.
    std::string_view head(data.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    {
        // Cutting at the first and last space turns "GET /a?b=1 HTTP/1.1" into "GET", "/a?b=1" and
        // "HTTP/1.1", with "/a" as the path. Fewer than two spaces end the connection without an
        // answer.
        auto sp1 = request_line.find(' ');
        auto sp2 = request_line.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1) return;
        request.method = std::string(request_line.substr(0, sp1));
        request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
        request.version = std::string(request_line.substr(sp2 + 1));
        request.path = request.target.substr(0, request.target.find('?'));
    }
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        // The last header has no line break of its own, since head stops before the blank line;
        // pos then lands past the end and the loop finishes.
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(pos, end - pos);
        auto colon = line.find(':');
        if (colon != std::string_view::npos)
            request.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
        pos = end + 2;
    }
    // The reads above may already have brought in part of the body, which starts after the four
    // bytes of the blank line.
    std::string body = data.substr(head_end + 4);
    if (auto length = request.header("content-length")) {
        std::size_t want = std::strtoull(length->c_str(), nullptr, 10);
        while (body.size() < want) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            // A client that stops early leaves a short body, and its request is still recorded and
            // answered.
            if (n <= 0) break;
            body.append(buf, static_cast<std::size_t>(n));
        }
        body.resize(std::min(body.size(), want));
    }
    request.body = std::move(body);
    {
        std::lock_guard lock(mutex_);
        // Recorded before the reply is chosen, so a client that has its answer can already find
        // the request in requests(), and unanswered requests are listed too.
        requests_.push_back(request);
    }

    HttpReply reply = reply_for(request);
    if (reply.no_reply) return;
    if (!wait(reply.head_delay)) return;

    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                      (reply.reason.empty() ? std::string(reason_for(reply.status)) : reply.reason) + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    // HEAD gets its length header by the same rule as GET, while 204 and 304 get no
    // Content-Length; none of the three is sent body bytes.
    const bool bodyless = request.method == "HEAD" || reply.status == 204 || reply.status == 304;
    if (reply.chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (!reply.close_delimited && !(reply.status == 204 || reply.status == 304)) {
        // content_length changes this header alone. With a 10-byte body and a value of 20, the
        // client gets 10 bytes and then the close.
        out += "Content-Length: " + std::to_string(reply.content_length.value_or(reply.body.size())) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    if (!send_all(fd, out)) return;
    if (bodyless) return;

    std::string_view body_out = reply.body;
    bool reset = false;
    // Of a 100-byte body, reset_after 40 sends 40 bytes and resets; 100 or more sends everything
    // and closes normally.
    if (reply.reset_after && *reply.reset_after < body_out.size()) {
        body_out = body_out.substr(0, *reply.reset_after);
        reset = true;
    }
    // At least 1, so that the loop always advances. Ten bytes with chunk_size 4 go out as 4, 4 and
    // 2; an empty body skips the loop, so no zero-size chunk is sent early.
    const std::size_t piece = reply.chunk_size > 0 ? reply.chunk_size : std::max<std::size_t>(body_out.size(), 1);
    for (std::size_t off = 0; off < body_out.size(); off += piece) {
        if (!wait(reply.chunk_delay)) return;
        std::string_view part = body_out.substr(off, piece);
        if (reply.chunked) {
            char size_line[32];
            // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", part.size());
            if (!send_all(fd, size_line) || !send_all(fd, part) || !send_all(fd, "\r\n")) return;
        } else if (!send_all(fd, part)) {
            return;
        }
    }
    if (reset) {
        // Give the peer the bytes first, so that it is reading the body when the reset lands.
        wait(std::chrono::milliseconds(20));
        reset_connection(fd);
        return;
    }
    if (reply.chunked) send_all(fd, "0\r\n\r\n");
    ::shutdown(fd, SHUT_WR);
    // Drain until the client closes, so that closing does not reset unread request bytes.
    pollfd p{fd, POLLIN, 0};
    // At most 40 polls of 50 ms, so a client that keeps its side open holds this thread for about
    // two seconds.
    for (int i = 0; i < 40 && ::poll(&p, 1, 50) >= 0; ++i) {
        if ((p.revents & (POLLIN | POLLHUP)) == 0) {
            if (!wait(std::chrono::milliseconds(0))) return;
            continue;
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
    }
}

RefusingPort::RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed sin_port asks the kernel for a free port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("bind failed");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() { ::close(fd_); }

std::string RefusingPort::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string gzip(std::string_view bytes) {
    z_stream z{};
    // 15 selects the largest window, and adding 16 makes zlib write a gzip header and trailer
    // instead of its own. A failed setup yields an empty string.
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete;
    // the string is then cut to the bytes written.
    std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace test_support
