#include "desktop/views/overlays.hpp"

#include "base/build_info.hpp"
#include "base/unicode.hpp"
#include "desktop/shell/credits.hpp"
#include "desktop/shell/shortcut_rows.hpp"
#include "desktop/shell/window_layout.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/overlay_rows.hpp"
#include "ui/window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace overlays {

using builders::rgba_of;

namespace {

// The shortcut lines are set a little tighter than body text, so that more of them fit.
constexpr float SHORTCUT_LINE_HEIGHT = 1.4f;

void swallow_click(const ui::ClickEvent&, ui::EventContext& cx) { cx.stop_propagation(); }
void swallow_press(const ui::MouseDownEvent&, ui::EventContext& cx) { cx.stop_propagation(); }

// The whole window, in the scrim colour.
ui::Element backdrop(std::string id, const theme::Theme& t) {
    return ui::div().id(std::move(id)).absolute().inset_0().bg(rgba_of(t.scrim)).flex_col();
}

// The panel look every modal shares.
ui::Element modal(std::string id, const theme::Theme& t) {
    return ui::div()
        .id(std::move(id))
        .flex_col()
        .rounded(t.radius)
        .border(1)
        .border_color(rgba_of(t.focus_ring))
        .bg(rgba_of(t.dark_background))
        .on_click(swallow_click);
}

} // namespace

ui::Element palette_overlay(const theme::Theme& t, ui::Element query_input, ui::Element list, ui::ClickFn on_backdrop) {
    ui::Element search_row = ui::div()
                                 .id("palette-search")
                                 .flex_row()
                                 .items_center()
                                 .gap(t.space_8)
                                 .px_(t.space_12)
                                 .py(t.space_8)
                                 .border_b(1)
                                 .border_color(rgba_of(t.border))
                                 .child(builders::icon(builders::IconName::Search, t.icon_sm, t.dark_foreground))
                                 .child(ui::div().flex_1().min_w(0).child(std::move(query_input)))
                                 .child(builders::key_hint("Ctrl+K", t, false));
    return backdrop("palette-backdrop", t)
        .items_center()
        .justify_start()
        .pt(t.space_32)
        .px_(t.space_16)
        .on_click(std::move(on_backdrop))
        .child(modal("palette-modal", t)
                   .w_full()
                   .max_w(t.metric_59)
                   .overflow_hidden()
                   .child(std::move(search_row))
                   .child(std::move(list)));
}

ui::Element palette_list(std::size_t count, RowFn row, const ui::UniformListScrollHandle& scroll, const theme::Theme& t) {
    return ui::uniform_list("palette-list", count,
                            [row = std::move(row)](std::size_t start, std::size_t end, ui::Window&) {
                                std::vector<ui::Element> rows;
                                rows.reserve(end - start);
                                for (std::size_t i = start; i < end; ++i) rows.push_back(row(i));
                                return rows;
                            })
        .max_h(t.metric_60)
        .track_list_scroll(scroll);
}

