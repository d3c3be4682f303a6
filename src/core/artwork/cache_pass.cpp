/*
 * Runs one bounded step of an artwork pass and returns a cursor from which the caller resumes.
 * Each step takes the next URLs in sorted order and has Pass reuse the cached file or download,
 * stage and commit a new one. Only when the URLs are exhausted does it work through a page of
 * queued file deletions. A failure on one URL is recorded in the outcome and the loop goes on,
 * while a failed query in the batch function itself ends the call.
 */
#include "base/file_io.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"
#include "base/uuid.hpp"
#include "core/artwork/cache.hpp"
#include "core/artwork/download.hpp"
#include "core/artwork/format.hpp"
#include "core/artwork/staged_file.hpp"
#include "core/artwork/variants.hpp"
#include "core/store/cleanup.hpp"
#include "core/store/paths.hpp"
#include "net/address.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace artwork {

namespace fs = std::filesystem;

namespace {

// The id list travels as one JSON array, so a single bound parameter serves any number of ids and
// json_each unpacks it in SQL.
std::string ids_json(const std::vector<std::string>& ids) {
    json::Array array;
    array.reserve(ids.size());
    for (const auto& id : ids) array.emplace_back(id);
    return json::to_text(json::Value(std::move(array)));
}

// An error means the query failed; an empty optional inside a success means the URL has no row
// yet.
Result<std::optional<std::string>> stored_path(Store& store, const std::string& url) {
    return store.db().query_optional<std::string>("SELECT path FROM artwork_cache WHERE url = ?1", url);
}

// Handles single URLs for one batch call. It holds only references, so the scope, directory and
// outcome must outlive it; the counters it raises are those the batch returns.
struct Pass {
    Store& store;
    const std::optional<std::vector<std::string>>& scope;
    const fs::path& artwork_dir;
    ArtworkBatchOutcome& outcome;

    // Keeps a valid cached file and writes its missing variants.
    Result<void> reuse(const std::string& path) {
        // Variants come first, so a file whose variants fail counts as a failure and not as
        // reused.
        const std::uint32_t written = TRY(make_variants(path));
        ++outcome.reused;
        outcome.variants_written += written;
        return {};
    }

    // Does the slow network and disk work before opening the transaction, then checks the database
    // again inside it, since the rows may have changed during the download.
    Result<void> handle(const std::string& url) {
        TRY(feed::validate_url(url));
        if (auto path = TRY(stored_path(store, url)); path && cached_file_is_valid(*path)) return reuse(*path);

        auto fetched = TRY(download_artwork(url));
        const ArtworkFormat format = TRY(validate_artwork(as_bytes(fetched.bytes), fetched.content_type));
        auto staged = TRY(StagedFile::create(artwork_dir));
        TRY(staged.write_and_flush(fetched.bytes));
        fetched.bytes.clear();
        // A fresh UUID name means a replacement never overwrites the old file, whose path may be
        // queued for deletion below.
        const fs::path final_path = artwork_dir / fmt::format("{}.{}", base::uuid::v4(), extension(format));
        const std::string final_text = final_path.string();
        if (!base::unicode::is_valid_utf8(final_text)) return base::fail("artwork path must be UTF-8");

        auto& db = store.db();
        {
            // From here on a failure rolls back and the staged file goes with it.
            auto tx = TRY(db::Transaction::immediate(db));
            // The subscription or episode may have dropped this URL while it was downloading; a
            // row added now would have nothing naming it.
            if (!TRY(still_referenced(scope, store, url))) {
                ++outcome.skipped;
                return {};
            }
            // Another writer may have stored a valid file in the meantime. That one wins, and the
            // transaction ends before reuse starts writing variants.
            if (auto path = TRY(stored_path(store, url)); path && cached_file_is_valid(*path)) {
                tx.rollback();
                staged.drop();
                return reuse(*path);
            }
            // Reached with no row or with one whose file is not valid. The old path must be queued
            // before the upsert overwrites it; with no row this inserts nothing.
            TRY(db.execute("INSERT OR IGNORE INTO pending_file_deletions (path) SELECT path FROM artwork_cache WHERE url = ?1",
                           url));
            TRY(db.execute("INSERT INTO artwork_cache (url, path) VALUES (?1, ?2) ON CONFLICT(url) DO UPDATE SET path = "
                           "excluded.path",
                           url, final_text));
            // Publishing before the commit means a committed row does not name a file that was
            // never put in place. The price is the clean-up below when the commit fails.
            TRY(staged.publish(final_path).context("publish artwork cache file"));
            auto committed = tx.commit();
            if (!committed) {
                // The file is already in place but no row names it: take it away again, or
                // queue it for the cleanup pass when it will not go now.
                if (::unlink(final_path.c_str()) != 0 && errno != ENOENT)
                    (void)db.execute("INSERT OR IGNORE INTO pending_file_deletions (path) VALUES (?1)", final_text);
                return committed;
            }
        }
        ++outcome.downloaded;
        return {};
    }
};

} // namespace

Result<bool> still_referenced(const std::optional<std::vector<std::string>>& episode_ids, Store& store,
                              const std::string& url) {
    // No id list means the subscription scope. An empty list is different: it matches no episode,
    // so the answer is false.
    if (!episode_ids) return store.db().query_one<bool>("SELECT EXISTS(SELECT 1 FROM subscriptions WHERE artwork_url = ?1)", url);
    return store.db().query_one<bool>(
        "SELECT EXISTS(SELECT 1 FROM episodes e JOIN json_each(?2) requested ON e.id = requested.value WHERE "
        "e.artwork_url = ?1)",
        url, ids_json(*episode_ids));
}

