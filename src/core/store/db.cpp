#include "core/store/db.hpp"

#include "base/unicode.hpp"
#include "core/store/change_log.hpp"
#include "core/store/damaged_files.hpp"
#include "core/store/held_connections.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
// The pre-update hook reports every row change, also those of a DELETE without WHERE on a table
// that nothing references (which the update hook misses) and of REPLACE conflicts.
#define SQLITE_ENABLE_PREUPDATE_HOOK
#include <sqlite3.h>

namespace db {

bool SqliteError::is_busy() const { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }
bool SqliteError::is_constraint() const { return code == SQLITE_CONSTRAINT; }
bool is_damage(const SqliteError& error) { return error.code == SQLITE_CORRUPT || error.code == SQLITE_NOTADB; }

namespace {

Error sqlite_error(sqlite3* db, int rc, std::string_view what) {
    int extended = db ? sqlite3_extended_errcode(db) : rc;
    if ((extended & 0xff) != (rc & 0xff)) extended = rc;
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (is_damage(SqliteError{rc & 0xff, extended})) hold_damaged_file(db, message);
    // query_only's refusal, and a commit turned into a rollback, on a held file: the reason is
    // the damage, not a read-only file.
    bool refused = false;
    if ((rc & 0xff) == SQLITE_READONLY || extended == SQLITE_CONSTRAINT_COMMITHOOK) refused = refuses_writes_for_damage(db);
    if (refused) message = std::string(refused_write_text);
    if (!what.empty()) message = fmt::format("{}: {}", what, message);
    Error error = Error::with_cause(SqliteError{rc & 0xff, extended}, std::move(message));
    if (refused) error.add_cause(HeldDamaged{});
    return error;
}

// SQLite's built-in lower() folds ASCII only; searches compare LOWER(...) LIKE LOWER(...), so
// the full Unicode mapping is installed in its place.
void unicode_lower(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    int bytes = sqlite3_value_bytes(argv[0]);
    if (!text) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    std::string lowered = base::unicode::to_lower(std::string_view(text, static_cast<std::size_t>(bytes)));
    sqlite3_result_text64(ctx, lowered.data(), lowered.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void on_change(void* pending, sqlite3*, int op, const char* database, const char* table, sqlite3_int64 old_rowid,
               sqlite3_int64 new_rowid) {
    if (std::strcmp(database, "main") != 0) return;
    auto& changes = *static_cast<PendingChanges*>(pending);
    if (op != SQLITE_INSERT) changes.record(table, old_rowid);
    if (op == SQLITE_INSERT || (op == SQLITE_UPDATE && new_rowid != old_rowid)) changes.record(table, new_rowid);
}

// VACUUM may give rows new rowids without reporting any change.
bool is_vacuum(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    constexpr std::string_view word = "vacuum";
    if (sql.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(sql[i + k])) != word[k]) return false;
    }
    return true;
}

// A commit into a held file becomes a rollback, whenever its transaction began and whenever its
// statements were prepared: query_only is taken up as statements are prepared, and a transaction
// open when the damage was met, or a statement prepared before it, would otherwise still commit.
int on_commit(void* pending) {
    auto& own = *static_cast<PendingChanges*>(pending);
    if (is_held(own.file_key)) return 1;
    own.committed = true;
    return 0;
}

void on_rollback(void* pending) { static_cast<PendingChanges*>(pending)->clear(); }

// A copy runs passive checkpoints until one ends at the log's end, at most this many: each
// copies what commits added while the one before ran, fewer frames each time. Bounded, since a
// writer that never pauses would keep it going.
constexpr int copy_rounds = 8;
// How long a restart of the log waits for the write lock.
constexpr int restart_wait_ms = 50;
// A log's file grown past Connection::log_file_limit (a long write's) is cut back by this much
// at each restart of the log: cutting frees the file's blocks under the write lock, a few
// milliseconds a step (more where the file system discards them at once), not all at once.
constexpr std::int64_t cut_step = 4 * 1024 * 1024;
constexpr int most_cuts = 64;

// After every call that can have waited for the write lock: the wait is over, with the lock or
// without it.
void lock_wait_over(PendingChanges& own) {
    if (!own.waiting_for_lock) return;
    own.waiting_for_lock = false;
    if (own.log) own.log->writer_done();
}

// Runs a statement of the copy's own, outside the statement cache.
bool exec_own(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::optional<std::int64_t> pragma_value(sqlite3* db, const char* pragma) {
    sqlite3_stmt* read = nullptr;
    std::optional<std::int64_t> value;
    if (sqlite3_prepare_v2(db, pragma, -1, &read, nullptr) == SQLITE_OK && sqlite3_step(read) == SQLITE_ROW)
        value = sqlite3_column_int64(read, 0);
    sqlite3_finalize(read);
    return value;
}

// The size of the write-ahead log's file, as this connection has it open; 0 before its first read.
std::int64_t log_file_size(sqlite3* db) {
    sqlite3_file* log = nullptr;
    sqlite3_int64 size = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log || !log->pMethods ||
        log->pMethods->xFileSize(log, &size) != SQLITE_OK)
        return 0;
    return size;
}

// Starts the whole-copied log over from its beginning with a commit of this connection, and cuts
// the log's file to `cut_to` bytes when one is given; gives the frames the log holds after it,
// or none when the commit could not be made now.
//
// SQLite starts a log over only at a write transaction that begins while every frame of the log
// is in the file (and no reader still reads from the log), and that write first syncs the new
// log's header to the disk. A copy that leaves the log whole leaves that wait, and the log's
// restart, to whichever connection writes next: the window's, whose commits never wait for the
// disk, or, when the window began its write before the copy ended, to nobody, and the log grows
// on. So the copy makes that write itself, at once: it sets the schema version to the value it
// has, which changes no row, no schema and nothing a reader sees, and it waits for the header's
// sync alone (its one page is no change to keep).
std::optional<std::int64_t> start_log_over(sqlite3* db, PendingChanges& own, std::optional<std::int64_t> cut_to) {
    const auto synchronous = pragma_value(db, "PRAGMA synchronous");
    const auto size_limit = pragma_value(db, "PRAGMA journal_size_limit");
    if (!synchronous || !size_limit || !exec_own(db, "PRAGMA synchronous = NORMAL")) return std::nullopt;
    // The first commit of a new log cuts the file to the connection's limit.
    if (cut_to) (void)exec_own(db, fmt::format("PRAGMA journal_size_limit = {}", *cut_to));
    const int busy_timeout = std::exchange(own.busy_timeout_ms, std::min(own.busy_timeout_ms, restart_wait_ms));
    own.copying = true;
    std::optional<std::int64_t> frames;
    const bool began = exec_own(db, "BEGIN IMMEDIATE");
    lock_wait_over(own);
    if (began) {
        const auto version = pragma_value(db, "PRAGMA user_version");
        // The commit's frames, as the WAL hook reports them.
        own.log_frames = -1;
        if (version && exec_own(db, fmt::format("PRAGMA user_version = {}", *version)) && exec_own(db, "COMMIT") &&
            own.log_frames >= 0)
            frames = own.log_frames;
        if (!sqlite3_get_autocommit(db)) (void)exec_own(db, "ROLLBACK");
    }
    // The commit changed no row: nothing to publish.
    own.clear();
    own.copying = false;
    own.busy_timeout_ms = busy_timeout;
    if (cut_to) (void)exec_own(db, fmt::format("PRAGMA journal_size_limit = {}", *size_limit));
    (void)exec_own(db, fmt::format("PRAGMA synchronous = {}", *synchronous));
    return frames;
}

// How a copy's passive rounds ended.
struct Pass {
    enum class End {
        whole,     // every frame of the log is in the file
        held_back, // a reader of an older snapshot keeps the rest out until it ends
        behind,    // commits kept coming while the rounds ran
        busy,      // another connection's checkpoint runs now, which copies the same
    };
    End end = End::behind;
    Connection::Checkpoint counts;
};

// Passive rounds, until one ends at the log's end.
Result<Pass> copy_to_the_end(sqlite3* db, ChangeLog& log) {
    Pass pass;
    for (int round = 1; round <= copy_rounds; ++round) {
        const ChangeLog::LogState before = log.log_state();
        int frames = 0;
        int copied = 0;
        const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
        if (rc == SQLITE_BUSY) {
            pass.end = Pass::End::busy;
            return pass;
        }
        if (rc != SQLITE_OK) return base::fail(sqlite_error(db, rc, "checkpoint"));
        // -1 for both when the database is not in WAL mode: nothing to copy.
        if (frames < 0) return Pass{Pass::End::whole, {}};
        pass.counts = {frames, copied};
        // Whole: every frame the checkpoint saw is in the file, and no commit reported more since.
        if (copied == frames && log.log_state().frames <= frames) pass.end = Pass::End::whole;
        if (copied < frames) pass.end = Pass::End::held_back;
        const bool over = pass.end != Pass::End::behind || round == copy_rounds;
        log.log_copied(before, frames, copied, over);
        if (over) return pass;
    }
    return pass;
}

// How often a copy that found the log whole tries again to start it over when another commit came
// first: a commit's own copy, which the commit waits for, fewer times than a copy of its own.
constexpr int restart_tries_after_a_commit = 2;
constexpr int restart_tries = 8;

// Every checkpoint of the program: passive ones of the main database, which copy what no
// reader's snapshot still needs and never wait, until the log is whole in the file; then the log
// starts over (start_log_over), and with `cut_back` a file grown past the limit is cut back a step
// a restart. Records the size of the log's file it leaves.
Result<Connection::Checkpoint> checkpoint(sqlite3* db, PendingChanges& own, int tries, bool cut_back) {
    // Copying the log's pages into a file held as damaged would write into it.
    if (is_held(own.file_key)) return base::fail("checkpoint refused: the file is held as damaged");
    ChangeLog& log = *own.log;
    const ChangeLog::LogState known = log.log_state();
    Connection::Checkpoint result{known.frames, known.copied};
    int missed = 0;
    int cuts = 0;
    for (;;) {
        const Pass pass = TRY(copy_to_the_end(db, log));
        if (pass.end == Pass::End::busy) break;
        result = pass.counts;
        if (pass.end != Pass::End::whole || pass.counts.log_frames == 0 || !sqlite3_get_autocommit(db)) break;
        // While a long write runs, its log grows again at once.
        const std::int64_t size = log_file_size(db);
        const bool cut = cut_back && size > Connection::log_file_limit && !log.long_write_running() && cuts < most_cuts;
        const auto after =
            start_log_over(db, own, cut ? std::optional(std::max(Connection::log_file_limit, size - cut_step)) : std::nullopt);
        // Could not take the write lock in time: the next writer starts the log over.
        if (!after) break;
        // Started over, the log holds the restart's own frame alone; else that frame came after
        // the others.
        if (*after > pass.counts.log_frames) {
            // Another commit came between the copy and the restart: another pass copies both.
            if (++missed == tries) break;
            continue;
        }
        result = {*after, 0};
        // Cut further at the next restart, which needs the restart's own page copied first.
        if (!cut || log_file_size(db) <= Connection::log_file_limit) break;
        ++cuts;
    }
    log.log_file_is(log_file_size(db));
    return result;
}

// After each commit in WAL mode, in place of SQLite's automatic checkpoint: once the log is past
// that many frames, a commit that leaves frames of its own or of others not in the file copies
// them, as SQLite's would, until the log starts over; a log copied up to its end has nothing
// to copy, whichever connection copied it.
int on_log_written(void* pending, sqlite3*, const char* database, int frames) {
    auto& own = *static_cast<PendingChanges*>(pending);
    if (std::strcmp(database, "main") != 0) return SQLITE_OK;
    own.log_frames = frames;
    ++own.log_commits;
    own.log->log_written(frames, own.copying);
    if (own.copying || own.checkpoints_elsewhere || own.log->long_write_running()) return SQLITE_OK;
    // Run once the statement has returned, outside the commit.
    if (own.log->log_state().copy_due(Connection::autocheckpoint_frames, false)) own.copy_due = true;
    return SQLITE_OK;
}

} // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), sql_(std::move(other.sql_)),
      stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement::~Statement() {
    if (!stmt_) return;
    if (owner_) {
        owner_->give_back(std::move(sql_), stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
}

Error Statement::error_here(std::string what) const {
    return base::Error(fmt::format("{} in \"{}\"", what, sql_));
}

Result<void> Statement::bind_null(int index) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) return base::fail(sqlite_error(owner_->handle(), rc, "bind parameter"));
    return {};
}

Result<void> Statement::bind(int index, std::string_view text) {
    int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return base::fail(sqlite_error(owner_->handle(), rc, "bind parameter"));
    return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) return base::fail(sqlite_error(owner_->handle(), rc, "bind parameter"));
    return {};
}