namespace {

// The modal's width for the window. Up to 720 it holds two 260-pixel columns, and the six
// groups stand on three lines, which is taller than a window of the default size; when the
// window is too short for that and wide enough for three columns, the modal widens to three
// and the groups stand on two lines. What still does not fit scrolls below the header.
//
// The height of two columns is estimated from the rows: a description that does not fit beside
// its key chips wraps, and the long ones ("Focus previous pane (← when nothing loaded)") take
// three lines. The estimate leans to more lines, so that a window that would cut the last groups
// off gets the three columns.
float shortcut_row_lines(const theme::Theme& t, const shortcuts::ShortcutRow& row) {
    constexpr float text_advance = 0.55f; // of the text size, a generous average for the sans
    constexpr float mono_advance = 0.6f;
    float chips = 0;
    for (auto label : row.labels) {
        if (label.empty()) continue;
        if (chips > 0) chips += t.space_4;
        chips += static_cast<float>(base::unicode::count_scalars(label)) * t.text_xs * mono_advance + 2 * t.space_4 + 2;
    }
    const float room = t.metric_55 - chips - (chips > 0 ? t.space_12 : 0);
    const float width = static_cast<float>(base::unicode::count_scalars(row.description)) * t.text_sm * text_advance;
    if (room <= 0) return 1;
    return std::max(1.0f, std::ceil(width / room));
}

float shortcuts_modal_width(const theme::Theme& t, ui::Size viewport,
                            const std::array<std::vector<shortcuts::ShortcutRow>, shortcuts::SHOWN_GROUPS.size()>& rows) {
    const float chrome = 2 * (t.space_20 + 1);
    const float three_columns = 3 * t.metric_55 + 2 * t.space_20 + chrome;
    const float chip_row = t.text_xs * 1.25f + 2 * t.space_2 + 2;
    const float text_line = t.text_sm * SHORTCUT_LINE_HEIGHT;
    const float heading = t.text_xs * SHORTCUT_LINE_HEIGHT + t.space_2 + 1 + t.space_6;
    auto group_height = [&](const std::vector<shortcuts::ShortcutRow>& group) {
        float h = heading;
        for (const auto& row : group) h += std::max(text_line * shortcut_row_lines(t, row), chip_row) + t.space_6;
        return h;
    };
    float two_column_height = chrome + t.text_lg * SHORTCUT_LINE_HEIGHT + t.space_16 + 2 * t.space_20;
    for (std::size_t line = 0; line < rows.size(); line += 2) {
        two_column_height += std::max(group_height(rows[line]), group_height(rows[line + 1]));
    }
    const bool too_short = two_column_height > viewport.height - 2 * t.space_24;
    const bool room_for_three = three_columns <= viewport.width - 2 * t.space_24;
    return too_short && room_for_three ? three_columns : t.metric_54;
}

// Where the content goes on past an edge of a scrolling box: what the handle held after the
// last layout, with half a pixel for rounding.
struct ScrollEdges {
    bool above = false;
    bool below = false;
    friend bool operator==(const ScrollEdges&, const ScrollEdges&) = default;
};

ScrollEdges scroll_edges(const ui::ScrollHandle& scroll) {
    const ui::ScrollHandle::State& st = scroll.state();
    return {st.offset.y > 0.5f, st.offset.y < st.max.height - 0.5f};
}

// A small label in the middle of the strip just outside one edge of the box, over the gap or the
// padding that the frame's caller leaves there: none of what scrolls lies under it.
ui::Element edge_cue(std::string id, bool bottom, const theme::Theme& t) {
    ui::Element label = ui::div()
                            .id(std::move(id))
                            .flex_row()
                            .items_center()
                            .gap(t.space_4)
                            .px_(t.space_8)
                            .rounded(t.radius_pill)
                            .border(1)
                            .border_color(rgba_of(t.border))
                            .bg(rgba_of(t.dark_background))
                            .text_size(t.text_xs)
                            .line_height(1.2f)
                            .text_color(rgba_of(t.light_foreground))
                            .child(builders::icon(bottom ? builders::IconName::ArrowDown : builders::IconName::ArrowUp, t.icon_xs,
                                                  t.dark_foreground))
                            .child(ui::text(bottom ? "More below" : "More above"));
    ui::Element strip = ui::div()
                            .absolute()
                            .left(0)
                            .right(0)
                            .h(overlays::scroll_cue_height)
                            .flex_row()
                            .justify_center()
                            .items_center()
                            .child(std::move(label));
    if (bottom) strip.bottom(-overlays::scroll_cue_height);
    else strip.top(-overlays::scroll_cue_height);
    return strip;
}

} // namespace

