#pragma once

// Small builders for operations in the sync tests.

#include <ostream>
#include <string>

#include "sync/state.hpp"

namespace sync_model {
// Outcomes print by name in failure messages.
inline void PrintTo(ApplyOutcome o, std::ostream* os) { *os << apply_outcome_name(o); }
} // namespace sync_model

namespace sync_test {

using namespace sync_model;

inline EpisodeKey ep(std::string show, std::string id) { return EpisodeKey{std::move(show), std::move(id)}; }

// An operation of `device` with number `seq`. The author's own entry seq - 1 is added to the
// context unless the context already names the author.
inline Op op(std::string device, std::uint64_t seq, VersionVector context, OpKind kind, std::uint64_t wall = 1000) {
    Op o;
    o.id = device + "-" + std::to_string(seq);
    o.device = std::move(device);
    o.seq = seq;
    if (seq > 1) context.try_emplace(o.device, seq - 1);
    o.context = std::move(context);
    o.wall_time_ms = wall;
    o.kind = std::move(kind);
    return o;
}

// A device that makes operations on its own state and applies them at once.
struct Device {
    std::string id;
    state::State state;
    std::uint64_t clock = 1000;

    Op make(OpKind kind) {
        std::uint64_t now = clock++;
        return state::new_local_op(state, id, std::move(kind), now, id + "-op-" + std::to_string(now));
    }
    // Makes, applies and returns the operation.
    Op act(OpKind kind) {
        Op o = make(std::move(kind));
        (void)state::apply_op(state, o);
        return o;
    }
};

inline ApplyOutcome apply(state::State& s, const Op& o) {
    auto r = state::apply_op(s, o);
    if (!r) return static_cast<ApplyOutcome>(255);
    return *r;
}

} // namespace sync_test
