/*
 * Keeps the episode list in memory, newest first, and brings it up to date by reading again what
 * changed since the last refresh. refresh() asks the change log for changed rows; read_changes()
 * gathers their new content without touching the lists, and apply() merges it in. read_all()
 * rebuilds the lists when the log gives no answer or too many rows changed. rows_ and sources_ run
 * in parallel, and row_of() turns a rowid into a position that holds until the next sort. Lookups
 * such as find() and in_progress() answer from memory, as of the last refresh.
 */
#include "core/store/library_lists.hpp"

#include "core/store/change_log.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <type_traits>

namespace fs = std::filesystem;

namespace store {

using lists_detail::Checkpoint;
using lists_detail::Checkpoints;
using lists_detail::Marks;
using lists_detail::SavedMark;
using lists_detail::SavedMarks;
using lists_detail::Show;
using lists_detail::TextMap;

namespace {

// Row ids in order, each once.
void sort_unique(std::vector<std::int64_t>& rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
}

// An episode row's own columns; the show's title, the position, the queue and saved marks and
// the artwork come from the tables kept beside the rows.
#define ROW_COLUMNS                                                                                      \
    "e.rowid, e.subscription_id, e.id, e.title, e.enclosure_url,"                                        \
    " COALESCE(e.measured_duration_ms, e.duration_ms), e.published_at, e.played, e.artwork_url,"         \
    " e.summary, e.current, (e.current = 1 AND e.played = 0)"
// Column numbers in the order of ROW_COLUMNS; the two must change together. RowColumnCount is 12,
// which is also the number of the first column a query adds after them, as read_changes() does.
enum Column {
    RowidColumn,
    ShowColumn,
    IdColumn,
    TitleColumn,
    EnclosureColumn,
    DurationColumn,
    PublishedColumn,
    PlayedColumn,
    ArtworkColumn,
    SummaryColumn,
    CurrentColumn,
    UnplayedCurrentColumn,
    RowColumnCount
};

// More changed rows than this are read with one pass over the table.
constexpr std::size_t max_rows_read_one_by_one = 20'000;
// The same for play positions: the player saves one a second, and the whole table is read for
// more than this.
constexpr std::size_t max_checkpoints_read_one_by_one = 256;

// Expects ROW_COLUMNS to be the first columns of the statement. The show's id and title, the
// position, the marks and the artwork path are left for the caller to fill in.
Result<void> read_own_fields(const db::Statement& st, EpisodeRow& e) {
    e.id = TRY(st.get<std::string>(IdColumn));
    e.title = TRY(st.get<std::string>(TitleColumn));
    e.enclosure_url = TRY(st.get<std::string>(EnclosureColumn));
    e.duration_ms = TRY(st.get<std::optional<std::int64_t>>(DurationColumn));
    e.published_at = TRY(st.get<std::optional<std::string>>(PublishedColumn));
    e.played = TRY(st.get<bool>(PlayedColumn));
    e.summary = TRY(st.get<std::string>(SummaryColumn));
    e.current = TRY(st.get<bool>(CurrentColumn));
    return {};
}

// A show's place in this vector becomes its number in RowSource::show, show_artwork_ and the
// per-show counts, so those numbers hold only until the table is read again.
Result<std::vector<Show>> read_shows(db::Connection& db) {
    auto st = TRY(db.prepare("SELECT id, title, artwork_url FROM subscriptions"));
    std::vector<Show> shows;
    while (TRY(st.step())) {
        shows.push_back(Show{TRY(st.get<std::string>(0)), TRY(st.get<std::string>(1)),
                             TRY(st.get<std::optional<std::string>>(2))});
    }
    return shows;
}

Result<TextMap<std::string>> read_artwork_cache(db::Connection& db) {
    auto st = TRY(db.prepare("SELECT url, path FROM artwork_cache"));
    TextMap<std::string> cache;
    while (TRY(st.step())) cache.emplace(TRY(st.get<std::string>(0)), TRY(st.get<std::string>(1)));
    return cache;
}

// Keyed by the episode's rowid, with the checkpoint's own rowid kept in the value, because the
// change log reports checkpoints by the latter. The join leaves out checkpoints that name no
// episode.
Result<Checkpoints> read_checkpoints(db::Connection& db) {
    auto st = TRY(db.prepare("SELECT e.rowid, p.position_ms, p.updated_at, p.rowid"
                             " FROM playback_checkpoints p JOIN episodes e ON e.id = p.episode_id"));
    Checkpoints checkpoints;
    while (TRY(st.step())) {
        checkpoints.emplace(TRY(st.get<std::int64_t>(0)), Checkpoint{TRY(st.get<std::int64_t>(1)), TRY(st.get<std::string>(2)),
                                                                     TRY(st.get<std::int64_t>(3))});
    }
    return checkpoints;
}

// The queue's own order is not kept here, just which episodes are in it.
Result<Marks> read_queued(db::Connection& db) {
    auto rows = TRY(db.query_all<std::int64_t>(
        "SELECT e.rowid FROM queue_entries q JOIN episodes e ON e.id = q.episode_id"));
    return Marks(rows.begin(), rows.end());
}

Result<SavedMarks> read_saved(db::Connection& db) {
    auto st = TRY(db.prepare("SELECT e.rowid, sv.saved_at, sv.rowid FROM saved_episodes sv"
                             " JOIN episodes e ON e.id = sv.episode_id"));
    SavedMarks saved;
    while (TRY(st.step())) {
        saved.emplace(TRY(st.get<std::int64_t>(0)), SavedMark{TRY(st.get<std::string>(1)), TRY(st.get<std::int64_t>(2))});
    }
    return saved;
}

// Lets one piece of code walk both kinds of marks: the queue's entries are bare rowids, the saved
// ones are pairs with the rowid first.
template <class M>
std::int64_t rowid_of(const M& entry) {
    if constexpr (std::is_same_v<M, std::int64_t>) {
        return entry;
    } else {
        return entry.first;
    }
}

// Newest first, undated last, later rows first among equals: "ORDER BY e.published_at DESC,
// e.rowid DESC". The first 16 bytes of the date, packed big-endian, decide most comparisons.
struct SortKey {
    // Bytes 0 to 7 of the date.
    std::uint64_t high = 0;
    // Bytes 8 to 15 of the date.
    std::uint64_t low = 0;
    // The row's position in rows_ before the sort, used to reach the full date and the rowid on a
    // tie and to move the row afterwards.
    std::uint32_t index = 0;
    bool dated = false;
};

// The first byte lands in the highest bits, so comparing two words as numbers gives the same order
// as comparing the bytes. Positions past the end count as zero, which puts a shorter text before a
// longer one that begins with it.
std::uint64_t pack(std::string_view text, std::size_t from) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t at = from + i;
        word = (word << 8) | (at < text.size() ? static_cast<unsigned char>(text[at]) : 0u);
    }
    return word;
}

