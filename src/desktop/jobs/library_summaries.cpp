/*
 * Builds one status line per library by opening each database in turn and asking for its sync
 * status. A library that fails puts its error in its own line, so the rest are still listed.
 */
#include "desktop/jobs/library_summaries.hpp"

#include "core/store/store.hpp"
#include "core/sync_client/sync_client.hpp"

#include <fmt/format.h>
#include <memory>

namespace worker {

std::string library_summary(const libraries::LibraryEntry& entry, sync_client::DeviceTokenStore& tokens) {
    auto store = Store::open(entry.path, {.create = false});
    if (!store) return "Unavailable: " + store.error().full();
    auto status = sync_client::status(*store, tokens, entry.path);
    if (!status) return "Unavailable: " + status.error().full();
    if (!status->has_token) return "Not signed in";
    // With no server library name the line uses a fixed word: three pending changes then read
    // "Signed in · server library paired · 3 pending".
    return fmt::format("Signed in · server library {} · {} pending", status->library_name.value_or("paired"),
                       status->pending);
}

LibrarySummaryResult library_summaries(const LibrarySummaryJob& job) {
    LibrarySummaryResult result;
    // Without a token store no library is opened and the result is empty.
    if (!job.tokens) return result;
    result.summaries.reserve(job.libraries.size());
    for (const auto& entry : job.libraries)
        result.summaries.emplace_back(entry.id, library_summary(entry, *job.tokens));
    return result;
}

Result<void> start_library_summaries(const Spawner& spawn, base::Sender<LibrarySummaryResult> sender,
                                     LibrarySummaryJob job) {
    // Copies of the callback share this one job instead of copying the library list.
    auto shared = std::make_shared<LibrarySummaryJob>(std::move(job));
    // Without a thread the window keeps the lines it shows.
    return spawn_one_message<LibrarySummaryResult>(
        spawn, std::move(sender), [shared] { return library_summaries(*shared); },
        [](Error) { return LibrarySummaryResult{}; }, "library summaries");
}

} // namespace worker
