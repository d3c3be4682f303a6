// Three devices make operations chosen by the input, with partial exchanges between them; two
// replicas then receive every operation in different orders (log order, and reversed with
// retries and duplicates). They must end equal, and no operation may be refused for anything
// but readiness.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "sync/state.hpp"

namespace {

using namespace sync_model;

// Turns the fuzz bytes into choices, one byte each. Once the bytes run out every pick gives 0, so
// a half-made operation still completes.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    bool more() const { return pos < size; }
    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : byte() % n; }
};

const char* const devices[] = {"a", "b", "ab"};
const char* const shows[] = {"s", "t", " "};
const char* const publishers[] = {"1", "2", ""};

EpisodeKey episode(Input& in) { return EpisodeKey{shows[in.pick(3)], publishers[in.pick(3)]}; }

// Picks one of the size + 1 gaps in the live queue. With two entries, 0 gives no left neighbour, 1
// lies between them and 2 gives no right neighbour; an empty queue gives neither.
QueuePosition between(Input& in, const std::vector<state::LiveQueueEntry>& live, std::string_view device) {
    std::size_t at = in.pick(live.size() + 1);
    auto left = at > 0 ? std::optional<QueuePosition>(live[at - 1].position) : std::nullopt;
    auto right = at < live.size() ? std::optional<QueuePosition>(live[at].position) : std::nullopt;
    return state::position_between(left, right, device);
}

// Braced lists evaluate left to right, so the bytes are consumed in a fixed order and an input
// replays the same operations.
OpKind make_kind(Input& in, const state::State& st, std::string_view device) {
    switch (in.pick(11)) {
    case 0: return OpKind::Subscribe{shows[in.pick(3)], in.pick(4) ? "T" : "\t"};
    case 1: return OpKind::Unsubscribe{shows[in.pick(3)]};
    case 2: return OpKind::SetShowSetting{shows[in.pick(3)], ShowSetting(ShowSetting::EpisodeLimit{in.pick(2) ? std::optional<std::uint32_t>(in.pick(60)) : std::nullopt})};
    case 3: return OpKind::SetSetting{in.pick(2) ? "k" : "", in.pick(2) ? std::optional<std::string>("v") : std::nullopt};
    case 4: return OpKind::SetSaved{episode(in), in.pick(2) == 1};
    case 5: return OpKind::SetCurrent{episode(in), in.pick(2) == 1};
    case 6: return OpKind::SetPlayed{episode(in), in.pick(2) == 1};
    case 7: {
        EpisodeKey e = episode(in);
        // When the pick is 0 the generation is made up, with a counter from 0 to 4, so it may
        // differ from what this device holds.
        std::optional<Dot> generation = in.pick(4) ? state::played_dot(st, e) : std::optional<Dot>(Dot{"a", in.pick(5)});
        return OpKind::Checkpoint{e, in.pick(2) ? "p" : "q", generation, in.pick(2) == 1, in.pick(256), 0.25 + in.pick(4) * 0.5};
    }
    case 8: return OpKind::QueueAdd{episode(in), between(in, state::live_queue(st), device)};
    case 9: {
        auto live = state::live_queue(st);
        Dot entry = live.empty() ? Dot{devices[in.pick(3)], in.pick(8)} : live[in.pick(live.size())].entry;
        return OpKind::QueueMove{entry, between(in, live, device)};
    }
    default: {
        auto live = state::live_queue(st);
        return OpKind::QueueRemove{live.empty() || in.pick(4) == 0 ? Dot{devices[in.pick(3)], in.pick(8)}
                                                                    : live[in.pick(live.size())].entry};
    }
    }
}

void must(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

// Applies the operations in passes, keeping those not ready for the next one. If 3 needs 2 and 2
// needs 1, the order 3, 2, 1 takes three passes, with one applied in each.
void deliver(state::State& target, const std::vector<Op>& ops) {
    std::vector<const Op*> pool;
    for (const auto& op : ops) pool.push_back(&op);
    while (!pool.empty()) {
        std::vector<const Op*> again;
        bool progressed = false;
        for (const Op* op : pool) {
            auto r = state::apply_op(target, *op);
            if (!r) {
                must(r.error().kind == ApplyError::Kind::NotReady, "refused for its envelope");
                again.push_back(op);
            } else {
                progressed = progressed || *r != ApplyOutcome::Duplicate;
            }
        }
        // A pass of duplicates alone is fine when it empties the pool; with operations left over
        // and nothing new applied, another pass would repeat forever.
        must(progressed || again.empty(), "no operation became ready");
        pool = std::move(again);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    state::State states[3];
    std::vector<Op> log;
    while (in.more() && log.size() < 200) {
        std::size_t d = in.pick(3);
        // The operation received may not be ready here or may be a duplicate, so the result is
        // dropped.
        if (in.pick(4) == 0 && !log.empty()) (void)state::apply_op(states[d], log[in.pick(log.size())]);
        OpKind kind = make_kind(in, states[d], devices[d]);
        Op op = state::new_local_op(states[d], devices[d], std::move(kind), log.size(), "id");
        auto r = state::apply_op(states[d], op);
        must(r.has_value(), "a local operation was refused");
        // Logged only once applied, so each operation stands after all that its device had seen
        // when making it.
        log.push_back(std::move(op));
    }
    state::State forward, backward;
    deliver(forward, log);
    std::vector<Op> reversed(log.rbegin(), log.rend());
    const std::size_t count = reversed.size();
    // The count is fixed before the loop because reversed grows in it. With 7 operations, i is 0,
    // 3 and 6, which appends log[6], log[3] and log[0].
    for (std::size_t i = 0; i < count; i += 3) reversed.push_back(log[count - 1 - i]); // duplicates
    deliver(backward, reversed);
    must(forward == backward, "replicas differ");
    for (auto& s : states) {
        // A device may already hold part of the log, so repeats are expected here.
        deliver(s, log);
        must(s == forward, "a device differs from the replicas");
    }
    return 0;
}
