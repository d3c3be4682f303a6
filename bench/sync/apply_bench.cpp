// Applying play-position checkpoints and queue changes to a library of 10,000 episodes.
//
// Operations are made in batches outside the timed region (as if decoded from a pull), with
// the seq and context each would carry, and then applied one by one to the state.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sync/state.hpp"

namespace {

using namespace sync_model;

// Times state::apply_op on a stream of operations from three simulated devices. A library is first
// filled through the same function, then a driver makes operations in batches while the clock is
// stopped, and the timed loop applies them in the order they were made. The driver keeps its own
// version vector and its own list of queue entries, which run ahead of the state by at most one
// batch and agree with it once the batch is used up. Skipping or reordering operations would break
// that agreement.
constexpr int episode_count = 10000;
constexpr int show_count = 200;
constexpr std::size_t batch_size = 1000;

const std::vector<std::string> devices = {
    "3f2b6c1e-8a4d-4f0e-9b7a-2c5d8e1f4a60",
    "7c9e2a4b-1d3f-4e5a-8b6c-9d0e1f2a3b4c",
    "b1d4e7f0-2a5c-4b8e-9f1a-3c6e9b2d5f80",
};

std::string show_id(int s) { return "https://feeds.example.net/podcasts/show-" + std::to_string(s) + "/rss"; }

struct Library {
    state::State state;
    // Parallel to generations: index e means the same episode in both, and checkpoints rely on it.
    std::vector<EpisodeKey> episodes;
    std::vector<Dot> generations; // the played dot of each episode
};

// Every show has a subscribe and every episode a played register, so checkpoints carry a real
// generation.
Library make_library() {
    Library lib;
    // Each operation is applied before the next is made, because new_local_op derives it from the
    // current state.
    auto apply_local = [&](int device, OpKind kind) {
        Op op = state::new_local_op(lib.state, devices[device], std::move(kind), 1, "00000000-0000-4000-8000-000000000000");
        if (!state::apply_op(lib.state, op)) std::abort();
        return op.dot();
    };
    for (int s = 0; s < show_count; ++s) apply_local(s % 3, OpKind::Subscribe{show_id(s), "Show"});
    // Episodes are spread over shows and devices by remainder: episode 203 belongs to show 3 and
    // is written by device 2. The key is copied into the operation first and moved into the list
    // last, since moving it leaves it unusable.
    for (int e = 0; e < episode_count; ++e) {
        EpisodeKey key{show_id(e % show_count), "tag:example.net,2024:episode-" + std::to_string(e)};
        lib.generations.push_back(apply_local(e % 3, OpKind::SetPlayed{key, false}));
        lib.episodes.push_back(std::move(key));
    }
    return lib;
}

enum class Pattern {
    Random,   // every checkpoint names a random episode
    Sessions, // checkpoints come in playback sessions of 30 on one episode, as players send them
};

struct Driver {
    Library lib = make_library();
    // Copied from lib, so it must stay declared after it: members are initialised in declaration
    // order.
    VersionVector version = lib.state.version; // what the state's version will be
    // A fixed seed makes runs repeat the same operations. It must not be zero, as the xorshift
    // below would then return zero for ever.
    std::uint64_t rng = 88172645463325252ull;
    // Dots of the entries still queued once all operations made so far are applied; moves and
    // removals pick their target here.
    std::vector<Dot> live;
    std::uint32_t next_digit = 1;
    std::uint64_t wall = 1'700'000'000'000;
    std::size_t session_episode[3] = {0, 0, 0};
    int session_left[3] = {0, 0, 0};
    std::vector<Op> batch;

    std::uint64_t random() {
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        return rng;
    }

    // In sessions, a device picks an episode, marks the first checkpoint as the start and stays
    // there for 30 checkpoints. In the random pattern about one in 16 is a start.
    OpKind checkpoint(int device, Pattern pattern) {
        std::size_t e;
        bool start = false;
        if (pattern == Pattern::Random) {
            e = random() % episode_count;
            start = random() % 16 == 0;
        } else {
            if (session_left[device] == 0) {
                session_episode[device] = random() % episode_count;
                session_left[device] = 30;
                start = true;
            }
            --session_left[device];
            e = session_episode[device];
        }
        return OpKind::Checkpoint{lib.episodes[e], devices[device].substr(0, 8) + "-session", lib.generations[e], start,
                                  random() % 3'600'000, 1.25};
    }

