// A seeded soak of the library layer under sync: several real libraries signed in as devices of
// one account on the local model sync server, random user actions and passes with injected
// faults (error statuses, resets, time-outs, truncated and empty replies, replies lost after the
// server acted, log compaction that forces snapshots), then quiet passes until nothing moves.
// After every step each device's tables must hold what its merged state implies; at the end
// all devices must agree.
//
// ORBELWICK_SOAK_SEEDS ("first-last") and ORBELWICK_SOAK_STEPS run longer soaks by hand.

#include "sync_fleet.hpp"

#include "core/store/cleanup.hpp"
#include "core/sync_client/outbox.hpp"
#include "core/store/playback.hpp"
#include "core/services/queue.hpp"
#include "core/store/settings.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <set>

namespace {

using fleet::Device;
using test_support::HttpReply;
using test_support::SyncServer;

// Both ends of the range count: "5-7" gives 5, 6 and 7. Text that does not parse as two numbers,
// or a range whose first exceeds its last, falls back to the four default seeds.
std::vector<std::uint64_t> soak_seeds() {
    if (const char* range = std::getenv("ORBELWICK_SOAK_SEEDS")) {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        if (std::sscanf(range, "%lu-%lu", &first, &last) == 2 && first <= last) {
            std::vector<std::uint64_t> seeds;
            for (auto s = first; s <= last; ++s) seeds.push_back(s);
            return seeds;
        }
    }
    return {1, 2, 3, 4};
}

// atoi yields 0 for text that is not a number, and the max turns that into a single step; only an
// unset variable gives 250.
int soak_steps() {
    const char* steps = std::getenv("ORBELWICK_SOAK_STEPS");
    return steps ? std::max(1, std::atoi(steps)) : 250;
}

// The body is labelled JSON whatever it holds, so the empty and HTML bodies used as faults also
// arrive under that type.
HttpReply with_body(int status, std::string body) {
    HttpReply r = HttpReply::text(std::move(body), "application/json");
    r.status = status;
    return r;
}

// Drives the devices and the server through one seeded run. Every random choice draws from
// random_, so adding, removing or reordering a draw changes the rest of the sequence for a given
// seed.
class Soak {
public:
    explicit Soak(std::uint64_t seed) : random_(seed) {
        // Odd seeds run four devices and even seeds three: seed 1 gives 3 + 1, seed 2 gives 3 + 0.
        const std::size_t count = 3 + seed % 2;
        for (std::size_t i = 0; i < count; ++i) {
            devices_.push_back(std::make_unique<Device>());
            // Kept short because the slow reply in inject_fault has to outlast it, and each such
            // fault costs the test that wait.
            devices_.back()->timeout = std::chrono::milliseconds(1500);
        }
    }

    // Goes through four phases: local history, sign-in, random steps, then quiet passes. All
    // devices build up history before the first one signs in, so each brings its own state to the
    // account.
    void run(int steps) {
        // Some history before sign-in, which the backfills turn into operations.
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            for (std::size_t show = 0; show < fleet::show_count; ++show) {
                if (chance(3, 4)) subscribe(i, show);
            }
            for (int k = 0; k < 3; ++k) user_action(i);
        }
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            device(i).sign_in(server_, fmt::format("device {}", i));
            log(i, "sign in");
            check(i);
        }
        // The first failure ends the loop, which leaves the step that broke at the end of the
        // printed history.
        for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
            const std::size_t i = pick(devices_.size());
            // One step in four is a sync pass, so a device usually gathers several local changes
            // before it exchanges them.
            if (chance(1, 4)) {
                pass(i, true);
            } else {
                user_action(i);
            }
            if (chance(1, 60)) {
                server_.compact();
                log(i, "server compacts its log");
            }
        }
        if (::testing::Test::HasFailure()) return;
        // A fault waits for the next request on its path, so one set for a path that was not
        // requested since could still be pending and would disturb the quiet passes.
        server_.clear_faults();
        // Borrowed pointers; devices_ keeps ownership and does not change from here on.
        std::vector<Device*> all;
        for (auto& d : devices_) all.push_back(d.get());
        log(0, "quiet passes");
        // Agreement is compared only once the devices have settled, as differences before that say
        // nothing about the merge.
        if (!fleet::settle(all, 16)) return;
        fleet::expect_agreement(all);
    }

    std::string history() const {
        std::string out;
        for (const auto& line : history_) out += line + "\n";
        return out;
    }