// For "2024-05-01T10:30:00Z", high holds "2024-05-" and low holds "01T10:30"; the seconds are
// beyond the key and are settled by comparing the full text. An undated row keeps zeros in both
// words.
SortKey sort_key(const EpisodeRow& row, std::uint32_t index) {
    SortKey key;
    key.index = index;
    if (row.published_at) {
        key.dated = true;
        key.high = pack(*row.published_at, 0);
        key.low = pack(*row.published_at, 8);
    }
    return key;
}

} // namespace

// What read_changes() found, held apart from the lists so that a failed read leaves them as they
// were. An empty optional means the table had no reported change, which differs from a table that
// was read and is now empty.
struct LibraryLists::Changes {
    std::optional<std::vector<Show>> shows;
    std::optional<TextMap<std::string>> artwork_cache;
    std::optional<Checkpoints> checkpoints; // the whole table read again
    // Or the checkpoint rows that changed, each with what it holds now: its episode's rowid and
    // the checkpoint, or none when the row is gone (or names no episode).
    std::vector<std::pair<std::int64_t, std::optional<std::pair<std::int64_t, Checkpoint>>>> checkpoint_rows;
    std::optional<Marks> queued;
    std::optional<SavedMarks> saved;

    // Gone: no such row in episodes any more. Orphan: the row exists but names a show that does
    // not, so it is counted but not listed. Listed: it belongs in rows_.
    enum class Kind { Gone, Orphan, Listed };
    struct Row {
        std::int64_t rowid = 0;
        Kind kind = Kind::Gone;
        // Current and not played, as computed by the query; kept for orphans too, since they count
        // in the library's totals.
        bool unplayed_current = false;
        std::uint32_t show = 0; // in the shows after the refresh
        EpisodeRow row;         // its own fields
        std::optional<std::string> artwork_url;
        std::optional<Checkpoint> checkpoint;
        bool queued = false;
        std::optional<SavedMark> saved;
    };
    std::vector<Row> rows;
};

Result<void> LibraryLists::refresh(Store& store) {
    auto& db = store.db();
    auto log = db.change_log();
    // Inside a transaction already open on this connection, the reads can see changes that are not
    // committed and that the log can't account for. Such a refresh reads everything and leaves
    // synced_ false, so the next one reads everything again.
    const bool nested = db.in_transaction();
    // Every commit counted here had finished before the snapshot below begins.
    const std::uint64_t upto = log->generation();
    std::optional<db::Transaction> snapshot;
    // The lists come from several statements; one read transaction makes them all see the same
    // commit, so a row and its marks can't come from different moments.
    if (!nested) snapshot.emplace(TRY(db::Transaction::deferred(db)));

    auto dirty = nested ? std::nullopt : changed_rows(log, upto);
    // Cleared before any reading: if a step below fails, the early return leaves it false and the
    // next refresh starts from a full read.
    synced_ = false;
    if (dirty) {
        Changes changes;
        TRY(read_changes(store, *log, upto, std::move(*dirty), changes));
        apply(changes);
    } else {
        TRY(read_all(store));
    }
    if (snapshot) snapshot->rollback(); // it only read
    // Set after the reading, because read_all() replaces the whole object and these members with
    // it.
    log_ = std::move(log);
    // A commit that lands between taking `upto` and the start of the snapshot is already in the
    // lists but not counted here. The next refresh reads its rows once more, which costs a little
    // time and loses nothing.
    seen_ = upto;
    synced_ = !nested;
    return {};
}

// None means "read everything": the lists are not in step, they were filled under another log
// whose generations can't be compared with this one's, the log has no answer for the span, or more
// than 20,000 rows changed. An empty vector is a real answer: no episode row changed, though other
// tables may have.
std::optional<std::vector<std::int64_t>> LibraryLists::changed_rows(const std::shared_ptr<db::ChangeLog>& log,
                                                                   std::uint64_t upto) const {
    if (!synced_ || log_ != log) return std::nullopt;
    auto dirty = log->rows_changed("episodes", seen_, upto);
    if (!dirty) return std::nullopt;
    sort_unique(*dirty);
    if (dirty->size() > max_rows_read_one_by_one) return std::nullopt;
    return dirty;
}

// Estimates the next refresh without doing it, by the same test refresh() uses: the number of
// changed rows, or the count of the whole table with true when a full read is due. Rows that
// read_changes() adds for shows that came or went are not in the number.
Result<LibraryLists::PendingRead> LibraryLists::pending_read(Store& store) const {
    auto& db = store.db();
    if (!db.in_transaction()) {
        if (auto dirty = changed_rows(db.change_log(), db.change_log()->generation())) return PendingRead{dirty->size(), false};
    }
    return PendingRead{TRY(db.query_one<std::uint64_t>("SELECT COUNT(*) FROM episodes")), true};
}

// Gives each distinct address one number, so a row's source holds a small index instead of a
// string. Numbers are not given back when rows go; the table starts afresh when read_all()
// replaces the object.
std::uint32_t LibraryLists::intern_art(const std::optional<std::string>& url) {
    if (!url) return no_art;
    if (auto it = art_url_index_.find(*url); it != art_url_index_.end()) return it->second;
    const auto index = static_cast<std::uint32_t>(art_urls_.size());
    art_urls_.push_back(*url);
    art_url_index_.emplace(*url, index);
    return index;
}

