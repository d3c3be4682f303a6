#include "desktop/library/library_edits.hpp"

#include "core/store/playback.hpp"
#include "core/store/settings.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/shell/context_menu.hpp"
#include "support/http_server.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::View;
using desktop::testing::DesktopFixture;

constexpr const char* library = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
      ('s', 'https://s.example/feed', 'Show', '', ''), ('t', 'https://t.example/feed', 'Other', '', '');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current) VALUES
      ('e1', 's', '1', 'One', 'https://s.example/1.mp3', '2024-01-01T00:00:00+00:00', '', '', 0, 1),
      ('e2', 's', '2', 'Two', 'https://s.example/2.mp3', '2024-01-02T00:00:00+00:00', '', '', 0, 0),
      ('e3', 's', '3', 'Three', 'https://s.example/3.mp3', '2024-01-03T00:00:00+00:00', '', '', 0, 1),
      ('t1', 't', '1', 'Other one', 'https://t.example/1.mp3', '2024-01-04T00:00:00+00:00', '', '', 0, 1);
    INSERT INTO queue_entries (id, episode_id, position) VALUES ('q1', 'e1', 0), ('q2', 'e2', 1), ('q3', 'e3', 2);
)sql";

template <class F>
void run(DesktopFixture& f, F op) {
    f.update([&](Desktop& d, DesktopCx& cx) { op(d, cx); });
}

TEST(LibraryEdits, UnsubscribeAsksFirstThenRemovesTheShow) {
    DesktopFixture f;
    f.exec(library);
    f.start();
    auto& d = f.d();
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::unsubscribe_active_source(d, "s", cx); });
    EXPECT_EQ(d.status.notice, "Press Unsubscribe again to remove Show, its history and its downloads.");
    EXPECT_EQ(d.subscriptions.size(), 2u);
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::unsubscribe_active_source(d, "t", cx); });
    EXPECT_EQ(d.pending_unsubscribe, "t") << "another show asks again";
    EXPECT_EQ(d.subscriptions.size(), 2u);
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::unsubscribe_active_source(d, "t", cx); });
    EXPECT_EQ(d.status.notice, "Unsubscribed from Other.");
    ASSERT_EQ(d.subscriptions.size(), 1u);
    EXPECT_FALSE(d.pending_unsubscribe);
}

TEST(LibraryEdits, UnsubscribingThePlayingShowRestartsTheAudioWorker) {
    DesktopFixture f;
    f.exec(library);
    f.start();
    auto& d = f.d();
    d.audio.episode_id = "t1";
    d.audio.title = "Other one";
    d.seek_drag = 5;
    d.pending_unsubscribe = "t";
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::unsubscribe_active_source(d, "t", cx); });
    EXPECT_TRUE(d.player) << "a fresh worker";
    EXPECT_FALSE(d.audio.episode_id);
    EXPECT_FALSE(d.seek_drag);
    EXPECT_EQ(d.subscriptions.size(), 1u);
}

TEST(LibraryEdits, QueueMovesStopAtTheEnds) {
    struct Case {
        const char* selected;
        bool down;
        std::vector<std::string> order;
    } cases[] = {
        {"e1", false, {"e1", "e2", "e3"}},
        {"e3", true, {"e1", "e2", "e3"}},
        {"e1", true, {"e2", "e1", "e3"}},
        {"e3", false, {"e1", "e3", "e2"}},
        {"t1", true, {"e1", "e2", "e3"}}, // not queued: nothing
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        f.exec(library);
        f.start();
        auto& d = f.d();
        d.selected_episode = c.selected;
        run(f, [&](Desktop& d, DesktopCx& cx) { desktop::move_queue_entry(d, c.down, cx); });
        EXPECT_EQ(d.queue_ids, c.order) << c.selected << " " << c.down;
        EXPECT_FALSE(d.status.error);
    }
}

TEST(LibraryEdits, TogglesOfTheSelectedEpisode) {
    DesktopFixture f;
    f.exec(library);
    f.start();
    auto& d = f.d();
    d.selected_episode = "e2";

    run(f, [](Desktop& d, DesktopCx& cx) { desktop::toggle_membership(d, true, cx); });
    EXPECT_EQ(d.saved_ids, std::vector<std::string>{"e2"});
    EXPECT_TRUE(store::load_episode_row(d.store, "e2")->current) << "saving makes it current";
    d.selected_episode = "e2";
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::toggle_membership(d, true, cx); });
    EXPECT_TRUE(d.saved_ids.empty());

    d.selected_episode = "e2";
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::toggle_membership(d, false, cx); });
    EXPECT_EQ(d.queue_ids, (std::vector<std::string>{"e1", "e3"}));

    d.selected_episode = "e1";
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::toggle_played(d, cx); });
    EXPECT_TRUE(store::is_played(d.store, "e1").value());
    d.selected_episode = "e1";
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::toggle_played(d, cx); });
    EXPECT_FALSE(store::is_played(d.store, "e1").value());

    d.selected_episode = "e3";
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::toggle_current(d, cx); });
    EXPECT_FALSE(store::load_episode_row(d.store, "e3")->current);
    EXPECT_FALSE(d.status.error);

    // Nothing selected: nothing happens.
    d.selected_episode.reset();
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::toggle_played(d, cx); });
    EXPECT_FALSE(d.status.error);
}

