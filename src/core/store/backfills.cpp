#include "core/store/store.hpp"

#include "feed/feed.hpp"
#include "feed/notes.hpp"
#include "net/address.hpp"

#include <map>
#include <set>
#include <string>

// Each backfill reads every row it needs before its first write, so the reading statement never
// sees its own updates, then writes through one prepared UPDATE per row.

namespace store {

Result<void> backfill_summary(db::Connection& db) {
    auto rows = TRY((db.query_all<std::string, std::string>("SELECT id, show_notes FROM episodes")));
    for (const auto& [id, notes_html] : rows) {
        TRY(db.execute("UPDATE episodes SET summary = ?1 WHERE id = ?2", notes::html_to_summary(notes_html), id));
    }
    return {};
}

Result<void> backfill_notes_text(db::Connection& db) {
    auto rows = TRY((db.query_all<std::string, std::string>("SELECT id, show_notes FROM episodes")));
    for (const auto& [id, notes_html] : rows) {
        TRY(db.execute("UPDATE episodes SET notes_text = ?1 WHERE id = ?2", notes::html_to_text(notes_html), id));
    }
    return {};
}

Result<void> assign_sync_ids(db::Connection& db) {
    auto shows = TRY((db.query_all<std::string, std::string>("SELECT id, feed_url FROM subscriptions ORDER BY rowid")));
    std::map<std::string, std::string> normalized_by_show;
    std::set<std::string> show_ids_given;
    for (const auto& [id, feed_url] : shows) {
        auto normalized = feed::normalize_url(feed_url);
        // An address that cannot be normalised leaves the show, and its episodes, without one.
        if (!normalized) continue;
        normalized_by_show[id] = *normalized;
        // The earlier show keeps a shared address; the later one stays without an identity.
        if (show_ids_given.insert(*normalized).second) {
            TRY(db.execute("UPDATE subscriptions SET sync_id = ?1 WHERE id = ?2", *normalized, id));
        }
    }

    auto episodes = TRY((db.query_all<std::string, std::string, std::string>(
        "SELECT id, subscription_id, publisher_id FROM episodes ORDER BY rowid")));
    std::set<std::string> episode_ids_given;
    for (const auto& [id, show_id, publisher_id] : episodes) {
        auto show = normalized_by_show.find(show_id);
        if (show == normalized_by_show.end()) continue;
        std::string candidate = feed::episode_sync_id(show->second, publisher_id);
        if (episode_ids_given.insert(candidate).second) {
            TRY(db.execute("UPDATE episodes SET sync_id = ?1 WHERE id = ?2", candidate, id));
        }
    }
    return {};
}

Result<void> backfill_current_flags(db::Connection& db) {
    // Unplayed episodes the user has not touched in any way leave the current set...
    TRY(db.execute("UPDATE episodes SET current = 0"
                   " WHERE played = 0"
                   " AND NOT EXISTS(SELECT 1 FROM playback_checkpoints p WHERE p.episode_id = episodes.id AND p.position_ms > 0)"
                   " AND NOT EXISTS(SELECT 1 FROM queue_entries q WHERE q.episode_id = episodes.id)"
                   " AND NOT EXISTS(SELECT 1 FROM saved_episodes s WHERE s.episode_id = episodes.id)"
                   " AND NOT EXISTS(SELECT 1 FROM downloads d WHERE d.episode_id = episodes.id AND d.status = 'ready')"));
    // ... except the newest episode of every show: dated before undated, then the later date,
    // then the later insert.
    auto newest = TRY(db.query_all<std::string>(
        "SELECT e.id FROM episodes e WHERE e.rowid = ("
        "SELECT newer.rowid FROM episodes newer WHERE newer.subscription_id = e.subscription_id"
        " ORDER BY (newer.published_at IS NULL), newer.published_at DESC, newer.rowid DESC LIMIT 1)"));
    for (const auto& id : newest) TRY(db.execute("UPDATE episodes SET current = 1 WHERE id = ?1", id));
    return {};
}

} // namespace store
