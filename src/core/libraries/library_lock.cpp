#include "core/libraries/library_lock.hpp"

#include "base/file_io.hpp"
#include "base/unicode.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace libraries {

std::string LibraryLockError::text() const {
    // The owner file is anyone's to write, and a path may hold any byte but "/" and NUL: both
    // reach a terminal or the status line only with their control characters shown, on one line.
    const std::string shown_path = base::unicode::escape_controls(path.string());
    switch (kind) {
    case Kind::AlreadyLocked:
        if (holder && !holder->empty()) {
            return fmt::format("Library \"{}\" is already open in {}. Close it first so both apps do not play audio "
                               "or sync as the same device.",
                               shown_path, base::unicode::escape_controls(*holder));
        }
        return fmt::format("Library \"{}\" is already open in another Orbelwick process. Close it first so both "
                           "apps do not play audio or sync as the same device.",
                           shown_path);
    case Kind::Io: return fmt::format("Could not lock library \"{}\": {}", shown_path, source.message());
    }
    return {};
}

namespace {

// An owner line is some 40 bytes; anything much longer is not one.
constexpr std::uint64_t max_owner_bytes = 4096;

std::unexpected<Error> io_error(const fs::path& lock_path, std::error_code ec) {
    LibraryLockError e{LibraryLockError::Kind::Io, lock_path, std::nullopt, ec};
    std::string text = e.text();
    return base::fail_with(std::move(e), std::move(text));
}

// The holder's line, read without blocking and only from a small regular file: whatever else
// lies in its place (a FIFO, a folder, a huge file) names no holder.
std::optional<std::string> read_holder(const fs::path& owner_path) {
    auto text = base::file_io::read_regular_file(owner_path, max_owner_bytes);
    if (!text || !base::unicode::is_valid_utf8(*text)) return std::nullopt;
    auto trimmed = base::unicode::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string owner_line(std::string_view owner) { return fmt::format("{} (pid {})\n", owner, ::getpid()); }

// Makes the file open at `fd`, from its start, say `line` and nothing more. A line already there
// is not written again: a truncation is a change of the file system's metadata, which waits
// behind another writer's sync to the disk, and this process takes the same lock again at every
// switch back to a library.
void put_owner_line(int fd, std::string_view line) {
    std::string there(line.size() + 1, '\0');
    const auto got = base::file_io::read_up_to(fd, there.data(), there.size());
    if (got && *got == line.size() && std::string_view(there).substr(0, *got) == line) return;
    // A failed write leaves a short owner line; the lock itself stands either way.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return;
    (void)base::file_io::write_all(fd, line);
}

void write_owner(const fs::path& owner_path, std::string_view owner) {
    // Without blocking: a FIFO in its place must not stall the start.
    base::file_io::Fd fd(::open(owner_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644));
    if (!fd) return; // the lock stands without an owner line
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    put_owner_line(fd.get(), owner_line(owner));
}

// The exclusive lock of an open file, without waiting; errno is kept for the caller.
bool try_lock(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// The database path with its links followed, a last link whose target does not exist yet
// included, so that every spelling of one file names one lock file. When the file system
// cannot tell, the path as given.
fs::path canonical_database(const fs::path& database_path) {
    fs::path p = database_path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        fs::path whole = fs::canonical(p, ec);
        if (!ec) return whole;
        const fs::path folder = fs::canonical(p.has_parent_path() ? p.parent_path() : fs::path("."), ec);
        if (ec) return database_path;
        const fs::path here = folder / p.filename();
        const fs::path target = fs::read_symlink(here, ec);
        if (ec) return here; // no link: a file still to be made
        p = target.is_absolute() ? target : folder / target;
    }
    return database_path;
}

// A folder of this user's own that no one else may enter or write: a real folder (no link),
// owned by the effective user, without any access for group or others.
bool private_folder(const fs::path& folder) {
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// Where the locks named after files live: XDG_RUNTIME_DIR, else the system's runtime folder of
// this user, else a private folder in /tmp. None when none of them is private.
std::optional<fs::path> runtime_folder() {
    if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && *v == '/' && private_folder(v)) return fs::path(v);
    const fs::path system = fmt::format("/run/user/{}", ::geteuid());
    if (private_folder(system)) return system;
    const fs::path own = fmt::format("/tmp/orbelwick-{}", ::geteuid());
    (void)::mkdir(own.c_str(), 0700);
    if (private_folder(own)) return own;
    return std::nullopt;
}

std::unexpected<Error> already_locked(const fs::path& database_path, std::optional<std::string> holder) {
    LibraryLockError e{LibraryLockError::Kind::AlreadyLocked, database_path, std::move(holder), {}};
    std::string text = e.text();
    return base::fail_with(std::move(e), std::move(text));
}

// The identity lock's file name: the database file's device and inode, and its birth time where
// the file system keeps one. An inode number is given again as soon as its file is gone, so a
// library deleted under a running program would otherwise leave its lock on whichever database
// is made next with that number, refused as open elsewhere.
std::string identity_lock_name(const fs::path& database, const struct stat& st) {
    const auto dev = static_cast<std::uint64_t>(st.st_dev);
    const auto ino = static_cast<std::uint64_t>(st.st_ino);
    struct statx sx {};
    if (::statx(AT_FDCWD, database.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_INO, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME) && sx.stx_ino == ino) {
        return fmt::format("orbelwick-library-{:x}-{:x}-{:x}.{:x}.lock", dev, ino,
                           static_cast<std::uint64_t>(sx.stx_btime.tv_sec),
                           static_cast<std::uint32_t>(sx.stx_btime.tv_nsec));
    }
    return fmt::format("orbelwick-library-{:x}-{:x}.lock", dev, ino);
}

// The lock named after the database file's device and inode, which every hard link of the file
// shares, and its file's path. Its file holds the holder's line. Only stat() touches the database
// itself: opening and closing a descriptor of it would drop the POSIX locks that SQLite holds on
// it in this process. A new file has no connection yet, so making a missing one and closing it
// again is safe; without `create`, a missing one is the library gone.
struct IdentityLock {
    fs::path path;
    base::file_io::Fd fd;
};

struct LibraryGone {};

std::unexpected<Error> library_gone(const fs::path& database_path) {
    return base::fail_with(LibraryGone{}, fmt::format("the library \"{}\" is gone",
                                                      base::unicode::escape_controls(database_path.string())));
}

Result<IdentityLock> lock_file_identity(const fs::path& database, const fs::path& database_path,
                                        std::string_view owner, bool create) {
    struct stat st {};
    if (::stat(database.c_str(), &st) != 0) {
        if (errno != ENOENT) return IdentityLock{};
        if (!create) return library_gone(database_path);
        base::file_io::Fd made(::open(database.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!made || ::fstat(made.get(), &st) != 0) return IdentityLock{};
    }
    const auto folder = runtime_folder();
    if (!folder) return IdentityLock{}; // the lock beside the database still stands
    fs::path path = *folder / identity_lock_name(database, st);
    base::file_io::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return IdentityLock{};
    if (!try_lock(fd.get())) {
        if (errno == EWOULDBLOCK) return already_locked(database_path, read_holder(path));
        return IdentityLock{};
    }
    put_owner_line(fd.get(), owner_line(owner));
    return IdentityLock{std::move(path), std::move(fd)};
}

} // namespace

// What a taken lock is made of; the one maker of a LibraryLock besides the moves.
struct LockParts {
    static LibraryLock make(fs::path path, base::file_io::Fd lock, fs::path file_lock_path, base::file_io::Fd file_lock) {
        return LibraryLock(std::move(path), std::move(lock), std::move(file_lock_path), std::move(file_lock));
    }
};

namespace {

Result<LibraryLock> lock_library_file(const fs::path& database_path, std::string_view owner, bool create) {
    fs::path lock_path = database_path;
    lock_path += ".lock";
    if (create && lock_path.has_parent_path() && !lock_path.parent_path().empty()) {
        std::error_code ec;
        fs::create_directories(lock_path.parent_path(), ec);
        if (ec) return io_error(lock_path, ec);
    }
    const fs::path database = canonical_database(database_path);
    lock_path = database;
    lock_path += ".lock";
    fs::path owner_path = database;
    owner_path += ".lock.owner";

    // Without `create`, a library whose database (or folder) is gone gets no lock file, and one
    // made here for a database that turns out to be gone goes again.
    if (!create) {
        struct stat st {};
        if (::stat(database.c_str(), &st) != 0 && errno == ENOENT) return library_gone(database_path);
    }
    base::file_io::Fd fd;
    bool made = false;
    if (!create) {
        fd = base::file_io::Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        made = static_cast<bool>(fd);
    }
    if (!fd) fd = base::file_io::Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return io_error(lock_path, std::error_code(errno, std::generic_category()));
    // flock locks belong to the open file, not the process (unlike fcntl record locks), so a
    // second lock_library in this same process is refused too.
    if (!try_lock(fd.get())) {
        const int err = errno;
        if (err == EWOULDBLOCK) return already_locked(database_path, read_holder(owner_path));
        return io_error(lock_path, std::error_code(err, std::generic_category()));
    }
    auto identity = lock_file_identity(database, database_path, owner, create);
    if (!identity) {
        if (made && identity.error().has<LibraryGone>()) (void)::unlink(lock_path.c_str());
        return std::unexpected(std::move(identity).error());
    }
    write_owner(owner_path, owner);
    return LockParts::make(lock_path, std::move(fd), std::move(identity->path), std::move(identity->fd));
}

// Every hold of this process, by lock file, with its count of holders. The count falls and the
// lock goes under the mutex, so that a hold taken just after the last one ended finds the lock
// free rather than still closing.
struct Held {
    LibraryLock lock;
    std::size_t holders = 0;
};
// Never destroyed: a detached worker (or the report at quit) may let go of its hold while the
// process's statics are being torn down.
std::mutex& holds_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::map<fs::path, std::unique_ptr<Held>>& holds() {
    static auto* all = new std::map<fs::path, std::unique_ptr<Held>>;
    return *all;
}

fs::path lock_file_of(const fs::path& database_path) {
    fs::path lock_path = canonical_database(database_path);
    lock_path += ".lock";
    return lock_path;
}

} // namespace

Result<LibraryLock> lock_library(const fs::path& database_path, std::string_view owner) {
    return lock_library_file(database_path, owner, true);
}

void LibraryLock::remove_files() const {
    fs::path owner_path = path_;
    owner_path += ".owner";
    std::error_code ec;
    fs::remove(owner_path, ec);
    fs::remove(path_, ec);
    if (!file_lock_path_.empty()) fs::remove(file_lock_path_, ec);
}

Result<std::shared_ptr<LibraryLock>> hold_library(const fs::path& database_path, std::string_view owner,
                                                  HoldOptions options) {
    std::lock_guard guard(holds_mutex());
    auto& all = holds();
    auto found = all.find(lock_file_of(database_path));
    if (found == all.end()) {
        auto lock = TRY(lock_library_file(database_path, owner, options.create));
        fs::path key = lock.path();
        found = all.insert_or_assign(std::move(key), std::make_unique<Held>(Held{std::move(lock), 0})).first;
    }
    Held* held = found->second.get();
    ++held->holders;
    return std::shared_ptr<LibraryLock>(&held->lock, [key = found->first](LibraryLock*) {
        std::lock_guard guard(holds_mutex());
        auto& now = holds();
        if (auto it = now.find(key); it != now.end() && --it->second->holders == 0) now.erase(it);
    });
}

bool held_here(const fs::path& database_path) {
    std::lock_guard guard(holds_mutex());
    return holds().contains(lock_file_of(database_path));
}

} // namespace libraries
