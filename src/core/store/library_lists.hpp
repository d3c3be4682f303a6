#pragma once

// The lists of a whole library kept in memory from one reload to the next: every episode (what
// all_episodes returns, in its order), the episodes in progress, and what the subscription list
// and the counts take from the episodes (each show's unplayed count and newest date, the
// unplayed and in-progress totals).
//
// The first refresh reads everything. A later one asks the database's change log which rows
// the commits of this process changed since the last refresh and reads only those again: the
// changed episode rows and play positions, and the shows, cached artwork, queue and saved marks
// when their tables changed. A reload after an edit then costs a few queries however large
// the library is. Artwork files are checked when their rows are read and again whenever the
// artwork cache table changes.
//
//     store::LibraryLists lists;
//     TRY(lists.refresh(store));                  // after every change
//     for (const auto& row : lists.episodes()) ...
//     auto shows = TRY(store::subscriptions(store, store::SubscriptionOrder::ByActivity, lists));

#include "base/error.hpp"
#include "core/store/episodes.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace db {
class ChangeLog;
}

namespace store {

namespace lists_detail {
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

struct Show {
    std::string id;
    std::string title;
    std::optional<std::string> artwork_url;
};
struct Checkpoint {
    std::int64_t position_ms = 0;
    std::string updated_at;
    std::int64_t rowid = 0; // the playback_checkpoints row's own
    bool operator==(const Checkpoint&) const = default;
};
using Checkpoints = std::unordered_map<std::int64_t, Checkpoint>; // by episode rowid
using Marks = std::unordered_set<std::int64_t>;                   // episode rowids
// When an episode was saved, and the saved_episodes row's rowid: the saved list's order.
struct SavedMark {
    std::string saved_at;
    std::int64_t rowid = 0;
    bool operator==(const SavedMark&) const = default;
};
using SavedMarks = std::unordered_map<std::int64_t, SavedMark>; // by episode rowid
} // namespace lists_detail

class LibraryLists {
public:
    // Brings every list up to date with the database, in one snapshot. On failure the lists
    // keep what they held and the next refresh reads everything.
    [[nodiscard]] Result<void> refresh(Store& store);
    // The episode rows a refresh now would read: only those that changed, each with a query of
    // its own, or all of them in one pass (`whole`). A caller can have a long read done on a
    // worker: lists refreshed on another connection to the same file carry on from there.
    struct PendingRead {
        std::uint64_t rows = 0;
        bool whole = false;
    };
    [[nodiscard]] Result<PendingRead> pending_read(Store& store) const;

    // Every episode of the library: what all_episodes returns. The lists read like it too.
    const std::vector<EpisodeRow>& episodes() const { return rows_; }
    std::vector<EpisodeRow> take_episodes() && { return std::move(rows_); }
    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const EpisodeRow& operator[](std::size_t i) const { return rows_[i]; }
    // Goes up whenever a refresh changed anything in the lists.
    std::uint64_t revision() const { return revision_; }
    // The listed episode with this id, or null; kept up to date by every refresh, so that a
    // lookup costs the same right after a change as before it.
    const EpisodeRow* find(std::string_view episode_id) const;

    // What in_progress_episodes returns.
    [[nodiscard]] Result<std::vector<EpisodeRow>> in_progress(std::uint64_t limit) const;

    // The few rows a view picks from the whole list, in list order, without looking at every
    // row: one show's, the queued ones and the saved ones.
    std::vector<const EpisodeRow*> show_rows(std::string_view subscription_id) const;
    std::vector<const EpisodeRow*> queued_rows() const;
    std::vector<const EpisodeRow*> saved_rows() const;
    // What saved_episode_ids returns.
    std::vector<std::string> saved_ids() const;

    // The show's episodes that are current and unplayed; 0 for an unknown show.
    std::uint64_t unplayed_count(std::string_view subscription_id) const;
    // The greatest publication time among the show's episodes, played and archived ones
    // included; none for a show without a dated episode.
    const std::optional<std::string>& newest(std::string_view subscription_id) const;
    // Rows of the episodes table, also those whose show is gone (which no list shows).
    std::uint64_t episode_count() const { return rows_.size() + orphans_.size(); }
    std::uint64_t unplayed_total() const { return unplayed_total_; }
    std::uint64_t in_progress_total() const { return in_progress_total_; }

private:
    static constexpr std::uint32_t no_art = UINT32_MAX;
    // What a row's derived fields come from, beside the row.
    struct RowSource {
        std::int64_t rowid = 0;
        std::uint32_t show = 0;
        std::uint32_t episode_art = no_art; // into art_urls_
        bool unplayed_current = false;      // current = 1 AND played = 0, as SQL compares them
    };
    struct Changes; // what a refresh read, applied once everything is read

