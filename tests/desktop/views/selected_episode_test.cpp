/*
 * Checks the header shown for the selected episode: its facts, the labels of its buttons, the
 * download slot, and what the buttons write or send. Most tests go through Header, which opens a
 * seeded library in a window with e1 selected; they change the desktop's state or the stored rows,
 * let the window update, and read texts by element id. Audio state is set by hand and the commands
 * meant for the player are collected, so nothing has to play. Writes are read back from the store.
 * The date and progress labels are tested as plain functions.
 */
#include "desktop/views/selected_episode.hpp"

#include "desktop/detail/selected_episode_actions.hpp"
#include "desktop/detail_seed.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/playback/episode_progress.hpp"
#include "desktop/playback/playback.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::testing::DesktopFixture;
namespace seed = desktop::testing;

struct Header {
    DesktopFixture f;
    Header() {
        f.exec(seed::detail_library);
        f.start();
        f.run_jobs();
        show("e1");
    }
    desktop::Desktop& d() { return f.d(); }
    // Sets the view and the selection directly, so an episode can be shown whatever list it
    // belongs to, even the archived e2. Tests call it again after a write, because the reload can
    // drop the selection.
    void show(const char* id) {
        f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
            d.view = desktop::View::Continue;
            d.selected_episode = id;
            cx.notify();
        });
    }
    // Writes to the library behind the root view's back, then reloads, keeping the selection.
    void change(const std::string& sql) {
        // Copied before the reload, which can change the selection. An episode has to be selected
        // when this is called, as the optional is read without a check.
        const std::string id = *d().selected_episode;
        f.exec(sql);
        f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
            (void)desktop::reload_library(d);
            d.selected_episode = id;
            cx.notify();
        });
    }
    std::string text(std::string_view id) { return f.h().text(id); }
};

} // namespace

TEST(SelectedEpisode, DateText) {
    using desktop::views::date_text;
    EXPECT_EQ(date_text("2024-03-01T06:00:00+00:00"), "2024-03-01");
    EXPECT_EQ(date_text("2024-03-01"), "2024-03-01");
    EXPECT_EQ(date_text("2024-03"), std::nullopt);
    EXPECT_EQ(date_text(std::nullopt), std::nullopt);
    // Nine bytes come before the two-byte character, so a cut after byte 10 would split it in
    // half; the answer is no date instead of broken text.
    EXPECT_EQ(date_text(std::string("2024-03-0\xC3\xA9")), std::nullopt) << "a character across byte 10";
}

TEST(SelectedEpisode, ProgressLabels) {
    store::EpisodeRow row;
    row.duration_ms = 3600000;
    auto label = [&](std::int64_t position, bool played = false) {
        row.position_ms = position;
        row.played = played;
        auto p = episode_list::progress_label(row);
        if (std::holds_alternative<episode_list::Played>(p)) return std::string("played");
        if (std::holds_alternative<episode_list::NotStarted>(p)) return std::string("not started");
        return std::get<episode_list::InProgress>(p).label;
    };
    EXPECT_EQ(label(0), "not started");
    EXPECT_EQ(label(1000, true), "played");
    EXPECT_EQ(label(1), "60 min left");
    EXPECT_EQ(label(3540001), "1 min left");
    EXPECT_EQ(label(3600000), "0 min left");
    row.duration_ms.reset();
    EXPECT_EQ(label(185000), "At 3:05");
}

TEST(SelectedEpisode, LabelsFollowTheEpisode) {
    Header h;
    EXPECT_EQ(h.text("selected-facts"), "2024-03-01\n·\n1:00:00");
    EXPECT_TRUE(h.f.h().exists("selected-unplayed-dot"));
    EXPECT_EQ(h.text("play-selected"), "Play\nEnter");
    EXPECT_EQ(h.text("queue-selected"), "Queue\nq");
    EXPECT_EQ(h.text("played-selected"), "Mark played\nm");
    EXPECT_EQ(h.text("current-selected"), "Archive\na");
    EXPECT_EQ(h.text("download-selected"), "Download\nd");
    EXPECT_FALSE(h.f.h().exists("selected-progress"));

    // The checkpoint is half of the one-hour episode, which gives 30 minutes left, turns Play into
    // Resume and takes the unplayed dot away although the episode is not marked played.
    h.change("INSERT INTO playback_checkpoints (episode_id, session_id, position_ms) VALUES ('e1', 'x', 1800000);"
             "INSERT INTO queue_entries (id, episode_id, position) VALUES ('q', 'e1', 0);");
    EXPECT_EQ(h.text("play-selected"), "Resume\nEnter");
    EXPECT_EQ(h.text("queue-selected"), "Queued\nq");
    EXPECT_EQ(h.text("selected-progress"), "30 min left");
    EXPECT_FALSE(h.f.h().exists("selected-unplayed-dot"));

    h.show("e2"); // played and archived, no duration fact left out
    EXPECT_EQ(h.text("played-selected"), "Mark unplayed\nm");
    EXPECT_EQ(h.text("current-selected"), "Make current\na");
    EXPECT_EQ(h.text("play-selected"), "Play\nEnter");
    h.show("e3");
    EXPECT_EQ(h.text("selected-facts"), "2024-01-01");
}

