#pragma once

// How the merged sync state is stored, and the copy each connection keeps of it.
//
// The audio worker records a play-position checkpoint every second, and a state that knows every
// episode of a large library runs to megabytes of text. So a change does not rewrite that text:
//
//   sync_meta "state"       the JSON text of a whole state, the base
//   sync_meta "state_base"  the base's generation token
//   sync_state_log          what was applied on top of the base, in id order, each row with a
//                           generation token of its own: "op" rows hold an operation (applied
//                           again with apply_op), "session" rows the checkpoint operation whose
//                           new position, speed and time a coalesced checkpoint wrote into its
//                           session (applied again with update_session)
//
// The state is the base with the log applied in order. Once the log outgrows a share of the
// base, the next change folds it in: the whole state becomes the new base, under a new token,
// and the log is emptied. Every row and base is written inside the writer's transaction, so the
// state commits or rolls back with the change and the operation it records.
//
// Each connection keeps the state it last read or wrote, with the tokens of its base and of its
// last log row. Tokens are random, never reused, so equal tokens mean equal content even across
// rolled-back transactions and other connections. A load compares the two stored tokens with the
// kept ones; when only rows were added (or the last "session" row replaced) it applies just
// those; anything else reads the whole state again.

#include "base/error.hpp"
#include "core/store/store.hpp"
#include "sync/model.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace outbox {

struct StateCache {
    // Null when nothing is kept, or while a writer holds it (load_state_for_update).
    std::shared_ptr<sync_model::state::State> state;
    // The kept state is what load_state_for_update handed out: a store that follows may add
    // rows on top of the position below instead of writing a base.
    bool checked_out = false;
    // Token of the base the state starts from; 0 when unknown, which keeps nothing reusable.
    std::int64_t base = 0;
    std::size_t base_bytes = 0;
    // The last log row applied (id 0: none) and its token.
    std::int64_t last_id = 0;
    std::int64_t last_token = 0;
    std::size_t last_bytes = 0;
    // The session of the last row when it is a "session" row: a replacement of that row is
    // caught up by applying the new one, since it overwrites every value the old one wrote.
    std::optional<std::pair<sync_model::EpisodeKey, sync_model::SessionKey>> last_session;
    // Bytes of all log rows applied, to decide when to fold the log into the base.
    std::size_t log_bytes = 0;

    void reset() { *this = StateCache(); }
};

// The connection's cache, made on first use.
StateCache& state_cache(Store& store);

// Empties the log and forgets the base's token: the "state" text now stands alone as the whole
// state. For a write of that text that does not come through store_state.
Result<void> forget_state_log(Store& store);

} // namespace outbox
