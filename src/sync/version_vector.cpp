/*
 * Keeps, per device, the highest sequence number taken in. A missing device counts as zero, so a
 * zero is neither stored by raise_version nor demanded by covers.
 */
#include "sync/state.hpp"

namespace sync_model::state {

std::uint64_t version_of(const VersionVector& vector, std::string_view device) {
    auto it = vector.find(device);
    return it == vector.end() ? 0 : it->second;
}

std::uint64_t version_total(const VersionVector& vector) {
    std::uint64_t total = 0;
    for (const auto& [device, counter] : vector) total += counter; // unsigned: wraps, never UB
    return total;
}

void raise_version(VersionVector& vector, const Dot& dot) {
    if (dot.seq == 0) return;
    // The lower bound serves both as the lookup result and as the insertion hint.
    auto it = vector.lower_bound(dot.device);
    if (it != vector.end() && it->first == dot.device) {
        if (dot.seq > it->second) it->second = dot.seq;
    } else {
        vector.emplace_hint(it, dot.device, dot.seq);
    }
}

bool covers(const VersionVector& version, const VersionVector& context) {
    // Both maps are sorted by device, so one merge walk answers it.
    auto v = version.begin();
    for (const auto& [device, seq] : context) {
        if (seq == 0) continue;
        while (v != version.end() && v->first < device) ++v;
        // A context of {b:1} fails against {a:3, c:1}: v passes a, stops at c and finds no b.
        if (v == version.end() || v->first != device || v->second < seq) return false;
    }
    return true;
}

} // namespace sync_model::state
