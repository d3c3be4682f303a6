// Taking in what a sync pass brought: acknowledged rows, a server snapshot and pulled pages.

#include "core/sync_client/outbox.hpp"

#include "sync/sync_json.hpp"

#include <fmt/format.h>
#include <map>

namespace outbox {

using sync_model::Op;
namespace state = sync_model::state;

// Covers both directions of a sync exchange: queued local operations are read in seq order and
// dropped once acknowledged, while a snapshot or pulled operations are merged into the shared
// state. Each merge runs in one immediate transaction that stores the state, mirrors it to the
// local tables and updates the cursor, so an error leaves none of these half done. Pulled
// operations whose context the state does not cover yet wait in sync_pending and are tried again
// with the next batch.
Result<std::vector<Op>> read_outbox_batch(Store& store, std::uint64_t limit) {
    auto rows = TRY(store.db().query_all<std::string>("SELECT op_json FROM sync_outbox ORDER BY seq LIMIT ?1", limit));
    std::vector<Op> ops;
    ops.reserve(rows.size());
    for (const auto& text : rows) {
        auto op = sync_json::op_from_text(text);
        // One unreadable row fails the whole read. Skipping it would lose it, since an
        // acknowledgement of a later seq deletes every row up to that seq.
        if (!op) return base::fail(std::move(op.error()).context("stored outbox operation is corrupt"));
        ops.push_back(std::move(*op));
    }
    return ops;
}

Result<std::uint64_t> delete_acked(Store& store, std::uint64_t acked_seq) {
    // Seqs are stored as signed integers; an acknowledgement beyond that range covers them all.
    const auto bound = static_cast<std::int64_t>(std::min<std::uint64_t>(acked_seq, INT64_MAX));
    const auto deleted = TRY(store.db().execute("DELETE FROM sync_outbox WHERE seq <= ?1", bound));
    return static_cast<std::uint64_t>(deleted);
}

// A missing or unreadable value counts as 0, so the next mark_pushed with a nonzero seq replaces
// it.
Result<std::uint64_t> pushed_seq(Store& store) {
    auto text = TRY(meta_get(store, "pushed_seq"));
    if (!text) return std::uint64_t{0};
    return parse_unsigned(*text).value_or(0);
}

// The mark only moves forward: with 9 stored, marking 7 or 9 writes nothing.
Result<void> mark_pushed(Store& store, std::uint64_t seq) {
    if (seq <= TRY(pushed_seq(store))) return {};
    return meta_set(store, "pushed_seq", fmt::format("{}", seq));
}

Result<void> absorb_snapshot(Store& store, const sync_model::Snapshot& snapshot) {
    if (snapshot.schema_version > 1) {
        return base::fail(fmt::format("snapshot schema {} is newer than supported", snapshot.schema_version));
    }
    auto device = TRY(device_id(store));
    if (!device) return base::fail("enroll a device identity before loading a snapshot");
    // A write transaction from the start: the state read below is rewritten at the end, and no
    // other writer may slip in between.
    return db::with_immediate(store.db(), [&]() -> Result<void> {
        const auto local = TRY(shared_state(store));
        auto merged = snapshot.state;
        auto rows = TRY(
            store.db().query_all<std::string>("SELECT op_json FROM sync_outbox ORDER BY seq LIMIT ?1", 100000));
        std::vector<Op> pending;
        pending.reserve(rows.size());
        for (const auto& text : rows) pending.push_back(TRY(sync_json::op_from_text(text)));
        // Local operations still in the outbox are replayed on top of the snapshot in seq order,
        // because each one's context counts the ones before it.
        for (const auto& op : pending) {
            auto applied = state::apply_op(merged, op);
            if (!applied) {
                return base::fail(fmt::format("snapshot cannot absorb local operation: {}", applied.error().text()));
            }
        }
        // This device's counter must not fall. If the local state is at 12 and the snapshot at 9,
        // replaying 10 and 11 reaches only 11, so the load is refused before anything is written.
        if (state::version_of(merged.version, *device) < state::version_of(local->version, *device)) {
            return base::fail("snapshot would lose local operations; refusing to load it");
        }
        TRY(store_state(store, merged));
        // Set even when it is lower than the stored cursor: the state now starts from the
        // snapshot, so pulling has to resume where the snapshot ends.
        TRY(meta_set(store, "cursor", fmt::format("{}", snapshot.cursor)));
        TRY(mirror_state(store, merged, local.get()));
        return {};
    });
}

namespace {

// Member order matters: the defaulted comparison sorts by device, then seq, so one device's
// operations are visited in ascending order.
struct StagedKey {
    std::string device;
    std::uint64_t seq = 0;
    friend auto operator<=>(const StagedKey&, const StagedKey&) = default;
};

// Returns an empty string for a sound envelope. The seq must be one past what the context holds
// for the same device, so a context at 4 goes with seq 5.
std::string envelope_fault(const Op& op) {
    if (op.schema_version != 1) return sync_model::EnvelopeError::unsupported_schema(op.schema_version).text();
    if (op.seq == 0 || op.seq != state::version_of(op.context, op.device) + 1) {
        return sync_model::EnvelopeError::malformed().text();
    }
    return {};
}

} // namespace

Result<PulledOpsResult> apply_pulled_ops(Store& store, const std::vector<Op>& ops, std::uint64_t next_cursor) {
    // The whole batch is checked before any write, so one bad envelope leaves state and cursor as
    // they were.
    for (const auto& op : ops) {
        if (auto fault = envelope_fault(op); !fault.empty()) {
            return base::fail(fmt::format("refusing operation batch: {}", fault));
        }
    }
    const std::uint64_t stored_cursor = TRY(read_cursor(store));
    return db::with_immediate(store.db(), [&]() -> Result<PulledOpsResult> {
        // This takes the state out of the connection's cache. After a failure the cache stays
        // without one, and the next load reads the stored state again.
        auto current = TRY(load_state_for_update(store));
        std::map<StagedKey, Op> staged;
        for (const auto& text : TRY(store.db().query_all<std::string>(
                 "SELECT op_json FROM sync_pending ORDER BY device, seq"))) {
            auto op = TRY(sync_json::op_from_text(text));
            StagedKey key{op.device, op.seq};
            staged.emplace(std::move(key), std::move(op));
        }
        PulledOpsResult result;
        for (const auto& op : ops) {
            // Skips what the state already holds or what is already staged. With the device at 5,
            // incoming seqs 5, 6 and 6 stage one operation and count two as skipped.
            if (op.seq <= state::version_of(current.version, op.device) ||
                !staged.emplace(StagedKey{op.device, op.seq}, op).second) {
                ++result.skipped;
            }
        }
        std::vector<Op> applied;
        // Each round can unlock the next. With a device at 2 and its 3 and 4 staged, the first
        // round applies 3, the second 4, and the third finds nothing ready and ends the loop.
        for (;;) {
            // Keys are collected first because extracting a node during the walk would invalidate
            // the map iterator.
            std::vector<StagedKey> ready;
            for (const auto& [key, op] : staged) {
                // A waiting row whose seq the state has meanwhile reached counts as ready too, so
                // it leaves the map instead of being stored again.
                if (state::version_of(current.version, op.device) >= op.seq ||
                    state::covers(current.version, op.context)) {
                    ready.push_back(key);
                }
            }
            if (ready.empty()) break;
            for (const auto& key : ready) {
                auto node = staged.extract(key);
                auto outcome = state::apply_op(current, node.mapped());
                if (!outcome) {
                    return base::fail(fmt::format("applying pulled operation failed: {}", outcome.error().text()));
                }
                if (*outcome != sync_model::ApplyOutcome::Duplicate) applied.push_back(std::move(node.mapped()));
            }
        }
        // The table is rewritten from what is left in the map, which drops earlier rows that have
        // now been applied.
        TRY(store.db().execute("DELETE FROM sync_pending"));
        for (const auto& [key, op] : staged) {
            TRY(store.db().execute("INSERT INTO sync_pending (device, seq, op_json) VALUES (?1, ?2, ?3)", key.device,
                                   key.seq, sync_json::op_to_text(op)));
        }
        // Mirrored before the state is stored, so that the stored state can be handed over
        // without a copy; all of it commits together.
        TRY(mirror_changes(store, current, applied));
        // Needed even when nothing was applied, as it also hands the state back to the
        // connection's cache.
        TRY(store_applied(store, std::move(current), applied));
        if (next_cursor > stored_cursor) TRY(meta_set(store, "cursor", fmt::format("{}", next_cursor)));
        result.applied = applied.size();
        // Includes operations left waiting by earlier batches, not just this one's.
        result.waiting = staged.size();
        return result;
    });
}

// Pairs of sync id and title for shows the merged state subscribes to but no local subscription
// row carries; empty without a device identity.
Result<std::vector<std::pair<std::string, std::string>>> shows_missing_locally(Store& store) {
    std::vector<std::pair<std::string, std::string>> missing;
    if (!TRY(device_id(store))) return missing;
    const auto current = TRY(shared_state(store));
    for (auto& show : state::subscribed_shows(*current)) {
        if (!TRY(store.db().query_optional<std::string>("SELECT id FROM subscriptions WHERE sync_id = ?1", show.show))) {
            missing.emplace_back(std::move(show.show), std::move(show.title));
        }
    }
    return missing;
}

} // namespace outbox
