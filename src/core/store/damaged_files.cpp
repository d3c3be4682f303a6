#include "core/store/damaged_files.hpp"

#include "base/file_io.hpp"
#include "core/store/change_log.hpp"
#include "core/store/held_connections.hpp"
#include "core/store/held_record.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace db {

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
std::condition_variable& connection_gone() {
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

} // namespace

// ---- What the connections tell and ask ----

std::uint64_t damage_generation_now() { return damage_generation.load(std::memory_order_acquire); }

bool is_held(const std::string& key) {
    if (key.empty()) return false;
    std::lock_guard lock(damage_mutex());
    return damaged_files().contains(key);
}

void hold_damaged_file(sqlite3* db, const std::string& message) { hold_file(db, message, false); }

bool refuses_writes_for_damage(sqlite3* db) {
    std::lock_guard lock(damage_mutex());
    const auto key = file_of(db);
    return (key && damaged_files().contains(*key)) || stand_ins().contains(db);
}

void note_connection_open(const sqlite3* db, const std::string& key) {
    if (key.empty()) return;
    std::lock_guard lock(damage_mutex());
    connection_files()[db] = key;
}

void note_connection_closing(const sqlite3* db, const std::string& key) {
    std::lock_guard lock(damage_mutex());
    connection_files().erase(db);
    stand_ins().erase(db);
    ++closing_files()[key];
}

void note_connection_closed(const std::string& key) {
    {
        std::lock_guard lock(damage_mutex());
        if (--closing_files()[key] == 0) closing_files().erase(key);
    }
    connection_gone().notify_all();
}

// ---- What the library layer asks ----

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
    return connection_gone().wait_for(lock, limit, [&] { return connections_on(held.key) == 0; });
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

} // namespace db
