#pragma once

// Small POSIX file helpers shared by the downloads, the artwork cache and other file users.
// Errors carry the system's text so that a status line reads "publish artwork cache file:
// Permission denied".

#include "base/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace base::file_io {

// An error whose message is the system's text for errno value `err`.
Error errno_error(int err);
Error code_error(const std::error_code& ec);

// An owned file descriptor, closed once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();
    // Closes now and reports a failed close, where the system may tell of a write it could not
    // finish; the descriptor is given up either way.
    [[nodiscard]] Result<void> close();

private:
    int fd_ = -1;
};

// Writes every byte, retrying short writes and EINTR.
[[nodiscard]] Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);
[[nodiscard]] Result<void> sync(int fd);

// Reads into `buf` until it holds `size` bytes or the file ends, retrying short reads and EINTR;
// the count read, or nullopt on a read error.
std::optional<std::size_t> read_up_to(int fd, void* buf, std::size_t size);

// Size of a regular file reached through links; none for a missing file, a directory, a
// broken link or anything else that is not a regular file.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path);

// Whole regular file into memory, at most `cap` bytes. The file is opened without blocking and
// checked on the opened descriptor, so a FIFO or device put in its place neither stalls the
// caller nor is read: a folder fails with the system's "Is a directory", anything else that is
// not a regular file with "not a regular file", a longer file with "larger than {cap}".
[[nodiscard]] Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t cap);
// The same, a longer file failing with "file exceeds {cap} bytes".
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t cap);

// How replace_file writes its temporary file.
struct ReplaceOptions {
    unsigned mode = 0644;     // of a temporary file it creates
    bool owner_only = false;  // the temporary file is made owner-only even when it existed before
    bool no_follow = false;   // a link in the temporary file's place is refused, not written through
    // On the disk before the rename, so that a crash leaves old or new, and the folder synced after
    // it, so that a power loss does not take the new name back: for a write meant to last.
    bool flush = true;
    // The temporary file is locked (flock) from its creation to its rename, so that
    // remove_leftover_temporaries in another process leaves it be.
    bool locked = false;
};

// Replaces the file at `path` whole: writes `bytes` to `temporary` (created or truncated),
// closes it and renames it over `path`. Whatever fails, the temporary file is removed again, so
// that a full disk leaves the old file and nothing beside it. The error names the step and the
// file: "create {temporary}", "write {temporary}", "replace {path}" or "sync {folder}" over the
// system's text.
[[nodiscard]] Result<void> replace_file(const std::filesystem::path& path, const std::filesystem::path& temporary,
                                        std::string_view bytes, const ReplaceOptions& options = {});

// Removes the temporary files a write killed before its rename left in `folder`: regular files
// named `prefix`…`suffix` that no write holds locked now (ReplaceOptions::locked). Quiet: a file
// that cannot be removed stays for the next time.
void remove_leftover_temporaries(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix);

// "4 MiB", "512 KiB", "100 bytes": a size cap as messages name it.
std::string size_text(std::uint64_t bytes);

// Deletes a file; a missing file is no error.
[[nodiscard]] Result<void> remove_if_exists(const std::filesystem::path& path);

} // namespace base::file_io
