// Read-back of the replicated state for mirroring into the library tables. Every result is a
// list of copies; only update_session writes.

#include <algorithm>

#include "sync/state.hpp"

namespace sync_model::state {

namespace {

// Null when the episode is absent. The pointer aims into the state itself, so callers copy what
// they need before returning.
const EpisodeState* find_episode(const State& state, const EpisodeKey& key) {
    auto it = state.episodes.find(key);
    return it == state.episodes.end() ? nullptr : &it->second;
}

} // namespace

// A register that holds false still has a stamp, so marking an episode unplayed also yields a dot;
// only a register never written gives nullopt.
std::optional<Dot> played_dot(const State& state, const EpisodeKey& episode) {
    const EpisodeState* e = find_episode(state, episode);
    if (!e || !e->played) return std::nullopt;
    return e->played->stamp.dot();
}

bool played_flag(const State& state, const EpisodeKey& episode) {
    const EpisodeState* e = find_episode(state, episode);
    return e && e->played && e->played->value;
}

// Unlike played_flag, this keeps "never written" apart from false.
std::optional<bool> current_flag(const State& state, const EpisodeKey& episode) {
    const EpisodeState* e = find_episode(state, episode);
    if (!e || !e->current) return std::nullopt;
    return e->current->value;
}

// Callers have two absences to tell apart: nullopt means no register exists, while a cleared
// override comes back as a ShowSetting whose has_value() is false.
std::optional<ShowSetting> show_setting_value(const State& state, std::string_view show, ShowSettingField field) {
    auto s = state.shows.find(show);
    if (s == state.shows.end()) return std::nullopt;
    auto r = s->second.settings.find(field);
    if (r == s->second.settings.end()) return std::nullopt;
    return r->second.value;
}

std::vector<EpisodeSession> episode_sessions(const State& state, const EpisodeKey& episode) {
    std::vector<EpisodeSession> out;
    const EpisodeState* e = find_episode(state, episode);
    if (!e) return out;
    // The map yields key order (device, then session), which the sort below replaces.
    for (const auto& [key, s] : e->sessions) out.push_back({key, s.position_ms, s.speed, s.wall_time_ms, s.stamp});
    // Newest first; stamps are unique per operation, so the order is total.
    std::sort(out.begin(), out.end(), [](const EpisodeSession& a, const EpisodeSession& b) { return a.stamp > b.stamp; });
    return out;
}

std::vector<SessionSummary> sorted_sessions(const State& state, const EpisodeKey& episode) {
    std::vector<SessionSummary> out;
    // The loop owns this temporary vector, so moving the keys out leaves the state untouched.
    for (auto& s : episode_sessions(state, episode)) {
        out.push_back({std::move(s.key), s.position_ms, s.speed, s.wall_time_ms});
    }
    return out;
}

bool update_session(State& state, const EpisodeKey& episode, const SessionKey& key, std::uint64_t position_ms,
                    double speed, std::uint64_t wall_time_ms) {
    auto e = state.episodes.find(episode);
    if (e == state.episodes.end()) return false;
    auto s = e->second.sessions.find(key);
    if (s == e->second.sessions.end()) return false;
    // The stamp stays as it was, so the session keeps its place in episode_sessions and in the
    // choice of playback candidate, even when the new wall time is later.
    s->second.position_ms = position_ms;
    s->second.speed = speed;
    s->second.wall_time_ms = wall_time_ms;
    return true;
}

std::vector<EpisodeKey> episodes_with_sessions(const State& state) {
    std::vector<EpisodeKey> out;
    for (const auto& [key, e] : state.episodes) {
        if (!e.sessions.empty()) out.push_back(key);
    }
    return out;
}

std::vector<PlaybackCandidate> playback_selection_candidates(const State& state) {
    std::vector<PlaybackCandidate> out;
    for (const auto& [episode, e] : state.episodes) {
        // Points at the map's own entry, so only the winning session is copied.
        const std::pair<const SessionKey, SessionState>* best = nullptr;
        for (const auto& entry : e.sessions) {
            // Stamps compare by rank, then device, then seq; wall time plays no part. With ranks
            // 5, 9 and 7 in key order, best moves from the first to the second and stays there.
            if (!best || entry.second.stamp > best->second.stamp) best = &entry;
        }
        if (!best) continue;
        const auto& [key, s] = *best;
        out.push_back({episode, key, s.position_ms, s.speed, s.wall_time_ms, s.stamp});
    }
    return out;
}

std::vector<CurrentEntry> current_entries(const State& state) {
    std::vector<CurrentEntry> out;
    for (const auto& [key, e] : state.episodes) {
        // An explicit false is listed too, so a reader can tell a cleared flag from one never set.
        if (e.current) out.push_back({key, e.current->value});
    }
    return out;
}

std::vector<EpisodeKey> played_entries(const State& state) {
    std::vector<EpisodeKey> out;
    for (const auto& [key, e] : state.episodes) {
        // Here false and never written are both left out.
        if (e.played && e.played->value) out.push_back(key);
    }
    return out;
}

std::vector<SubscribedShow> subscribed_shows(const State& state) {
    std::vector<SubscribedShow> out;
    for (const auto& [id, show] : state.shows) {
        // A show can remain in the map with only settings or unsubscribe counters, so membership
        // alone does not mean subscribed. The emptiness test must also come first because back()
        // needs an element; ascending stamp order makes that last one the newest.
        if (!show.subscribes.empty()) out.push_back({id, show.subscribes.back().title});
    }
    return out;
}

} // namespace sync_model::state
