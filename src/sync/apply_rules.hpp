#pragma once

// Rules that every operation kind shares, for the files that apply the kinds.

#include "sync/state.hpp"

namespace sync_model::state::detail {

// The register rule: an absent register takes the write; a present one only a write with a
// strictly greater stamp.
template <class T, class V>
ApplyOutcome write_register(std::optional<Lww<T>>& reg, const Stamp& stamp, V&& value) {
    if (reg && reg->stamp >= stamp) return ApplyOutcome::Stale;
    reg.emplace(Lww<T>{stamp, T(std::forward<V>(value))});
    return ApplyOutcome::Applied;
}

// The same rule for a register that lives in a map under `key`.
template <class Map, class K, class V>
ApplyOutcome write_map_register(Map& map, K&& key, const Stamp& stamp, V&& value) {
    using Register = typename Map::mapped_type;
    auto it = map.lower_bound(key);
    if (it != map.end() && !(map.key_comp()(key, it->first))) {
        if (it->second.stamp >= stamp) return ApplyOutcome::Stale;
        it->second.stamp = stamp;
        it->second.value = std::forward<V>(value);
        return ApplyOutcome::Applied;
    }
    map.emplace_hint(it, std::forward<K>(key), Register{stamp, std::forward<V>(value)});
    return ApplyOutcome::Applied;
}

// True when the author had not seen every unsubscription of the show. A show the state does
// not know passes.
bool unsubscription_unseen(const State& state, std::string_view show, const Op& op);

ApplyOutcome apply_episode_kind(State& state, const Op& op, const Stamp& stamp);
ApplyOutcome apply_queue_kind(State& state, const Op& op, const Stamp& stamp);

} // namespace sync_model::state::detail
