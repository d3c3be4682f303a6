// The copy of a library's write-ahead log into its file (db::Connection::checkpoint_passive), as
// the commits of many connections of the process make it: the log's file stays small while they
// write, a long write's log comes back within the bound once it ends, and a process killed at any
// moment of its writes and copies loses none of the commits it was told had happened.

#include "core/store/change_log.hpp"
#include "core/store/db.hpp"
#include "core/store/store.hpp"
#include "support/long_write_commits.hpp"
#include "support/sqlite_writes.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using test_support::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uintmax_t log_bound = 8 * 1024 * 1024;

std::uintmax_t log_size(const fs::path& database) {
    std::error_code ec;
    const auto size = fs::file_size(database.string() + "-wal", ec);
    return ec ? 0 : size;
}

// The window's connection as the program sets it up: its commits neither wait for the disk nor
// copy the log.
Store window_store(const fs::path& path) {
    Store s = *Store::open(path);
    EXPECT_TRUE(s.db().exec("PRAGMA synchronous = NORMAL"));
    s.db().leave_checkpoints_to_others();
    return s;
}

// A worker's steps, one at a time at the test's word, each a commit that may copy the log: the
// first page the copy writes into the file waits there while the test commits on other
// connections (it overtakes the copy), then it goes on.
class SteppedWorker {
public:
    explicit SteppedWorker(const fs::path& path) : thread_([this, path] { run(path); }) {
        test_support::on_database_write([this] {
            std::unique_lock lock(mutex_);
            if (!armed_ || std::this_thread::get_id() != thread_.get_id()) return;
            armed_ = false;
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !held_; });
        });
    }
    ~SteppedWorker() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
            held_ = false;
        }
        changed_.notify_all();
        thread_.join();
        test_support::on_database_write({});
    }

    // Runs one step; when its commit copies the log, `overtake` runs while the copy stands.
    // False when the step failed.
    bool step(const std::function<void()>& overtake) {
        std::unique_lock lock(mutex_);
        armed_ = true;
        ++asked_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return held_ || done_ == asked_; });
        if (held_) {
            lock.unlock();
            overtake();
            lock.lock();
            ++overtaken_;
            held_ = false;
            changed_.notify_all();
            changed_.wait(lock, [&] { return done_ == asked_; });
        }
        armed_ = false;
        return ok_;
    }
    int overtaken() const { return overtaken_; }

private:
    void run(const fs::path& path) {
        Store s = *Store::open(path);
        // Its commits need not wait for the disk here: what is looked at is its copies.
        const bool set_up = s.db().exec("PRAGMA synchronous = NORMAL").has_value();
        int n = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return ending_ || asked_ > done_; });
                if (ending_) return;
            }
            // About forty pages a commit, a refresh storing a feed.
            const bool ok = db::with_immediate(s.db(), [&]() -> Result<void> {
                                for (int i = 0; i < 10; ++i) TRY(s.db().execute("INSERT INTO feed VALUES (?1, randomblob(14000))", ++n));
                                return {};
                            }).has_value();
            std::lock_guard lock(mutex_);
            ok_ = ok_ && set_up && ok;
            ++done_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool held_ = false;
    bool ending_ = false;
    bool ok_ = true;
    int asked_ = 0;
    int done_ = 0;
    int overtaken_ = 0;
    std::thread thread_;
};

// A refresh storing feed after feed, the window's keys and the audio worker's saved position
// between its commits, and each copy that a refresh's commit makes overtaken by a commit of the
// other two: the copy goes on to the log's end and starts the log over, and the log's file stays
// small.
TEST(LogCopy, CommitsOfOtherConnectionsDuringACopyLeaveTheLogSmall) {
    test_support::count_sqlite_writes();
    TempDir dir;
    const fs::path path = dir / "lib.sqlite";
    Store window = window_store(path);
    Store audio = *Store::open(path);
    ASSERT_TRUE(window.db().exec("CREATE TABLE feed (n INTEGER PRIMARY KEY, body BLOB);"
                                 "CREATE TABLE keys (n INTEGER PRIMARY KEY, played INTEGER);"
                                 "INSERT INTO keys VALUES (1, 0);"
                                 "CREATE TABLE position (n INTEGER PRIMARY KEY, ms INTEGER);"
                                 "INSERT INTO position VALUES (1, 0);"));
    std::uintmax_t largest = 0;
    int round = 0;
    auto overtake = [&] {
        ASSERT_TRUE(window.db().execute("UPDATE keys SET played = 1 - played"));
        ASSERT_TRUE(audio.db().execute("UPDATE position SET ms = ?1", ++round));
    };
    {
        SteppedWorker refresh(path);
        for (int step = 0; step < 250; ++step) {
            ASSERT_TRUE(refresh.step(overtake));
            overtake();
            largest = std::max(largest, log_size(path));
        }
        EXPECT_GT(refresh.overtaken(), 3) << "copies ran, and were overtaken";
    }
    const auto log = window.db().change_log()->log_state();
    std::printf("[ log      ] 250 commits of a refresh, 500 of the window and the audio worker: the -wal %ju bytes at "
                "its end, %ju at most; the log started over %ju times\n",
                log_size(path), largest, static_cast<std::uintmax_t>(log.restarts));
    EXPECT_LE(largest, log_bound);
}