    OpKind queue_change(const Dot& dot) {
        std::uint64_t r = random();
        // Below 100 entries this adds without exception. From 100 to 399, adds, moves and removals
        // are equally likely. At 400 the adds turn into removals, so the queue cannot grow
        // further.
        if (live.size() < 100 || (live.size() < 400 && r % 3 == 0)) {
            live.push_back(dot);
            return OpKind::QueueAdd{lib.episodes[r % episode_count], {Component{next_digit++ * 16, dot.device}}};
        }
        if (r % 3 == 1) {
            // The lowest bit is set, so the digit is odd and differs from those of added entries,
            // which are multiples of 16.
            return OpKind::QueueMove{live[r % live.size()], {Component{static_cast<std::uint32_t>(r >> 40) | 1, dot.device}}};
        }
        std::size_t i = r % live.size();
        Dot entry = live[i];
        // The last entry fills the gap, which avoids shifting the list; its order has no meaning.
        live[i] = live.back();
        live.pop_back();
        return OpKind::QueueRemove{entry};
    }

    // queue_share: out of 8 operations, how many are queue changes.
    void refill(unsigned queue_share, Pattern pattern) {
        batch.clear();
        for (std::size_t i = 0; i < batch_size; ++i) {
            int device = static_cast<int>(random() % 3);
            Op op;
            op.id = "00000000-0000-4000-8000-000000000000";
            op.device = devices[device];
            // The operation follows its device's last one: if the vector holds 5 for the device,
            // seq is 6 and the context still says 5. Device and seq must be set before op.dot() is
            // used below, and the vector is raised only after the context was copied.
            op.seq = state::version_of(version, op.device) + 1;
            op.context = version;
            op.wall_time_ms = wall += 1000;
            op.kind = random() % 8 < queue_share ? queue_change(op.dot()) : checkpoint(device, pattern);
            state::raise_version(version, op.dot());
            batch.push_back(std::move(op));
        }
    }
};

void run(benchmark::State& bench, unsigned queue_share, Pattern pattern) {
    Driver driver;
    // Starting at the end of a batch makes the first round fill one.
    std::size_t next = batch_size;
    for (auto _ : bench) {
        if (next == batch_size) {
            bench.PauseTiming();
            driver.refill(queue_share, pattern);
            next = 0;
            bench.ResumeTiming();
        }
        auto r = state::apply_op(driver.lib.state, driver.batch[next++]);
        // Any other outcome means the timing would cover something else than applying, so the run
        // stops.
        if (!r || *r != ApplyOutcome::Applied) std::abort();
    }
    bench.SetItemsProcessed(bench.iterations());
    bench.counters["queue_entries"] = static_cast<double>(driver.lib.state.queue.entries.size());
    bench.counters["removed"] = static_cast<double>(driver.lib.state.queue.removed.size());
}

void BM_ApplyMixedSessions(benchmark::State& bench) { run(bench, 3, Pattern::Sessions); }
void BM_ApplyMixedRandom(benchmark::State& bench) { run(bench, 3, Pattern::Random); }
void BM_ApplyCheckpointsSessions(benchmark::State& bench) { run(bench, 0, Pattern::Sessions); }
void BM_ApplyCheckpointsRandom(benchmark::State& bench) { run(bench, 0, Pattern::Random); }
void BM_ApplyQueueChanges(benchmark::State& bench) { run(bench, 8, Pattern::Random); }

// The count is fixed, at 1000 batches, because the driver keeps changing the state: runs of
// different length would measure different libraries.
BENCHMARK(BM_ApplyMixedSessions)->Iterations(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyMixedRandom)->Iterations(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyCheckpointsSessions)->Iterations(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyCheckpointsRandom)->Iterations(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyQueueChanges)->Iterations(1000000)->Unit(benchmark::kMillisecond);

} // namespace
