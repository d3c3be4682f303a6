/*
 * Checks how the player's state becomes what a desktop's media controls show, and how their
 * requests become player actions. The first tests call the mapping functions directly. The bus
 * tests open controls on the session bus and question them with gdbus; those built on a handle
 * share a mutex-guarded state with it, and its thread publishes that state in its own time, so
 * they poll for the answer. Actions come back over a channel. Tests that need a real bus skip
 * themselves when the environment names none.
 */
#include "player/media_controls.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace player;
using namespace std::string_literals;
namespace mc = player::media_controls;

namespace {
// A loaded episode, 61 s into an hour. Its artwork is a file URL with an escaped space, so a test
// can tell the decoded path from the URL.
MediaState playing(bool paused = false) {
    MediaState s;
    s.snapshot.episode_id = "ep-1";
    s.snapshot.title = "Episode one";
    s.snapshot.paused = paused;
    s.snapshot.position_ms = 61'000;
    s.snapshot.duration_ms = 3'600'000;
    s.show_title = "The Show";
    s.artwork = "file:///cache/a%20b.jpg";
    return s;
}
// Nothing is loaded here: the snapshot keeps its defaults and only the waiting episode is set. Its
// artwork is a plain path, unlike the URL in playing().
MediaState idle() {
    MediaState s;
    s.idle_episode = IdleEpisode{"ep-2", "Next one", "Other Show", std::string("/art/n.png")};
    return s;
}
} // namespace

TEST(MediaControls, StatusAndDisplay) {
    MediaState nothing;
    EXPECT_EQ(mc::status(nothing), MediaPlaybackStatus::Closed);
    EXPECT_EQ(mc::display_info(nothing), DisplayInfo{});

    // The snapshot still holds the id of the ended episode, yet title and artwork have to come
    // from the waiting one.
    auto ended = idle();
    ended.snapshot.episode_id = "ep-1";
    ended.snapshot.ended = true;
    EXPECT_EQ(mc::status(ended), MediaPlaybackStatus::Stopped);
    EXPECT_EQ(mc::display_info(ended).title, "Next one");
    EXPECT_EQ(mc::display_info(ended).thumbnail, std::filesystem::path("/art/n.png"));

    // A message outweighs the rest of the snapshot: the episode is loaded and not paused, and the
    // status is still Stopped.
    auto failing = playing();
    failing.snapshot.message = "No audio output device";
    EXPECT_EQ(mc::status(failing), MediaPlaybackStatus::Stopped);
    EXPECT_EQ(mc::status(playing(true)), MediaPlaybackStatus::Paused);
    EXPECT_EQ(mc::status(playing()), MediaPlaybackStatus::Playing);
    auto info = mc::display_info(playing());
    EXPECT_EQ(info.artist, "The Show");
    EXPECT_EQ(info.thumbnail, std::filesystem::path("/cache/a b.jpg"));
}

// A feed's title may hold anything; an applet gets a line it can show.
TEST(MediaControls, HostileTitlesAreCleanedAndBounded) {
    const std::string mib(1 << 20, 'a');
    // Behind a single "a" each two-byte letter starts at an odd offset, so an even limit falls
    // inside one. With 1024 bytes allowed, 1 + 511 * 2 = 1023 fit and the next letter would need
    // byte 1025. It is left out whole, and the expected text ends one byte short of the limit.
    std::string half;
    for (int i = 0; i < 600; ++i) half += "\u00e9"; // 1200 bytes of two-byte letters
    struct Case {
        const char* name;
        // A std::string and not a plain pointer, because one row carries a NUL, which the s suffix
        // on its literal keeps.
        std::string text;
        // NUL, escape and the direction override vanish, while line breaks and tabs become spaces
        // so that words stay apart. Of the terminal sequence only the printable "[2J" remains.
        std::string shown;
    } cases[] = {
        {"plain", "Episode one", "Episode one"},
        {"a direction override", "Price: \u202E0.99", "Price: 0.99"},
        {"an embedded NUL and a terminal escape", "Part\0 two\x1b[2J"s, "Part two[2J"},
        {"line breaks and tabs", "One\nTwo\tThree", "One Two Three"},
        {"ill-formed UTF-8", "a\xff" "b", "a\ufffd" "b"},
        {"a megabyte", mib, std::string(mc::display_text_limit, 'a')},
        {"cut between two characters", "a" + half, "a" + half.substr(0, mc::display_text_limit - 2)},
    };
    for (const auto& c : cases) {
        // Each text goes through four ways in, the title and the show title of a loaded and of a
        // waiting episode, because the two states fill the display from different fields.
        auto active = playing();
        active.snapshot.title = c.text;
        active.show_title = c.text;
        const DisplayInfo info = mc::display_info(active);
        EXPECT_EQ(info.title, c.shown) << c.name;
        EXPECT_EQ(info.artist, c.shown) << c.name;
        auto waiting = idle();
        waiting.idle_episode->title = c.text;
        waiting.idle_episode->show_title = c.text;
        EXPECT_EQ(mc::display_info(waiting).title, c.shown) << c.name << " (idle)";
        EXPECT_EQ(mc::display_info(waiting).artist, c.shown) << c.name << " (idle)";
    }
}

