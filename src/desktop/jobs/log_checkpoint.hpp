#pragma once

// The copy of a library's write-ahead log into its file, on a worker. The window's connection
// copies none of it (every commit of the window returns within a frame, and a copy waits for
// the disk twice): the window's poll starts this when the log itself (as every connection of the
// process has left it) is long and holds frames not yet in the file, or holds some and has not
// grown for a few seconds. One LogCheckpointResult.

#include "base/channel.hpp"
#include "desktop/jobs/results.hpp"
#include "desktop/jobs/spawn.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace db {
class ChangeLog;
class Connection;
} // namespace db

namespace worker {

// How long the log must not have grown before what is left of it is copied: the last commits of
// a burst of keys reach the file within a few seconds, and a write every second (the audio
// worker's position while it plays) starts no copy.
inline constexpr std::chrono::seconds log_quiet_time{2};

// What the window's poll has seen of its library's log: when the log last took a commit.
struct LogCopyWatch {
    std::weak_ptr<db::ChangeLog> log; // the library's whose counts these are
    std::uint64_t writes = 0;
    std::chrono::steady_clock::time_point written_at{};

    // Looks at the log of `window`'s file at `now`: true when a copy is due (long with frames not
    // in the file, or quiet with some), and no long write copies it itself.
    bool copy_due(const db::Connection& window, std::chrono::steady_clock::time_point now);
};

// Copies the whole log as far as no reader still needs it, without the write lock, under this
// process's hold on the library's lock, and starts it over; nothing when the library is gone,
// held by another process or damaged.
void checkpoint_library_log(const std::filesystem::path& database_path);

[[nodiscard]] Result<void> start_log_checkpoint(const Spawner& spawn, base::Sender<LogCheckpointResult> sender,
                                                std::filesystem::path database_path);

} // namespace worker
