// A library switch as the window runs it on its thread (open_library, from the switcher or the
// shortcut) while a pairing run enrols another library of 20,000 episodes beside it: the
// enrolment's backfills write that whole library, and the registry's own writes wait for the
// disk behind them. From the enrolment's first write to the library until the key store is asked
// for its token file's key, the window switches between two small libraries every 10 ms; the
// registry's writes and the close of the library left run as the program runs them, each on a
// thread of its own. The time is the longest switch of an
// enrolment (the target is one frame at 60 Hz, 16 ms); "longest_ms" the longest of every
// enrolment, "median_ms" the median switch and "switches" how many there were per enrolment.

#include "core/libraries/libraries.hpp"
#include "core/sync_client/sync_client.hpp"
#include "core/sync_client/sync_pairing.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/sync/library_actions.hpp"
#include "support/big_library.hpp"
#include "support/sql_hook.hpp"
#include "support/sync_server.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Key = std::array<std::uint8_t, 32>;
using desktop::testing::DesktopFixture;

// The 20,000 episodes, made once and copied for each enrolment, with a trigger that marks the
// enrolment's first write.
const fs::path& enrolled_library_file() {
    static test_support::TempDir dir;
    static const fs::path file = [] {
        const fs::path path = dir / "large.sqlite";
        auto store = *Store::open(path);
        test_support::fill_big_library(store, dir / "files", 20, 1000);
        if (!store.db().exec("CREATE TRIGGER enrolment_begins AFTER INSERT ON sync_meta"
                             " WHEN NEW.key = 'device_id' BEGIN SELECT test_hook(); END;"
                             "PRAGMA wal_checkpoint(TRUNCATE)"))
            std::abort();
        return path;
    }();
    return file;
}

void BM_LibrarySwitchWhileALibraryEnrols(benchmark::State& state) {
    (void)enrolled_library_file();
    std::atomic<bool> begun{false};
    std::atomic<bool> ended{false};
    test_support::set_sql_hook([&] { begun = true; });
    std::atomic<bool> armed{false};
    // The enrolment of the large library ends with the key store's answer for its token file
    // (the other libraries, enrolled or bound on the first walk, come before it).
    sync_client::FileTokenStore tokens([&](bool create) -> Result<std::optional<Key>> {
        if (armed && create && begun) ended = true;
        return std::optional<Key>();
    });
    test_support::SyncServer server;

    DesktopFixture f;
    f.registry_writes = DesktopFixture::JobsRun::OnThreads;
    f.library_closes = DesktopFixture::JobsRun::OnThreads;
    auto registry = *libraries::load_registry(f.db_path);
    const auto work = *libraries::create_library(registry, "Work");
    const auto enrolled = *libraries::create_library(registry, "Enrolled");
    if (!sync_client::sign_in(f.library(), server.url(), server.issue_code(server.default_library()), tokens, f.db_path,
                              "bench")) {
        state.SkipWithError("sign-in failed");
        return;
    }
    f.start();
    f.discard_jobs();
    const std::string ids[] = {work.id, registry.libraries[0].id};

    std::vector<double> switches;
    for (auto _ : state) {
        // A library not enrolled yet, each time.
        (void)tokens.delete_device_token(enrolled.path);
        for (const char* suffix : {"-wal", "-shm"}) fs::remove(enrolled.path.string() + suffix);
        fs::copy_file(enrolled_library_file(), enrolled.path, fs::copy_options::overwrite_existing);
        begun = false;
        ended = false;
        armed = true;
        Result<std::vector<sync_client::ServerLibrary>> paired = base::fail("not run");
        std::atomic<bool> walked{false};
        std::thread walk([&] {
            paired = sync_client::join_signed_in_library(*libraries::load_registry(f.db_path), server.url(), "bench",
                                                         tokens);
            walked = true;
        });
        while (!begun && !walked) std::this_thread::yield();
        double longest = 0;
        for (std::size_t i = 0; !ended && !walked; ++i) {
            const auto from = Clock::now();
            f.view().update([&](desktop::Desktop& d, desktop::DesktopCx& cx) { desktop::open_library(d, ids[i % 2], cx); });
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - from).count();
            switches.push_back(ms);
            longest = std::max(longest, ms);
            // The frame that shows it, and the jobs it started (a refresh, the artwork, the
            // clean-up), outside the time.
            f.h().settle();
            f.discard_jobs();
            std::this_thread::sleep_for(10ms);
        }
        walk.join();
        armed = false;
        if (!paired) {
            state.SkipWithError(paired.error().full().c_str());
            break;
        }
        if (f.d().library_id != ids[0] && f.d().library_id != ids[1]) {
            state.SkipWithError("a switch failed");
            break;
        }
        state.SetIterationTime(longest / 1000.0);
    }
    test_support::set_sql_hook({});
    std::sort(switches.begin(), switches.end());
    state.counters["switches"] =
        benchmark::Counter(static_cast<double>(switches.size()), benchmark::Counter::kAvgIterations);
    state.counters["median_ms"] = switches.empty() ? 0 : switches[switches.size() / 2];
    state.counters["longest_ms"] = switches.empty() ? 0 : switches.back();
}
BENCHMARK(BM_LibrarySwitchWhileALibraryEnrols)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