    // The episode rows changed since the last refresh, once each; none when everything must be
    // read.
    std::optional<std::vector<std::int64_t>> changed_rows(const std::shared_ptr<db::ChangeLog>& log,
                                                          std::uint64_t upto) const;
    Result<void> read_all(Store& store);
    void set_checkpoint(std::int64_t episode_rowid, const lists_detail::Checkpoint& checkpoint);
    void drop_checkpoint(std::int64_t episode_rowid);
    void index_checkpoints();
    Result<void> read_changes(Store& store, const db::ChangeLog& log, std::uint64_t upto,
                              std::vector<std::int64_t> dirty, Changes& changes) const;
    void apply(Changes& changes);
    std::uint32_t intern_art(const std::optional<std::string>& url);
    void sort_rows(const std::vector<bool>& removed, const std::vector<bool>& moved);
    void index_rows();
    std::optional<std::uint32_t> row_of(std::int64_t rowid) const;
    void index_id(std::string_view episode_id, std::int64_t rowid);
    void unindex_id(std::string_view episode_id, std::int64_t rowid);
    template <class M>
    std::vector<const EpisodeRow*> marked_rows(const M& marks) const;
    void choose_show_artwork();
    void choose_row_artwork(std::size_t row);
    void recount();

    std::vector<EpisodeRow> rows_;
    std::vector<RowSource> sources_;
    std::unordered_map<std::int64_t, bool> orphans_; // rowid -> unplayed and current
    std::vector<lists_detail::Show> shows_;
    lists_detail::TextMap<std::uint32_t> show_index_;
    std::vector<SharedPath> show_artwork_;
    std::vector<std::string> art_urls_;
    lists_detail::TextMap<std::uint32_t> art_url_index_;
    lists_detail::TextMap<std::string> artwork_cache_; // url -> cached file
    ArtworkMemo memo_;
    lists_detail::Checkpoints checkpoints_;
    // The episode of each checkpoint row: a changed row read again replaces what it held before.
    std::unordered_map<std::int64_t, std::int64_t> checkpoint_episodes_;
    lists_detail::Marks queued_;
    lists_detail::SavedMarks saved_;

    // Row index by rowid: a vector when rowids are dense, else a map.
    bool dense_ = true;
    std::vector<std::uint32_t> dense_index_;
    std::unordered_map<std::int64_t, std::uint32_t> sparse_index_;
    // The listed rows by the hash of their id (the rowid; row_of gives the row): the ids
    // themselves stay in the rows alone.
    std::unordered_multimap<std::size_t, std::int64_t> id_index_;

    std::vector<std::uint64_t> show_unplayed_;
    std::vector<std::optional<std::string>> show_newest_;
    std::uint64_t unplayed_total_ = 0;
    std::uint64_t in_progress_total_ = 0;

    std::shared_ptr<db::ChangeLog> log_;
    std::uint64_t seen_ = 0;
    bool synced_ = false;
    std::uint64_t revision_ = 0;
};

// The subscription list and the counts, taking what they need of the episodes from `lists`
// (refreshed just before) instead of reading every episode again: the same results as the
// functions without `lists`.
[[nodiscard]] Result<std::vector<SubscriptionSummary>> subscriptions(Store& store, SubscriptionOrder order,
                                                                     const LibraryLists& lists);
// The same list again from rows that call returned, while the tables they come from
// (subscriptions, subscription_settings, artwork_cache) have not changed since: only the
// unplayed counts and the order, which follow the episodes, are taken from `lists` anew.
void recount_subscriptions(std::vector<SubscriptionSummary>& rows, SubscriptionOrder order, const LibraryLists& lists);
[[nodiscard]] Result<LibraryCounts> library_counts(Store& store, const LibraryLists& lists);

} // namespace store