TEST(LibraryEdits, TheDownloadKeyRemovesAReadyFileElseDownloads) {
    DesktopFixture f;
    f.exec(library);
    std::filesystem::create_directories(f.media_dir);
    const auto file = f.media_dir / "one.mp3";
    std::ofstream(file) << "audio";
    f.exec("INSERT INTO downloads (episode_id, status, local_path) VALUES ('e1', 'ready', '" + file.string() + "');"
           "INSERT INTO downloads (episode_id, status, error) VALUES ('e2', 'failed', 'disk full');");
    f.start();
    f.discard_jobs();
    auto& d = f.d();

    d.selected_episode = "e1";
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::toggle_download(d, cx); });
    EXPECT_FALSE(d.downloads_by_episode.contains("e1"));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(f.pending_jobs(), 0u);

    d.selected_episode = "e2";
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::toggle_download(d, cx); });
    EXPECT_TRUE(d.downloads_started.contains("e2"));
    EXPECT_EQ(f.pending_jobs(), 1u);
    EXPECT_EQ(d.downloads_by_episode.at("e2").status, downloads::DownloadStatus::Pending);
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::toggle_download(d, cx); });
    EXPECT_EQ(f.pending_jobs(), 1u) << "nothing while its thread runs";
}

TEST(LibraryEdits, NoDownloadsFolderNoDownload) {
    DesktopFixture f;
    f.exec(library);
    f.media_dir_error = Error("no folder");
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    d.status.error.reset();
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::start_download(d, "e1", cx); });
    EXPECT_EQ(f.pending_jobs(), 0u);
    EXPECT_FALSE(d.status.error);
    EXPECT_TRUE(d.downloads_started.empty());
}

// A download that broke off and then succeeded on its retry leaves no failure of it on the status
// line; another episode's failure stays.
TEST(LibraryEdits, ARetriedDownloadThatSucceedsTakesItsFailureOff) {
    test_support::ScriptedServer server;
    const std::string audio(4096, 'a');
    test_support::HttpReply cut = test_support::HttpReply::text(audio.substr(0, 1000), "audio/mpeg");
    cut.content_length = audio.size();
    server.on("/1.mp3", std::vector{cut, test_support::HttpReply::text(audio, "audio/mpeg")});
    server.on("/2.mp3", test_support::HttpReply::status_only(404));
    DesktopFixture f;
    f.exec(library);
    f.exec(fmt::format("UPDATE episodes SET enclosure_url = '{}' WHERE id = 'e1';"
                       "UPDATE episodes SET enclosure_url = '{}' WHERE id = 'e2';",
                       server.url("/1.mp3"), server.url("/2.mp3")));
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    auto download = [&](const char* id) {
        run(f, [id](Desktop& d, DesktopCx& cx) { desktop::start_download(d, id, cx); });
        f.run_jobs();
        f.poll();
    };
    download("e2");
    download("e1");
    ASSERT_TRUE(d.status.error);
    const std::string other = d.status.error->substr(0, d.status.error->find('\n'));
    EXPECT_TRUE(other.starts_with("Download failed: ")) << other;
    EXPECT_NE(d.status.error->find("\nDownload failed: "), std::string::npos) << *d.status.error;
    EXPECT_NE(d.status.error->find("response ended before Content-Length"), std::string::npos) << *d.status.error;

    download("e1");
    EXPECT_EQ(d.downloads_by_episode.at("e1").status, downloads::DownloadStatus::Ready);
    EXPECT_EQ(d.status.error, other) << "only the other episode's failure is left";
    download("e2");
    download("e2");
    server.on("/2.mp3", test_support::HttpReply::text(audio, "audio/mpeg"));
    download("e2");
    EXPECT_FALSE(d.status.error) << "both of its failures went";
}

