/*
 * Runs the player bar inside a whole desktop on a test harness. A test seeds a library, starts the
 * desktop, publishes an audio snapshot and polls, and then either reads the drawn texts, pictures
 * and bounds or presses on the bar and collects the player commands that result. Whatever start()
 * is to find, such as library rows, cached artwork or a player error, has to be set up before it.
 * Reading the player commands also takes them away, so each count covers only what happened since
 * the last reading. The last test measures the layout with the real text shaper.
 */
#include "desktop/views/player_bar.hpp"

#include "core/libraries/libraries.hpp"
#include "desktop/detail_seed.hpp"
#include "desktop/sync/library_actions.hpp"
#include "support/temp_dir.hpp"
#include "ui/qt/offscreen.hpp"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace {

using desktop::testing::DesktopFixture;
namespace seed = desktop::testing;
using Kind = player::PlayerCommand::Kind;

// A started desktop on the seeded detail library. With player set to false the fixture gets a
// player error before start(), so the desktop comes up without an audio engine.
struct Bar {
    DesktopFixture f;
    explicit Bar(bool player = true) {
        if (!player) f.player_error = Error("no audio device");
        f.exec(seed::detail_library);
        // Commands sent during start() are read and dropped right after it, so the counts in the
        // tests begin at zero.
        f.start();
        (void)f.player_commands();
    }
    desktop::Desktop& d() { return f.d(); }
    // Publishes the snapshot and polls at once, so the bar already shows it when this returns.
    void play(player::AudioSnapshot s) {
        f.publish(s);
        f.poll();
    }
    // With left_held false the move carries no pressed button although no release was sent, which
    // is how a release outside the window looks to the bar.
    void move(ui::Point p, bool left_held) {
        f.h().window().dispatch_mouse_move(
            {p, left_held ? std::optional<ui::MouseButton>(ui::MouseButton::Left) : std::nullopt, {}});
        f.h().settle();
    }
};

// The file the artwork tile with this id shows, or "" when it shows the fallback icon.
std::string picture_of(const ui::testing::Harness& h, std::string_view id) {
    // Walks the tile's nodes with a stack of its own instead of recursion and stops at the first
    // image it meets. An image node keeps its file path in text.
    std::vector<const ui::Node*> stack{&h.get(id)};
    while (!stack.empty()) {
        const ui::Node* n = stack.back();
        stack.pop_back();
        if (n->kind == ui::NodeKind::Image) return n->text;
        for (const auto& c : n->children) stack.push_back(c.get());
    }
    return "";
}

// The show's artwork cached as one file, before start().
std::filesystem::path cache_show_artwork(DesktopFixture& f) {
    const auto cover = f.dir / "pictures" / "cover.png";
    std::filesystem::create_directories(cover.parent_path());
    test_support::write_file(cover, "picture");
    // The URL links the two statements: the cache row maps it to the file, and the subscription
    // names it as its artwork. With only one of them the show would have no cached picture.
    f.exec("INSERT INTO artwork_cache (url, path) VALUES ('https://show.example/art.png', '" + cover.string() + "')");
    f.exec("UPDATE subscriptions SET artwork_url = 'https://show.example/art.png' WHERE id = 's'");
    return cover;
}

} // namespace

TEST(PlayerBar, NoBarWhileNothingPlays) {
    Bar b;
    EXPECT_FALSE(b.f.h().exists("player-bar"));
    EXPECT_FALSE(b.f.h().exists("handoff-bar"));
}

