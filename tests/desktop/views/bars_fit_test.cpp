// The status bar and the player bar at the widths the window can take: whatever they show, every
// element lies inside the window, and what gives way is the least needed part.

#include "desktop/detail_seed.hpp"
#include "ui/qt/offscreen.hpp"

#include <QGuiApplication>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

using desktop::testing::DesktopFixture;
namespace seed = desktop::testing;

// Every case below is drawn at each of these, with the window height held at 640, so width is the
// one thing that can push an element out.
constexpr float widths[] = {640, 760, 1024, 1440};

const std::string store_error = "Couldn't refresh podcast: store feed: database or disk is full";
const std::string long_notice = "Imported 120 podcasts from subscriptions.opml; 3 could not be read and were left out.";

// The elements of the tree whose drawn part (their bounds within their clip) runs past either
// edge of a window of this width.
void collect_outside(const ui::Node& n, float width, std::vector<std::string>& out) {
    // Only what is drawn counts, so the bounds are cut to the clip first. In a 640 px window, a
    // node at x 600 and 100 wide ends at 640 under a clip that ends at 640, and passes; under a
    // clip that ends at 700 it ends at 700 and is reported.
    const float left = std::max(n.bounds.x, n.clip.x);
    const float right = std::min(n.bounds.x + n.bounds.width, n.clip.x + n.clip.width);
    // A node clipped away completely, or of no width, has right no greater than left and is
    // skipped. The half pixel allows for fractional layout: 640.5 passes in a 640 px window, 641
    // does not.
    if (right > left && (left < -0.5f || right > width + 0.5f))
        out.push_back(fmt::format("{} [{}, {}] {}", n.id.empty() ? "(anonymous)" : n.id, left, right, n.text.substr(0, 40)));
    // Children are visited even when their parent lies inside or is clipped away, because each
    // node carries its own bounds and clip. One wide part can therefore be listed along with the
    // ancestors that hold it.
    for (const auto& c : n.children) collect_outside(*c, width, out);
}

// Returns descriptions rather than a flag, so that a comparison with an empty vector prints the
// id, the edges and the start of the text of each element at fault.
std::vector<std::string> outside(const ui::Node& n, float width) {
    std::vector<std::string> out;
    collect_outside(n, width, out);
    return out;
}

// A process can hold one QGuiApplication, whose platform is fixed when it is made. If one already
// runs on another platform the answer is false and the tests skip; otherwise the offscreen
// application is asked for, and its result decides.
bool real_shaper_available() {
    if (QGuiApplication::instance() && QGuiApplication::platformName() != "offscreen") return false;
    return ui::qt::ensure_gui_application("offscreen");
}

struct Case {
    const char* name;
    std::function<void(desktop::Desktop&)> set;
};

// Seeds the database before start(), so that the first load finds the library, then runs the
// queued jobs and polls before handing the fixture over.
std::unique_ptr<DesktopFixture> started(float width) {
    auto f = std::make_unique<DesktopFixture>(ui::Size{width, 640}, ui::qt::real_text_shaper());
    f->exec(seed::detail_library);
    f->start();
    f->run_jobs();
    f->poll();
    return f;
}

// The status bar test runs all its cases on one fixture per width, so a notice, count or failure
// set by one case would otherwise still be showing in the next.
void clear_status(desktop::Desktop& d) {
    d.status = {};
    d.refresh_outstanding = 0;
    d.downloads_started.clear();
    d.sync_failure.reset();
    d.sync_running = false;
    d.artwork_running = false;
}

} // namespace

