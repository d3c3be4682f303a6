#pragma once

// How the views, the player and the library services see a library: the shared episode record
// with the one column list it is read from, the subscription list and the counts. The show notes
// are not part of the record: at about a kilobyte each they would be most of a large library's
// list, and only the episode detail shows them (`episode_notes`).

#include "base/error.hpp"
#include "core/store/paths.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace store {

// An optional file path that many rows hold at once (most episodes show their show's artwork):
// copies share one immutable path instead of each holding its own. Reads like an optional path.
class SharedPath {
public:
    SharedPath() = default;
    SharedPath(std::nullopt_t) {}
    SharedPath(std::filesystem::path path) : path_(std::make_shared<const std::filesystem::path>(std::move(path))) {}
    SharedPath(const std::optional<std::filesystem::path>& path) {
        if (path) path_ = std::make_shared<const std::filesystem::path>(*path);
    }

    bool has_value() const { return path_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const std::filesystem::path& operator*() const { return *path_; }
    const std::filesystem::path* operator->() const { return path_.get(); }
    std::optional<std::filesystem::path> to_optional() const {
        return path_ ? std::optional(*path_) : std::nullopt;
    }

    friend bool operator==(const SharedPath& a, const SharedPath& b) {
        return a.path_ == b.path_ || (a.path_ && b.path_ && *a.path_ == *b.path_);
    }
    friend bool operator==(const SharedPath& a, const std::optional<std::filesystem::path>& b) {
        return a.has_value() == b.has_value() && (!b || *a.path_ == *b);
    }
    friend bool operator==(const SharedPath& a, std::nullopt_t) { return !a.has_value(); }
    friend std::ostream& operator<<(std::ostream& out, const SharedPath& path);

private:
    std::shared_ptr<const std::filesystem::path> path_;
};

struct EpisodeRow {
    std::string id;
    std::string subscription_id;
    std::string show_title;
    std::string title;
    std::string enclosure_url;
    std::optional<std::int64_t> duration_ms; // the measured length when there is one
    std::optional<std::string> published_at; // RFC 3339 UTC text; text order is time order
    std::int64_t position_ms = 0;            // 0 without a checkpoint
    bool played = false;
    bool queued = false;
    bool saved = false;
    SharedPath artwork_path;
    std::string summary;
    bool current = true;
    friend bool operator==(const EpisodeRow&, const EpisodeRow&) = default;
};

struct SavedEpisode {
    std::string saved_at;
    EpisodeRow episode;
};

struct QueuedEpisode {
    std::string entry_id;
    std::int64_t position = 0;
    EpisodeRow episode;
};

struct SubscriptionSummary {
    std::string id;
    std::string title;
    std::string feed_url;
    std::optional<std::filesystem::path> artwork_path;
    std::uint64_t unplayed_count = 0;
    bool pinned = false;
    std::string description;
    std::string author;
    friend bool operator==(const SubscriptionSummary&, const SubscriptionSummary&) = default;
};

struct LibraryCounts {
    std::uint64_t subscriptions = 0;
    std::uint64_t episodes = 0;
    std::uint64_t queued = 0;
    std::uint64_t saved = 0;
    std::uint64_t in_progress = 0;
    std::uint64_t unplayed = 0;
    friend bool operator==(const LibraryCounts&, const LibraryCounts&) = default;
};

// The 15 columns an EpisodeRow is read from, over episodes e, subscriptions s and
// playback_checkpoints p; columns 11 and 12 are the cached files of the episode's and the
// show's artwork.
#define STORE_EPISODE_COLUMNS                                                                            \
    "e.id, e.subscription_id, s.title, e.title, e.enclosure_url,"                                        \
    " COALESCE(e.measured_duration_ms, e.duration_ms), e.published_at,"                                  \
    " COALESCE(p.position_ms, 0), e.played,"                                                             \
    " EXISTS(SELECT 1 FROM queue_entries qe WHERE qe.episode_id = e.id),"                                \
    " EXISTS(SELECT 1 FROM saved_episodes sve WHERE sve.episode_id = e.id),"                             \
    " (SELECT path FROM artwork_cache WHERE url = e.artwork_url),"                                       \
    " (SELECT path FROM artwork_cache WHERE url = s.artwork_url),"                                       \
    " e.summary, e.current"
inline constexpr std::string_view EPISODE_COLUMNS = STORE_EPISODE_COLUMNS;

// The same 15 columns read through joins instead of per-row sub-queries: a join keeps its
// cursor open from row to row. Goes with STORE_EPISODE_JOINS, which every key it joins on keeps
// to at most one row per episode.
#define STORE_EPISODE_JOINED_COLUMNS                                                                     \
    "e.id, e.subscription_id, s.title, e.title, e.enclosure_url,"                                        \
    " COALESCE(e.measured_duration_ms, e.duration_ms), e.published_at,"                                  \
    " COALESCE(p.position_ms, 0), e.played, qe.episode_id IS NOT NULL, sve.episode_id IS NOT NULL,"      \
    " ea.path, sa.path, e.summary, e.current"
#define STORE_EPISODE_JOINS                                                                              \
    " LEFT JOIN queue_entries qe ON qe.episode_id = e.id"                                                \
    " LEFT JOIN saved_episodes sve ON sve.episode_id = e.id"                                             \
    " LEFT JOIN artwork_cache ea ON ea.url = e.artwork_url"                                              \
    " LEFT JOIN artwork_cache sa ON sa.url = s.artwork_url"
inline constexpr int episode_column_count = 15;

// An artwork file is usable when it is a regular file of 1 byte to 5 MiB.
inline constexpr std::uintmax_t max_artwork_bytes = 5 * 1024 * 1024;
// `normalizer` may be null.
std::optional<std::filesystem::path> usable_artwork(const std::string& candidate,
                                                    paths::Normalizer* normalizer = nullptr);

// The outcome of each artwork check, kept for the length of one list query: most episodes
// share their show's file, which is then looked at once, and their rows share its path.
class ArtworkMemo {
public:
    SharedPath check(const std::string& candidate);

private:
    std::unordered_map<std::string, SharedPath> seen_;
    paths::Normalizer normalizer_;
};

// The episode's own cached artwork when usable, else the show's. Without a memo each candidate
// is checked afresh, its folder resolved through `normalizer` when one is given.
SharedPath choose_artwork(const std::optional<std::string>& episode_file, const std::optional<std::string>& show_file,
                          ArtworkMemo* memo, paths::Normalizer* normalizer = nullptr);

// Builds an EpisodeRow from the 15 episode columns that begin at `first`; `memo` may be null.
Result<EpisodeRow> episode_from_row(const db::Statement& row, int first, ArtworkMemo* memo);

enum class SubscriptionOrder { ByActivity, ByTitle };
inline constexpr std::string_view SUBSCRIPTIONS_BY_ACTIVITY =
    "ORDER BY COALESCE(ss.pinned, 0) DESC, latest.newest IS NULL, latest.newest DESC, s.title, s.id";
inline constexpr std::string_view SUBSCRIPTIONS_BY_TITLE = "ORDER BY COALESCE(ss.pinned, 0) DESC, s.title, s.id";

Result<std::vector<EpisodeRow>> all_episodes(Store& store);
Result<std::vector<EpisodeRow>> show_episodes(Store& store, std::string_view subscription_id,
                                              bool current_unplayed_only);
Result<std::vector<EpisodeRow>> in_progress_episodes(Store& store, std::uint64_t limit);
Result<std::vector<SavedEpisode>> saved_episodes(Store& store);
// The ids of saved_episodes, in its order: what the reload keeps of the saved list.
Result<std::vector<std::string>> saved_episode_ids(Store& store);
Result<std::vector<SubscriptionSummary>> subscriptions(Store& store, SubscriptionOrder order);
Result<LibraryCounts> library_counts(Store& store);
Result<bool> is_played(Store& store, std::string_view episode_id);
Result<EpisodeRow> load_episode_row(Store& store, std::string_view episode_id);
// The same, with none for an episode the library does not hold.
Result<std::optional<EpisodeRow>> find_episode_row(Store& store, std::string_view episode_id);
// The episode's show notes (HTML as published), read when the episode is shown.
Result<std::string> episode_notes(Store& store, std::string_view episode_id);
// At most the first `max_bytes` of the episode's show notes (cut at any byte) and the length of
// the whole, in bytes. Only the pages of the start are read, whatever the notes' length: notes
// of megabytes are then read whole off the window thread.
struct NotesStart {
    std::string head;
    std::size_t size = 0;
};
Result<NotesStart> episode_notes_start(Store& store, std::string_view episode_id, std::size_t max_bytes);

} // namespace store

// The queue's reads and writes.
#include "core/services/queue.hpp"
