#pragma once

// What other hands may leave where the program expects a small file of its own: a FIFO (whose
// reader waits for a writer that never comes), a folder, a 100 MiB file and random bytes.
//
//     for (const auto& bad : test_support::bad_files) {
//         test_support::place_bad_file(dir / "theme", bad.kind);
//         ...
//     }

#include <cstddef>
#include <filesystem>

namespace test_support {

enum class BadFile { Fifo, Folder, Huge, RandomBytes };

struct BadFileCase {
    BadFile kind;
    const char* name;
};

inline constexpr BadFileCase bad_files[] = {
    {BadFile::Fifo, "a FIFO"},
    {BadFile::Folder, "a folder"},
    {BadFile::Huge, "a 100 MiB file"},
    {BadFile::RandomBytes, "random bytes"},
};

// Puts one at `path`, its folder made first and whatever was there removed. The big file is
// sparse; the random bytes are never valid UTF-8.
void place_bad_file(const std::filesystem::path& path, BadFile kind);

// Writes `bytes` random bytes over the middle of the file at `path`, as a failing disk or a stray
// write leaves a database: its first pages still read, the ones in the middle do not.
void scribble_over_middle(const std::filesystem::path& path, std::size_t bytes);

} // namespace test_support
