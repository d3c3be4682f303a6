/*
 * Puts unusable files where a test wants them, either by replacing what stands at a path or by
 * damaging an existing file in place. Noise comes from a generator with a fixed seed, so a failing
 * run can be repeated with the same bytes. A failed ASSERT returns from the helper only, and the
 * calling test goes on.
 */
#include "support/bad_files.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support {

void place_bad_file(const std::filesystem::path& path, BadFile kind) {
    std::error_code ec;
    // Clears the name first, since mkfifo fails on an existing one and create_directory returns
    // false for an existing folder.
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path.parent_path(), ec);
    switch (kind) {
    case BadFile::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
    case BadFile::Folder: ASSERT_TRUE(std::filesystem::create_directory(path)) << path; break;
    case BadFile::Huge: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        EXPECT_EQ(::ftruncate(fd, off_t{100} << 20), 0) << path;
        ::close(fd);
        break;
    }
    case BadFile::RandomBytes: {
        std::string bytes(4096, '\0');
        std::uint32_t state = 0x2545F491u;
        for (auto& b : bytes) {
            state = state * 1664525u + 1013904223u;
            // Takes the top byte because the low bits of this generator repeat after short cycles.
            b = static_cast<char>(state >> 24);
        }
        bytes[0] = '\xff'; // no UTF-8 text holds this byte
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << path;
        ::close(fd);
        break;
    }
    }
}

void scribble_over_middle(const std::filesystem::path& path, std::size_t bytes) {
    const auto size = std::filesystem::file_size(path);
    // Keeps both ends intact: with size 10000 and bytes 4000, the noise covers offsets 3000 to
    // 6999.
    ASSERT_GT(size, 2 * bytes) << path;
    std::string noise(bytes, '\0');
    std::uint32_t state = 0x9E3779B9u;
    for (auto& b : noise) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    const auto at = static_cast<off_t>(size / 2 - bytes / 2);
    EXPECT_EQ(::pwrite(fd, noise.data(), noise.size(), at), static_cast<ssize_t>(noise.size())) << path;
    ::close(fd);
}

} // namespace test_support
