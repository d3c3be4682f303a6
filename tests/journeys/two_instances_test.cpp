// Two running instances on one sync account, each with folders and a library of its own and on
// a display of its own: the first joins through the browser, the second with a sign-in code
// from the account page; a show subscribed on the first appears on the second; an episode
// played on the first is offered on the second ("Continue here"), which goes on from the first
// one's place while the first pauses.

#include "journeys/harness/sync_journey.hpp"

namespace journeys {
namespace {

Rect bottom_of(const QImage& window, int height = 140) {
    return {0, std::max(0, window.height() - height), window.width(), std::min(height, window.height())};
}

// The player bar's elapsed time ("0:42", "1:02:05") in seconds, the first time label that reads.
std::optional<int> elapsed_seconds(const std::vector<Word>& words) {
    for (const Word& w : words) {
        int m = 0, s = 0;
        char tail = 0;
        if (std::sscanf(w.text.c_str(), "%d:%d%c", &m, &s, &tail) == 2 && s < 60) return m * 60 + s;
    }
    return std::nullopt;
}

// The requests of one device, by its token, to a path of the server.
std::size_t requests_of(const test_support::SyncServer& server, const std::string& token, std::string_view path) {
    std::size_t n = 0;
    for (const auto& request : server.requests_for(path))
        if (request.header("authorization") == "Bearer " + token) ++n;
    return n;
}

std::int64_t checkpoint_of(const LibraryFile& library, const std::string& title) {
    const auto at = library.text("SELECT c.position_ms FROM playback_checkpoints c JOIN episodes e ON e.id = c.episode_id"
                                 " WHERE e.title = '" + title + "'");
    return at ? std::stoll(*at) : -1;
}

TEST_F(SyncJourney, SyncsTwoRunningInstancesAndContinuesPlaybackOnTheSecond) {
    host.add_show("radio", "Journey Radio", {{"r-2", "Second Signal", 600}, {"r-1", "First Light", 600}});
    App& a = app();
    App& b = app_on_own_display("b");
    use_account(a);
    use_account(b);
    ASSERT_TRUE(start(a));
    ASSERT_TRUE(start(b));

    // The first joins through the browser.
    ASSERT_TRUE(sign_in_through_browser(a));
    press(a, "Escape");

    // The second with a sign-in code, on the advanced form: its own server's address and the code.
    Rect advanced;
    ASSERT_TRUE(scroll_settings_to(b, "Advanced", advanced));
    click(b, advanced.x + advanced.width / 2, advanced.y + advanced.height / 2);
    // A user whose click did not open the form sees it still closed and clicks again.
    const auto form_open = [&] {
        return wait_until(b, "the advanced form opens", [&] { return shows(b, "Server address"); }, 10s);
    };
    for (int attempt = 0; attempt < 2 && !form_open(); ++attempt) {
        ASSERT_TRUE(scroll_to(b, "Advanced", advanced));
        click(b, advanced.x + advanced.width / 2, advanced.y + advanced.height / 2);
    }
    Rect code_row;
    ASSERT_TRUE(scroll_to(b, "Sign-in code", code_row));
    const auto server_row = find_text(b, "Server address");
    ASSERT_TRUE(server_row) << read_text(b);
    ASSERT_TRUE(click_into(b, server_row->x + 220, server_row->y + server_row->height / 2));
    type(b, server.url());
    ASSERT_TRUE(click_into(b, code_row.x + 220, code_row.y + code_row.height / 2));
    type(b, server.issue_code(server.default_library()));
    shot(b, "b-sign-in-code");
    press(b, "Return");
    ASSERT_TRUE(wait_until(b, "the second is signed in",
                           [&] { return fs::exists(token_file(b)) && shows(b, "Turn off sync"); }));
    shot(b, "b-signed-in");
    press(b, "Escape");
    EXPECT_NE(library(a).text("SELECT value FROM sync_meta WHERE key = 'device_id'"),
              library(b).text("SELECT value FROM sync_meta WHERE key = 'device_id'"))
        << "two devices of one account";

    // A show subscribed on the first reaches the second, episodes and all.
    ASSERT_TRUE(subscribe(a, {"radio"}));
    ASSERT_TRUE(wait_until(a, "the first's sync run brings the show to the server",
                           [&] { return !server.state(server.default_library()).shows.empty(); }));
    // The second would look at its next run within a minute; its user does not wait. (Should
    // a run be under way just then, the press does nothing and the next run, a minute on, brings
    // the show.)
    ASSERT_TRUE(run_command(b, "sync now"));
    ASSERT_TRUE(wait_for_text(b, "Journey Radio", 90s, sidebar(b)));
    ASSERT_TRUE(wait_until(b, "the show's episodes are stored on the second",
                           [&] { return library(b).count("SELECT count(*) FROM episodes") == 2; }));
    EXPECT_EQ(library(b).rows("SELECT feed_url FROM subscriptions"), library(a).rows("SELECT feed_url FROM subscriptions"));
    shot(b, "b-has-the-show");

    // The first plays the newest episode and skips into it.
    ASSERT_TRUE(click_text(a, "Journey Radio", 30s, sidebar(a)));
    ASSERT_TRUE(wait_for_text(a, "Second Signal"));
    press(a, "l");
    press(a, "Return");
    const QImage window_a = capture(a);
    ASSERT_TRUE(wait_for_text(a, "Playing", 30s, bottom_of(window_a)));
    // The server names the episode to other devices once a sync run has brought it there
    // (while it plays, every half minute); the user runs one.
    ASSERT_TRUE(run_command(a, "sync now"));
    ASSERT_TRUE(wait_until(a, "the server knows the episode",
                           [&] { return !server.state(server.default_library()).episodes.empty(); }, 60s));
    const auto token = [](const fs::path& file) {
        std::string t = test_support::read_file(file);
        return t.substr(0, t.find_last_not_of(" \n") + 1);
    };
    const std::string token_a = token(token_file(a)), token_b = token(token_file(b));
    const std::size_t reports = requests_of(server, token_a, "/v1/actions");
    // Each skip is reported at once.
    press(a, "Right");
    press(a, "Right");
    ASSERT_TRUE(wait_until(a, "the first is a minute into the episode", [&] {
        const auto at = elapsed_seconds(read_words(a, bottom_of(window_a)));
        return at && *at >= 60;
    }));
    shot(a, "a-playing");
    ASSERT_TRUE(wait_until(a, "the first reports the skips", [&] { return requests_of(server, token_a, "/v1/actions") > reports; }));
    const std::size_t looks = requests_of(server, token_b, "/v1/state");
    ASSERT_TRUE(wait_until(b, "the second looks again", [&] { return requests_of(server, token_b, "/v1/state") > looks; }));

    // The second is offered the episode and continues it from where the first is.
    const QImage window_b = capture(b);
    ASSERT_TRUE(wait_for_text(b, "Continue here", 30s));
    shot(b, "b-offered");
    ASSERT_TRUE(click_text(b, "Continue here"));
    ASSERT_TRUE(wait_for_text(b, "Playing", 30s, bottom_of(window_b)));
    ASSERT_TRUE(wait_until(b, "the second plays from the first one's place", [&] {
        const auto at = elapsed_seconds(read_words(b, bottom_of(window_b)));
        return at && *at >= 60;
    }));
    EXPECT_TRUE(shows(b, "Second Signal", bottom_of(window_b))) << read_text(b, bottom_of(window_b));
    shot(b, "b-continues");

    // The first is asked to pause and says where it plays now.
    ASSERT_TRUE(wait_for_text(a, "Paused: now playing on", 30s));
    shot(a, "a-paused");
    ASSERT_TRUE(quit(a));
    const std::int64_t left_at = checkpoint_of(library(a), "Second Signal");
    EXPECT_GE(left_at, 60000);

    ASSERT_TRUE(quit(b));
    EXPECT_GE(checkpoint_of(library(b), "Second Signal"), 60000) << "the second went on from the first one's place";
}

} // namespace
} // namespace journeys
