// The stored merged state: a base text with a log of what was applied since, and the copy each
// connection keeps. Whatever the storage does, every reader must see the state that storing the
// whole text after every change would give.

#include "core/sync_client/outbox.hpp"
#include "core/sync_client/outbox_state.hpp"
#include "core/store/playback.hpp"
#include "core/services/queue.hpp"
#include "sync/sync_json.hpp"

#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using sync_model::EpisodeKey;
using sync_model::Op;
using sync_model::OpKind;
using sync_model::SessionKey;
namespace state = sync_model::state;
using test_support::TempDir;

constexpr int episode_count = 6;

EpisodeKey key_of(int episode) { return EpisodeKey{"show-1", fmt::format("p{}", episode)}; }
std::string id_of(int episode) { return fmt::format("e{}", episode); }

// Show s1 ("show-1") with episodes e1..e6, enrolled as dev-a.
void seed_library(Store& s) {
    ASSERT_TRUE(s.db().exec("INSERT INTO subscriptions (id, feed_url, title, description, author, sync_id)"
                            " VALUES ('s1', 'https://a.example/f', 'Alpha', '', '', 'show-1')"));
    for (int e = 1; e <= episode_count; ++e) {
        ASSERT_TRUE(s.db().execute("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url)"
                                   " VALUES (?1, 's1', ?2, 'T', 'u')",
                                   id_of(e), key_of(e).publisher_id));
    }
    ASSERT_TRUE(outbox::meta_set(s, "device_id", "dev-a"));
    ASSERT_TRUE(outbox::store_state(s, state::State()));
}

std::map<std::int64_t, std::string> outbox_rows(Store& s) {
    auto read = *s.db().query_all<std::int64_t, std::string>("SELECT seq, op_json FROM sync_outbox");
    std::map<std::int64_t, std::string> rows;
    for (auto& [seq, text] : read) rows.emplace(seq, std::move(text));
    return rows;
}

std::int64_t count(Store& s, const char* sql) { return *s.db().query_one<std::int64_t>(sql); }

// The state as storing the whole text after every change keeps it, derived from what the
// library recorded: every new outbox row applied once, every row rewritten in place applied as
// its session's new values, and pulls and snapshots taken in as the sync model takes them in.
struct Reference {
    state::State st;
    std::map<std::int64_t, std::string> outbox;
    std::map<std::pair<std::string, std::uint64_t>, Op> staged;

    void follow_outbox(Store& s) {
        auto now = outbox_rows(s);
        for (const auto& [seq, text] : now) {
            auto seen = outbox.find(seq);
            if (seen != outbox.end() && seen->second == text) continue;
            auto op = *sync_json::op_from_text(text);
            if (seen == outbox.end()) {
                ASSERT_TRUE(state::apply_op(st, op));
            } else {
                const auto& cp = std::get<OpKind::Checkpoint>(op.kind.kind);
                state::update_session(st, cp.episode, SessionKey{op.device, cp.session}, cp.position_ms, cp.speed,
                                      op.wall_time_ms);
            }
        }
        outbox = std::move(now);
    }

    void pull(const std::vector<Op>& ops) {
        for (const auto& op : ops) {
            if (op.seq > state::version_of(st.version, op.device)) staged.emplace(std::pair(op.device, op.seq), op);
        }
        for (;;) {
            std::vector<std::pair<std::string, std::uint64_t>> ready;
            for (const auto& [k, op] : staged) {
                if (state::version_of(st.version, op.device) >= op.seq || state::covers(st.version, op.context))
                    ready.push_back(k);
            }
            if (ready.empty()) break;
            for (const auto& k : ready) {
                (void)state::apply_op(st, staged.at(k));
                staged.erase(k);
            }
        }
    }

    // Whether the snapshot is taken; when it is, the state becomes it with the outbox re-applied.
    bool absorb(const state::State& snapshot) {
        auto merged = snapshot;
        for (const auto& [seq, text] : outbox) {
            if (!state::apply_op(merged, *sync_json::op_from_text(text))) return false;
        }
        if (state::version_of(merged.version, "dev-a") < state::version_of(st.version, "dev-a")) return false;
        st = std::move(merged);
        return true;
    }
};

// Another device's operations, numbered in its own order.
struct RemoteDevice {
    std::string name;
    state::State st;
    std::vector<Op> ops;

