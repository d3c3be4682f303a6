#include "player/sleep_timer.hpp"

#include <fmt/format.h>

namespace player {

bool is_accepted_minutes(std::uint32_t minutes) {
    return minutes <= 60 && ((0x1000200040008420ULL >> minutes) & 1) != 0;
}

std::string sleep_timer_label(const SleepTimer& timer) {
    switch (timer.mode) {
    case SleepTimer::Mode::Minutes: return fmt::format("{} minutes", timer.minutes);
    case SleepTimer::Mode::EndOfEpisode: return "End of episode";
    case SleepTimer::Mode::EndOfChapter: return "End of chapter";
    }
    return {};
}

std::vector<SleepTimer> sleep_timer_choices(bool has_chapters) {
    std::vector<SleepTimer> out;
    for (std::uint32_t m : {5u, 10u, 15u, 30u, 45u, 60u}) out.push_back(SleepTimer::of_minutes(m));
    if (has_chapters) out.push_back(SleepTimer::end_of_chapter());
    out.push_back(SleepTimer::end_of_episode());
    return out;
}

std::optional<SleepTimer> next_sleep_timer(const std::optional<SleepTimer>& current, bool has_chapters) {
    std::vector<std::optional<SleepTimer>> cycle;
    for (const auto& c : sleep_timer_choices(has_chapters)) cycle.emplace_back(c);
    cycle.emplace_back(std::nullopt); // off closes the cycle
    for (std::size_t i = 0; i < cycle.size(); ++i) {
        if (cycle[i] == current) return cycle[(i + 1) % cycle.size()];
    }
    return cycle.front();
}

StoredSleepTimer store_sleep_timer(const std::optional<SleepTimer>& timer) {
    if (!timer) return {};
    return {static_cast<std::int32_t>(timer->mode), timer->minutes};
}

std::optional<SleepTimer> load_sleep_timer(StoredSleepTimer stored) {
    if (stored.mode < 0 || stored.mode > 2) return std::nullopt;
    return SleepTimer{static_cast<SleepTimer::Mode>(stored.mode), stored.minutes};
}

} // namespace player
