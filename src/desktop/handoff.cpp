#include "desktop/handoff.hpp"

namespace desktop {

// Filled in later: the handoff step.
bool poll_handoff(Desktop&, DesktopCx&) { return false; }

// Filled in later.
bool claim_playback_for(Desktop&, std::string_view, const std::filesystem::path&, DesktopCx&) { return false; }

// Filled in later.
bool claim_playback(Desktop&, std::string_view, DesktopCx&) { return false; }

// Filled in later.
void continue_here(Desktop&, DesktopCx&) {}

// Filled in later: the final report.
std::optional<std::thread> report_playback_at_quit(Desktop& d) {
    d.handoff.worker.reset();
    return std::nullopt;
}

// Filled in later: the worker's token check and the pending takeover.
const handoff::NowPlaying* handoff_offer(const Desktop&) { return nullptr; }

} // namespace desktop
