#pragma once
// The test's stand-in for the web browser and the account site in a browser sign-in: device
// credentials issued by the local sync server as the account site would hand them over, the
// addresses the desktop "opened" (read back from ORBELWICK_OPEN_URL_LOG), and the GET of the
// loopback return address with its answer.

#include "core/sync_client/sync_client.hpp"
#include "desktop/sync/account.hpp"
#include "support/sync_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace desktop::testing {

inline account::DeviceCredentials credentials_for(test_support::SyncServer& server) {
    json::Object body;
    body.set("code", server.issue_code(server.default_library()));
    body.set("name", "browser");
    auto reply = sync_client::request(sync_client::SyncClient(server.url()), "POST", "/v1/devices", std::nullopt,
                                      json::Value(std::move(body)));
    if (!reply) throw std::runtime_error(reply.error().message);
    return {*reply->find("device_id")->as_string(), *reply->find("token")->as_string()};
}

inline std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

inline std::string query_of(const std::string& address) { return address.substr(address.find('?') + 1); }

// What the browser does with the return address: one GET, the whole answer back.
inline std::string call_back(const std::string& return_address, const std::string& query) {
    const std::string prefix = "http://127.0.0.1:";
    const auto port = static_cast<std::uint16_t>(std::stoi(return_address.substr(prefix.size())));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "refused";
    }
    const std::string request = "GET /callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[2048];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
}

// Plays the browser for the sign-in the desktop opened last: the account site's credentials
// go back to the return address with the sign-in's own state. The answer of the listener.
inline std::string finish_in_browser(test_support::SyncServer& server, const std::filesystem::path& open_log) {
    const auto opened = lines_of(open_log);
    if (opened.empty()) return "nothing opened";
    const std::string query = query_of(opened.back());
    const auto return_address = account::query_value(query, "return");
    const auto state = account::query_value(query, "state");
    if (!return_address || !state) return "no return address";
    const auto creds = credentials_for(server);
    return call_back(*return_address, "device_id=" + creds.device_id + "&token=" + creds.token + "&state=" + *state);
}

} // namespace desktop::testing