Result<void> Statement::bind(int index, std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return base::fail(fmt::format("parameter {} is out of range: {}", index, value));
    }
    return bind(index, static_cast<std::int64_t>(value));
}

Result<void> Statement::bind(int index, double value) {
    int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK) return base::fail(sqlite_error(owner_->handle(), rc, "bind parameter"));
    return {};
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    owner_->after_statement();
    if (rc == SQLITE_DONE && is_vacuum(sql_)) owner_->change_log()->forget_all();
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return base::fail(sqlite_error(owner_->handle(), rc, {}));
}

Result<void> Statement::run() {
    while (TRY(step())) {
    }
    return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

namespace {
const char* type_name(int type) {
    switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
    }
}
// Most stored text is ASCII: eight bytes at a time until a byte with its high bit set, then the
// full check from the word that holds it.
bool is_valid_utf8_fast(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    for (; i < text.size() && static_cast<unsigned char>(text[i]) < 0x80; ++i) {
    }
    return i == text.size() || base::unicode::is_valid_utf8(text.substr(i));
}

} // namespace

Result<std::string_view> Statement::get_text_view(int column) const {
    int type = sqlite3_column_type(stmt_, column);
    if (type != SQLITE_TEXT) {
        return base::fail(error_here(fmt::format("column {} holds {}, not text", column, type_name(type))));
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    if (!is_valid_utf8_fast(text)) {
        return base::fail(error_here(fmt::format("column {} is not valid UTF-8", column)));
    }
    return text;
}

Result<std::string> Statement::get_text(int column) const { return std::string(TRY(get_text_view(column))); }

Result<std::int64_t> Statement::get_int64(int column) const {
    int type = sqlite3_column_type(stmt_, column);
    if (type != SQLITE_INTEGER) {
        return base::fail(error_here(fmt::format("column {} holds {}, not an integer", column, type_name(type))));
    }
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<bool> Statement::get_flag(int column) const { return TRY(get_int64(column)) != 0; }

Result<std::uint64_t> Statement::get_count(int column) const {
    std::int64_t v = TRY(get_int64(column));
    if (v < 0) return base::fail(error_here(fmt::format("column {} is out of range: {}", column, v)));
    return static_cast<std::uint64_t>(v);
}

Result<std::uint32_t> Statement::get_uint32(int column) const {
    std::int64_t v = TRY(get_int64(column));
    if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
        return base::fail(error_here(fmt::format("column {} is out of range: {}", column, v)));
    }
    return static_cast<std::uint32_t>(v);
}

Result<double> Statement::get_real(int column) const {
    int type = sqlite3_column_type(stmt_, column);
    if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, column));
    if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, column);
    return base::fail(error_here(fmt::format("column {} holds {}, not a number", column, type_name(type))));
}

