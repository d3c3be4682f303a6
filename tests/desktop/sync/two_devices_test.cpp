// Two root views, each on a library of its own, against one local sync server, with their
// workers on real threads: the first joins the account through the browser (the test plays the
// browser from the address the desktop opened), the second with a sign-in code; a show added on
// the first reaches the second, episodes and all; then playback on the first is continued on
// the second, and the first pauses when asked.

#include "desktop/browser_stand_in.hpp"
#include "desktop/desktop_fixture.hpp"
#include "core/store/playback.hpp"
#include "desktop/sync/handoff.hpp"
#include "desktop/library/library_edits.hpp"
#include "desktop/library/refresh.hpp"
#include "desktop/sync/sign_in.hpp"
#include "desktop/sync/sync_panel.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "support/http_server.hpp"
#include "support/sync_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::testing::DesktopFixture;
using namespace std::chrono_literals;

namespace {

constexpr const char* radio_feed = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel>
  <title>Two Devices Radio</title>
  <link>https://radio.example/</link>
  <description>A show both devices follow</description>
  <item><title>First light</title><guid>ep-1</guid><pubDate>Mon, 01 Jan 2024 08:00:00 GMT</pubDate>
    <enclosure url="https://radio.example/1.mp3" length="1000" type="audio/mpeg"/></item>
  <item><title>Second wind</title><guid>ep-2</guid><pubDate>Tue, 02 Jan 2024 08:00:00 GMT</pubDate>
    <enclosure url="https://radio.example/2.mp3" length="1000" type="audio/mpeg"/></item>
</channel></rss>)";

struct Device {
    test_support::TempDir logs;
    std::filesystem::path open_log = logs / "opened.txt";
    DesktopFixture f;

    explicit Device(test_support::SyncServer& server) {
        f.env["ORBELWICK_OPEN_URL_LOG"] = open_log.string();
        f.env["ORBELWICK_ACCOUNT_URL"] = "https://account.example";
        f.env["ORBELWICK_SYNC_SERVER"] = server.url();
        f.start();
    }
    Desktop& d() { return f.d(); }
    bool has_command(player::PlayerCommand::Kind kind, std::optional<player::PlayerCommand>* out = nullptr) {
        bool found = false;
        for (auto& c : f.player_commands()) {
            if (c.kind != kind) continue;
            found = true;
            if (out) *out = std::move(c);
        }
        return found;
    }
};