private:
    Device& device(std::size_t i) { return *devices_[i]; }
    // Gives 0 to n - 1. n must be at least 1, since 0 - 1 wraps round to the largest size_t.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    // True in `in` of `of` draws: chance(3, 4) draws 1 to 4 and holds for 1, 2 and 3.
    bool chance(int in, int of) { return std::uniform_int_distribution<int>(1, of)(random_) <= in; }
    void log(std::size_t i, const std::string& what) { history_.push_back(fmt::format("device {}: {}", i, what)); }

    // From its first pass on, which backfills the played flags of its history, a device's tables
    // hold what its merged state implies after every step.
    void check(std::size_t i) {
        // Membership is set inside pass, before act gets here, so a device's first pass is already
        // checked.
        if (!passed_.contains(i)) return;
        auto faults = fleet::table_faults(device(i));
        if (!faults.empty()) {
            std::string text;
            for (const auto& f : faults) text += "  " + f + "\n";
            ADD_FAILURE() << "device " << i << " after '" << history_.back() << "':\n" << text;
        }
    }

    // The order matters: expect_ok and check name the last history line as the culprit, and pass
    // appends to it, so the line must exist before the body runs. The body runs at once, which
    // lets callers capture locals by reference.
    template <class F>
    void act(std::size_t i, F&& body, const std::string& what) {
        log(i, what);
        body();
        check(i);
    }

    // Takes any result that tests as true on success and offers error().full(). It records the
    // failure without throwing, so the rest of the step, including the table check, still runs.
    template <class R>
    void expect_ok(const R& result) {
        if (!result) ADD_FAILURE() << history_.back() << ": " << result.error().full();
    }

    // A first import, half the time of the feed as it was before some of its episodes came out,
    // then refreshed.
    void subscribe(std::size_t i, std::size_t show) {
        static const std::vector<int> before[] = {{1, 2}, {2, 3}, {1}};
        Device& d = device(i);
        // Values 0 to 2 choose one of the partial feeds, and 3 to 5 take the whole feed at once.
        const std::size_t k = pick(6);
        if (k >= std::size(before)) {
            act(i, [&] { d.subscribe(show); }, fmt::format("subscribe {}", show));
            return;
        }
        // Both calls form one action, so the tables are checked only after the refresh, not
        // between the two.
        act(i,
            [&] {
                d.subscribe(show, before[k]);
                d.subscribe(show);
            },
            fmt::format("subscribe {} with episodes {}, refresh", show, fmt::join(before[k], " ")));
    }

    // Picks one show and episode and does one thing to it. The common values are drawn up front,
    // even for actions that do not use them.
    void user_action(std::size_t i) {
        Device& d = device(i);
        const std::size_t show = pick(fleet::show_count);
        const auto subscription = d.subscription(show);
        // Other actions need a subscription. Without one, a third of the tries subscribe and the
        // rest do nothing, so a show that was dropped can come back later.
        if (!subscription) {
            if (chance(1, 3)) subscribe(i, show);
            return;
        }
        // Episode numbers start at 1, hence the shift of the zero-based pick.
        const int n = 1 + static_cast<int>(pick(fleet::episodes_per_show));
        const std::string episode = d.episode_id(show, n);
        // The history uses this name rather than the id obtained from the device, so one episode
        // reads the same in the lines of every device.
        const std::string name = fleet::publisher_id(show, n);
        const std::uint64_t position = pick(600) * 1000;
        const double speeds[] = {1.0, 1.5, 2.0};
        const double speed = speeds[pick(3)];
        // Of 15 equally likely values, played flags and checkpoints own two each; 14 falls to the
        // default, a refresh.
        switch (pick(15)) {
        case 0:
        case 1: {
            const bool played = chance(1, 2);
            act(i, [&] { expect_ok(store::set_played(d.s, episode, played)); },
                fmt::format("played {} {}", name, played));
            break;
        }
        case 2: {
            const bool current = chance(1, 2);
            act(i, [&] { expect_ok(store::set_current(d.s, episode, current)); },
                fmt::format("current {} {}", name, current));
            break;
        }
        case 3:
        case 4: {
            // With just two names, shared by all devices, checkpoints keep returning to sessions
            // that already exist.
            const std::string session = fmt::format("play-{}", pick(2));
            act(i,
                [&] {
                    expect_ok(store::start_playback_session(d.s, episode, session, static_cast<std::int64_t>(position),
                                                            speed));
                },
                fmt::format("checkpoint {} {} {} {}", name, session, position, speed));
            break;
        }
        case 5:
            act(i, [&] { expect_ok(store::seek_episode(d.s, episode, static_cast<std::int64_t>(position), speed)); },
                fmt::format("seek {} {}", name, position));
            break;
        case 6: act(i, [&] { expect_ok(queue::add(d.s, episode)); }, fmt::format("queue add {}", name)); break;
        // Not limited to queued episodes, unlike the move below: removing one that is not in the
        // queue must also succeed.
        case 7: act(i, [&] { expect_ok(queue::remove(d.s, episode)); }, fmt::format("queue remove {}", name)); break;
        case 8: {
            // An episode outside the queue cannot be moved, so the step ends without a history
            // line.
            if (!*queue::contains(d.s, episode)) return;
            // The place runs from 0 to 5 whatever the queue's length, so a place past the end must
            // be accepted too.
            const std::size_t place = pick(6);
            act(i, [&] { expect_ok(queue::move_entry(d.s, episode, place)); },
                fmt::format("queue move {} to {}", name, place));
            break;
        }
        case 9: act(i, [&] { expect_ok(queue::finish_entry(d.s, episode)); }, fmt::format("queue finish {}", name)); break;
        case 10: {
            // Starts from the stored settings and alters one field, so the write carries the
            // others over unchanged. For the optional fields, one try in three clears the value
            // instead of setting it.
            auto settings = *store::subscription_settings(d.s, *subscription);
            std::string what;
            switch (pick(8)) {
            case 0: settings.playback_speed = chance(1, 3) ? std::nullopt : std::optional(speed); break;
            case 1: settings.skip_intro_seconds = chance(1, 3) ? std::nullopt : std::optional<std::uint32_t>(pick(60)); break;
            case 2: settings.skip_outro_seconds = chance(1, 3) ? std::nullopt : std::optional<std::uint32_t>(pick(60)); break;
            case 3:
                // Each outcome gets a third: cleared at 1/3, then the remaining 2/3 split evenly
                // between the two modes.
                settings.next_episode_mode = chance(1, 3) ? std::nullopt
                                             : chance(1, 2) ? std::optional(store::NextEpisodeMode::Queue)
                                                            : std::optional(store::NextEpisodeMode::SamePodcast);
                break;
            case 4: settings.pinned = chance(1, 3) ? std::nullopt : std::optional(chance(1, 2)); break;
            case 5: settings.sort_oldest_first = chance(1, 3) ? std::nullopt : std::optional(chance(1, 2)); break;
            case 6: settings.episode_limit = chance(1, 3) ? std::nullopt : std::optional<std::uint32_t>(1 + pick(50)); break;
            default: settings.level_speech = chance(1, 2); break;
            }
            act(i, [&] { expect_ok(store::set_subscription_settings(d.s, *subscription, settings)); },
                fmt::format("settings of show {}", show));
            break;
        }
        case 11:
            act(i, [&] { expect_ok(store::unsubscribe(d.s, *subscription)); }, fmt::format("unsubscribe {}", show));
            break;
        case 12: act(i, [&] { expect_ok(store::save_episode(d.s, episode)); }, fmt::format("save {}", name)); break;
        case 13: {
            // The player opens the episode at the position it starts from.
            const std::string session = fmt::format("player-{}", pick(2));
            act(i,
                [&] {
                    expect_ok(store::replay_if_played(d.s, episode, session, static_cast<std::int64_t>(position), speed));
                },
                fmt::format("player opens {} {} at {}", name, session, position));
            break;
        }
        default: act(i, [&] { d.subscribe(show); }, fmt::format("refresh {}", show)); break;
        }
    }

    // A fault on one of the paths a pass uses, served or lost at the next request of that path.
    void inject_fault(std::size_t i) {
        // The operations path is listed twice, so it draws half of the faults.
        const char* paths[] = {"/v1/ops", "/v1/ops", "/v1/snapshot", "/v1/ack"};
        const std::string path = paths[pick(4)];
        HttpReply reset = with_body(200, "{\"ops\": [], \"next\": 0, \"more\": false}");
        reset.reset_after = 3;
        HttpReply truncated = with_body(200, "{\"acked_seq\": 1}");
        // Announces 200 bytes while the body has only 16, so the client is left waiting for the
        // remainder.
        truncated.content_length = 200;
        HttpReply slow = with_body(200, "{}");
        // Derived from the device's own limit, 1500 + 200 = 1700 ms, so it still exceeds the limit
        // if that is changed.
        slow.head_delay = device(i).timeout + std::chrono::milliseconds(200);
        switch (pick(8)) {
        case 0: server_.fail_next(path, SyncServer::error_reply(503, "unavailable", "try later")); break;
        case 1: server_.fail_next(path, reset); break;
        case 2: server_.fail_next(path, truncated); break;
        // A success status with nothing to parse: the status alone must not be taken as proof of a
        // usable reply.
        case 3: server_.fail_next(path, with_body(200, "")); break;
        case 4:
            // Time-outs are slow; keep them rare.
            if (chance(1, 4)) {
                server_.fail_next(path, slow);
            } else {
                server_.fail_next(path, with_body(502, "<html>bad gateway</html>"));
            }
            break;
        case 5: server_.lose_next(path); break;
        case 6: server_.lose_next(path, 1, true); break;
        default: server_.compact(); break;
        }
        log(i, fmt::format("fault on {}", path));
    }

    // A third of the passes with faults on get one, set beforehand so that the pass can run into
    // it and its history line comes first.
    void pass(std::size_t i, bool faults) {
        if (faults && chance(1, 3)) inject_fault(i);
        act(i,
            [&] {
                auto report = device(i).pass();
                // Recorded whether or not the pass failed, so the tables must hold up after a
                // failed pass as well.
                passed_.insert(i);
                // A failed pass is an expected result of the faults, so it is noted in the history
                // and does not fail the test.
                if (report.failure) history_.back() += " (failed: " + report.failure->message + ")";
            },
            "pass");
    }

    std::mt19937_64 random_;
    // Declared before devices_, so it is destroyed after them and outlives the devices signed in
    // to it.
    SyncServer server_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<std::string> history_;
    std::set<std::size_t> passed_;
};

class SyncSoak : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(SyncSoak, TablesFollowTheMergedStateOnEveryDevice) {
    Soak soak(GetParam());
    soak.run(soak_steps());
    // The seed and the history are printed only on failure; the seed can be fed back through the
    // environment variable to repeat the choices.
    if (HasFailure()) ADD_FAILURE() << "seed " << GetParam() << ", what happened:\n" << soak.history();
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncSoak, ::testing::ValuesIn(soak_seeds()),
                         [](const ::testing::TestParamInfo<std::uint64_t>& info) {
                             // Puts the seed in the test's name, as in seed3, so a single seed can
                             // be selected with a filter.
                             return fmt::format("seed{}", info.param);
                         });

} // namespace
