/*
 * Builds the strip above the main pane as one row: a shrinking left half with the way back, title
 * and count, and a fixed right half with the buttons that fit what is shown. Both halves pick
 * their content by testing the same state in order (open preview, search, Browse, a single show,
 * other views), so they must be given the same arguments to agree. Drawing only reads a const
 * Desktop. Changes happen in click handlers wrapped by pane_click, which receive the Desktop
 * afresh when they run and so capture none of the references used for drawing.
 */
#include "desktop/library/artwork.hpp"
#include "desktop/library/opml_prompts.hpp"
#include "desktop/library/refresh.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/search/browse.hpp"
#include "desktop/search/chart_countries.hpp"
#include "desktop/search/navigation.hpp"
#include "desktop/search/search.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/views/main_pane.hpp"
#include "desktop/views/pane_buttons.hpp"
#include "ui/display_text.hpp"

#include <fmt/format.h>

namespace desktop::views {

using builders::IconName;
using builders::rgba_of;
using ui::Element;
using ui::div;

namespace {

// A title with no room for more than a few letters ("The…" beside a show page's buttons in a
// narrow pane) is left out rather than cut to a stub; the page below names what is shown.
Element title_text(const theme::Theme& t, std::string_view text) {
    // A zero minimum width and a shrink factor of 1 let the title give way while its neighbours
    // keep their size. The cut-off follows the font: with a text_md of 14 it is 4 * 14 = 56.
    return div()
        .min_w(0)
        .flex_shrink(1)
        .text_size(t.text_md)
        .text_color(rgba_of(t.foreground))
        .truncate()
        .min_cut_width(4 * t.text_md)
        .overflow_hidden()
        .child(ui::text(ui::display_line(text)));
}

// Neither shrinks nor wraps, so when the left half gets tight a count such as "12 found" stays
// whole and the title beside it loses the room.
Element secondary_text(const theme::Theme& t, std::string text) {
    return div()
        .flex_shrink_0()
        .text_size(t.text_xs)
        .text_color(rgba_of(t.dark_foreground))
        .whitespace_nowrap()
        .child(ui::text(text));
}

// A row of segments with dividers between them, clipped to its rounded box.
struct Segment {
    std::string id;
    // A view, not a copy: the text has to outlive the call to segmented. Both callers pass string
    // literals.
    std::string_view label;
    bool active = false;
    ui::ClickFn click;
};

// Takes the segments by value because it empties them: each id and click handler is moved into the
// element built for it.
Element segmented(const theme::Theme& t, std::vector<Segment> segments) {
    Element control = div()
                          .flex_row()
                          .items_center()
                          .flex_shrink_0()
                          .rounded(t.radius)
                          .border(t.metric_3)
                          .border_color(rgba_of(t.border))
                          .overflow_hidden();
    bool first = true;
    for (auto& s : segments) {
        // The divider goes before every segment but the first, so three segments get two dividers
        // and none touches the outer border. It has a width but no height of its own, and the row
        // centres its items, hence self_stretch.
        if (!first) control.child(div().w(t.metric_3).self_stretch().bg(rgba_of(t.border)));
        first = false;
        // The hover colour is computed here and captured by value, since the callback runs after
        // this function's theme reference is gone.
        control.child(div()
                          .id(std::move(s.id))
                          .px_(t.control_padding_x)
                          .py(t.control_padding_y)
                          .text_size(t.text_xs)
                          .whitespace_nowrap()
                          .cursor_pointer()
                          .bg(rgba_of(s.active ? t.accent_tint : t.hover))
                          .text_color(rgba_of(s.active ? t.foreground : t.dark_foreground))
                          .hover([c = rgba_of(t.pressed)](ui::Style& st) { st.bg(c); })
                          .on_click(std::move(s.click))
                          .child(ui::text(s.label)));
    }
    return control;
}

// The local hits with Library, the directory's with Directory, both with All.
std::size_t search_hit_count(const Desktop& d) {
    const std::size_t local = d.search->local_hits.size();
    const std::size_t directory = d.search->directory_results.size();
    switch (d.search_scope) {
    case SearchScope::Library: return local;
    case SearchScope::Directory: return directory;
    // A plain sum with no matching between the lists: 4 local hits and 6 from the directory give
    // 10, even if a show is in both.
    case SearchScope::All: return local + directory;
    }
    // Reached only if the scope holds none of the three named values.
    return 0;
}

// The back button's label in Browse: the level one step up.
std::string browse_up_label(const Desktop& d) {
    // The stack must not be empty: with no entries, size() - 2 below would wrap around to a huge
    // index. left_half checks this before calling.
    const auto& stack = d.browse.genre_stack;
    if (stack.size() == 1) return "Top podcasts";
    // The last entry is the level on screen, so its parent is the one before it: with two entries
    // this reads stack[0].
    const auto* genre = directory::find_genre(directory::genres(), stack[stack.size() - 2]);
    // An id that find_genre does not know still gets a usable label.
    return genre ? std::string(genre->name) : std::string("Category");
}

void set_filter(Desktop& d, bool current_only, DesktopCx& cx) {
    // Pressing the segment that is already active ends here, so the list is not rebuilt and keeps
    // its scroll position.
    if (d.current_only == current_only) return;
    // Stored before the rebuild, which is handed only the Desktop and so can learn the new choice
    // only from there.
    d.current_only = current_only;
    rebuild_episode_list(d);
    // Comes after the rebuild, because the old scroll position belonged to a list with other rows.
    d.episode_list_scroll.scroll_to_item(0, ui::ScrollStrategy::Top);
    queue_missing_artwork(d);
    cx.notify();
}

// The order of the branches matters. A preview can be open over search results or over Browse, so
// it is tested first, and show is read only once search and Browse are ruled out; it may be null.
Element left_half(const Desktop& d, const store::SubscriptionSummary* show, bool searching, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    Element left = div().flex_row().items_center().gap(t.space_8).flex_1().min_w(0).overflow_hidden();
    if (d.show_preview) {
        // The label names what closing the preview returns to: the results during a search,
        // otherwise the current Browse level. Closing is just resetting show_preview, after which
        // the later branches apply again.
        left.child(small_button(t, "back-to-search-results", IconName::ArrowLeft,
                                searching ? std::string("Results") : browse_title(d), "Esc")
                       .on_click(pane_click(rc.root, true, AfterClick::FocusRedraw,
                                            [](Desktop& desk, ui::Window&, DesktopCx&) { desk.show_preview.reset(); })));
        left.child(title_text(t, d.show_preview->title));
    } else if (searching) {
        left.child(title_text(t, "Search \u00b7 " + d.search->query));
        const std::size_t hits = search_hit_count(d);
        // A failed directory request counts as unsettled too, so in the All and Directory scopes
        // an error hides the count.
        const bool directory_settled = !d.search->directory_in_flight && !d.search->directory_error;
        // Avoids a total that is still growing: in All, 3 local hits show no count while the
        // directory is loading, then "8 found" once 5 more arrive. In Library the 3 show at once,
        // as the directory adds nothing there.
        if (hits > 0 && (d.search_scope == SearchScope::Library || directory_settled))
            left.child(secondary_text(t, fmt::format("{} found", hits)));
    } else if (d.view == View::Browse) {
        // An empty stack is the top of Browse, with no level to go up to.
        if (!d.browse.genre_stack.empty()) {
            left.child(small_button(t, "browse-up", IconName::ArrowLeft, browse_up_label(d), "Esc")
                           .on_click(pane_click(rc.root, true, AfterClick::Focus,
                                                [](Desktop& desk, ui::Window&, DesktopCx& cx) { browse_up(desk, cx); })));
        }
        left.child(title_text(t, browse_title(d)));
        // The number is how many entries are held now, so 40 entries read "Top 40" and an empty
        // chart shows no count.
        if (!d.browse.chart_entries.empty())
            left.child(secondary_text(t, fmt::format("Top {}", d.browse.chart_entries.size())));
    } else if (show) {
        left.child(small_button(t, "back-to-sources", IconName::ArrowLeft, "Sources")
                       .on_click(pane_click(rc.root, true, AfterClick::Focus, [](Desktop& desk, ui::Window&, DesktopCx& cx) {
                           show_view(desk, View::Sources, std::nullopt, cx);
                       })));
        left.child(title_text(t, show->title));
    } else {
        left.child(title_text(t, view_title(d.view)));
    }
    return left;
}

// Search and Browse return early, which keeps the filter and feed buttons further down out of
// those modes.
Element right_half(const Desktop& d, const store::SubscriptionSummary* show, bool searching, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    Element right = div().flex_row().items_center().gap(t.space_4).flex_shrink_0();
    if (searching) {
        // With a preview open the scope switch would act on a list that is not on screen, so only
        // Clear remains.
        if (!d.show_preview) {
            std::vector<Segment> scopes;
            for (auto [scope, name] : {std::pair{SearchScope::All, "All"}, std::pair{SearchScope::Library, "Library"},
                                       std::pair{SearchScope::Directory, "Directory"}}) {
                // The handler captures scope by value, as the loop variable is gone by the time of
                // a click. The name serves as both label and id suffix, giving "search-scope-All"
                // and so on.
                scopes.push_back({fmt::format("search-scope-{}", name), name, d.search_scope == scope,
                                  pane_click(rc.root, false, AfterClick::Nothing,
                                             [scope](Desktop& desk, ui::Window&, DesktopCx& cx) {
                                                 set_search_scope(desk, scope, cx);
                                             })});
            }
            right.child(div()
                            .flex_row()
                            .items_center()
                            .gap(t.space_4)
                            .child(segmented(t, std::move(scopes)))
                            .child(builders::key_hint("Tab", t, false)));
        }
        right.child(small_button(t, "toolbar-clear-search", IconName::Close, "Clear")
                        .on_click(pane_click(rc.root, true, AfterClick::Focus,
                                             [](Desktop& desk, ui::Window&, DesktopCx& cx) { clear_search(desk, cx); })));
        return right;
    }
    if (d.view == View::Browse) {
        // Returns the row empty, which leaves the full width to the preview's title.
        if (d.show_preview) return right;
        right.child(small_button(t, "browse-country", IconName::Settings, chart_country_name(d.directory_country))
                        .on_click(pane_click(rc.root, true, AfterClick::Nothing, [](Desktop& desk, ui::Window&, DesktopCx& cx) {
                            open_global_settings(desk, cx);
                        })));
        right.child(small_button(t, "browse-search", IconName::Search, "Search", "/")
                        .on_click(pane_click(rc.root, true, AfterClick::Nothing, [](Desktop& desk, ui::Window& w, DesktopCx&) {
                            // Moves the focus itself, so the click passes AfterClick::Nothing
                            // rather than Focus.
                            w.focus(desk.search_input.read().focus_handle);
                        })));
        right.child(small_button(t, "toolbar-add-feed", IconName::Plus, "Add by URL")
                        .on_click(pane_click(rc.root, true, AfterClick::Nothing,
                                             [](Desktop& desk, ui::Window&, DesktopCx& cx) { open_add_feed(desk, cx); })));
        return right;
    }
    if (show) {
        std::vector<Segment> filters;
        for (auto [current, id, label] : {std::tuple{true, "filter-show-current", "Current"},
                                          std::tuple{false, "filter-show-all", "All"}}) {
            // Comparing the flag with each segment's own value leaves exactly one active: when
            // current_only is true, "Current" matches and "All" does not.
            filters.push_back({id, label, d.current_only == current,
                               pane_click(rc.root, false, AfterClick::Focus,
                                          [current](Desktop& desk, ui::Window&, DesktopCx& cx) { set_filter(desk, current, cx); })});
        }
        right.child(div()
                        .flex_row()
                        .items_center()
                        .gap(t.space_4)
                        .child(segmented(t, std::move(filters)))
                        .child(builders::key_hint("c", t, false)));
    }
    right.child(small_button(t, "refresh-feeds", IconName::Refresh, d.refresh_outstanding > 0 ? "Refreshing\u2026" : "Refresh feeds")
                    .on_click(pane_click(rc.root, true, AfterClick::Nothing,
                                         [](Desktop& desk, ui::Window&, DesktopCx& cx) { refresh_all_feeds(desk, cx); })));
    const bool sources_grid = !d.show_preview && d.view == View::Sources && !d.active_source;
    if (sources_grid) {
        // Shares its id with the Browse button above. The two cannot meet in one toolbar, because
        // the Browse branch has already returned.
        right.child(small_button(t, "toolbar-add-feed", IconName::Plus, "Add by URL")
                        .on_click(pane_click(rc.root, true, AfterClick::Nothing,
                                             [](Desktop& desk, ui::Window&, DesktopCx& cx) { open_add_feed(desk, cx); })));
        right.child(small_button(t, "import-opml", IconName::Import, "Import")
                        .on_click(pane_click(rc.root, true, AfterClick::Nothing,
                                             [](Desktop& desk, ui::Window&, DesktopCx& cx) { prompt_import_opml(desk, cx); })));
        right.child(small_button(t, "export-opml", IconName::Export, "Export")
                        .on_click(pane_click(rc.root, true, AfterClick::Nothing,
                                             [](Desktop& desk, ui::Window&, DesktopCx& cx) { prompt_export_opml(desk, cx); })));
    }
    return right;
}

} // namespace

// show may be null, and is needed only during this call. Of the two halves only the left can
// shrink, so a narrow pane costs the title its room before any button on the right.
Element render_pane_toolbar(const Desktop& d, const store::SubscriptionSummary* show, bool searching, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    return div()
        .id("pane-toolbar")
        .flex_row()
        .items_center()
        .justify_between()
        .gap(t.space_8)
        .h(t.toolbar_height)
        .flex_shrink_0()
        .px_(t.large_padding_x)
        .bg(rgba_of(t.surface))
        .border_b(t.metric_3)
        .border_color(rgba_of(t.border))
        .child(left_half(d, show, searching, rc))
        .child(right_half(d, show, searching, rc));
}

} // namespace desktop::views
