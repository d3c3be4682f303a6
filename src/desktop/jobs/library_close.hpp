#pragma once

// The window's connection to the library it has just left, closed on a worker: what is left of
// the write-ahead log is copied into the file first, which waits for the disk, and a switch of
// library does not wait for it. The library stays held by this process (its lock) until the
// connection has closed. No message.

#include "core/libraries/held_store.hpp"
#include "desktop/jobs/spawn.hpp"

#include <string_view>

namespace worker {

inline constexpr std::string_view library_close_job = "library close";

// Closes `left` on a worker; where no thread starts, here.
void start_library_close(const Spawner& spawn, libraries::HeldStore left);

} // namespace worker
