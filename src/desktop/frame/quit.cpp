#include "desktop/frame/quit.hpp"

#include "desktop/jobs/handoff_worker.hpp"
#include "desktop/sync/handoff.hpp"
#include "ui/app.hpp"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace desktop {

// The host ends the process when its quit wait is over; the report thread must be done by then,
// with room for the thread's start and the wait's own thread.
static_assert(worker::quit_report_budget + std::chrono::milliseconds(300) <= ui::App::quit_wait);

std::future<void> on_quit(WeakDesktop root) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::optional<std::thread> report;
    if (!root.update([&](Desktop& d, DesktopCx&) { report = report_playback_at_quit(d); }) || !report) {
        done.set_value();
        return finished;
    }
    // Joined off the UI thread; the outcome of the report is not looked at.
    auto shared = std::make_shared<std::promise<void>>(std::move(done));
    auto thread = std::make_shared<std::thread>(std::move(*report));
    try {
        std::thread([thread, shared] {
            if (thread->joinable()) thread->join();
            shared->set_value();
        }).detach();
    } catch (...) {
        // No thread for the wait: the report runs on by itself and nothing waits for it.
        thread->detach();
        shared->set_value();
    }
    return finished;
}

namespace {

// Locks of libraries whose audio worker outlived its wait. Never released before the process
// ends (at quit that is at once; the kernel drops the lock with the process).
void keep_locked_until_exit(std::shared_ptr<libraries::LibraryLock> lock) {
    static std::mutex mutex;
    static std::vector<std::shared_ptr<libraries::LibraryLock>> kept;
    std::lock_guard guard(mutex);
    kept.push_back(std::move(lock));
}

} // namespace

void shut_down_audio_worker(Desktop& d) {
    if (!d.player) return;
    const bool ended = d.player->shutdown();
    d.player.reset();
    if (!ended && d.library_lock) keep_locked_until_exit(d.library_lock);
}

} // namespace desktop