    void make(std::mt19937& random) {
        const int episode = 1 + static_cast<int>(random() % episode_count);
        OpKind kind;
        switch (random() % 5) {
        case 0: kind = OpKind::SetPlayed{key_of(episode), random() % 2 == 0}; break;
        case 1: kind = OpKind::SetCurrent{key_of(episode), random() % 2 == 0}; break;
        case 2: kind = OpKind::SetShowSetting{"show-1", sync_model::ShowSetting::PlaybackSpeed{1.0 + (random() % 8) / 4.0}}; break;
        case 3: {
            auto live = state::live_queue(st);
            std::optional<sync_model::QueuePosition> left;
            if (!live.empty()) left = live.back().position;
            kind = OpKind::QueueAdd{key_of(episode), state::position_between(left, std::nullopt, name)};
            break;
        }
        default:
            kind = OpKind::Checkpoint{key_of(episode), fmt::format("{}-s", name), state::played_dot(st, key_of(episode)),
                                      true, random() % 3'600'000, 1.5};
        }
        Op op = state::new_local_op(st, name, std::move(kind), 1'700'000'000'000 + ops.size(),
                                    fmt::format("{}-{}", name, ops.size() + 1));
        EXPECT_TRUE(state::apply_op(st, op));
        ops.push_back(std::move(op));
    }

    // Some of the operations so far, in any order, old ones again among them.
    std::vector<Op> batch(std::mt19937& random) {
        std::vector<Op> picked;
        const std::size_t from = ops.size() > 6 ? ops.size() - 6 : 0;
        for (std::size_t i = from; i < ops.size(); ++i) {
            if (random() % 3 != 0) picked.push_back(ops[i]);
        }
        std::shuffle(picked.begin(), picked.end(), random);
        return picked;
    }
};

void expect_state(Store& s, const Reference& ref, const std::string& where) {
    auto loaded = outbox::load_state(s);
    ASSERT_TRUE(loaded) << where << ": " << loaded.error().full();
    ASSERT_EQ(sync_json::state_to_text(*loaded), sync_json::state_to_text(ref.st)) << where;
}