TEST(PlayerBar, WhatPlaysAndItsState) {
    Bar b;
    // One millisecond short of a minute, to show that the position is rounded down to 0:59. The
    // countdown further down is rounded up instead.
    b.play(seed::playing("e1", "Why the sky is blue", 59999));
    auto& h = b.f.h();
    EXPECT_EQ(h.text("player-title"), "Why the sky is blue");
    EXPECT_EQ(h.text("player-state"), "Playing · The Science Hour");
    EXPECT_EQ(h.text("player-position"), "0:59");
    EXPECT_EQ(h.text("player-duration"), "1:00:00");
    // The text of a button is its label and its key hint, joined by a line break.
    EXPECT_EQ(h.text("pause"), "Pause\nSpace");
    EXPECT_EQ(h.text("speed"), "1×\n]");
    EXPECT_EQ(h.text("sleep-timer"), "Sleep timer\nz");

    // Chapters arrive: the current chapter's title; paused: Play.
    seed::deliver_chapters(b.f, "e1", std::vector<chapters::Chapter>{seed::chapter(0, "Welcome"), seed::chapter(50000, "  The sky  ")});
    // 3599999 ms is again rounded down, to 59:59, and lies in the chapter that starts at 50000,
    // whose title is shown trimmed.
    auto paused = seed::playing("e1", "Why the sky is blue", 3599999);
    paused.paused = true;
    paused.speed = 1.25;
    // 59001 ms left is rounded up to a full minute, 1:00.
    paused.sleep_timer = {player::SleepTimerState::Tag::CountingDown, 59001, player::SleepTimer::of_minutes(5), false};
    b.play(paused);
    EXPECT_EQ(h.text("player-state"), "Paused · The sky");
    EXPECT_EQ(h.text("player-position"), "59:59");
    EXPECT_EQ(h.text("pause"), "Play\nSpace");
    EXPECT_EQ(h.text("speed"), "1.25×\n]");
    EXPECT_EQ(h.text("sleep-timer"), "Sleep timer: 1:00\nz");

    // An episode of another library: no show title, the fallback artwork.
    b.play(seed::playing("elsewhere", "Another library's episode", 0, std::nullopt));
    // Position 0 would lie in "Welcome" if the chapters delivered for e1 still counted. They
    // belong to that episode only, so the state stands alone.
    EXPECT_EQ(h.text("player-state"), "Playing");
    EXPECT_EQ(h.text("player-duration"), "—");
}

TEST(PlayerBar, TransportButtonsSendTheirCommands) {
    Bar b;
    b.play(seed::playing("e1", "Sky", 100000));
    b.f.h().click("back");
    b.f.h().click("forward");
    auto sent = b.f.player_commands();
    ASSERT_EQ(sent.size(), 2u);
    // Skips are sent as signed seconds relative to the current position, backwards below zero.
    EXPECT_EQ(sent[0].kind, Kind::SeekBy);
    EXPECT_DOUBLE_EQ(sent[0].seconds, -15.0);
    EXPECT_DOUBLE_EQ(sent[1].seconds, 30.0);
    b.f.h().click("speed");
    sent = b.f.player_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, Kind::SetSpeed);
    // One click goes from the snapshot's 1× to the next step, 1.25×.
    EXPECT_DOUBLE_EQ(sent[0].speed, 1.25);

    // The now-playing block selects what plays.
    b.f.update([](desktop::Desktop& d, desktop::DesktopCx&) { d.selected_episode = "e3"; });
    // Another episode was selected just before, so the click has something to change.
    b.f.h().click("player-now-playing");
    EXPECT_EQ(b.d().selected_episode, "e1");
}

TEST(PlayerBar, WithoutAnEngineTheSkipsReplaceTheError) {
    Bar b(false);
    b.f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) {
        // There is no engine to publish a snapshot, so it is put straight into the desktop's
        // state, and notify() asks for the redraw that brings up the bar.
        d.audio = seed::playing("e1", "Sky", 0);
        // An error left over from something else, which the failed skip has to replace.
        d.status.error = "Update library: earlier";
        cx.notify();
    });
    b.f.h().click("back");
    EXPECT_EQ(b.d().status.error, "Playback: audio engine is unavailable");
}

TEST(PlayerBar, DraggingTheSeekBarSeeksOnceAtTheRelease) {
    Bar b;
    // The episode lasts 3600000 ms, so each quarter of the bar stands for 15 minutes.
    b.play(seed::playing("e1", "Sky", 600000));
    auto& h = b.f.h();
    const ui::Rect bar = h.bounds("seek-bar");
    const float y = bar.y + bar.height / 2;

    h.press_at({bar.x - 30, y});
    EXPECT_FALSE(b.d().seek_drag) << "a press beside the bar starts nothing";
    h.release_at({bar.x - 30, y});

    h.press_at({bar.x, y});
    // This compares with a set value of 0, not with an empty one: a press on the left edge starts
    // a drag at the very beginning.
    ASSERT_EQ(b.d().seek_drag, 0u);
    b.move({bar.x + bar.width * 0.75f, y}, true);
    // Three quarters of 3600000 ms is 2700000 ms, or 45:00.
    EXPECT_EQ(b.d().seek_drag, 2700000u);
    EXPECT_EQ(h.text("player-position"), "45:00") << "the label follows the drag";
    // Far past the right end the drag is held at the duration instead of running beyond it.
    b.move({bar.right() + 500, y}, true);
    EXPECT_EQ(b.d().seek_drag, 3600000u);
    EXPECT_TRUE(b.f.player_commands().empty()) << "nothing is sent while dragging";

    // The place of the release counts, not that of the last move, which was at the end of the bar.
    h.release_at({bar.x + bar.width / 2, y});
    EXPECT_FALSE(b.d().seek_drag);
    auto sent = b.f.player_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, Kind::SeekBy);
    // Half the bar is 1800000 ms. The command is relative, so the 600000 ms already played are
    // taken off and 1200 seconds are sent.
    EXPECT_DOUBLE_EQ(sent[0].seconds, (1800000.0 - 600000.0) / 1000.0);

    // Released outside the window: the next move without the button seeks to the last place.
    b.play(seed::playing("e1", "Sky", 0));
    h.press_at({bar.x + bar.width / 4, y});
    // No release arrives here. The move without a button ends the drag and seeks to a quarter of
    // the bar, 900 seconds from position 0.
    b.move({bar.x + bar.width / 4, y}, false);
    EXPECT_FALSE(b.d().seek_drag);
    sent = b.f.player_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0].seconds, 900.0);
}

