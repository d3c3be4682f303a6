#include "desktop/quit.hpp"

#include "desktop/handoff.hpp"

#include <memory>
#include <thread>

namespace desktop {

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

} // namespace desktop
