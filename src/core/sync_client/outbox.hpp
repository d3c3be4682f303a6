#pragma once

// The local side of sync: the device identity and metadata in sync_meta, the merged replicated
// state as this device last knew it, the pull cursor, the log of local operations the server has
// not acknowledged (sync_outbox) and the pulled operations that wait for their predecessors
// (sync_pending).
//
// Everything here runs on the caller's thread with the caller's Store. Unless a function says
// otherwise it opens no transaction: recording is called inside the caller's write transaction,
// next to the table change it records, so that both commit or roll back together. A library
// without a device identity (no "device_id" in sync_meta) records nothing.

#include "base/clock.hpp"
#include "base/error.hpp"
#include "core/store/store.hpp"
#include "sync/model.hpp"
#include "sync/state.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace outbox {

// ---- Metadata, stored state and identities ------------------------------------------------------

// One sync_meta value, or nullopt when the key has no row.
Result<std::optional<std::string>> meta_get(Store& store, std::string_view key);
// Setting or deleting "state" here makes that text the whole stored state.
Result<void> meta_set(Store& store, std::string_view key, std::string_view value);
Result<void> meta_delete(Store& store, std::string_view key);
Result<std::optional<std::string>> device_id(Store& store);

// The stored merged state; no row is the empty state. A value that does not read as a whole
// state fails with "stored sync state is corrupt" and is never repaired here.
//
// The state is stored as a base text and the changes applied since (core/sync_client/outbox_state.hpp);
// each connection keeps the state it last read or wrote, and a load reads only what changed.
Result<sync_model::state::State> load_state(Store& store);
// The same without a copy: the connection's kept state, shared. The way to read the state:
// nothing is copied, and when another connection changed it, only its changes are read.
Result<std::shared_ptr<const sync_model::state::State>> shared_state(Store& store);
// What a connection keeps of the state, handed to another connection of the same library so that
// it need not read the state itself: a worker reads a large library's state for the window's
// connection. The receiver catches up from it as from a state it read itself.
struct KeptState {
    std::shared_ptr<void> cache;
};
// Reads the state and hands over what this connection keeps; the connection keeps nothing after.
// Nothing of the state may be held here (no shared_state result kept alive).
Result<KeptState> hand_over_state(Store& store);
// Takes up a handed-over state, unless this connection keeps a state of its own already.
void take_up_state(Store& store, KeptState kept);
// The same for a caller that changes the state and stores it back with one of the three below,
// inside the same write transaction.
Result<sync_model::state::State> load_state_for_update(Store& store);
// Writes the whole state.
Result<void> store_state(Store& store, const sync_model::state::State& state);
Result<void> store_state(Store& store, sync_model::state::State&& state);
// Stores the state that load_state_for_update gave, after `applied` were applied to it in this
// order (duplicates may be left out): only the operations are written. Without that load just
// before, the whole state is written.
Result<void> store_applied(Store& store, sync_model::state::State&& state, std::span<const sync_model::Op> applied);
// The same after update_session wrote a coalesced checkpoint's position, speed and time into
// this device's session: only that is written.
Result<void> store_session_update(Store& store, sync_model::state::State&& state, const sync_model::Op& checkpoint);

// The pull cursor; no row, or a value that is not a plain unsigned decimal, reads as 0.
Result<std::uint64_t> read_cursor(Store& store);
// A plain unsigned decimal with at most one leading "+"; nullopt for anything else.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// Local operations not yet acknowledged by the server.
Result<std::uint64_t> outbox_count(Store& store);

// The show's sync id; nullopt when there is no such show or it has none.
Result<std::optional<std::string>> subscription_sync_id(Store& store, std::string_view subscription_id);
// The episode's key across devices; nullopt when it does not exist or its show has no sync id.
Result<std::optional<sync_model::EpisodeKey>> episode_key_for(Store& store, std::string_view episode_id);
Result<std::optional<std::string>> episode_id_for_key(Store& store, const sync_model::EpisodeKey& key);

// The clock's wall-clock milliseconds since 1970, 0 before then.
std::uint64_t now_unix_ms(const base::Clock& clock = base::SystemClock::instance());

// ---- Recording ----------------------------------------------------------------------------------

// Records one local change as an operation of this device: applies it to the stored state and
// appends it to the outbox. Returns the operation; nullopt (and nothing written) when the
// library has no device identity. The caller holds the write transaction.
Result<std::optional<sync_model::Op>> record_local_op(Store& store, sync_model::OpKind kind);

// Applies an operation built from `state` for this device, stores the state (taking it over) and
// appends the op to the outbox: the recording sequence shared by every writer of local
// operations. A refusal of the state fails with `refusal_text` followed by the refusal.
Result<void> append_local_op(Store& store, sync_model::state::State&& state, const sync_model::Op& op,
                             std::string_view refusal_text);

