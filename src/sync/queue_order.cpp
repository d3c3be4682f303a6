// Queue positions: dense, device-tagged fractional indexes. A new position is made strictly
// between two neighbours, so that devices that insert without knowledge of each other never
// renumber anyone else's entries.

#include <algorithm>

#include "sync/state.hpp"

namespace sync_model::state {

QueuePosition position_between(const std::optional<QueuePosition>& left, const std::optional<QueuePosition>& right,
                               std::string_view device) {
    QueuePosition out;
    bool bounded = right.has_value();
    // Every level either finishes or copies one component; past the end of both neighbours a
    // level is unbounded and finishes, so this ends even on inputs that break the precondition.
    for (std::size_t i = 0;; ++i) {
        const Component* l = left && i < left->size() ? &(*left)[i] : nullptr;
        const std::uint64_t low = l ? l->digit : 0;
        if (!bounded || i >= right->size()) {
            if (l && l->digit == position_max_digit) {
                out.push_back(*l);
                continue;
            }
            out.push_back(Component{static_cast<std::uint32_t>(std::min<std::uint64_t>(low + position_gap, position_max_digit)),
                                    std::string(device)});
            return out;
        }
        const Component& r = (*right)[i];
        const std::uint64_t high = r.digit;
        if (low + 1 < high) {
            out.push_back(Component{static_cast<std::uint32_t>(low + (high - low) / 2), std::string(device)});
            return out;
        }
        if (low + 1 == high) {
            // No room at this level: stay just above left here and go one level deeper, where
            // nothing bounds us from above any more.
            out.push_back(l ? *l : Component{0, std::string(device)});
            bounded = false;
            continue;
        }
        if (l && *l == r) {
            out.push_back(*l);
        } else if (l) {
            out.push_back(*l);
            bounded = false;
        } else {
            out.push_back(r);
        }
    }
}

std::vector<LiveQueueEntry> live_queue(const State& state) {
    std::vector<LiveQueueEntry> out;
    out.reserve(state.queue.entries.size());
    for (const auto& [dot, entry] : state.queue.entries) out.push_back({dot, entry.episode, entry.position.value});
    // Equal positions (possible when devices allocate alike) fall back to the unique dots.
    std::sort(out.begin(), out.end(), [](const LiveQueueEntry& a, const LiveQueueEntry& b) {
        if (auto c = a.position <=> b.position; c != 0) return c < 0;
        return a.entry < b.entry;
    });
    return out;
}

std::vector<OrderedQueueEntry> ordered_queue(const State& state) {
    // The entry with the smallest dot represents its episode, wherever the others stand.
    std::map<EpisodeKey, const Dot*> first_dot;
    for (const auto& [dot, entry] : state.queue.entries) first_dot.try_emplace(entry.episode, &dot);
    std::vector<OrderedQueueEntry> out;
    for (auto& entry : live_queue(state)) {
        if (*first_dot.at(entry.episode) == entry.entry) {
            out.push_back({std::move(entry.entry), std::move(entry.episode)});
        }
    }
    return out;
}

} // namespace sync_model::state
