#pragma once

// The window's changes to the library registry written to its file on a worker, in the order
// they were made (libraries::RegistryWrites): a write syncs the file to the disk, which beside a
// long write into another library (a pairing's backfill, a feed stored) takes from a few to
// hundreds of milliseconds. Each job writes whatever is queued when it runs, which may be nothing
// when an earlier job took it, and sends one RegistryWriteResult.

#include "base/channel.hpp"
#include "core/libraries/registry_writes.hpp"
#include "desktop/jobs/account_results.hpp"
#include "desktop/jobs/spawn.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace worker {

inline constexpr std::string_view registry_write_job = "registry write";

// Without a thread the changes stay queued for the next job (or the end of the window), and the
// answer is the thread's failure under `label`.
[[nodiscard]] Result<void> start_registry_writes(const Spawner& spawn, base::Sender<RegistryWriteResult> sender,
                                                 std::shared_ptr<libraries::RegistryWrites> writes, std::string label);

} // namespace worker
