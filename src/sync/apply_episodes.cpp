// The episode kinds: saved, current and played flags, and play-position checkpoints.

#include "sync/apply_rules.hpp"

namespace sync_model::state {

void retain_unobserved(std::map<SessionKey, SessionState>& sessions, const SessionKey& key, const Op& op) {
    // A new playback supersedes the sessions its author had seen; sessions written elsewhere at
    // the same time stay until someone who saw them starts again.
    std::erase_if(sessions, [&](const auto& entry) {
        const auto& [session_key, session] = entry;
        return session_key != key && version_of(op.context, session.stamp.device) >= session.stamp.seq;
    });
}

namespace detail {

namespace {

EpisodeState& episode_entry(State& state, const EpisodeKey& key) {
    auto it = state.episodes.lower_bound(key);
    if (it == state.episodes.end() || it->first != key) it = state.episodes.emplace_hint(it, key, EpisodeState{});
    return it->second;
}

bool same_generation(const std::optional<Dot>& a, const std::optional<Dot>& b) {
    if (!a || !b) return !a && !b;
    return a->seq == b->seq && a->device == b->device;
}

ApplyOutcome apply_checkpoint(State& state, const Op& op, const OpKind::Checkpoint& k, const Stamp& stamp) {
    // A checkpoint belongs to the played generation it was made in: after another played
    // write its position means nothing.
    auto existing = state.episodes.find(k.episode);
    std::optional<Dot> generation;
    if (existing != state.episodes.end() && existing->second.played) generation = existing->second.played->stamp.dot();
    if (!same_generation(k.generation, generation)) return ApplyOutcome::OtherGeneration;

    auto& episode = existing != state.episodes.end() ? existing->second : episode_entry(state, k.episode);
    SessionKey key{op.device, k.session};
    if (k.start) retain_unobserved(episode.sessions, key, op);
    // A session is written only by its own device, in seq order, so the last write holds.
    SessionState session{stamp, k.position_ms, k.speed, op.wall_time_ms};
    auto it = episode.sessions.lower_bound(key);
    if (it != episode.sessions.end() && it->first == key) {
        it->second = std::move(session);
    } else {
        episode.sessions.emplace_hint(it, std::move(key), std::move(session));
    }
    return ApplyOutcome::Applied;
}

struct EpisodeKindVisitor {
    State& state;
    const Op& op;
    const Stamp& stamp;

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

ApplyOutcome apply_episode_kind(State& state, const Op& op, const Stamp& stamp) {
    return std::visit(EpisodeKindVisitor{state, op, stamp}, op.kind.kind);
}

} // namespace detail
} // namespace sync_model::state
