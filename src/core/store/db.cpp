#include "core/store/db.hpp"

#include "base/unicode.hpp"
#include "core/store/change_log.hpp"
#include "core/store/damaged_files.hpp"
#include "core/store/held_record.hpp"

#include "base/file_io.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
// The pre-update hook reports every row change, also those of a DELETE without WHERE on a table
// that nothing references (which the update hook misses) and of REPLACE conflicts.
#define SQLITE_ENABLE_PREUPDATE_HOOK
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

namespace db {

bool SqliteError::is_busy() const { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }
bool SqliteError::is_constraint() const { return code == SQLITE_CONSTRAINT; }
bool is_damage(const SqliteError& error) { return error.code == SQLITE_CORRUPT || error.code == SQLITE_NOTADB; }

namespace {

// A file held damaged: SQLite's message, what the file was when it was taken as damaged, a
// descriptor of it, and the library path it was held at. The descriptor keeps the file's inode in
// use, so that a new file cannot take its number while it is held and be taken for it.
struct HeldEntry {
    std::string message;
    HeldFile file;
    base::file_io::Fd fd;
    std::filesystem::path database; // canonical; empty once a check found another file there whole
    bool measuring = false;         // its digest is being read
};

// The damaged files of this process by damage_key, with SQLite's message. The generation moves with
// every change, so that a connection looks the list up only after one. Never destroyed, nor is
// anything below: a thread measuring a held file, or a detached worker's connection, may reach
// them while the process's statics are being torn down.
std::mutex& damage_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::condition_variable& connection_closed() {
    static auto* closed = new std::condition_variable;
    return *closed;
}
std::condition_variable& file_measured() {
    static auto* measured = new std::condition_variable;
    return *measured;
}
std::map<std::string, HeldEntry>& damaged_files() {
    static auto* files = new std::map<std::string, HeldEntry>;
    return *files;
}
std::atomic<std::uint64_t> damage_generation = 0;
// The file each open connection opened, by its handle: a file put in its place later under the
// same name is not the one the connection reads.
std::unordered_map<const sqlite3*, std::string>& connection_files() {
    static auto* files = new std::unordered_map<const sqlite3*, std::string>;
    return *files;
}

// The connections standing in for a held file's (refuse_writes_as_damaged), by handle.
std::unordered_set<const sqlite3*>& stand_ins() {
    static auto* handles = new std::unordered_set<const sqlite3*>;
    return *handles;
}

// A file by its device and inode alone: the same file whatever name opens it (a hard link, a
// path through another folder). The descriptor a held file keeps stops its number from coming
// back for another file meanwhile.
std::optional<std::string> damage_key(const char* file) { return file_key(file ? file : ""); }

std::filesystem::path canonical_path(const std::filesystem::path& path) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(path, ec);
    return ec || canonical.empty() ? path : canonical;
}

bool same_times(const HeldFile& a, const HeldFile& b) {
    return a.key == b.key && a.size == b.size && a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
}

std::optional<HeldFile> state_of(const struct stat& st, std::string key) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return HeldFile{std::move(key), static_cast<std::uint64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                    static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// The connections closing now, by their file's key.
std::map<std::string, std::size_t>& closing_files() {
    static auto* files = new std::map<std::string, std::size_t>;
    return *files;
}

std::string inode_key(const struct stat& st) {
    return fmt::format("file:{}:{}", static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
}

// The caller holds damage_mutex.
std::size_t connections_on(const std::string& key) {
    std::size_t n = 0;
    if (auto it = closing_files().find(key); it != closing_files().end()) n += it->second;
    for (const auto& [handle, file] : connection_files()) n += file == key;
    return n;
}

// A held file that no name reaches any more and no connection reads is gone for good: nothing
// can open it again, and its descriptor would keep its space on the disk. The caller holds
// damage_mutex.
void forget_unreachable_files() {
    bool changed = false;
    for (auto it = damaged_files().begin(); it != damaged_files().end();) {
        struct stat st {};
        const bool unlinked = it->second.fd && ::fstat(it->second.fd.get(), &st) == 0 && st.st_nlink == 0;
        if (unlinked && connections_on(it->first) == 0) {
            it = damaged_files().erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) damage_generation.fetch_add(1, std::memory_order_release);
}

// The caller holds damage_mutex.
std::optional<std::string> file_of(sqlite3* db) {
    if (!db) return std::nullopt;
    if (auto it = connection_files().find(db); it != connection_files().end()) return it->second;
    return damage_key(sqlite3_db_filename(db, "main"));
}

// Record writes and removals one at a time, each after a look at what the process holds now:
// a record written for a hold that a check has cleared since would bring the hold back at the
// next opening. Apart from damage_mutex, which every commit takes, since a record may wait for
// the disk.
std::mutex& record_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Writes the record of the held file `key` as the process holds it now; none when it holds it no
// longer, or not at a library's path.
void rewrite_record(const std::string& key, bool durable) {
    std::lock_guard writing(record_mutex());
    std::optional<HeldRecord> record;
    std::filesystem::path database;
    {
        std::lock_guard lock(damage_mutex());
        auto it = damaged_files().find(key);
        if (it == damaged_files().end() || it->second.database.empty()) return;
        record = HeldRecord{it->second.file, it->second.message};
        database = it->second.database;
    }
    (void)write_record(database, *record, durable);
}

// Reads the held file's content on a thread of its own and writes the record again with its
// digest, through to the disk: reading a large library whole would hold whichever thread met the
// damage. The digest is kept only when the file still has the times it had when the read began.
void start_measuring(const std::string& key, base::file_io::Fd fd, HeldFile as_held) {
    auto measure = [key, fd = std::make_shared<base::file_io::Fd>(std::move(fd)), as_held] {
        bool kept = false;
        try {
            const auto digest = content_digest(fd->get());
            {
                std::lock_guard lock(damage_mutex());
                auto it = damaged_files().find(key);
                if (it != damaged_files().end() && same_times(it->second.file, as_held)) {
                    it->second.measuring = false;
                    if (digest) it->second.file.digest = *digest;
                    kept = true;
                }
            }
            if (kept) rewrite_record(key, true);
        } catch (...) {
        }
        std::lock_guard lock(damage_mutex());
        if (auto it = damaged_files().find(key); it != damaged_files().end() && same_times(it->second.file, as_held))
            it->second.measuring = false;
        file_measured().notify_all();
    };
    try {
        std::thread(std::move(measure)).detach();
    } catch (...) {
        // No thread: the record keeps no digest, and a change of the file's times alone counts as
        // a replacement, as before there were digests.
        std::lock_guard lock(damage_mutex());
        if (auto it = damaged_files().find(key); it != damaged_files().end()) it->second.measuring = false;
        file_measured().notify_all();
    }
}

// Holds the file, or takes a new message (and what the file is now) for one held already; then
// records it beside the library and has its content measured.
void hold_file(sqlite3* db, const std::string& message, bool renew) {
    const char* name = db ? sqlite3_db_filename(db, "main") : nullptr;
    const std::filesystem::path database = name && *name ? canonical_path(name) : std::filesystem::path();
    // What the log beside it is now: the log written for this file, whose frames it read; none
    // when another file lies at its path now (renamed in since), whose log would be that file's.
    struct stat at_path {};
    const bool there = !database.empty() && ::stat(database.c_str(), &at_path) == 0;
    const auto log = there ? log_identity(database) : std::nullopt;
    base::file_io::Fd measured;
    HeldFile as_held;
    std::string key;
    {
        std::lock_guard lock(damage_mutex());
        forget_unreachable_files();
        const auto found = file_of(db);
        if (!found) return;
        key = *found;
        auto it = damaged_files().find(key);
        if (it != damaged_files().end()) {
            if (!renew) return;
            HeldEntry& entry = it->second;
            entry.message = message;
            struct stat st {};
            if (entry.fd && ::fstat(entry.fd.get(), &st) == 0) {
                if (auto now = state_of(st, key); now && !same_times(*now, entry.file)) {
                    // Other times: its digest is read again (the same times keep it), and a read
                    // begun for the times it had is dropped when it ends.
                    entry.file = std::move(*now);
                    entry.measuring = false;
                }
            }
            if (there && inode_key(at_path) == key) entry.file.log = log;
            if (!database.empty()) entry.database = database;
        } else {
            HeldEntry entry{message, HeldFile{key, 0, 0, 0, {}, std::nullopt}, {}, database, false};
            // Opened by its name, so it is the file only when its number is the key's; a file put in
            // its place since is not kept open (the connection's own descriptor keeps the held one
            // in use).
            if (!database.empty()) {
                base::file_io::Fd fd(::open(name, O_RDONLY | O_CLOEXEC));
                struct stat st {};
                if (fd && ::fstat(fd.get(), &st) == 0 && inode_key(st) == key) {
                    if (auto now = state_of(st, key)) {
                        entry.file = std::move(*now);
                        entry.file.log = log;
                    }
                    entry.fd = std::move(fd);
                }
            }
            it = damaged_files().emplace(key, std::move(entry)).first;
        }
        HeldEntry& entry = it->second;
        as_held = entry.file;
        if (entry.fd && entry.file.digest.empty() && !entry.measuring) {
            measured = base::file_io::Fd(::fcntl(entry.fd.get(), F_DUPFD_CLOEXEC, 0));
            entry.measuring = static_cast<bool>(measured);
        }
        damage_generation.fetch_add(1, std::memory_order_release);
    }
    // Outside the lock, and without waiting for the disk: the durable write follows the digest.
    rewrite_record(key, false);
    if (measured) start_measuring(key, std::move(measured), std::move(as_held));
}

void hold_damaged_file(sqlite3* db, const std::string& message) { hold_file(db, message, false); }

bool is_held(const std::string& key) {
    if (key.empty()) return false;
    std::lock_guard lock(damage_mutex());
    return damaged_files().contains(key);
}

Error sqlite_error(sqlite3* db, int rc, std::string_view what) {
    int extended = db ? sqlite3_extended_errcode(db) : rc;
    if ((extended & 0xff) != (rc & 0xff)) extended = rc;
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (is_damage(SqliteError{rc & 0xff, extended})) hold_damaged_file(db, message);
    // query_only's refusal, and a commit turned into a rollback, on a held file: the reason is
    // the damage, not a read-only file.
    bool refused = false;
    if ((rc & 0xff) == SQLITE_READONLY || extended == SQLITE_CONSTRAINT_COMMITHOOK) {
        std::lock_guard lock(damage_mutex());
        const auto key = file_of(db);
        refused = (key && damaged_files().contains(*key)) || stand_ins().contains(db);
    }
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

// Every checkpoint of the program: a passive one of the main database, which copies what no
// reader's snapshot still needs and never waits. SQLITE_BUSY means another connection's
// checkpoint runs now, which copies the same.
Result<Connection::Checkpoint> checkpoint(sqlite3* db, PendingChanges& own) {
    // Copying the log's pages into a file held as damaged would write into it.
    if (is_held(own.file_key)) return base::fail("checkpoint refused: the file is held as damaged");
    int log = 0;
    int copied = 0;
    const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    if (rc == SQLITE_BUSY) return Connection::Checkpoint{own.log_frames, own.log ? own.log->log_copied() : 0};
    if (rc != SQLITE_OK) return base::fail(sqlite_error(db, rc, "checkpoint"));
    // -1 for both when the database is not in WAL mode.
    own.log_frames = std::max(log, 0);
    if (own.log) own.log->log_copied_up_to(std::max(copied, 0));
    return Connection::Checkpoint{own.log_frames, std::max<std::int64_t>(copied, 0)};
}

// The frames of a log of `frames` not in the file yet, as far as this process knows.
std::int64_t frames_to_copy(const PendingChanges& own, std::int64_t frames) {
    const std::int64_t copied = own.log ? own.log->log_copied() : 0;
    // Fewer frames than were copied: the log has started again from its beginning since.
    return frames >= copied ? frames - copied : frames;
}

// After each commit in WAL mode, in place of SQLite's automatic checkpoint, which copies a log
// of that many frames even when only the last few are not in the file yet.
int on_log_written(void* pending, sqlite3* db, const char* database, int frames) {
    auto& own = *static_cast<PendingChanges*>(pending);
    if (std::strcmp(database, "main") != 0) return SQLITE_OK;
    own.log_frames = frames;
    if (own.log && frames < own.log->log_copied()) own.log->log_copied_up_to(0);
    if (frames_to_copy(own, frames) >= Connection::autocheckpoint_frames && !own.checkpoints_elsewhere &&
        !(own.log && own.log->long_write_running()))
        (void)checkpoint(db, own);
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
    c.pending_->file_key = damage_key(file).value_or("");
    if (!c.pending_->file_key.empty()) {
        std::lock_guard lock(damage_mutex());
        connection_files()[c.db_] = c.pending_->file_key;
    }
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
        {
            std::lock_guard lock(damage_mutex());
            connection_files().erase(db_);
            stand_ins().erase(db_);
            ++closing_files()[pending_->file_key];
        }
        sqlite3_close_v2(db_);
        {
            std::lock_guard lock(damage_mutex());
            if (--closing_files()[pending_->file_key] == 0) closing_files().erase(pending_->file_key);
        }
        connection_closed().notify_all();
        db_ = nullptr;
    }
}

namespace {

// Before every statement: the connection takes up whether its file is held as damaged now.
void follow_damage(sqlite3* db, PendingChanges& own) {
    const std::uint64_t generation = damage_generation.load(std::memory_order_acquire);
    if (generation == own.damage_seen || !db) return;
    bool held = false;
    if (!own.file_key.empty()) {
        std::lock_guard lock(damage_mutex());
        held = damaged_files().contains(own.file_key);
    }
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

std::optional<std::string> damage_of(const Connection& c) {
    std::lock_guard lock(damage_mutex());
    const auto key = file_of(c.handle());
    if (!key) return std::nullopt;
    if (auto it = damaged_files().find(*key); it != damaged_files().end()) return it->second.message;
    return std::nullopt;
}

void clear_damage(const Connection& c) {
    const char* name = c.handle() ? sqlite3_db_filename(c.handle(), "main") : nullptr;
    {
        std::lock_guard lock(damage_mutex());
        const auto key = file_of(c.handle());
        if (key && damaged_files().erase(*key) > 0) damage_generation.fetch_add(1, std::memory_order_release);
    }
    file_measured().notify_all();
    if (name && *name) forget_damage_at(name);
}

void forget_damage_at(const std::filesystem::path& path) {
    const std::filesystem::path database = canonical_path(path);
    {
        // A file held at this path before (a backup renamed over it since) stays held for the
        // connections still reading it, but no longer stands for the path.
        std::lock_guard lock(damage_mutex());
        for (auto& [key, entry] : damaged_files()) {
            if (entry.database == database) entry.database.clear();
        }
    }
    std::lock_guard writing(record_mutex());
    (void)remove_record(database);
}

void hold_damage(const Connection& c, const std::string& message) { hold_file(c.handle(), message, true); }

Result<void> refuse_writes_as_damaged(Connection& c) {
    TRY(c.exec("PRAGMA query_only = 1"));
    std::lock_guard lock(damage_mutex());
    stand_ins().insert(c.handle());
    return {};
}

std::optional<HeldFile> held_file_of(const Connection& c) {
    std::lock_guard lock(damage_mutex());
    const auto key = file_of(c.handle());
    if (!key) return std::nullopt;
    if (auto it = damaged_files().find(*key); it != damaged_files().end()) return it->second.file;
    return std::nullopt;
}

namespace {

// A file an earlier run held damaged, held here too, from its record: the file at the path must
// be the one recorded, at the times recorded.
bool hold_recorded(const std::filesystem::path& database, const HeldRecord& record) {
    base::file_io::Fd fd(::open(database.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return false;
    const auto now = state_of(st, inode_key(st));
    if (!now || !same_times(*now, record.file)) return false;
    std::lock_guard lock(damage_mutex());
    auto [it, added] = damaged_files().try_emplace(record.file.key);
    if (added) {
        it->second = HeldEntry{record.message, record.file, std::move(fd), database, false};
        damage_generation.fetch_add(1, std::memory_order_release);
    }
    return true;
}

bool names_a_file(const std::filesystem::path& path) {
    const std::string text = path.string();
    return !text.empty() && text != ":memory:" && !text.starts_with("file:");
}

} // namespace

Standing standing_of(const std::filesystem::path& path) {
    if (!names_a_file(path)) return {};
    const std::filesystem::path database = canonical_path(path);
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    const auto now = exists ? state_of(st, inode_key(st)) : std::nullopt;
    {
        std::lock_guard lock(damage_mutex());
        if (now) {
            if (auto it = damaged_files().find(now->key); it != damaged_files().end()) {
                const bool as_held = same_times(*now, it->second.file);
                return Standing{as_held ? Standing::Kind::held : Standing::Kind::unchecked, it->second.file, it->second.message};
            }
        }
        // Another file where this process holds one: its record says the same, unless it could
        // not be written.
        for (const auto& [key, entry] : damaged_files()) {
            if (entry.database == database) return Standing{Standing::Kind::unchecked, entry.file, entry.message};
        }
    }
    auto record = read_record(database);
    if (!record) return Standing{Standing::Kind::unchecked, std::nullopt, record.error().full()};
    if (!*record) return {};
    const HeldRecord& held = **record;
    if (now && same_times(*now, held.file) && hold_recorded(database, held))
        return Standing{Standing::Kind::held, held.file, held.message};
    return Standing{Standing::Kind::unchecked, held.file, held.message};
}

bool replaced_since(const HeldFile& held, const std::filesystem::path& path) {
    base::file_io::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return true;
    const auto now = state_of(st, inode_key(st));
    if (!now || now->key != held.key || now->size != held.size) return true;
    if (same_times(*now, held)) return false;
    // Only its times moved (a touch, a change of mode, or a backup of the same size copied over
    // it): the content tells. Without a digest of the held content there is nothing to tell by.
    if (held.digest.empty()) return true;
    const auto digest = content_digest(fd.get());
    return !digest || *digest != held.digest;
}

std::filesystem::path set_aside_name(const std::filesystem::path& log, std::string_view stamp) {
    return log.parent_path() / fmt::format("{}.of-damaged-file-{}", log.filename().string(), stamp);
}

namespace {

std::string utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

// Moves `log` to a free name beside it.
Result<std::filesystem::path> move_aside(const std::filesystem::path& log, const std::string& stamp) {
    std::error_code ec;
    std::filesystem::path target = set_aside_name(log, stamp);
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target, ec)); ++n)
        target = set_aside_name(log, fmt::format("{}-{}", stamp, n));
    std::filesystem::rename(log, target, ec);
    if (ec) return base::fail(fmt::format("set aside {}: {}", log.string(), ec.message()));
    return target;
}

} // namespace

Result<std::vector<std::filesystem::path>> set_aside_log_of(const HeldFile& held, const std::filesystem::path& path) {
    std::vector<std::filesystem::path> moved;
    // An empty log holds nothing, and one that is not the held file's came with the file there.
    if (!held.log || log_identity(path) != held.log) return moved;
    const std::string stamp = utc_stamp();
    const std::filesystem::path wal = path.string() + "-wal";
    moved.push_back(TRY(move_aside(wal, stamp)));
    const std::filesystem::path shm = path.string() + "-shm";
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(shm, ec))) return moved;
    auto index = move_aside(shm, stamp);
    if (!index) {
        return base::fail(std::move(index.error())
                              .context(fmt::format("the damaged file's log is kept as {}, but its index is still beside the file",
                                                   moved.front().filename().string())));
    }
    moved.push_back(std::move(*index));
    return moved;
}

bool wait_until_unused(const HeldFile& held, std::chrono::milliseconds limit) {
    std::unique_lock lock(damage_mutex());
    return connection_closed().wait_for(lock, limit, [&] { return connections_on(held.key) == 0; });
}

HeldFile wait_until_measured(const HeldFile& held, std::chrono::milliseconds limit) {
    std::unique_lock lock(damage_mutex());
    auto entry = [&] {
        auto it = damaged_files().find(held.key);
        return it == damaged_files().end() ? nullptr : &it->second;
    };
    file_measured().wait_for(lock, limit, [&] {
        const HeldEntry* e = entry();
        return !e || !e->measuring;
    });
    const HeldEntry* e = entry();
    return e ? e->file : held;
}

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

Result<Connection::Checkpoint> Connection::checkpoint_passive() { return checkpoint(db_, *pending_); }

std::int64_t Connection::log_frames_to_copy() const { return frames_to_copy(*pending_, pending_->log_frames); }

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
    if (pending_->waiting_for_lock) {
        // The wait is over, with the lock or without it.
        pending_->waiting_for_lock = false;
        if (pending_->log) pending_->log->writer_done();
    }
    if (pending_->committed && sqlite3_get_autocommit(db_)) pending_->publish_if_committed();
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
    auto synced = db->sync_log();
    (void)db->checkpoint_passive();
    db->change_log()->long_write_ends();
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