TEST(BarsFitTheWindow, StatusBarAtEveryWidth) {
    if (!real_shaper_available()) GTEST_SKIP() << "needs the offscreen platform";
    using sync_client::SyncErrorKind;
    // The cases differ in the kind of failure alone; the other two fields stay empty.
    auto failure = [](SyncErrorKind kind) { return sync_client::SyncFailure{"", std::nullopt, kind}; };
    const std::vector<Case> cases = {
        {"a long notice", [](desktop::Desktop& d) { d.status.notice = long_notice; }},
        {"a long notice beside an error", [](desktop::Desktop& d) {
             d.status.notice = long_notice;
             d.status.error = store_error;
         }},
        {"error, refresh, downloads with sizes, signed out", [&](desktop::Desktop& d) {
             d.status.error = store_error;
             d.refresh_outstanding = 120;
             d.downloads_started = {"a", "b", "c"};
             // The total comes first, then the bytes received: 1000 MiB of 2000 MiB here. "b" and
             // "c" are started with no progress published in this case, so three downloads are
             // counted but one has sizes.
             d.active_downloads->publish("a", {2097152000, 1048576000});
             d.sync_status.has_token = true;
             d.sync_failure = failure(SyncErrorKind::SignedOut);
         }},
        {"error, directory search, downloads, update required", [&](desktop::Desktop& d) {
             d.search.emplace();
             d.search->directory_in_flight = true;
             d.status.error = store_error;
             d.downloads_started = {"a", "b", "c"};
             d.active_downloads->publish("a", {2097152000, 1048576000});
             d.sync_failure = failure(SyncErrorKind::UpdateRequired);
         }},
        {"error, artwork, syncing", [](desktop::Desktop& d) {
             d.artwork_running = true;
             d.status.error = store_error;
             d.sync_status.has_token = true;
             d.sync_running = true;
         }},
        {"error, refresh, received bytes only, server unreachable", [&](desktop::Desktop& d) {
             d.status.error = store_error;
             d.refresh_outstanding = 120;
             d.downloads_started = {"a", "b", "c"};
             // With no total there is no size to measure the received bytes against, which gives
             // the bar a different text to fit.
             d.active_downloads->publish("a", {std::nullopt, 1048576000});
             d.sync_status.has_token = true;
             d.sync_failure = failure(SyncErrorKind::Network);
             // Counted back from the desktop's own clock, so the server has been out of reach for
             // 400 seconds, or 6 min 40 s, whatever time that clock tells.
             d.sync_unreachable_since = d.now() - std::chrono::seconds(400);
         }},
    };
    for (float width : widths) {
        auto fixture = started(width);
        DesktopFixture& f = *fixture;
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} px, {}", width, c.name));
            // Clearing, setting and notifying happen in one update, so that the bar is not drawn
            // between two cases. The fields are written directly, and notify() is what tells the
            // view of the change.
            f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
                clear_status(d);
                c.set(d);
                cx.notify();
            });
            EXPECT_EQ(outside(f.h().get("status-bar"), width), std::vector<std::string>{});
            // The buttons stay whole: they are the way to the palette and the keys.
            for (const char* id : {"status-palette", "status-shortcuts"}) {
                // A button squeezed to a sliver would still lie inside the window and pass the
                // check above, hence the least width. The right edge is taken from the full
                // bounds, so a button that a clip cuts off at the window's edge fails too.
                const ui::Rect b = f.h().bounds(id);
                EXPECT_GT(b.width, 40) << id;
                EXPECT_LE(b.x + b.width, width + 0.5f) << id;
            }
            // The error's text may be shortened to make room, but the control that dismisses it
            // must remain.
            if (f.d().status.error) {
                EXPECT_TRUE(f.h().exists("dismiss-status-error"));
            }
        }
    }
}

