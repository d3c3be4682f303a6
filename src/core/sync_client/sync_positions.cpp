/*
 * Finds where other devices left off in the shared sync state and hands it out as SyncedSession
 * values. Stamp ranks decide what counts as newer: two functions answer for a single episode,
 * while choose_synced_playback weighs the candidates of all episodes against one threshold. A
 * failed read leaves through TRY as an error, whereas having nothing to offer is a normal zero or
 * empty result.
 */
#include "core/sync_client/sync_positions.hpp"

#include "core/sync_client/outbox.hpp"

#include <algorithm>

namespace outbox {

namespace state = sync_model::state;

namespace {

// The clamp comes before the cast, so a position of 2^63 becomes 2^63 - 1 instead of a negative
// number.
SyncedSession to_synced(const sync_model::SessionKey& key, const sync_model::Stamp& stamp, std::uint64_t position,
                        double speed) {
    return SyncedSession{key.device, key.session, stamp.rank, stamp.seq,
                         static_cast<std::int64_t>(std::min<std::uint64_t>(position, INT64_MAX)), speed};
}

} // namespace

Result<std::uint64_t> latest_session_rank(Store& store, std::string_view episode_id) {
    auto key = TRY(episode_key_for(store, episode_id));
    if (!key) return std::uint64_t{0};
    std::uint64_t rank = 0;
    for (const auto& s : state::episode_sessions(*TRY(shared_state(store)), *key)) rank = std::max(rank, s.stamp.rank);
    return rank;
}

Result<std::optional<SyncedSession>> synced_position_for_device(Store& store, std::string_view episode_id,
                                                                std::uint64_t min_rank) {
    auto device = TRY(device_id(store));
    if (!device) return std::optional<SyncedSession>();
    auto key = TRY(episode_key_for(store, episode_id));
    if (!key) return std::optional<SyncedSession>();
    // The first match wins, so the result is the newest session only while episode_sessions lists
    // the newest first. A rank equal to min_rank does not qualify.
    for (const auto& s : state::episode_sessions(*TRY(shared_state(store)), *key)) {
        if (s.key.device != *device && s.stamp.rank > min_rank) {
            return std::optional(to_synced(s.key, s.stamp, s.position_ms, s.speed));
        }
    }
    return std::optional<SyncedSession>();
}

Result<std::optional<std::pair<store::EpisodeRow, SyncedSession>>> choose_synced_playback(
    Store& store, const SyncedPlaybackRequest& request) {
    using Choice = std::optional<std::pair<store::EpisodeRow, SyncedSession>>;
    auto device = TRY(device_id(store));
    if (!device) return Choice();
    // While a checkpoint waits in the outbox, this device's own position is still to be sent, so
    // no other device's session is offered.
    if (TRY(store.db().query_one<bool>("SELECT EXISTS(SELECT 1 FROM sync_outbox"
                                       " WHERE json_extract(op_json, '$.kind.type') = 'checkpoint')"))) {
        return Choice();
    }
    // An absent idle_ms skips this wait; 4999 declines and 5000 goes on.
    if (request.idle_ms && *request.idle_ms < 5000) return Choice();
    auto candidates = state::playback_selection_candidates(*TRY(shared_state(store)));
    std::optional<std::uint64_t> threshold;
    if (auto stored = TRY(meta_get(store, "local_playback_selection_rank"))) threshold = parse_unsigned(*stored);
    // Without a stored rank, this device's highest candidate rank is the bar, or 0 if it has no
    // candidate.
    if (!threshold) {
        std::uint64_t own = 0;
        for (const auto& c : candidates) {
            if (c.key.device == *device) own = std::max(own, c.stamp.rank);
        }
        threshold = own;
    }
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.stamp > b.stamp; });
    for (const auto& c : candidates) {
        if (c.key.device == *device || c.stamp.rank <= *threshold) continue;
        auto episode = TRY(episode_id_for_key(store, c.episode));
        // An episode without a local id cannot be loaded, so the next newest candidate gets its
        // turn.
        if (!episode) continue;
        SyncedSession session = to_synced(c.key, c.stamp, c.position_ms, c.speed);
        // Stops rather than continues: the candidates after this one are older, and offering one
        // would undo the adopted position.
        if (request.last_adopted && *request.last_adopted == session) return Choice();
        return Choice(std::pair(TRY(store::load_episode_row(store, *episode)), std::move(session)));
    }
    return Choice();
}

} // namespace outbox
