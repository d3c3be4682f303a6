#include "desktop/jobs/log_checkpoint.hpp"

#include "core/libraries/held_store.hpp"
#include "core/store/change_log.hpp"

namespace worker {

bool LogCopyWatch::copy_due(const db::Connection& window, std::chrono::steady_clock::time_point now) {
    const auto& change_log = window.change_log();
    const db::ChangeLog::LogState state = change_log->log_state();
    // Another library's log, or a commit since the last look: the quiet time starts again.
    if (log.lock() != change_log || state.writes != writes) {
        log = change_log;
        writes = state.writes;
        written_at = now;
    }
    if (change_log->long_write_running()) return false;
    return state.copy_due(db::Connection::autocheckpoint_frames, now - written_at >= log_quiet_time);
}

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
