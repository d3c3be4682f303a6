#pragma once

// The account site of a journey, on 127.0.0.1 in front of a local sync server, and the web
// browser that visits it.
//
// The site's connect page (/connect?device_name=…&kind=desktop&return=…&state=…) plays a user
// who is signed in and approves the device at once: it has the sync server issue a device for
// the account's default library and sends the browser back to the return address with
// device_id, state and token. /connected and /connect/failed are the pages the program sends
// the browser on to; /account is the account page.
//
// The browser follows redirects as a browser does and remembers every address it went to.
//
//     AccountSite site(server);
//     // the program started with ORBELWICK_ACCOUNT_URL=site.url(), ORBELWICK_SYNC_SERVER=server.url()
//     auto hops = Browser().visit(opened_address); // ends on site.url() + "/connected?…"

#include "support/http_server.hpp"
#include "support/sync_server.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace journeys {

// One request of the browser and what it was answered.
struct Hop {
    std::string url;
    int status = 0; // 0: no answer (refused, reset)
    std::string location;
    std::string body;
};

class Browser {
public:
    // One GET of an http://127.0.0.1:<port>/… address, without following a redirect.
    Hop get(const std::string& url);
    // GETs the address and follows every redirect (at most ten); every request in turn.
    std::vector<Hop> visit(const std::string& url);
    // One POST of a JSON body; the answer's body.
    Hop post_json(const std::string& url, const std::string& body);
};

// The value of a key in an address's query, decoded; none without it.
std::optional<std::string> query_value(std::string_view url, std::string_view key);
// The address with the key's value in its query replaced by `value` (encoded here).
std::string with_query_value(std::string_view url, std::string_view key, std::string_view value);
std::string percent_encode(std::string_view text);

class AccountSite {
public:
    explicit AccountSite(test_support::SyncServer& server);

    std::string url() const { return http_.url(""); }

    // What the connect page was asked, in turn.
    struct Connect {
        std::string device_name;
        std::string kind;
        std::string return_address;
        std::string state;
    };
    std::vector<Connect> connects() const;
    // The reasons of the failure pages the browser was sent to, in turn.
    std::vector<std::string> failures() const;
    // The names of the devices the site enrolled.
    std::vector<std::string> devices() const;

    test_support::ScriptedServer& http() { return http_; }

private:
    test_support::HttpReply connect(const test_support::HttpRequest& request);

    test_support::SyncServer& server_;
    mutable std::mutex mutex_;
    std::vector<Connect> connects_;
    std::vector<std::string> devices_;
    test_support::ScriptedServer http_;
};

} // namespace journeys
