#pragma once

#include "player/sleep_timer.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace player {

struct SleepTimerState {
    enum class Tag : std::uint64_t { Armed = 0, CountingDown = 1, Off = 2 };
    Tag tag = Tag::Off;
    std::uint64_t remaining_ms = 0; // CountingDown only
    SleepTimer timer;               // unless Off
    bool fading = false;            // the last ten seconds' volume fade is running
    bool operator==(const SleepTimerState&) const = default;
};

struct PauseAnalysisStatus {
    enum class Kind { Idle, WaitingForDownload, Analysing, Ready, Failed };
    Kind kind = Kind::Idle;
    std::uint64_t saved_ms = 0; // Ready
    std::string failure;        // Failed
    bool operator==(const PauseAnalysisStatus&) const = default;
};

// The worker's published state. The default is what a worker shows with nothing loaded.
struct AudioSnapshot {
    std::optional<std::uint64_t> duration_ms;
    SleepTimerState sleep_timer;
    std::string title;
    // The show and artwork of the episode as the worker's own library has them: the window may
    // show another library while this one plays.
    std::string show_title;
    std::optional<std::filesystem::path> artwork_path;
    std::optional<std::string> episode_id;
    std::optional<std::string> message;
    PauseAnalysisStatus pause_analysis;
    std::int64_t position_ms = 0;
    std::uint64_t seek_count = 0;
    double speed = 1.0;
    bool hold_checkpoints = false;
    bool paused = true;
    bool loading = false;
    bool ended = false;
    bool stopped_by_sleep_timer = false;
    bool operator==(const AudioSnapshot&) const = default;
};

// One snapshot behind a mutex, shared by the worker and every handle.
struct SharedSnapshot {
    std::mutex mutex;
    AudioSnapshot value;
};

AudioSnapshot copy_snapshot(const AudioSnapshot& snapshot);
// Replaces the shared value with a copy made outside the lock, so readers see whole snapshots.
void publish_snapshot(SharedSnapshot& shared, const AudioSnapshot& current);
AudioSnapshot read_snapshot(SharedSnapshot& shared);

} // namespace player
