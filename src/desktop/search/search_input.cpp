/*
 * Turns typing, Enter and Escape into searches. An edit in the box replaces the SearchState, asks
 * a worker for library hits, and takes directory results from the cache or plans a delayed
 * request; Enter asks the directory at once. A delayed callback remembers the generation of its
 * edit and compares it on waking, so of a burst of edits only the last one searches. The palette
 * works the same way with its own generation and hits, but asks the library alone.
 */
#include "desktop/search/search_input.hpp"

#include "base/unicode.hpp"
#include "core/services/directory.hpp"
#include "core/services/library_search.hpp"
#include "desktop/jobs/searches.hpp"
#include "desktop/library/artwork.hpp"
#include "desktop/search/search.hpp"

#include <algorithm>

namespace desktop {

using text_input::TextInputEvent;

std::size_t visible_characters(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // decode_at moves pos past the character it reads, which is what ends the loop. The text
        // "a b c" gives 3.
        if (!base::unicode::is_white_space(base::unicode::decode_at(text, pos))) ++count;
    }
    return count;
}

namespace {

std::string trimmed_text(const InputView& input) {
    return input ? std::string(base::unicode::trim(input.read().content)) : std::string();
}

// The automatic directory search of one edit, once its delay is over.
void debounce_directory_search(const WeakDesktop& root, std::uint64_t generation, std::chrono::milliseconds delay,
                               ui::App& app) {
    app.executor().after(delay, [root, generation] {
        root.update([generation](Desktop& d, DesktopCx& cx) {
            // Checked again because the wait leaves time for another edit, an Enter, a cleared
            // search or a change of scope.
            if (d.search_generation != generation || !d.search || d.search_scope == SearchScope::Library) return;
            const std::string query = trimmed_text(d.search_input);
            // Another search may have filled the cache during the wait, and then no request is
            // needed.
            if (d.directory_cache.cached_results(query)) return;
            if (directory::live_search_ready(query, d.live_search_enabled, d.live_search_paused_until, d.now()))
                search_directory(d, query, false, cx);
        });
    });
}

void search_changed(Desktop& d, DesktopCx& cx) {
    const std::string query = trimmed_text(d.search_input);
    // An edit that leaves the trimmed query as it was (a blank typed around it, or the palette's
    // query put into the box after the palette started its search) keeps the search: its answer,
    // or an automatic search planned for it, still belongs to what the box says.
    if (d.search && d.search->query == query) return;
    const std::uint64_t generation = ++d.search_generation;
    if (query.empty()) {
        // Emptying the box must also outdate a directory search already running, or its answer
        // would still carry the newest generation.
        ++d.directory_generation;
        d.search.reset();
        d.search_selection.reset();
        d.search_scope = SearchScope::All;
        cx.notify();
        return;
    }

    // Moves on even when no directory request follows, because an answer to the previous text no
    // longer belongs to this state.
    const std::uint64_t directory_generation = ++d.directory_generation;

    // The library is searched on a worker; until its answer the hits of the text before stay.
    SearchState next;
    next.query = query;
    if (d.search) next.local_hits = std::move(d.search->local_hits);
    request_library_hits(d, next);
    bool from_cache = false;
    if (d.search_scope != SearchScope::Library) {
        if (const auto* cached = d.directory_cache.cached_results(query)) {
            next.directory_results = *cached;
            next.directory_query = query;
            from_cache = true;
        } else if (visible_characters(query) >= 3 && d.search) {
            // From three visible characters on, the previous results stay until new ones arrive,
            // with directory_query still naming the query they answer. Below that the section is
            // emptied: "a b" counts as 2.
            next.directory_results = d.search->directory_results;
            next.directory_query = d.search->directory_query;
        }
    }
    next.generation = directory_generation;
    // Must follow the last read of the old state above, which supplies the kept hits and results.
    d.search = std::move(next);
    // New text starts again at the first row, unlike search_directory, which keeps the position.
    d.search_selection = refresh_search_rows(d) > 0 ? std::optional<std::size_t>(0) : std::nullopt;

    if (from_cache) {
        std::vector<std::string> urls;
        for (const auto& show : d.search->directory_results) {
            if (show.artwork_url) urls.push_back(*show.artwork_url);
        }
        if (!urls.empty()) search_artwork_previews(d, std::move(urls), d.theme.metric_50);
    }

    const auto now = d.now();
    if (d.search_scope != SearchScope::Library && !from_cache &&
        directory::live_search_ready(query, d.live_search_enabled, d.live_search_paused_until, now)) {
        std::chrono::milliseconds delay = live_search_delay;
        if (d.directory_search_at) {
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - *d.directory_search_at);
            // The longer of the two waits wins. If the last automatic search was 500 ms ago, the
            // spacing leaves 1500 ms and that is used; if it was 1900 ms ago, only 100 ms are left
            // and the typing delay of 350 ms applies.
            delay = std::max(delay, live_search_spacing - since);
        }
        debounce_directory_search(cx.weak_view(), generation, delay, cx.app());
    }
    cx.notify();
}

} // namespace

void on_search_input(Desktop& d, const TextInputEvent& event, DesktopCx& cx) {
    switch (event) {
    case TextInputEvent::Changed: search_changed(d, cx); return;
    case TextInputEvent::Submit: {
        const std::string query = trimmed_text(d.search_input);
        if (query.empty()) {
            clear_search(d, cx);
        } else {
            // Cancels the live search planned for the last edit, which would otherwise ask the
            // directory again after this one.
            ++d.search_generation;
            // In the Library scope there is nothing to start, since the edit itself already asked
            // for the library hits.
            if (d.search_scope != SearchScope::Library) search_directory(d, query, true, cx);
        }
        d.focus_pane = PaneFocus::List;
        d.refocus_pending = true;
        cx.notify();
        return;
    }
    case TextInputEvent::Cancel:
        clear_search(d, cx);
        d.refocus_pending = true;
        cx.notify();
        return;
    }
}

void on_palette_input(Desktop& d, const TextInputEvent& event, DesktopCx& cx) {
    switch (event) {
    case TextInputEvent::Changed: {
        d.palette_query = d.palette_input ? d.palette_input.read().content : std::string();
        const std::string query(base::unicode::trim(d.palette_query));
        d.palette_selection = 0;
        const std::uint64_t generation = ++d.palette_generation;
        // Cleared at once, so hits for the previous text are not offered under the new one while
        // the delay and the search run.
        d.palette_hits.clear();
        if (!query.empty()) {
            // The request is built from values captured at the edit; on waking, the desktop is
            // asked only whether this edit is still the newest and the palette still open.
            cx.app().executor().after(
                palette_search_delay, [root = cx.weak_view(), sender = d.library_search.sender(), path = d.db_path, query, generation] {
                    root.update([&](Desktop& desk, DesktopCx&) {
                        if (desk.palette_generation != generation || !desk.palette_open) return;
                        (void)worker::start_library_search(desk.deps.spawn, sender, {generation, path, query});
                    });
                });
        }
        cx.notify();
        return;
    }
    case TextInputEvent::Submit:
        // Enter is only recorded here; this handler runs no command itself.
        d.palette_submit_pending = true;
        cx.notify();
        return;
    case TextInputEvent::Cancel:
        d.palette_open = false;
        // Stops a search still waiting, even if the palette is opened again before its delay ends.
        ++d.palette_generation;
        d.refocus_pending = true;
        cx.notify();
        return;
    }
}

} // namespace desktop
