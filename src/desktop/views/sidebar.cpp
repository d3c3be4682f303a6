/*
 * Builds the sidebar as a tree of ui elements from the current Desktop state. render_sidebar
 * stacks the parts, each made by a helper that only reads the Desktop; changes happen later, in
 * the click and press handlers, which are handed the root view as a mutable Desktop. The show list
 * builds only the rows near the view, and it depends on row_height agreeing with the heights the
 * rows are drawn at. settle_sidebar_scroll sums the same heights over the same rows, so the offset
 * it writes matches what show_list then lays out.
 */
#include "desktop/views/sidebar.hpp"

#include "desktop/shell/commands.hpp"
#include "desktop/shell/context_menu.hpp"
#include "desktop/sync/library_actions.hpp"
#include "desktop/search/navigation.hpp"
#include "desktop/search/search.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/library/sidebar.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/buttons.hpp"
#include "desktop/views/tile_picture.hpp"
#include "ui/display_text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace desktop::views {

namespace {

using builders::IconName;
using builders::rgba_of;
using commands::CommandId;

// One row of the navigation block. The command serves only to look up the shortcut shown at the
// right; a click calls show_view with the view directly and does not run the command.
struct NavEntry {
    View view;
    IconName icon;
    CommandId command;
};
// The order here is the order on screen. A view added here also needs a case in view_name and in
// nav_count, or its row has an empty label and no count.
constexpr NavEntry nav_entries[] = {
    {View::Continue, IconName::Continue, CommandId::GoContinue},
    {View::Queue, IconName::Queue, CommandId::GoQueue},
    {View::Saved, IconName::Saved, CommandId::GoSaved},
    {View::Sources, IconName::Sources, CommandId::GoSources},
    {View::Browse, IconName::Browse, CommandId::GoBrowse},
};

// The result is both the visible label and the tail of the row's element id, as in "nav-Queue", so
// rewording a label changes the id too.
std::string_view view_name(View v) {
    switch (v) {
    case View::Continue: return "Continue";
    case View::Queue: return "Queue";
    case View::Saved: return "Saved";
    case View::Sources: return "Sources";
    case View::Browse: return "Browse";
    }
    // Reached only by a value outside the cases above. Having no default label in the switch lets
    // a compiler warn when a new View is not handled.
    return "";
}

// The number at the right of a navigation row. Zero means that no number is drawn, which is how
// Browse goes without one.
std::uint64_t nav_count(const Desktop& d, View v) {
    switch (v) {
    case View::Continue: return d.counts.in_progress;
    case View::Queue: return d.counts.queued;
    case View::Saved: return d.counts.saved;
    case View::Sources: return d.counts.subscriptions;
    case View::Browse: return 0;
    }
    return 0;
}

// The colour is converted once and captured by value, so the returned function holds no reference
// to the theme.
ui::StyleFn hover_background(theme::Color c) {
    return [bg = rgba_of(c)](ui::Style& s) { s.background = bg; };
}

// ---- Library switcher -----------------------------------------------------------------------

ui::Element library_row(std::string id, const theme::Theme& t) {
    // The common frame of local and server-only library rows; the caller adds the click handler
    // and the children. With justify_between the first child sits at the left edge and a second
    // one, such as "current", at the right.
    return ui::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .justify_between()
        .px_(t.space_12)
        .py(t.space_4)
        .cursor_pointer()
        .hover(hover_background(t.subtle));
}

// The header line is always built; the list of libraries follows under it only while
// library_switcher_open is set. Local libraries come first, then those known only from the server.
ui::Element library_switcher(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    // This name stays when no entry of the registry has the open library's id.
    std::string open_name = "Personal";
    for (const auto& e : d.registry.libraries) {
        if (e.id == d.library_id) open_name = e.name;
    }
    ui::Element block = ui::div().id("library-switcher-block").flex_col().flex_none().border_b(1).border_color(rgba_of(t.border));
    block.child(ui::div()
                    .id("library-switcher")
                    .flex_row()
                    .items_center()
                    .justify_between()
                    .gap(t.space_8)
                    .px_(t.space_12)
                    .py(t.space_8)
                    .cursor_pointer()
                    .hover(hover_background(t.subtle))
                    .on_click(on_root_click(rc.root,
                                            [](Desktop& desk, DesktopCx& cx) {
                                                // The flag lives on the Desktop and not in the
                                                // element, because the elements are built anew from
                                                // it. The notify is needed for the change to be
                                                // drawn.
                                                desk.library_switcher_open = !desk.library_switcher_open;
                                                cx.notify();
                                            }))
                    .child(ui::div()
                               .min_w(0)
                               .text_size(t.text_sm)
                               .text_color(rgba_of(t.foreground))
                               .child(ui::text("Library: " + ui::isolate_line(open_name)).truncate()))
                    .child(ui::div()
                               .flex_none()
                               .text_size(t.text_xs)
                               .text_color(rgba_of(t.dark_foreground))
                               .child(ui::text(d.library_switcher_open ? "▴" : "▾"))));
    if (!d.library_switcher_open) return block;

    // Each handler owns its copy of the id, since it runs after this function has returned. The
    // outer lambda captures by reference and must therefore not leave this function.
    auto open_on_click = [&](std::string id) {
        return on_root_click(rc.root, [id = std::move(id)](Desktop& desk, DesktopCx& cx) { open_library(desk, id, cx); });
    };
    for (const auto& e : d.registry.libraries) {
        const bool current = e.id == d.library_id;
        ui::Element row = library_row("library-entry-" + e.id, t);
        row.on_click(open_on_click(e.id))
            .child(ui::div()
                       .min_w(0)
                       .text_size(t.text_sm)
                       .text_color(rgba_of(current ? t.foreground : t.light_foreground))
                       .child(ui::text(ui::display_line(e.name)).truncate()));
        // The open library's row is marked but keeps its click handler, so open_library can be
        // called with the id that is already open.
        if (current) {
            row.child(ui::div().flex_none().text_size(t.text_xs).text_color(rgba_of(t.dark_foreground)).child(ui::text("current")));
        }
        block.child(std::move(row));
    }
    // These rows use another id prefix than the local ones, which keeps the two groups' element
    // ids apart. A click takes the same path through open_library.
    for (const auto& s : d.registry.server_only) {
        block.child(library_row("library-server-" + s.id, t)
                        .gap(t.space_8)
                        .on_click(open_on_click(s.id))
                        .child(ui::div()
                                   .min_w(0)
                                   .text_size(t.text_sm)
                                   .text_color(rgba_of(t.light_foreground))
                                   .child(ui::text(ui::display_line(s.name)).truncate()))
                        .child(ui::div()
                                   .flex_none()
                                   .text_size(t.text_xs)
                                   .text_color(rgba_of(t.dark_foreground))
                                   .child(ui::text("not on this device"))));
    }
    return block;
}

// ---- Search row and navigation --------------------------------------------------------------

ui::Element search_row(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    ui::Element row = ui::div()
                          .id("sidebar-search")
                          .flex_row()
                          .items_center()
                          .gap(t.space_8)
                          .h(t.toolbar_height)
                          .flex_none()
                          .px_(t.space_12)
                          .border_b(1)
                          .border_color(rgba_of(t.border))
                          .child(builders::icon(IconName::Search, t.icon_sm, t.dark_foreground))
                          .child(ui::div().flex_1().min_w(0).child(text_input::render_view(d.search_input, rc.window, t)));
    // The input is tested before it is read because it may not be set yet.
    const bool has_text = d.search_input && !d.search_input.read().content.empty();
    // An active search keeps the clear button even when the box is empty; otherwise there would be
    // no button here to leave that search with.
    if (has_text || d.search) {
        row.child(ui::div()
                      .id("sidebar-clear-search")
                      .flex_none()
                      .p(t.space_2)
                      .rounded(t.radius)
                      .cursor_pointer()
                      .hover(hover_background(t.subtle))
                      .on_click(on_root_click(rc.root,
                                              [](Desktop& desk, DesktopCx& cx) {
                                                  // Clearing the search comes first, then the keyboard
                                                  // focus goes from the box back to the root view.
                                                  clear_search(desk, cx);
                                                  focus_root(desk, cx);
                                              }))
                      .child(builders::icon(IconName::Close, t.icon_xs, t.dark_foreground)));
    } else {
        // The hint takes the place of the clear button, so the row shows one or the other.
        row.child(builders::key_hint("/", t, false));
    }
    return row;
}

// Builds one navigation row: icon and label at the left, count and shortcut at the right.
// sidebar_focused changes only the colour of the active row's left border.
ui::Element nav_entry(const Desktop& d, const RenderCx& rc, const NavEntry& entry, bool sidebar_focused) {
    const theme::Theme& t = d.theme;
    // At most one place in the sidebar is highlighted. During a search none is, and when Sources
    // has a show open the highlight belongs to that show's row: with active_source "a" this is
    // false for Sources, and show_row finds its row "a" active.
    const bool active = !d.search && d.view == entry.view && !(entry.view == View::Sources && d.active_source);
    ui::Element row = ui::div()
                          .id(fmt::format("nav-{}", view_name(entry.view)))
                          .flex_row()
                          .items_center()
                          .justify_between()
                          .gap(t.space_8)
                          .px_(t.space_12)
                          .py(t.space_6)
                          .border_l(2)
                          .cursor_pointer()
                          .on_click(on_root_click(rc.root, [view = entry.view](Desktop& desk, DesktopCx& cx) {
                              // The search is cleared as well as the view changed, because an
                              // active search suppresses the highlight of every row. The nullopt
                              // opens the view without a show, so Sources leads to its overview
                              // even from a show's page.
                              desk.focus_pane = PaneFocus::Sidebar;
                              clear_search(desk, cx);
                              show_view(desk, view, std::nullopt, cx);
                              focus_root(desk, cx);
                          }));
    if (active) {
        // The accent border tells that the sidebar has the pane focus; the focus_ring colour marks
        // the same row while another pane has it.
        row.bg(rgba_of(t.accent_tint)).border_color(rgba_of(sidebar_focused ? t.accent : t.focus_ring));
    } else {
        // The border of 2 is kept and only made transparent, so the label does not shift sideways
        // when the row becomes active.
        row.bg(rgba_of(t.transparent)).border_color(rgba_of(t.transparent)).hover(hover_background(t.subtle));
    }
    ui::Element right = ui::div().flex_row().items_center().gap(t.space_4).flex_none();
    if (const std::uint64_t count = nav_count(d, entry.view); count > 0) {
        right.child(ui::div()
                        .text_size(t.text_xs)
                        .text_color(rgba_of(t.dark_foreground))
                        .child(ui::text(std::to_string(count))));
    }
    right.child(builders::key_hint(commands::shortcut_label(entry.command), t, false));
    return row
        .child(ui::div()
                   .flex_row()
                   .items_center()
                   .gap(t.space_8)
                   .min_w(0)
                   .child(builders::icon(entry.icon, t.icon_md, active ? t.accent : t.dark_foreground))
                   .child(ui::div()
                              .min_w(0)
                              .text_size(t.text_base)
                              .text_color(rgba_of(active ? t.foreground : t.light_foreground))
                              .child(ui::text(std::string(view_name(entry.view))).truncate())))
        .child(std::move(right));
}

// ---- Show list ------------------------------------------------------------------------------

// Every row has a fixed height, so that the list can build only the rows near its view and stand
// in for each run of the others with one empty box of their height: a library of two thousand
// shows then costs little more per frame than a short one. Its children are therefore not one
// per row; a request to bring row k into view is turned into an offset before the frame is built
// (settle_sidebar_scroll).
constexpr float show_row_height = 28; // 4 + one line of 12.5 + 4
// Both header kinds are drawn at exactly this height, as show rows are at show_row_height. A
// height changed in only one place would shift the spacers and the scroll offsets.
constexpr float header_height = 32;   // the section label: 10 + one line of 11 + 4
// With a view 600 high scrolled to 1000, rows touching the range from 600 to 2000 are built. The
// margin gives a scroll some built rows to move into before the next frame.
constexpr float overscan = 400;       // built beyond the view on each side

// Everything that is not a show is a header, so a new kind of entry gets the header height unless
// it is handled here.
float row_height(const SidebarEntry& e) { return e.kind == SidebarEntry::Kind::Show ? show_row_height : header_height; }

// The header of the group of caught-up shows, which is also its fold button. The caller passes in
// whether the group is expanded, so that the icon and the click agree with the rows drawn below.
ui::Element caught_up_header(const Desktop& d, const RenderCx& rc, bool expanded) {
    const theme::Theme& t = d.theme;
    return builders::section_label("Caught up", t)
        .id("sidebar-caught-up")
        .h(header_height)
        .flex_none()
        .flex_row()
        .items_center()
        .justify_between()
        .cursor_pointer()
        .hover(hover_background(t.subtle))
        .on_click(on_root_click(rc.root,
                                [expanded](Desktop& desk, DesktopCx& cx) {
                                    // The group as it was drawn: clicking an expanded one folds it.
                                    set_caught_up_collapsed(desk, expanded);
                                    focus_root(desk, cx);
                                    // set_caught_up_collapsed is given no cx, so the redraw is
                                    // requested here.
                                    cx.notify();
                                }))
        .child(builders::icon(expanded ? IconName::ArrowDown : IconName::Plus, t.icon_xs, t.dark_foreground));
}

// Builds one show: artwork and title at the left, a failure icon and the unplayed count at the
// right. A left click opens the show, a right click its context menu.
ui::Element show_row(const Desktop& d, const RenderCx& rc, const store::SubscriptionSummary& s, bool sidebar_focused) {
    const theme::Theme& t = d.theme;
    // The counterpart of the test in nav_entry: the row is highlighted only while its show's page
    // is open and no search covers it.
    const bool active = !d.search && d.view == View::Sources && d.active_source == s.id;
    const bool failing = d.refresh_failures.contains(s.id);
    const bool unplayed = s.unplayed_count > 0;

    ui::Element row = ui::div()
                          .id("sidebar-show-" + s.id)
                          .h(show_row_height)
                          .flex_none()
                          .flex_row()
                          .items_center()
                          .justify_between()
                          .gap(t.space_8)
                          .py(t.space_4)
                          .px_(t.space_12)
                          .border_l(2)
                          .cursor_pointer();
    // While the show's context menu is open its row keeps the hover fill, so that it is plain
    // which show the menu acts on once the pointer has moved into the menu.
    const bool menu_for = d.context_menu && d.context_menu->show == s.id;
    // The active fill wins over the menu's: an active row with its context menu open keeps the
    // accent tint.
    if (active) {
        row.bg(rgba_of(t.accent_tint)).border_color(rgba_of(sidebar_focused ? t.accent : t.focus_ring));
    } else {
        row.bg(rgba_of(menu_for ? t.subtle : t.transparent))
            .border_color(rgba_of(t.transparent))
            .hover(hover_background(t.subtle));
    }
    // The handler keeps a copy of the id, as the summary is only borrowed for this frame. The
    // steps are those of a navigation row, but with the show's id passed to show_view.
    row.on_click(on_root_click(rc.root, [id = s.id](Desktop& desk, DesktopCx& cx) {
        desk.focus_pane = PaneFocus::Sidebar;
        clear_search(desk, cx);
        show_view(desk, View::Sources, id, cx);
        focus_root(desk, cx);
    }));
    // The press ends here and goes no further up the tree. It neither opens the show nor moves the
    // pane focus; the menu opens at the pointer's position.
    row.on_mouse_down(ui::MouseButton::Right, [root = rc.root, id = s.id](const ui::MouseDownEvent& e, ui::EventContext& ecx) {
        ecx.stop_propagation();
        with_root(root, [&](Desktop& desk, DesktopCx& cx) { open_show_menu_at(desk, id, e.position, cx); });
    });

    // Having nothing unplayed decides first: a caught-up show's title is muted even when its row
    // is active. Among the others the active one is brighter.
    const theme::Color title = !unplayed ? t.muted : active ? t.foreground : t.light_foreground;
    // The string is held in a local because artwork_tile receives only a view of it, which has to
    // stay valid during the call.
    const std::optional<std::string> picture = tile_picture(d, s.artwork_path, t.metric_46);
    row.child(ui::div()
                  .flex_1()
                  .min_w(0)
                  .flex_row()
                  .items_center()
                  .gap(t.space_8)
                  .child(builders::artwork_tile(std::optional<std::string_view>(picture), t.metric_46, t.icon_xs, t))
                  .child(ui::div()
                             .flex_1()
                             .min_w(0)
                             .text_size(t.text_sm)
                             .text_color(rgba_of(title))
                             .child(ui::text(ui::display_line(s.title)).truncate())));
    // This group is added even when it is empty, so the row has the same two children whatever the
    // show's state.
    ui::Element right = ui::div().flex_none().flex_row().items_center().gap(t.space_4);
    if (failing) right.child(builders::icon(IconName::Alert, t.icon_xs, t.red));
    if (unplayed) {
        right.child(ui::div()
                        .font_family(t.mono_font)
                        .text_size(t.text_xs)
                        .text_color(rgba_of(t.dark_foreground))
                        .child(ui::text(std::to_string(s.unplayed_count))));
    }
    return row.child(std::move(right));
}

// Walks all rows but builds elements only for those near the view, adding up the heights of the
// rest into spacers. The entries are cheap to visit; the elements are what the walk saves.
ui::Element show_list(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const SidebarGroups groups = sidebar_show_groups(d);
    // Whether the caught-up group is drawn open is decided from the groups as well as the stored
    // flag, so the header must use this value and not caught_up_collapsed alone.
    const bool expanded = caught_up_shown_expanded(d, groups);
    const std::vector<SidebarEntry> rows = sidebar_rows(groups, d.caught_up_collapsed);
    const bool sidebar_focused = d.focus_pane == PaneFocus::Sidebar;

    // The band of the list to build: around the view, or the first screenfuls before the list
    // was first laid out.
    const ui::ScrollHandle& scroll = d.sidebar_scroll;
    // The bounds have no height before the first layout. The window's height is at least a usable
    // guess then, and it keeps the first frame from building too few rows.
    const float view_height = scroll.bounds().height > 0 ? scroll.bounds().height : t.window_height;
    const float top = scroll.offset().y;
    // True when the row from y to y + h touches the band. Both ends count as inside, so a row that
    // only meets the edge is built.
    auto near = [&](float y, float h) { return y + h >= top - overscan && y <= top + view_height + overscan; };

    ui::Element list = ui::div()
                           .id("sidebar-shows")
                           .flex_col()
                           .flex_1()
                           .min_h(0)
                           .overflow_y_scroll()
                           .track_scroll(d.sidebar_scroll)
                           .pb(t.space_8);
    float y = 0;
    float skipped = 0; // the height of the rows since the last one built
    for (const SidebarEntry& entry : rows) {
        const float h = row_height(entry);
        // From here on y is the bottom of this row, and y - h its top.
        y += h;
        if (!near(y - h, h)) {
            skipped += h;
            continue;
        }
        // A run of skipped rows becomes one box placed before the next built row: 100 shows left
        // out give a single box of 2800. flex_none stops the column from squeezing it, which would
        // move every row after it.
        if (skipped > 0) list.child(ui::div().h(skipped).flex_none());
        skipped = 0;
        if (entry.kind == SidebarEntry::Kind::Show) {
            // The show pointer is followed only for entries of kind Show; the headers take the
            // other branches.
            list.child(show_row(d, rc, *entry.show, sidebar_focused));
        } else if (entry.kind == SidebarEntry::Kind::ShowsHeader) {
            list.child(builders::section_label("Shows", t).h(header_height).flex_none());
        } else {
            list.child(caught_up_header(d, rc, expanded));
        }
    }
    // The rows left out after the last built one need their box too. Without it the content would
    // end at the band and the list could not be scrolled to its real end.
    if (skipped > 0) list.child(ui::div().h(skipped).flex_none());
    return list;
}

// flex_none keeps the footer whole at the bottom while the show area above it takes up the changes
// in height.
ui::Element settings_footer(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    return ui::div()
        .flex_none()
        .p(t.space_8)
        .border_t(1)
        .border_color(rgba_of(t.border))
        .flex_row()
        .child(builders::control_button("open-global-settings", t)
                   .on_click(open_settings_click(rc.root))
                   .child(builders::icon(IconName::Settings, t.icon_xs, t.dark_foreground))
                   .child(ui::text("Settings"))
                   .child(builders::key_hint(commands::shortcut_label(CommandId::OpenSettings), t, false)));
}

} // namespace