TEST(LibraryEdits, ShowSettingsBounds) {
    struct Case {
        const char* name;
        store::SubscriptionSettings settings;
        std::optional<std::string> error;
    } cases[] = {
        {"speed 3", {.playback_speed = 3.0}, std::nullopt},
        {"intro 600", {.skip_intro_seconds = 600}, std::nullopt},
        {"speed 3.01", {.playback_speed = 3.01}, "Save show settings: speed must be between 0.5 and 3"},
        {"intro 601", {.skip_intro_seconds = 601}, "Save show settings: skip intro must be between 0 and 600 seconds"},
        {"limit 0", {.episode_limit = 0}, "Save show settings: episode limit must be between 1 and 50"},
        {"limit 51", {.episode_limit = 51}, "Save show settings: episode limit must be between 1 and 50"},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        f.exec(library);
        f.start();
        auto& d = f.d();
        (void)f.player_commands();
        run(f, [&](Desktop& d, DesktopCx& cx) { desktop::save_show_settings(d, "s", c.settings, cx); });
        EXPECT_EQ(d.status.error, c.error) << c.name;
        auto sent = f.player_commands();
        if (c.error) {
            EXPECT_TRUE(sent.empty()) << c.name;
        } else {
            ASSERT_EQ(sent.size(), 1u) << c.name;
            EXPECT_EQ(sent[0].kind, player::PlayerCommand::Kind::ReloadAudioSettings);
            EXPECT_EQ(d.active_source_settings->second, c.settings);
        }
    }
}

TEST(LibraryEdits, EditsTheServerMustLearnOfMarkALocalChange) {
    {
        DesktopFixture f;
        f.exec(library);
        f.start();
        f.d().selected_episode = "e1";
        run(f, [](Desktop& d, DesktopCx& cx) { desktop::toggle_played(d, cx); });
        EXPECT_FALSE(f.d().sync_change_at) << "no device token";
    }
    DesktopFixture f;
    f.exec(library);
    ASSERT_TRUE(sync_client::file_token_store().install_device_token(f.db_path, "device-token"));
    f.start();
    auto& d = f.d();
    ASSERT_TRUE(d.sync_status.has_token);
    d.sync_running = true; // a run is working: the tick starts no other, which would take the mark
    d.selected_episode = "e2";
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::toggle_membership(d, true, cx); });
    EXPECT_FALSE(d.sync_change_at) << "saving is not carried by sync";
    d.selected_episode = "e1";
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::toggle_played(d, cx); });
    ASSERT_TRUE(d.sync_change_at);
    const auto first = *d.sync_change_at;
    f.advance(std::chrono::seconds(1));
    d.selected_episode = "e3";
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::toggle_current(d, cx); });
    EXPECT_EQ(d.sync_change_at, first) << "the first unsynced change is kept";
}

// A show's overrides are replicated like the other edits: on a synced library the sync tick learns
// of them at once, whether they come from the show's settings panel or from the show's menu.
TEST(LibraryEdits, ShowSettingsOnASyncedLibraryMarkALocalChange) {
    struct Case {
        const char* name;
        bool synced;
        bool from_menu; // Pin in the show's context menu, else a choice of the settings panel
    } cases[] = {
        {"panel, synced", true, false},
        {"menu pin, synced", true, true},
        {"panel, not synced", false, false},
        {"menu pin, not synced", false, true},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        f.exec(library);
        if (c.synced) ASSERT_TRUE(sync_client::file_token_store().install_device_token(f.db_path, "device-token"));
        f.start();
        auto& d = f.d();
        d.sync_running = true; // a run is working: the tick starts no other, which would take the mark
        if (c.from_menu) {
            run(f, [](Desktop& d, DesktopCx& cx) {
                d.context_menu = desktop::ContextMenuState{"s", {300, 200}, 0};
                desktop::ContextMenuItem pin;
                pin.show_action = desktop::ShowMenuAction::TogglePin;
                desktop::run_context_menu_item(d, pin, cx);
            });
            EXPECT_EQ(store::subscription_settings(d.store, "s")->pinned, std::optional<bool>(true)) << c.name;
        } else {
            run(f, [](Desktop& d, DesktopCx& cx) {
                desktop::show_view(d, View::Sources, std::string("s"), cx);
                d.show_settings_open = true;
            });
            f.h().click("show-intro-1");
            EXPECT_EQ(store::subscription_settings(d.store, "s")->skip_intro_seconds, std::optional<std::uint32_t>(15))
                << c.name;
        }
        EXPECT_FALSE(d.status.error) << c.name << ": " << d.status.error.value_or("");
        EXPECT_EQ(d.sync_change_at.has_value(), c.synced) << c.name;
    }
}

} // namespace
