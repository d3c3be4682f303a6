#pragma once

// The handoff worker: one long-lived thread per root view that carries every playback handoff
// request to the sync server, so the UI thread never waits on it. It fetches the library's
// playback state, posts reports of this device's playback and performs takeovers, resolving
// another device's episode to a local one (fetching its show's feed when the library lacks it).
// It serves one request at a time, in order, and answers each with exactly one event. When it
// finishes it posts the report the root view left in its slot.
//
// And the report thread of the quit: it pauses the audio worker, reads the final position,
// shuts the audio worker down and posts the last report of the session.

#include "base/channel.hpp"
#include "core/libraries/library_lock.hpp"
#include "core/sync_client/handoff.hpp"
#include "core/sync_client/sync_client.hpp"
#include "desktop/state/handoff_state.hpp"
#include "player/player.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace worker {

struct HandoffContext {
    base::Receiver<desktop::HandoffRequest> requests;
    base::Sender<desktop::HandoffEvent> events;
    sync_client::SyncConnection connection;
    std::filesystem::path library_path;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::shared_ptr<desktop::HandoffReportSlot> report_slot;
};

// Serves requests until the stop flag is seen at a request, the request channel closes or the
// events cannot be delivered (then posts the slot's report), or an event carrying a SignedOut
// failure has been delivered (then posts nothing more).
void handoff_worker_loop(HandoffContext& context);

// One takeover on a Store of its own, closed before the post.
desktop::HandoffEvent::TookOver serve_takeover(const HandoffContext& context, const desktop::TakeoverTarget& target,
                                              std::uint64_t request_id);

// The longest the quit waits for a pause to show, and for the last report's server: quitting is
// never held up by either.
inline constexpr std::chrono::milliseconds quit_pause_wait{100};
inline constexpr std::chrono::milliseconds quit_report_timeout{3000};
// The whole of the report thread's work: the pause, the audio worker's shutdown and the post.
// The host's quit wait covers it, so the process never ends under the thread.
inline constexpr std::chrono::milliseconds quit_report_budget =
    quit_pause_wait + player::PlayerHandle::shutdown_wait + quit_report_timeout;

// What the report thread of the quit owns.
struct QuitReport {
    std::optional<player::PlayerHandle> player;
    handoff::PlaybackPresence presence; // playing false
    sync_client::SyncConnection connection;
    std::string local_episode_id;
    // Held until the audio worker has ended, so that its last write happens under the lock.
    std::shared_ptr<libraries::LibraryLock> library_lock;
    std::chrono::milliseconds pause_wait = quit_pause_wait;
    // The end of the budget, counted from when the report is made.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + quit_report_budget;
};

// Pauses (unless paused or ended), waits up to pause_wait for the pause to show, takes the
// final position, releases the audio worker (waiting for it at most its shutdown wait) and then
// the lock copy, and posts the report with what is left of the budget, at most
// quit_report_timeout. The outcome is dropped.
void post_quit_report(QuitReport report);

} // namespace worker