Result<void> LibraryLists::read_all(Store& store) {
    auto& db = store.db();
    // Everything is built in a separate object and moved over at the end, so an error on the way
    // leaves the current lists untouched.
    LibraryLists fresh;
    fresh.shows_ = TRY(read_shows(db));
    // The episode loop below needs the shows, marks, checkpoints and show artwork in place, since
    // it fills in each row completely as it reads it.
    for (std::uint32_t i = 0; i < fresh.shows_.size(); ++i) fresh.show_index_.emplace(fresh.shows_[i].id, i);
    fresh.artwork_cache_ = TRY(read_artwork_cache(db));
    fresh.checkpoints_ = TRY(read_checkpoints(db));
    fresh.index_checkpoints();
    fresh.queued_ = TRY(read_queued(db));
    fresh.saved_ = TRY(read_saved(db));
    fresh.choose_show_artwork();

    // In table order: each page once, and most rows follow a row of the same show.
    auto st = TRY(db.prepare("SELECT " ROW_COLUMNS " FROM episodes e"));
    std::uint32_t last_show = UINT32_MAX;
    while (TRY(st.step())) {
        const auto rowid = TRY(st.get<std::int64_t>(RowidColumn));
        const bool unplayed_current = TRY(st.get<std::int64_t>(UnplayedCurrentColumn)) != 0;
        const auto show_id = TRY(st.get_text_view(ShowColumn));
        // Neighbouring rows of one show skip the map lookup. The id is a view into the statement's
        // current row, so it must be used before the next step.
        if (last_show == UINT32_MAX || fresh.shows_[last_show].id != show_id) {
            auto it = fresh.show_index_.find(show_id);
            if (it == fresh.show_index_.end()) {
                // Not listed, and not in the id index either, but its flag is kept for recount().
                fresh.orphans_.emplace(rowid, unplayed_current);
                continue;
            }
            last_show = it->second;
        }
        const Show& show = fresh.shows_[last_show];
        EpisodeRow e;
        e.subscription_id = show.id;
        e.show_title = show.title;
        TRY(read_own_fields(st, e));
        if (auto cp = fresh.checkpoints_.find(rowid); cp != fresh.checkpoints_.end()) e.position_ms = cp->second.position_ms;
        e.queued = fresh.queued_.contains(rowid);
        e.saved = fresh.saved_.contains(rowid);
        const auto art = fresh.intern_art(TRY(st.get<std::optional<std::string>>(ArtworkColumn)));
        fresh.index_id(e.id, rowid);
        fresh.rows_.push_back(std::move(e));
        fresh.sources_.push_back(RowSource{rowid, last_show, art, unplayed_current});
        // The row was just appended, so its position is the last one; the path is stored in the
        // row and moves along when the rows are sorted.
        fresh.choose_row_artwork(fresh.rows_.size() - 1);
    }
    // An empty `removed` drops nothing, and with all rows marked as moved the whole list is sorted
    // from scratch.
    fresh.sort_rows({}, std::vector<bool>(fresh.rows_.size(), true));
    // The order matters: recount() finds checkpointed episodes through the index, and the index
    // holds positions that are final only after the sort.
    fresh.index_rows();
    fresh.recount();
    // Carried over from the old object, so the revision goes on rising across a full read instead
    // of starting again.
    fresh.revision_ = revision_ + 1;
    *this = std::move(fresh);
    return {};
}

