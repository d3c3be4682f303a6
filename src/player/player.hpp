#pragma once

// The way into the audio worker: the handle that starts it, the commands it takes and the
// translation of media-control actions into commands.

#include "base/channel.hpp"
#include "base/error.hpp"
#include "core/store/episodes.hpp"
#include "player/media_action.hpp"
#include "player/sleep_timer.hpp"
#include "player/snapshot.hpp"
#include "player/sync_gate.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace player {

struct PlayerCommand {
    enum class Kind : std::uint32_t {
        Play = 0,
        Refresh = 1,
        Adopt = 2,
        TogglePause = 3,
        Pause = 4,
        SeekBy = 5,
        SeekTo = 6,
        SetSpeed = 7,
        ReloadAudioSettings = 8,
        SetSleepTimer = 9,
        Shutdown = 10,
        Replay = 11,
    };
    Kind kind = Kind::Refresh;
    std::optional<store::EpisodeRow> row; // Play, Adopt
    std::optional<std::int64_t> start_ms;  // Play from a chosen position instead of the stored one
    std::int64_t position_ms = 0;         // Adopt, SeekTo, Replay
    double speed = 1.0;                   // Adopt, SetSpeed, Replay
    double seconds = 0;                   // SeekBy
    std::optional<SleepTimer> sleep_timer; // SetSleepTimer; absent turns it off

    static PlayerCommand of(Kind k) { return PlayerCommand{k}; }
    static PlayerCommand play(store::EpisodeRow r) {
        PlayerCommand c{Kind::Play};
        c.row = std::move(r);
        return c;
    }
    static PlayerCommand play_from(store::EpisodeRow r, std::int64_t start_ms) {
        PlayerCommand c = play(std::move(r));
        c.start_ms = start_ms;
        return c;
    }
    static PlayerCommand adopt(store::EpisodeRow r, std::int64_t position_ms, double speed) {
        PlayerCommand c{Kind::Adopt};
        c.row = std::move(r);
        c.position_ms = position_ms;
        c.speed = speed;
        return c;
    }
    // The episode that ended plays again from `position_ms`: it becomes unplayed with that
    // position, written as store::seek_episode does on the worker's own connection, and is loaded
    // from there. Nothing happens unless the loaded episode has ended.
    static PlayerCommand replay(std::int64_t position_ms, double speed) {
        PlayerCommand c{Kind::Replay};
        c.position_ms = position_ms;
        c.speed = speed;
        return c;
    }
    static PlayerCommand seek_by(double seconds) {
        PlayerCommand c{Kind::SeekBy};
        c.seconds = seconds;
        return c;
    }
    static PlayerCommand seek_to(std::int64_t position_ms) {
        PlayerCommand c{Kind::SeekTo};
        c.position_ms = position_ms;
        return c;
    }
    static PlayerCommand set_speed(double speed) {
        PlayerCommand c{Kind::SetSpeed};
        c.speed = speed;
        return c;
    }
    static PlayerCommand set_sleep_timer(std::optional<SleepTimer> timer) {
        PlayerCommand c{Kind::SetSleepTimer};
        c.sleep_timer = timer;
        return c;
    }
};

// Set by the handle when it shuts the worker down, so that a worker held in the sync gate
// gives up its wait at once.
struct WorkerStop {
    std::atomic<bool> requested{false};
};

class PlayerHandle {
public:
    PlayerHandle(base::Sender<PlayerCommand> commands, std::shared_ptr<SharedSnapshot> snapshot, std::thread worker,
                 std::future<void> finished, std::shared_ptr<WorkerStop> stop, std::shared_ptr<SyncGate> gate);
    PlayerHandle(PlayerHandle&&) noexcept = default;
    PlayerHandle& operator=(PlayerHandle&&) = delete;
    ~PlayerHandle();

    base::Sender<PlayerCommand> commands;
    std::shared_ptr<SharedSnapshot> snapshot;

    // Stops the worker and waits for it to save and end, at most `limit`; a worker still busy
    // then (a slow database, say) is left to finish on its own. True when it ended in time.
    bool shutdown(std::chrono::milliseconds limit = shutdown_wait);
    bool has_worker() const { return worker_.joinable(); }

    static constexpr std::chrono::milliseconds shutdown_wait{1500};

private:
    std::thread worker_;
    std::future<void> finished_;
    std::shared_ptr<WorkerStop> stop_;
    std::shared_ptr<SyncGate> gate_;
};

// Reads ORBELWICK_AUDIO_OUTPUT: only the exact text "null" selects the null output.
bool null_output_requested();

Result<PlayerHandle> start(const std::filesystem::path& database_path, std::shared_ptr<SyncGate> gate);
Result<PlayerHandle> spawn_worker(const std::filesystem::path& database_path, bool null_output,
                                  std::shared_ptr<SyncGate> gate);

Result<void> play(PlayerHandle& handle, store::EpisodeRow row);
// Plays the episode from `start_ms` (a chapter, a cue, a time in the notes) rather than from its
// stored position, through the same gate and checks as play().
Result<void> play_from(PlayerHandle& handle, store::EpisodeRow row, std::int64_t start_ms);
Result<void> adopt_handoff(PlayerHandle& handle, store::EpisodeRow row, std::int64_t position_ms, double speed);
Result<void> toggle_pause(PlayerHandle& handle);
Result<void> pause(PlayerHandle& handle);
AudioSnapshot snapshot(const PlayerHandle& handle);
// True when the player took the action; false leaves it to the desktop.
Result<bool> handle_media_action(const MediaAction& action, PlayerHandle& handle, bool queue_policy);
// The command the player would send for an action, given what is loaded; nullopt when the
// action is not the player's. `handled` tells apart "handled, nothing sent".
struct MediaDecision {
    bool handled = false;
    std::optional<PlayerCommand> command;
};
MediaDecision decide_media_action(const MediaAction& action, const AudioSnapshot& snapshot, bool queue_policy);
void shutdown(PlayerHandle& handle);
// The error of every send refused because the worker has ended; the command is released.
base::Error worker_unavailable(PlayerCommand command);

} // namespace player
