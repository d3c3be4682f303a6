#include "base/file_io.hpp"

#include "base/numeric.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace base::file_io {

Error errno_error(int err) { return Error(std::strerror(err)); }

Error code_error(const std::error_code& ec) { return Error(ec.message()); }

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<void> Fd::close() {
    if (fd_ < 0) return {};
    if (::close(release()) != 0) return base::fail(errno_error(errno));
    return {};
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail(errno_error(errno));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
    return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<void> sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return base::fail(errno_error(errno));
    }
    return {};
}

std::optional<std::size_t> read_up_to(int fd, void* buf, std::size_t size) {
    char* p = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// Appends what is left of the file to `out`; fails with `too_large` once it would pass `cap`.
Result<void> read_to_end(int fd, std::uint64_t cap, const std::string& too_large, std::string& out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail(errno_error(errno));
        }
        if (n == 0) return {};
        if (out.size() + static_cast<std::uint64_t>(n) > cap) return base::fail(too_large);
        out.append(buf, static_cast<std::size_t>(n));
    }
}

} // namespace

namespace {

// Opened without blocking and checked on the opened descriptor, so that a FIFO or device put in
// the file's place neither stalls the caller nor is read. The size the file has now.
Result<std::uint64_t> open_regular(const std::filesystem::path& path, Fd& fd) {
    fd = Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return base::fail(errno_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return base::fail(errno_error(errno));
    if (S_ISDIR(st.st_mode)) return base::fail(errno_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return base::fail("not a regular file");
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string> read_whole(const std::filesystem::path& path, std::uint64_t cap, const std::string& too_large) {
    Fd fd;
    const std::uint64_t size = TRY(open_regular(path, fd));
    if (size > cap) return base::fail(too_large);
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    // The file may have grown since fstat: the cap holds for what is read.
    TRY(read_to_end(fd.get(), cap, too_large, out));
    return out;
}

} // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t cap) {
    return read_whole(path, cap, "file exceeds " + counted(cap, "byte", "bytes"));
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t cap) {
    return read_whole(path, cap, "larger than " + size_text(cap));
}

std::string size_text(std::uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return counted(bytes, "byte", "bytes");
}

namespace {

// Opens the temporary file for replace_file; when it is to be locked, holds its lock, and opens it
// anew if another process removed it as a leftover between its creation and the lock.
Result<Fd> open_temporary(const std::filesystem::path& temporary, const ReplaceOptions& options) {
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (options.no_follow ? O_NOFOLLOW : 0);
    for (;;) {
        Fd out(::open(temporary.c_str(), flags, static_cast<mode_t>(options.mode)));
        // Nothing was made: whatever is in the temporary file's place is not ours to remove.
        if (!out) return base::fail(errno_error(errno).context(fmt::format("create {}", temporary.string())));
        if (!options.locked) return out;
        int rc = 0;
        while ((rc = ::flock(out.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat st {};
        if (rc != 0 || ::fstat(out.get(), &st) != 0) {
            const int err = errno;
            out.reset();
            (void)::unlink(temporary.c_str());
            return base::fail(errno_error(err).context(fmt::format("create {}", temporary.string())));
        }
        // A remover unlinks only under the lock: a file still linked now is this write's.
        if (st.st_nlink > 0) return out;
    }
}

// Syncs the folder that holds `path`, so that a rename in it lasts through a power loss.
Result<void> sync_folder_of(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return base::fail(errno_error(errno).context(fmt::format("sync {}", folder.string())));
    return sync(dir.get()).context(fmt::format("sync {}", folder.string()));
}

} // namespace

Result<void> replace_file(const std::filesystem::path& path, const std::filesystem::path& temporary,
                          std::string_view bytes, const ReplaceOptions& options) {
    Fd out = TRY(open_temporary(temporary, options));
    // The lock lives on the file's open description, which this second descriptor keeps until the
    // rename: the first closes before it, where a failed close still tells of a lost write.
    Fd lock;
    if (options.locked) lock = Fd(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
    Result<void> done;
    if (options.locked && !lock) done = base::fail(errno_error(errno));
    if (done && options.owner_only && ::fchmod(out.get(), 0600) != 0) done = base::fail(errno_error(errno));
    if (done) done = write_all(out.get(), bytes);
    if (done && options.flush) done = sync(out.get());
    // A failed close may be the system telling of a write it could not finish.
    if (done) done = out.close();
    if (!done) done = base::fail(std::move(done).error().context(fmt::format("write {}", temporary.string())));
    if (done && ::rename(temporary.c_str(), path.c_str()) != 0)
        done = base::fail(errno_error(errno).context(fmt::format("replace {}", path.string())));
    if (!done) {
        out.reset();
        (void)::unlink(temporary.c_str());
        return done;
    }
    lock.reset();
    if (options.flush) return sync_folder_of(path);
    return done;
}

void remove_leftover_temporaries(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
        Fd fd(::open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A write in progress holds its lock until its rename.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Under the lock, and only while the name is still this file.
        struct stat named {};
        if (::lstat(it->path().c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
            (void)::unlink(it->path().c_str());
    }
}

Result<void> remove_if_exists(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::fail(errno_error(errno));
    return {};
}

} // namespace base::file_io
