// The audio worker while nothing changes: an episode loaded and paused. Measures the processor
// time of the worker thread (and of the whole process, the engine's own threads included) over
// ten seconds of wall time, read from the tasks' schedstat files in /proc/self/task.

#include "core/store/episodes.hpp"
#include "core/store/store.hpp"
#include "player/player.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Nanoseconds a task has run on a processor: the first field of its schedstat file.
std::optional<long long> run_ns(const fs::path& schedstat) {
    std::ifstream in(schedstat);
    long long ns = 0;
    // A file that cannot be opened or holds no number gives nullopt, which keeps "not readable"
    // apart from a task that has run for zero nanoseconds.
    if (!(in >> ns)) return std::nullopt;
    return ns;
}

// The same summed over every thread of the process.
long long process_run_ns() {
    // A thread may end between the directory listing and the reading of its file; it then adds
    // zero instead of failing the sum.
    long long total = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task"))
        total += run_ns(entry.path() / "schedstat").value_or(0);
    return total;
}

// Finds the worker by its thread name and returns the path of its schedstat file, or nullopt.
// Linux keeps at most 15 bytes of a thread name, and this one is exactly 15, so a longer name
// would be cut and could not match.
std::optional<fs::path> worker_task() {
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "orbelwick-audio") return entry.path() / "schedstat";
    }
    return std::nullopt;
}

void BM_IdleWorkerPaused(benchmark::State& state) {
    // The process id in the name keeps two runs at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / fmt::format("orbelwick-idle-bench-{}", ::getpid());
    fs::create_directories(dir);
    fs::path media = dir / "tone.wav";
    std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=22050:duration=60' '" +
                      media.string() + "'";
    if (std::system(cmd.c_str()) != 0) {
        state.SkipWithError("ffmpeg could not make the audio");
        return;
    }
    fs::path db_path = dir / "library.sqlite";
    {
        // This store lives only in its block, so it is closed before the worker is given the same
        // database path.
        auto store = Store::open(db_path);
        if (!store) {
            state.SkipWithError(store.error().full().c_str());
            return;
        }
        auto& db = store->db();
        (void)db.execute("INSERT INTO subscriptions (id, feed_url, title) VALUES ('show', 'https://feeds.example/s', 'Show')");
        (void)db.execute("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url) VALUES ('e1', "
                         "'show', 'e1', 'Tone', 'https://media.example/tone.mp3')");
        (void)db.execute("INSERT INTO downloads (episode_id, status, local_path) VALUES ('e1', 'ready', ?1)", media.string());
    }
    {
        auto store = Store::open(db_path);
        auto row = store::load_episode_row(*store, "e1");
        auto handle = player::spawn_worker(db_path, true, nullptr);
        if (!handle || !row) {
            state.SkipWithError("the worker did not start");
            return;
        }
        (void)player::play(*handle, *row);
        // One second of playing lets the worker load the episode before the pause, and the half
        // second after the pause keeps the work of stopping out of the measurement.
        std::this_thread::sleep_for(1s);
        (void)player::pause(*handle);
        std::this_thread::sleep_for(500ms);
        auto task = worker_task();
        if (!task) {
            state.SkipWithError("no worker thread found");
            return;
        }
        for (auto _ : state) {
            auto worker_before = run_ns(*task);
            long long process_before = process_run_ns();
            auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(10s);
            // The elapsed time is measured because sleep_for may sleep longer than asked, and the
            // percentages are divided by it.
            double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            auto worker_after = run_ns(*task);
            long long process_after = process_run_ns();
            state.SetIterationTime(wall);
            // Nanoseconds become seconds, then a share of wall time: 50,000,000 ns over 10 s is
            // 0.05 / 10, or 0.5 percent. The process figure sums several threads, so it can exceed
            // 100.
            state.counters["worker_cpu_percent"] =
                static_cast<double>(*worker_after - *worker_before) / 1e9 / wall * 100.0;
            state.counters["process_cpu_percent"] =
                static_cast<double>(process_after - process_before) / 1e9 / wall * 100.0;
        }
        // Read after the measurement: a 0 here means the figures do not describe a paused worker.
        state.counters["paused"] = player::snapshot(*handle).paused ? 1 : 0;
    }
    // The handle and the store went out of scope with the block above, so the directory is removed
    // after they are gone.
    fs::remove_all(dir);
}
// One iteration already takes ten seconds, so the count is fixed at one, and the time reported is
// the one passed to SetIterationTime.
BENCHMARK(BM_IdleWorkerPaused)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
