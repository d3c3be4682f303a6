#pragma once

// Reading every episode of a large library off the UI thread: the first load after start-up, and
// the rare reload after a change too large to read row by row. One thread, its own connection,
// one message.

#include "base/channel.hpp"
#include "desktop/jobs/results.hpp"
#include "desktop/jobs/spawn.hpp"

#include <filesystem>

namespace worker {

LibraryLoadResult load_library_lists(const std::filesystem::path& database_path);

[[nodiscard]] Result<void> start_library_load(const Spawner& spawn, base::Sender<LibraryLoadResult> sender,
                                              std::filesystem::path database_path);

} // namespace worker