// Thousands of mixed changes on two connections of one library, with pulls of two other
// devices, snapshots, acknowledgements and rolled-back writes: after the steps, either
// connection, and every few steps a connection opened afresh, reads the reference state.
TEST(SyncStateStorage, EveryReaderSeesTheWholeTextReference) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        TempDir dir;
        const auto path = dir / "lib.sqlite";
        Store a = *Store::open(path);
        Store b = *Store::open(path);
        for (Store* s : {&a, &b}) ASSERT_TRUE(s->db().exec("PRAGMA synchronous = OFF"));
        seed_library(a);
        std::mt19937 random(seed);
        Reference ref;
        std::vector<RemoteDevice> remotes{{"dev-b", {}, {}}, {"dev-c", {}, {}}};
        std::vector<state::State> history{ref.st};
        std::size_t snapshots_from = 0;
        std::uint64_t cursor = 0;
        int absorbed = 0;
        for (int step = 0; step < 1500; ++step) {
            Store& s = random() % 2 == 0 ? a : b;
            const int episode = 1 + static_cast<int>(random() % episode_count);
            const std::string where = fmt::format("seed {} step {}", seed, step);
            switch (random() % 20) {
            case 0: case 1: (void)store::set_played(s, id_of(episode), random() % 2 == 0); break;
            case 2: (void)store::set_current(s, id_of(episode), random() % 2 == 0); break;
            case 3: (void)queue::add(s, id_of(episode)); break;
            case 4: (void)queue::remove(s, id_of(episode)); break;
            case 5: (void)queue::move_entry(s, id_of(episode), random() % 4); break;
            case 6: {
                auto setting = sync_model::ShowSetting::SkipIntroSeconds{static_cast<std::uint32_t>(random() % 60)};
                (void)db::with_immediate(s.db(), [&]() -> Result<void> {
                    TRY(outbox::record_local_op(s, OpKind::SetShowSetting{"show-1", setting}));
                    return {};
                });
                break;
            }
            case 7: {
                // A pass sent everything: the next checkpoints start new operations.
                const auto top = count(s, "SELECT coalesce(max(seq), 0) FROM sync_outbox");
                ASSERT_TRUE(db::with_immediate(s.db(), [&] { return outbox::mark_pushed(s, static_cast<std::uint64_t>(top)); }));
                if (random() % 2 == 0) {
                    ASSERT_TRUE(outbox::delete_acked(s, static_cast<std::uint64_t>(top)));
                    snapshots_from = history.size();
                }
                break;
            }
            case 8: {
                // A write that fails after recording: its operation and its state roll back.
                (void)db::with_immediate(s.db(), [&]() -> Result<void> {
                    TRY(outbox::record_local_op(s, OpKind::SetPlayed{key_of(episode), true}));
                    TRY(outbox::record_checkpoint(s, id_of(1), "s1", false, 1, 1.0));
                    return base::fail("given up");
                });
                break;
            }
            case 9: case 10: {
                for (auto& remote : remotes) {
                    for (int n = static_cast<int>(random() % 3); n > 0; --n) remote.make(random);
                }
                std::vector<Op> pulled;
                for (auto& remote : remotes) {
                    for (auto& op : remote.batch(random)) pulled.push_back(std::move(op));
                }
                cursor += pulled.size();
                auto applied = outbox::apply_pulled_ops(s, pulled, cursor);
                ASSERT_TRUE(applied) << where << ": " << applied.error().full();
                ref.pull(pulled);
                break;
            }
            case 11: {
                const auto& from = history[snapshots_from + random() % (history.size() - snapshots_from)];
                const bool taken = ref.absorb(from);
                auto result = outbox::absorb_snapshot(s, sync_model::Snapshot{1, cursor, from});
                ASSERT_EQ(static_cast<bool>(result), taken) << where;
                absorbed += taken;
                break;
            }
            default: {
                static const double speeds[] = {1.0, 1.25, 2.0};
                (void)store::start_playback_session(s, id_of(episode), random() % 3 == 0 ? "s2" : "s1",
                                                    static_cast<std::int64_t>(random() % 5'000'000),
                                                    speeds[random() % 3]);
            }
            }
            ref.follow_outbox(s);
            history.push_back(ref.st);
            // Not every step is read on both: a connection then catches up on several changes,
            // or meets rows written over those it kept from a rolled-back write.
            if (random() % 3 != 0) expect_state(a, ref, where + " on the first connection");
            if (random() % 3 != 0) expect_state(b, ref, where + " on the second connection");
            if (step % 50 == 49) {
                Store fresh = *Store::open(path);
                expect_state(fresh, ref, where + " on a new connection");
            }
            if (testing::Test::HasFatalFailure()) return;
        }
        EXPECT_GT(absorbed, 0) << "seed " << seed;
    }
}

