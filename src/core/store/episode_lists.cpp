/*
 * Reads episodes, shows and counts out of the library database and turns them into row structs.
 * The episode lists share one pattern: a SELECT with a fixed column order is stepped, and
 * episode_from_row decodes each row by position. Artwork is settled while rows are read, by
 * looking at the files on disk, so a row can end up without artwork although the database names a
 * path. The first column that fails to convert ends the whole call with an error, not with a
 * shorter list.
 */
#include "core/store/episodes.hpp"

#include "base/file_io.hpp"
#include "core/store/library_lists.hpp"
#include "core/store/paths.hpp"
#include "core/store/settings.hpp"

#include <algorithm>
#include <sqlite3.h>
#include <ostream>
#include <fmt/format.h>

namespace fs = std::filesystem;

namespace store {

// Gives the normalized path only for a regular file of 1 to max_artwork_bytes bytes, both ends
// included; an empty or missing file gives nullopt. Without a normalizer the free function does
// the same job for a single path.
std::optional<fs::path> usable_artwork(const std::string& candidate, paths::Normalizer* normalizer) {
    fs::path path = normalizer ? normalizer->normalize(candidate) : paths::normalize(candidate);
    const auto size = base::file_io::regular_file_size(path);
    if (!size || *size < 1 || *size > max_artwork_bytes) return std::nullopt;
    return path;
}

std::ostream& operator<<(std::ostream& out, const SharedPath& path) {
    return path ? out << *path : out << "(none)";
}

// Failures are remembered as well as hits, so 500 episodes naming the same show picture cost one
// look at the disk even when the file is missing. A file that appears or vanishes later goes
// unnoticed for the memo's lifetime, so keep a memo as short-lived as one list.
SharedPath ArtworkMemo::check(const std::string& candidate) {
    if (auto it = seen_.find(candidate); it != seen_.end()) return it->second;
    SharedPath outcome = usable_artwork(candidate, &normalizer_);
    seen_.emplace(candidate, outcome);
    return outcome;
}

// The episode's own picture wins over the show's. A path that is set but unusable counts as
// absent, so the show's is still tried.
SharedPath choose_artwork(const std::optional<std::string>& episode_file, const std::optional<std::string>& show_file,
                          ArtworkMemo* memo, paths::Normalizer* normalizer) {
    for (const auto* candidate : {&episode_file, &show_file}) {
        if (!*candidate) continue;
        // With a memo the normalizer argument is ignored, since the memo uses its own.
        SharedPath usable = memo ? memo->check(**candidate) : SharedPath(usable_artwork(**candidate, normalizer));
        if (usable) return usable;
    }
    return std::nullopt;
}

// Reads 15 consecutive columns starting at `first`, in exactly this order, so a change here must
// be matched in the column macros of every query that feeds it. Only duration, publication date
// and the two artwork paths may be NULL.
Result<EpisodeRow> episode_from_row(const db::Statement& row, int first, ArtworkMemo* memo) {
    EpisodeRow e;
    int c = first;
    e.id = TRY(row.get<std::string>(c++));
    e.subscription_id = TRY(row.get<std::string>(c++));
    e.show_title = TRY(row.get<std::string>(c++));
    e.title = TRY(row.get<std::string>(c++));
    e.enclosure_url = TRY(row.get<std::string>(c++));
    e.duration_ms = TRY(row.get<std::optional<std::int64_t>>(c++));
    e.published_at = TRY(row.get<std::optional<std::string>>(c++));
    e.position_ms = TRY(row.get<std::int64_t>(c++));
    e.played = TRY(row.get<bool>(c++));
    e.queued = TRY(row.get<bool>(c++));
    e.saved = TRY(row.get<bool>(c++));
    // Both paths are read before choosing, so that the column counter moves past them whichever
    // one is used; summary comes next.
    auto episode_file = TRY(row.get<std::optional<std::string>>(c++));
    auto show_file = TRY(row.get<std::optional<std::string>>(c++));
    e.artwork_path = choose_artwork(episode_file, show_file, memo);
    e.summary = TRY(row.get<std::string>(c++));
    e.current = TRY(row.get<bool>(c++));
    return e;
}

namespace {

// The inner join drops an episode whose show row is missing, while the LEFT JOIN keeps one that
// has no checkpoint. The WHERE and ORDER BY texts added after it depend on the alias e.
#define EPISODE_FROM                                                                                      \
    " FROM episodes e JOIN subscriptions s ON s.id = e.subscription_id"                                   \
    " LEFT JOIN playback_checkpoints p ON p.episode_id = e.id" STORE_EPISODE_JOINS

// The SQL must select the episode columns from column 0 on. The arguments bind to ?1, ?2 and so
// on.
template <class... A>
Result<std::vector<EpisodeRow>> episode_list(Store& store, std::string_view sql, const A&... args) {
    auto st = TRY(store.db().prepare(sql));
    TRY(st.bind_all(args...));
    // One memo per call: rows of the list share their file checks, and the next call looks at the
    // disk afresh.
    ArtworkMemo memo;
    std::vector<EpisodeRow> rows;
    while (TRY(st.step())) rows.push_back(TRY(episode_from_row(st, 0, &memo)));
    return rows;
}

} // namespace

// The whole list as a library kept in memory reads it on its first refresh.
Result<std::vector<EpisodeRow>> all_episodes(Store& store) {
    LibraryLists lists;
    TRY(lists.refresh(store));
    return std::move(lists).take_episodes();
}

// Newest first unless the show's settings ask for oldest first. Rowid breaks ties between equal
// dates, which keeps the order stable. SQLite sorts NULL below every value, so undated episodes
// come last in the default order and first in the other.
Result<std::vector<EpisodeRow>> show_episodes(Store& store, std::string_view subscription_id,
                                              bool current_unplayed_only) {
    auto settings = TRY(subscription_settings(store, subscription_id));
    const bool oldest_first = settings.sort_oldest_first.value_or(false);
    if (current_unplayed_only) {
        if (oldest_first) {
            return episode_list(store,
                                "SELECT " STORE_EPISODE_JOINED_COLUMNS EPISODE_FROM
                                " WHERE e.subscription_id = ?1 AND e.current = 1 AND e.played = 0"
                                " ORDER BY e.published_at ASC, e.rowid ASC",
                                subscription_id);
        }
        return episode_list(store,
                            "SELECT " STORE_EPISODE_JOINED_COLUMNS EPISODE_FROM
                            " WHERE e.subscription_id = ?1 AND e.current = 1 AND e.played = 0"
                            " ORDER BY e.published_at DESC, e.rowid DESC",
                            subscription_id);
    }
    if (oldest_first) {
        return episode_list(store,
                            "SELECT " STORE_EPISODE_JOINED_COLUMNS EPISODE_FROM
                            " WHERE e.subscription_id = ?1 ORDER BY e.published_at ASC, e.rowid ASC",
                            subscription_id);
    }
    return episode_list(store,
                        "SELECT " STORE_EPISODE_JOINED_COLUMNS EPISODE_FROM
                        " WHERE e.subscription_id = ?1 ORDER BY e.published_at DESC, e.rowid DESC",
                        subscription_id);
}

// A limit of 0 gives an empty list, and one above the signed 64-bit range fails when it is bound.
// Episodes without a checkpoint cannot appear, as the join starts from the checkpoints.
Result<std::vector<EpisodeRow>> in_progress_episodes(Store& store, std::uint64_t limit) {
    return episode_list(store,
                        "SELECT " STORE_EPISODE_JOINED_COLUMNS
                        // CROSS JOIN keeps the checkpoints as the outer loop: a few thousand rows
                        // instead of a walk over every episode of the library.
                        " FROM playback_checkpoints p CROSS JOIN episodes e ON e.id = p.episode_id"
                        " JOIN subscriptions s ON s.id = e.subscription_id" STORE_EPISODE_JOINS
                        " WHERE p.position_ms > 0 AND e.played = 0 AND e.current = 1"
                        " ORDER BY p.updated_at DESC, e.rowid DESC LIMIT ?1",
                        limit);
}

Result<std::vector<SavedEpisode>> saved_episodes(Store& store) {
    auto st = TRY(store.db().prepare("SELECT sv.saved_at, " STORE_EPISODE_COLUMNS
                                     " FROM saved_episodes sv JOIN episodes e ON e.id = sv.episode_id"
                                     " JOIN subscriptions s ON s.id = e.subscription_id"
                                     " LEFT JOIN playback_checkpoints p ON p.episode_id = e.id"
                                     " ORDER BY sv.saved_at DESC, sv.rowid DESC"));
    std::vector<SavedEpisode> rows;
    while (TRY(st.step())) {
        SavedEpisode row;
        row.saved_at = TRY(st.get<std::string>(0));
        // Column 0 holds saved_at, so the episode's columns start at 1.
        row.episode = TRY(episode_from_row(st, 1, nullptr));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Repeats the inner joins and the ordering of saved_episodes, so the ids come in the same order
// and a saved entry whose episode or show is gone is left out here too.
Result<std::vector<std::string>> saved_episode_ids(Store& store) {
    return store.db().query_all<std::string>("SELECT sv.episode_id FROM saved_episodes sv"
                                             " JOIN episodes e ON e.id = sv.episode_id"
                                             " JOIN subscriptions s ON s.id = e.subscription_id"
                                             " ORDER BY sv.saved_at DESC, sv.rowid DESC");
}

Result<std::vector<SubscriptionSummary>> subscriptions(Store& store, SubscriptionOrder order) {
    // Episodes are counted in a grouped subquery, so joining it cannot multiply the show rows; a
    // show with nothing unplayed has no group, and COALESCE makes that 0. `latest.newest` is not
    // selected and is there only for the ordering text appended below. The trailing space keeps
    // that text apart.
    static constexpr std::string_view base_query =
        "SELECT s.id, s.title, s.feed_url, (SELECT path FROM artwork_cache WHERE url = s.artwork_url),"
        " COALESCE(counts.unplayed, 0), COALESCE(ss.pinned, 0), s.description, s.author"
        " FROM subscriptions s"
        " LEFT JOIN (SELECT subscription_id, COUNT(*) AS unplayed FROM episodes"
        " WHERE played = 0 AND current = 1 GROUP BY subscription_id) counts ON counts.subscription_id = s.id"
        " LEFT JOIN (SELECT subscription_id, MAX(published_at) AS newest FROM episodes GROUP BY subscription_id)"
        " latest ON latest.subscription_id = s.id"
        " LEFT JOIN subscription_settings ss ON ss.subscription_id = s.id ";
    // An ORDER BY clause cannot be a bound parameter, so it is appended from one of two constants;
    // the statement cache therefore sees at most two texts.
    const std::string sql =
        fmt::format("{}{}", base_query, order == SubscriptionOrder::ByActivity ? SUBSCRIPTIONS_BY_ACTIVITY
                                                                               : SUBSCRIPTIONS_BY_TITLE);
    auto st = TRY(store.db().prepare(sql));
    std::vector<SubscriptionSummary> rows;
    paths::Normalizer normalizer;
    while (TRY(st.step())) {
        SubscriptionSummary s;
        s.id = TRY(st.get<std::string>(0));
        s.title = TRY(st.get<std::string>(1));
        s.feed_url = TRY(st.get<std::string>(2));
        // There is no episode here, so only the show's cached file is considered; an address not
        // in artwork_cache reads as NULL and leaves the path empty.
        s.artwork_path = choose_artwork(std::nullopt, TRY(st.get<std::optional<std::string>>(3)), nullptr, &normalizer).to_optional();
        s.unplayed_count = TRY(st.get<std::uint64_t>(4));
        s.pinned = TRY(st.get<bool>(5));
        s.description = TRY(st.get<std::string>(6));
        s.author = TRY(st.get<std::string>(7));
        rows.push_back(std::move(s));
    }
    return rows;
}

// All six counts come from one statement and so from one snapshot of the database. The in-progress
// count uses the same three conditions as in_progress_episodes, without its limit.
Result<LibraryCounts> library_counts(Store& store) {
    // The doubled parentheses keep the commas between the template arguments from splitting the
    // TRY macro's argument. The names, the subqueries and the LibraryCounts fields are matched by
    // position alone.
    auto [subs, eps, queued, saved, in_progress, unplayed] =
        TRY((store.db().query_one<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                  std::uint64_t>(
            "SELECT (SELECT COUNT(*) FROM subscriptions), (SELECT COUNT(*) FROM episodes),"
            " (SELECT COUNT(*) FROM queue_entries), (SELECT COUNT(*) FROM saved_episodes),"
            " (SELECT COUNT(*) FROM playback_checkpoints p JOIN episodes e ON e.id = p.episode_id"
            " WHERE p.position_ms > 0 AND e.played = 0 AND e.current = 1),"
            " (SELECT COUNT(*) FROM episodes WHERE current = 1 AND played = 0)")));
    return LibraryCounts{subs, eps, queued, saved, in_progress, unplayed};
}

// An unknown id is an error with the NoRows cause, not false.
Result<bool> is_played(Store& store, std::string_view episode_id) {
    return store.db().query_one<bool>("SELECT played FROM episodes WHERE id = ?1", episode_id);
}

// Empty notes are a success with an empty string; only an unknown id gives "not found".
Result<std::string> episode_notes(Store& store, std::string_view episode_id) {
    auto notes = TRY(store.db().query_optional<std::string>("SELECT show_notes FROM episodes WHERE id = ?1", episode_id));
    if (!notes) return base::fail(fmt::format("episode {} not found", episode_id));
    return std::move(*notes);
}

// Gives the full length along with the beginning: for notes of 5000 bytes and max_bytes of 1000,
// size is 5000 and head holds 1000. The limit counts bytes, so head can end inside a multi-byte
// character.
Result<NotesStart> episode_notes_start(Store& store, std::string_view episode_id, std::size_t max_bytes) {
    // The blob interface addresses a row by its rowid, so the text id is looked up first.
    auto rowid = TRY(store.db().query_optional<std::int64_t>("SELECT rowid FROM episodes WHERE id = ?1", episode_id));
    if (!rowid) return base::fail(fmt::format("episode {} not found", episode_id));
    // An incremental read: the record gives the length, and the text's pages are read only as
    // far as the start asked for.
    sqlite3* db = store.db().handle();
    // Stays null when the open fails, and closing a null blob does nothing, so one close below
    // serves every path.
    sqlite3_blob* blob = nullptr;
    int rc = sqlite3_blob_open(db, "main", "episodes", "show_notes", *rowid, 0, &blob);
    NotesStart start;
    if (rc == SQLITE_OK) {
        start.size = static_cast<std::size_t>(std::max(0, sqlite3_blob_bytes(blob)));
        start.head.resize(std::min(start.size, max_bytes));
        // Empty notes or a max_bytes of 0 skip the read and still succeed. The cast to int cannot
        // overflow, since head is never longer than the int length reported above.
        if (!start.head.empty()) rc = sqlite3_blob_read(blob, start.head.data(), static_cast<int>(start.head.size()), 0);
    }
    // Copied before the close, because a later SQLite call on the connection may replace its
    // message.
    const std::string message = rc == SQLITE_OK ? std::string() : sqlite3_errmsg(db);
    sqlite3_blob_close(blob);
    if (rc != SQLITE_OK) return base::fail(fmt::format("read the notes of episode {}: {}", episode_id, message));
    return start;
}

// For callers that expect the episode to exist: a missing id is an error, where find_episode_row
// returns nullopt. Both use the same SQL text and so can share one cached statement.
Result<EpisodeRow> load_episode_row(Store& store, std::string_view episode_id) {
    auto st = TRY(store.db().prepare("SELECT " STORE_EPISODE_JOINED_COLUMNS EPISODE_FROM " WHERE e.id = ?1"));
    TRY(st.bind_all(episode_id));
    if (!TRY(st.step())) return base::fail(fmt::format("episode {} not found", episode_id));
    return episode_from_row(st, 0, nullptr);
}

Result<std::optional<EpisodeRow>> find_episode_row(Store& store, std::string_view episode_id) {
    auto st = TRY(store.db().prepare("SELECT " STORE_EPISODE_JOINED_COLUMNS EPISODE_FROM " WHERE e.id = ?1"));
    TRY(st.bind_all(episode_id));
    if (!TRY(st.step())) return std::optional<EpisodeRow>();
    // An episode that exists but fails to decode is still an error; nullopt means only that no row
    // matched.
    return std::optional<EpisodeRow>(TRY(episode_from_row(st, 0, nullptr)));
}

} // namespace store
