#pragma once

// A thin owning layer over the SQLite C API: one Connection per thread, prepared statements from
// an LRU cache of the connection, typed parameter binding and column reading, and transactions
// that roll back on every path that does not commit (nested ones as savepoints).
//
//     auto st = TRY(db.prepare("SELECT id, title FROM subscriptions WHERE feed_url = ?1"));
//     TRY(st.bind_all(url));
//     while (TRY(st.step())) rows.push_back({TRY(st.get<std::string>(0)), TRY(st.get<std::string>(1))});
//
// or, for the common shapes:
//
//     auto title = TRY(db.query_optional<std::string>("SELECT title FROM subscriptions WHERE id = ?1", id));
//     TRY(db.execute("DELETE FROM saved_episodes WHERE episode_id = ?1", id));
//     TRY(db::with_immediate(db, [&]() -> Result<void> { ...; return {}; }));

#include "base/error.hpp"

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// Typed cause carried by every error that SQLite itself reported.
struct SqliteError {
    int code = 0;          // primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...)
    int extended_code = 0; // extended result code
    bool is_busy() const;
    bool is_constraint() const;
};

// Typed cause of a query that had to return one row and returned none.
struct NoRows {};

class Connection;
class ChangeLog;
struct PendingChanges;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class... T>
using row_type = std::conditional_t<sizeof...(T) == 1, std::tuple_element_t<0, std::tuple<T...>>, std::tuple<T...>>;

// A prepared statement borrowed from its connection's cache. Destroying it resets the statement,
// clears its bindings and hands it back to the cache.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    Result<void> bind_null(int index);
    Result<void> bind(int index, std::nullptr_t) { return bind_null(index); }
    Result<void> bind(int index, std::string_view text);
    Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Result<void> bind(int index, std::uint32_t value) { return bind(index, static_cast<std::int64_t>(value)); }
    // Unsigned counts above the signed 64-bit range cannot be stored and fail here.
    Result<void> bind(int index, std::uint64_t value);
    Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Result<void> bind(int index, double value);
    template <class T>
    Result<void> bind(int index, const std::optional<T>& value) {
        if (!value) return bind_null(index);
        return bind(index, *value);
    }

    // Binds the arguments to ?1, ?2, ... in order.
    template <class... A>
    Result<void> bind_all(const A&... args) {
        int index = 0;
        Result<void> r;
        ((r.has_value() ? (void)(r = bind(++index, args)) : (void)0), ...);
        return r;
    }

    // Advances to the next row: true when a row is ready, false when done.
    Result<bool> step();
    // Steps until done, for statements that return no rows.
    Result<void> run();

    // Typed column reading. Supported types and what they accept:
    //   std::string                 TEXT holding valid UTF-8 (NULL is an error)
    //   std::int64_t                INTEGER (REAL is an error)
    //   std::uint64_t               INTEGER of 0 or more (a count)
    //   std::uint32_t               INTEGER from 0 to 4294967295
    //   bool                        INTEGER, any value but 0 is true
    //   double                      INTEGER (converted) or REAL
    //   std::optional<T>            NULL as nullopt, else as T
    template <class T>
    Result<T> get(int column) const {
        if constexpr (is_optional<T>::value) {
            if (is_null(column)) return T();
            return T(TRY(get<typename T::value_type>(column)));
        } else if constexpr (std::is_same_v<T, std::string>) {
            return get_text(column);
        } else if constexpr (std::is_same_v<T, bool>) {
            return get_flag(column);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return get_int64(column);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            return get_count(column);
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
            return get_uint32(column);
        } else if constexpr (std::is_same_v<T, double>) {
            return get_real(column);
        } else {
            static_assert(sizeof(T) == 0, "unsupported column type");
        }
    }

    Result<std::string> get_text(int column) const;
    // The same check as get_text without a copy: valid until the next step or reset.
    Result<std::string_view> get_text_view(int column) const;
    Result<bool> get_flag(int column) const;
    Result<std::int64_t> get_int64(int column) const;
    Result<std::uint64_t> get_count(int column) const;
    Result<std::uint32_t> get_uint32(int column) const;
    Result<double> get_real(int column) const;

    int column_count() const;
    bool is_null(int column) const;
    sqlite3_stmt* handle() const { return stmt_; }