TEST(SelectedEpisode, TheMainButtonFollowsThePlayerForTheEpisodeInIt) {
    using K = player::PlayerCommand::Kind;
    Header h;
    // The selected episode is e1 in all cases; the field episode is the one in the player. Loading
    // wins over paused, so a starting episode offers Pause, and ended wins over paused, so a
    // finished one is played anew. With e3 in the player its state has no say, and Play is sent
    // with e1's row.
    struct Case {
        const char* name;
        const char* episode; // in the player
        bool paused, loading, ended;
        const char* label;
        std::optional<K> click_sends; // what a click (and Enter) sends the worker
    } cases[] = {
        {"playing", "e1", false, false, false, "Pause", K::TogglePause},
        {"starting", "e1", true, true, false, "Pause", K::TogglePause},
        {"paused", "e1", true, false, false, "Resume", K::TogglePause},
        {"ended", "e1", true, false, true, "Play", K::Play},
        {"another episode plays", "e3", false, false, false, "Play", K::Play},
    };
    for (const auto& c : cases) {
        h.f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
            d.audio = {};
            d.audio.episode_id = c.episode;
            d.audio.duration_ms = 3600000;
            d.audio.position_ms = 5000;
            d.audio.paused = c.paused;
            d.audio.loading = c.loading;
            d.audio.ended = c.ended;
            d.selected_episode = "e1";
            cx.notify();
        });
        EXPECT_EQ(h.text("play-selected"), std::string(c.label) + "\nEnter") << c.name;
        (void)h.f.player_commands();
        // The call above emptied the list of sent commands, so the one expected next comes from
        // this click.
        h.f.h().click("play-selected");
        auto sent = h.f.player_commands();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].kind, *c.click_sends) << c.name;
        if (sent[0].kind == K::Play) EXPECT_EQ(sent[0].row->id, "e1") << c.name;

        // Puts the player's state back before Enter is tried, so that it starts from the same case
        // whatever the click left behind.
        h.f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
            d.audio.episode_id = c.episode;
            d.audio.paused = c.paused;
            d.audio.loading = c.loading;
            d.audio.ended = c.ended;
            d.focus_pane = desktop::PaneFocus::Detail;
            desktop::play_or_open_selected(d, cx);
        });
        sent = h.f.player_commands();
        ASSERT_EQ(sent.size(), 1u) << c.name << " (Enter)";
        EXPECT_EQ(sent[0].kind, *c.click_sends) << c.name << " (Enter)";
    }
}

TEST(SelectedEpisode, TheDownloadSlot) {
    Header h;
    h.f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) {
        d.downloads_started.insert("e1");
        cx.notify();
    });
    EXPECT_EQ(h.text("selected-downloading"), "Downloading…");
    EXPECT_FALSE(h.f.h().exists("selected-download-bar"));
    h.f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) {
        // The total comes first and the bytes done second, hence 1 KB / 2 KB. The bar appears with
        // these numbers; a download that has merely started shows the text alone.
        d.active_downloads->publish("e1", {2048, 1024});
        cx.notify();
    });
    EXPECT_EQ(h.text("selected-facts"), "2024-03-01\n·\n1:00:00\n·\n1 KB / 2 KB");
    EXPECT_TRUE(h.f.h().exists("selected-download-bar"));
    h.f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) {
        d.downloads_started.clear();
        d.active_downloads->remove("e1");
        cx.notify();
    });

    h.change("INSERT INTO downloads (episode_id, status, error) VALUES ('e1', 'failed', 'HTTP 404')");
    EXPECT_EQ(h.text("download-selected"), "Retry download\nd");
    EXPECT_EQ(h.text("selected-download-error"), "HTTP 404");
}

TEST(SelectedEpisode, PlayedAndCurrentWriteTheOppositeOfWhatTheyShowed) {
    Header h;
    h.f.h().click("played-selected");
    auto played = store::is_played(h.d().store, "e1");
    ASSERT_TRUE(played);
    EXPECT_TRUE(*played);
    EXPECT_FALSE(h.d().sync_change_at) << "without sync nothing is noted for a pass";
    EXPECT_FALSE(h.d().status.error);

    // The selection left the list with the reload; the next click has nothing to act on.
    h.show("e1");
    h.f.h().click("current-selected");
    auto row = store::load_episode_row(h.d().store, "e1");
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->current);
    h.show("e1");
    EXPECT_EQ(h.text("current-selected"), "Make current\na");

    // A failing write adds its line to the error.
    h.f.update([](desktop::Desktop& d, desktop::DesktopCx&) { d.status.error = "Earlier: one"; });
    // No episode has this id, so the write below fails. Its message goes on a new line after the
    // earlier error, which must not be lost.
    h.f.update([](desktop::Desktop& d, desktop::DesktopCx&) { d.selected_episode = "gone"; });
    h.f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) { desktop::set_selected_current(d, true, cx); });
    ASSERT_TRUE(h.d().status.error);
    EXPECT_EQ(*h.d().status.error, "Earlier: one\nUpdate library: episode not found");
}
