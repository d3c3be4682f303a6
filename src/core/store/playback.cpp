/*
 * Writes an episode's play state, pairing each change of the played flag, the current flag or the
 * position with an outbox record in the same transaction, so that local rows and the operations
 * for other devices go together. The writers except make_current open an immediate transaction and
 * hand the work to helpers that open none, which lets a replay chain the unplayed flag, the
 * checkpoint and the return from the archive into one step. Within a replay the order matters: the
 * flag comes before the position. The two lookups, of a stored position and of the next episode,
 * record nothing.
 */
#include "core/store/playback.hpp"

#include "base/unicode.hpp"
#include "core/store/settings.hpp"
#include "core/sync_client/outbox.hpp"

#include <cmath>

namespace store {

using sync_model::OpKind;

namespace {

// The position and speed limits match the CHECK constraints on playback_checkpoints, so a bad
// value is refused before a transaction starts a write.
bool valid_checkpoint(std::string_view session_id, std::int64_t position_ms, double speed) {
    return position_ms >= 0 && std::isfinite(speed) && speed >= min_speed && speed <= max_speed && !session_id.empty();
}

// The writes below without a transaction of their own, inside the caller's.
Result<void> write_played(Store& store, std::string_view episode_id, bool played) {
    // No comparison with the old flag: writing the same value again still records an operation. A
    // caller that must not start a new generation has to check first, as replay_if_played does.
    TRY(store.db().execute("UPDATE episodes SET played = ?2 WHERE id = ?1", episode_id, played));
    // Without a key the flag changes in this library only and no operation is recorded.
    if (auto key = TRY(outbox::episode_key_for(store, episode_id))) {
        TRY(outbox::record_local_op(store, OpKind::SetPlayed{std::move(*key), played}));
    }
    return {};
}

Result<void> write_checkpoint(Store& store, std::string_view episode_id, std::string_view session_id,
                              std::int64_t position_ms, double speed) {
    auto& db = store.db();
    // Read before the upsert, which overwrites session_id; afterwards the stored id would always
    // equal the new one and no session would count as new.
    auto stored = TRY(
        db.query_optional<std::string>("SELECT session_id FROM playback_checkpoints WHERE episode_id = ?1", episode_id));
    // One row per episode, so a new session replaces the position of the last one. updated_at is
    // set by hand because a column default applies to inserts only.
    TRY(db.execute("INSERT INTO playback_checkpoints (episode_id, session_id, position_ms, speed)"
                   " VALUES (?1, ?2, ?3, ?4) ON CONFLICT(episode_id) DO UPDATE SET"
                   " session_id = excluded.session_id, position_ms = excluded.position_ms,"
                   " speed = excluded.speed, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
                   episode_id, session_id, position_ms, speed));
    // With no row, or a row of session "a" when "b" writes, start is true; the next write by "b"
    // finds its own id and only moves the position.
    const bool start = !stored || *stored != session_id;
    // A session new to the episode brings it back from the archive, which other devices learn
    // like any other change of the current flag.
    if (start) TRY(make_current(store, episode_id));
    // The cast keeps the value because the callers have refused negative positions through
    // valid_checkpoint.
    return outbox::record_checkpoint(store, episode_id, session_id, start, static_cast<std::uint64_t>(position_ms),
                                     speed);
}

// Played again from a position. Unplayed first: marking an episode played or unplayed starts
// a new generation, which drops the sessions of the one before; the position written after it
// belongs to the new one and so reaches every device.
Result<void> write_replay(Store& store, std::string_view episode_id, std::string_view session_id,
                          std::int64_t position_ms, double speed) {
    TRY(write_played(store, episode_id, false));
    return write_checkpoint(store, episode_id, session_id, position_ms, speed);
}

} // namespace

Result<void> set_played(Store& store, std::string_view episode_id, bool played) {
    return db::with_immediate(store.db(), [&] { return write_played(store, episode_id, played); });
}

Result<void> set_current(Store& store, std::string_view episode_id, bool current) {
    return db::with_immediate(store.db(), [&]() -> Result<void> {
        auto was = TRY(store.db().query_optional<bool>("SELECT current FROM episodes WHERE id = ?1", episode_id));
        // An UPDATE that matches no row is not an error in SQLite, so an unknown id has to be
        // caught here.
        if (!was) return base::fail("episode not found");
        TRY(store.db().execute("UPDATE episodes SET current = ?2 WHERE id = ?1", episode_id, current));
        if (*was != current) {
            if (auto key = TRY(outbox::episode_key_for(store, episode_id))) {
                TRY(outbox::record_local_op(store, OpKind::SetCurrent{std::move(*key), current}));
            }
        }
        return {};
    });
}

Result<void> make_current(Store& store, std::string_view episode_id) {
    // Read before the update, which would hide the old value; an episode that is already current
    // records no operation.
    const bool was = TRY(store.db().query_one<bool>("SELECT current FROM episodes WHERE id = ?1", episode_id));
    TRY(store.db().execute("UPDATE episodes SET current = 1 WHERE id = ?1", episode_id));
    if (!was) {
        if (auto key = TRY(outbox::episode_key_for(store, episode_id))) {
            TRY(outbox::record_local_op(store, OpKind::SetCurrent{std::move(*key), true}));
        }
    }
    return {};
}

Result<void> save_episode(Store& store, std::string_view episode_id) {
    const std::string_view id = base::unicode::trim(episode_id);
    if (id.empty()) return base::fail("episode ID must not be empty");
    // One transaction, so that the saved row and the current flag with its operation go together.
    return db::with_immediate(store.db(), [&]() -> Result<void> {
        // Saving again keeps the first saved_at, yet make_current still runs and brings an
        // archived episode back.
        TRY(store.db()
                .execute("INSERT INTO saved_episodes (episode_id) VALUES (?1) ON CONFLICT(episode_id) DO NOTHING", id)
                .context("save episode (verify episode exists)"));
        return make_current(store, id);
    });
}

// nullopt means that no checkpoint is stored, which differs from a stored position of 0.
Result<std::optional<std::int64_t>> checkpoint_position(Store& store, std::string_view episode_id) {
    return store.db().query_optional<std::int64_t>("SELECT position_ms FROM playback_checkpoints WHERE episode_id = ?1",
                                                   episode_id);
}

Result<void> start_playback_session(Store& store, std::string_view episode_id, std::string_view session_id,
                                    std::int64_t position_ms, double speed) {
    if (!valid_checkpoint(session_id, position_ms, speed)) return base::fail("invalid playback checkpoint");
    return db::with_immediate(store.db(),
                              [&] { return write_checkpoint(store, episode_id, session_id, position_ms, speed); });
}

Result<void> seek_episode(Store& store, std::string_view episode_id, std::int64_t position_ms, double speed) {
    // The session id is a non-empty constant, so only position and speed can fail here. Unlike
    // replay_if_played, the played flag is not consulted.
    if (!valid_checkpoint("seek-replay", position_ms, speed)) return base::fail("invalid playback checkpoint");
    return db::with_immediate(store.db(),
                              [&] { return write_replay(store, episode_id, "seek-replay", position_ms, speed); });
}

Result<void> replay_if_played(Store& store, std::string_view episode_id, std::string_view session_id,
                              std::int64_t position_ms, double speed) {
    return db::with_immediate(store.db(), [&]() -> Result<void> {
        // Marking an unplayed episode unplayed would still start a new generation, dropping the
        // position every device keeps of it.
        auto played = TRY(store.db().query_optional<bool>("SELECT played FROM episodes WHERE id = ?1", episode_id));
        // An unknown episode also ends here, as success without a write.
        if (!played || !*played) return {};
        // Checked only once a replay is due; for an unplayed episode the values are not looked at.
        if (!valid_checkpoint(session_id, position_ms, speed)) return base::fail("invalid playback checkpoint");
        return write_replay(store, episode_id, session_id, position_ms, speed);
    });
}

Result<std::optional<EpisodeRow>> next_episode_in_show(Store& store, std::string_view episode_id) {
    // One snapshot for the id and the row it names.
    return db::with_deferred(store.db(), [&]() -> Result<std::optional<EpisodeRow>> {
        // "current" is the alias of the given episode here, not the flag column. The rowid breaks
        // ties: of two episodes with the same date and rowids 7 and 9, 7 leads to 9, and 9 leads
        // on to a later date. If the given episode has no date, the comparisons are NULL and
        // nothing follows it.
        auto next = TRY(store.db().query_optional<std::string>(
            "SELECT e.id FROM episodes current JOIN episodes e ON e.subscription_id = current.subscription_id"
            " WHERE current.id = ?1 AND e.id != current.id AND e.played = 0 AND e.published_at IS NOT NULL"
            " AND (e.published_at > current.published_at"
            " OR (e.published_at = current.published_at AND e.rowid > current.rowid))"
            " ORDER BY e.published_at ASC, e.rowid ASC LIMIT 1",
            episode_id));
        if (!next) return std::optional<EpisodeRow>();
        return std::optional(TRY(load_episode_row(store, *next)));
    });
}

} // namespace store