// Polls both devices (200 ms of their manual clocks each, their jobs on threads) until `done`.
bool poll_until(Device& a, Device& b, const std::function<bool()>& done, int polls = 600) {
    for (int i = 0; i < polls; ++i) {
        for (Device* dev : {&a, &b}) {
            dev->f.poll();
            dev->f.start_jobs_on_threads();
        }
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

const store::EpisodeRow* episode_titled(const Desktop& d, std::string_view title) {
    for (const auto& e : d.episodes) {
        if (e.title == title) return &e;
    }
    return nullptr;
}

} // namespace

TEST(TwoDevices, ConvergeAndHandPlaybackOver) {
    test_support::SyncServer server;
    test_support::ScriptedServer feeds;
    feeds.on("/feed.xml", test_support::HttpReply::text(radio_feed, "application/rss+xml"));
    const std::string feed_url = feeds.url("/feed.xml");

    Device laptop(server);
    Device desk(server);

    // The laptop joins through the browser.
    laptop.f.update([](Desktop& d, DesktopCx& cx) { desktop::turn_on_sync(d, cx); });
    ASSERT_TRUE(laptop.d().browser_sign_in) << laptop.d().sync_message.value_or("");
    laptop.f.start_jobs_on_threads();
    const std::string answer = desktop::testing::finish_in_browser(server, laptop.open_log);
    EXPECT_NE(answer.find("/connected?device="), std::string::npos) << answer;
    ASSERT_TRUE(poll_until(laptop, desk, [&] { return laptop.d().sync_status.has_token; }));

    // A show added on the laptop is pushed after the change.
    laptop.f.update([&](Desktop& d, DesktopCx& cx) { desktop::refresh_feeds(d, {feed_url}, true, cx); });
    ASSERT_TRUE(poll_until(laptop, desk, [&] { return laptop.d().subscriptions.size() == 1 && laptop.d().episodes.size() == 2; }));
    ASSERT_TRUE(poll_until(laptop, desk, [&] {
        return laptop.d().sync_succeeded_at && !laptop.d().sync_running && laptop.d().sync_status.pending == 0;
    })) << laptop.d().sync_failure.value_or(sync_client::SyncFailure{}).message;

    // The desk joins with a sign-in code and takes the show from the account.
    desk.f.update([&](Desktop& d, DesktopCx& cx) {
        d.sync_advanced_open = true;
        text_input::set_text(d.sync_server_input, server.url());
        text_input::set_text(d.sign_in_code_input, server.issue_code(server.default_library()));
        desktop::sign_in_with_code(d, cx);
    });
    EXPECT_TRUE(desk.d().connect_pending) << desk.d().sync_message.value_or("");
    ASSERT_TRUE(poll_until(laptop, desk, [&] { return desk.d().sync_status.has_token; })) << desk.d().sync_message.value_or("");
    ASSERT_TRUE(poll_until(laptop, desk, [&] { return desk.d().subscriptions.size() == 1 && desk.d().episodes.size() == 2; }));
    EXPECT_EQ(desk.d().subscriptions.front().feed_url, feed_url);
    EXPECT_EQ(desk.d().subscriptions.front().title, "Two Devices Radio");
    EXPECT_EQ(server.state(server.default_library()).shows.size(), 1u);

    // The laptop plays the second episode; the desk is offered it and continues there.
    const store::EpisodeRow* playing_here = episode_titled(laptop.d(), "Second wind");
    ASSERT_TRUE(playing_here);
    // The audio worker's first checkpoint of the episode, pushed like every local change.
    ASSERT_TRUE(store::start_playback_session(laptop.d().store, playing_here->id, "laptop-session", 754000, 1.25));
    laptop.f.update([](Desktop& d, DesktopCx&) { desktop::mark_local_change(d); });
    ASSERT_TRUE(poll_until(laptop, desk, [&] { return !server.state(server.default_library()).episodes.empty(); }));
    player::AudioSnapshot s;
    s.episode_id = playing_here->id;
    s.position_ms = 754000;
    s.speed = 1.25;
    s.paused = false;
    laptop.f.publish(s);
    ASSERT_TRUE(poll_until(laptop, desk, [&] { return desktop::handoff_offer(desk.d()) != nullptr; }));
    EXPECT_FALSE(desktop::handoff_offer(desk.d())->device.current);
    EXPECT_EQ(desktop::handoff_offer(desk.d())->device.name, "browser") << "the name the account site gave the laptop";

    desk.f.update([](Desktop& d, DesktopCx& cx) { desktop::continue_here(d, cx); });
    std::optional<player::PlayerCommand> adopt;
    ASSERT_TRUE(poll_until(laptop, desk, [&] { return desk.has_command(player::PlayerCommand::Kind::Adopt, &adopt); }))
        << desk.d().status.notice.value_or("") << " / " << desk.d().status.error.value_or("");
    ASSERT_TRUE(adopt && adopt->row);
    EXPECT_EQ(adopt->row->title, "Second wind");
    EXPECT_EQ(adopt->row->id, episode_titled(desk.d(), "Second wind")->id) << "the desk's own episode";
    EXPECT_GE(adopt->position_ms, 754000);
    EXPECT_DOUBLE_EQ(adopt->speed, 1.25);

    // The laptop is asked to pause and does, once.
    ASSERT_TRUE(poll_until(laptop, desk, [&] { return laptop.has_command(player::PlayerCommand::Kind::Pause); }));
    EXPECT_EQ(laptop.d().status.notice, "Paused: now playing on " + account::device_name(desk.d().deps.environment));
}
