#pragma once

// A library is open in one process at a time: an exclusive lock on a small file beside its
// database, held for as long as the LibraryLock lives, and a second file naming the holder so
// that a refused attempt can say who has the library.

#include "base/error.hpp"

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
    LibraryLock(LibraryLock&& other) noexcept;
    LibraryLock& operator=(LibraryLock&& other) noexcept;
    LibraryLock(const LibraryLock&) = delete;
    ~LibraryLock();

    const std::filesystem::path& path() const { return path_; }

private:
    friend Result<LibraryLock> lock_library(const std::filesystem::path&, std::string_view);
    LibraryLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_ = -1;
};

// Takes the lock of the library whose database is at `database_path`, writing the owner line
// "{owner} (pid {pid})". Never waits.
Result<LibraryLock> lock_library(const std::filesystem::path& database_path, std::string_view owner);

} // namespace libraries
