#include "desktop/jobs/library_check.hpp"

#include "core/libraries/library_lock.hpp"
#include "core/store/held_record.hpp"
#include "core/store/store.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace worker {

namespace {

// SQLite's own check of every page and index; its first finding, or none when it says "ok". The
// connection only reads: a file not known whole yet takes no write, not even a migration.
Result<std::optional<std::string>> first_finding(const std::filesystem::path& database_path) {
    auto db = TRY(db::Connection::open(database_path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
    TRY(db.set_busy_timeout(5000));
    TRY(db.exec("PRAGMA query_only = 1"));
    // Nor does its close copy the file's own log into it before the check has said "ok".
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    const auto report = TRY(db.query_one<std::string>("PRAGMA integrity_check(1)"));
    if (report == "ok") {
        db::clear_damage(db);
        return std::optional<std::string>();
    }
    // The report's lines, without the heading that names the schema ("*** in database main ***").
    std::string finding;
    std::size_t start = 0;
    while (start <= report.size()) {
        std::size_t end = report.find('\n', start);
        if (end == std::string::npos) end = report.size();
        const std::string_view line = std::string_view(report).substr(start, end - start);
        if (!line.empty() && !line.starts_with("***")) {
            if (!finding.empty()) finding += "; ";
            finding += line;
        }
        start = end + 1;
    }
    if (finding.empty()) finding = report;
    db::hold_damage(db, finding);
    return std::optional<std::string>(std::move(finding));
}

// What SQLite finds of the file at the path, read with the log beside it: none when it reads
// whole. A failure to read it through that is damage (not a database, a page it cannot read) is
// the finding, and the file is held for it; any other failure is an error.
Result<std::optional<std::string>> finding_of(const std::filesystem::path& database_path) {
    auto finding = first_finding(database_path);
    if (finding) return std::move(*finding);
    const auto* cause = finding.error().find<db::SqliteError>();
    if (!cause || !db::is_damage(*cause)) return base::fail(std::move(finding.error()));
    return std::optional<std::string>(finding.error().message());
}

// The file at the path as a URI that opens it immutable, which reads the file's own pages and
// none of the log beside it.
std::string immutable_uri(const std::filesystem::path& database_path) {
    std::string uri = "file:";
    for (const char c : database_path.string()) {
        if (c == '%' || c == '?' || c == '#' || static_cast<unsigned char>(c) < 0x20) {
            uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        } else {
            uri += c;
        }
    }
    return uri + "?immutable=1";
}

// Whether the file reads whole by itself, its log left unread where it is.
bool whole_without_its_log(const std::filesystem::path& database_path) {
    auto db = db::Connection::open(immutable_uri(database_path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!db) return false;
    const auto report = db->query_one<std::string>("PRAGMA integrity_check(1)");
    return report && *report == "ok";
}

} // namespace

LibraryCheckResult check_library_file(const std::filesystem::path& database_path, const std::optional<db::HeldFile>& held) {
    LibraryCheckResult result{database_path, base::fail("not checked"), std::nullopt, {}};
    // The check reads the file, and its last step opens the library: under this process's hold,
    // as every opening of a library is.
    auto hold = libraries::hold_library(database_path, libraries::desktop_lock_owner, {.create = false});
    if (!hold) {
        result.store = base::fail(std::move(hold.error()));
        return result;
    }
    if (held) {
        // Connections to one file in one process share its log's index: the log can move only
        // once none of them is left.
        if (!db::wait_until_unused(*held, library_check_wait)) {
            result.store = base::fail("the damaged file is still open in this program");
            return result;
        }
        // Its digest, read since it was held, tells a backup from the held file's own bytes: the
        // window begins the check once it is read, and it is waited for here all the same,
        // however long it takes, rather than guessed.
        const db::HeldFile as_held = db::wait_until_measured(*held);
        if (db::replaced_since(as_held, database_path)) {
            auto moved = db::set_aside_log_of(as_held, database_path);
            if (!moved) {
                result.store = base::fail(std::move(moved.error()));
                return result;
            }
            result.set_aside = std::move(*moved);
        }
    }
    auto damage = finding_of(database_path);
    if (damage && *damage && !held && db::log_identity(database_path) && whole_without_its_log(database_path)) {
        // A log of unknown origin (no record of the damaged file could be read) beside a file that
        // reads whole without it: the log of a damaged file the file replaced, most likely. It is
        // set aside, kept, and the file read again as it is.
        auto moved = db::set_aside_log_at(database_path);
        if (!moved) {
            result.store = base::fail(std::move(moved.error()));
            return result;
        }
        result.set_aside = std::move(*moved);
        damage = finding_of(database_path);
    }
    if (!damage) {
        result.store = base::fail(std::move(damage.error()));
        return result;
    }
    result.damage = std::move(*damage);
    result.store = Store::open(database_path, store::OpenOptions{.create = false, .even_if_damaged = true});
    // Whole pages, yet a table of the schema missing, is damage too.
    if (result.store && !result.damage) result.damage = db::damage_of(result.store->db());
    return result;
}

Result<void> start_library_check(const Spawner& spawn, base::Sender<LibraryCheckResult> sender,
                                 std::filesystem::path database_path, std::optional<db::HeldFile> held) {
    return spawn_one_message<LibraryCheckResult>(
        spawn, std::move(sender),
        [path = database_path, held = std::move(held)] { return check_library_file(path, held); },
        [path = database_path](Error error) { return LibraryCheckResult{path, base::fail(std::move(error)), std::nullopt, {}}; },
        "library check");
}

} // namespace worker