TEST(PlayerBar, NoDragWithoutADuration) {
    Bar b;
    // Without a duration a place on the bar can't be turned into a time, so the press must neither
    // start a drag nor send anything.
    b.play(seed::playing("e1", "Sky", 1000, std::nullopt));
    const ui::Rect bar = b.f.h().bounds("seek-bar");
    b.f.h().press_at(bar.center());
    EXPECT_FALSE(b.d().seek_drag);
    b.f.h().release_at(bar.center());
    EXPECT_TRUE(b.f.player_commands().empty());
}

TEST(PlayerBar, TheSleepTimerButtonTogglesItsMenu) {
    Bar b;
    b.play(seed::playing("e1", "Sky", 1000));
    b.f.h().click("sleep-timer");
    ASSERT_TRUE(b.d().context_menu);
    // The timer's menu uses the desktop's context_menu, with no show set in it.
    EXPECT_FALSE(b.d().context_menu->show);
    b.f.h().click("sleep-timer");
    EXPECT_FALSE(b.d().context_menu) << "a second click closes it";

    auto finished = seed::playing("e1", "Sky", 3600000);
    finished.ended = true;
    b.play(finished);
    b.f.h().click("sleep-timer");
    EXPECT_FALSE(b.d().context_menu) << "nothing opens on a finished episode";
}

// Opening another library leaves the episode playing from the first: the bar and the media
// controls keep its show and artwork, as the audio worker reports them from its own library.
TEST(PlayerBar, ASwitchOfLibraryKeepsTheShowAndArtworkOfWhatPlays) {
    DesktopFixture f;
    f.exec(seed::detail_library);
    const auto cover = cache_show_artwork(f);
    // The second library is created before start() but stays closed until the switch below.
    auto registry = *libraries::load_registry(f.db_path);
    const std::string other = libraries::create_library(registry, "Work")->id;
    f.start();
    auto& d = f.d();
    auto s = seed::playing("e1", "Why the sky is blue", 1000);
    // The snapshot itself carries the show title and the artwork. After the switch the open
    // library is no longer the one that holds this episode, so these are what the bar can go by.
    s.show_title = "The Science Hour";
    s.artwork_path = cover;
    f.publish(s);
    f.poll();
    auto published = [&] {
        // The media state is guarded by a mutex, so it is copied out under the lock and compared
        // later.
        std::lock_guard lock(d.media_state->mutex);
        return d.media_state->value;
    };

    struct Shown {
        std::string state, picture;
        std::optional<std::string> media_show, media_artwork;
    };
    auto shown = [&] {
        return Shown{f.h().text("player-state"), picture_of(f.h(), "player-artwork"), published().show_title,
                     published().artwork};
    };
    // The values are copies, so they still describe the first library after the switch has redrawn
    // everything.
    const Shown before = shown();
    EXPECT_EQ(before.state, "Playing · The Science Hour");
    EXPECT_EQ(before.picture, cover.string());
    EXPECT_EQ(before.media_show, "The Science Hour");
    EXPECT_EQ(before.media_artwork, cover.string());

    f.update([&](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::open_library(desk, other, cx); });
    ASSERT_EQ(d.library_id, other);
    // Publishing again after the switch makes the bar and the media controls work out their texts
    // anew, rather than keep what they had.
    s.position_ms = 5000; // it plays on
    f.publish(s);
    f.poll();
    const Shown after = shown();
    // Only the beginning is compared: the name of the library the episode plays from follows the
    // last separator.
    EXPECT_TRUE(after.state.starts_with("Playing · The Science Hour · ")) << after.state << ": and the library it plays from";
    EXPECT_EQ(after.picture, cover.string());
    EXPECT_EQ(after.media_show, "The Science Hour");
    EXPECT_EQ(after.media_artwork, cover.string());
}

