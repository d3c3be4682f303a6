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

private:
    friend Result<LibraryLock> lock_library(const std::filesystem::path&, std::string_view);
    LibraryLock(std::filesystem::path path, base::file_io::Fd lock, base::file_io::Fd file_lock)
        : path_(std::move(path)), lock_(std::move(lock)), file_lock_(std::move(file_lock)) {}
    std::filesystem::path path_;
    base::file_io::Fd lock_;      // the lock file beside the database
    base::file_io::Fd file_lock_; // the lock of the file's device and inode; may be closed
};

// Takes the lock of the library whose database is at `database_path`, writing the owner line
// "{owner} (pid {pid})". Never waits. A database file that does not exist yet is created empty,
// so that it has the inode that its second lock is named after.
Result<LibraryLock> lock_library(const std::filesystem::path& database_path, std::string_view owner);

} // namespace libraries