// Playing writes one row, whatever the size of the state; the log folds into the base once it
// grows, and the base is the state's own text.
TEST(SyncStateStorage, PlaybackKeepsOneRowAndTheLogFolds) {
    TempDir dir;
    Store s = *Store::open(dir / "lib.sqlite");
    seed_library(s);
    ASSERT_TRUE(store::start_playback_session(s, "e1", "sess", 0, 1.0));
    const auto base = *outbox::meta_get(s, "state");
    const auto rows = count(s, "SELECT count(*) FROM sync_state_log");
    for (int second = 1; second <= 300; ++second) ASSERT_TRUE(store::start_playback_session(s, "e1", "sess", second * 1000, 1.0));
    EXPECT_EQ(*outbox::meta_get(s, "state"), base);
    EXPECT_EQ(count(s, "SELECT count(*) FROM sync_state_log"), rows + 1);
    EXPECT_EQ(state::sorted_sessions(*outbox::load_state(s), key_of(1)).front().position_ms, 300'000u);

    // Recorded operations add rows until the log passes its size; then the whole state is written
    // as the base again, in its own JSON form, and the log starts over.
    std::int64_t most = 0;
    for (int i = 0; i < 1000 && count(s, "SELECT count(*) FROM sync_state_log") >= most; ++i) {
        most = std::max(most, count(s, "SELECT count(*) FROM sync_state_log"));
        ASSERT_TRUE(store::set_played(s, id_of(1 + i % episode_count), i % 2 == 0));
    }
    EXPECT_GT(most, 100);
    EXPECT_EQ(count(s, "SELECT count(*) FROM sync_state_log"), 0);
    Store fresh = *Store::open(dir / "lib.sqlite");
    EXPECT_EQ(*outbox::meta_get(fresh, "state"), sync_json::state_to_text(*outbox::load_state(fresh)));
    EXPECT_NE(*outbox::meta_get(fresh, "state"), base);
}

// A worker reads the state and hands it to the window's connection, which takes it up without
// reading it again and from then on catches up from it like from its own: after writes of
// another connection, its own writes and a fold of the log elsewhere.
TEST(SyncStateStorage, AHandedOverStateIsTakenUpByAnotherConnection) {
    TempDir dir;
    const auto path = dir / "lib.sqlite";
    Store a = *Store::open(path);
    seed_library(a);
    for (int e = 1; e <= 3; ++e) ASSERT_TRUE(store::set_played(a, id_of(e), true));
    ASSERT_GT(count(a, "SELECT count(*) FROM sync_state_log"), 0);

    Store job = *Store::open(path);
    const state::State* read = outbox::shared_state(job)->get();
    auto kept = outbox::hand_over_state(job);
    ASSERT_TRUE(kept) << kept.error().full();
    EXPECT_FALSE(outbox::state_cache(job).state) << "the worker's connection keeps nothing";
    Store window = *Store::open(path);
    outbox::take_up_state(window, std::move(*kept));
    EXPECT_EQ(outbox::shared_state(window)->get(), read) << "taken up, not read again";

    auto same_as = [&](Store& reference, const char* where) {
        Store fresh = *Store::open(path);
        EXPECT_EQ(sync_json::state_to_text(*outbox::load_state(window)),
                  sync_json::state_to_text(*outbox::load_state(reference)))
            << where;
        EXPECT_EQ(sync_json::state_to_text(*outbox::load_state(fresh)), sync_json::state_to_text(*outbox::load_state(reference)))
            << where << ", read afresh";
    };
    ASSERT_TRUE(store::set_current(a, id_of(4), false));
    ASSERT_TRUE(store::start_playback_session(a, id_of(5), "sess", 7000, 1.0));
    same_as(a, "after another connection's writes");
    ASSERT_TRUE(store::set_played(window, id_of(6), true));
    ASSERT_TRUE(store::start_playback_session(window, id_of(2), "sess", 9000, 1.0));
    same_as(window, "after its own writes");
    EXPECT_TRUE(state::played_flag(*outbox::load_state(a), key_of(6))) << "its writes reach the others";
    const auto base = *outbox::meta_get(a, "state_base");
    for (int i = 0; i < 1000 && *outbox::meta_get(a, "state_base") == base; ++i)
        ASSERT_TRUE(store::set_played(a, id_of(1 + i % episode_count), i % 2 == 0));
    ASSERT_NE(*outbox::meta_get(a, "state_base"), base) << "the log folded";
    same_as(a, "after a fold elsewhere");

    // A connection that keeps a state already goes on with its own; nothing handed is nothing.
    const state::State* own = outbox::shared_state(window)->get();
    Store second_job = *Store::open(path);
    outbox::take_up_state(window, *outbox::hand_over_state(second_job));
    EXPECT_EQ(outbox::shared_state(window)->get(), own);
    Store empty = *Store::open(path);
    outbox::take_up_state(empty, outbox::KeptState{});
    EXPECT_FALSE(outbox::state_cache(empty).state);
    same_as(a, "at the end");
}

TEST(SyncStateStorage, AnUnreadableLogRowIsACorruptState) {
    struct Row {
        const char* name;
        const char* kind;
        const char* entry;
    };
    for (const Row& row : {Row{"not json", "op", "{"}, Row{"not an operation", "op", "{}"},
                           Row{"session of a set_played", "session", nullptr}}) {
        TempDir dir;
        Store s = *Store::open(dir / "lib.sqlite");
        seed_library(s);
        ASSERT_TRUE(store::set_played(s, "e1", true));
        const std::string entry = row.entry ? row.entry : outbox_rows(s).begin()->second;
        ASSERT_TRUE(s.db().execute("INSERT INTO sync_state_log (token, kind, entry) VALUES (7, ?1, ?2)", row.kind, entry));
        Store other = *Store::open(dir / "lib.sqlite");
        auto loaded = outbox::load_state(other);
        ASSERT_FALSE(loaded) << row.name;
        EXPECT_EQ(loaded.error().message(), "stored sync state is corrupt") << row.name;
    }
}

// What one writer process reports after each committed write: the kind and its number.
struct Report {
    std::int32_t kind = 0; // 1 checkpoint, 2 played
    std::int32_t n = 0;
};

[[noreturn]] void write_until_killed(const std::filesystem::path& path, int fd, const std::string& session) {
    auto opened = Store::open(path);
    if (!opened) _exit(2);
    Store s = std::move(*opened);
    for (std::int32_t n = 1;; ++n) {
        if (!store::start_playback_session(s, "e1", session, std::int64_t{n} * 1000, 1.0)) _exit(3);
        Report r{1, n};
        if (write(fd, &r, sizeof r) != sizeof r) _exit(4);
        if (n % 3 == 0) {
            if (!store::set_played(s, "e2", n % 2 == 0)) _exit(5);
            r = Report{2, n};
            if (write(fd, &r, sizeof r) != sizeof r) _exit(4);
        }
        // As after a pass: the next checkpoint records a new operation instead of coalescing.
        if (n % 5 == 0) {
            auto sent = db::with_immediate(s.db(), [&]() -> Result<void> {
                return outbox::mark_pushed(s, TRY(s.db().query_one<std::uint64_t>("SELECT max(seq) FROM sync_outbox")));
            });
            if (!sent) _exit(6);
        }
    }
}

std::vector<Report> read_reports(int fd, std::size_t at_least) {
    std::vector<Report> reports;
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const auto n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() / sizeof(Report) >= at_least) break;
    }
    for (std::size_t at = 0; at + sizeof(Report) <= bytes.size(); at += sizeof(Report)) {
        Report r;
        std::memcpy(&r, bytes.data() + at, sizeof r);
        reports.push_back(r);
    }
    return reports;
}