// The play-position checkpoint of a session. While this session's checkpoint operation for the
// episode waits unsent in the outbox, the newer values replace it in place; once a pass has sent
// it, a new operation is recorded so that the newer position still reaches the server. Does
// nothing without a device identity or an episode key. Caller holds the write transaction.
Result<void> record_checkpoint(Store& store, std::string_view episode_id, std::string_view session_id, bool start,
                               std::uint64_t position_ms, double speed);

// "device:seq" (split at the last colon) as a dot; nullopt when it does not read as one.
std::optional<sync_model::Dot> parse_sync_entry(std::string_view text);
std::string format_sync_entry(const sync_model::Dot& dot);

// A replicated queue position right after `anchor` (or at the front without one), leaving the
// `excluded` entry out of the reckoning. Fails with "queue anchor is not in the sync queue".
Result<sync_model::QueuePosition> queue_position_near_anchor(const sync_model::state::State& state,
                                                             const std::optional<sync_model::Dot>& anchor,
                                                             const std::optional<sync_model::Dot>& excluded,
                                                             std::string_view device);
Result<void> record_queue_move(Store& store, const sync_model::Dot& entry, const std::optional<sync_model::Dot>& anchor);
Result<void> record_queue_remove(Store& store, const sync_model::Dot& entry);

// Once per library: records the per-show settings stored before the library had a device
// identity, then marks the backfill done.
Result<void> backfill_show_settings(Store& store);

// Writes local_playback_selection_rank: the sum of the state's version vector.
Result<void> bump_playback_selection_rank(Store& store, const sync_model::state::State& state);

// ---- Taking in what a pass brought --------------------------------------------------------------

struct PulledOpsResult {
    std::uint64_t applied = 0;
    std::uint64_t waiting = 0;
    std::uint64_t skipped = 0;
};

// Up to `limit` outbox operations in ascending seq.
Result<std::vector<sync_model::Op>> read_outbox_batch(Store& store, std::uint64_t limit);
// Deletes the outbox rows up to the acknowledged seq; returns how many.
Result<std::uint64_t> delete_acked(Store& store, std::uint64_t acked_seq);
// The highest seq that a pass has sent; coalescing leaves such rows alone.
Result<std::uint64_t> pushed_seq(Store& store);
Result<void> mark_pushed(Store& store, std::uint64_t seq);

// Replaces the state by the server's snapshot with every unacknowledged local operation
// re-applied on top; refuses a snapshot that would lose local operations. Own transaction.
Result<void> absorb_snapshot(Store& store, const sync_model::Snapshot& snapshot);
// Merges pulled operations in causal order, staging those whose predecessors have not arrived.
// Own transaction.
Result<PulledOpsResult> apply_pulled_ops(Store& store, const std::vector<sync_model::Op>& ops,
                                         std::uint64_t next_cursor);
// The (show sync id, title) pairs the merged state subscribes that the library lacks.
Result<std::vector<std::pair<std::string, std::string>>> shows_missing_locally(Store& store);

// ---- Mirroring the merged state into the library tables -----------------------------------------

// Brings every mirrored table in line with the whole state. With the state it replaces, a show
// that was unsubscribed in between leaves the library even when it is subscribed again: what
// the unsubscription erased must not stay in its rows.
Result<void> mirror_state(Store& store, const sync_model::state::State& state,
                          const sync_model::state::State* before = nullptr);
// Brings in line what the applied operations touched: pulled ones, and every local operation
// as it is recorded.
Result<void> mirror_changes(Store& store, const sync_model::state::State& state,
                            const std::vector<sync_model::Op>& applied);
Result<void> mirror_applied(Store& store, const sync_model::state::State& state,
                            std::span<const sync_model::Op> applied);
// The single items, also used by the feed writer for rows that did not exist when the state
// arrived. Each skips a show or episode the library does not have.
Result<void> mirror_show_settings(Store& store, const sync_model::state::State& state, std::string_view show);
Result<void> mirror_current(Store& store, const sync_model::state::State& state, const sync_model::EpisodeKey& key);
Result<void> mirror_played(Store& store, const sync_model::state::State& state, const sync_model::EpisodeKey& key);
Result<void> mirror_checkpoint(Store& store, const sync_model::state::State& state,
                               const sync_model::EpisodeKey& key);
Result<void> mirror_queue(Store& store, const sync_model::state::State& state);

// ---- Backfills ----------------------------------------------------------------------------------

// Once per library: records the subscriptions, queue entries and checkpoints that existed before
// the library had a device identity. Caller holds the write transaction.
Result<void> backfill_structure(Store& store);
// Once per enrolment: records the current flags that differ from what a first import of their
// show gives (only its newest episode current) and that the state holds no register of, so
// that episodes restored or archived before sign-in are so on every device. Caller holds the
// write transaction.
Result<void> backfill_current_flags(Store& store);
// After a refresh that added episodes to a show: records the current flags of its episodes that
// differ from what a first import of the show gives and that the state holds no register of.
// The added episodes arrive current and the newest of before stays so; a device that imports
// the show later makes only its newest current, and learns the others from these. Caller holds
// the write transaction.
Result<void> record_refreshed_current_flags(Store& store, std::string_view subscription_id);

} // namespace outbox