Result<void> LibraryLists::read_changes(Store& store, const db::ChangeLog& log, std::uint64_t upto,
                                        std::vector<std::int64_t> dirty, Changes& changes) const {
    auto& db = store.db();
    // The same span of generations for each table, from the last refresh up to this one.
    auto changed = [&](std::string_view table) { return log.table_changed(table, seen_, upto); };
    if (changed("subscriptions")) changes.shows = TRY(read_shows(db));
    if (changed("artwork_cache")) changes.artwork_cache = TRY(read_artwork_cache(db));
    if (changed("playback_checkpoints")) {
        auto moved = log.rows_changed("playback_checkpoints", seen_, upto);
        if (moved) {
            sort_unique(*moved);
        }
        // Each changed row is looked up by itself up to 256 of them. Beyond that, or when the log
        // can't name the rows, the whole table is read.
        if (moved && moved->size() <= max_checkpoints_read_one_by_one) {
            for (const auto rowid : *moved) {
                auto now = TRY((db.query_optional<std::int64_t, std::int64_t, std::string>(
                    "SELECT e.rowid, p.position_ms, p.updated_at"
                    " FROM playback_checkpoints p JOIN episodes e ON e.id = p.episode_id WHERE p.rowid = ?1",
                    rowid)));
                // Recorded even when the query finds nothing: the empty value tells apply() to
                // take away what this row used to hold.
                auto& held = changes.checkpoint_rows.emplace_back(rowid, std::nullopt).second;
                if (now) {
                    auto& [episode, position, updated_at] = *now;
                    held.emplace(episode, Checkpoint{position, std::move(updated_at), rowid});
                }
            }
        } else {
            changes.checkpoints = TRY(read_checkpoints(db));
        }
    }
    if (changed("queue_entries")) changes.queued = TRY(read_queued(db));
    if (changed("saved_episodes")) changes.saved = TRY(read_saved(db));

    TextMap<std::uint32_t> new_index;
    // Show numbers in the gathered rows must fit the shows as they will be after apply(), so a
    // changed table gets its own index here and an unchanged one uses the present index.
    const TextMap<std::uint32_t>* index = &show_index_;
    if (changes.shows) {
        for (std::uint32_t i = 0; i < changes.shows->size(); ++i) new_index.emplace((*changes.shows)[i].id, i);
        index = &new_index;
        // Rows whose show is gone, and rows whose show was missing, are read again.
        std::vector<bool> gone(shows_.size(), false);
        bool any_gone = false;
        for (std::uint32_t i = 0; i < shows_.size(); ++i) {
            // Shows are matched by id, not by place: a show that merely moved to another number is
            // not gone.
            if (!new_index.contains(shows_[i].id)) any_gone = gone[i] = true;
        }
        if (any_gone) {
            for (const auto& source : sources_) {
                if (gone[source.show]) dirty.push_back(source.rowid);
            }
        }
        // An episode may have been stored before its show was, and a new show leaves the episode's
        // row unchanged, so the log alone would not bring it in.
        for (const auto& [rowid, flag] : orphans_) dirty.push_back(rowid);
        // Rows of a vanished show may also be in the log's answer. A duplicate would matter:
        // apply() can't find a row it has just appended through row_of(), so it would append a new
        // row twice.
        sort_unique(dirty);
    }

    changes.rows.reserve(dirty.size());
    for (const auto rowid : dirty) {
        Changes::Row change;
        change.rowid = rowid;
        // Left joins, so an episode without checkpoint, queue entry or saved mark still gives a
        // row. The added columns follow the 12 of ROW_COLUMNS: position 12, its time 13, queued
        // 14, saved time 15, the saved mark's rowid 16 and the checkpoint's rowid 17.
        auto st = TRY(db.prepare("SELECT " ROW_COLUMNS ", p.position_ms, p.updated_at,"
                                 " qe.episode_id IS NOT NULL, sve.saved_at, sve.rowid, p.rowid"
                                 " FROM episodes e LEFT JOIN playback_checkpoints p ON p.episode_id = e.id"
                                 " LEFT JOIN queue_entries qe ON qe.episode_id = e.id"
                                 " LEFT JOIN saved_episodes sve ON sve.episode_id = e.id"
                                 " WHERE e.rowid = ?1"));
        TRY(st.bind_all(rowid));
        // With no row found, the kind stays Gone, its initial value.
        if (TRY(st.step())) {
            change.unplayed_current = TRY(st.get<std::int64_t>(UnplayedCurrentColumn)) != 0;
            const auto show_id = TRY(st.get_text_view(ShowColumn));
            auto it = index->find(show_id);
            if (it == index->end()) {
                // Its own fields are not needed, but its checkpoint and marks are still read
                // below, since an orphan can count as in progress.
                change.kind = Changes::Kind::Orphan;
            } else {
                change.kind = Changes::Kind::Listed;
                change.show = it->second;
                change.row.subscription_id = std::string(show_id);
                TRY(read_own_fields(st, change.row));
                change.artwork_url = TRY(st.get<std::optional<std::string>>(ArtworkColumn));
            }
            if (auto position = TRY(st.get<std::optional<std::int64_t>>(RowColumnCount))) {
                change.checkpoint = Checkpoint{*position, TRY(st.get<std::string>(RowColumnCount + 1)),
                                               TRY(st.get<std::int64_t>(RowColumnCount + 5))};
            }
            change.queued = TRY(st.get<bool>(RowColumnCount + 2));
            if (auto saved_at = TRY(st.get<std::optional<std::string>>(RowColumnCount + 3))) {
                change.saved = SavedMark{std::move(*saved_at), TRY(st.get<std::int64_t>(RowColumnCount + 4))};
            }
        }
        changes.rows.push_back(std::move(change));
    }
    return {};
}