TEST(MediaControls, ThumbnailPaths) {
    struct Case {
        const char* in;
        // Nullopt stands for whatever names no absolute local path: a file URL with a foreign
        // host, a relative path, a web address.
        std::optional<std::filesystem::path> out;
    } cases[] = {
        {"file:///c/a.jpg", "/c/a.jpg"},
        {"file://localhost/c/a.jpg", "/c/a.jpg"},
        {"file://server/share/a.jpg", std::nullopt},
        {"cache/a.jpg", std::nullopt},
        {"https://example.com/a.jpg", std::nullopt},
        {"/abs/a.jpg", "/abs/a.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(mc::thumbnail_path(c.in), c.out) << c.in;
}

TEST(MediaControls, RequestsBecomeActions) {
    using K = MediaAction::Kind;
    EXPECT_EQ(mc::on_method("Play"), MediaAction::of(K::Play));
    EXPECT_EQ(mc::on_method("Next"), MediaAction::of(K::SkipForward));
    EXPECT_EQ(mc::on_method("Previous"), MediaAction::of(K::SkipBack));
    // A method without a matching player action gives nullopt.
    EXPECT_EQ(mc::on_method("Stop"), std::nullopt);
    // Values out of range are moved to the nearest limit, not refused: -5 becomes 0, a rate of
    // 0.25 rises to 0.5 and 4 falls to 3. NaN compares false with both limits and would slip
    // through a plain clamp, so it has a result of its own, the normal rate 1.
    EXPECT_EQ(mc::on_position_request(-5), MediaAction::seek_to(0));
    EXPECT_EQ(mc::on_rate_request(0.25), MediaAction::set_rate(0.5));
    EXPECT_EQ(mc::on_rate_request(4), MediaAction::set_rate(3));
    EXPECT_EQ(mc::on_rate_request(NAN), MediaAction::set_rate(1));
}

namespace {
// Runs cmd through the shell and returns what it prints. Standard error is folded in, so a failing
// gdbus leaves its message in the text that the assertions show; the exit status is not passed on.
// The result is empty when the pipe cannot be opened. As the pointer's deleter, pclose also waits
// for the command to end.
std::string run(const std::string& cmd) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((cmd + " 2>&1").c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 512> buf;
    while (fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
    return out;
}
} // namespace

TEST(MediaControls, BusRequestsArriveAsActionsAndMetadataFollows) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    // The process id keeps test runs side by side from contending for one bus name.
    std::string name = "org.mpris.MediaPlayer2.orbelwick.test" + std::to_string(getpid());
    auto state = std::make_shared<SharedMediaState>();
    {
        // The state is filled before the handle is opened, so the controls have an episode to show
        // from the start.
        std::lock_guard lock(state->mutex);
        state->value = playing();
    }
    auto [tx, rx] = base::make_channel<MediaAction>();
    MediaControlsHandle handle(tx, state, name);
    handle.open();
    std::string base = "gdbus call --session --dest " + name + " --object-path /org/mpris/MediaPlayer2 ";
    // The name appears once the thread has opened the controls.
    std::string out;
    // At most 50 tries with 50 ms between them: 2.5 s of waiting, plus the time the gdbus calls
    // take.
    for (int i = 0; i < 50; ++i) {
        out = run(base + "--method org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player PlaybackStatus");
        if (out.find("Playing") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(out.find("Playing"), std::string::npos) << out;

    // run() returns once its gdbus call has ended, so the three requests go out one after another
    // and are expected on the channel in the same order.
    run(base + "--method org.mpris.MediaPlayer2.Player.PlayPause");
    // The bus counts in microseconds, so this is 15 s back. The "--" keeps gdbus from taking the
    // minus sign for an option.
    run(base + "--method org.mpris.MediaPlayer2.Player.Seek -- -15000000");
    // The call names its track by an object path. D-Bus allows no hyphen there, so the episode
    // "ep-1" appears as ep_1.
    run(base + "--method org.mpris.MediaPlayer2.Player.SetPosition /org/orbelwick/episode/ep_1 2000000");
    MediaAction a;
    ASSERT_EQ(rx.recv_timeout(a, std::chrono::seconds(3)), base::RecvStatus::Value);
    EXPECT_EQ(a, MediaAction::of(MediaAction::Kind::TogglePlayPause));
    ASSERT_EQ(rx.recv_timeout(a, std::chrono::seconds(3)), base::RecvStatus::Value);
    EXPECT_EQ(a, MediaAction::seek_by(-15'000'000));
    ASSERT_EQ(rx.recv_timeout(a, std::chrono::seconds(3)), base::RecvStatus::Value);
    EXPECT_EQ(a, MediaAction::seek_to(2'000'000));

    out = run(base + "--method org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player Metadata");
    EXPECT_NE(out.find("Episode one"), std::string::npos) << out;
    EXPECT_NE(out.find("file:///cache/a%20b.jpg"), std::string::npos) << out;
    // The duration of 3'600'000 ms goes out in microseconds.
    EXPECT_NE(out.find("3600000000"), std::string::npos) << out;

    {
        std::lock_guard lock(state->mutex);
        // The state is replaced under the lock and the handle gets no call, so the controls have
        // to notice the change by themselves.
        state->value = playing(true);
        state->value.snapshot.title = "Renamed";
    }
    for (int i = 0; i < 40; ++i) {
        // GetAll brings status and metadata in one answer, so the loop ends only when both changes
        // show together.
        out = run(base + "--method org.freedesktop.DBus.Properties.GetAll org.mpris.MediaPlayer2.Player");
        if (out.find("Paused") != std::string::npos && out.find("Renamed") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(out.find("Paused"), std::string::npos) << out;
    EXPECT_NE(out.find("Renamed"), std::string::npos) << out;
    auto start = std::chrono::steady_clock::now();
    // Bounds how long stop() may hold up its caller.
    handle.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

namespace {
// The player's Metadata as the bus answers it, asked again for a few seconds until it holds
// `awaited` (the controls publish their state on their own thread).
std::string metadata_once_it_shows(const std::string& name, const std::string& awaited) {
    const std::string get = "gdbus call --session --dest " + name +
                            " --object-path /org/mpris/MediaPlayer2 --method org.freedesktop.DBus.Properties.Get"
                            " org.mpris.MediaPlayer2.Player Metadata";
    std::string out;
    for (int i = 0; i < 50; ++i) {
        out = run(get);
        if (out.find(awaited) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The last answer is returned even if `awaited` never showed, so the caller's assertions fail
    // with that text in their message.
    return out;
}
} // namespace

// With nothing loaded the controls offer the episode that Play would start, with its length.
TEST(MediaControls, TheIdleEpisodeIsShownWithItsLength) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    std::string name = "org.mpris.MediaPlayer2.orbelwick.idle" + std::to_string(getpid());
    auto state = std::make_shared<SharedMediaState>();
    {
        std::lock_guard lock(state->mutex);
        state->value = idle();
        // 1'800'000 ms has to appear on the bus as 1800000000 microseconds.
        state->value.idle_episode->duration_ms = 1'800'000;
    }
    auto [tx, rx] = base::make_channel<MediaAction>();
    MediaControlsHandle handle(tx, state, name);
    handle.open();
    const std::string out = metadata_once_it_shows(name, "Next one");
    EXPECT_NE(out.find("Next one"), std::string::npos) << out;
    EXPECT_NE(out.find("Other Show"), std::string::npos) << out;
    // The plain path from idle() has to reach the bus as a file URL.
    EXPECT_NE(out.find("file:///art/n.png"), std::string::npos) << out;
    EXPECT_NE(out.find("mpris:length"), std::string::npos) << out;
    EXPECT_NE(out.find("1800000000"), std::string::npos) << out;
    handle.stop();
}

// A megabyte of show title is not sent at every query of the controls, and a NUL does not end
// the title.
TEST(MediaControls, TheBusGetsBoundedCleanTexts) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    std::string name = "org.mpris.MediaPlayer2.orbelwick.hostile" + std::to_string(getpid());
    auto state = std::make_shared<SharedMediaState>();
    {
        std::lock_guard lock(state->mutex);
        state->value = playing();
        // The s suffix keeps the text behind the NUL. With the NUL and the direction override
        // dropped, "Part two owt" remains.
        state->value.snapshot.title = "Part\0 two \u202Eowt"s;
        state->value.show_title = "Big Show " + std::string(1 << 20, 'x');
    }
    auto [tx, rx] = base::make_channel<MediaAction>();
    MediaControlsHandle handle(tx, state, name);
    handle.open();
    const std::string out = metadata_once_it_shows(name, "Big Show");
    // Failure messages show only the first 400 bytes, since a text that was not bounded would fill
    // the log with a megabyte.
    EXPECT_NE(out.find("Part two owt"), std::string::npos) << out.substr(0, 400);
    EXPECT_EQ(out.find("\u202E"), std::string::npos) << out.substr(0, 400);
    EXPECT_NE(out.find("Big Show xxx"), std::string::npos) << out.substr(0, 400);
    // The show name twice (artist and album) at most a KiB each, and the rest of the metadata.
    EXPECT_LT(out.size(), 4 * mc::display_text_limit) << out.substr(0, 400);
    handle.stop();
}

TEST(MediaControls, NoSessionBusIsReportedNotFatal) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied before the variable changes, because the pointer from getenv may not outlast a
    // setenv.
    std::string keep = saved ? saved : "";
    // No socket exists at this address, so the test needs no bus and does not skip.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    auto [tx, rx] = base::make_channel<MediaAction>();
    auto opened = mc::open(tx, "org.mpris.MediaPlayer2.orbelwick.nobus");
    // Put back before the first assertion: ASSERT_FALSE may leave the test at once, and the other
    // tests look at this variable to decide whether to skip. If it was unset it is removed, since
    // an empty value would still count as set.
    if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1); else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().full().find("session bus"), std::string::npos);
}

TEST(MediaControls, ASecondPlayerOnTheBusRegistersAsAnInstanceOfItsOwn) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    const std::string name = "org.mpris.MediaPlayer2.orbelwick.twice" + std::to_string(getpid());
    const std::string instance = name + ".instance" + std::to_string(getpid());
    // Asks the bus daemon, not the player, whether the name has an owner. Any answer without
    // "true" counts as not owned, an error from gdbus included.
    auto owned = [](const std::string& bus_name) {
        return run("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                   "--method org.freedesktop.DBus.NameHasOwner " +
                   bus_name)
                   .find("true") != std::string::npos;
    };
    auto [tx, rx] = base::make_channel<MediaAction>();
    auto first = mc::open(tx, name);
    ASSERT_TRUE(first) << first.error().full();
    // The first controls are still open and hold the name, so this call has to fall back to the
    // name with the instance suffix.
    auto second = mc::open(tx, name);
    ASSERT_TRUE(second) << "the name is taken: " << second.error().full();
    EXPECT_TRUE(owned(name));
    EXPECT_TRUE(owned(instance));

    // Neither name is free for a third: its failure is told, not hidden.
    auto third = mc::open(tx, name);
    ASSERT_FALSE(third);
    EXPECT_NE(third.error().full().find("session bus"), std::string::npos) << third.error().full();

    // Ends the second controls while the first stay open, so only the instance name may go free.
    second->reset();
    EXPECT_FALSE(owned(instance)) << "the instance gives its name back";
    EXPECT_TRUE(owned(name));
}
