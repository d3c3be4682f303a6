/*
 * Builds the chart browser, the grid of subscribed sources and the episode list of the central
 * pane. The render functions read the root view's state and return a fresh element tree; button
 * clicks go back to the root view through pane_click. The browse grid builds all its children at
 * once, while the other two lists give a uniform list a row callback that is asked for ranges
 * later. Those callbacks keep a copy of the render context instead of the Desktop reference and
 * reach the view again through its weak handle.
 */
#include "desktop/library/opml_prompts.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/search/browse.hpp"
#include "desktop/search/chart_countries.hpp"
#include "desktop/views/episode_list.hpp"
#include "desktop/views/main_pane.hpp"
#include "desktop/views/pane_buttons.hpp"

#include <fmt/format.h>

namespace desktop::views {

using builders::IconName;
using builders::rgba_of;
using ui::Element;
using ui::div;

namespace {

// The loading, empty and error panels of the chart span the grid's width.
Element chart_panel(const theme::Theme& t) {
    // The full width makes the panel take a whole line of the wrapping grid, below the block of
    // chips.
    return div().flex_col().w_full().items_center().pt(t.space_24).pb(t.space_24).px_(t.space_20);
}

Element chart_loading(const Desktop& d) {
    const theme::Theme& t = d.theme;
    return chart_panel(t)
        .id("browse-loading")
        .justify_center()
        .gap(t.space_8)
        .child(builders::icon(IconName::Refresh, t.icon_md, t.dark_foreground))
        .child(builders::text_centered(
            t.text_sm, t.dark_foreground, t.metric_82,
            fmt::format("Loading {} \u00b7 {}\u2026", browse_title(d), chart_country_name(d.directory_country))));
}

// Retry gives the focus back to the root view and redraws after reload_chart; the subscribe button
// does neither after open_add_feed. Both stop the click from reaching the elements beneath.
Element chart_error(const Desktop& d, std::size_t chip_count, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const float width = t.metric_82;
    std::optional<std::string_view> enter;
    // The selection counts the chips first, so the key hint appears only once it has moved past
    // them. With 5 chips, selection 4 is the last chip and gives no hint, while 5 does; without
    // chips the hint always shows.
    if (d.browse_selection >= chip_count) enter = "Enter";
    return chart_panel(t)
        .id("browse-error")
        .gap(t.space_12)
        .child(builders::icon(IconName::Alert, t.icon_xl, t.red))
        .child(builders::text(t.text_base, t.foreground, width, "Could not load this chart"))
        .child(builders::text_centered(t.text_sm, t.red, width, d.browse.chart_error.value_or("")))
        .child(builders::text(t.text_sm, t.dark_foreground, width,
                              "The podcast directory could not be reached and no saved copy of this chart exists. "
                              "You can still subscribe by feed URL."))
        .child(div()
                   .flex_row()
                   .items_center()
                   .gap(t.space_8)
                   .child(content_button(t, "browse-retry", IconName::Refresh, "Retry", enter)
                              .on_click(pane_click(rc.root, true, AfterClick::FocusRedraw,
                                                   [](Desktop& desk, ui::Window&, DesktopCx& cx) { reload_chart(desk, cx); })))
                   .child(content_button(t, "browse-add-by-url", IconName::Plus, "Subscribe by URL")
                              .on_click(pane_click(rc.root, true, AfterClick::Nothing,
                                                   [](Desktop& desk, ui::Window&, DesktopCx& cx) { open_add_feed(desk, cx); }))));
}

} // namespace

Element render_browse_grid(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const auto chips = browse_chips(d);
    const bool focused = d.focus_pane == PaneFocus::List;
    Element grid = div()
                       .id("browse-grid")
                       .track_scroll(d.browse.scroll)
                       .flex_1()
                       .min_h(0)
                       .overflow_y_scroll()
                       .p(t.space_24)
                       .flex_row()
                       .flex_wrap()
                       .items_start()
                       .gap(t.space_20);
    // Children in this order (the selection's scroll relies on it): the heading block with every
    // chip when the level has chips, then one panel or one card per chart entry.
    if (!chips.empty()) {
        std::string heading = "Categories";
        // The last genre on the stack names the level. One that the genre table does not hold
        // still gets a heading, "In Category".
        if (!d.browse.genre_stack.empty()) {
            const auto* top = directory::find_genre(directory::genres(), d.browse.genre_stack.back());
            heading = "In " + (top ? std::string(top->name) : std::string("Category"));
        }
        Element row = div().flex_row().flex_wrap().gap(t.space_4);
        for (std::size_t i = 0; i < chips.size(); ++i) row.child(browse_genre_chip(i, chips[i], focused, d, rc));
        grid.child(div()
                       .id("browse-genres")
                       .flex_col()
                       .w_full()
                       .gap(t.space_8)
                       .child(div().text_size(t.text_xs).text_color(rgba_of(t.dark_foreground)).child(ui::text(heading)))
                       .child(std::move(row)));
    }
    // Loading is tested first, so it hides the entries or the error of an earlier load. An error
    // in turn hides any entries still held; the empty panel needs neither error nor entries.
    if (d.chart_loading) {
        grid.child(chart_loading(d));
    } else if (!d.browse.chart_error && !d.browse.chart_entries.empty()) {
        // Cards take the chip count because the selection runs through the chips before them: with
        // 5 chips, card 2 goes with selection 7. Among the grid's children it is number 3, since
        // all the chips share the one block at 0.
        for (std::size_t i = 0; i < d.browse.chart_entries.size(); ++i)
            grid.child(browse_show_card(i, d.browse.chart_entries[i], chips.size(), focused, d, rc));
    } else if (!d.browse.chart_error) {
        grid.child(chart_panel(t).id("browse-empty").child(
            builders::text(t.text_sm, t.dark_foreground, std::nullopt, "The directory lists no shows for this chart.")));
    } else {
        grid.child(chart_error(d, chips.size(), rc));
    }
    return grid;
}

Element render_sources_grid(const Desktop& d, const RenderCx& rc) {
    // Lines of cards in a uniform list, so that only the lines in view are built however many
    // shows there are.
    const theme::Theme& t = d.theme;
    const std::size_t columns = window_layout::sources_grid_columns(rc.window.viewport_size().width, t);
    // Rounds up so that a partly filled last line counts: 7 shows in 3 columns give (7 + 2) / 3 =
    // 3 lines. The division needs at least one column.
    const std::size_t lines = (d.subscriptions.size() + columns - 1) / columns;
    // The column count is kept from this render so that the lines are cut just as they were
    // counted, while the subscriptions are read afresh. Once the root view is gone there are no
    // rows to build.
    auto line = [rc, columns](std::size_t start, std::size_t end, ui::Window&) {
        std::vector<Element> out;
        DesktopView view = rc.root.upgrade();
        if (!view) return out;
        const Desktop& desk = view.read();
        const theme::Theme& th = desk.theme;
        const bool focused = desk.focus_pane == PaneFocus::List;
        for (std::size_t l = start; l < end; ++l) {
            Element row = div().flex_row().items_start().gap(th.space_20).pb(th.space_20);
            const std::size_t last = std::min((l + 1) * columns, desk.subscriptions.size());
            for (std::size_t i = l * columns; i < last; ++i) row.child(source_card(i, desk.subscriptions[i], desk, focused, rc));
            out.push_back(std::move(row));
        }
        return out;
    };
    // Each line carries its own gap of space_20 below it, so the bottom padding adds only the
    // difference and the space under the last line comes to space_24, as on the other sides.
    return ui::uniform_list("sources-grid", lines, std::move(line))
        .track_list_scroll(d.sources_scroll)
        .flex_1()
        .min_h(0)
        .pt(t.space_24)
        .px_(t.space_24)
        .pb(t.space_24 - t.space_20);
}

Element render_sources_empty(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const float width = t.metric_82;
    return div()
        .id("sources-empty")
        .flex_1()
        .min_h(0)
        .p(t.space_24)
        .flex_col()
        .items_center()
        .justify_center()
        .gap(t.space_12)
        .child(builders::icon(IconName::Sources, t.icon_xl, t.muted))
        .child(builders::text(t.text_md, t.foreground, width, "No podcast sources yet"))
        .child(builders::text(t.text_sm, t.dark_foreground, width,
                              "Paste an RSS feed URL above, search the directory, or import an OPML file."))
        .child(div()
                   .flex_row()
                   .items_center()
                   .gap(t.space_8)
                   .child(content_button(t, "sources-empty-add", IconName::Plus, "Add a podcast")
                              .on_click(pane_click(rc.root, true, AfterClick::Nothing,
                                                   [](Desktop& desk, ui::Window&, DesktopCx& cx) { open_add_feed(desk, cx); })))
                   .child(content_button(t, "sources-empty-import", IconName::Import, "Import OPML")
                              .on_click(pane_click(rc.root, true, AfterClick::Nothing, [](Desktop& desk, ui::Window&, DesktopCx& cx) {
                                  prompt_import_opml(desk, cx);
                              }))));
}

Element render_episode_list(const Desktop& d, const RenderCx& rc) {
    // The rows come from the root view at layout time, for the visible range only; the count is
    // taken from the same list in the same frame.
    auto rows = [rc](std::size_t start, std::size_t end, ui::Window&) {
        DesktopView view = rc.root.upgrade();
        if (!view) return std::vector<Element>{};
        const Desktop& desk = view.read();
        // Clamps the end first and then the start to it, so the range never runs backwards or past
        // the list: with 10 episodes, 8 to 12 becomes 8 to 10, and 12 to 15 becomes the empty
        // range 10 to 10.
        end = std::min(end, desk.episode_list.size());
        return episode_list::render_rows(std::min(start, end), end, desk, rc);
    };
    return ui::uniform_list("episode-list", d.episode_list.size(), std::move(rows))
        .track_list_scroll(d.episode_list_scroll)
        .w_full()
        .flex_1()
        .min_h(0);
}

} // namespace desktop::views