private:
    friend class Connection;
    Statement(Connection* owner, std::string sql, sqlite3_stmt* stmt)
        : owner_(owner), sql_(std::move(sql)), stmt_(stmt) {}
    Error error_here(std::string what) const;

    Connection* owner_ = nullptr;
    std::string sql_;
    sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
public:
    // Statements kept prepared. Storing a feed alone runs about thirty different statements
    // (the show, its episodes, links, artwork, the operation log, the transaction's own); a
    // cache smaller than one such pass compiles each of them again for every feed.
    static constexpr std::size_t statement_cache_size = 64;

    // Opens with the given SQLite open flags. The Unicode lower() is registered on every
    // connection, since SQLite's own folds ASCII only and the local search relies on it.
    static Result<Connection> open(const std::string& path, int flags);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    ~Connection();

    // A statement that finds the write lock taken tries again every millisecond for up to
    // `ms`, counted meanwhile among the writers waiting in change_log(). (SQLite's own timeout
    // sleeps up to 100 ms between tries, missing the short gaps a worker writing in steps leaves.)
    Result<void> set_busy_timeout(int ms);

    // Executes a batch of statements (no parameters, no rows).
    Result<void> exec(std::string_view sql);

    // A commit that leaves the write-ahead log at this many frames or more, some of them written
    // since the latest copy and not in the database file, copies the log into the file before it
    // returns (the size at which SQLite's own automatic checkpoint runs, which this replaces on
    // every connection), unless a long write of this process into the file runs now: that one
    // copies it itself (LongWrite). So a statement setting "PRAGMA wal_autocheckpoint" would put
    // SQLite's own back and must not be run.
    static constexpr std::int64_t autocheckpoint_frames = 1000;
    // The most the write-ahead log's file keeps once a copy has cut it back (about what
    // autocheckpoint_frames take); a long write grows it past that.
    static constexpr std::int64_t log_file_limit = 4 * 1024 * 1024;
    // Copies what the write-ahead log holds into the database file, without the write lock and
    // without waiting for readers: "PASSIVE" checkpoints, again while commits made meanwhile add
    // frames (a bounded number of times), until one ends at the log's end. Then the log starts
    // over from its beginning with a commit of this connection that changes nothing, which SQLite
    // lets the first write after a whole copy make: so the log does not grow on however fast
    // others write. With `cut_back`, a log's file past log_file_limit is cut back to it, a step
    // at each restart (unless a long write runs): each step holds the write lock while the file is
    // cut and the new log's header reaches the disk, which another writer may wait for, so that
    // is for a copy made while the window does not write. Every checkpoint of the program runs
    // here, the automatic ones too (those cut nothing), or in empty_log. Another checkpoint running now is no
    // failure: it copies the same. Gives the frames the log holds and how many of them are in
    // the file now.
    struct Checkpoint {
        std::int64_t log_frames = 0;
        std::int64_t copied_frames = 0;
    };
    Result<Checkpoint> checkpoint_passive(bool cut_back = false);
    // Before a close that copies nothing (SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE): copies what is left
    // of the log into the file and cuts the log's file to nothing, as SQLite's own close does, but
    // without taking the whole file, so that no frame stays in a log beside the file once it is
    // closed: SQLite would read such a log over whatever file is at the path at the next opening,
    // a backup restored meanwhile too. Waits a few milliseconds at most for other connections;
    // false when one still reads from the log (the last close then empties it).
    Result<bool> empty_log();
    // The frames of the write-ahead log not yet in the file, as this process's commits and
    // checkpoints of the file, by whatever connection, left it (change_log()->log_state()).
    std::int64_t log_frames_to_copy() const;
    // This connection's commits that wrote into the write-ahead log so far.
    std::uint64_t log_commits() const;
    // This connection's commits no longer copy the log into the file however long it grows:
    // another connection's checkpoint_passive does, when change_log()->log_state() says it is
    // due. For a connection whose every commit must return within a frame; a checkpoint waits for
    // the disk twice.
    void leave_checkpoints_to_others();
    // Writes what the write-ahead log holds through to the disk, as a commit at
    // "synchronous = FULL" does before it returns; outside any lock, so no other writer waits.
    Result<void> sync_log();
    // A prepared statement for this exact SQL text, from the cache when it holds one. A text
    // whose statement is borrowed now (still stepping) gets a statement of its own.
    Result<Statement> prepare(std::string_view sql);
    // Statements compiled on this connection so far (cache misses).
    std::uint64_t statements_compiled() const { return compiled_; }

    // Runs one statement with its parameters; returns the number of rows changed.
    template <class... A>
    Result<std::int64_t> execute(std::string_view sql, const A&... args) {
        auto st = TRY(prepare(sql));
        TRY(st.bind_all(args...));
        TRY(st.run());
        return changes();
    }

    // One row of one or more columns, or nullopt when the query returns no row.
    template <class... T, class... A>
    auto query_optional(std::string_view sql, const A&... args) -> Result<std::optional<row_type<T...>>> {
        auto st = TRY(prepare(sql));
        TRY(st.bind_all(args...));
        if (!TRY(st.step())) return std::optional<row_type<T...>>();
        return std::optional<row_type<T...>>(TRY(read_row<T...>(st, 0)));
    }

    // Exactly one row; none is an error with the NoRows cause ("query returned no rows").
    template <class... T, class... A>
    auto query_one(std::string_view sql, const A&... args) -> Result<row_type<T...>> {
        auto row = TRY(query_optional<T...>(sql, args...));
        if (!row) return base::fail_with(NoRows{}, "query returned no rows");
        return std::move(*row);
    }

    // Every row, read into memory; the first row that fails a conversion fails the query.
    template <class... T, class... A>
    auto query_all(std::string_view sql, const A&... args) -> Result<std::vector<row_type<T...>>> {
        auto st = TRY(prepare(sql));
        TRY(st.bind_all(args...));
        std::vector<row_type<T...>> rows;
        while (TRY(st.step())) rows.push_back(TRY(read_row<T...>(st, 0)));
        return rows;
    }

    template <class... T>
    static Result<row_type<T...>> read_row(const Statement& st, int first) {
        if constexpr (sizeof...(T) == 1) {
            return st.get<T...>(first);
        } else {
            return read_tuple<T...>(st, first, std::index_sequence_for<T...>{});
        }
    }

    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;
    // The log of what this process's commits changed in this connection's database file.
    const std::shared_ptr<ChangeLog>& change_log() const;
    bool in_transaction() const;
    sqlite3* handle() const { return db_; }

    // An error carrying SQLite's current message and codes for this connection.
    Error last_error(std::string_view what = {}) const;

