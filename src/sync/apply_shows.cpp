// The dispatch of operation kinds, and the kinds of shows and global settings.

#include <algorithm>

#include "sync/apply_rules.hpp"

namespace sync_model::state {

namespace detail {

bool unsubscription_unseen(const State& state, std::string_view show, const Op& op) {
    auto it = state.shows.find(show);
    return it != state.shows.end() && !covers(op.context, it->second.unsubscribed);
}

} // namespace detail

Stamp stamp_for_op(const Op& op) { return Stamp{1 + version_total(op.context), op.device, op.seq}; }

namespace {

ShowState& show_entry(State& state, const std::string& show) { return state.shows.try_emplace(show).first->second; }

ApplyOutcome apply_subscribe(State& state, const Op& op, const OpKind::Subscribe& k, const detail::OpStamp& stamp) {
    if (detail::unsubscription_unseen(state, k.show, op)) return ApplyOutcome::Unsubscribed;
    auto& records = show_entry(state, k.show).subscribes;
    // Records the author had seen are superseded by this one; concurrent ones stay beside it.
    std::erase_if(records, [&](const SubscribeRecord& r) { return version_of(op.context, r.stamp.device) >= r.stamp.seq; });
    records.push_back(SubscribeRecord{stamp.make(), op.context, k.title});
    std::stable_sort(records.begin(), records.end(),
                     [](const SubscribeRecord& a, const SubscribeRecord& b) { return a.stamp < b.stamp; });
    return ApplyOutcome::Applied;
}

ApplyOutcome apply_unsubscribe(State& state, const Op& op, const OpKind::Unsubscribe& k) {
    // Recorded even for a show never seen here, so that later writes made without knowledge of
    // it fail the guard.
    auto& show = show_entry(state, k.show);
    raise_version(show.unsubscribed, op.dot());
    show.subscribes.clear();
    show.settings.clear();

    // The episode keys of one show are contiguous in the map: they sort by show first.
    auto& episodes = state.episodes;
    auto first = episodes.lower_bound(EpisodeKey{k.show, std::string()});
    auto last = first;
    while (last != episodes.end() && last->first.show == k.show) ++last;
    episodes.erase(first, last);

    auto& queue = state.queue;
    for (auto it = queue.entries.begin(); it != queue.entries.end();) {
        if (it->second.episode.show == k.show) {
            queue.removed.add(it->first);
            it = queue.entries.erase(it);
        } else {
            ++it;
        }
    }
    return ApplyOutcome::Applied;
}

ApplyOutcome apply_set_show_setting(State& state, const Op& op, const OpKind::SetShowSetting& k, const detail::OpStamp& stamp) {
    if (detail::unsubscription_unseen(state, k.show, op)) return ApplyOutcome::Unsubscribed;
    auto& show = show_entry(state, k.show);
    return detail::write_map_register(show.settings, k.setting.field(), stamp, k.setting);
}

ApplyOutcome apply_set_setting(State& state, const OpKind::SetSetting& k, const detail::OpStamp& stamp) {
    // A cleared setting is a register holding no value, not a removal: a later write must beat
    // the clearing's stamp.
    return detail::write_map_register(state.settings, k.key, stamp, k.value);
}

} // namespace

ApplyOutcome apply_kind(State& state, const Op& op) {
    const auto stamp = detail::OpStamp::of(op);
    const auto& kind = op.kind.kind;
    if (auto* k = std::get_if<OpKind::Subscribe>(&kind)) return apply_subscribe(state, op, *k, stamp);
    if (auto* k = std::get_if<OpKind::Unsubscribe>(&kind)) return apply_unsubscribe(state, op, *k);
    if (auto* k = std::get_if<OpKind::SetShowSetting>(&kind)) return apply_set_show_setting(state, op, *k, stamp);
    if (auto* k = std::get_if<OpKind::SetSetting>(&kind)) return apply_set_setting(state, *k, stamp);
    if (std::holds_alternative<OpKind::QueueAdd>(kind) || std::holds_alternative<OpKind::QueueMove>(kind) ||
        std::holds_alternative<OpKind::QueueRemove>(kind)) {
        return detail::apply_queue_kind(state, op, stamp);
    }
    return detail::apply_episode_kind(state, op, stamp);
}

} // namespace sync_model::state
