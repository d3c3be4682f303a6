#pragma once

// Rules that every operation kind shares, for the files that apply the kinds.

#include "sync/state.hpp"

namespace sync_model::state::detail {

// The operation's stamp, referring to the operation's device text. Most applications only
// compare against a held stamp or overwrite one in place, so the text is copied only when a
// new stamp is stored.
struct OpStamp {
    std::uint64_t rank = 0;
    std::string_view device;
    std::uint64_t seq = 0;

    static OpStamp of(const Op& op) { return OpStamp{1 + version_total(op.context), op.device, op.seq}; }
    Stamp make() const { return Stamp{rank, std::string(device), seq}; }
    void assign_to(Stamp& held) const {
        held.rank = rank;
        held.device.assign(device); // reuses the held text's storage
        held.seq = seq;
    }
    // True when a register holding `held` does not take this write.
    friend bool holds_newer(const Stamp& held, const OpStamp& s) {
        if (held.rank != s.rank) return held.rank > s.rank;
        if (auto c = std::string_view(held.device) <=> s.device; c != 0) return c > 0;
        return held.seq >= s.seq;
    }
};

// The register rule: an absent register takes the write; a present one only a write with a
// strictly greater stamp.
template <class T, class V>
ApplyOutcome write_register(std::optional<Lww<T>>& reg, const OpStamp& stamp, V&& value) {
    if (!reg) {
        reg.emplace(Lww<T>{stamp.make(), T(std::forward<V>(value))});
        return ApplyOutcome::Applied;
    }
    if (holds_newer(reg->stamp, stamp)) return ApplyOutcome::Stale;
    stamp.assign_to(reg->stamp);
    reg->value = std::forward<V>(value);
    return ApplyOutcome::Applied;
}

// The same rule for a register that lives in a map under `key`.
template <class Map, class K, class V>
ApplyOutcome write_map_register(Map& map, K&& key, const OpStamp& stamp, V&& value) {
    using Register = typename Map::mapped_type;
    auto it = map.lower_bound(key);
    if (it != map.end() && !(map.key_comp()(key, it->first))) {
        if (holds_newer(it->second.stamp, stamp)) return ApplyOutcome::Stale;
        stamp.assign_to(it->second.stamp);
        it->second.value = std::forward<V>(value);
        return ApplyOutcome::Applied;
    }
    map.emplace_hint(it, std::forward<K>(key), Register{stamp.make(), std::forward<V>(value)});
    return ApplyOutcome::Applied;
}

// True when the author had not seen every unsubscription of the show. A show the state does
// not know passes.
bool unsubscription_unseen(const State& state, std::string_view show, const Op& op);

ApplyOutcome apply_episode_kind(State& state, const Op& op, const OpStamp& stamp);
ApplyOutcome apply_queue_kind(State& state, const Op& op, const OpStamp& stamp);

} // namespace sync_model::state::detail