private:
    friend class Statement;
    friend class LongWrite;
    Connection();
    // The long writes open on this connection.
    int& long_writes();
    void give_back(std::string sql, sqlite3_stmt* stmt);
    void close();
    // After every call that can end a transaction: hands a finished commit's changes to the log.
    void after_statement();

    template <class... T, std::size_t... I>
    static Result<std::tuple<T...>> read_tuple(const Statement& st, int first, std::index_sequence<I...>) {
        std::tuple<Result<T>...> parts{st.get<T>(first + static_cast<int>(I))...};
        std::optional<Error> err;
        ((std::get<I>(parts).has_value() || err ? (void)0 : (void)(err = std::get<I>(parts).error())), ...);
        if (err) return base::fail(std::move(*err));
        return std::tuple<T...>{std::move(*std::get<I>(parts))...};
    }

    sqlite3* db_ = nullptr;
    std::uint64_t compiled_ = 0;
    // Most recently used first; the map points into the list.
    std::list<std::pair<std::string, sqlite3_stmt*>> cache_;
    std::unordered_map<std::string_view, decltype(cache_)::iterator> index_;
    // Filled by SQLite's pre-update, commit and rollback hooks; on the heap, where they point.
    std::unique_ptr<PendingChanges> pending_;
};

// A transaction that rolls back when it goes out of scope without a successful commit. Opened
// while the connection is already inside a transaction, it is a savepoint of that transaction:
// its commit keeps its writes for the outer commit, its rollback undoes only its own. So a step
// that is one transaction on its own (storing a feed) stays whole or absent inside a larger one
// (an import committing many feeds at a time).
class Transaction {
public:
    // "BEGIN IMMEDIATE": takes the write lock now. Every write transaction uses this, since a
    // deferred transaction that has read cannot upgrade to a writer in WAL mode once another
    // connection has written; SQLite then reports SQLITE_BUSY at once, without the busy wait.
    static Result<Transaction> immediate(Connection& db);
    // "BEGIN DEFERRED": for transactions that only read, to see one snapshot.
    static Result<Transaction> deferred(Connection& db);

