/*
 * Removes a show with its dependent rows and deletes the files left behind. unsubscribe purges the
 * rows in one immediate transaction, which also queues the file paths in pending_file_deletions,
 * and drains that table only afterwards. The drain walks the table page by page in path order,
 * deletes files that no download, partial or artwork row names, and drops each settled path from
 * the queue. A path whose file could not be deleted stays queued for a later drain. The remaining
 * functions are plain reads of refresh state and cached artwork.
 */
#include "core/store/cleanup.hpp"

#include "core/artwork/cache.hpp"
#include "core/services/queue.hpp"
#include "core/sync_client/outbox.hpp"

#include <filesystem>

namespace store {

Result<bool> purge_subscription(Store& store, std::string_view id) {
    auto& db = store.db();
    // Paths first, while the rows that name them still exist; then children before parents, in
    // the order of the foreign keys.
    TRY(db.execute("INSERT OR IGNORE INTO pending_file_deletions (path) SELECT d.local_path FROM downloads d"
                   " JOIN episodes e ON e.id = d.episode_id WHERE e.subscription_id = ?1 AND d.local_path IS NOT NULL",
                   id));
    // A partial download names three files, each queued by its own statement. OR IGNORE skips a
    // row that breaks a UNIQUE or NOT NULL constraint instead of failing the purge.
    TRY(db.execute("INSERT OR IGNORE INTO pending_file_deletions (path) SELECT p.part_path FROM download_partials p"
                   " JOIN episodes e ON e.id = p.episode_id WHERE e.subscription_id = ?1",
                   id));
    TRY(db.execute("INSERT OR IGNORE INTO pending_file_deletions (path) SELECT p.metadata_path FROM download_partials p"
                   " JOIN episodes e ON e.id = p.episode_id WHERE e.subscription_id = ?1",
                   id));
    TRY(db.execute("INSERT OR IGNORE INTO pending_file_deletions (path) SELECT p.lock_path FROM download_partials p"
                   " JOIN episodes e ON e.id = p.episode_id WHERE e.subscription_id = ?1",
                   id));
    // The entries must be gone before entry_order reads the queue. If the show held position 1 of
    // 0 to 3, then 0, 2 and 3 are left and become 0, 1 and 2.
    const auto dequeued = TRY(db.execute(
        "DELETE FROM queue_entries WHERE episode_id IN (SELECT id FROM episodes WHERE subscription_id = ?1)", id));
    if (dequeued > 0) {
        // The rest of the queue closes up: positions stay 0 to n-1 in queue order.
        TRY(queue::reposition(store, TRY(queue::entry_order(store))));
    }
    // These deletes find their rows through episodes, so the episodes must go after them; in the
    // other order the subqueries would match nothing and leave rows behind.
    TRY(db.execute("DELETE FROM saved_episodes WHERE episode_id IN (SELECT id FROM episodes WHERE subscription_id = ?1)", id));
    TRY(db.execute(
        "DELETE FROM playback_checkpoints WHERE episode_id IN (SELECT id FROM episodes WHERE subscription_id = ?1)", id));
    TRY(db.execute("DELETE FROM downloads WHERE episode_id IN (SELECT id FROM episodes WHERE subscription_id = ?1)", id));
    TRY(db.execute("DELETE FROM download_partials WHERE episode_id IN (SELECT id FROM episodes WHERE subscription_id = ?1)",
                   id));
    TRY(db.execute("DELETE FROM episodes WHERE subscription_id = ?1", id));
    TRY(db.execute("DELETE FROM feed_refresh_state WHERE subscription_id = ?1", id));
    TRY(db.execute("DELETE FROM subscription_aliases WHERE subscription_id = ?1", id));
    // An unknown id is no error: the statements match nothing and the result is false.
    return TRY(db.execute("DELETE FROM subscriptions WHERE id = ?1", id)) > 0;
}

Result<UnsubscribeOutcome> unsubscribe(Store& store, std::string_view id) {
    auto& db = store.db();
    UnsubscribeOutcome outcome;
    // IMMEDIATE: the download check and the sync id are read under the write lock, so nothing
    // can start a download between the check and the purge, and the purge cannot fail at its
    // first write for a snapshot that went stale.
    TRY(db::with_immediate(db, [&]() -> Result<void> {
        // Only the status 'downloading' blocks the removal, and the check comes before the first
        // write. Finished downloads are purged with the show.
        if (TRY(db.query_one<bool>("SELECT EXISTS(SELECT 1 FROM downloads d JOIN episodes e ON e.id = d.episode_id"
                                   " WHERE e.subscription_id = ?1 AND d.status = 'downloading')",
                                   id))) {
            return base::fail("cancel and join this feed's active downloads before unsubscribing");
        }
        // The outer optional is empty when there is no such show, the inner one when the show has
        // no sync id. It must be read before the purge deletes the row that holds it.
        auto sync_id = TRY(db.query_optional<std::optional<std::string>>("SELECT sync_id FROM subscriptions WHERE id = ?1", id));
        outcome.removed = TRY(purge_subscription(store, id));
        // Recorded in the same transaction as the purge, so the removal and its sync operation
        // commit together. A show without a sync id leaves no operation.
        if (sync_id && *sync_id) TRY(outbox::record_local_op(store, sync_model::OpKind::Unsubscribe{**sync_id}));
        // Runs after the purge, so it sees the library without the show's rows.
        TRY(artwork::prune_unreferenced(store));
        return {};
    }));
    // The show is gone whatever the drain does; its failure is reported beside that.
    auto drained = drain_pending_file_deletions(store);
    if (drained) {
        outcome.cleanup_failures = std::move(*drained);
    } else {
        outcome.cleanup_error = std::move(drained).error().context("delete files of the removed show");
    }
    return outcome;
}

// Each path is tried at most once per drain: the cursor moves past failed paths, which stay in the
// table and would otherwise fill the same page again and again. An error from a page ends the
// drain, and the failures gathered so far are not returned.
Result<std::vector<std::string>> drain_pending_file_deletions(Store& store) {
    std::vector<std::string> failures;
    std::optional<std::string> cursor;
    for (;;) {
        auto page = TRY(process_pending_file_deletions_page(store, cleanup_page_size, cursor));
        failures.insert(failures.end(), std::make_move_iterator(page.failures.begin()),
                        std::make_move_iterator(page.failures.end()));
        if (!page.more) return failures;
        cursor = std::move(page.next_cursor);
    }
}

Result<CleanupPage> process_pending_file_deletions_page(Store& store, std::uint32_t limit,
                                                        const std::optional<std::string>& after) {
    // With a limit of 0 a non-empty queue would report more rows but never advance the cursor, and
    // the drain would not end.
    if (limit == 0) return base::fail("cleanup page limit must be positive");
    auto& db = store.db();
    // One row beyond the limit is read to learn whether another page follows. With a limit of 128
    // and 129 rows found, `more` is set, the extra row is cut off and the cursor is the 128th
    // path. Widening before adding 1 keeps the largest limit from wrapping to 0.
    auto paths = TRY(db.query_all<std::string>(
        "SELECT path FROM pending_file_deletions WHERE (?1 IS NULL OR path > ?1) ORDER BY path LIMIT ?2", after,
        static_cast<std::int64_t>(limit) + 1));
    CleanupPage page;
    page.more = paths.size() > limit;
    if (page.more) paths.resize(limit);
    // An empty page hands the caller's own cursor back.
    page.next_cursor = paths.empty() ? after : std::optional(paths.back());
    for (const auto& path : paths) {
        // A queued path may be named by a row again by now. Its file is then kept, and only the
        // queue entry goes.
        const bool referenced = TRY(db.query_one<bool>(
            "SELECT EXISTS(SELECT 1 FROM downloads WHERE local_path = ?1)"
            " OR EXISTS(SELECT 1 FROM download_partials WHERE part_path = ?1 OR metadata_path = ?1 OR lock_path = ?1)"
            " OR EXISTS(SELECT 1 FROM artwork_cache WHERE path = ?1)",
            path));
        if (!referenced) {
            auto removed = artwork::remove_cached_file(path);
            std::error_code ec;
            // A file that is already missing counts as deleted. symlink_status looks at the link
            // itself, so a link whose target is missing still counts as present.
            const bool gone = removed || !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
            if (!gone) {
                // Reached only when the removal failed, so `removed` holds an error here. Skipping
                // the DELETE below keeps the path for a later drain.
                page.failures.push_back("delete " + path + ": " + removed.error().full());
                continue;
            }
        }
        // The row goes after the file: if the process stops in between, the next drain finds the
        // file missing and just drops the row.
        TRY(db.execute("DELETE FROM pending_file_deletions WHERE path = ?1", path));
    }
    return page;
}

Result<std::optional<FeedRefreshState>> feed_refresh_state(Store& store, std::string_view id) {
    auto row = TRY((store.db().query_optional<std::string, std::optional<std::string>, std::optional<std::string>,
                                              std::optional<std::string>, std::optional<std::string>,
                                              std::optional<std::string>>(
        "SELECT subscription_id, last_attempt_at, last_success_at, error, etag, last_modified"
        " FROM feed_refresh_state WHERE subscription_id = ?1",
        id)));
    // A show without a refresh row gives a successful empty result, which callers can tell from a
    // failed query.
    if (!row) return std::optional<FeedRefreshState>();
    auto& [sid, attempt, success, error, etag, modified] = *row;
    return std::optional(FeedRefreshState{sid, attempt, success, error, etag, modified});
}

Result<std::string> artwork_cache_path_for_url(Store& store, std::string_view url) {
    return store.db().query_one<std::string>("SELECT path FROM artwork_cache WHERE url = ?1", url);
}

Result<std::vector<std::string>> all_artwork_cache_paths(Store& store) {
    return store.db().query_all<std::string>("SELECT path FROM artwork_cache");
}

} // namespace store