// ---- Connection ----

namespace {

int retry_every_millisecond(void* context, int tries) {
    auto* pending = static_cast<PendingChanges*>(context);
    if (tries >= pending->busy_timeout_ms) return 0;
    if (!pending->waiting_for_lock) {
        pending->waiting_for_lock = true;
        if (pending->log) pending->log->writer_waits();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

} // namespace

Result<void> Connection::set_busy_timeout(int ms) {
    pending_->busy_timeout_ms = ms;
    if (sqlite3_busy_handler(db_, retry_every_millisecond, pending_.get()) != SQLITE_OK)
        return base::fail(last_error("set busy timeout"));
    return {};
}

namespace {

// A checkpoint copies the log's pages into the file: a write that query_only does not stop. The
// file is looked up as the statement is compiled; a statement compiled before the file was held
// is compiled again, since taking up the hold installs this anew, which expires every statement
// of the connection.
int refuse_checkpoint_of_held_file(void* pending, int action, const char* name, const char*, const char*, const char*) {
    if (action != SQLITE_PRAGMA || !name || sqlite3_stricmp(name, "wal_checkpoint") != 0) return SQLITE_OK;
    return is_held(static_cast<PendingChanges*>(pending)->file_key) ? SQLITE_DENY : SQLITE_OK;
}

// SQLite counts the memory it holds under one lock of the whole process, taken at every
// allocation of every connection: a worker storing a large feed then keeps the window's
// statements waiting for it. Nothing of the program reads the count. Set before SQLite's first
// use, which the first connection is.
void leave_memory_uncounted() {
    static std::once_flag once;
    std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

} // namespace

Result<Connection> Connection::open(const std::string& path, int flags) {
    leave_memory_uncounted();
    Connection c;
    int rc = sqlite3_open_v2(path.c_str(), &c.db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error e = sqlite_error(c.db_, rc, {});
        c.close();
        return base::fail(std::move(e));
    }
    sqlite3_extended_result_codes(c.db_, 1);
    rc = sqlite3_create_function_v2(c.db_, "lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                    unicode_lower, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        Error e = sqlite_error(c.db_, rc, "register lower()");
        c.close();
        return base::fail(std::move(e));
    }
    const char* file = sqlite3_db_filename(c.db_, "main");
    c.pending_->log = ChangeLog::for_file(file ? file : "");
    c.pending_->file_key = file_key(file ? file : "").value_or("");
    note_connection_open(c.db_, c.pending_->file_key);
    sqlite3_set_authorizer(c.db_, refuse_checkpoint_of_held_file, c.pending_.get());
    sqlite3_preupdate_hook(c.db_, on_change, c.pending_.get());
    sqlite3_commit_hook(c.db_, on_commit, c.pending_.get());
    sqlite3_rollback_hook(c.db_, on_rollback, c.pending_.get());
    sqlite3_wal_hook(c.db_, on_log_written, c.pending_.get());
    return c;
}

Connection::Connection() : pending_(std::make_unique<PendingChanges>()) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), compiled_(other.compiled_), cache_(std::move(other.cache_)),
      index_(std::move(other.index_)), pending_(std::move(other.pending_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        compiled_ = other.compiled_;
        cache_ = std::move(other.cache_);
        index_ = std::move(other.index_);
        pending_ = std::move(other.pending_);
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
    index_.clear();
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    cache_.clear();
    if (db_) {
        // The damage may have been met by this connection's last statement, or by another's
        // since: a close that checkpoints would write the log into the file.
        if (is_held(pending_->file_key)) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        // Counted as closing until SQLite has let go of the file: another connection may get the
        // same handle once it has.
        note_connection_closing(db_, pending_->file_key);
        sqlite3_close_v2(db_);
        note_connection_closed(pending_->file_key);
        db_ = nullptr;
    }
}

namespace {

// Before every statement: the connection takes up whether its file is held as damaged now.
void follow_damage(sqlite3* db, PendingChanges& own) {
    const std::uint64_t generation = damage_generation_now();
    if (generation == own.damage_seen || !db) return;
    const bool held = is_held(own.file_key);
    if (held != own.writes_held) {
        // A close that checkpoints copies the log's pages into the file: a write of its own,
        // which query_only does not stop (a commit's checkpoint refuses a held file itself).
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, held ? 1 : 0, nullptr);
        // Compiled statements were authorized for the file as it was; installing the authorizer
        // again expires them, so that a cached checkpoint is refused too.
        sqlite3_set_authorizer(db, refuse_checkpoint_of_held_file, &own);
        const char* pragma = held ? "PRAGMA query_only = 1" : "PRAGMA query_only = 0";
        if (sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) return; // again at the next statement
        own.writes_held = held;
    }
    own.damage_seen = generation;
}

} // namespace


Result<void> Connection::exec(std::string_view sql) {
    follow_damage(db_, *pending_);
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    after_statement();
    if (rc == SQLITE_OK && is_vacuum(text)) pending_->log->forget_all();
    if (rc != SQLITE_OK) {
        Error e = sqlite_error(db_, rc, {});
        sqlite3_free(message);
        return base::fail(std::move(e));
    }
    return {};
}

Result<Connection::Checkpoint> Connection::checkpoint_passive(bool cut_back) {
    return checkpoint(db_, *pending_, restart_tries, cut_back);
}

Result<bool> Connection::empty_log() {
    if (is_held(pending_->file_key)) return base::fail("checkpoint refused: the file is held as damaged");
    const int busy_timeout = std::exchange(pending_->busy_timeout_ms, std::min(pending_->busy_timeout_ms, restart_wait_ms));
    const int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    lock_wait_over(*pending_);
    pending_->busy_timeout_ms = busy_timeout;
    if (rc == SQLITE_BUSY) return false;
    if (rc != SQLITE_OK) return base::fail(sqlite_error(db_, rc, "empty the log"));
    pending_->log->log_file_is(0);
    return true;
}

std::int64_t Connection::log_frames_to_copy() const { return pending_->log->log_state().frames_to_copy(); }

std::uint64_t Connection::log_commits() const { return pending_->log_commits; }

void Connection::leave_checkpoints_to_others() { pending_->checkpoints_elsewhere = true; }

int& Connection::long_writes() { return pending_->long_writes; }

Result<void> Connection::sync_log() {
    // The write-ahead log this connection writes to; none before its first read of the file.
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log || !log->pMethods)
        return {};
    const int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    if (rc != SQLITE_OK) return base::fail(sqlite_error(db_, rc, "sync the write-ahead log"));
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    follow_damage(db_, *pending_);
    if (auto it = index_.find(sql); it != index_.end()) {
        auto node = it->second;
        index_.erase(it);
        Statement st(this, std::move(node->first), node->second);
        cache_.erase(node);
        return st;
    }
    sqlite3_stmt* stmt = nullptr;
    ++compiled_;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                nullptr);
    if (rc != SQLITE_OK) {
        Error e = sqlite_error(db_, rc, {});
        sqlite3_finalize(stmt);
        return base::fail(std::move(e));
    }
    if (!stmt) return base::fail(fmt::format("empty statement \"{}\"", sql));
    return Statement(this, std::string(sql), stmt);
}

