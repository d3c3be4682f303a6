#pragma once

// What the audio worker asks of the rest of the library beyond its own playback writes: synced
// positions from other devices, the play queue and chapter starts. A set of functions, so the
// worker can be run against scripted answers.

#include "base/error.hpp"
#include "core/store/episodes.hpp"
#include "core/store/store.hpp"
#include "core/sync_client/sync_positions.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace player {

// A playback session of another device as the stored sync state reports it; its rank is the
// mark that synced positions are compared by.
using SyncedSession = outbox::SyncedSession;

struct SelectionInput {
    bool ever_commanded = false;
    std::uint64_t ms_since_command = 0;
    std::optional<SyncedSession> adopted;
    bool active = false; // always false from the worker
};

struct Selection {
    store::EpisodeRow row;
    SyncedSession session;
};

struct PlaybackSource {
    std::function<Result<std::uint64_t>(Store&, std::string_view episode_id)> synced_position;
    std::function<Result<std::optional<SyncedSession>>(Store&, std::string_view episode_id, std::uint64_t mark)>
        synced_position_for_device;
    std::function<Result<std::optional<Selection>>(Store&, const SelectionInput&)> playback_selection;
    std::function<Result<bool>(Store&, std::string_view episode_id)> queue_contains;
    // Marks the episode played, drops its queue entry and gives the entry that followed it.
    std::function<Result<std::optional<store::EpisodeRow>>(Store&, std::string_view episode_id)> queue_finish_entry;
    std::function<Result<std::optional<store::EpisodeRow>>(Store&)> queue_head;
    std::function<Result<std::vector<std::int64_t>>(Store&, std::string_view episode_id)> chapter_starts;
};

// The library's own answers.
PlaybackSource library_source();

} // namespace player
