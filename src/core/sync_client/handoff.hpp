#pragma once

// The playback handoff client: what another device of the account library is playing, pause
// requests aimed at this one, and the reports and takeovers this device sends. Episodes travel
// as an identity (show sync id, U+001E, publisher id) and its SHA-256 digest.

#include "core/store/store.hpp"
#include "core/sync_client/sync_client.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace handoff {

struct EpisodeRef {
    std::string id;
    std::string identity;
    std::string title;
};

struct Device {
    std::string kind;
    std::string id;
    std::string name;
    bool current = false;
};

struct NowPlaying {
    EpisodeRef episode;
    Device device;
    std::string session_id;
    std::string status;
    std::uint64_t position_ms = 0;
    double speed = 1.0;
    std::uint64_t updated_at_ms = 0;
};

struct PauseRequest {
    EpisodeRef episode;
    Device by_device;
    std::string session_id;
    std::uint64_t created_at_ms = 0;
    std::uint64_t expires_at_ms = 0;
};

struct State {
    std::optional<NowPlaying> now_playing;
    std::optional<PauseRequest> pause_request;
};

struct PlaybackPresence {
    std::string episode_id;
    std::string session_id;
    std::int64_t position_ms = 0;
    double speed = 1.0;
    bool playing = false;
};

std::expected<State, sync_client::SyncError> fetch_state(const sync_client::HandoffClient& client);
std::expected<void, sync_client::SyncError> post_action(const sync_client::HandoffClient& client,
                                                        const PlaybackPresence& presence, bool takeover);
Result<std::optional<EpisodeRef>> episode_identity(Store& store, std::string_view episode_id);
Result<std::optional<std::string>> local_episode_for(Store& store, std::string_view identity);

// Reads a "/v1/state" reply; nullopt when it is not a handoff state.
std::optional<State> read_state(const json::Value& reply);

} // namespace handoff
