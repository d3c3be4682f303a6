#pragma once

// The sleep timer: the choices a user has and their stored form here; the timer as the audio
// worker runs it (countdown, chapter end, fade, pause, re-arming) is in sleep_timer.cpp, declared
// with the worker's state in worker.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace player {

// The sleep timer choice. No timer at all is an absent optional.
struct SleepTimer {
    enum class Mode : std::int32_t { Minutes = 0, EndOfEpisode = 1, EndOfChapter = 2 };
    Mode mode = Mode::Minutes;
    std::uint32_t minutes = 0; // meaningful for Minutes only

    static SleepTimer of_minutes(std::uint32_t m) { return {Mode::Minutes, m}; }
    static SleepTimer end_of_episode() { return {Mode::EndOfEpisode, 0}; }
    static SleepTimer end_of_chapter() { return {Mode::EndOfChapter, 0}; }

    bool operator==(const SleepTimer& o) const {
        return mode == o.mode && (mode != Mode::Minutes || minutes == o.minutes);
    }
};

// 5, 10, 15, 30, 45 and 60 are the only accepted minute counts.
bool is_accepted_minutes(std::uint32_t minutes);

std::string sleep_timer_label(const SleepTimer& timer);
std::vector<SleepTimer> sleep_timer_choices(bool has_chapters);
std::optional<SleepTimer> next_sleep_timer(const std::optional<SleepTimer>& current, bool has_chapters);

// The two-word stored form: mode -1 is "no timer".
struct StoredSleepTimer {
    std::int32_t mode = -1;
    std::uint32_t minutes = 0;
};
StoredSleepTimer store_sleep_timer(const std::optional<SleepTimer>& timer);
std::optional<SleepTimer> load_sleep_timer(StoredSleepTimer stored);

} // namespace player