// Finds the wanted row's top by adding the heights before it, then moves the offset only as far as
// needed. A row that is already wholly in view leaves the offset as it is.
void settle_sidebar_scroll(Desktop& d) {
    ui::ScrollHandle::State& scroll = d.sidebar_scroll.state();
    if (!scroll.pending_item) return;
    const std::size_t wanted = *scroll.pending_item;
    // The request is dropped before the index is checked, so one that points past the end is not
    // tried again on every frame.
    scroll.pending_item.reset();
    // These have to be the rows show_list draws, with the same groups and the same flag. The index
    // counts headers as well as shows.
    const auto rows = sidebar_rows(sidebar_show_groups(d), d.caught_up_collapsed);
    if (wanted >= rows.size()) return;
    float y = 0;
    // For index 5 with one header first and shows after it, y is 32 + 4 * 28 = 144.
    for (std::size_t i = 0; i < wanted; ++i) y += row_height(rows[i]);
    const float h = row_height(rows[wanted]);
    // The least scroll that shows the row whole; the next layout keeps it within the list.
    const float view_height = scroll.bounds.height > 0 ? scroll.bounds.height : d.theme.window_height;
    // A reference into the scroll state, so the assignments below change the list's real offset.
    float& offset = scroll.offset.y;
    // A row above the view is brought to its top edge.
    if (y < offset) {
        offset = y;
    } else if (y + h > offset + view_height) {
        // A row below the view is brought to its bottom edge: with y 700, a row of 28 and a view
        // of 600, the offset becomes 128.
        offset = y + h - view_height;
    }
}

