#include "core/store/episodes.hpp"

#include "core/store/paths.hpp"
#include "core/store/settings.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace fs = std::filesystem;

namespace store {

std::optional<fs::path> usable_artwork(const std::string& candidate) {
    fs::path path = paths::normalize(candidate);
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    auto size = fs::file_size(path, ec);
    if (ec || size < 1 || size > max_artwork_bytes) return std::nullopt;
    return path;
}

std::optional<fs::path> ArtworkMemo::check(const std::string& candidate) {
    if (auto it = seen_.find(candidate); it != seen_.end()) return it->second;
    auto outcome = usable_artwork(candidate);
    seen_.emplace(candidate, outcome);
    return outcome;
}

std::optional<fs::path> choose_artwork(const std::optional<std::string>& episode_file,
                                       const std::optional<std::string>& show_file, ArtworkMemo* memo) {
    for (const auto* candidate : {&episode_file, &show_file}) {
        if (!*candidate) continue;
        auto usable = memo ? memo->check(**candidate) : usable_artwork(**candidate);
        if (usable) return usable;
    }
    return std::nullopt;
}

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
    e.show_notes = TRY(row.get<std::string>(c++));
    e.position_ms = TRY(row.get<std::int64_t>(c++));
    e.played = TRY(row.get<bool>(c++));
    e.queued = TRY(row.get<bool>(c++));
    e.saved = TRY(row.get<bool>(c++));
    auto episode_file = TRY(row.get<std::optional<std::string>>(c++));
    auto show_file = TRY(row.get<std::optional<std::string>>(c++));
    e.artwork_path = choose_artwork(episode_file, show_file, memo);
    e.summary = TRY(row.get<std::string>(c++));
    e.current = TRY(row.get<bool>(c++));
    return e;
}

namespace {

#define EPISODE_FROM                                                                                      \
    " FROM episodes e JOIN subscriptions s ON s.id = e.subscription_id"                                   \
    " LEFT JOIN playback_checkpoints p ON p.episode_id = e.id" STORE_EPISODE_JOINS

template <class... A>
Result<std::vector<EpisodeRow>> episode_list(Store& store, std::string_view sql, const A&... args) {
    auto st = TRY(store.db().prepare(sql));
    TRY(st.bind_all(args...));
    ArtworkMemo memo;
    std::vector<EpisodeRow> rows;
    while (TRY(st.step())) rows.push_back(TRY(episode_from_row(st, 0, &memo)));
    return rows;
}

} // namespace

// Newest first, undated last, later inserts first among equals: "ORDER BY e.published_at DESC,
// e.rowid DESC". The rows are read in table order and sorted here. Ordered by the date index,
// SQLite would visit the table in date order (a random walk over every page of a large library)
// and sort whole rows, notes included, when dates tie; reading in table order touches each page
// once and the sort moves only small keys.
Result<std::vector<EpisodeRow>> all_episodes(Store& store) {
    auto st = TRY(store.db().prepare("SELECT " STORE_EPISODE_JOINED_COLUMNS ", e.rowid" EPISODE_FROM));
    ArtworkMemo memo;
    std::vector<EpisodeRow> rows;
    std::vector<std::int64_t> rowids;
    while (TRY(st.step())) {
        rows.push_back(TRY(episode_from_row(st, 0, &memo)));
        rowids.push_back(TRY(st.get<std::int64_t>(episode_column_count)));
    }
    std::vector<std::uint32_t> order(rows.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const auto& pa = rows[a].published_at;
        const auto& pb = rows[b].published_at;
        if (pa.has_value() != pb.has_value()) return pa.has_value();
        if (pa) {
            if (int c = pa->compare(*pb); c != 0) return c > 0;
        }
        return rowids[a] > rowids[b];
    });
    std::vector<EpisodeRow> sorted;
    sorted.reserve(rows.size());
    for (auto i : order) sorted.push_back(std::move(rows[i]));
    return sorted;
}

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
        row.episode = TRY(episode_from_row(st, 1, nullptr));
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<std::vector<SubscriptionSummary>> subscriptions(Store& store, SubscriptionOrder order) {
    static constexpr std::string_view base_query =
        "SELECT s.id, s.title, s.feed_url, (SELECT path FROM artwork_cache WHERE url = s.artwork_url),"
        " COALESCE(counts.unplayed, 0), COALESCE(ss.pinned, 0), s.description, s.author"
        " FROM subscriptions s"
        " LEFT JOIN (SELECT subscription_id, COUNT(*) AS unplayed FROM episodes"
        " WHERE played = 0 AND current = 1 GROUP BY subscription_id) counts ON counts.subscription_id = s.id"
        " LEFT JOIN (SELECT subscription_id, MAX(published_at) AS newest FROM episodes GROUP BY subscription_id)"
        " latest ON latest.subscription_id = s.id"
        " LEFT JOIN subscription_settings ss ON ss.subscription_id = s.id ";
    const std::string sql =
        fmt::format("{}{}", base_query, order == SubscriptionOrder::ByActivity ? SUBSCRIPTIONS_BY_ACTIVITY
                                                                               : SUBSCRIPTIONS_BY_TITLE);
    auto st = TRY(store.db().prepare(sql));
    std::vector<SubscriptionSummary> rows;
    while (TRY(st.step())) {
        SubscriptionSummary s;
        s.id = TRY(st.get<std::string>(0));
        s.title = TRY(st.get<std::string>(1));
        s.feed_url = TRY(st.get<std::string>(2));
        s.artwork_path = choose_artwork(std::nullopt, TRY(st.get<std::optional<std::string>>(3)), nullptr);
        s.unplayed_count = TRY(st.get<std::uint64_t>(4));
        s.pinned = TRY(st.get<bool>(5));
        s.description = TRY(st.get<std::string>(6));
        s.author = TRY(st.get<std::string>(7));
        rows.push_back(std::move(s));
    }
    return rows;
}

Result<LibraryCounts> library_counts(Store& store) {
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

Result<bool> is_played(Store& store, std::string_view episode_id) {
    return store.db().query_one<bool>("SELECT played FROM episodes WHERE id = ?1", episode_id);
}

Result<EpisodeRow> load_episode_row(Store& store, std::string_view episode_id) {
    auto st = TRY(store.db().prepare("SELECT " STORE_EPISODE_JOINED_COLUMNS EPISODE_FROM " WHERE e.id = ?1"));
    TRY(st.bind_all(episode_id));
    if (!TRY(st.step())) return base::fail(fmt::format("episode {} not found", episode_id));
    return episode_from_row(st, 0, nullptr);
}

} // namespace store