ui::Element scroll_frame(std::string id, ui::Element scroller, const ui::ScrollHandle& scroll, const theme::Theme& t) {
    const ScrollEdges drawn = scroll_edges(scroll);
    ui::Element frame = ui::div().id(id + "-frame").relative().flex_col().child(std::move(scroller));
    if (drawn.above) frame.child(edge_cue(id + "-more-above", false, t));
    if (drawn.below) frame.child(edge_cue(id + "-more-below", true, t));
    // Runs after this frame's layout has filled the handle: cues drawn from an older layout are
    // drawn again, once, from this one.
    frame.child(ui::canvas(
                    [scroll, drawn](ui::Rect, ui::PaintContext& cx) {
                        if (scroll_edges(scroll) != drawn) cx.window().refresh();
                        return 0;
                    },
                    [](ui::Rect, int&, ui::PaintContext&) {})
                    .absolute()
                    .top(0)
                    .left(0)
                    .w(0)
                    .h(0));
    return frame;
}

ui::Element shortcuts_overlay(const theme::Theme& t, bool handoff_offer, ui::Size viewport, const ui::ScrollHandle& scroll,
                              ui::ClickFn on_backdrop) {
    std::array<std::vector<shortcuts::ShortcutRow>, shortcuts::SHOWN_GROUPS.size()> lines;
    for (std::size_t g = 0; g < lines.size(); ++g) lines[g] = shortcuts::group_rows(shortcuts::SHOWN_GROUPS[g], handoff_offer);
    const float modal_width = shortcuts_modal_width(t, viewport, lines);
    ui::Element groups = ui::div()
                             .id("shortcuts-groups")
                             .flex_row()
                             .flex_wrap()
                             .gap(t.space_20)
                             .flex_shrink(1)
                             .min_h(0)
                             .overflow_y_scroll()
                             .track_scroll(scroll);
    for (std::size_t g = 0; g < lines.size(); ++g) {
        const std::string_view group = shortcuts::SHOWN_GROUPS[g];
        // The columns of a line share its width: a modal wider than its columns leaves no
        // empty strip beside them.
        ui::Element column = ui::div()
                                 .flex_col()
                                 .flex_basis(ui::px(t.metric_55))
                                 .flex_grow(1)
                                 .flex_shrink(1)
                                 .gap(t.space_6)
                                 .child(ui::div()
                                            .text_size(t.text_xs)
                                            .text_color(rgba_of(t.dark_foreground))
                                            .pb(t.space_2)
                                            .border_b(1)
                                            .border_color(rgba_of(t.border))
                                            .child(ui::text(group)));
        column.children(overlay_rows::shortcut_group_rows(std::move(lines[g]), t));
        groups.child(std::move(column));
    }
    ui::Element header = ui::div()
                             .flex_row()
                             .flex_shrink_0()
                             .items_center()
                             .justify_between()
                             .gap(t.space_12)
                             .child(ui::div()
                                        .text_size(t.text_lg)
                                        .text_color(rgba_of(t.foreground))
                                        .child(ui::text("Keyboard Shortcuts")))
                             .child(ui::div()
                                        .flex_row()
                                        .items_center()
                                        .gap(t.space_4)
                                        .text_size(t.text_xs)
                                        .text_color(rgba_of(t.dark_foreground))
                                        .child(ui::text("Press"))
                                        .child(builders::key_hint("Esc", t, false))
                                        .child(ui::text("to close")));
    return backdrop("shortcuts-backdrop", t)
        .items_center()
        .justify_center()
        .p(t.space_24)
        .on_click(std::move(on_backdrop))
        .child(modal("shortcuts-modal", t)
                   .line_height(SHORTCUT_LINE_HEIGHT)
                   .w_full()
                   .max_w(modal_width)
                   .max_h(ui::pct(100))
                   .p(t.space_20)
                   .gap(t.space_16)
                   .child(std::move(header))
                   .child(scroll_frame("shortcuts", std::move(groups), scroll, t).flex_shrink(1).min_h(0)));
}

