/*
 * Keeps the play queue in the queue_entries table and records its changes for the replicated queue
 * of a synced library. A change first reads the entries in order, edits that list, writes the
 * positions back and then records the matching operation, all within one immediate transaction;
 * adding instead records first, because the recording may create the row itself. Entries are
 * linked to the replicated queue through their sync_entry column, and an entry without one changes
 * only locally. Reads that return a list sort by position and then rowid.
 */
#include "core/services/queue.hpp"

#include "base/unicode.hpp"
#include "base/uuid.hpp"
#include "core/store/playback.hpp"
#include "core/sync_client/outbox.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace queue {

using sync_model::OpKind;

namespace {

// A queue_add for an episode that the replicated queue does not hold yet, placed right after
// the last live entry; recording it mirrors the new entry into the table. Nothing is recorded
// without a device identity or an episode key; an episode that the replicated queue holds
// already is placed where it holds it.
Result<void> record_queue_add(Store& store, std::string_view episode_id) {
    auto device = TRY(outbox::meta_get(store, "device_id"));
    if (!device) return {};
    auto key = TRY(outbox::episode_key_for(store, episode_id));
    if (!key) return {};
    sync_model::QueuePosition position;
    {
        // Let go of the state before recording, which takes it over without a copy.
        const auto state = TRY(outbox::shared_state(store));
        // The full ordering is searched before the live entries are considered. A match needs no
        // new operation, only the table brought in line with the state.
        for (const auto& e : sync_model::state::ordered_queue(*state))
            if (e.episode == *key) return outbox::mirror_queue(store, *state);
        const auto live = sync_model::state::live_queue(*state);
        std::optional<sync_model::Dot> anchor;
        // With no live entry the anchor stays empty, and back() is not called on an empty list.
        if (!live.empty()) anchor = live.back().entry;
        position = TRY(outbox::queue_position_near_anchor(*state, anchor, std::nullopt, *device));
    }
    // The last use of both the key and the position, so they can be moved into the operation.
    TRY(outbox::record_local_op(store, OpKind::QueueAdd{std::move(*key), std::move(position)}));
    return {};
}

// No such row and a row whose sync_entry is NULL both give nullopt; callers treat either as having
// nothing to record.
Result<std::optional<std::string>> sync_entry_of(Store& store, std::string_view entry_id) {
    auto row = TRY(store.db().query_optional<std::optional<std::string>>(
        "SELECT sync_entry FROM queue_entries WHERE id = ?1", entry_id));
    if (!row) return std::optional<std::string>();
    return *row;
}

std::optional<std::size_t> index_of(const QueueOrder& order, std::string_view episode_id) {
    auto it = std::find_if(order.begin(), order.end(), [&](const auto& p) { return p.second == episode_id; });
    if (it == order.end()) return std::nullopt;
    return static_cast<std::size_t>(it - order.begin());
}

// Removes the entry at `index` from the table and the list, renumbers the rest and records
// the removal of its replicated entry.
Result<void> drop_entry(Store& store, QueueOrder& order, std::size_t index) {
    // A copy, because the erase below would leave a reference pointing at another entry or past
    // the end. The index must be valid and the list must match the table.
    const std::string entry_id = order[index].first;
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(index));
    // Has to be read before the DELETE, which takes the column away with the row.
    auto sync_entry = TRY(sync_entry_of(store, entry_id));
    TRY(store.db().execute("DELETE FROM queue_entries WHERE id = ?1", entry_id));
    // Closes the gap: removing index 1 of four entries leaves positions 0, 1 and 2.
    TRY(reposition(store, order));
    if (sync_entry)
        if (auto dot = outbox::parse_sync_entry(*sync_entry)) TRY(outbox::record_queue_remove(store, *dot));
    return {};
}

} // namespace

// Pairs of entry id and episode id. The rowid settles equal positions, so the order is the same on
// each read.
Result<QueueOrder> entry_order(Store& store) {
    auto rows = TRY((store.db().query_all<std::string, std::string>(
        "SELECT id, episode_id FROM queue_entries ORDER BY position ASC, rowid ASC")));
    QueueOrder order;
    order.reserve(rows.size());
    for (auto& [id, episode] : rows) order.emplace_back(std::move(id), std::move(episode));
    return order;
}

