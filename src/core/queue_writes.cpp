/*
 * Adds and removes queue entries, keeping at most one new entry per episode and handing the
 * changes to the outbox. The add and remove functions do their reads, writes and outbox call
 * inside one immediate transaction, so that the position arithmetic works on a queue no other
 * writer changes meanwhile. toggle is built from the two.
 */
#include "base/numeric.hpp"
#include "base/uuid.hpp"
#include "core/episodes.hpp"
#include "core/outbox.hpp"
#include "core/playback.hpp"

namespace queue {

using sync_model::OpKind;

namespace {

// "device:seq" as written into queue_entries.sync_entry.
std::optional<sync_model::Dot> parse_entry_dot(std::string_view text) {
    // Splitting at the last colon lets the device part hold colons itself: "a:b:7" gives device
    // "a:b" and sequence 7. An empty device is refused, and so is a sequence below 1, which also
    // keeps the cast to unsigned exact.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto seq = base::parse_int64(text.substr(colon + 1));
    if (!seq || *seq <= 0) return std::nullopt;
    return sync_model::Dot{std::string(text.substr(0, colon)), static_cast<std::uint64_t>(*seq)};
}

} // namespace

Result<std::string> add(Store& store, std::string_view episode_id) {
    if (episode_id.empty()) return base::fail("episode ID must not be empty");
    auto& db = store.db();
    return db::with_immediate(db, [&]() -> Result<std::string> {
        TRY(db.query_one<std::string>("SELECT id FROM episodes WHERE id = ?1", episode_id)
                .context("enqueue episode (verify episode exists)"));
        // Adding a queued episode again returns the entry it has: no new position, no second
        // operation.
        if (auto existing = TRY(db.query_optional<std::string>("SELECT id FROM queue_entries WHERE episode_id = ?1",
                                                               episode_id))) {
            return *existing;
        }
        const std::string id = base::uuid::v4();
        // MAX over an empty queue is NULL, which COALESCE turns into position 0; with positions 0
        // to 2 taken, the new entry gets 3.
        TRY(db.execute("INSERT INTO queue_entries (id, episode_id, position)"
                       " VALUES (?1, ?2, (SELECT COALESCE(MAX(position) + 1, 0) FROM queue_entries))",
                       id, episode_id));
        TRY(store::make_current(store, episode_id));
        if (auto key = TRY(outbox::episode_key_for(store, episode_id))) {
            // The replicated position between the last entries is the operation log's to choose.
            TRY(outbox::record_local_op(store, OpKind::QueueAdd{std::move(*key), {}}));
        }
        return id;
    });
}

Result<std::optional<RemovedEntry>> remove(Store& store, std::string_view episode_id) {
    auto& db = store.db();
    return db::with_immediate(db, [&]() -> Result<std::optional<RemovedEntry>> {
        // Read before the delete, because the caller gets the old position back and the operation
        // needs sync_entry.
        auto row = TRY((db.query_optional<std::string, std::int64_t, std::optional<std::string>>(
            "SELECT id, position, sync_entry FROM queue_entries WHERE episode_id = ?1", episode_id)));
        if (!row) return std::optional<RemovedEntry>();
        RemovedEntry removed{std::get<0>(*row), std::get<1>(*row), std::get<2>(*row)};
        TRY(db.execute("DELETE FROM queue_entries WHERE id = ?1", removed.entry_id));
        // Closes the gap by numbering from 0 again: 0, 2, 3 become 0, 1, 2. The rowid settles
        // equal positions, and the UPDATE leaves rows alone that already have the right number.
        auto rest = TRY(db.query_all<std::string>("SELECT id FROM queue_entries ORDER BY position, rowid"));
        for (std::size_t i = 0; i < rest.size(); ++i) {
            TRY(db.execute("UPDATE queue_entries SET position = ?2 WHERE id = ?1 AND position != ?2", rest[i],
                           static_cast<std::int64_t>(i)));
        }
        // An entry without a readable sync_entry is removed locally and no operation is recorded
        // for it.
        if (removed.sync_entry) {
            if (auto dot = parse_entry_dot(*removed.sync_entry)) {
                TRY(outbox::record_local_op(store, OpKind::QueueRemove{std::move(*dot)}));
            }
        }
        return std::optional(std::move(removed));
    });
}

Result<bool> toggle(Store& store, std::string_view episode_id) {
    // For an episode that is not queued, remove changes nothing and returns nullopt, which is what
    // leads on to add.
    if (TRY(remove(store, episode_id))) return false;
    TRY(add(store, episode_id));
    return true;
}

} // namespace queue