ui::ClickFn open_settings_click(WeakDesktop root) {
    return [root = std::move(root)](const ui::ClickEvent&, ui::EventContext& ecx) {
        ecx.stop_propagation();
        with_root(root, [](Desktop& d, DesktopCx& cx) { open_global_settings(d, cx); });
    };
}

// Puts the parts together from top to bottom. All but the show area keep their own height, and
// that area takes what is left.
ui::Element render_sidebar(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const bool focused = d.focus_pane == PaneFocus::Sidebar;
    ui::Element sidebar = ui::div()
                              .id("sidebar")
                              .flex_col()
                              .w(t.sidebar_width)
                              .h_full()
                              .flex_none()
                              .bg(rgba_of(t.dark_background))
                              .border_r(1)
                              .border_color(rgba_of(t.border))
                              .on_mouse_down(ui::MouseButton::Left, [root = rc.root](const ui::MouseDownEvent&, ui::EventContext& ecx) {
                                  // A focusable element inside (the search box) took the press.
                                  if (ecx.default_prevented()) return;
                                  // A press anywhere else in the sidebar gives it the pane focus.
                                  with_root(root, [](Desktop& desk, DesktopCx& cx) {
                                      // The redraw is requested only when the pane changes, since
                                      // only then does the strip or a border look different.
                                      if (desk.focus_pane != PaneFocus::Sidebar) {
                                          desk.focus_pane = PaneFocus::Sidebar;
                                          cx.notify();
                                      }
                                      // Done even when the sidebar already has the pane focus,
                                      // because the keyboard focus may still be in the search box.
                                      focus_root(desk, cx);
                                  });
                              })
                              .child(ui::div()
                                         .id("sidebar-focus-strip")
                                         .h(t.indicator_thickness)
                                         .flex_none()
                                         .bg(rgba_of(focused ? t.accent : t.transparent)));
    // The switcher appears once there is a choice: one local and one server-only library make 2.
    // An open switcher stays whatever the count, so that it can still be closed.
    if (d.registry.libraries.size() + d.registry.server_only.size() >= 2 || d.library_switcher_open)
        sidebar.child(library_switcher(d, rc));
    sidebar.child(search_row(d, rc));
    ui::Element nav = ui::div().id("sidebar-nav").flex_col().flex_none().py(t.space_4);
    for (const NavEntry& entry : nav_entries) nav.child(nav_entry(d, rc, entry, focused));
    sidebar.child(std::move(nav));

    // min_h(0) lets the area become shorter than its rows; the list inside then scrolls instead of
    // pushing the footer out of the window.
    ui::Element area = ui::div().flex_col().flex_1().min_h(0).border_t(1).border_color(rgba_of(t.border));
    // The text below takes the first state that holds: damage goes before loading, and loading
    // before a read error. Only when none holds is the library said to have no subscriptions.
    if (d.subscriptions.empty()) {
        // While a large library's first read runs, or after it failed, the list is empty because
        // it is not read, not because the library has no shows.
        area.child(builders::section_label("Shows", t))
            .child(ui::div()
                       .id("sidebar-shows-empty")
                       .px_(t.space_12)
                       .py(t.space_4)
                       .text_size(t.text_sm)
                       .text_color(rgba_of(t.muted))
                       .child(ui::text(d.library_damage       ? "Library damaged"
                                       : d.library_loading    ? "Loading shows…"
                                       : d.library_load_error ? "Shows not read"
                                                              : "No subscriptions yet")));
    } else {
        area.child(show_list(d, rc));
    }
    return sidebar.child(std::move(area)).child(settings_footer(d, rc));
}

} // namespace desktop::views