// Positions become the list indexes, counted from 0. Rows missing from the list keep their old
// position, so it must hold the whole queue. There is one UPDATE per entry, so call this inside a
// transaction, or a failure halfway leaves the queue partly renumbered.
Result<void> reposition(Store& store, const QueueOrder& order) {
    for (std::size_t i = 0; i < order.size(); ++i) {
        // One cached statement, executed once per entry.
        auto st = TRY(store.db().prepare("UPDATE queue_entries SET position = ?1 WHERE id = ?2"));
        TRY(st.bind_all(static_cast<std::int64_t>(i), order[i].first));
        TRY(st.run());
    }
    return {};
}

// Returns the id of the queue entry, new or existing. Adding an episode that is already queued
// leaves its place alone but still makes it current.
Result<std::string> add(Store& store, std::string_view raw_id) {
    const std::string_view episode_id = base::unicode::trim(raw_id);
    if (episode_id.empty()) return base::fail("episode ID must not be empty");
    auto& db = store.db();
    return db::with_immediate(db, [&]() -> Result<std::string> {
        if (auto existing =
                TRY(db.query_optional<std::string>("SELECT id FROM queue_entries WHERE episode_id = ?1", episode_id))) {
            TRY(store::make_current(store, episode_id));
            return *existing;
        }
        // A synced library takes the row from the replicated queue; otherwise, or when the
        // replicated queue cannot hold it, the row is the library's own, at the end.
        TRY(record_queue_add(store, episode_id));
        // Asked again because record_queue_add may have put the row in by mirroring; inserting
        // without looking could queue the episode twice.
        auto id = TRY(db.query_optional<std::string>("SELECT id FROM queue_entries WHERE episode_id = ?1", episode_id));
        if (!id) {
            // MAX over an empty table is NULL, which COALESCE turns into 0; with a highest
            // position of 4 the new entry gets 5.
            const auto position =
                TRY(db.query_one<std::int64_t>("SELECT COALESCE(MAX(position) + 1, 0) FROM queue_entries"));
            id = base::uuid::v4();
            TRY(db.execute("INSERT INTO queue_entries (id, episode_id, position) VALUES (?1, ?2, ?3)", *id, episode_id,
                           position)
                    .context("enqueue episode (verify episode exists)"));
        }
        // After the queue_add, so that the log holds the add before the episode's set_current.
        TRY(store::make_current(store, episode_id));
        return *id;
    });
}

Result<std::optional<RemovedQueueEntry>> remove(Store& store, std::string_view episode_id) {
    auto tx = TRY(db::Transaction::immediate(store.db()));
    auto order = TRY(entry_order(store));
    auto index = index_of(order, episode_id);
    if (!index) return std::optional<RemovedQueueEntry>(); // rolls back: nothing changed
    // Taken before drop_entry shifts the list, after which this index names the next entry or
    // none. The stored index is the place the entry had before its removal.
    RemovedQueueEntry removed{order[*index].first, order[*index].second, *index};
    TRY(drop_entry(store, order, *index));
    TRY(tx.commit());
    return std::optional(std::move(removed));
}

// The target counts places in the queue without the moved entry. Moving A to 2 in A, B, C, D first
// leaves B, C, D and then gives B, C, A, D, with C as the anchor. A target of 99 is cut to 3, the
// end.
Result<void> move_entry(Store& store, std::string_view episode_id, std::size_t target_index) {
    return db::with_immediate(store.db(), [&]() -> Result<void> {
        auto order = TRY(entry_order(store));
        auto index = index_of(order, episode_id);
        if (!index) return base::fail(fmt::format("episode {} is not in the queue", episode_id));
        auto moved = order[*index];
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(*index));
        auto moved_sync = TRY(sync_entry_of(store, moved.first));
        const std::size_t target = std::min(target_index, order.size());
        // Looked up after the erase, so that the moved entry cannot become its own anchor. At
        // target 0 nothing precedes it and the anchor stays empty.
        std::optional<sync_model::Dot> anchor;
        if (target > 0) {
            // The entry that will directly precede the moved one.
            if (auto anchor_sync = TRY(sync_entry_of(store, order[target - 1].first)))
                anchor = outbox::parse_sync_entry(*anchor_sync);
        }
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
        TRY(reposition(store, order));
        // An entry without a replicated counterpart is moved in the table alone.
        if (moved_sync)
            if (auto dot = outbox::parse_sync_entry(*moved_sync)) TRY(outbox::record_queue_move(store, *dot, anchor));
        return {};
    });
}

