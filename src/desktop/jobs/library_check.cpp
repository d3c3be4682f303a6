#include "desktop/jobs/library_check.hpp"

#include "core/store/store.hpp"

#include <ctime>
#include <fmt/format.h>
#include <sqlite3.h>
#include <system_error>

namespace worker {

namespace {

std::string utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

// Moves the held file's -wal and -shm out of the way of the file now at its path. Kept, never
// deleted: the log may hold the last changes the user made.
Result<std::vector<std::filesystem::path>> set_aside_log(const std::filesystem::path& database_path) {
    std::vector<std::filesystem::path> moved;
    const std::string stamp = utc_stamp();
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::filesystem::path log = database_path.string() + suffix;
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(log, ec))) continue;
        std::filesystem::path target = set_aside_name(log, stamp);
        for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target, ec)); ++n)
            target = set_aside_name(log, fmt::format("{}-{}", stamp, n));
        std::filesystem::rename(log, target, ec);
        if (ec) return base::fail(fmt::format("set aside {}: {}", log.string(), ec.message()));
        moved.push_back(std::move(target));
    }
    return moved;
}

// SQLite's own check of every page and index; its first finding, or none when it says "ok". The
// connection only reads: a file not known whole yet takes no write, not even a migration.
Result<std::optional<std::string>> first_finding(const std::filesystem::path& database_path) {
    auto db = TRY(db::Connection::open(database_path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
    TRY(db.set_busy_timeout(5000));
    TRY(db.exec("PRAGMA query_only = 1"));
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

} // namespace

std::filesystem::path set_aside_name(const std::filesystem::path& log, std::string_view stamp) {
    return log.parent_path() / fmt::format("{}.of-damaged-file-{}", log.filename().string(), stamp);
}

LibraryCheckResult check_library_file(const std::filesystem::path& database_path, const std::optional<db::HeldFile>& held) {
    LibraryCheckResult result{database_path, base::fail("not checked"), std::nullopt, {}};
    if (held) {
        // Connections to one file in one process share its log's index: the log can move only
        // once none of them is left.
        if (!db::wait_until_unused(*held, library_check_wait)) {
            result.store = base::fail("the damaged file is still open in this program");
            return result;
        }
        if (db::replaced_since(*held, database_path)) {
            auto moved = set_aside_log(database_path);
            if (!moved) {
                result.store = base::fail(std::move(moved.error()));
                return result;
            }
            result.set_aside = std::move(*moved);
        }
    }
    auto finding = first_finding(database_path);
    if (!finding) {
        // SQLite could not read it through (not a database, a page it cannot read): that is the
        // finding, and the file is held for it.
        const auto* cause = finding.error().find<db::SqliteError>();
        if (!cause || !db::is_damage(*cause)) {
            result.store = base::fail(std::move(finding.error()));
            return result;
        }
        result.damage = finding.error().message();
    } else if (*finding) {
        result.damage = **finding;
    }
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
