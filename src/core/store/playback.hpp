#pragma once

// The play state of one episode: played and current flags, the saved mark and the play
// position, each replicated change recorded with it as an operation.

#include "base/error.hpp"
#include "core/store/episodes.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace store {

Result<void> set_played(Store& store, std::string_view episode_id, bool played);
Result<void> set_current(Store& store, std::string_view episode_id, bool current);
// Brings an archived episode back; joins the caller's transaction when there is one.
Result<void> make_current(Store& store, std::string_view episode_id);
Result<void> save_episode(Store& store, std::string_view episode_id);
Result<std::optional<std::int64_t>> checkpoint_position(Store& store, std::string_view episode_id);
// Writes the episode's checkpoint for a playback session; a session new to the episode makes it
// current.
Result<void> start_playback_session(Store& store, std::string_view episode_id, std::string_view session_id,
                                    std::int64_t position_ms, double speed);
// Seeking in an episode that is not playing: the episode is to be replayed from the position,
// kept as the checkpoint of the "seek-replay" session.
Result<void> seek_episode(Store& store, std::string_view episode_id, std::int64_t position_ms, double speed);
// The player has opened an episode to play it. A played one is played again: it becomes unplayed
// and the session's position is written after that, in one transaction, so that the position
// belongs to the new generation and stays on every device. An unplayed one is left as it is:
// nothing is recorded and no device's position of it is dropped.
Result<void> replay_if_played(Store& store, std::string_view episode_id, std::string_view session_id,
                              std::int64_t position_ms, double speed);
// The unplayed dated episode that follows this one in its show, or nullopt.
Result<std::optional<EpisodeRow>> next_episode_in_show(Store& store, std::string_view episode_id);

} // namespace store
