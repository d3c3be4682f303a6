#include "desktop/jobs/library_summaries.hpp"

#include "desktop/jobs/pairing.hpp"

#include <memory>

namespace worker {

LibrarySummaryResult library_summaries(const LibrarySummaryJob& job) {
    LibrarySummaryResult result;
    if (!job.tokens) return result;
    result.summaries.reserve(job.libraries.size());
    for (const auto& entry : job.libraries)
        result.summaries.emplace_back(entry.id, library_summary(entry, *job.tokens, {.create = false}));
    return result;
}

Result<void> start_library_summaries(const Spawner& spawn, base::Sender<LibrarySummaryResult> sender,
                                     LibrarySummaryJob job) {
    auto shared = std::make_shared<LibrarySummaryJob>(std::move(job));
    // Without a thread the window keeps the lines it shows.
    return spawn_one_message<LibrarySummaryResult>(
        spawn, std::move(sender), [shared] { return library_summaries(*shared); },
        [](Error) { return LibrarySummaryResult{}; }, "library summaries");
}

} // namespace worker
