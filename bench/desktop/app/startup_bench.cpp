// The program itself on an empty library and on one of 100,000 episodes.
//
// Start to first frame: each iteration starts the binary with ORBELWICK_SCREENSHOT and
// ORBELWICK_EXIT_AFTER_FIRST_FRAME set; the time is until the screenshot of the first frame
// appears, and rss_first_frame_MiB the resident memory then.
//
// Start to lists shown: the same with ORBELWICK_WAIT_FOR_LISTS set, which makes the screenshot
// and the exit wait for the first frame that shows the opening view's rows (a large library's
// lists are read on a worker after the first frame).
//
// Resident memory after start: the binary runs for 3 s (a large library loads meanwhile) and is
// then ended; rss_MiB is its resident memory at the end, peak_MiB the most it reached.
//
// Needs a display: run it under xvfb-run (with a D-Bus session, as the tests do). With
// STARTUP_BENCH_KEEP set to a folder, the two homes are made once and kept there ("empty" and
// "big"), to start the program by hand on them; STARTUP_BENCH_BINARY names another build of the
// program to measure.

#include "core/store/store.hpp"
#include "support/big_library.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A home of its own for the program: its library, downloads, caches and settings.
struct Home {
    std::optional<test_support::TempDir> temp;
    fs::path dir;
    fs::path db;

    explicit Home(bool big) {
        if (const char* keep = std::getenv("STARTUP_BENCH_KEEP")) {
            dir = fs::path(keep) / (big ? "big" : "empty");
        } else {
            dir = temp.emplace().path();
        }
        db = dir / "data" / "orbelwick.sqlite";
        const bool made = fs::exists(db);
        fs::create_directories(db.parent_path());
        auto s = Store::open(db);
        if (!s) std::abort();
        if (big && !made) test_support::fill_big_library(*s, dir / "files");
    }

    std::vector<std::string> environment(bool first_frame_only, bool lists = false) const {
        auto set_here = [](std::string_view entry) {
            for (const char* own : {"ORBELWICK_", "HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME="}) {
                if (entry.starts_with(own)) return true;
            }
            return false;
        };
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (!set_here(*e)) env.emplace_back(*e);
        }
        env.push_back("ORBELWICK_DB=" + db.string());
        env.push_back("ORBELWICK_MEDIA_DIR=" + (dir / "media").string());
        env.push_back("ORBELWICK_AUDIO_OUTPUT=null");
        if (first_frame_only) {
            env.push_back("ORBELWICK_EXIT_AFTER_FIRST_FRAME=1");
            env.push_back("ORBELWICK_SCREENSHOT=" + screenshot().string());
            if (lists) env.push_back("ORBELWICK_WAIT_FOR_LISTS=1");
        }
        env.push_back("HOME=" + (dir / "home").string());
        env.push_back("XDG_DATA_HOME=" + (dir / "home" / "data").string());
        env.push_back("XDG_CACHE_HOME=" + (dir / "home" / "cache").string());
        env.push_back("XDG_CONFIG_HOME=" + (dir / "home" / "config").string());
        return env;
    }
    fs::path screenshot() const { return dir / "first-frame.png"; }
};

std::optional<pid_t> start(const Home& home, bool first_frame_only, bool lists = false) {
    const auto text = home.environment(first_frame_only, lists);
    std::vector<char*> env;
    for (const auto& e : text) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    const char* other = std::getenv("STARTUP_BENCH_BINARY");
    const char* binary = other ? other : ORBELWICK_BINARY;
    char* argv[] = {const_cast<char*>(binary), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, binary, nullptr, nullptr, argv, env.data()) != 0) return std::nullopt;
    return pid;
}

// A memory line of a running process's status ("VmRSS:", "VmHWM:"), in KiB; 0 once it is gone.
long status_kib(pid_t pid, std::string_view key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key)) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return 0;
}

// VmRSS, the resident memory now.
long resident_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }

// VmHWM, the most resident memory the program reached. Not the child's ru_maxrss: a spawned
// child's maximum counts the memory of the bench process it was spawned from, which holds the
// big library's pages once that has been made.
long peak_resident_kib(pid_t pid) { return status_kib(pid, "VmHWM:"); }

void first_frame(benchmark::State& state, const Home& home, bool lists = false) {
    long at_frame_kib = 0, peak_kib = 0;
    for (auto _ : state) {
        fs::remove(home.screenshot());
        const auto started = Clock::now();
        auto pid = start(home, true, lists);
        if (!pid) {
            state.SkipWithError("the program did not start");
            break;
        }
        std::optional<Clock::duration> seen;
        int status = 0;
        for (;;) {
            if (!seen && fs::exists(home.screenshot())) {
                seen = Clock::now() - started;
                at_frame_kib = std::max(at_frame_kib, resident_kib(*pid));
            }
            peak_kib = std::max(peak_kib, peak_resident_kib(*pid));
            if (waitpid(*pid, &status, WNOHANG) == *pid) break;
            // A program that never shows what is waited for is ended.
            if (Clock::now() - started > std::chrono::seconds(60)) ::kill(*pid, SIGTERM);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (!seen || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the program failed before its first frame");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*seen).count());
    }
    state.counters["rss_first_frame_MiB"] = static_cast<double>(at_frame_kib) / 1024.0;
    state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
}

void after_start(benchmark::State& state, const Home& home) {
    long last_kib = 0, peak_kib = 0;
    for (auto _ : state) {
        auto pid = start(home, false);
        if (!pid) {
            state.SkipWithError("the program did not start");
            break;
        }
        const auto started = Clock::now();
        while (Clock::now() - started < std::chrono::seconds(3)) {
            if (long kib = resident_kib(*pid)) last_kib = kib;
            peak_kib = std::max(peak_kib, peak_resident_kib(*pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(*pid, SIGTERM);
        int status = 0;
        waitpid(*pid, &status, 0);
        state.SetIterationTime(3.0);
    }
    state.counters["rss_MiB"] = static_cast<double>(last_kib) / 1024.0;
    state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
}

const Home& empty_home() {
    static const Home home(false);
    return home;
}

const Home& big_home() {
    static const Home home(true);
    return home;
}

void BM_StartToFirstFrameEmptyLibrary(benchmark::State& state) { first_frame(state, empty_home()); }
void BM_StartToFirstFrame100k(benchmark::State& state) { first_frame(state, big_home()); }
void BM_StartToListsShown100k(benchmark::State& state) { first_frame(state, big_home(), true); }
void BM_ResidentAfterStartEmptyLibrary(benchmark::State& state) { after_start(state, empty_home()); }
void BM_ResidentAfterStart100k(benchmark::State& state) { after_start(state, big_home()); }
BENCHMARK(BM_StartToFirstFrameEmptyLibrary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartToFirstFrame100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartToListsShown100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ResidentAfterStartEmptyLibrary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ResidentAfterStart100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