// Has no step that returns an error; the reading is over by now. Shows come first, because later
// steps use the new numbers, then the tables beside the rows, then the changed rows. Positions in
// rows_ stay fixed until sort_rows() near the end, so the row index stays usable for the rows
// present at the start.
void LibraryLists::apply(Changes& changes) {
    const bool anything = changes.shows || changes.artwork_cache || changes.checkpoints ||
                          !changes.checkpoint_rows.empty() || changes.queued || changes.saved || !changes.rows.empty();
    // Returning here leaves revision_ as it is, so an unchanged revision means the lists were not
    // altered.
    if (!anything) return;
    std::vector<bool> removed;
    std::vector<bool> moved;
    bool reorder = false;
    bool all_artwork = false;

    if (changes.shows) {
        std::vector<Show> shows = std::move(*changes.shows);
        TextMap<std::uint32_t> index;
        for (std::uint32_t i = 0; i < shows.size(); ++i) index.emplace(shows[i].id, i);
        // Old show number to new one. If shows A, B, C become A, C, the table is 0, none, 1, and
        // rows of C go from show 2 to show 1.
        std::vector<std::uint32_t> remap(shows_.size(), UINT32_MAX);
        std::vector<bool> retitled(shows_.size(), false);
        for (std::uint32_t i = 0; i < shows_.size(); ++i) {
            if (auto it = index.find(shows_[i].id); it != index.end()) {
                remap[i] = it->second;
                retitled[i] = shows[it->second].title != shows_[i].title;
            }
        }
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            auto& source = sources_[r];
            const auto old = source.show;
            if (remap[old] == UINT32_MAX) continue; // read again below
            source.show = remap[old];
            if (retitled[old]) rows_[r].show_title = shows[source.show].title;
        }
        shows_ = std::move(shows);
        show_index_ = std::move(index);
        // Show numbers and possibly their artwork addresses differ now, so show_artwork_ has to be
        // built again and the rows' choices with it.
        all_artwork = true;
    }
    if (changes.artwork_cache) {
        artwork_cache_ = std::move(*changes.artwork_cache);
        // What was found out about paths under the old table is dropped, so the paths are checked
        // again.
        memo_ = ArtworkMemo();
        all_artwork = true;
    }
    if (changes.checkpoints) {
        auto& fresh = *changes.checkpoints;
        for (const auto& [rowid, checkpoint] : fresh) {
            auto old = checkpoints_.find(rowid);
            // The comparison needs the old table, so it is replaced after both loops. Rows whose
            // position is the same are left alone, even if the time of saving changed.
            if (old != checkpoints_.end() && old->second.position_ms == checkpoint.position_ms) continue;
            if (auto r = row_of(rowid)) rows_[*r].position_ms = checkpoint.position_ms;
        }
        for (const auto& [rowid, checkpoint] : checkpoints_) {
            if (fresh.contains(rowid)) continue;
            if (auto r = row_of(rowid)) rows_[*r].position_ms = 0;
        }
        checkpoints_ = std::move(fresh);
        index_checkpoints();
    }
    // First what the checkpoint row used to hold is undone, then what it holds now is set. If row
    // 7 held episode 40 and row 9 replaces it, both reported, 7 resets the position to 0 and 9
    // then sets the new one.
    for (auto& [checkpoint_row, held] : changes.checkpoint_rows) {
        if (auto was = checkpoint_episodes_.find(checkpoint_row); was != checkpoint_episodes_.end()) {
            // Copied out, because drop_checkpoint() erases the entry `was` points to.
            const auto episode = was->second;
            auto old = checkpoints_.find(episode);
            if (old != checkpoints_.end() && old->second.rowid == checkpoint_row) {
                drop_checkpoint(episode);
                if (auto r = row_of(episode)) rows_[*r].position_ms = 0;
            } else {
                // The episode has moved on to another checkpoint row, so its position stays and
                // just the outdated link goes.
                checkpoint_episodes_.erase(was);
            }
        }
        if (held) {
            set_checkpoint(held->first, held->second);
            if (auto r = row_of(held->first)) rows_[*r].position_ms = held->second.position_ms;
        }
    }
    // Compares old and new marks and flips the flag where membership changed: first for newly
    // marked rows, then for rows no longer marked. Entries that are not listed have no row to flag
    // but stay in the set, which is replaced once both loops are done.
    auto apply_marks = [&](auto& fresh, auto& marks, bool EpisodeRow::*flag) {
        if (!fresh) return;
        for (const auto& entry : *fresh) {
            const auto rowid = rowid_of(entry);
            if (auto r = row_of(rowid); r && !marks.contains(rowid)) rows_[*r].*flag = true;
        }
        for (const auto& entry : marks) {
            const auto rowid = rowid_of(entry);
            if (auto r = row_of(rowid); r && !fresh->contains(rowid)) rows_[*r].*flag = false;
        }
        marks = std::move(*fresh);
    };
    apply_marks(changes.queued, queued_, &EpisodeRow::queued);
    apply_marks(changes.saved, saved_, &EpisodeRow::saved);

    // Must precede any choose_row_artwork() below, which falls back on the show's choice.
    if (all_artwork) choose_show_artwork();
    removed.assign(rows_.size(), false);
    moved.assign(rows_.size(), false);
    for (auto& change : changes.rows) {
        // Looks in the index as it stood before this loop. Removed rows are merely flagged and new
        // ones appended, so positions found here stay right throughout.
        const auto existing = row_of(change.rowid);
        const bool same_id = existing && change.kind == Changes::Kind::Listed && rows_[*existing].id == change.row.id;
        // Done while rows_ still has the old id, since the index entry is found by that id's hash.
        // A row that is gone or orphaned leaves the id index the same way.
        if (existing && !same_id) unindex_id(rows_[*existing].id, change.rowid);
        if (change.kind == Changes::Kind::Listed && !same_id) index_id(change.row.id, change.rowid);
        if (change.kind != Changes::Kind::Listed) {
            if (existing) {
                removed[*existing] = true;
                reorder = true;
            }
        }
        // SQLite may give a deleted row's rowid to a later episode, so nothing kept under this
        // number may stay behind.
        if (change.kind == Changes::Kind::Gone) {
            orphans_.erase(change.rowid);
            drop_checkpoint(change.rowid);
            queued_.erase(change.rowid);
            saved_.erase(change.rowid);
            continue;
        }
        // The row's own joins decide its position and marks.
        if (change.checkpoint) {
            set_checkpoint(change.rowid, *change.checkpoint);
        } else {
            drop_checkpoint(change.rowid);
        }
        // An episode deleted and stored again can get a new rowid while queue_entries, which
        // refers to it by id, does not change. The queue is then not read again, and this is what
        // marks the new rowid; the saved mark below works likewise.
        if (change.queued) {
            queued_.insert(change.rowid);
        } else {
            queued_.erase(change.rowid);
        }
        if (change.saved) {
            saved_[change.rowid] = *change.saved;
        } else {
            saved_.erase(change.rowid);
        }
        if (change.kind == Changes::Kind::Orphan) {
            orphans_[change.rowid] = change.unplayed_current;
            continue;
        }
        orphans_.erase(change.rowid);
        EpisodeRow& row = change.row;
        // shows_ is already the new table here, the one change.show was numbered by.
        row.show_title = shows_[change.show].title;
        row.position_ms = change.checkpoint ? change.checkpoint->position_ms : 0;
        row.queued = change.queued;
        row.saved = change.saved.has_value();
        const RowSource source{change.rowid, change.show, intern_art(change.artwork_url), change.unplayed_current};
        std::size_t at = 0;
        if (existing) {
            at = *existing;
            // The order depends on the date and the rowid, and the rowid is the same for an
            // existing row, so a new title or mark needs no sorting.
            if (rows_[at].published_at != row.published_at) {
                moved[at] = true;
                reorder = true;
            }
            // Keep the chosen artwork's storage when it stays the same.
            row.artwork_path = std::move(rows_[at].artwork_path);
            rows_[at] = std::move(row);
            sources_[at] = source;
        } else {
            at = rows_.size();
            rows_.push_back(std::move(row));
            sources_.push_back(source);
            // Both flag vectors grow with rows_, so that sort_rows() can look up every position in
            // them.
            removed.push_back(false);
            moved.push_back(true);
            reorder = true;
        }
        choose_row_artwork(at);
    }
    if (all_artwork) {
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            // A removed row may still carry the number of a vanished show, which can lie past the
            // end of show_artwork_; it must not be used.
            if (!removed[r]) choose_row_artwork(r);
        }
    }
    // Without a removal, an addition or a changed date, each row keeps its place and the index
    // still fits.
    if (reorder) {
        sort_rows(removed, moved);
        index_rows();
    }
    recount();
    ++revision_;
}

