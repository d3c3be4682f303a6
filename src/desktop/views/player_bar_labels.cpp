#include "desktop/views/player_bar_labels.hpp"

#include "base/unicode.hpp"
#include "player/sleep_timer.hpp"

#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace desktop::views {

std::string player_state_line(const player::AudioSnapshot& audio, const std::vector<chapters::Chapter>& chapters,
                              std::optional<std::string_view> show_title, std::optional<std::string_view> other_library) {
    std::string line;
    if (audio.message) {
        line = *audio.message;
    } else {
        std::string_view state = audio.loading ? "Loading…" : audio.ended ? "Finished" : audio.paused ? "Paused" : "Playing";
        std::string_view chapter_title;
        if (auto at = chapters::chapter_at(chapters, audio.position_ms); at.current)
            chapter_title = base::unicode::trim(chapters[*at.current].title);
        if (!chapter_title.empty()) line = fmt::format("{} · {}", state, chapter_title);
        else if (show_title) line = fmt::format("{} · {}", state, *show_title);
        else line = std::string(state);
    }
    if (other_library) line = fmt::format("{} · {}", line, *other_library);
    return line;
}

std::string sleep_timer_button_label(const player::SleepTimerState& timer) {
    using Tag = player::SleepTimerState::Tag;
    switch (timer.tag) {
    case Tag::Off: return "Sleep timer";
    case Tag::CountingDown: {
        // Rounded up to whole seconds, without overflowing near the top of the range.
        const std::uint64_t ms = timer.remaining_ms;
        const std::uint64_t seconds = ms / 1000 + (ms % 1000 != 0 ? 1 : 0);
        return fmt::format("Sleep timer: {}:{:02}", seconds / 60, seconds % 60);
    }
    case Tag::Armed: return fmt::format("Sleep timer: {}", player::sleep_timer_label(timer.timer));
    }
    return "Sleep timer";
}

std::string speed_label(double speed) {
    if (!std::isfinite(speed)) speed = 1.0;
    // fmt prints a double in its shortest round-trip form: 1 → "1", 1.25 → "1.25".
    return fmt::format("{}×", speed);
}

} // namespace desktop::views
