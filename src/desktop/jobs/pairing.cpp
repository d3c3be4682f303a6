#include "desktop/jobs/pairing.hpp"

#include "core/libraries/libraries.hpp"
#include "core/sync_client/sync_pairing.hpp"
#include "desktop/jobs/library_summaries.hpp"

#include <filesystem>

namespace worker {

PairingResult pair_libraries(const PairingJob& job) {
    if (!job.tokens) return {Error("no device token store")};
    auto registry = libraries::load_registry(job.default_database);
    if (!registry) return {std::move(registry).error()};
    auto joined = sync_client::join_signed_in_library(std::move(*registry), job.server_address, job.device_name, *job.tokens);
    if (!joined) return {std::move(joined).error()};
    PairingResult result;
    // A registry that does not load now leaves the window's summaries as they are.
    if (auto after = libraries::load_registry(job.default_database)) {
        for (const auto& entry : after->libraries) {
            // A library removed in the window meanwhile is not made again by its summary.
            std::error_code ec;
            if (!std::filesystem::exists(entry.path, ec)) continue;
            result.summaries.emplace_back(entry.id, library_summary(entry, *job.tokens));
        }
    }
    return result;
}

Result<void> start_pairing(const Spawner& spawn, base::Sender<PairingResult> sender, PairingJob job) {
    auto shared = std::make_shared<PairingJob>(std::move(job));
    return spawn_one_message<PairingResult>(
        spawn, std::move(sender), [shared] { return pair_libraries(*shared); },
        [](Error error) { return PairingResult{std::move(error)}; });
}

} // namespace worker