// Rows not marked moved are in order already; the moved ones are sorted and merged in, the
// removed ones dropped.
void LibraryLists::sort_rows(const std::vector<bool>& removed, const std::vector<bool>& moved) {
    const auto count = static_cast<std::uint32_t>(rows_.size());
    // Dated rows come before undated ones, then the packed words decide, then the full date, then
    // the higher rowid. The rowid makes the order strict, so two different rows never compare as
    // equal.
    auto before = [&](const SortKey& a, const SortKey& b) {
        if (a.dated != b.dated) return a.dated;
        if (a.high != b.high) return a.high > b.high;
        if (a.low != b.low) return a.low > b.low;
        if (a.dated) {
            if (int c = rows_[a.index].published_at->compare(*rows_[b.index].published_at); c != 0) return c > 0;
        }
        return sources_[a.index].rowid > sources_[b.index].rowid;
    };
    std::vector<SortKey> kept;
    std::vector<SortKey> sorted;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!removed.empty() && removed[i]) continue;
        (moved[i] ? sorted : kept).push_back(sort_key(rows_[i], i));
    }
    std::sort(sorted.begin(), sorted.end(), before);
    std::vector<SortKey> order;
    order.reserve(kept.size() + sorted.size());
    // With ten rows changed among 50,000, ten are sorted and the rest is a single pass.
    std::merge(kept.begin(), kept.end(), sorted.begin(), sorted.end(), std::back_inserter(order), before);
    // Rows are moved out after the whole order is known, since the comparison reads dates from
    // rows_ through the keys' indexes.
    std::vector<EpisodeRow> rows;
    std::vector<RowSource> sources;
    rows.reserve(order.size());
    sources.reserve(order.size());
    for (const auto& key : order) {
        rows.push_back(std::move(rows_[key.index]));
        sources.push_back(sources_[key.index]);
    }
    rows_ = std::move(rows);
    sources_ = std::move(sources);
}

// Chooses between an array indexed by rowid and a hash map, depending on how spread out the rowids
// are.
void LibraryLists::index_rows() {
    std::int64_t low = 0, high = 0;
    for (const auto& source : sources_) {
        low = std::min(low, source.rowid);
        high = std::max(high, source.rowid);
    }
    // The array may be about four times as long as the list, plus 4096 slots. With 1,000 rows the
    // limit is 8,096: a highest rowid of 8,095 still gets the array, 8,096 the map. A negative
    // rowid can't be an array index and also leads to the map.
    dense_ = low >= 0 && static_cast<std::uint64_t>(high) < 4 * sources_.size() + 4096;
    dense_index_.clear();
    sparse_index_.clear();
    if (dense_) {
        // UINT32_MAX marks a rowid that has no row. An empty list gets a single such slot, for
        // rowid 0.
        dense_index_.assign(static_cast<std::size_t>(high + 1), UINT32_MAX);
        for (std::uint32_t i = 0; i < sources_.size(); ++i) dense_index_[static_cast<std::size_t>(sources_[i].rowid)] = i;
    } else {
        sparse_index_.reserve(sources_.size());
        for (std::uint32_t i = 0; i < sources_.size(); ++i) sparse_index_.emplace(sources_[i].rowid, i);
    }
}

// None for an orphan, a deleted episode or an unknown rowid, so callers use it as the test for
// being listed. Rows appended since the last index_rows() are not found.
std::optional<std::uint32_t> LibraryLists::row_of(std::int64_t rowid) const {
    if (dense_) {
        if (rowid < 0 || static_cast<std::uint64_t>(rowid) >= dense_index_.size()) return std::nullopt;
        const auto index = dense_index_[static_cast<std::size_t>(rowid)];
        if (index == UINT32_MAX) return std::nullopt;
        return index;
    }
    if (auto it = sparse_index_.find(rowid); it != sparse_index_.end()) return it->second;
    return std::nullopt;
}

// An episode has one checkpoint row at most (its id is the key): a new row replaces the old one,
// whose deletion a REPLACE does not report.
void LibraryLists::set_checkpoint(std::int64_t episode_rowid, const Checkpoint& checkpoint) {
    auto [at, added] = checkpoints_.try_emplace(episode_rowid, checkpoint);
    if (!added) {
        // The replaced checkpoint row's link goes too; otherwise a later report of that row would
        // be taken to concern this episode.
        if (at->second.rowid != checkpoint.rowid) checkpoint_episodes_.erase(at->second.rowid);
        at->second = checkpoint;
    }
    checkpoint_episodes_[checkpoint.rowid] = episode_rowid;
}

void LibraryLists::drop_checkpoint(std::int64_t episode_rowid) {
    auto at = checkpoints_.find(episode_rowid);
    if (at == checkpoints_.end()) return;
    // The link is erased only if it still leads to this episode: the same checkpoint row may have
    // been assigned to another one in the meantime.
    if (auto row = checkpoint_episodes_.find(at->second.rowid); row != checkpoint_episodes_.end() && row->second == episode_rowid)
        checkpoint_episodes_.erase(row);
    checkpoints_.erase(at);
}

void LibraryLists::index_checkpoints() {
    checkpoint_episodes_.clear();
    checkpoint_episodes_.reserve(checkpoints_.size());
    for (const auto& [episode, checkpoint] : checkpoints_) checkpoint_episodes_[checkpoint.rowid] = episode;
}

// Stores the hash rather than the id, so the id is not held twice. Different ids can share a hash,
// which is why the lookups go through a range.
void LibraryLists::index_id(std::string_view episode_id, std::int64_t rowid) {
    id_index_.emplace(std::hash<std::string_view>{}(episode_id), rowid);
}

void LibraryLists::unindex_id(std::string_view episode_id, std::int64_t rowid) {
    auto [first, last] = id_index_.equal_range(std::hash<std::string_view>{}(episode_id));
    for (auto it = first; it != last; ++it) {
        // Matched by rowid, so other episodes under the same hash keep their entries.
        if (it->second == rowid) {
            id_index_.erase(it);
            return;
        }
    }
}

