/*
 * Keeps the search view's state consistent while its answers arrive from workers. Library hits and
 * directory results share one SearchState, and changes to them or to the scope are followed by
 * refresh_search_rows, so that the selection is an index into current rows. Requests carry numbers
 * from counters on Desktop, which outlive any single SearchState, so a late answer can be told
 * from the one awaited. Opening a hit leaves the search, while a directory show opens a preview,
 * or its own page when it is already subscribed.
 */
#include "desktop/search/search.hpp"

#include "base/unicode.hpp"
#include "desktop/jobs/feed_refresh.hpp"
#include "desktop/jobs/searches.hpp"
#include "desktop/library/artwork.hpp"
#include "desktop/library/refresh.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/search/preview_subscribe.hpp"
#include "desktop/search/search_results.hpp"
#include "desktop/text_input/text_input_view.hpp"

#include <algorithm>

namespace desktop {

std::size_t refresh_search_rows(Desktop& d) {
    if (!d.search) return 0;
    SearchState& s = *d.search;
    // Rows hold indices into the hits and results, so they must be rebuilt whenever those, the
    // scope or the open sections change.
    s.rows = search_results::build_rows(s.local_hits, s.directory_results.size(), d.search_scope, s.show_all, s.notes_open);
    return s.rows.size();
}

namespace {

std::vector<std::string> artwork_of(const std::vector<directory::DirectoryShow>& shows) {
    std::vector<std::string> urls;
    for (const auto& show : shows) {
        if (show.artwork_url) urls.push_back(*show.artwork_url);
    }
    return urls;
}

void select_first_search_row(Desktop& d) {
    d.search_selection = refresh_search_rows(d) > 0 ? std::optional<std::size_t>(0) : std::nullopt;
}

} // namespace

void set_search_scope(Desktop& d, SearchScope scope, DesktopCx& cx) {
    if (d.search_scope == scope) return;
    d.search_scope = scope;
    d.search_scroll.scroll_to_top();
    if (!d.search) d.search_selection.reset();
    else select_first_search_row(d);

    // Edits made in the Library scope do not ask the directory, so switching away from it has to
    // catch up here. Results already present, or a request under way, are left alone.
    if (scope != SearchScope::Library && d.search && d.search->directory_results.empty() && !d.search->directory_in_flight) {
        SearchState& s = *d.search;
        if (const auto* cached = d.directory_cache.cached_results(s.query)) {
            s.directory_results = *cached;
            // Records which query the results answer, as they can otherwise be kept over from an
            // earlier one.
            s.directory_query = s.query;
            s.directory_error.reset();
            select_first_search_row(d);
            if (auto urls = artwork_of(s.directory_results); !urls.empty())
                search_artwork_previews(d, std::move(urls), d.theme.metric_50);
        } else if (directory::live_search_ready(s.query, d.live_search_enabled, d.live_search_paused_until, d.now())) {
            // Copied because search_directory replaces the state that s refers to.
            const std::string query = s.query;
            search_directory(d, query, false, cx);
            return;
        }
    }
    cx.notify();
}

void request_library_hits(Desktop& d, SearchState& search) {
    // The state remembers the number of its own request; apply_library_hits compares against it.
    search.hits_request = ++d.library_hits_generation;
    search.hits_in_flight = true;
    (void)worker::start_library_search(d.deps.spawn, d.search_hits.sender(),
                                       {search.hits_request, d.db_path, search.query, search_hit_limit});
}

bool apply_library_hits(Desktop& d, worker::LibrarySearchResult result) {
    // A state rebuilt for another query has a newer number, so the answer to the older text is
    // dropped here.
    if (!d.search || d.search->hits_request != result.generation) return false;
    // A failed search lists no hits, as a search that found none.
    d.search->local_hits = result.outcome ? std::move(*result.outcome) : std::vector<library_search::LibrarySearchHit>{};
    d.search->hits_in_flight = false;
    const std::size_t rows = refresh_search_rows(d);
    // Keeps the selection where possible: row 7 of a list that now has 4 rows becomes row 3, no
    // selection becomes row 0, and an empty list has none.
    d.search_selection = rows == 0 ? std::nullopt : std::optional<std::size_t>(std::min(d.search_selection.value_or(0), rows - 1));
    return true;
}

void search_directory(Desktop& d, std::string_view query, bool explicit_search, DesktopCx& cx) {
    const std::string trimmed(base::unicode::trim(query));
    if (trimmed.empty() || d.search_scope == SearchScope::Library) return;

    // Raised only after the checks above, so a call that does nothing leaves a running directory
    // search valid.
    const std::uint64_t generation = ++d.directory_generation;

    SearchState next;
    next.query = trimmed;
    bool same_query = false;
    // The old hits and results move into the new state so the list does not go blank while the
    // workers run. directory_query moves with the results, since they still answer that query.
    if (d.search) {
        next.local_hits = std::move(d.search->local_hits);
        next.directory_results = std::move(d.search->directory_results);
        next.directory_query = std::move(d.search->directory_query);
        // For an unchanged query the number of the pending library request is kept as well, or its
        // answer would be dropped. The opened sections also stay open.
        if (d.search->query == trimmed) {
            same_query = true;
            next.hits_request = d.search->hits_request;
            next.hits_in_flight = d.search->hits_in_flight;
            next.show_all = d.search->show_all;
            next.notes_open = d.search->notes_open;
        }
    }
    // The hits of the same query stay (or are still on their way); another query asks again.
    if (!same_query) request_library_hits(d, next);
    next.generation = generation;
    next.directory_in_flight = true;
    const std::optional<std::size_t> previous = d.search_selection;
    d.search = std::move(next);

    const std::size_t rows = refresh_search_rows(d);
    // The position is kept within the new list: row 8 with 6 rows left becomes row 5. Without an
    // earlier selection the first row is taken.
    if (rows == 0) d.search_selection.reset();
    else d.search_selection = previous ? std::min(*previous, rows - 1) : 0;

    // Only automatic searches are stamped, so one asked for explicitly does not delay the next
    // live search in search_changed.
    if (!explicit_search) d.directory_search_at = d.now();
    (void)worker::start_directory_search(d.deps.spawn, d.directory_search.sender(),
                                         {.query = trimmed,
                                          .generation = generation,
                                          .explicit_search = explicit_search,
                                          .host = directory_host(d.deps)});
    cx.notify();
}

void open_search_hit(Desktop& d, const library_search::LibrarySearchHit& hit, DesktopCx& cx) {
    const store::EpisodeRow row = hit.episode; // the hit may live in the search state that goes now
    clear_search(d, cx);
    show_view(d, View::Sources, row.subscription_id, cx);
    // An episode counts as hidden unless it is current and unplayed, or has been started. A played
    // one at position 0 therefore turns the filter off, while a played one at 5000 ms leaves it
    // on.
    const bool hidden = !((row.current && !row.played) || row.position_ms > 0);
    if (d.current_only && hidden) {
        d.current_only = false;
        rebuild_episode_list(d);
    }
    d.selected_episode = row.id;
    // An episode without a place in the list is still selected for the detail pane; only the
    // scrolling is skipped.
    if (auto at = episode_list_position(d, row.id)) d.episode_list_scroll.scroll_to_item(*at);
    d.focus_pane = PaneFocus::Detail;
    if (d.compact_layout) d.compact_detail_open = true;
    queue_missing_artwork(d);
    cx.notify();
}

void load_show_preview(Desktop& d, std::string feed_url, std::string title, std::string artist, DesktopCx& cx) {
    // Checked before preview_generation moves, so a show already subscribed starts no download.
    if (const auto* s = find_subscription_by_feed(d, feed_url)) {
        open_show_at_episode(d, s->id, std::nullopt, cx);
        return;
    }
    const std::uint64_t request = ++d.preview_generation;
    d.preview_description_expanded = false;
    d.preview_page_scroll.scroll_to_top();
    ShowPreview preview;
    preview.feed_url = feed_url;
    preview.title = std::move(title);
    preview.author = std::move(artist);
    // Ties the preview to its request, so that an answer meant for a preview opened earlier can be
    // recognised.
    preview.request = request;
    preview.loading = true;
    d.show_preview = std::move(preview);
    (void)worker::start_show_preview(d.deps.spawn, d.preview_feeds.sender(), std::move(feed_url), request);
    cx.notify();
}

bool subscribe_selected_hit(Desktop& d, DesktopCx& cx) {
    // An open preview takes the key before the row selected in the results.
    if (d.show_preview) {
        subscribe_previewed_show(d, PreviewAction::Subscribe, std::nullopt, cx);
        return true;
    }
    if (d.focus_pane != PaneFocus::List || !d.search || !d.search_selection) return false;
    // Rebuilt first, so that the selection is tested against the rows as they are now.
    const std::size_t rows = refresh_search_rows(d);
    if (*d.search_selection >= rows) return false;
    const SearchRow row = d.search->rows[*d.search_selection];
    if (row.kind != SearchRow::Kind::DirectoryHit || row.item >= d.search->directory_results.size()) return false;
    std::string url = d.search->directory_results[row.item].feed_url;
    const bool subscribed = find_subscription_by_feed(d, url) != nullptr;
    // Nothing to start, but the key still counts as handled; false would let it toggle the saved
    // mark.
    if (subscribed || d.feeds_in_flight.contains(url)) return true;
    refresh_feeds(d, {std::move(url)}, false, cx);
    return true;
}

} // namespace desktop
