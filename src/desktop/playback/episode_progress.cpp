#include "desktop/playback/episode_progress.hpp"

#include "desktop/shell/palette_items.hpp"

#include <fmt/format.h>

namespace episode_list {

Progress progress_label(const store::EpisodeRow& row) {
    if (row.played) return Played{};
    if (row.position_ms <= 0) return NotStarted{};
    if (row.duration_ms && *row.duration_ms > 0) {
        const std::int64_t duration = *row.duration_ms, position = row.position_ms;
        // Minutes rounded up; computed without overflow near the top of the range.
        const std::int64_t left = position < duration ? (duration - position) / 60000 + ((duration - position) % 60000 != 0) : 0;
        const float f = static_cast<float>(position) / static_cast<float>(duration);
        return InProgress{fmt::format("{} min left", left), f < 1.0f ? f : 1.0f};
    }
    return InProgress{fmt::format("At {}", palette::clock_text(row.position_ms)), std::nullopt};
}

std::optional<std::string> date_text(const std::optional<std::string>& published_at) {
    if (!published_at || published_at->size() < 10) return std::nullopt;
    // The 11th byte must not continue a character begun in the first ten.
    if (published_at->size() > 10 && (static_cast<unsigned char>((*published_at)[10]) & 0xC0) == 0x80)
        return std::nullopt;
    return published_at->substr(0, 10);
}

} // namespace episode_list
