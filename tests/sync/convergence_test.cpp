// Devices that make operations without knowledge of each other and receive each other's in
// any causally consistent order, with duplicates and retries, must end in equal states.

#include <random>

#include <gtest/gtest.h>

#include "ops.hpp"

namespace {

using namespace sync_test;

// Draws random operations and delivers logs in random order. Everything random comes from rng_, so
// a failing seed can be run again, and adding or moving a draw changes the whole sequence after
// it.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // n must be at least 1: for 0 the upper bound wraps to the largest size_t. Callers add 1 to a
    // size or check for an empty list first.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    EpisodeKey episode() { return ep(show(), "e" + std::to_string(pick(4))); }
    std::string show() { return "s" + std::to_string(pick(3)); }

    // Builds an operation from what d itself has in its state, so it can be out of date for the
    // others. The 14 draws weight the mix: three make checkpoints, two add to the queue, two move
    // an entry and one removes.
    OpKind kind_for(const Device& d) {
        const auto& st = d.state;
        switch (pick(14)) {
        case 0: return OpKind::Subscribe{show(), chance(0.2) ? " " : "Title " + std::to_string(pick(100))};
        case 1:
            if (chance(0.15)) return OpKind::Unsubscribe{show()};
            return OpKind::SetSetting{"k" + std::to_string(pick(2)), chance(0.2) ? std::nullopt : std::optional<std::string>("v")};
        case 2: {
            ShowSetting setting = chance(0.5) ? ShowSetting(ShowSetting::PlaybackSpeed{chance(0.3) ? std::nullopt : std::optional<double>(0.5 + pick(6) * 0.5)})
                                              : ShowSetting(ShowSetting::Pinned{chance(0.5)});
            return OpKind::SetShowSetting{show(), setting};
        }
        case 3: return OpKind::SetSaved{episode(), chance(0.5)};
        case 4: return OpKind::SetCurrent{episode(), chance(0.5)};
        case 5: return OpKind::SetPlayed{episode(), chance(0.7)};
        case 6:
        case 7:
        case 8: {
            EpisodeKey e = episode();
            // Usually the generation the author sees; sometimes a stale one.
            std::optional<Dot> generation = chance(0.9) ? state::played_dot(st, e) : std::nullopt;
            return OpKind::Checkpoint{e, d.id + "-p" + std::to_string(pick(2)), generation, chance(0.3),
                                      pick(100000), 1.0 + pick(3) * 0.25};
        }
        case 9:
        case 10: {
            auto live = state::live_queue(st);
            std::size_t at = pick(live.size() + 1);
            // at is a gap, not an entry: with three live entries, 0 has no left neighbour, 3 has
            // no right one, and 1 lies between live[0] and live[1].
            auto left = at > 0 ? std::optional<QueuePosition>(live[at - 1].position) : std::nullopt;
            auto right = at < live.size() ? std::optional<QueuePosition>(live[at].position) : std::nullopt;
            return OpKind::QueueAdd{episode(), state::position_between(left, right, d.id)};
        }
        case 11:
        case 12: {
            auto live = state::live_queue(st);
            if (live.size() < 2) return OpKind::QueueRemove{Dot{"nobody", 1}};
            std::size_t moving = pick(live.size());
            Dot entry = live[moving].entry;
            // The moving entry is taken out first, so it cannot become its own neighbour.
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(moving));
            std::size_t at = pick(live.size() + 1);
            auto left = at > 0 ? std::optional<QueuePosition>(live[at - 1].position) : std::nullopt;
            auto right = at < live.size() ? std::optional<QueuePosition>(live[at].position) : std::nullopt;
            return OpKind::QueueMove{entry, state::position_between(left, right, d.id)};
        }
        default: {
            auto live = state::live_queue(st);
            if (!live.empty() && chance(0.8)) return OpKind::QueueRemove{live[pick(live.size())].entry};
            // Names an entry that is already removed, so repeated removals are in the mix.
            if (!st.queue.removed.empty()) return OpKind::QueueRemove{*st.queue.removed.begin()};
            return OpKind::QueueRemove{Dot{d.id, 999}};
        }
        }
    }

    // Delivers every operation in `log` to `target` in a random order that respects causality
    // only through retries: not-ready operations go back into the pool, and some consumed
    // ones are offered again as duplicates.
    void deliver_all(state::State& target, const std::vector<Op>& log) {
        std::vector<std::size_t> pool(log.size());
        for (std::size_t i = 0; i < pool.size(); ++i) pool[i] = i;
        // Marks operations already offered a second time; at most one repeat for each lets the
        // pool run empty.
        std::vector<bool> duplicated(log.size());
        while (!pool.empty()) {
            std::shuffle(pool.begin(), pool.end(), rng_);
            std::vector<std::size_t> again;
            bool progressed = false;
            for (std::size_t i : pool) {
                // Copying the whole state is the slow part; check untouchedness on a sample.
                const bool check = chance(0.05);
                std::optional<state::State> before;
                if (check) before = target;
                auto r = state::apply_op(target, log[i]);
                                // The only error allowed is NotReady, and it must leave the state
                                // as it was. The ASSERT macros return from deliver_all alone, so
                                // the caller goes on after a failure.
                                if (!r) {
                    ASSERT_EQ(r.error().kind, ApplyError::Kind::NotReady) << r.error().text();
                    if (check) {
                        ASSERT_EQ(target, *before);
                    }
                    again.push_back(i);
                    continue;
                }
                // A repeat leaves the pool here and counts neither as progress nor in outcomes.
                if (*r == ApplyOutcome::Duplicate) {
                    if (check) {
                        ASSERT_EQ(target, *before);
                    }
                    continue;
                }
                progressed = true;
                // Indexed by the enumerator's value, so the array must be longer than the largest
                // one.
                outcomes[static_cast<std::size_t>(*r)]++;
                if (!duplicated[i] && chance(0.15)) {
                    duplicated[i] = true;
                    again.push_back(i);
                }
            }
            // Stops a delivery that would loop for ever: if a pass consumed nothing, what is left
            // may hold only operations the target already has, those with a seq at or below its
            // version for their device. Otherwise they wait for something the log cannot give
            // them.
            ASSERT_TRUE(progressed || again.empty() || std::all_of(again.begin(), again.end(), [&](std::size_t i) {
                            return log[i].seq <= state::version_of(target.version, log[i].device);
                        }));
            pool = std::move(again);
        }
    }

    // Applies some of the operations that `d` has not seen yet, as a partial pull would.
    void partial_pull(Device& d, const std::vector<Op>& log, std::size_t tries) {
        // The draws are with replacement and the result is ignored: a not-ready operation is
        // refused and one already held changes nothing. The test for an empty log keeps pick from
        // being called with 0.
        for (std::size_t t = 0; t < tries && !log.empty(); ++t) {
            (void)state::apply_op(d.state, log[pick(log.size())]);
        }
    }

    std::array<std::size_t, 8> outcomes{};

