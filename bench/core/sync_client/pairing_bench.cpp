// What the window's writes of the library registry (a library switch, create, rename or remove,
// on the window's own thread) wait while the pairing walk enrols a library beside them: one of
// 20,000 episodes, whose enrolment runs the whole library's backfills, or an empty one whose key
// store takes 3 s to answer for its token file's key (a desktop's unlock prompt).
//
// From the enrolment's first write to the library until the key store has answered, the window's
// copy switches the last used library every 10 ms, as a library switch makes the change: applied
// to the window's copy and queued (libraries::RegistryWrites), and written to the file by a
// worker thread of its own. The time is the longest the window's thread spent on one of those
// changes; longest_write_ms the worker's longest write, which waits for the registry's lock and
// whose save syncs the file to the disk; writes how many changes there were per enrolment.

#include "core/libraries/libraries.hpp"
#include "core/libraries/registry_writes.hpp"
#include "core/sync_client/sync_client.hpp"
#include "core/sync_client/sync_pairing.hpp"

#include "support/big_library.hpp"
#include "support/sql_hook.hpp"
#include "support/sync_server.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Key = std::array<std::uint8_t, 32>;

enum class Enrolling { LargeLibrary, SlowKeyStore };

// The 20,000 episodes, made once and copied for each enrolment.
const fs::path& large_library_file() {
    static test_support::TempDir dir;
    static const fs::path file = [] {
        const fs::path path = dir / "large.sqlite";
        auto store = *Store::open(path);
        test_support::fill_big_library(store, dir / "files", 20, 1000);
        if (!store.db().exec("PRAGMA wal_checkpoint(TRUNCATE)")) std::abort();
        return path;
    }();
    return file;
}

void BM_RegistryWriteWhileALibraryEnrols(benchmark::State& state, Enrolling enrolling) {
    const bool large = enrolling == Enrolling::LargeLibrary;
    if (large) (void)large_library_file();
    // The enrolment begins with its first write to the library and ends with the key store's
    // answer for the token file.
    std::atomic<bool> begun{false};
    std::atomic<bool> ended{false};
    test_support::set_sql_hook([&] { begun = true; });
    std::size_t writes = 0;
    Clock::duration longest_change{}; // on the window's thread, of this iteration
    Clock::duration longest_write{};  // the worker's, of all, the saved file's sync included
    for (auto _ : state) {
        test_support::SyncServer server;
        test_support::TempDir dir;
        const fs::path main = dir / "main.sqlite";
        auto registry = *libraries::load_registry(main);
        const auto library = *libraries::create_library(registry, "Enrolled");
        if (large) fs::copy_file(large_library_file(), library.path, fs::copy_options::overwrite_existing);
        bool armed = false;
        sync_client::FileTokenStore tokens([&](bool create) -> Result<std::optional<Key>> {
            if (armed && create) {
                if (!large) std::this_thread::sleep_for(3s);
                ended = true;
            }
            return std::optional<Key>();
        });
        {
            auto store = *Store::open(main);
            if (!sync_client::sign_in(store, server.url(), server.issue_code(server.default_library()), tokens, main,
                                      "bench")) {
                state.SkipWithError("sign-in failed");
                return;
            }
            auto enrolled = *Store::open(library.path);
            if (!enrolled.db().exec("CREATE TRIGGER enrolment_begins AFTER INSERT ON sync_meta"
                                    " WHEN NEW.key = 'device_id' BEGIN SELECT test_hook(); END")) {
                state.SkipWithError("trigger");
                return;
            }
        }
        registry = *libraries::load_registry(main);
        auto window = *libraries::load_registry(main);
        const std::string ids[] = {window.libraries[0].id, library.id};
        armed = true;
        begun = false;
        ended = false;

        Result<std::vector<sync_client::ServerLibrary>> paired = base::fail("not run");
        std::thread walk([&] { paired = sync_client::join_signed_in_library(registry, server.url(), "bench", tokens); });
        // The worker that writes the window's changes, woken for each as the window starts a job.
        libraries::RegistryWrites queued;
        std::mutex wake_mutex;
        std::condition_variable wake;
        std::size_t asked = 0;
        bool stop = false;
        bool failed = false;
        std::thread writer([&] {
            std::size_t done = 0;
            for (;;) {
                {
                    std::unique_lock lock(wake_mutex);
                    wake.wait(lock, [&] { return stop || asked > done; });
                    if (asked == done) return;
                    done = asked;
                }
                const auto start = Clock::now();
                const auto written = queued.write_queued();
                longest_write = std::max(longest_write, Clock::now() - start);
                queued.forget_written(written.written_up_to);
                if (!written.failures.empty()) failed = true;
            }
        });
        while (!begun) std::this_thread::yield();
        for (std::size_t i = 0; !ended; ++i) {
            // A switch's change as the window makes it.
            const auto start = Clock::now();
            libraries::RegistryChange change{"Switch library", [id = ids[i % 2]](libraries::LibraryRegistry& now) {
                                                 return libraries::make_last_used(now, id);
                                             }};
            if (!libraries::apply_on_copy(window, change)) {
                state.SkipWithError("registry change failed");
                break;
            }
            queued.queue(std::move(change), window);
            {
                std::lock_guard lock(wake_mutex);
                ++asked;
            }
            wake.notify_one();
            longest_change = std::max(longest_change, Clock::now() - start);
            ++writes;
            std::this_thread::sleep_for(10ms);
        }
        walk.join();
        {
            std::lock_guard lock(wake_mutex);
            stop = true;
        }
        wake.notify_one();
        writer.join();
        if (failed) {
            state.SkipWithError("registry write failed");
            break;
        }
        if (!paired) {
            state.SkipWithError(paired.error().full().c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(longest_change).count());
        longest_change = {};
    }
    test_support::set_sql_hook({});
    state.counters["writes"] = benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kAvgIterations);
    state.counters["longest_write_ms"] = std::chrono::duration<double, std::milli>(longest_write).count();
}
BENCHMARK_CAPTURE(BM_RegistryWriteWhileALibraryEnrols, backfill_of_20000_episodes, Enrolling::LargeLibrary)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RegistryWriteWhileALibraryEnrols, key_store_answers_after_3s, Enrolling::SlowKeyStore)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