TEST(BarsFitTheWindow, PlayerBarAtEveryWidth) {
    if (!real_shaper_available()) GTEST_SKIP() << "needs the offscreen platform";
    using Tag = player::SleepTimerState::Tag;
    // Starts from a seeded snapshot at 59 s of an hour and lets the case alter it. The result is
    // an optional because the handoff case has no audio at all.
    auto playing = [](std::function<void(player::AudioSnapshot&)> change) {
        auto a = seed::playing("e1", "Why the sky is blue, and other questions from listeners", 59000, 3600000);
        change(a);
        return std::optional<player::AudioSnapshot>(a);
    };
    // The time left equals the full length chosen, as if just started: 60 minutes gives 3,600,000
    // ms. The ull suffix makes the multiplication 64-bit.
    auto countdown = [](std::uint32_t minutes) {
        return player::SleepTimerState{Tag::CountingDown, minutes * 60000ull, player::SleepTimer::of_minutes(minutes), false};
    };
    // The defaults change nothing in the desktop and look at the player bar, so a case spells out
    // the last two fields only where it differs.
    struct PlayerCase {
        const char* name;
        std::optional<player::AudioSnapshot> audio;
        std::function<void(desktop::Desktop&, const std::filesystem::path&)> set = [](auto&, auto&) {};
        const char* bar = "player-bar";
    };
    const std::vector<PlayerCase> cases = {
        {"playing", playing([](player::AudioSnapshot&) {})},
        {"a countdown", playing([&](player::AudioSnapshot& a) { a.sleep_timer = countdown(60); })},
        {"a countdown of two hours", playing([&](player::AudioSnapshot& a) { a.sleep_timer = countdown(120); })},
        {"45 minutes, waiting to start", playing([](player::AudioSnapshot& a) {
             a.sleep_timer = {Tag::Armed, 0, player::SleepTimer::of_minutes(45), false};
             a.speed = 1.25;
         })},
        {"end of chapter", playing([](player::AudioSnapshot& a) {
             a.sleep_timer = {Tag::Armed, 0, player::SleepTimer::end_of_chapter(), false};
         })},
        {"end of episode, paused, at two hours", playing([](player::AudioSnapshot& a) {
             a.sleep_timer = {Tag::Armed, 0, player::SleepTimer::end_of_episode(), false};
             a.paused = true;
             // One second before the end, 1:59:59 of 2:00:00, so both times need an hours part.
             a.position_ms = 7199000;
             a.duration_ms = 7200000;
         })},
        {"another library's episode, a countdown",
         playing([&](player::AudioSnapshot& a) {
             a.episode_id = "elsewhere";
             a.sleep_timer = countdown(60);
         }),
         [](desktop::Desktop& d, const std::filesystem::path& dir) {
             // The registry entry and player_library_id must carry the same id, since that is what
             // ties the playing episode to the long library name.
             d.registry.libraries.push_back({"other", "A library with a long name of its own", dir / "other.db"});
             d.player_library_id = "other";
         }},
        {"the handoff bar", std::nullopt,
         [](desktop::Desktop& d, const std::filesystem::path&) {
             d.handoff.worker.emplace();
             d.handoff.signed_in = true;
             handoff::NowPlaying np;
             np.device = {"desktop", "d2", "The kitchen computer with a long name", false};
             np.episode.title = "Why the sky is blue, and other questions from listeners";
             np.status = "playing";
             np.position_ms = 3599000;
             d.handoff.now_playing = np;
         },
         "handoff-bar"},
    };
    for (float width : widths) {
        for (const PlayerCase& c : cases) {
            SCOPED_TRACE(fmt::format("{} px, {}", width, c.name));
            // A fresh fixture for each case, unlike the status bar test: the cases add a library
            // or handoff state, and nothing here takes them away again.
            auto fixture = started(width);
            DesktopFixture& f = *fixture;
            f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
                c.set(d, f.dir.path());
                cx.notify();
            });
            if (c.audio) {
                // The snapshot is published after the case's own state is set, and the poll then
                // lets the desktop take it in before the bar is looked up.
                f.publish(*c.audio);
                f.poll();
            }
            // An assertion rather than an expectation, because without the bar there is no tree to
            // walk.
            ASSERT_TRUE(f.h().exists(c.bar));
            EXPECT_EQ(outside(f.h().get(c.bar), width), std::vector<std::string>{});
        }
    }
}
