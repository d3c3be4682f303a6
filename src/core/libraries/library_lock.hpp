#pragma once

// A library is open in one process at a time: an exclusive lock on a small file beside its
// database, held for as long as the LibraryLock lives, and a second file naming the holder so
// that a refused attempt can say who has the library.
//
// One database can be reached by many paths. The lock file sits beside the database's canonical
// path, so that every spelling through symbolic links reaches the same one; a hard link is a
// second name of the file that no path resolution finds, so a second lock, named after the
// file's device and inode, is held in the user's runtime folder as well.

#include "base/error.hpp"
#include "base/file_io.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace libraries {

// Typed cause of a failed lock_library; the error's message is text().
struct LibraryLockError {
    enum class Kind { AlreadyLocked, Io };
    Kind kind = Kind::Io;
    // AlreadyLocked: the database path passed in. Io: the lock file's path.
    std::filesystem::path path;
    // AlreadyLocked: the trimmed owner line, when there is a non-empty one.
    std::optional<std::string> holder;
    // Io: the operating system's error.
    std::error_code source;

    std::string text() const;
};

class LibraryLock {
public:
    // Closing the descriptors releases the lock.
    LibraryLock(LibraryLock&& other) noexcept = default;
    LibraryLock& operator=(LibraryLock&& other) noexcept = default;
    LibraryLock(const LibraryLock&) = delete;
    ~LibraryLock() = default;

    // The lock file beside the database's canonical path.
    const std::filesystem::path& path() const { return path_; }

    // Deletes the lock's files (beside the database: the lock and its owner line; the lock
    // named after the file), still held: for a library that is gone, once nobody else holds it.
    void remove_files() const;

private:
    friend struct LockParts;
    LibraryLock(std::filesystem::path path, base::file_io::Fd lock, std::filesystem::path file_lock_path,
                base::file_io::Fd file_lock)
        : path_(std::move(path)), lock_(std::move(lock)), file_lock_path_(std::move(file_lock_path)),
          file_lock_(std::move(file_lock)) {}
    std::filesystem::path path_;
    base::file_io::Fd lock_; // the lock file beside the database
    std::filesystem::path file_lock_path_;
    base::file_io::Fd file_lock_; // the lock of the file's device and inode; may be closed
};

// The owner that this program's window and workers write into the owner line.
inline constexpr std::string_view desktop_lock_owner = "orbelwick-desktop";

// Takes the lock of the library whose database is at `database_path`, writing the owner line
// "{owner} (pid {pid})". Never waits. A database file that does not exist yet is created empty,
// so that it has the inode that its second lock is named after.
Result<LibraryLock> lock_library(const std::filesystem::path& database_path, std::string_view owner);

struct HoldOptions {
    // false: a library whose database is gone is not made again (a worker's hold); the hold
    // fails instead, and leaves no lock file behind.
    bool create = true;
};

// This process's hold on a library's lock. The window and every worker that writes into the
// library hold it, and the lock is let go only when the last of them lets go: a library left
// in the window while a worker still writes into it stays locked against other processes until
// that worker ends, and a library this process still holds is opened again without a refusal.
// Otherwise as lock_library, whose lock is this process's alone and not shared with holds.
Result<std::shared_ptr<LibraryLock>> hold_library(const std::filesystem::path& database_path,
                                                  std::string_view owner = desktop_lock_owner, HoldOptions options = {});

// Whether this process holds the library's lock through hold_library now.
bool held_here(const std::filesystem::path& database_path);

} // namespace libraries