// Marks the episode as played, takes it out of the queue and returns the one that followed it. An
// episode outside the queue is still marked, with nullopt as the result.
Result<std::optional<store::EpisodeRow>> finish_entry(Store& store, std::string_view episode_id) {
    return db::with_immediate(store.db(), [&]() -> Result<std::optional<store::EpisodeRow>> {
        auto& db = store.db();
        // No row updated means that the episode does not exist, which is an error rather than an
        // empty result.
        if (TRY(db.execute("UPDATE episodes SET played = 1 WHERE id = ?1", episode_id)) == 0)
            return base::fail(fmt::format("cannot advance unknown episode {}", episode_id));
        auto order = TRY(entry_order(store));
        auto index = index_of(order, episode_id);
        if (auto key = TRY(outbox::episode_key_for(store, episode_id)))
            TRY(outbox::record_local_op(store, OpKind::SetPlayed{std::move(*key), true}));
        if (!index) return std::optional<store::EpisodeRow>();
        std::optional<std::string> following;
        // Noted before the removal shifts the list. Finishing B in A, B, C returns C; finishing C
        // returns nullopt, as the search does not wrap round to A.
        if (*index + 1 < order.size()) following = order[*index + 1].second;
        TRY(drop_entry(store, order, *index));
        if (!following) return std::optional<store::EpisodeRow>();
        return std::optional(TRY(store::load_episode_row(store, *following)));
    });
}

// Returns whether the episode is queued afterwards. The removal and the add are separate
// transactions, and the add runs only when nothing was removed.
Result<bool> toggle(Store& store, std::string_view episode_id) {
    if (TRY(remove(store, episode_id))) return false;
    TRY(add(store, episode_id));
    return true;
}

Result<bool> contains(Store& store, std::string_view episode_id) {
    return TRY(store.db().query_optional<std::int64_t>("SELECT 1 FROM queue_entries WHERE episode_id = ?1", episode_id))
        .has_value();
}

Result<std::vector<std::string>> episode_ids(Store& store) {
    return store.db().query_all<std::string>("SELECT episode_id FROM queue_entries ORDER BY position, rowid");
}

// The checkpoint is joined with LEFT JOIN so that an episode without saved progress still appears
// in the list.
Result<std::vector<store::QueuedEpisode>> queued_episodes(Store& store) {
    auto st = TRY(store.db().prepare("SELECT q.id, q.position, " STORE_EPISODE_COLUMNS
                                     " FROM queue_entries q JOIN episodes e ON e.id = q.episode_id"
                                     " JOIN subscriptions s ON s.id = e.subscription_id"
                                     " LEFT JOIN playback_checkpoints p ON p.episode_id = e.id"
                                     " ORDER BY q.position ASC, q.rowid ASC"));
    std::vector<store::QueuedEpisode> rows;
    while (TRY(st.step())) {
        store::QueuedEpisode row;
        row.entry_id = TRY(st.get<std::string>(0));
        row.position = TRY(st.get<std::int64_t>(1));
        // Episode columns start at 2, after the entry id and the position; a column added in front
        // of them in the SELECT has to move this offset too.
        row.episode = TRY(store::episode_from_row(st, 2, nullptr));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Loads the whole queue to return its first entry; an empty queue is a success holding nullopt.
Result<std::optional<store::QueuedEpisode>> head(Store& store) {
    auto all = TRY(queued_episodes(store));
    if (all.empty()) return std::optional<store::QueuedEpisode>();
    return std::optional(std::move(all.front()));
}

} // namespace queue
