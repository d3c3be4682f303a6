// The running window's cost: CPU of the idle window (empty library and 100,000 episodes), CPU
// while it plays an episode into the null audio output, and resident memory over a stretch of
// playback with the 100,000-episode library.
//
// Each case starts the built program on a virtual display of its own (Xvfb) with a private
// session bus, lets it settle, then reads its CPU time from /proc over the measured stretch:
// cpu_pct is the percentage of one core. Playback is started as a user would: the library has one
// episode in progress, downloaded as a one-hour tone, which the window opens on (Continue); the
// bench presses l and Enter through the X test extension. rss_start_MiB is the resident memory
// when playback has run 10 s, rss_end_MiB at the end, rss_growth_MiB_per_h the growth over the
// stretch scaled to an hour.
//
// The stretches are short by default so that a run takes about three minutes; WINDOW_BENCH_SECONDS
// sets the measured stretch of every case (3600 measures a real hour of playback; the player plays
// in real time, so there is no faster way). WINDOW_BENCH_BINARY measures another build.
// BM_RefreshingWindow presses "Refresh feeds" 200 times (WINDOW_BENCH_ROUNDS) over 100 feeds.

#include "core/store/store.hpp"
#include "journeys/harness/x_display.hpp"
#include "support/big_library.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::chrono::seconds stretch() {
    if (const char* s = std::getenv("WINDOW_BENCH_SECONDS")) {
        if (long v = std::strtol(s, nullptr, 10); v > 0) return std::chrono::seconds(v);
    }
    return 30s;
}

// A home for the program: its library (empty, or 100,000 episodes), with or without the one-hour
// episode in progress.
struct Home {
    test_support::TempDir temp;
    fs::path db = temp.path() / "data" / "orbelwick.sqlite";

    Home(bool big, bool playable) {
        fs::create_directories(db.parent_path());
        auto s = Store::open(db);
        if (!s) std::abort();
        if (big) test_support::fill_big_library(*s, temp.path() / "files");
        if (!playable) return;
        const fs::path audio = temp.path() / "hour.wav";
        const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=8000:duration=3600' -ac 1 '" +
                                audio.string() + "'";
        if (std::system(cmd.c_str()) != 0) std::abort();
        auto& db = s->db();
        if (!big && !db.exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('s', 'https://feeds.example.com/s', 'Show');"
                             "INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, duration_ms, published_at, current)"
                             " VALUES ('e', 's', 'e', 'The hour', 'https://feeds.example.com/e.mp3', 3600000, '2026-01-01T00:00:00+00:00', 1);"))
            std::abort();
        // The episode the window opens on: the newest position of all, downloaded.
        auto id = db.query_all<std::string>("SELECT id FROM episodes ORDER BY rowid LIMIT 1");
        if (!id || id->empty()) std::abort();
        if (!db.execute("DELETE FROM downloads WHERE episode_id = ?1", id->front()) ||
            !db.execute("INSERT INTO downloads (episode_id, status, local_path) VALUES (?1, 'ready', ?2)", id->front(),
                        audio.string()) ||
            !db.execute("INSERT OR REPLACE INTO playback_checkpoints (episode_id, session_id, position_ms, speed, updated_at)"
                        " VALUES (?1, 'bench', 1000, 1.0, '2099-01-01T00:00:00.000Z')",
                        id->front()) ||
            !db.execute("UPDATE episodes SET played = 0, duration_ms = 3600000 WHERE id = ?1", id->front()))
            std::abort();
    }
};

struct Running {
    journeys::VirtualDisplay display;
    journeys::SessionBus bus;
    pid_t pid = -1;

    explicit Running(const Home& home) {
        std::vector<std::string> text;
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            if (entry.starts_with("ORBELWICK_") || entry.starts_with("DISPLAY=") || entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") ||
                entry.starts_with("HOME=") || entry.starts_with("XDG_") || entry.starts_with("QT_QPA_PLATFORM="))
                continue;
            text.emplace_back(entry);
        }
        const fs::path dir = home.temp.path();
        for (std::string e : {"ORBELWICK_DB=" + home.db.string(), "ORBELWICK_MEDIA_DIR=" + (dir / "media").string(),
                              std::string("ORBELWICK_AUDIO_OUTPUT=null"), "DISPLAY=" + display.name(),
                              "DBUS_SESSION_BUS_ADDRESS=" + bus.address(), std::string("QT_QPA_PLATFORM=xcb"),
                              "HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "home" / "data").string(),
                              "XDG_CACHE_HOME=" + (dir / "home" / "cache").string(),
                              "XDG_CONFIG_HOME=" + (dir / "home" / "config").string(),
                              "XDG_STATE_HOME=" + (dir / "home" / "state").string()})
            text.push_back(std::move(e));
        std::vector<char*> env;
        for (auto& e : text) env.push_back(e.data());
        env.push_back(nullptr);
        const char* other = std::getenv("WINDOW_BENCH_BINARY");
        const char* binary = other ? other : ORBELWICK_BINARY;
        char* argv[] = {const_cast<char*>(binary), nullptr};
        if (posix_spawn(&pid, binary, nullptr, nullptr, argv, env.data()) != 0) pid = -1;
    }
    ~Running() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
};

// CPU time (user and system) of a process so far, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// The program's window once it is drawn, or 0.
unsigned long wait_for_window(journeys::Screen& screen, pid_t pid, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (unsigned long w = screen.window_of(pid)) return w;
        std::this_thread::sleep_for(100ms);
    }
    return 0;
}