private:
    std::mt19937 rng_;
};

class SyncConvergence : public testing::TestWithParam<std::uint32_t> {};

TEST_P(SyncConvergence, RandomOrdersReachEqualStates) {
    Generator g(GetParam());
    std::vector<Device> devices = {{"dev-a"}, {"dev-b"}, {"dev-c"}};
    std::vector<Op> log;
    std::optional<state::State> snapshot; // a device's state taken midway, as a server snapshot is
    for (int step = 0; step < 300; ++step) {
        if (step == 150) snapshot = devices[0].state;
        Device& d = devices[g.pick(devices.size())];
        if (g.chance(0.3)) g.partial_pull(d, log, 1 + g.pick(6));
        Op o = d.make(g.kind_for(d));
        // An author has what its own operation depends on, so this must succeed. A stale or
        // invalid outcome still counts as success here, and the operation goes into the log like
        // the others.
        auto r = state::apply_op(d.state, o);
        ASSERT_TRUE(r) << r.error().text();
        log.push_back(std::move(o));
    }

    std::vector<state::State> replicas(3);
    for (auto& r : replicas) g.deliver_all(r, log);
    // Starting from the snapshot, the operations it holds answer as duplicates.
    g.deliver_all(*snapshot, log);
    replicas.push_back(std::move(*snapshot));
    for (auto& d : devices) {
        g.deliver_all(d.state, log);
        replicas.push_back(d.state);
    }
    // The mix must reach the interesting outcomes, or the test proves little.
    for (auto outcome : {ApplyOutcome::Applied, ApplyOutcome::Stale, ApplyOutcome::Unsubscribed,
                         ApplyOutcome::OtherGeneration, ApplyOutcome::EntryRemoved, ApplyOutcome::Invalid}) {
        EXPECT_GT(g.outcomes[static_cast<std::size_t>(outcome)], 0u) << apply_outcome_name(outcome);
    }
    // Operations that came out stale, invalid or otherwise without effect are counted in the
    // version too, or the total would fall short of the log.
    EXPECT_EQ(state::version_total(replicas[0].version), log.size());
    for (std::size_t i = 1; i < replicas.size(); ++i) {
        // Indexes 0 to 2 are the replicas built from nothing, 3 is the snapshot and 4 to 6 are the
        // devices.
        SCOPED_TRACE(i);
        EXPECT_EQ(replicas[i], replicas[0]);
        EXPECT_EQ(state::ordered_queue(replicas[i]), state::ordered_queue(replicas[0]));
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncConvergence, testing::Values(1u, 2u, 3u, 42u, 2026u));

} // namespace
