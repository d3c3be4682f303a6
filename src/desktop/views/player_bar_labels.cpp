#include "desktop/views/player_bar_labels.hpp"

#include "base/unicode.hpp"
#include "player/sleep_timer.hpp"
#include "ui/display_text.hpp"

#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace desktop::views {

namespace {

// The most of an outside text a line of the bar takes, cut at the start of a character.
std::string_view line_prefix(std::string_view text) { return base::unicode::utf8_prefix(text, state_line_bytes); }

void cut_to_line(std::string& line) { line.resize(line_prefix(line).size()); }

} // namespace

std::string player_state_line(const player::AudioSnapshot& audio, const std::vector<chapters::Chapter>& chapters,
                              std::optional<std::string_view> show_title, std::optional<std::string_view> other_library) {
    std::string line;
    if (audio.message) {
        line = line_prefix(*audio.message);
    } else {
        std::string_view state = audio.loading ? "Loading…" : audio.ended ? "Finished" : audio.paused ? "Paused" : "Playing";
        // Trimmed within what the line can show: a title of megabytes of blanks costs no more
        // than a short one, and what lies past the prefix would not be drawn anyway.
        std::string_view chapter_title;
        if (auto at = chapters::chapter_at(chapters, audio.position_ms); at.current)
            chapter_title = base::unicode::trim(line_prefix(chapters[*at.current].title));
        if (!chapter_title.empty()) line = fmt::format("{} · {}", state, chapter_title);
        else if (show_title) line = fmt::format("{} · {}", state, line_prefix(*show_title));
        else line = std::string(state);
    }
    if (other_library) line = fmt::format("{} · {}", line, line_prefix(*other_library));
    cut_to_line(line);
    return line;
}

namespace {
// "12:05": the time left rounded up to whole seconds, without overflowing near the top of the range.
std::string countdown_text(std::uint64_t ms) {
    const std::uint64_t seconds = ms / 1000 + (ms % 1000 != 0 ? 1 : 0);
    return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}
} // namespace

std::string sleep_timer_button_label(const player::SleepTimerState& timer) {
    using Tag = player::SleepTimerState::Tag;
    switch (timer.tag) {
    case Tag::Off: return "Sleep timer";
    case Tag::CountingDown: return fmt::format("Sleep timer: {}", countdown_text(timer.remaining_ms));
    case Tag::Armed: return fmt::format("Sleep timer: {}", player::sleep_timer_label(timer.timer));
    }
    return "Sleep timer";
}

std::string sleep_timer_short_label(const player::SleepTimerState& timer) {
    using Tag = player::SleepTimerState::Tag;
    switch (timer.tag) {
    case Tag::Off: return "Sleep timer";
    case Tag::CountingDown: return fmt::format("Sleep {}", countdown_text(timer.remaining_ms));
    case Tag::Armed:
        switch (timer.timer.mode) {
        case player::SleepTimer::Mode::EndOfChapter: return "Sleep: chapter";
        case player::SleepTimer::Mode::EndOfEpisode: return "Sleep: episode";
        case player::SleepTimer::Mode::Minutes: break;
        }
        // "Sleep: 45 minutes" would not fit beside the seek row in a window of 640 px.
        return fmt::format("Sleep: {} min", timer.timer.minutes);
    }
    return "Sleep timer";
}

std::string speed_label(double speed) {
    if (!std::isfinite(speed)) speed = 1.0;
    // fmt prints a double in its shortest round-trip form: 1 → "1", 1.25 → "1.25".
    return fmt::format("{}×", speed);
}

} // namespace desktop::views
