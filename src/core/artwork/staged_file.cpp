/*
 * Creates a uniquely named file, fills it, then renames it into place or deletes it. The done_
 * flag records that the temporary name is no longer this object's to remove. Moving from the
 * object, dropping it and publishing it all set the flag, which lets the destructor call drop()
 * unconditionally.
 */
#include "core/artwork/staged_file.hpp"

#include "base/random.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace artwork {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int max_names = 65536;

std::string random_name() {
    std::uint8_t raw[6];
    base::fill_random(raw);
    std::string name = ".tmp";
    for (std::uint8_t b : raw) name += alphabet[b % alphabet.size()];
    return name;
}

} // namespace

Result<StagedFile> StagedFile::create(const std::filesystem::path& dir) {
    for (int i = 0; i < max_names; ++i) {
        auto path = dir / random_name();
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return StagedFile(std::move(path), base::file_io::Fd(fd));
        // Only a name collision earns another random name; other errors, such as a missing folder,
        // end the loop at once.
        if (errno != EEXIST) return base::fail(base::file_io::errno_error(errno));
    }
    return base::fail("too many temporary files exist");
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), done_(other.done_) {
    other.done_ = true;
}

StagedFile::~StagedFile() { drop(); }

void StagedFile::drop() {
    if (done_) return;
    done_ = true;
    ::unlink(path_.c_str());
    fd_.reset();
}

Result<void> StagedFile::write_and_flush(std::string_view bytes) {
    TRY(base::file_io::write_all(fd_.get(), bytes));
    TRY(base::file_io::sync(fd_.get()));
    return {};
}

Result<void> StagedFile::publish(const std::filesystem::path& final_path) {
    // A failed rename leaves done_ false, so the temporary file is still deleted by the
    // destructor.
    if (::rename(path_.c_str(), final_path.c_str()) != 0) return base::fail(base::file_io::errno_error(errno));
    done_ = true;
    fd_.reset();
    return {};
}

} // namespace artwork
