/*
 * Plays the web side of connecting a device: a small browser that talks to servers on this
 * machine, and an account site that enrols the device. A visit to /connect makes the site take a
 * code from the sync server, trade it there for a device id and token, and redirect the browser to
 * the desktop's callback address with both. The query helpers read and rewrite the addresses
 * passed between the two. Requests seen and devices enrolled are kept in lists guarded by mutex_,
 * so a test can read them while the site is serving.
 */
#include "journeys/harness/account_site.hpp"

#include "base/json.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace journeys {

namespace {

constexpr std::string_view loopback = "http://127.0.0.1:";

// Returns -1 for anything that is not a hex digit. Zero is a valid digit, so callers must test for
// >= 0.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A plus sign becomes a space, as in form encoding. A percent sign without two hex digits after it
// is copied as it stands. For "%2F" the result is 2 * 16 + 15 = 47, the slash.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The result is a view into url and must not outlive it.
std::string_view query_of(std::string_view url) {
    const auto q = url.find('?');
    return q == std::string_view::npos ? std::string_view() : url.substr(q + 1);
}

// One request over a fresh connection to 127.0.0.1, read to the end (every server here closes
// after its answer).
Hop exchange(const std::string& url, const std::string& method, const std::string& body) {
    Hop hop;
    hop.url = url;
    // This check also justifies the fixed address used for connecting below. A redirect that leads
    // elsewhere, or a relative one, ends in this exception.
    if (!url.starts_with(loopback)) throw std::runtime_error("the journey's browser only visits 127.0.0.1: " + url);
    const std::size_t port_end = url.find('/', loopback.size());
    // Without a path port_end is npos; the length then becomes huge and substr clamps it to the
    // end of the text.
    const int port = std::stoi(url.substr(loopback.size(), port_end - loopback.size()));
    const std::string target = port_end == std::string::npos ? "/" : url.substr(port_end);

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return hop;
    // The limit of ten seconds applies to each send and receive, not to the whole exchange, and
    // keeps a server that falls silent from blocking the test for good.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // A failed connection is not an exception: the caller gets a Hop in which only the address
        // has been filled in.
        return hop;
    }
    std::string request = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUser-Agent: journey-browser\r\n"
                                      "Accept: text/html\r\nConnection: close\r\n",
                                      method, target, port);
    if (method == "POST")
        request += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n", body.size());
    request += "\r\n" + body;
    for (std::size_t sent = 0; sent < request.size();) {
        // send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return, where SIGPIPE would end the test program.
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char buffer[4096];
    // Reading stops when the server closes, on an error or at the time limit; whatever arrived by
    // then is still parsed.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);

    const auto head_end = reply.find("\r\n\r\n");
    const std::string head = reply.substr(0, head_end);
    // Twelve characters reach just past the status code: in "HTTP/1.1 200" the code starts at
    // index 9.
    if (!head.starts_with("HTTP/1.") || head.size() < 12) return hop;
    hop.status = std::stoi(head.substr(9, 3));
    hop.body = head_end == std::string::npos ? std::string() : reply.substr(head_end + 4);
    std::size_t line = head.find("\r\n");
    // line is the position of the line break before a header, so the header starts two characters
    // later. The head was cut before the blank line, so the last header has no break after it and
    // runs to the end.
    while (line != std::string::npos) {
        const std::size_t next = head.find("\r\n", line + 2);
        std::string header = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
        const auto colon = header.find(':');
        if (colon != std::string::npos) {
            std::string name = header.substr(0, colon);
            // Header names ignore case, so they are lowered before comparing. The cast matters
            // because tolower is undefined for negative char values.
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = header.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(value.begin());
            if (name == "location") hop.location = value;
        }
        line = next;
    }
    return hop;
}

} // namespace