// The bar's and the detail header's artwork come from the root view's memo: a frame does not
// look at the disk, so a variant written since shows only once the memo is cleared (as an
// artwork job's answer clears it).
TEST(PlayerBar, ArtworkOfTheBarAndTheDetailHeaderComesFromTheMemo) {
    DesktopFixture f;
    f.exec(seed::detail_library);
    const auto cover = cache_show_artwork(f);
    f.start();
    auto& d = f.d();
    f.publish(seed::playing("e1", "Why the sky is blue", 1000));
    f.poll();
    f.update([](desktop::Desktop& desk, desktop::DesktopCx& cx) {
        desk.view = desktop::View::Continue;
        desk.selected_episode = "e1";
        cx.notify();
    });
    // The frames so far have put the cover itself into the memo for both tiles, as no smaller
    // variant exists yet. The rest of the test depends on this.
    ASSERT_EQ(picture_of(f.h(), "player-artwork"), cover.string());
    ASSERT_EQ(picture_of(f.h(), "selected-artwork"), cover.string());

    // Smaller variants for both tiles appear on disk.
    const auto small = f.dir / "pictures" / "cover.128.png";
    const auto medium = f.dir / "pictures" / "cover.256.png";
    // Only paths are compared, so any content will do for the files.
    test_support::write_file(small, "small");
    test_support::write_file(medium, "medium");
    f.h().draw();
    EXPECT_EQ(picture_of(f.h(), "player-artwork"), cover.string()) << "the frame asked the disk";
    EXPECT_EQ(picture_of(f.h(), "selected-artwork"), cover.string()) << "the frame asked the disk";

    // Clearing forces the next frame to look for files again. The bar's tile then takes the 128
    // variant and the larger one in the header the 256 one.
    d.artwork_paths.clear();
    f.h().draw();
    EXPECT_EQ(picture_of(f.h(), "player-artwork"), small.string());
    EXPECT_EQ(picture_of(f.h(), "selected-artwork"), medium.string());
}