ui::Element about_box(const theme::Theme& t, float viewport_height, const ui::ScrollHandle& body_scroll,
                      ui::ClickFn on_backdrop, ui::ClickFn on_close) {
    ui::Element close = builders::control_button("close-about", t)
                            .on_click([on_close = std::move(on_close)](const ui::ClickEvent& e, ui::EventContext& cx) {
                                cx.stop_propagation();
                                on_close(e, cx);
                            })
                            .child(builders::icon(builders::IconName::Close, t.icon_xs, t.dark_foreground))
                            .child(ui::text("Close"))
                            .child(builders::key_hint("Esc", t, false));
    ui::Element header = ui::div()
                             .flex_row()
                             .flex_shrink_0()
                             .items_center()
                             .justify_between()
                             .gap(t.space_12)
                             .child(ui::div()
                                        .flex_row()
                                        .items_baseline()
                                        .gap(t.space_8)
                                        .child(ui::div()
                                                   .text_size(t.text_lg)
                                                   .text_color(rgba_of(t.foreground))
                                                   .child(ui::text(base::product_name)))
                                        .child(ui::div()
                                                   .text_size(t.text_sm)
                                                   .text_color(rgba_of(t.dark_foreground))
                                                   .child(ui::text(fmt::format("Version {}", base::product_version)))))
                             .child(std::move(close));
    // The body's height leaves room for a header and a footer of one line each; where the
    // footer wraps (a narrow window) or the window is too short for even that, the body gives
    // way to them, so that the box never runs past its frame.
    ui::Element body = ui::div()
                           .id("about-body")
                           .flex_col()
                           .flex_shrink(1)
                           .min_h(0)
                           .gap(t.space_12)
                           .overflow_y_scroll()
                           .track_scroll(body_scroll)
                           .max_h(window_layout::about_body_max_height(viewport_height, t));
    body.children(overlay_rows::credits_lines(credits::parse_credits(credits::CREDITS_TEXT), t));
    // Every key the box takes, so that none is a guess; what it does not take it swallows.
    auto hint = [&](std::initializer_list<const char*> keys, const char* label) {
        ui::Element group = ui::div().flex_row().items_center().gap(t.space_4);
        for (const char* key : keys) group.child(builders::key_hint(key, t, false));
        return group.child(ui::text(label));
    };
    ui::Element footer = ui::div()
                             .id("about-keys")
                             .flex_row()
                             .flex_wrap()
                             .flex_shrink_0()
                             .items_center()
                             .gap_x(t.space_12)
                             .gap_y(t.space_4)
                             .text_size(t.text_xs)
                             .text_color(rgba_of(t.dark_foreground))
                             .child(hint({"↑ ↓", "j k"}, "Scroll"))
                             .child(hint({"PgUp PgDn"}, "Page"))
                             .child(hint({"Home End", "gg G"}, "Top, end"))
                             .child(hint({"Esc"}, "Close"));
    return backdrop("about-backdrop", t)
        .items_center()
        .justify_center()
        .p(t.space_24)
        .on_click(std::move(on_backdrop))
        .child(modal("about-modal", t)
                   .w(600)
                   .max_w(ui::pct(100))
                   .max_h(ui::pct(100))
                   .gap(t.space_16)
                   .p(t.space_20)
                   .child(std::move(header))
                   .child(scroll_frame("about", std::move(body), body_scroll, t).flex_shrink(1).min_h(0))
                   .child(std::move(footer)));
}

ui::Element context_menu_overlay(const theme::Theme& t, ui::Point origin, std::vector<ui::Element> rows,
                                 ui::MouseDownFn on_backdrop_press) {
    ui::Element menu = ui::div()
                           .id("context-menu")
                           .absolute()
                           .left(origin.x)
                           .top(origin.y)
                           .w(t.context_menu_width)
                           .py(t.space_4)
                           .rounded(t.radius)
                           .border(1)
                           .border_color(rgba_of(t.focus_ring))
                           .bg(rgba_of(t.dark_background))
                           .flex_col()
                           .on_mouse_down(ui::MouseButton::Left, swallow_press)
                           .on_mouse_down(ui::MouseButton::Right, swallow_press);
    menu.children(std::move(rows));
    return ui::div()
        .id("context-menu-backdrop")
        .absolute()
        .inset_0()
        .on_mouse_down(ui::MouseButton::Left, on_backdrop_press)
        .on_mouse_down(ui::MouseButton::Right, on_backdrop_press)
        .child(std::move(menu));
}

} // namespace overlays
