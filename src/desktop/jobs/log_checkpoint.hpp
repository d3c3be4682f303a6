#pragma once

// The copy of a library's write-ahead log into its file, on a worker. The window's connection
// copies none of it (every commit of the window returns within a frame, and a copy waits for
// the disk twice): once its commits have grown the log by as much as would start a copy, the
// window starts this. One LogCheckpointResult.

#include "base/channel.hpp"
#include "desktop/jobs/results.hpp"
#include "desktop/jobs/spawn.hpp"

#include <filesystem>

namespace worker {

// Copies what no reader still needs, without the write lock, under this process's hold on the
// library's lock; nothing when the library is gone, held by another process or damaged.
void checkpoint_library_log(const std::filesystem::path& database_path);

[[nodiscard]] Result<void> start_log_checkpoint(const Spawner& spawn, base::Sender<LogCheckpointResult> sender,
                                                std::filesystem::path database_path);

} // namespace worker
