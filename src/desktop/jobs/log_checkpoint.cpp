#include "desktop/jobs/log_checkpoint.hpp"

#include "core/libraries/held_store.hpp"

namespace worker {

void checkpoint_library_log(const std::filesystem::path& database_path) {
    auto held = libraries::open_held_store(database_path);
    if (!held) return;
    // A failure leaves the log as it is, for the next copy.
    (void)held->store.db().checkpoint_passive();
}

Result<void> start_log_checkpoint(const Spawner& spawn, base::Sender<LogCheckpointResult> sender,
                                  std::filesystem::path database_path) {
    return spawn_one_message<LogCheckpointResult>(
        spawn, std::move(sender),
        [database_path] {
            checkpoint_library_log(database_path);
            return LogCheckpointResult{database_path};
        },
        [database_path](Error) { return LogCheckpointResult{database_path}; }, "log checkpoint");
}

} // namespace worker