void Connection::give_back(std::string sql, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // Two borrowers of the same text at once: the cache keeps one of them.
    if (index_.contains(sql)) {
        sqlite3_finalize(stmt);
        return;
    }
    cache_.emplace_front(std::move(sql), stmt);
    index_.emplace(std::string_view(cache_.front().first), cache_.begin());
    while (cache_.size() > statement_cache_size) {
        auto& last = cache_.back();
        index_.erase(std::string_view(last.first));
        sqlite3_finalize(last.second);
        cache_.pop_back();
    }
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

const std::shared_ptr<ChangeLog>& Connection::change_log() const { return pending_->log; }

void Connection::after_statement() {
    lock_wait_over(*pending_);
    if (pending_->committed && sqlite3_get_autocommit(db_)) pending_->publish_if_committed();
    if (pending_->copy_due && sqlite3_get_autocommit(db_)) {
        pending_->copy_due = false;
        // A failure leaves the log as it is, for the next commit's copy.
        (void)checkpoint(db_, *pending_, restart_tries_after_a_commit, false);
    }
}
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

Error Connection::last_error(std::string_view what) const {
    return sqlite_error(db_, sqlite3_errcode(db_), what);
}

// ---- LongWrite ----

Result<LongWrite> LongWrite::begin(Connection& db) {
    if (db.long_writes() > 0) {
        ++db.long_writes();
        return LongWrite(&db, 0, true);
    }
    const auto synchronous = TRY(db.query_one<std::int64_t>("PRAGMA synchronous"));
    TRY(db.exec("PRAGMA synchronous = NORMAL"));
    ++db.long_writes();
    db.change_log()->long_write_begins();
    return LongWrite(&db, synchronous, false);
}

LongWrite::~LongWrite() { (void)finish(); }

void LongWrite::committed() {
    if (db_ && db_->log_frames_to_copy() >= checkpoint_frames) (void)db_->checkpoint_passive();
}

Result<void> LongWrite::finish() {
    Connection* db = std::exchange(db_, nullptr);
    if (!db) return {};
    --db->long_writes();
    if (joined_) return {};
    // Ended, so that the copy cuts the log's file back too. The copy syncs the log before it
    // copies, and starts the log over with a write of its own; the sync after it leaves that one
    // on the disk as well.
    db->change_log()->long_write_ends();
    (void)db->checkpoint_passive();
    auto synced = db->sync_log();
    auto restored = db->exec(fmt::format("PRAGMA synchronous = {}", synchronous_));
    TRY(std::move(synced));
    return restored;
}

// ---- Transaction ----

namespace {
// Runs one statement of the transaction's own through the cache: a feed store opens and ends
// several, and compiling each anew costs more than running it.
Result<void> run_cached(Connection& db, std::string_view sql) {
    auto st = TRY(db.prepare(sql));
    return st.run();
}
} // namespace

Result<Transaction> Transaction::begin(Connection& db, std::string_view begin_sql) {
    // One name serves every level: savepoints nest strictly, and RELEASE and ROLLBACK TO take
    // the innermost savepoint of that name.
    if (db.in_transaction()) {
        TRY(run_cached(db, "SAVEPOINT nested_step"));
        return Transaction(&db, true);
    }
    TRY(run_cached(db, begin_sql));
    return Transaction(&db, false);
}

Result<Transaction> Transaction::immediate(Connection& db) { return begin(db, "BEGIN IMMEDIATE"); }

Result<Transaction> Transaction::deferred(Connection& db) { return begin(db, "BEGIN DEFERRED"); }

Result<void> Transaction::commit() {
    Connection* db = db_;
    if (!db) return base::fail("transaction is already finished");
    if (savepoint_) {
        // An error may have ended the whole transaction already (SQLite rolls back by itself
        // on a full disk, for one): then there is nothing left to release.
        if (!db->in_transaction()) {
            db_ = nullptr;
            return base::fail("the enclosing transaction has already ended");
        }
        auto r = run_cached(*db, "RELEASE nested_step");
        if (!r) rollback();
        db_ = nullptr;
        return r;
    }
    db_ = nullptr;
    auto r = run_cached(*db, "COMMIT");
    if (!r && db->in_transaction()) (void)run_cached(*db, "ROLLBACK");
    return r;
}

void Transaction::rollback() {
    Connection* db = std::exchange(db_, nullptr);
    if (!db || !db->in_transaction()) return;
    if (savepoint_) {
        // ROLLBACK TO keeps the savepoint open; RELEASE then removes it, leaving the outer
        // transaction as it was before this step.
        if (run_cached(*db, "ROLLBACK TO nested_step")) (void)run_cached(*db, "RELEASE nested_step");
        return;
    }
    (void)run_cached(*db, "ROLLBACK");
}

} // namespace db
