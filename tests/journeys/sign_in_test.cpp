// Joining the sync account through the browser: the settings' Sync section opens the account
// site's connect page in the browser, the site sends the browser back to the program's own
// listener on 127.0.0.1 with the device's credentials and the sign-in's state, and the section
// then shows sync on while a first sync run reaches the server. A state that is not this
// sign-in's (from a cancelled one, or altered) is turned away and the program keeps waiting; a
// repeated callback after the sign-in is told that it was already used.

#include "journeys/harness/sync_journey.hpp"

#include <regex>

namespace journeys {
namespace {

// The requests the server had from the device with this token.
std::size_t requests_with_token(const test_support::SyncServer& server, const std::string& token) {
    std::size_t n = 0;
    for (const auto& request : server.requests())
        if (request.header("authorization") == "Bearer " + token) ++n;
    return n;
}

bool refused(const std::string& address) { return Browser().get(address).status == 0; }

TEST_F(SyncJourney, SignsInThroughTheBrowserAndTurnsAwayAStateThatIsNotItsOwn) {
    App& a = app();
    use_account(a);
    ASSERT_TRUE(start(a));

    Rect turn_on;
    ASSERT_TRUE(scroll_settings_to(a, "Turn on sync", turn_on));
    shot(a, "sync-off");
    click(a, turn_on.x + turn_on.width / 2, turn_on.y + turn_on.height / 2);
    std::string first;
    ASSERT_TRUE(wait_for_opened(a, 1, first));
    ASSERT_TRUE(wait_for_text(a, "Finish in your browser"));
    shot(a, "waiting-for-the-browser");

    // The connect page of the account site, told where to come back and with which state.
    EXPECT_TRUE(first.starts_with(site.url() + "/connect?device_name=")) << first;
    EXPECT_EQ(query_value(first, "kind"), "desktop");
    const std::string first_return = query_value(first, "return").value_or("");
    const std::string first_state = query_value(first, "state").value_or("");
    EXPECT_TRUE(std::regex_match(first_return, std::regex(R"(http://127\.0\.0\.1:[0-9]+/callback)"))) << first_return;
    EXPECT_TRUE(std::regex_match(first_state, std::regex("[0-9a-f]{64}"))) << first_state;
    EXPECT_FALSE(query_value(first, "device_name").value_or("").empty());

    // Cancelled, the sign-in stops listening; the next one listens elsewhere with a new state.
    ASSERT_TRUE(click_text(a, "Cancel"));
    ASSERT_TRUE(wait_for_text(a, "Turn on sync", 15s));
    ASSERT_TRUE(wait_until(a, "the cancelled sign-in's listener is gone", [&] { return refused(first_return); }, 10s));
    EXPECT_FALSE(shows(a, "Finish in your browser"));
    ASSERT_TRUE(click_text(a, "Turn on sync"));
    std::string second;
    ASSERT_TRUE(wait_for_opened(a, 2, second));
    ASSERT_TRUE(wait_for_text(a, "Finish in your browser"));
    const std::string second_return = query_value(second, "return").value_or("");
    const std::string second_state = query_value(second, "state").value_or("");
    EXPECT_NE(second_return, first_return);
    EXPECT_NE(second_state, first_state);

    // A browser that still holds the cancelled sign-in's state, and one whose state was
    // altered, are sent to the account site's failure page; the program goes on waiting.
    std::string altered = second_state;
    altered[10] = altered[10] == 'a' ? 'b' : 'a';
    for (const std::string& state : {first_state, altered, second_state.substr(1)}) {
        SCOPED_TRACE(state);
        const auto hops = Browser().visit(with_query_value(second, "state", state));
        ASSERT_GE(hops.size(), 3u);
        EXPECT_TRUE(hops[1].url.starts_with(second_return + "?")) << hops[1].url;
        EXPECT_EQ(hops[1].status, 303);
        EXPECT_EQ(hops.back().url, site.url() + "/connect/failed?reason=state_mismatch");
        EXPECT_EQ(hops.back().status, 200);
    }
    shot(a, "after-foreign-states");
    EXPECT_TRUE(shows(a, "Finish in your browser")) << read_text(a);
    EXPECT_FALSE(shows(a, "Turn off sync"));
    EXPECT_FALSE(fs::exists(token_file(a)));
    EXPECT_EQ(library(a).count("SELECT count(*) FROM sync_meta WHERE key = 'device_id'"), 0);

    // The real sign-in: the browser ends on the connected page and the section says sync is on.
    const auto hops = Browser().visit(second);
    ASSERT_EQ(hops.size(), 3u);
    EXPECT_EQ(hops[0].status, 302);
    EXPECT_EQ(hops[1].status, 303);
    const std::string device_name = query_value(second, "device_name").value_or("");
    EXPECT_EQ(hops[2].url, site.url() + "/connected?device=" + percent_encode(device_name) + "&kind=desktop");
    EXPECT_EQ(hops[2].status, 200);
    ASSERT_TRUE(wait_for_text(a, "Turn off sync"));
    ASSERT_TRUE(wait_for_text(a, "Synced just now"));
    shot(a, "signed-in");
    ASSERT_TRUE(fs::exists(token_file(a)));
    const std::string token = test_support::read_file(token_file(a));
    const auto device = library(a).text("SELECT value FROM sync_meta WHERE key = 'device_id'");
    ASSERT_TRUE(device);
    EXPECT_GT(requests_with_token(server, std::string(token.substr(0, token.find_last_not_of(" \n") + 1))), 0u)
        << "the first sync run reached the server";
    EXPECT_EQ(site.devices().back(), device_name);

    // The browser repeating the callback (a reload) is told it was already used.
    const auto again = Browser().visit(hops[1].url);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back().url, site.url() + "/connect/failed?reason=already_used");
    EXPECT_TRUE(shows(a, "Turn off sync"));
    EXPECT_EQ(library(a).text("SELECT value FROM sync_meta WHERE key = 'device_id'"), device);
    ASSERT_TRUE(quit(a));

    // The next start is still signed in.
    ASSERT_TRUE(start(a));
    Rect turn_off;
    ASSERT_TRUE(scroll_settings_to(a, "Turn off sync", turn_off));
    shot(a, "still-signed-in");
    ASSERT_TRUE(quit(a));
}

} // namespace
} // namespace journeys