const EpisodeRow* LibraryLists::find(std::string_view episode_id) const {
    auto [first, last] = id_index_.equal_range(std::hash<std::string_view>{}(episode_id));
    for (auto it = first; it != last; ++it) {
        // The full id is compared to rule out a shared hash. The pointer leads into rows_ and
        // holds until the next refresh that changes the lists.
        if (auto r = row_of(it->second); r && rows_[*r].id == episode_id) return &rows_[*r];
    }
    return nullptr;
}

// Leaves a show without a path when it has no artwork address, when the address is not in the
// cache table or when the check yields nothing.
void LibraryLists::choose_show_artwork() {
    show_artwork_.assign(shows_.size(), std::nullopt);
    for (std::size_t i = 0; i < shows_.size(); ++i) {
        if (!shows_[i].artwork_url) continue;
        if (auto file = artwork_cache_.find(*shows_[i].artwork_url); file != artwork_cache_.end()) {
            show_artwork_[i] = memo_.check(file->second);
        }
    }
}

// The episode's own cached artwork when usable, else the show's (choose_artwork).
void LibraryLists::choose_row_artwork(std::size_t row) {
    const auto& source = sources_[row];
    const SharedPath* chosen = &show_artwork_[source.show];
    // Declared out here because `chosen` may point to it until the assignment at the end.
    SharedPath own;
    if (source.episode_art != no_art) {
        if (auto file = artwork_cache_.find(art_urls_[source.episode_art]); file != artwork_cache_.end()) {
            own = memo_.check(file->second);
            if (own) chosen = &own;
        }
    }
    rows_[row].artwork_path = *chosen;
}

// Counts anew from the lists instead of adjusting the old numbers. Needs rows_ sorted, for the
// newest dates, and the row index up to date, for the checkpoints.
void LibraryLists::recount() {
    show_unplayed_.assign(shows_.size(), 0);
    show_newest_.assign(shows_.size(), std::nullopt);
    std::vector<bool> seen(shows_.size(), false);
    unplayed_total_ = 0;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const auto& source = sources_[r];
        if (source.unplayed_current) {
            ++show_unplayed_[source.show];
            ++unplayed_total_;
        }
        // Newest first: a show's first row holds its greatest date, if it has any.
        if (!seen[source.show]) {
            seen[source.show] = true;
            show_newest_[source.show] = rows_[r].published_at;
        }
    }
    // Orphans belong to no known show, so the total can exceed the sum of the shows' counts: two
    // shows with 3 and 4 unplayed and one unplayed current orphan make 8.
    for (const auto& [rowid, unplayed_current] : orphans_) unplayed_total_ += unplayed_current ? 1 : 0;
    in_progress_total_ = 0;
    for (const auto& [rowid, checkpoint] : checkpoints_) {
        // A checkpoint at the very start does not count as progress.
        if (checkpoint.position_ms <= 0) continue;
        bool counts = false;
        if (auto r = row_of(rowid)) {
            counts = sources_[*r].unplayed_current;
        } else if (auto orphan = orphans_.find(rowid); orphan != orphans_.end()) {
            counts = orphan->second;
        }
        in_progress_total_ += counts ? 1 : 0;
    }
}

Result<std::vector<EpisodeRow>> LibraryLists::in_progress(std::uint64_t limit) const {
    // SQLite's integers are signed 64-bit, so a larger limit is refused as it would be when bound
    // to a query.
    if (limit > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return base::fail(fmt::format("parameter 1 is out of range: {}", limit));
    }
    // "ORDER BY p.updated_at DESC, e.rowid DESC": the most recently saved position first.
    struct Candidate {
        // Points into checkpoints_, which does not change during this call, and saves copying the
        // times for the sort.
        const std::string* updated_at;
        std::int64_t rowid;
        std::uint32_t row;
    };
    std::vector<Candidate> candidates;
    for (const auto& [rowid, checkpoint] : checkpoints_) {
        if (checkpoint.position_ms <= 0) continue;
        auto r = row_of(rowid);
        // Orphans are skipped here though in_progress_total_ counts them, so the list can be
        // shorter than that number even without a limit.
        if (!r || !sources_[*r].unplayed_current) continue;
        candidates.push_back({&checkpoint.updated_at, rowid, *r});
    }
    auto later = [](const Candidate& a, const Candidate& b) {
        if (int c = a.updated_at->compare(*b.updated_at); c != 0) return c > 0;
        return a.rowid > b.rowid;
    };
    // With a limit of 10 and 3 candidates this is 3, which keeps the end of the partial sort
    // inside the vector. A limit of 0 gives an empty list.
    const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(limit, candidates.size()));
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(), later);
    std::vector<EpisodeRow> rows;
    rows.reserve(kept);
    // Copies, unlike the pointers from show_rows() and marked_rows(), so the result outlasts a
    // refresh.
    for (std::size_t i = 0; i < kept; ++i) rows.push_back(rows_[candidates[i].row]);
    return rows;
}

// Walks the whole list, which keeps the newest-first order without sorting. An unknown show gives
// an empty result, the same as a show without episodes.
std::vector<const EpisodeRow*> LibraryLists::show_rows(std::string_view subscription_id) const {
    std::vector<const EpisodeRow*> rows;
    auto it = show_index_.find(subscription_id);
    if (it == show_index_.end()) return rows;
    const auto show = it->second;
    for (std::size_t r = 0; r < sources_.size(); ++r) {
        if (sources_[r].show == show) rows.push_back(&rows_[r]);
    }
    return rows;
}

template <class M>
std::vector<const EpisodeRow*> LibraryLists::marked_rows(const M& marks) const {
    std::vector<std::uint32_t> at;
    for (const auto& entry : marks) {
        if (auto r = row_of(rowid_of(entry))) at.push_back(*r);
    }
    // Positions in ascending order are the list's own order, newest first; the marks themselves
    // come out of their container in no useful order.
    std::sort(at.begin(), at.end());
    std::vector<const EpisodeRow*> rows;
    rows.reserve(at.size());
    for (const auto r : at) rows.push_back(&rows_[r]);
    return rows;
}