// A writer killed at some point of its work: what it committed is there after reopening, and
// each table change came with its operation and its state.
TEST(SyncStateStorage, AKilledWriterLosesNothingCommitted) {
    TempDir dir;
    const auto path = dir / "lib.sqlite";
    {
        Store s = *Store::open(path);
        seed_library(s);
    }
    std::mt19937 random(7);
    std::set<std::string> bases;
    for (int round = 0; round < 10; ++round) {
        const std::string session = fmt::format("round-{}", round);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            write_until_killed(path, fds[1], session);
        }
        close(fds[1]);
        auto reports = read_reports(fds[0], 20 + random() % 200);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        for (auto& r : read_reports(fds[0], SIZE_MAX)) reports.push_back(r);
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " writer stopped by itself: " << status;

        std::int32_t last_checkpoint = 0;
        std::optional<bool> last_played;
        for (const auto& r : reports) {
            if (r.kind == 1) last_checkpoint = r.n;
            if (r.kind == 2) last_played = r.n % 2 == 0;
        }
        Store s = *Store::open(path);
        auto st = outbox::load_state(s);
        ASSERT_TRUE(st) << st.error().full();
        // Committed but not yet reported: at most the write after the last report.
        auto position = *s.db().query_one<std::int64_t>("SELECT position_ms FROM playback_checkpoints WHERE episode_id = 'e1'");
        EXPECT_GE(position, std::int64_t{last_checkpoint} * 1000) << "round " << round;
        EXPECT_LE(position, std::int64_t{last_checkpoint + 1} * 1000) << "round " << round;
        auto sessions = state::sorted_sessions(*st, key_of(1));
        auto mine = std::find_if(sessions.begin(), sessions.end(), [&](const auto& x) { return x.key.session == session; });
        ASSERT_NE(mine, sessions.end()) << "round " << round;
        EXPECT_EQ(static_cast<std::int64_t>(mine->position_ms), position) << "round " << round;
        // The newest operation of the session carries the same position.
        std::optional<std::uint64_t> pending;
        for (const auto& [seq, text] : outbox_rows(s)) {
            auto op = *sync_json::op_from_text(text);
            const auto* cp = std::get_if<OpKind::Checkpoint>(&op.kind.kind);
            if (cp && cp->session == session) pending = cp->position_ms;
        }
        EXPECT_EQ(pending, std::optional(static_cast<std::uint64_t>(position))) << "round " << round;
        if (last_played) {
            const bool played = count(s, "SELECT played FROM episodes WHERE id = 'e2'") == 1;
            EXPECT_EQ(state::played_flag(*st, key_of(2)), played) << "round " << round;
        }
        // Every recorded operation counts in the state, and no more.
        EXPECT_EQ(static_cast<std::int64_t>(state::version_of(st->version, "dev-a")),
                  count(s, "SELECT max(seq) FROM sync_outbox"))
            << "round " << round;
        bases.insert(**outbox::meta_get(s, "state_base"));
    }
    EXPECT_GT(bases.size(), 1u) << "the log never folded";
}

} // namespace