void measure(benchmark::State& state, bool big, bool playing) {
    const Home home(big, playing);
    for (auto _ : state) {
        Running program(home);
        if (program.pid <= 0) {
            state.SkipWithError("the program did not start");
            return;
        }
        journeys::Screen screen(program.display.name());
        const unsigned long window = wait_for_window(screen, program.pid, 120s);
        if (!window) {
            state.SkipWithError("no window");
            return;
        }
        // A large library reads its lists on a worker after the first frame: let it settle.
        std::this_thread::sleep_for(big ? 20s : 5s);
        long rss_start = 0;
        if (playing) {
            screen.focus(window);
            screen.key("l");
            screen.key("Return");
            std::this_thread::sleep_for(10s);
        }
        rss_start = resident_kib(program.pid);
        const double cpu_before = cpu_seconds(program.pid);
        const auto from = Clock::now();
        std::this_thread::sleep_for(stretch());
        const double cpu_after = cpu_seconds(program.pid);
        const double wall = std::chrono::duration<double>(Clock::now() - from).count();
        const long rss_end = resident_kib(program.pid);
        state.SetIterationTime(wall);
        state.counters["cpu_pct"] = 100.0 * (cpu_after - cpu_before) / wall;
        state.counters["rss_start_MiB"] = static_cast<double>(rss_start) / 1024.0;
        state.counters["rss_end_MiB"] = static_cast<double>(rss_end) / 1024.0;
        state.counters["rss_growth_MiB_per_h"] = static_cast<double>(rss_end - rss_start) / 1024.0 * 3600.0 / wall;
    }
}

void BM_IdleWindowEmptyLibrary(benchmark::State& state) { measure(state, false, false); }
void BM_IdleWindow100k(benchmark::State& state) { measure(state, true, false); }
void BM_PlayingEmptyLibrary(benchmark::State& state) { measure(state, false, true); }
void BM_Playing100k(benchmark::State& state) { measure(state, true, true); }
// The window's resident memory over many refreshes of 100 unchanged feeds of 100 episodes, served
// on 127.0.0.1 by this process: "Refresh feeds" pressed with the pointer, each refresh waited for
// (every feed asked for, then a second for the window to take the results up). rss_MiB_at_N is
// the resident size after N refreshes; growth_last_half_KiB what the second half added.
void BM_RefreshingWindow(benchmark::State& state) {
    const int rounds = std::max(2, std::getenv("WINDOW_BENCH_ROUNDS") ? std::atoi(std::getenv("WINDOW_BENCH_ROUNDS")) : 200);
    test_support::ScriptedServer server;
    std::vector<std::string> paths;
    for (int show = 0; show < 100; ++show) {
        const feed::ParsedFeed f = test_support::big_library_feed(show, 100);
        std::string rss = fmt::format("<rss version=\"2.0\"><channel><title>{}</title>", f.title);
        for (const auto& e : f.episodes)
            rss += fmt::format("<item><title>{}</title><guid>{}</guid><enclosure url=\"{}\" type=\"audio/mpeg\"/>{}</item>",
                               e.title, e.publisher_id, e.enclosure_url,
                               e.published_at ? fmt::format("<pubDate>{}</pubDate>", *e.published_at) : std::string());
        rss += "</channel></rss>";
        paths.push_back(fmt::format("/show-{}", show));
        server.on(paths.back(), test_support::HttpReply::text(rss, "application/rss+xml"));
    }
    const Home home(false, false);
    {
        auto s = Store::open(home.db);
        if (!s) std::abort();
        for (int show = 0; show < 100; ++show)
            if (!s->db().execute("INSERT INTO subscriptions (id, feed_url, title) VALUES (?1, ?2, ?3)", fmt::format("s{}", show),
                                 server.url(paths[static_cast<std::size_t>(show)]), fmt::format("Show {}", show)))
                std::abort();
    }
    for (auto _ : state) {
        Running program(home);
        journeys::Screen screen(program.display.name());
        const unsigned long window = wait_for_window(screen, program.pid, 120s);
        if (!window) {
            state.SkipWithError("no window");
            return;
        }
        std::this_thread::sleep_for(5s);
        const auto size = screen.geometry(window);
        // The toolbar's "Refresh feeds", left of "Add by URL", "Import" and "Export" on the Sources grid.
        const int x = size.width - 308, y = 23;
        std::vector<long> rss;
        for (int round = 1; round <= rounds; ++round) {
            const std::size_t asked = server.requests().size();
            screen.click(window, x, y);
            const auto deadline = Clock::now() + 60s;
            while (server.requests().size() < asked + 100 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
            if (server.requests().size() < asked + 100) {
                state.SkipWithError("a refresh did not start");
                return;
            }
            std::this_thread::sleep_for(1s);
            rss.push_back(resident_kib(program.pid));
        }
        state.SetIterationTime(1);
        state.counters["rss_MiB_at_half"] = static_cast<double>(rss[rss.size() / 2 - 1]) / 1024.0;
        state.counters["rss_MiB_at_end"] = static_cast<double>(rss.back()) / 1024.0;
        state.counters["growth_last_half_KiB"] = static_cast<double>(rss.back() - rss[rss.size() / 2 - 1]);
        state.counters["rounds"] = rounds;
    }
}
BENCHMARK(BM_RefreshingWindow)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK(BM_IdleWindowEmptyLibrary)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_IdleWindow100k)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PlayingEmptyLibrary)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Playing100k)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
