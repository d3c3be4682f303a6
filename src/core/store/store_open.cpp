#include "core/store/store.hpp"

#include "base/unicode.hpp"
#include "core/store/damaged_files.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <limits>
#include <system_error>
#include <chrono>
#include <sqlite3.h>
#include <thread>

namespace {

constexpr int open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int busy_timeout_ms = 5000;

Result<int> read_version(db::Connection& db) {
    std::int64_t v = TRY(db.query_one<std::int64_t>("PRAGMA user_version"));
    if (v < 0 || v > 1'000'000) return base::fail(fmt::format("schema version {} is out of range", v));
    return static_cast<int>(v);
}

Result<void> run_backfill(db::Connection& db, int version) {
    switch (version) {
    case 5: return store::backfill_summary(db);
    case 7: return store::backfill_notes_text(db);
    case 10: return store::assign_sync_ids(db);
    case 11: return store::backfill_current_flags(db);
    default: return {};
    }
}

// Memory-mapped reads: the long lists read every page of a large library, and a mapping saves
// copying each page out of the system's cache. The library lock keeps other processes from
// truncating the file under the mapping.
//
// Switching a file to WAL needs an exclusive lock, and SQLite reports a busy file at once there
// instead of waiting through the busy handler; two threads opening one new file meet that.
//
// The write-ahead log and its index stay beside the file when its last connection closes, the
// log cut to nothing when that close copies it all into the file (which a size limit, of any
// size, makes SQLite do; the window's connection to a library it leaves empties the log itself
// and closes without that copy, jobs/library_close.hpp): no frame stays beside the file to be read
// over a backup restored in its place, and a library's next opening (a switch back to it) then neither makes them again nor waits,
// as a creation or deletion in the folder can, for the disk's journal. The limit is the largest
// there is, so that no commit cuts the log's file when the log starts over, which would free a
// long write's blocks all at once under the write lock: a copy does, in steps
// (db::Connection::checkpoint_passive). A file held damaged keeps its log as it is whatever this
// says: its connections copy nothing into it, at their close neither.
Result<void> set_up(db::Connection& db) {
    // An in-memory database has no file, and no log to keep.
    int keep = 1;
    const int kept = sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
    if (kept != SQLITE_OK && kept != SQLITE_NOTFOUND) return base::fail(db.last_error("keep the write-ahead log"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms);
    for (;;) {
        auto r = db.exec(fmt::format("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA mmap_size = 1073741824;"
                                     " PRAGMA journal_size_limit = {};",
                                     std::numeric_limits<std::int64_t>::max()));
        if (r) return r;
        const auto* cause = r.error().find<db::SqliteError>();
        if (!cause || !cause->is_busy() || std::chrono::steady_clock::now() >= deadline) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The tables of the current schema, as the migrations make them in an empty database.
const std::vector<std::string>& schema_tables() {
    static const std::vector<std::string> tables = [] {
        std::vector<std::string> names;
        auto db = db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_NOMUTEX);
        if (!db) return names;
        for (const auto& step : store::MIGRATIONS) {
            if (!db->exec(step)) return std::vector<std::string>();
        }
        if (auto rows = db->query_all<std::string>("SELECT name FROM sqlite_schema WHERE type = 'table' "
                                                    "AND name NOT LIKE 'sqlite_%' ORDER BY name"))
            names = std::move(*rows);
        return names;
    }();
    return tables;
}

// The first table of the schema the file lacks.
Result<std::optional<std::string>> missing_table(db::Connection& db) {
    auto present = TRY(db.query_all<std::string>("SELECT name FROM sqlite_schema WHERE type = 'table'"));
    std::sort(present.begin(), present.end());
    for (const auto& table : schema_tables()) {
        if (!std::binary_search(present.begin(), present.end(), table)) return std::optional<std::string>(table);
    }
    return std::optional<std::string>();
}

Result<void> newer_than_supported(int version) {
    return base::fail(fmt::format("database version {} is newer than this application supports", version));
}

Result<void> set_up_and_migrate(db::Connection& db, const std::string& named, const store::OpenOptions& options);

constexpr std::string_view not_checked_text =
    "the file found damaged at this path has been replaced, and the file there now is checked before it opens";

std::unexpected<Error> refuse_damaged(const std::string& named, const std::string& message) {
    return base::fail(Error::with_cause(db::HeldDamaged{}, fmt::format("the library's file is damaged: {}", message))
                          .context(named)
                          .context("open podcast database"));
}

} // namespace

Result<Store> Store::open(const std::filesystem::path& path, const store::OpenOptions& options) {
    const std::string text = path.string();
    // Every failure names the file: a status line that says "database or disk is full" alone
    // does not tell which library it was.
    std::string named;
    for (char c : base::unicode::decode_lossy(text)) {
        if (c == '\0') {
            named += "\uFFFD";
        } else {
            named += c;
        }
    }
    if (!base::unicode::is_valid_utf8(text)) {
        return base::fail(Error("database path is not valid UTF-8").context(named).context("open podcast database"));
    }
    if (text.find('\0') != std::string::npos) {
        return base::fail(
            Error("database path contains a NUL character").context(named).context("open podcast database"));
    }
    // What is known of the file before SQLite reads a page of it, or of the log beside it.
    const db::Standing standing = db::standing_of(path);
    std::error_code ec;
    const bool missing = !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    // The library's lock makes an empty file where the database is missing (library_lock.hpp), so
    // a library made anew opens on one: an empty file holds nothing to check, and is no backup.
    const bool empty = !missing && std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0;
    if (standing.kind == db::Standing::Kind::unchecked && (missing || (empty && options.create))) {
        // A new library where the held file was: the log written for that one is set aside first,
        // and nothing known of it stands for the new file. Without `create`, the opening below
        // fails as for any file that is gone.
        if (options.create) {
            if (standing.held) TRY(db::set_aside_log_of(*standing.held, path).context(named).context("open podcast database"));
            db::forget_damage_at(path);
        }
    } else if (standing.kind == db::Standing::Kind::unchecked) {
        return base::fail(Error::with_cause(db::NotChecked{standing.held, standing.message}, std::string(not_checked_text))
                              .context(named)
                              .context("open podcast database"));
    }
    const bool held = standing.kind == db::Standing::Kind::held;
    if (held && !options.even_if_damaged) return refuse_damaged(named, standing.message);

    const int flags = options.create ? open_flags : open_flags & ~SQLITE_OPEN_CREATE;
    auto db = TRY(db::Connection::open(text, flags).context(named).context("open podcast database"));

    const std::string setting_up = fmt::format("set up podcast database {}", named);
    TRY(db.set_busy_timeout(busy_timeout_ms).context(setting_up));
    // A held file is read as it is: no set-up that could write, no migration.
    auto opened = held ? db.exec("PRAGMA foreign_keys = ON").context(setting_up) : set_up_and_migrate(db, named, options);
    if (!opened) {
        const auto* cause = opened.error().find<db::SqliteError>();
        if (!(cause && db::is_damage(*cause))) return base::fail(std::move(opened.error()));
        if (!options.even_if_damaged) return base::fail(std::move(opened.error()).add_cause(db::HeldDamaged{}));
        return Store(std::move(db));
    }
    // Damage met on the way (a table of the schema missing): only a caller that shows it keeps
    // the connection.
    if (!options.even_if_damaged) {
        if (auto damage = db::damage_of(db)) return refuse_damaged(named, *damage);
    }
    return Store(std::move(db));
}

namespace {

Result<void> set_up_and_migrate(db::Connection& db, const std::string& named, const store::OpenOptions& options) {
    const std::string setting_up = fmt::format("set up podcast database {}", named);
    TRY(set_up(db).context(setting_up));

    int version = TRY(read_version(db).context(setting_up));
    const std::string naming = fmt::format("podcast database {}", named);
    if (version > store::schema_version) TRY(newer_than_supported(version).context(naming));

    const int target = std::min(options.stop_at_version, store::schema_version);
    auto migrating = [&](int step) { return fmt::format("migrate podcast database {} to version {}", named, step); };
    while (version < target) {
        // IMMEDIATE, and the version read again under the write lock: another connection may
        // have migrated the same file while this one waited, and a deferred step that read
        // first could not take the lock at its first write without failing at once.
        auto tx = TRY(db::Transaction::immediate(db).context(migrating(version + 1)));
        version = TRY(read_version(db).context(migrating(version + 1)));
        if (version > store::schema_version) TRY(newer_than_supported(version).context(naming));
        if (version >= target) {
            TRY(tx.commit().context(migrating(version)));
            break;
        }
        const int step = version + 1;
        TRY(db.exec(store::MIGRATIONS[static_cast<std::size_t>(step - 1)]).context(migrating(step)));
        TRY(run_backfill(db, step).context(migrating(step)));
        TRY(db.exec(fmt::format("PRAGMA user_version = {}", step)).context(migrating(step)));
        TRY(tx.commit().context(migrating(step)));
        version = step;
    }
    if (version == store::schema_version) {
        if (auto table = TRY(missing_table(db).context(naming))) db::hold_damage(db, "no such table: " + *table);
    }
    return {};
}

} // namespace
