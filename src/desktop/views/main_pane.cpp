/*
 * Builds the element tree of the central pane from the Desktop state, which it only reads while
 * drawing. render_main_pane looks up the open show once with open_show and hands that pointer to
 * the toolbar, the show header and the settings panel, so that they agree within a frame. The
 * focus bar comes first, then either the damage panel alone or the toolbar, an optional Sources
 * strip and one content section. Changes to the state happen later, in the pointer handlers, which
 * reach the Desktop through rc.root.
 */
#include "desktop/views/main_pane.hpp"

#include "desktop/library/library_edits.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "desktop/views/pane_buttons.hpp"
#include "desktop/views/search_view.hpp"
#include "desktop/views/settings_controls.hpp"
#include "desktop/views/show_preview.hpp"
#include "desktop/views/show_settings_rows.hpp"
#include "desktop/views/tile_picture.hpp"
#include "ui/display_text.hpp"

#include <fmt/format.h>

namespace desktop::views {

using builders::IconName;
using builders::rgba_of;
using ui::Element;
using ui::div;

// The titles are string literals, so the returned view stays valid for the whole run and callers
// may keep it.
std::string_view view_title(View view) {
    switch (view) {
    case View::Continue: return "Continue";
    case View::Queue: return "Queue";
    case View::Saved: return "Saved";
    case View::Sources: return "Sources";
    case View::Browse: return "Browse";
    }
    // Reached only by a value that has no case above; the title is then empty.
    return "";
}

// An active_source left set under another view does not count as an open show. The result is also
// null when the id is set but find_subscription finds no row for it, so callers must test the
// pointer rather than active_source. Use the pointer within the frame only; handlers that run
// later should copy what they need.
const store::SubscriptionSummary* open_show(const Desktop& d) {
    if (d.view != View::Sources || !d.active_source) return nullptr;
    return find_subscription(d, *d.active_source);
}

// A wide window that lists episodes is the one case that gives false, and the pane then keeps its
// column. With narrow true the answer is true whatever the view lists.
bool main_pane_fills_row(const Desktop& d, bool narrow) {
    return !lists_episodes(d) || narrow;
}

namespace {

// Shown by render_main_pane above the Sources content. The text itself lives in d.add_feed_input,
// which the Subscribe handler leaves to add_feed_by_url to read, so the form passes no text along.
Element add_feed_form(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    // The button's label follows the refresh_outstanding counter: 0 reads "Subscribe", 1 or more
    // reads "Adding…". min_w(0) on the input's box lets it shrink in a narrow pane instead of
    // pushing the buttons out.
    Element form = div()
                       .id("add-feed-form")
                       .flex_row()
                       .items_center()
                       .flex_shrink_0()
                       .px_(t.space_12)
                       .py(t.space_8)
                       .gap(t.space_8)
                       .bg(rgba_of(t.dark_background))
                       .border_b(t.metric_3)
                       .border_color(rgba_of(t.border))
                       .child(div().flex_1().min_w(0).child(text_input::render_view(d.add_feed_input, rc.window, t)))
                       .child(small_button(t, "submit-add-feed", IconName::Plus,
                                           d.refresh_outstanding > 0 ? "Adding\u2026" : "Subscribe")
                                  .on_click(pane_click(rc.root, true, AfterClick::Nothing,
                                                       [](Desktop& desk, ui::Window&, DesktopCx& cx) { add_feed_by_url(desk, cx); })));
    // Without subscriptions the loaded library shows this form even when add_feed_open is false,
    // so a close button that clears the flag would change nothing there.
    if (!d.subscriptions.empty()) {
        form.child(div()
                       .id("close-add-feed")
                       .p(t.space_4)
                       .rounded(t.radius)
                       .flex_shrink_0()
                       .cursor_pointer()
                       .hover([c = rgba_of(t.subtle)](ui::Style& s) { s.bg(c); })
                       .on_click(pane_click(rc.root, false, AfterClick::FocusRedraw,
                                            [](Desktop& desk, ui::Window&, DesktopCx&) { desk.add_feed_open = false; }))
                       .child(builders::icon(IconName::Close, t.icon_xs, t.dark_foreground)));
    }
    return form;
}

// Lays out the artwork on the left and a text column on the right. Author and description are
// added only when they are not empty, so a feed without them leaves no blank lines or extra gaps.
Element show_header(const Desktop& d, const store::SubscriptionSummary& show, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    // May come back empty; the tile at the end then gets nullopt in place of a path.
    const auto file = tile_picture(d, show.artwork_path, t.metric_48);
    Element column = div().flex_col().flex_1().min_w(0).gap(t.space_4).child(div()
                                                                                   .min_w(0)
                                                                                   .text_size(t.text_lg)
                                                                                   .text_color(rgba_of(t.foreground))
                                                                                   .truncate()
                                                                                   .overflow_hidden()
                                                                                   .child(ui::text(ui::display_line(show.title))));
    if (!show.author.empty()) {
        column.child(div()
                         .min_w(0)
                         .text_size(t.text_xs)
                         .text_color(rgba_of(t.dark_foreground))
                         .truncate()
                         .overflow_hidden()
                         .child(ui::text(ui::display_line(show.author))));
    }
    if (!show.description.empty()) column.child(builders::text_owned(2, t.text_xs, t.light_foreground, ui::display_line(show.description)));
    // A count of 3 reads "3 unplayed"; 0 reads "All played".
    const std::string unplayed =
        show.unplayed_count > 0 ? fmt::format("{} unplayed", show.unplayed_count) : std::string("All played");
    // In the narrow column the buttons go under the count rather than cut it.
    column.child(
        div()
            .flex_row()
            .flex_wrap()
            .items_center()
            .justify_between()
            .gap_x(t.space_8)
            .gap_y(t.space_4)
            .child(div()
                       .font_family(t.mono_font)
                       .text_size(t.text_xs)
                       .text_color(rgba_of(t.dark_foreground))
                       .whitespace_nowrap()
                       .flex_shrink_0()
                       .child(ui::text(unplayed)))
            .child(div()
                       .flex_row()
                       .items_center()
                       .gap(t.space_4)
                       .flex_shrink_0()
                       .child(small_button(t, "toggle-show-settings", std::nullopt,
                                           d.show_settings_open ? "Hide settings" : "Settings", "o")
                                  .on_click(pane_click(rc.root, true, AfterClick::FocusRedraw,
                                                       [](Desktop& desk, ui::Window&, DesktopCx&) {
                                                           // The focus index goes back to 0 on every toggle, so
                                                           // a position from an earlier opening does not carry
                                                           // over into the next one.
                                                           desk.show_settings_open = !desk.show_settings_open;
                                                           desk.show_settings_focus = 0;
                                                       })))
                       .child(small_button(t, "unsubscribe-active-source", IconName::Trash, "Unsubscribe")
                                  .on_click(pane_click(rc.root, true, AfterClick::Focus,
                                                       [id = show.id](Desktop& desk, ui::Window&, DesktopCx& cx) {
                                                           // The id was copied into the handler because the
                                                           // click comes after this frame, when the show
                                                           // reference may no longer point at a live row.
                                                           unsubscribe_active_source(desk, id, cx);
                                                       })))));
    return div()
        .id("show-header")
        .flex_row()
        .items_start()
        .p(t.space_12)
        .gap(t.space_12)
        .flex_shrink_0()
        .bg(rgba_of(t.dark_background))
        .border_b(t.metric_3)
        .border_color(rgba_of(t.border))
        .child(builders::artwork_tile(file ? std::optional<std::string_view>(*file) : std::nullopt, t.metric_48,
                                      t.icon_xl, t))
        .child(std::move(column));
}

// The caller adds this panel directly under show_header, and only while show_settings_open is set.
// The indent below repeats the rows' layout by hand, 102 px in total, so a change to the padding
// or label column in render_show_settings_rows needs the same change here.
Element show_settings_panel(const Desktop& d, const store::SubscriptionSummary& show, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    // Under the rows' descriptions: 4 + 2 + the 88 px label column + 8.
    const float hints_indent = t.space_4 + t.space_2 + t.metric_57 + t.space_8;
    return div()
        .id("show-settings-panel")
        .flex_col()
        .gap(t.space_6)
        .p(t.space_12)
        .flex_shrink_0()
        .bg(rgba_of(t.darker_background))
        .border_b(t.metric_3)
        .border_color(rgba_of(t.border))
        .children(render_show_settings_rows(d, show, rc))
        .child(render_key_hints("o", t).pt(t.space_4).pl(hints_indent));
}

} // namespace

// The order of the child calls is the order from top to bottom, so moving a step moves its strip
// on the screen.
Element render_main_pane(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    // An engaged search counts even if it holds no text or results yet.
    const bool searching = d.search.has_value();
    const store::SubscriptionSummary* show = open_show(d);

    // A left press in the pane makes the list the focused pane, and then gives the keyboard focus
    // to the root view.
    Element pane = div()
                       .id("main-pane")
                       .flex_col()
                       .h_full()
                       .min_h(0)
                       .bg(rgba_of(t.background))
                       .on_mouse_down(ui::MouseButton::Left, [root = rc.root](const ui::MouseDownEvent&, ui::EventContext& ecx) {
                           // A press whose default something else has already prevented is left
                           // alone; otherwise focus_root would take the keyboard focus away from
                           // whatever claimed it.
                           if (ecx.default_prevented()) return;
                           with_root(root, [&](Desktop& desk, DesktopCx& cx) {
                               // The redraw is requested only when the focused pane changes.
                               // focus_root runs in both cases, since the keyboard focus can sit
                               // elsewhere while List is already the current pane.
                               if (desk.focus_pane != PaneFocus::List) {
                                   desk.focus_pane = PaneFocus::List;
                                   cx.notify();
                               }
                               focus_root(desk, cx);
                           });
                       });
    if (main_pane_fills_row(d, rc.panes.narrow))
        pane.flex_1().min_w(0);
    else
        pane.w(t.list_pane_width).min_w(t.metric_34).flex_shrink_0().border_r(t.metric_3).border_color(rgba_of(t.border));

    // The bar keeps its height and only turns transparent without focus, so the content below does
    // not jump when the focus moves.
    pane.child(div()
                   .id("main-pane-focus")
                   .w_full()
                   .h(t.indicator_thickness)
                   .flex_shrink_0()
                   .bg(rgba_of(d.focus_pane == PaneFocus::List ? t.accent : t.transparent)));
    // A damaged library offers nothing of its own: no lists to show, no action that would write.
    if (d.library_damage) return pane.child(render_damaged_library(d, rc));
    pane.child(render_pane_toolbar(d, show, searching, rc));

    if (!searching && d.view == View::Sources) {
        // The form appears on request, or by itself when the library is known to have no
        // subscriptions. While it loads or after a load error an empty list proves nothing, so the
        // form waits for a request. If active_source is set but its subscription is gone, neither
        // branch applies, and the chain below falls back to the Sources grid or its empty panels.
        if (!d.active_source && (d.add_feed_open || (d.subscriptions.empty() && !d.library_loading && !d.library_load_error))) {
            pane.child(add_feed_form(d, rc));
        } else if (show) {
            pane.child(show_header(d, *show, rc));
            if (d.show_settings_open) pane.child(show_settings_panel(d, *show, rc));
        }
    }

    // The first match wins, so the order is the precedence: a preview covers search results, and
    // search covers the view. With both set, clearing show_preview alone brings the results back.
    // The Sources branch must stay ahead of the episode list, or episodes could appear without an
    // open show.
    if (d.show_preview)
        pane.child(render_show_preview(d, rc));
    else if (searching)
        pane.child(render_search_view(d, rc));
    else if (d.view == View::Browse)
        pane.child(render_browse_grid(d, rc));
    else if (d.view == View::Sources && !show)
        pane.child(!d.subscriptions.empty()                     ? render_sources_grid(d, rc)
                   : d.library_loading || d.library_load_error ? render_empty_state(d, rc)
                                                               : render_sources_empty(d, rc));
    else if (!d.episode_list.empty())
        pane.child(render_episode_list(d, rc));
    else
        pane.child(render_empty_state(d, rc));
    return pane;
}

} // namespace desktop::views