    Transaction(Transaction&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), savepoint_(other.savepoint_) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction() { rollback(); }

    // COMMIT; when it fails while the connection is still inside the transaction, ROLLBACK. A
    // savepoint is released into the outer transaction.
    Result<void> commit();
    // ROLLBACK when the connection is still inside the transaction; its own failure is ignored.
    // A savepoint rolls back to where it began.
    void rollback();
    bool is_savepoint() const { return savepoint_; }

private:
    Transaction(Connection* db, bool savepoint) : db_(db), savepoint_(savepoint) {}
    static Result<Transaction> begin(Connection& db, std::string_view begin_sql);
    Connection* db_;
    bool savepoint_ = false;
};

// A write of many short commits into one file, which no other writer should wait for whole: a
// long feed's steps, an import's groups. Its commits do not wait for the disk to confirm them
// ("synchronous = NORMAL"): that sync would hold the write lock, and every writer waiting
// behind it (the window's edits), for as long as the disk takes. Nor does each commit copy the
// write-ahead log into the file, which would write the pages every step touches (those of the
// random episode ids' index above all) once a step: the log is copied from this connection,
// outside the lock, once it holds checkpoint_frames frames not copied and at the end, and
// meanwhile no other connection's commit copies it. finish() writes everything committed
// through to the disk before it returns: a crash of the program loses nothing committed, and
// a power loss nothing committed before finish() returned. One begun while another is open on
// the connection (a long feed's steps inside an import) is part of that one, which finishes both.
class LongWrite {
public:
    static constexpr std::int64_t checkpoint_frames = 16384;

    static Result<LongWrite> begin(Connection& db);
    LongWrite(LongWrite&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), synchronous_(other.synchronous_), joined_(other.joined_) {}
    LongWrite& operator=(LongWrite&&) = delete;
    LongWrite(const LongWrite&) = delete;
    // Finishes, if finish() was not called, its failure ignored.
    ~LongWrite();

    // After each commit of the write: copies the log into the file once enough has gathered.
    void committed();
    // Syncs the log to the disk and copies it into the file; the connection commits as before.
    Result<void> finish();

private:
    LongWrite(Connection* db, std::int64_t synchronous, bool joined)
        : db_(db), synchronous_(synchronous), joined_(joined) {}
    Connection* db_;
    std::int64_t synchronous_;
    bool joined_;
};

// Runs body inside a BEGIN IMMEDIATE transaction (a savepoint inside an open one): commits when
// it succeeds, rolls back when it or the commit fails.
template <class F>
auto with_immediate(Connection& db, F&& body) -> decltype(body()) {
    auto tx = TRY(Transaction::immediate(db));
    auto result = body();
    if (!result) return result;
    TRY(tx.commit());
    return result;
}

template <class F>
auto with_deferred(Connection& db, F&& body) -> decltype(body()) {
    auto tx = TRY(Transaction::deferred(db));
    auto result = body();
    if (!result) return result;
    TRY(tx.commit());
    return result;
}

} // namespace db
