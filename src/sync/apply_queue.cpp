// The queue kinds. The queue is an observed-remove set: an entry is named by the dot of the
// add that made it, placed by a last-writer-wins position, and once removed stays removed.

#include "sync/apply_rules.hpp"

namespace sync_model::state::detail {

namespace {

ApplyOutcome apply_add(State& state, const Op& op, const OpKind::QueueAdd& k, const OpStamp& stamp) {
    auto& queue = state.queue;
    if (unsubscription_unseen(state, k.episode.show, op)) {
        // Born removed, so that later moves and removals of it are told apart from unknown ones.
        queue.removed.add(op.dot());
        return ApplyOutcome::Unsubscribed;
    }
    queue.entries.insert_or_assign(op.dot(), QueueEntryState{k.episode, Lww<QueuePosition>{stamp.make(), k.position}});
    return ApplyOutcome::Applied;
}

ApplyOutcome missing_entry(const QueueState& queue, const Dot& entry) {
    return queue.removed.contains(entry) ? ApplyOutcome::EntryRemoved : ApplyOutcome::UnknownEntry;
}

// An author can only name an entry whose add it had applied. A move or removal naming an entry
// outside its context (a faulty or hostile peer) would act or not depending on whether the add
// happened to arrive first, and replicas would part; it is answered as unknown everywhere.
bool names_unseen_entry(const Op& op, const Dot& entry) { return version_of(op.context, entry.device) < entry.seq; }

ApplyOutcome apply_move(State& state, const Op& op, const OpKind::QueueMove& k, const OpStamp& stamp) {
    if (names_unseen_entry(op, k.entry)) return ApplyOutcome::UnknownEntry;
    auto& queue = state.queue;
    auto it = queue.entries.find(k.entry);
    if (it == queue.entries.end()) return missing_entry(queue, k.entry);
    auto& position = it->second.position;
    if (holds_newer(position.stamp, stamp)) return ApplyOutcome::Stale;
    stamp.assign_to(position.stamp);
    position.value = k.position;
    return ApplyOutcome::Applied;
}

ApplyOutcome apply_remove(State& state, const Op& op, const OpKind::QueueRemove& k) {
    if (names_unseen_entry(op, k.entry)) return ApplyOutcome::UnknownEntry;
    // No stamp comparison: a removal wins over every move of its entry, in any order.
    auto& queue = state.queue;
    auto it = queue.entries.find(k.entry);
    if (it == queue.entries.end()) return missing_entry(queue, k.entry);
    queue.entries.erase(it);
    queue.removed.add(k.entry);
    return ApplyOutcome::Applied;
}

} // namespace

ApplyOutcome apply_queue_kind(State& state, const Op& op, const OpStamp& stamp) {
    const auto& kind = op.kind.kind;
    if (auto* k = std::get_if<OpKind::QueueAdd>(&kind)) return apply_add(state, op, *k, stamp);
    if (auto* k = std::get_if<OpKind::QueueMove>(&kind)) return apply_move(state, op, *k, stamp);
    if (auto* k = std::get_if<OpKind::QueueRemove>(&kind)) return apply_remove(state, op, *k);
    return ApplyOutcome::Invalid;
}

} // namespace sync_model::state::detail
