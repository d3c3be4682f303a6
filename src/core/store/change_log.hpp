#pragma once

// What the committed writes of this process changed in one database file. Every Connection
// reports the rows its commits inserted, updated or deleted (by table and rowid) once the commit
// has happened; a reader that keeps rows in memory between queries asks which rows of a table
// changed after the last commit it had seen, and reads only those again.
//
// Only connections of this process report: the library lock keeps other processes away from a
// library. A reader that finds the log no longer reaching back far enough reads everything.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {

// What names one database file whatever its path (links, relative and absolute paths): its
// device and inode; none for an in-memory database.
std::optional<std::string> file_key(const std::string& path);

class ChangeLog {
public:
    // A whole table counts as changed when one commit changes more rows of it than this.
    static constexpr std::size_t max_rows_per_commit = 8192;
    // Entries kept; past it, the oldest commits are forgotten.
    static constexpr std::size_t max_entries = 200'000;

    // The log shared by every connection of this process to the file at `path` (the same file
    // under another name too); a private one for an in-memory or temporary database.
    static std::shared_ptr<ChangeLog> for_file(const std::string& path);

    // Counts published commits; 0 before the first.
    std::uint64_t generation() const;
    // The (table, rowid) entries kept.
    std::size_t entries() const;

    // The rowids of `table` that commits after `since` up to and including `upto` changed (in
    // no particular order, possibly repeated), or nullopt when the whole table may have
    // changed or the log no longer holds those commits.
    std::optional<std::vector<std::int64_t>> rows_changed(std::string_view table, std::uint64_t since,
                                                          std::uint64_t upto) const;
    // Whether any commit after `since` up to `upto` changed `table` (true when unknown).
    bool table_changed(std::string_view table, std::uint64_t since, std::uint64_t upto) const;

    // One commit's changes: (index into `tables`, rowid) pairs; a rowid of whole_table stands
    // for every row of its table.
    static constexpr std::int64_t whole_table = INT64_MIN;
    void publish(const std::vector<std::string>& tables,
                 const std::vector<std::pair<std::uint32_t, std::int64_t>>& changes);
    // After a change that no row reports (VACUUM renumbers rows): every reader reads everything.
    void forget_all();

    // The writers of this process that wait for the file's write lock now. SQLite lets the
    // first one to try in, not the first to wait, so a worker that writes in short steps asks
    // here before each step and lets a waiting writer (the window's) in first.
    void writer_waits();
    void writer_done();
    // Returns once no writer of this process waits for the lock, or after `limit`.
    void let_waiting_writers_in(std::chrono::milliseconds limit) const;
    // How many wait now.
    std::size_t writers_waiting() const;

    // The long writes of this process into the file now (db::LongWrite): while one runs, it
    // copies the write-ahead log into the file itself, and no other connection's commit does.
    void long_write_begins();
    void long_write_ends();
    bool long_write_running() const;

    // The file's write-ahead log as SQLite reported it to this process's connections: the frames
    // each commit left in it (the WAL hook) and the frames each checkpoint found in the file.
    // No other process writes a library, so these are the log's own state, whichever connection
    // wrote or copied last; one connection's count goes stale as soon as another's commit
    // starts the log over.
    struct LogState {
        std::int64_t frames = 0; // in the log, counted from its start
        std::int64_t copied = 0; // of those, in the database file
        // Commits into the log so far, and how many of them the latest copy had seen when it
        // found the log whole (or gave up): a copy's own write that starts the log over is none.
        std::uint64_t writes = 0;
        std::uint64_t writes_seen_by_copy = 0;
        // Times a commit found the log started over.
        std::uint64_t restarts = 0;
        // The size of the log's file as the latest copy left it.
        std::int64_t file_bytes = 0;

        std::int64_t frames_to_copy() const { return frames > copied ? frames - copied : 0; }
        // A copy has something to do: frames not in the file, some of them written since the
        // latest copy, and the log past `long_log` frames or not grown for a while (`quiet`).
        bool copy_due(std::int64_t long_log, bool quiet) const {
            return writes != writes_seen_by_copy && frames_to_copy() > 0 && (frames >= long_log || quiet);
        }
    };
    LogState log_state() const;
    // A commit left `frames` in the log; no more than before means it started the log over, with
    // nothing of the new log in the file yet. `by_copy`: the copy's own restart.
    void log_written(std::int64_t frames, bool by_copy);
    // A checkpoint that began when the log was as `before` says found `frames` in it and `copied`
    // of them in the file. A restart since means the counts are an earlier log's, and are
    // dropped. `copy_over`: the copy ends with this checkpoint, having seen the writes of `before`.
    void log_copied(const LogState& before, std::int64_t frames, std::int64_t copied, bool copy_over);
    // A copy left the log's file at `bytes`.
    void log_file_is(std::int64_t bytes);

private:
    struct Entry {
        std::uint64_t generation;
        std::uint32_t table;
        std::int64_t rowid;
    };
    std::uint32_t table_id_locked(std::string_view table);
    std::optional<std::uint32_t> find_table_locked(std::string_view table) const;

    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::uint64_t forgotten_up_to_ = 0; // commits up to this one may be missing from entries_
    std::vector<std::string> tables_;
    std::deque<Entry> entries_;

    mutable std::mutex waiting_mutex_;
    mutable std::condition_variable no_writer_waits_;
    std::size_t writers_waiting_ = 0;

    std::atomic<std::size_t> long_writes_{0};
    mutable std::mutex log_mutex_;
    LogState log_;
};

// What one connection's open transaction changed so far; handed to its log at commit.
struct PendingChanges {
    std::shared_ptr<ChangeLog> log;
    std::vector<std::string> tables;
    std::vector<std::size_t> counts; // rows recorded per table
    std::vector<std::pair<std::uint32_t, std::int64_t>> changes;
    bool committed = false;
    // Whether the connection's file is held as damaged (damaged_files.hpp), as last taken up.
    std::string file_key;          // the file's device, inode and path; empty for an in-memory database
    std::uint64_t damage_seen = 0; // the generation of the damaged files last taken up
    bool writes_held = false;      // query_only is on because the file is damaged
    // The connection waits for the write lock (counted in the log's writers waiting).
    bool waiting_for_lock = false;
    int busy_timeout_ms = 0;
    // Long writes open on this connection (db::LongWrite); those inside the first join it.
    int long_writes = 0;
    // The log this connection's commits grow is copied into the file by another connection
    // (Connection::leave_checkpoints_to_others).
    bool checkpoints_elsewhere = false;
    // The frames this connection's last commit left in the write-ahead log, and its commits that
    // wrote into it.
    std::int64_t log_frames = 0;
    std::uint64_t log_commits = 0;
    // A commit of this connection left a copy of the log due; it runs once the statement is over.
    bool copy_due = false;
    // The connection copies the log now: its write that starts the log over is the copy's own.
    bool copying = false;

    void record(const char* table, std::int64_t rowid);
    void clear();
    // Called when the connection is in autocommit mode again: publishes a finished commit.
    void publish_if_committed();
};

} // namespace db