Result<ArtworkBatchOutcome> cache_artwork_batch(Store& store, const std::string& media_dir,
                                                const std::optional<std::vector<std::string>>& episode_ids,
                                                const ArtworkBatchRequest& request) {
    // A limit of 0 could never finish: the URL list would be cut to nothing, after_url would stay
    // put and has_more would remain true.
    if (request.limit < 1 || request.limit > MAX_ARTWORK_BATCH)
        return base::fail(fmt::format("artwork batch limit must be between 1 and {}", MAX_ARTWORK_BATCH));
    ArtworkCursor cursor;
    if (request.cursor) {
        // after_url is only a position within one scope's sorted URLs, so resuming under another
        // scope would silently pass over some of them.
        if (request.cursor->scope_episode_ids != episode_ids)
            return base::fail("artwork cursor belongs to a different scope or episode-ID set");
        cursor = *request.cursor;
    } else {
        cursor.scope_episode_ids = episode_ids;
    }
    fs::path artwork_dir = TRY(paths::artwork_dir_for_media_dir(fs::path(media_dir)));
    std::error_code ec;
    fs::create_directories(artwork_dir, ec);
    if (ec) return base::fail(base::file_io::code_error(ec).context("create artwork cache directory"));
    // Resolved only after creation, because canonical fails on a path that does not exist.
    artwork_dir = fs::canonical(artwork_dir, ec);
    if (ec) return base::fail(base::file_io::code_error(ec));
    artwork_dir = paths::normalize(artwork_dir);

    ArtworkBatchOutcome outcome;
    const std::optional<std::string> scope_json =
        episode_ids ? std::optional<std::string>(ids_json(*episode_ids)) : std::nullopt;
    std::vector<std::string> urls;
    if (!cursor.urls_done) {
        // One extra row tells whether more URLs remain without a count query. With a limit of 8
        // and 20 URLs, the calls fetch 9, 9 and 4 rows and handle 8, 8 and 4; exactly 8 remaining
        // rows finish at once, with no empty extra call.
        const auto fetch = static_cast<std::int64_t>(request.limit) + 1;
        if (!episode_ids) {
            urls = TRY(store.db().query_all<std::string>(
                "SELECT DISTINCT artwork_url FROM subscriptions WHERE artwork_url IS NOT NULL AND (?1 IS NULL OR "
                "artwork_url > ?1) ORDER BY artwork_url LIMIT ?2",
                cursor.after_url, fetch));
        } else {
            urls = TRY(store.db().query_all<std::string>(
                "SELECT DISTINCT e.artwork_url FROM json_each(?3) requested JOIN episodes e ON e.id = requested.value "
                "WHERE e.artwork_url IS NOT NULL AND (?1 IS NULL OR e.artwork_url > ?1) ORDER BY e.artwork_url LIMIT ?2",
                cursor.after_url, fetch, *scope_json));
        }
        if (urls.size() > request.limit) {
            urls.resize(request.limit);
        } else {
            cursor.urls_done = true;
        }
    }

    Pass pass{store, episode_ids, artwork_dir, outcome};
    for (const auto& url : urls) {
        // Advanced before the work, so a URL that fails is not tried again in this pass and cannot
        // hold up those after it.
        cursor.after_url = url;
        const std::uint32_t downloaded_before = outcome.downloaded;
        auto handled = pass.handle(url);
        if (!handled) {
            outcome.failures.emplace_back(url, handled.error().full());
            continue;
        }
        // An unchanged counter means the URL was reused, with its variants already made, or
        // skipped.
        if (outcome.downloaded == downloaded_before) continue;
        // Variants of the file just committed; the read-back failing ends the whole call.
        auto path = TRY(stored_path(store, url));
        // The row may have been removed since the commit.
        if (!path) continue;
        auto written = make_variants(*path);
        if (written) {
            outcome.variants_written += *written;
        } else {
            // The download stays counted and its row stays in place; only the variants are
            // reported as failed.
            outcome.failures.emplace_back(url, fmt::format("artwork variants: {}", written.error().full()));
        }
    }

    // Deletions wait until the URLs are done. The cursor carries urls_done, so later calls skip
    // the URL query and only continue the cleanup from cleanup_after.
    if (!cursor.urls_done) {
        outcome.has_more = true;
        outcome.next_cursor = cursor;
        return outcome;
    }
    auto page = TRY(store::process_pending_file_deletions_page(store, request.limit, cursor.cleanup_after));
    outcome.cleanup_failures = std::move(page.failures);
    cursor.cleanup_after = page.next_cursor;
    outcome.has_more = page.more;
    if (page.more) outcome.next_cursor = cursor;
    return outcome;
}

Result<ArtworkBatchOutcome> cache_episode_artwork(Store& store, const std::string& media_dir,
                                                  const std::vector<std::string>& episode_ids,
                                                  const ArtworkBatchRequest& request) {
    if (episode_ids.size() > MAX_EPISODE_IDS_PER_PASS)
        return base::fail(fmt::format("at most {} episode IDs per artwork pass", MAX_EPISODE_IDS_PER_PASS));
    // Sorting and removing duplicates gives the same scope for the same set of ids in any order,
    // so the cursor comparison accepts it: {b, a, b} and {a, b} both become {a, b}. The size limit
    // above counts duplicates.
    std::vector<std::string> ids = episode_ids;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return cache_artwork_batch(store, media_dir, ids, request);
}

} // namespace artwork
