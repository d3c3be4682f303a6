/*
 * Decides at each poll whether the library's log needs copying into its file, and runs that copy
 * as a job. The watch remembers when the log and the window last took a commit, and compares those
 * times with the quiet time. The job opens the library for itself and answers with its path alone.
 */
#include "desktop/jobs/log_checkpoint.hpp"

#include "core/libraries/held_store.hpp"
#include "core/store/change_log.hpp"

namespace worker {

std::optional<LogCopy> LogCopyWatch::copy_due(const db::Connection& window, std::chrono::steady_clock::time_point now,
                                              bool can_start) {
    const auto& change_log = window.change_log();
    const db::ChangeLog::LogState state = change_log->log_state();
    // Another library's log: everything starts again.
    if (log.lock() != change_log) *this = LogCopyWatch{change_log, state.writes, now, window.log_commits(), now};
    if (state.writes != writes) {
        writes = state.writes;
        written_at = now;
    }
    if (window.log_commits() != window_commits) {
        window_commits = window.log_commits();
        window_wrote_at = now;
    }
    // Comes after the times above are updated, so a poll that may not start a copy still records
    // new writes.
    if (!can_start || change_log->long_write_running()) return std::nullopt;
    // The quiet time here counts the window's own commits only: after one at 10.0 s, a cut can be
    // asked for from 12.0 s, even if other connections keep writing.
    const bool cut_back = state.file_bytes > db::Connection::log_file_limit && now - window_wrote_at >= log_quiet_time &&
                          (state.file_bytes != cut_asked_at_bytes || state.writes != cut_asked_at_writes);
    if (cut_back) {
        // Remembered so that a file still too long after the cut is not asked for again at every
        // poll.
        cut_asked_at_bytes = state.file_bytes;
        cut_asked_at_writes = state.writes;
        return LogCopy{.cut_back = true};
    }
    // Here the quiet time counts writes by any connection, unlike for the cut.
    if (state.copy_due(db::Connection::autocheckpoint_frames, now - written_at >= log_quiet_time)) return LogCopy{};
    return std::nullopt;
}

void checkpoint_library_log(const std::filesystem::path& database_path, bool cut_back) {
    auto held = libraries::open_held_store(database_path);
    if (!held) return;
    // A failure leaves the log as it is, for the next copy.
    (void)held->store.db().checkpoint_passive(cut_back);
}

Result<void> start_log_checkpoint(const Spawner& spawn, base::Sender<LogCheckpointResult> sender,
                                  std::filesystem::path database_path, LogCopy copy) {
    // A failed job gives the same answer as a finished one, so it tells that the attempt is over,
    // not that the log was copied.
    return spawn_one_message<LogCheckpointResult>(
        spawn, std::move(sender),
        [database_path, copy] {
            checkpoint_library_log(database_path, copy.cut_back);
            return LogCheckpointResult{database_path};
        },
        [database_path](Error) { return LogCheckpointResult{database_path}; }, "log checkpoint");
}

} // namespace worker
