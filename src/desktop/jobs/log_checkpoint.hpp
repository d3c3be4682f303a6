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
#include <optional>

namespace db {
class ChangeLog;
class Connection;
} // namespace db

namespace worker {

// How long the log must not have grown before what is left of it is copied: the last commits of
// a burst of keys reach the file within a few seconds, and a write every second (the audio
// worker's position while it plays) starts no copy. A log's file a long write grew is cut back
// once the window has not written for as long.
inline constexpr std::chrono::seconds log_quiet_time{2};

// A copy of the log due now; `cut_back`: the log's file is to be cut back as well.
struct LogCopy {
    bool cut_back = false;
};

// What the window's poll has seen of its library's log: when the log, and the window's own
// connection, last took a commit.
struct LogCopyWatch {
    std::weak_ptr<db::ChangeLog> log; // the library's whose counts these are
    std::uint64_t writes = 0;
    std::chrono::steady_clock::time_point written_at{};
    std::uint64_t window_commits = 0;
    std::chrono::steady_clock::time_point window_wrote_at{};
    // The log as the last cut back was asked for: asked again only once either has changed.
    std::int64_t cut_asked_at_bytes = -1;
    std::uint64_t cut_asked_at_writes = 0;

    // Looks at the log of `window`'s file at `now` (at every poll, so that the times hold), and
    // gives the copy to start, when one can start now: a copy is due when the log is long with
    // frames not in the file, or has not grown for a while with some, and no long write copies
    // it itself; a cut of its file when it is past the limit and the window has not written for
    // a while.
    std::optional<LogCopy> copy_due(const db::Connection& window, std::chrono::steady_clock::time_point now,
                                    bool can_start);
};

// Copies the whole log as far as no reader still needs it, without the write lock, under this
// process's hold on the library's lock, starts it over, and with `cut_back` cuts its file back;
// nothing when the library is gone, held by another process or damaged.
void checkpoint_library_log(const std::filesystem::path& database_path, bool cut_back = false);

[[nodiscard]] Result<void> start_log_checkpoint(const Spawner& spawn, base::Sender<LogCheckpointResult> sender,
                                                std::filesystem::path database_path, LogCopy copy = {});

} // namespace worker
