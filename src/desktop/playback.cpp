#include "desktop/playback.hpp"

#include "desktop/status_line.hpp"

#include <algorithm>

namespace desktop {

// Filled in later: the handoff claim, the worker restarted for another library and the sync gate.
void play_episode(Desktop& d, const std::string& episode_id, DesktopCx& cx) {
    auto row = std::find_if(d.episodes.begin(), d.episodes.end(), [&](const auto& r) { return r.id == episode_id; });
    if (!d.player) {
        push_error(d, "Start playback", Error("audio engine is unavailable"));
    } else if (row == d.episodes.end()) {
        push_error(d, "Start playback", Error("episode not found"));
    } else if (auto played = player::play(*d.player, *row); !played) {
        push_error(d, "Start playback", played.error());
    }
    cx.notify();
}

} // namespace desktop
