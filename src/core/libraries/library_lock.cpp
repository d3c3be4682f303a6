#include "core/libraries/library_lock.hpp"

#include "base/file_io.hpp"
#include "base/unicode.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace libraries {

std::string LibraryLockError::text() const {
    switch (kind) {
    case Kind::AlreadyLocked:
        if (holder && !holder->empty()) {
            return fmt::format("Library \"{}\" is already open in {}. Close it first so both apps do not play audio "
                               "or sync as the same device.",
                               path.string(), *holder);
        }
        return fmt::format("Library \"{}\" is already open in another Orbelwick process. Close it first so both "
                           "apps do not play audio or sync as the same device.",
                           path.string());
    case Kind::Io: return fmt::format("Could not lock library \"{}\": {}", path.string(), source.message());
    }
    return {};
}

LibraryLock::LibraryLock(LibraryLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

LibraryLock& LibraryLock::operator=(LibraryLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Closing the descriptor releases the lock.
LibraryLock::~LibraryLock() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

std::unexpected<Error> io_error(const fs::path& lock_path, std::error_code ec) {
    LibraryLockError e{LibraryLockError::Kind::Io, lock_path, std::nullopt, ec};
    std::string text = e.text();
    return base::fail_with(std::move(e), std::move(text));
}

std::optional<std::string> read_holder(const fs::path& owner_path) {
    std::ifstream in(owner_path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    if (!base::unicode::is_valid_utf8(text)) return std::nullopt;
    auto trimmed = base::unicode::trim(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

void write_owner(const fs::path& owner_path, std::string_view owner) {
    base::file_io::Fd fd(::open(owner_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return; // the lock stands without an owner line
    // A failed write leaves a short owner line; the lock itself stands either way.
    (void)base::file_io::write_all(fd.get(), fmt::format("{} (pid {})\n", owner, ::getpid()));
}

} // namespace

Result<LibraryLock> lock_library(const fs::path& database_path, std::string_view owner) {
    fs::path lock_path = database_path;
    lock_path += ".lock";
    fs::path owner_path = database_path;
    owner_path += ".lock.owner";

    if (lock_path.has_parent_path() && !lock_path.parent_path().empty()) {
        std::error_code ec;
        fs::create_directories(lock_path.parent_path(), ec);
        if (ec) return io_error(lock_path, ec);
    }
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return io_error(lock_path, std::error_code(errno, std::generic_category()));

    // flock locks belong to the open file, not the process (unlike fcntl record locks), so a
    // second lock_library in this same process is refused too.
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            LibraryLockError e{LibraryLockError::Kind::AlreadyLocked, database_path, read_holder(owner_path), {}};
            std::string text = e.text();
            return base::fail_with(std::move(e), std::move(text));
        }
        return io_error(lock_path, std::error_code(err, std::generic_category()));
    }
    write_owner(owner_path, owner);
    return LibraryLock(lock_path, fd);
}

} // namespace libraries
