#pragma once

// The Libraries section's summary lines, worked out on a worker: each opens the library's
// database and reads its sync status. One LibrarySummaryResult.

#include "base/channel.hpp"
#include "core/libraries/libraries.hpp"
#include "core/sync_client/device_token.hpp"
#include "desktop/jobs/account_results.hpp"
#include "desktop/jobs/spawn.hpp"

#include <vector>

namespace worker {

struct LibrarySummaryJob {
    std::vector<libraries::LibraryEntry> libraries; // the window's registry, in its order
    sync_client::DeviceTokenStore* tokens = nullptr; // outlives every job
};

// "Not signed in", "Signed in · server library {} · {} pending" or "Unavailable: {}". The
// library's database is opened without creating it: one removed meanwhile is not made again.
std::string library_summary(const libraries::LibraryEntry& entry, sync_client::DeviceTokenStore& tokens);
// A library whose file is gone (removed since the job was started) is not made again: its line
// says it is unavailable, and the window no longer lists it anyway.
LibrarySummaryResult library_summaries(const LibrarySummaryJob& job);
[[nodiscard]] Result<void> start_library_summaries(const Spawner& spawn, base::Sender<LibrarySummaryResult> sender,
                                                   LibrarySummaryJob job);

} // namespace worker
