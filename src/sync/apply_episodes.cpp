// The episode kinds: saved, current and played flags, and play-position checkpoints.

#include <algorithm>

#include "sync/apply_rules.hpp"

namespace sync_model::state {

void retain_unobserved(SessionMap& sessions, SessionKeyView key, const Op& op) {
    // A new playback supersedes the sessions its author had seen; sessions written elsewhere at
    // the same time stay until someone who saw them starts again.
    std::erase_if(sessions, [&](const auto& entry) {
        const auto& [session_key, session] = entry;
        return !(session_key == key) && version_of(op.context, session.stamp.device) >= session.stamp.seq;
    });
}

void retain_unobserved(SessionMap& sessions, const SessionKey& key, const Op& op) {
    retain_unobserved(sessions, SessionKeyView{key.device, key.session}, op);
}

namespace detail {

namespace {

EpisodeState& episode_entry(State& state, const EpisodeKey& key) { return state.episodes.try_emplace(key).first->second; }

// Whether a checkpoint's generation names the played write the episode holds (none for none).
bool same_generation(const std::optional<Dot>& generation, const std::optional<Lww<bool>>& played) {
    if (!generation || !played) return !generation && !played;
    return generation->seq == played->stamp.seq && generation->device == played->stamp.device;
}

ApplyOutcome apply_checkpoint(State& state, const Op& op, const OpKind::Checkpoint& k, const OpStamp& stamp) {
    // A checkpoint belongs to the played generation it was made in: after another played
    // write its position means nothing.
    // A generation outside the author's context cannot be one it played in; testing it against
    // the state would pass or fail by arrival order, so it is another generation everywhere.
    if (k.generation && version_of(op.context, k.generation->device) < k.generation->seq) {
        return ApplyOutcome::OtherGeneration;
    }
    auto existing = state.episodes.find(k.episode);
    const bool known = existing != state.episodes.end();
    if (!same_generation(k.generation, known ? existing->second.played : std::nullopt)) {
        return ApplyOutcome::OtherGeneration;
    }

    auto& episode = known ? existing->second : episode_entry(state, k.episode);
    const SessionKeyView key{op.device, k.session};
    if (k.start) retain_unobserved(episode.sessions, key, op);
    // A session is written only by its own device, in seq order, so the last write holds.
    // An episode holds few sessions (a start drops those its author saw), so a walk finds this
    // one without copying the key's texts.
    auto it = std::find_if(episode.sessions.begin(), episode.sessions.end(), [&](const auto& e) { return e.first == key; });
    if (it != episode.sessions.end()) {
        stamp.assign_to(it->second.stamp);
        it->second.position_ms = k.position_ms;
        it->second.speed = k.speed;
        it->second.wall_time_ms = op.wall_time_ms;
    } else {
        episode.sessions.emplace(SessionKey{op.device, k.session},
                                      SessionState{stamp.make(), k.position_ms, k.speed, op.wall_time_ms});
    }
    return ApplyOutcome::Applied;
}

struct EpisodeKindVisitor {
    State& state;
    const Op& op;
    const OpStamp& stamp;

    ApplyOutcome operator()(const OpKind::SetSaved& k) const {
        if (unsubscription_unseen(state, k.episode.show, op)) return ApplyOutcome::Unsubscribed;
        return write_register(episode_entry(state, k.episode).saved, stamp, SavedValue{k.saved, op.wall_time_ms});
    }
    ApplyOutcome operator()(const OpKind::SetCurrent& k) const {
        if (unsubscription_unseen(state, k.episode.show, op)) return ApplyOutcome::Unsubscribed;
        return write_register(episode_entry(state, k.episode).current, stamp, k.current);
    }
    ApplyOutcome operator()(const OpKind::SetPlayed& k) const {
        if (unsubscription_unseen(state, k.episode.show, op)) return ApplyOutcome::Unsubscribed;
        auto& episode = episode_entry(state, k.episode);
        ApplyOutcome outcome = write_register(episode.played, stamp, k.played);
        // Every applied played write opens a new generation, whatever its value.
        if (outcome == ApplyOutcome::Applied) episode.sessions.clear();
        return outcome;
    }
    ApplyOutcome operator()(const OpKind::Checkpoint& k) const {
        if (unsubscription_unseen(state, k.episode.show, op)) return ApplyOutcome::Unsubscribed;
        return apply_checkpoint(state, op, k, stamp);
    }
    ApplyOutcome operator()(const auto&) const { return ApplyOutcome::Invalid; }
};

} // namespace

ApplyOutcome apply_episode_kind(State& state, const Op& op, const OpStamp& stamp) {
    return std::visit(EpisodeKindVisitor{state, op, stamp}, op.kind.kind);
}

} // namespace detail
} // namespace sync_model::state
