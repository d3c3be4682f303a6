// The structural and current-flag backfills: subscriptions, queue entries, play positions and
// current flags that existed before the library had a device identity, turned into operations
// once so that other devices learn them through the normal push; and the current flags that a
// refresh gives the episodes it adds.

#include "core/sync_client/outbox.hpp"

#include "sync/sync_json.hpp"

#include <fmt/format.h>

namespace outbox {

using sync_model::Op;
using sync_model::OpKind;
namespace state = sync_model::state;

namespace {

Result<void> apply_backfill_op(const std::string& device, state::State& current, std::vector<Op>& batch,
                               OpKind kind) {
    Op op = state::new_local_op(current, device, std::move(kind));
    auto applied = state::apply_op(current, op);
    if (!applied) return base::fail(fmt::format("backfill operation does not apply: {}", applied.error().text()));
    batch.push_back(std::move(op));
    return {};
}

Result<void> insert_batch(Store& store, const std::vector<Op>& batch) {
    for (const auto& op : batch) {
        TRY(store.db().execute("INSERT INTO sync_outbox (seq, op_id, op_json) VALUES (?1, ?2, ?3)", op.seq, op.id,
                               sync_json::op_to_text(op)));
    }
    return {};
}

} // namespace

Result<void> backfill_structure(Store& store) {
    if (TRY(meta_get(store, "structural_backfill")) == std::optional<std::string>("done")) return {};
    auto device = TRY(device_id(store));
    if (!device) return {};
    auto current = TRY(load_state_for_update(store));
    std::vector<Op> batch;
    std::vector<std::pair<std::string, std::string>> marked; // (row id, sync entry)

    // A show without a sync id cannot be named to other devices; it stays local rather than
    // keeping the whole library from enrolling.
    for (const auto& [title, show] : TRY((store.db().query_all<std::string, std::string>(
             "SELECT title, sync_id FROM subscriptions WHERE sync_id IS NOT NULL ORDER BY rowid")))) {
        TRY(apply_backfill_op(*device, current, batch, OpKind::Subscribe{show, title}));
    }

    for (const auto& [row, episode] : TRY((store.db().query_all<std::string, std::string>(
             "SELECT id, episode_id FROM queue_entries ORDER BY position, rowid")))) {
        auto key = TRY(episode_key_for(store, episode));
        if (!key) continue;
        bool queued = false;
        for (const auto& entry : state::ordered_queue(current)) queued = queued || entry.episode == *key;
        if (queued) continue;
        auto live = state::live_queue(current);
        std::optional<sync_model::Dot> anchor;
        if (!live.empty()) anchor = live.back().entry;
        auto position = TRY(queue_position_near_anchor(current, anchor, std::nullopt, *device));
        TRY(apply_backfill_op(*device, current, batch, OpKind::QueueAdd{std::move(*key), std::move(position)}));
        marked.emplace_back(row, format_sync_entry(batch.back().dot()));
    }

    for (const auto& [episode, session, position, speed] :
         TRY((store.db().query_all<std::string, std::string, std::uint64_t, double>(
             "SELECT e.id, p.session_id, p.position_ms, p.speed FROM playback_checkpoints p"
             " JOIN episodes e ON e.id = p.episode_id WHERE p.position_ms > 0 ORDER BY p.updated_at")))) {
        auto key = TRY(episode_key_for(store, episode));
        if (!key) continue;
        auto generation = state::played_dot(current, *key);
        TRY(apply_backfill_op(*device, current, batch,
                              OpKind::Checkpoint{std::move(*key), session, std::move(generation), true, position,
                                                 speed}));
    }

    TRY(insert_batch(store, batch));
    for (const auto& [row, entry] : marked) {
        TRY(store.db().execute("UPDATE queue_entries SET sync_entry = ?1 WHERE id = ?2", entry, row));
    }
    TRY(mirror_changes(store, current, batch));
    // A checkpoint at 0 ms is no position (no list shows it in progress), so none was recorded;
    // it follows the state like a pulled one, or it would stay on this device alone.
    for (const auto& episode : TRY(store.db().query_all<std::string>(
             "SELECT episode_id FROM playback_checkpoints WHERE position_ms = 0 ORDER BY episode_id"))) {
        if (auto key = TRY(episode_key_for(store, episode))) TRY(mirror_checkpoint(store, current, *key));
    }
    TRY(store_applied(store, std::move(current), batch));
    return meta_set(store, "structural_backfill", "done");
}

namespace {

// (show sync id, publisher id, current flag, whether a first import of the show makes the
// episode current): a first import makes only the newest current by publication time, the later
// stored among equals.
using FlagRow = std::tuple<std::string, std::string, bool, bool>;

// Records the flags that differ from what a first import gives and that the state holds no
// register of.
Result<void> record_differing_current_flags(Store& store, const std::string& device, std::vector<FlagRow> rows) {
    std::vector<std::pair<sync_model::EpisodeKey, bool>> flags;
    {
        const auto known = TRY(shared_state(store));
        for (auto& [show, publisher, flag, newest] : rows) {
            if (flag == newest) continue;
            sync_model::EpisodeKey key{std::move(show), std::move(publisher)};
            if (!state::current_flag(*known, key)) flags.emplace_back(std::move(key), flag);
        }
    }
    if (!flags.empty()) {
        auto current = TRY(load_state_for_update(store));
        std::vector<Op> batch;
        for (auto& [key, flag] : flags) {
            TRY(apply_backfill_op(device, current, batch, OpKind::SetCurrent{std::move(key), flag}));
        }
        TRY(insert_batch(store, batch));
        TRY(mirror_changes(store, current, batch));
        TRY(store_applied(store, std::move(current), batch));
    }
    return {};
}

} // namespace

Result<void> backfill_current_flags(Store& store) {
    if (TRY(meta_get(store, "current_backfill")) == std::optional<std::string>("done")) return {};
    auto device = TRY(device_id(store));
    if (!device) return {};
    auto rows = TRY((store.db().query_all<std::string, std::string, bool, bool>(
        "SELECT s.sync_id, e.publisher_id, e.current, e.rowid = (SELECT n.rowid FROM episodes n"
        " WHERE n.subscription_id = e.subscription_id"
        " ORDER BY (n.published_at IS NULL), n.published_at DESC, n.rowid DESC LIMIT 1)"
        " FROM episodes e JOIN subscriptions s ON s.id = e.subscription_id WHERE s.sync_id IS NOT NULL"
        " ORDER BY e.rowid")));
    TRY(record_differing_current_flags(store, *device, std::move(rows)));
    return meta_set(store, "current_backfill", "done");
}

Result<void> record_refreshed_current_flags(Store& store, std::string_view subscription_id) {
    auto device = TRY(device_id(store));
    if (!device) return {};
    auto rows = TRY((store.db().query_all<std::string, std::string, bool, bool>(
        "SELECT s.sync_id, e.publisher_id, e.current, e.rowid = (SELECT n.rowid FROM episodes n"
        " WHERE n.subscription_id = ?1"
        " ORDER BY (n.published_at IS NULL), n.published_at DESC, n.rowid DESC LIMIT 1)"
        " FROM episodes e JOIN subscriptions s ON s.id = e.subscription_id"
        " WHERE e.subscription_id = ?1 AND s.sync_id IS NOT NULL ORDER BY e.rowid",
        subscription_id)));
    return record_differing_current_flags(store, *device, std::move(rows));
}

} // namespace outbox
