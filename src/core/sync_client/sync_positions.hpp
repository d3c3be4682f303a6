#pragma once

// Synced playback positions for the player: when a session recorded by another device should
// replace what this device plays, without overriding the user's own recent actions.

#include "core/store/episodes.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace outbox {

struct SyncedSession {
    std::string device;
    std::string session;
    std::uint64_t rank = 0;
    std::uint64_t seq = 0;
    std::int64_t position_ms = 0; // clamped to the signed range
    double speed = 1.0;
    friend bool operator==(const SyncedSession&, const SyncedSession&) = default;
};

struct SyncedPlaybackRequest {
    std::optional<std::uint64_t> idle_ms;
    std::optional<SyncedSession> last_adopted;
};

// The highest stamp rank among the episode's sessions; 0 without a key or a session.
Result<std::uint64_t> latest_session_rank(Store& store, std::string_view episode_id);
// The newest session of another device ranked above `min_rank`.
Result<std::optional<SyncedSession>> synced_position_for_device(Store& store, std::string_view episode_id,
                                                                std::uint64_t min_rank);
// The episode and session another device played more recently than this device last saved a
// position, once the player has been left alone for 5 s.
Result<std::optional<std::pair<store::EpisodeRow, SyncedSession>>> choose_synced_playback(
    Store& store, const SyncedPlaybackRequest& request);

} // namespace outbox