// In the list's order, by date, not in the order of the queue.
std::vector<const EpisodeRow*> LibraryLists::queued_rows() const { return marked_rows(queued_); }
std::vector<const EpisodeRow*> LibraryLists::saved_rows() const { return marked_rows(saved_); }

// "ORDER BY sv.saved_at DESC, sv.rowid DESC", over the saved episodes that are listed.
std::vector<std::string> LibraryLists::saved_ids() const {
    std::vector<std::pair<const SavedMark*, std::uint32_t>> listed;
    for (const auto& [rowid, mark] : saved_) {
        if (auto r = row_of(rowid)) listed.emplace_back(&mark, *r);
    }
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
        if (int c = a.first->saved_at.compare(b.first->saved_at); c != 0) return c > 0;
        // The rowid is the saved mark's own, not the episode's: of two saved at the same time, the
        // mark with the higher rowid comes first.
        return a.first->rowid > b.first->rowid;
    });
    std::vector<std::string> ids;
    ids.reserve(listed.size());
    for (const auto& [mark, r] : listed) ids.push_back(rows_[r].id);
    return ids;
}

std::uint64_t LibraryLists::unplayed_count(std::string_view subscription_id) const {
    if (auto it = show_index_.find(subscription_id); it != show_index_.end()) return show_unplayed_[it->second];
    return 0;
}

const std::optional<std::string>& LibraryLists::newest(std::string_view subscription_id) const {
    // The function returns a reference, so an unknown show needs an empty value that outlives the
    // call.
    static const std::optional<std::string> none;
    if (auto it = show_index_.find(subscription_id); it != show_index_.end()) return show_newest_[it->second];
    return none;
}

// The shows come straight from the database, the counts and newest dates from the lists. A show
// added since the last refresh therefore appears with no unplayed episodes and no date.
Result<std::vector<SubscriptionSummary>> subscriptions(Store& store, SubscriptionOrder order,
                                                       const LibraryLists& lists) {
    auto st = TRY(store.db().prepare(
        "SELECT s.id, s.title, s.feed_url, (SELECT path FROM artwork_cache WHERE url = s.artwork_url),"
        " COALESCE(ss.pinned, 0), s.description, s.author"
        " FROM subscriptions s LEFT JOIN subscription_settings ss ON ss.subscription_id = s.id"));
    std::vector<SubscriptionSummary> rows;
    paths::Normalizer normalizer;
    while (TRY(st.step())) {
        SubscriptionSummary s;
        s.id = TRY(st.get<std::string>(0));
        s.title = TRY(st.get<std::string>(1));
        s.feed_url = TRY(st.get<std::string>(2));
        // Null when the show has no artwork address or the address is not cached. The normalizer
        // is shared by all the rows of this call.
        s.artwork_path = choose_artwork(std::nullopt, TRY(st.get<std::optional<std::string>>(3)), nullptr, &normalizer).to_optional();
        s.pinned = TRY(st.get<bool>(4));
        s.description = TRY(st.get<std::string>(5));
        s.author = TRY(st.get<std::string>(6));
        rows.push_back(std::move(s));
    }
    recount_subscriptions(rows, order, lists);
    return rows;
}

// Works on rows read earlier, so counts and order can follow a refresh without querying the shows
// again.
void recount_subscriptions(std::vector<SubscriptionSummary>& rows, SubscriptionOrder order, const LibraryLists& lists) {
    for (auto& s : rows) s.unplayed_count = lists.unplayed_count(s.id);
    // SUBSCRIPTIONS_BY_ACTIVITY and SUBSCRIPTIONS_BY_TITLE; titles and ids compare byte-wise.
    auto by_title = [](const SubscriptionSummary& a, const SubscriptionSummary& b) {
        if (int c = a.title.compare(b.title); c != 0) return c < 0;
        return a.id < b.id;
    };
    if (order == SubscriptionOrder::ByTitle) {
        std::sort(rows.begin(), rows.end(), [&](const SubscriptionSummary& a, const SubscriptionSummary& b) {
            if (a.pinned != b.pinned) return a.pinned;
            return by_title(a, b);
        });
        return;
    }
    std::vector<const std::optional<std::string>*> newest;
    // Looked up once per row before sorting, as the comparison would otherwise search by id each
    // time. The pointers lead into the lists or to the shared empty value, so moving the rows does
    // not disturb them.
    for (const auto& row : rows) newest.push_back(&lists.newest(row.id));
    std::vector<std::size_t> positions(rows.size());
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    // Sorts positions, not rows, to keep `newest` matched to its row. Pinned shows come first,
    // then those with a dated newest episode, latest first, then title and id.
    std::sort(positions.begin(), positions.end(), [&](std::size_t ia, std::size_t ib) {
        const auto& a = rows[ia];
        const auto& b = rows[ib];
        if (a.pinned != b.pinned) return a.pinned;
        const auto& na = *newest[ia];
        const auto& nb = *newest[ib];
        if (na.has_value() != nb.has_value()) return na.has_value();
        if (na) {
            if (int c = na->compare(*nb); c != 0) return c > 0;
        }
        return by_title(a, b);
    });
    std::vector<SubscriptionSummary> sorted;
    sorted.reserve(rows.size());
    for (auto i : positions) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

// The first three numbers count table rows at the time of the call, including queue and saved
// entries whose episode is not listed; the others are as of the last refresh.
Result<LibraryCounts> library_counts(Store& store, const LibraryLists& lists) {
    auto [subs, queued, saved] = TRY((store.db().query_one<std::uint64_t, std::uint64_t, std::uint64_t>(
        "SELECT (SELECT COUNT(*) FROM subscriptions), (SELECT COUNT(*) FROM queue_entries),"
        " (SELECT COUNT(*) FROM saved_episodes)")));
    return LibraryCounts{subs, lists.episode_count(), queued, saved, lists.in_progress_total(), lists.unplayed_total()};
}

} // namespace store