// A long write copies its log only past many frames, and meanwhile no other commit copies it:
// its log grows past the bound. A copy asked to cut the log's file back cuts nothing while the
// long write runs, nor does the long write's own end (the window may be writing), and cuts it
// back within the limit once the long write has ended, in steps; commits go on meanwhile.
TEST(LogCopy, ALongWritesLogIsCutBackInStepsOnceItHasEnded) {
    TempDir dir;
    const fs::path path = dir / "lib.sqlite";
    Store writer = *Store::open(path);
    Store window = window_store(path);
    Store copier = *Store::open(path);
    ASSERT_TRUE(writer.db().exec("CREATE TABLE t (v BLOB)"));
    auto long_write = db::LongWrite::begin(writer.db());
    ASSERT_TRUE(long_write) << long_write.error().full();
    // The window's commits between the long write's.
    test_support::commit_long_write(writer, *long_write, "t", [&] { ASSERT_TRUE(window.db().execute("INSERT INTO t VALUES (1)")); });
    const auto during = log_size(path);
    ASSERT_GT(during, log_bound) << "the long write's log grew past the bound";
    ASSERT_TRUE(copier.db().checkpoint_passive(true));
    EXPECT_EQ(log_size(path), during) << "cut while the long write runs";
    ASSERT_TRUE(long_write->finish());
    EXPECT_GE(log_size(path), during) << "cut by the long write's end";
    ASSERT_TRUE(window.db().execute("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(copier.db().checkpoint_passive(true));
    std::printf("[ log      ] a long write of %ju bytes of log: the -wal %ju bytes once a copy has cut it back\n", during,
                log_size(path));
    EXPECT_LE(log_size(path), static_cast<std::uintmax_t>(db::Connection::log_file_limit));
    ASSERT_TRUE(window.db().execute("INSERT INTO t VALUES (3)"));
    EXPECT_EQ(*writer.db().query_one<std::int64_t>("SELECT count(*) FROM t"), 30 * 25 + 32);
}

// A copy that finds the log whole but the write lock taken (a long transaction of another
// connection) leaves the log's restart to the next writer after a short wait, and stands among
// the writers waiting for the lock no longer than it waits: a worker writing in steps lets such
// writers in first.
TEST(LogCopy, ACopyThatCannotStartTheLogOverLeavesItAndWaitsNoMore) {
    TempDir dir;
    const fs::path path = dir / "lib.sqlite";
    Store copier = *Store::open(path);
    Store other = *Store::open(path);
    ASSERT_TRUE(other.db().exec("CREATE TABLE t (v BLOB); INSERT INTO t VALUES (randomblob(9000));"));
    auto tx = db::Transaction::immediate(other.db());
    ASSERT_TRUE(tx);
    const auto copied = copier.db().checkpoint_passive();
    ASSERT_TRUE(copied) << copied.error().full();
    EXPECT_EQ(copied->copied_frames, copied->log_frames) << "copied whole";
    EXPECT_GT(copied->log_frames, 1) << "not started over";
    EXPECT_EQ(copier.db().change_log()->writers_waiting(), 0u);
    ASSERT_TRUE(other.db().execute("INSERT INTO t VALUES (1)"));
    EXPECT_TRUE(tx->commit());
}

// The writer's side of the kill test: the window's commits one after another, each told to the
// parent once it has returned, while another connection copies the log again and again.
[[noreturn]] void write_until_killed(const fs::path& path, int told) {
    Store window = window_store(path);
    std::atomic<bool> stop{false};
    std::thread copier([&] {
        Store copy = *Store::open(path);
        while (!stop) (void)copy.db().checkpoint_passive();
    });
    for (std::int64_t n = 1;; ++n) {
        if (!window.db().execute("INSERT INTO acknowledged VALUES (?1, randomblob(3000))", n)) break;
        if (::write(told, &n, sizeof n) != sizeof n) break;
    }
    stop = true;
    copier.join();
    ::_exit(1);
}

// A process killed at any moment of its commits and of the copies of its log (a copy's rounds,
// its restart of the log, the log's cut) loses no commit it had been told had happened.
TEST(LogCopy, AProcessKilledWhileItWritesAndCopiesLosesNoAcknowledgedCommit) {
    for (const std::int64_t kill_after : {1, 150, 900, 1700, 2600, 4100}) {
        SCOPED_TRACE(kill_after);
        TempDir dir;
        const fs::path path = dir / "lib.sqlite";
        ASSERT_TRUE(Store::open(path)->db().exec("CREATE TABLE acknowledged (n INTEGER PRIMARY KEY, body BLOB)"));
        int told[2];
        ASSERT_EQ(::pipe(told), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(told[0]);
            write_until_killed(path, told[1]);
        }
        ::close(told[1]);
        std::int64_t acknowledged = 0;
        std::int64_t n = 0;
        bool killed = false;
        for (;;) {
            pollfd ready{told[0], POLLIN, 0};
            if (::poll(&ready, 1, 60'000) != 1 || ::read(told[0], &n, sizeof n) != sizeof n) break;
            acknowledged = n;
            if (!killed && acknowledged >= kill_after) {
                ::kill(child, SIGKILL);
                killed = true;
            }
        }
        ::close(told[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(killed) << "the writer ended before its kill: " << status;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        auto reopened = Store::open(path);
        ASSERT_TRUE(reopened) << reopened.error().full();
        EXPECT_EQ(*reopened->db().query_one<std::int64_t>("SELECT count(*) FROM acknowledged WHERE n <= ?1", acknowledged),
                  acknowledged);
        EXPECT_EQ(*reopened->db().query_one<std::string>("PRAGMA integrity_check"), "ok");
    }
}

} // namespace
