#include "core/store/damaged_files.hpp"

#include "base/file_io.hpp"
#include "core/store/change_log.hpp"
#include "core/store/held_connections.hpp"
#include "core/store/held_record.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>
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
    // Known from the record beside the library alone (another process's, or an earlier run's):
    // held only for as long as the record names it.
    bool from_record = false;
    // Why the record of it could not be written, the last time it was.
    std::optional<std::string> record_failure;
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
// can open it again, and its descriptor would keep its space on the disk. One still measured for
// the library it was held at stays until its digest is read: a file of the same content renamed
// into its place is told by it. The caller holds damage_mutex.
void forget_unreachable_files() {
    bool changed = false;
    for (auto it = damaged_files().begin(); it != damaged_files().end();) {
        struct stat st {};
        const bool unlinked = it->second.fd && ::fstat(it->second.fd.get(), &st) == 0 && st.st_nlink == 0;
        const bool wanted = it->second.measuring && !it->second.database.empty();
        if (unlinked && !wanted && connections_on(it->first) == 0) {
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
// longer, or not at a library's path, or nothing lies at that path any more (the library was
// removed, or its file deleted: a record written now would stand for whatever is made there
// next). A failure is kept with the hold, for the window to name.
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
    struct stat st {};
    if (::lstat(database.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return;
    auto written = write_record(database, *record, durable);
    std::lock_guard lock(damage_mutex());
    if (auto it = damaged_files().find(key); it != damaged_files().end())
        it->second.record_failure = written ? std::nullopt : std::optional<std::string>(written.error().full());
}

std::mutex& hook_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::function<void(const std::string&, MeasuringStep)>& measuring_hook() {
    static auto* hook = new std::function<void(const std::string&, MeasuringStep)>;
    return *hook;
}

void tell_hook(const std::string& key, MeasuringStep step) {
    std::function<void(const std::string&, MeasuringStep)> hook;
    {
        std::lock_guard lock(hook_mutex());
        hook = measuring_hook();
    }
    if (hook) hook(key, step);
}

// Whether every write to the file passes through this machine's kernel, which tells an inotify
// watch of it: not on a network file system (or one in user space), which another machine may
// write.
bool writes_seen_here(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:     // NFS
    case 0x517B:     // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x73757245: // Coda
    case 0x5346414F: // AFS
    case 0x6B414653: // kAFS
    case 0x01021997: // 9P
    case 0x00C36400: // Ceph
    case 0x65735546: // FUSE
    case 0x01161970: // GFS2
    case 0x7461636F: // OCFS2
    case 0x0BD00BD0: // Lustre
        return false;
    default: return true;
    }
}

// What the watch saw since it was set: true for a change of the file's times or mode with no
// write among them; false for a write, or when what it saw is not known whole.
bool only_attributes_changed(int watch) {
    alignas(inotify_event) char events[4096];
    bool attributes = false;
    for (;;) {
        const ssize_t n = ::read(watch, events, sizeof events);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN && attributes;
        if (n == 0) return false;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & (IN_MODIFY | IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT)) return false;
            attributes |= (event->mask & IN_ATTRIB) != 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// The digest of the held file's content as it was held, read whole from its descriptor; none when
// the file may not have kept that content through the read, or is no longer held as it was, or
// on a read error. The content kept is known by the file's size and times, which a write moves:
// the same after the read as when it was held. Where writes are seen as they happen, times moved
// by a touch, a change of mode or the file's name going (a copy renamed over it) cost nothing, so
// long as no write reached it meanwhile.
std::optional<std::string> measured_digest(const std::string& key, int fd, const HeldFile& as_held) {
    base::file_io::Fd watch;
    if (writes_seen_here(fd)) {
        watch = base::file_io::Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        const std::string self = fmt::format("/proc/self/fd/{}", fd);
        if (watch && ::inotify_add_watch(watch.get(), self.c_str(), IN_MODIFY | IN_ATTRIB) < 0) watch.reset();
    }
    struct stat st {};
    // A change between the hold and the watch went unseen.
    if (::fstat(fd, &st) != 0) return std::nullopt;
    if (const auto before = state_of(st, as_held.key); !before || !same_times(*before, as_held)) return std::nullopt;
    auto go_on = [&] {
        tell_hook(key, MeasuringStep::part_read);
        std::lock_guard lock(damage_mutex());
        auto it = damaged_files().find(key);
        return it != damaged_files().end() && same_times(it->second.file, as_held);
    };
    auto digest = content_digest(fd, go_on);
    if (!digest || ::fstat(fd, &st) != 0) return std::nullopt;
    const auto after = state_of(st, as_held.key);
    if (!after || after->size != as_held.size) return std::nullopt;
    if (same_times(*after, as_held)) return digest;
    if (!watch || !only_attributes_changed(watch.get())) return std::nullopt;
    return digest;
}

// Reads the held file's content on a thread of its own and writes the record again, with the
// digest when it was had, through to the disk: reading a large library whole would hold whichever
// thread met the damage.
void start_measuring(const std::string& key, base::file_io::Fd fd, HeldFile as_held) {
    auto measure = [key, fd = std::make_shared<base::file_io::Fd>(std::move(fd)), as_held] {
        try {
            const auto digest = measured_digest(key, fd->get(), as_held);
            bool still_held = false;
            {
                std::lock_guard lock(damage_mutex());
                auto it = damaged_files().find(key);
                if (it != damaged_files().end() && same_times(it->second.file, as_held)) {
                    it->second.measuring = false;
                    if (digest) it->second.file.digest = *digest;
                    still_held = true;
                }
            }
            if (still_held) rewrite_record(key, true);
        } catch (...) {
        }
        fd->reset();
        {
            std::lock_guard lock(damage_mutex());
            if (auto it = damaged_files().find(key); it != damaged_files().end() && same_times(it->second.file, as_held))
                it->second.measuring = false;
            file_measured().notify_all();
        }
        tell_hook(key, MeasuringStep::done);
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
            // Met here now: held for what this process saw, whatever becomes of the record.
            it->second.from_record = false;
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
            HeldEntry entry{message, HeldFile{key, 0, 0, 0, {}, std::nullopt}, {}, database, false, false, std::nullopt};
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
        // connections still reading it, but no longer stands for the path; one that no name
        // reaches and nothing reads (the library removed) is let go, its descriptor closed and its
        // reading stopped.
        std::lock_guard lock(damage_mutex());
        for (auto& [key, entry] : damaged_files()) {
            if (entry.database == database) entry.database.clear();
        }
        forget_unreachable_files();
    }
    file_measured().notify_all();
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

// A file an earlier run (or another process) held damaged, held here too, from its record: the
// file at the path must be the one recorded, at the times recorded. A record without a digest
// (its run ended before the content was read) has the content measured here.
bool hold_recorded(const std::filesystem::path& database, const HeldRecord& record) {
    base::file_io::Fd fd(::open(database.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return false;
    const auto now = state_of(st, inode_key(st));
    if (!now || !same_times(*now, record.file)) return false;
    base::file_io::Fd measured;
    {
        std::lock_guard lock(damage_mutex());
        auto [it, added] = damaged_files().try_emplace(record.file.key);
        if (!added) return true;
        if (record.file.digest.empty()) measured = base::file_io::Fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
        it->second = HeldEntry{record.message, record.file, std::move(fd), database, static_cast<bool>(measured), true, std::nullopt};
        damage_generation.fetch_add(1, std::memory_order_release);
    }
    if (measured) start_measuring(record.file.key, std::move(measured), record.file);
    return true;
}

// A hold learnt from the record alone lasts as long as the record names the file: once another
// process found it whole (and removed the record), or wrote it anew, what it says stands here too.
void follow_record(const std::filesystem::path& database) {
    {
        std::lock_guard lock(damage_mutex());
        const bool learnt = std::any_of(damaged_files().begin(), damaged_files().end(), [&](const auto& held) {
            return held.second.from_record && held.second.database == database;
        });
        if (!learnt) return;
    }
    auto record = read_record(database);
    // One that cannot be read says nothing either way: the file is checked before it opens.
    if (!record) return;
    std::lock_guard lock(damage_mutex());
    bool changed = false;
    for (auto it = damaged_files().begin(); it != damaged_files().end();) {
        HeldEntry& entry = it->second;
        if (!entry.from_record || entry.database != database) {
            ++it;
            continue;
        }
        if (*record && (*record)->file.key == it->first) {
            if (!same_times(entry.file, (*record)->file)) {
                entry.file = (*record)->file;
                entry.message = (*record)->message;
                entry.measuring = false;
                changed = true;
            }
            ++it;
            continue;
        }
        it = damaged_files().erase(it);
        changed = true;
    }
    if (changed) {
        damage_generation.fetch_add(1, std::memory_order_release);
        file_measured().notify_all();
    }
}

bool names_a_file(const std::filesystem::path& path) {
    const std::string text = path.string();
    return !text.empty() && text != ":memory:" && !text.starts_with("file:");
}

} // namespace

Standing standing_of(const std::filesystem::path& path) {
    if (!names_a_file(path)) return {};
    const std::filesystem::path database = canonical_path(path);
    follow_record(database);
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
    if (!now || now->size != held.size) return true;
    if (same_times(*now, held)) return false;
    // Another file of the same size, or the same with its times moved (a touch, a change of mode,
    // a copy of its own bytes renamed into its place, a backup copied over it): the content tells.
    // Without a digest of the held content there is nothing to tell by.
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
    // An empty log holds nothing, and one that is not the held file's came with the file there.
    if (!held.log || log_identity(path) != held.log) return std::vector<std::filesystem::path>();
    return set_aside_log_at(path);
}

Result<std::vector<std::filesystem::path>> set_aside_log_at(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> moved;
    if (!log_identity(path)) return moved;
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

HeldFile wait_until_measured(const HeldFile& held) {
    std::unique_lock lock(damage_mutex());
    auto entry = [&] {
        auto it = damaged_files().find(held.key);
        return it == damaged_files().end() ? nullptr : &it->second;
    };
    file_measured().wait(lock, [&] {
        const HeldEntry* e = entry();
        return !e || !e->measuring;
    });
    const HeldEntry* e = entry();
    return e ? e->file : held;
}

bool being_measured(const HeldFile& held) {
    std::lock_guard lock(damage_mutex());
    auto it = damaged_files().find(held.key);
    return it != damaged_files().end() && it->second.measuring;
}

std::optional<std::string> record_failure_of(const HeldFile& held) {
    std::lock_guard lock(damage_mutex());
    auto it = damaged_files().find(held.key);
    return it == damaged_files().end() ? std::nullopt : it->second.record_failure;
}

void set_measuring_hook(std::function<void(const std::string&, MeasuringStep)> hook) {
    std::lock_guard lock(hook_mutex());
    measuring_hook() = std::move(hook);
}

} // namespace db
