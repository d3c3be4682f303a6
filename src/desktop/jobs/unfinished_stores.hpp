#pragma once

// What a killed first store of a long feed left in a library (its episodes, written in steps
// under a show whose row never came), deleted off the UI thread when the library is opened, in
// steps of a few milliseconds, under this process's hold on the library's lock. The look for them
// reads an index page or so a show, so that a library without any costs its opening nothing.

#include "desktop/jobs/spawn.hpp"

#include <filesystem>

namespace worker {

// Deletes the leftovers now; nothing when the library is gone or another process holds it.
void discard_unfinished_stores(const std::filesystem::path& database_path);

// The same on a worker. It sends nothing: the rows it deletes were never shown.
[[nodiscard]] Result<void> start_unfinished_store_cleanup(const Spawner& spawn, std::filesystem::path database_path);

} // namespace worker