// Encodes byte by byte, so a UTF-8 "é" becomes %C3%A9. A space becomes %20 and a plus sign %2B,
// which percent_decode turns back without confusing the two.
std::string percent_encode(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out.push_back(ch);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Returns the first match. The key is compared as written, without decoding, and a part without an
// equals sign is passed over. "state=" gives an empty string, whereas a missing key gives nullopt.
std::optional<std::string> query_value(std::string_view url, std::string_view key) {
    std::string_view query = query_of(url);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        const auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == key) return percent_decode(part.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// Replaces the value wherever the key occurs and keeps the order of the other parts. It does not
// add a key: without a query or a match the address comes back unchanged. For key state and value
// "a b", "/cb?id=1&state=x" becomes "/cb?id=1&state=a%20b".
std::string with_query_value(std::string_view url, std::string_view key, std::string_view value) {
    const auto q = url.find('?');
    if (q == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, q + 1));
    std::string_view query = url.substr(q + 1);
    bool first = true;
    while (true) {
        const auto amp = query.find('&');
        std::string part(query.substr(0, amp));
        const auto eq = part.find('=');
        if (eq != std::string::npos && std::string_view(part).substr(0, eq) == key)
            part = part.substr(0, eq + 1) + percent_encode(value);
        if (!first) out.push_back('&');
        out += part;
        first = false;
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

Hop Browser::get(const std::string& url) { return exchange(url, "GET", ""); }

Hop Browser::post_json(const std::string& url, const std::string& body) { return exchange(url, "POST", body); }

// Follows redirects and returns each answer in order, the last one being where the browser ended.
// It stops after ten requests so that a redirect loop cannot run on, in which case the last hop
// may itself be a redirect.
std::vector<Hop> Browser::visit(const std::string& url) {
    std::vector<Hop> hops;
    std::string next = url;
    for (int i = 0; i < 10; ++i) {
        hops.push_back(get(next));
        const Hop& hop = hops.back();
        if (hop.status < 300 || hop.status >= 400 || hop.location.empty()) break;
        next = hop.location;
    }
    return hops;
}

AccountSite::AccountSite(test_support::SyncServer& server) : server_(server) {
    // The handler captures this, so the site must stay at the same address while it serves.
    http_.on("/connect", [this](const test_support::HttpRequest& request) { return connect(request); });
    http_.on("/connected", test_support::HttpReply::text("<html><body>This device is connected. You can close this page.</body></html>",
                                                         "text/html; charset=utf-8"));
    http_.on("/connect/failed", test_support::HttpReply::text("<html><body>Connecting this device failed.</body></html>",
                                                              "text/html; charset=utf-8"));
    http_.on("/account", test_support::HttpReply::text("<html><body>Your account</body></html>", "text/html; charset=utf-8"));
}

test_support::HttpReply AccountSite::connect(const test_support::HttpRequest& request) {
    const std::string target = request.target;
    // The values are matched to the members by position, so this order has to follow the
    // declaration of Connect. Missing parameters become empty strings, which the check below turns
    // away.
    Connect asked{query_value(target, "device_name").value_or(""), query_value(target, "kind").value_or(""),
                  query_value(target, "return").value_or(""), query_value(target, "state").value_or("")};
    {
        // Recorded before any check, so refused requests show up in connects() too. The lock ends
        // with this block and is not held during the request to the sync server.
        std::lock_guard lock(mutex_);
        connects_.push_back(asked);
    }
    // Only a desktop that listens on this machine gets credentials.
    if (asked.kind != "desktop" || !asked.return_address.starts_with(loopback) ||
        !asked.return_address.ends_with("/callback") || asked.state.empty() || asked.device_name.empty())
        return test_support::HttpReply::text("bad connect request", "text/plain");

    json::Object enrol;
    enrol.set("code", server_.issue_code(server_.default_library()));
    enrol.set("name", asked.device_name);
    const Hop issued = Browser().post_json(server_.url() + "/v1/devices", json::to_text(json::Value(std::move(enrol))));
    auto reply = json::parse(issued.body);
    // Both pointers lead into reply, which must therefore live until the redirect has been built.
    const json::Value* id = reply ? reply->find("device_id") : nullptr;
    const json::Value* token = reply ? reply->find("token") : nullptr;
    if (issued.status != 200 || !id || !token || !id->as_string() || !token->as_string())
        return test_support::HttpReply::status_only(502);
    {
        // Reached only after the sync server has issued an id and a token, so devices() lists
        // successful enrolments, unlike connects().
        std::lock_guard lock(mutex_);
        devices_.push_back(asked.device_name);
    }
    // The state goes back as it was received, which lets the desktop match the answer to its own
    // request. The values are encoded because a "&" or "+" inside one would change how the query
    // is read.
    return test_support::HttpReply::redirect(
        302, fmt::format("{}?device_id={}&state={}&token={}", asked.return_address, percent_encode(*id->as_string()),
                         percent_encode(asked.state), percent_encode(*token->as_string())));
}

std::vector<AccountSite::Connect> AccountSite::connects() const {
    std::lock_guard lock(mutex_);
    return connects_;
}

// Built from the site's record of requests to the failure page, so it needs no list of its own. A
// visit without a reason gives an empty string.
std::vector<std::string> AccountSite::failures() const {
    std::vector<std::string> out;
    for (const auto& request : http_.requests_for("/connect/failed"))
        out.push_back(query_value(request.target, "reason").value_or(""));
    return out;
}

std::vector<std::string> AccountSite::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

} // namespace journeys