// With the real shaper, in a wide and a narrow window: whatever the labels beside it say while an
// episode plays, the seek bar keeps its place and its width, and so do the position and
// duration labels. Play and Pause take one width; a countdown takes one width from its first
// second to its last.
TEST(PlayerBar, TheSeekBarStaysPutWhileTheLabelsBesideItChange) {
    // A process has one QGuiApplication, whose platform is fixed when it is created. If an earlier
    // test made one for another platform, this test can't switch it and is skipped.
    if (QGuiApplication::instance() && QGuiApplication::platformName() != "offscreen")
        GTEST_SKIP() << "needs the offscreen platform";
    ASSERT_TRUE(ui::qt::ensure_gui_application("offscreen"));
    auto countdown = [](std::uint64_t ms) {
        player::SleepTimerState s;
        s.tag = player::SleepTimerState::Tag::CountingDown;
        s.timer = player::SleepTimer::of_minutes(60);
        s.remaining_ms = ms;
        return s;
    };
    struct Case {
        const char* name;
        std::function<void(player::AudioSnapshot&)> change;
    };
    // Each group is measured against its first case.
    const std::vector<std::vector<Case>> groups = {
        {
            {"playing", [](player::AudioSnapshot&) {}},
            {"paused: Play", [](player::AudioSnapshot& a) { a.paused = true; }},
            {"finished: Play", [](player::AudioSnapshot& a) { a.ended = true; }},
            {"position 1:11:11", [](player::AudioSnapshot& a) { a.position_ms = 4271000; }},
            {"position 0:00, duration 8:08", [](player::AudioSnapshot& a) {
                 // Both labels become shorter than in the group's first case, 0:00 and 8:08
                 // against 0:59 and 1:00:00, yet neither may change its place or width.
                 a.position_ms = 0;
                 a.duration_ms = 488000;
             }},
        },
        {
            {"sleep 10:00", [&](player::AudioSnapshot& a) { a.sleep_timer = countdown(600000); }},
            {"sleep 9:59", [&](player::AudioSnapshot& a) { a.sleep_timer = countdown(599000); }},
            {"sleep 1:11", [&](player::AudioSnapshot& a) { a.sleep_timer = countdown(71000); }},
            {"sleep 0:00", [&](player::AudioSnapshot& a) { a.sleep_timer = countdown(0); }},
            {"sleep 60:00", [&](player::AudioSnapshot& a) { a.sleep_timer = countdown(3600000); }},
            {"sleep 8:08, paused", [&](player::AudioSnapshot& a) {
                 // 488 seconds are 8:08. Pausing at the same time checks that the two changes
                 // don't add up to a shift.
                 a.sleep_timer = countdown(488000);
                 a.paused = true;
             }},
        },
        {
            // The speed and the sleep timer come and go beside the bar.
            {"at 1×, no timer", [](player::AudioSnapshot&) {}},
            {"1.25×", [](player::AudioSnapshot& a) { a.speed = 1.25; }},
            {"1.5×", [](player::AudioSnapshot& a) { a.speed = 1.5; }},
            {"2×", [](player::AudioSnapshot& a) { a.speed = 2; }},
            {"sleep 5:00", [&](player::AudioSnapshot& a) { a.sleep_timer = countdown(300000); }},
            {"1.5×, sleep 5:00", [&](player::AudioSnapshot& a) {
                 a.speed = 1.5;
                 a.sleep_timer = countdown(300000);
             }},
            {"armed for 45 minutes", [](player::AudioSnapshot& a) {
                 a.sleep_timer = {player::SleepTimerState::Tag::Armed, 0, player::SleepTimer::of_minutes(45), false};
             }},
            {"armed for the end of the chapter", [](player::AudioSnapshot& a) {
                 a.sleep_timer = {player::SleepTimerState::Tag::Armed, 0, player::SleepTimer::end_of_chapter(), false};
             }},
            {"armed for the end of the episode", [](player::AudioSnapshot& a) {
                 a.sleep_timer = {player::SleepTimerState::Tag::Armed, 0, player::SleepTimer::end_of_episode(), false};
             }},
            {"1× again, timer off", [](player::AudioSnapshot&) {}},
        },
    };
    for (ui::Size size : {ui::Size{1220, 800}, ui::Size{760, 640}}) {
        SCOPED_TRACE(size.width);
        // One desktop serves all groups of a window size, so the cases follow each other as
        // changes in a running window would.
        DesktopFixture f(size, ui::qt::real_text_shaper());
        f.exec(seed::detail_library);
        f.start();
        for (const auto& cases : groups) {
            // Reset for each group, so that a case is compared only with the first one of its own
            // group.
            std::optional<ui::Rect> bar, position, duration;
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                // Every case starts from a fresh snapshot and changes only what it names, so the
                // settings of the case before are gone.
                auto a = seed::playing("e1", "Why the sky is blue", 59000, 3600000);
                c.change(a);
                f.publish(a);
                f.poll();
                const ui::Rect b = f.h().bounds("seek-bar"), p = f.h().bounds("player-position"),
                               d = f.h().bounds("player-duration");
                // The first case only records where things lie, and there is nothing to compare it
                // with yet.
                if (!bar) {
                    bar = b;
                    position = p;
                    duration = d;
                    continue;
                }
                EXPECT_FLOAT_EQ(b.x, bar->x);
                EXPECT_FLOAT_EQ(b.width, bar->width);
                EXPECT_FLOAT_EQ(p.x, position->x);
                EXPECT_FLOAT_EQ(p.width, position->width);
                EXPECT_FLOAT_EQ(d.x, duration->x);
                EXPECT_FLOAT_EQ(d.width, duration->width);
            }
        }
    }

    // A countdown's figures are drawn in the monospace font, whose digits are all as wide.
    DesktopFixture f({1220, 800}, ui::qt::real_text_shaper());
    f.exec(seed::detail_library);
    f.start();
    auto a = seed::playing("e1", "Why the sky is blue", 59000);
    // 71000 ms left reads 1:11, the figures looked for below.
    a.sleep_timer = countdown(71000);
    f.publish(a);
    f.poll();
    const ui::Node& button = f.h().get("sleep-timer");
    // The loop keeps the last text node directly under the button. The check of the line's text
    // further down makes sure that it is the label and not the key hint.
    const ui::Node* label = nullptr;
    for (const auto& child : button.children)
        if (child->kind == ui::NodeKind::Text) label = child.get();
    ASSERT_TRUE(label && label->block && !label->block->lines.empty());
    const ui::ShapedLine& line = *label->block->lines.front().line;
    ASSERT_EQ(line.text, "Sleep timer: 1:11");
    // The runs lie end to end, so adding up their lengths gives the byte at which each one starts.
    std::size_t at = 0;
    for (const ui::TextRun& run : line.runs) {
        // The figures start at byte 13, after "Sleep timer: ". A run that starts there or later
        // must use the monospace font, and one that starts earlier must not.
        const bool figures = at >= line.text.find("1:11");
        EXPECT_EQ(run.font.family == f.d().theme.mono_font, figures) << line.text.substr(at, run.len);
        at += run.len;
    }
}
