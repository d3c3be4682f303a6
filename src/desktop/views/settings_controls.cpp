/*
 * Turns settings rows into elements and sends their clicks back to the root view. render_row makes
 * a button of each choice, hands the buttons to render_row_label for the line itself and puts the
 * description under it. Drawing reads the state it is given and changes nothing; the handlers
 * reach the mutable Desktop later through the root handle they copied from the RenderCx.
 */
#include "desktop/views/settings_controls.hpp"

#include "desktop/settings/settings_modal.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "desktop/views/builders.hpp"

namespace desktop::views {

using theme::rgba_of;

ui::Element render_row_label(std::string_view title, float label_width, bool focused, std::vector<ui::Element> children,
                             const theme::Theme& t) {
    // The border, the left padding, the label width and the gap are the four terms
    // row_content_indent adds up: 2 + 4 + 112 + 8 = 126 for the global settings. Change one here
    // and the constant must follow, or descriptions no longer start under the buttons.
    return ui::div()
        .flex_row()
        .items_start()
        .gap(t.space_8)
        .border_l(2)
        .border_color(rgba_of(focused ? t.accent : t.transparent))
        .pl(t.space_4)
        .child(ui::div()
                   .w(label_width)
                   .flex_shrink_0()
                   .pt(t.control_padding_y)
                   .text_size(t.text_xs)
                   .text_color(rgba_of(focused ? t.foreground : t.dark_foreground))
                   .child(ui::text(std::string(title))))
        .child(ui::div()
                   .flex_1()
                   .min_w(0)
                   .flex_row()
                   .flex_wrap_balanced() // choices that wrap share the lines rather than leave one alone
                   .items_center()
                   .gap(t.space_4)
                   .children(std::move(children)));
}

// The colours start as those of an unselected choice, which look the same whether or not the row
// has the focus. A selected choice replaces the three, and its edge alone tells a focused row from
// an unfocused one.
ui::Element render_choice_button(const SettingChoice& choice, bool row_focused, const theme::Theme& t, const RenderCx& rc,
                                 std::optional<theme::Color> border) {
    theme::Color background = t.hover;
    theme::Color edge = t.border;
    theme::Color text = t.dark_foreground;
    if (choice.selected) {
        background = t.accent_tint;
        edge = row_focused ? t.accent : t.focus_ring;
        text = t.foreground;
    }
    // Applied last, so a caller's border wins over the selected and the unselected edge alike.
    if (border) edge = *border;
    return ui::div()
        .id(choice.id)
        .py(t.control_padding_y)
        .px_(t.control_padding_x)
        .border(1)
        .border_color(rgba_of(edge))
        .rounded(t.radius)
        .bg(rgba_of(background))
        .hover([fill = rgba_of(t.pressed)](ui::Style& s) { s.background = fill; })
        .text_size(t.text_xs)
        .text_color(rgba_of(text))
        .whitespace_nowrap()
        .cursor_pointer()
        .on_click([root = rc.root, action = choice.on_select](const ui::ClickEvent&, ui::EventContext&) {
            root.update([&](Desktop& d, DesktopCx& cx) {
                // The keys go back to the root view first, so that an action waiting for text (a
                // first Remove, a Rename) can give them to its field.
                focus_root(d, cx);
                // A choice without an action still moves the focus to the root view and then does
                // nothing more.
                if (action) (*action)(d, cx);
            });
        })
        .child(ui::text(choice.label));
}

ui::Element render_row(const SettingsRow& row, float label_width, bool focused, const theme::Theme& t, const RenderCx& rc) {
    std::vector<ui::Element> buttons;
    buttons.reserve(row.choices.size());
    // No border is passed, so within a row the focus shows in the bar and in the selected choice's
    // edge.
    for (const auto& choice : row.choices) buttons.push_back(render_choice_button(choice, focused, t, rc));
    ui::Element stack =
        ui::div().flex_col().gap(t.space_4).child(render_row_label(row.title, label_width, focused, std::move(buttons), t));
    if (row.description) {
        // child adds to the stack in place, so its result can be dropped here and the stack
        // returned below.
        stack.child(ui::div()
                        .pl(row_content_indent(label_width))
                        .min_w(0)
                        .text_size(t.text_xs)
                        .text_color(rgba_of(t.dark_foreground))
                        .child(ui::text(*row.description)));
    }
    return stack;
}

// The input is named by a pointer to member, so one function serves each InputView of Desktop.
// Drawing applies it to the const Desktop; the press applies it to the one current at that moment,
// and no reference to the input is kept in between.
ui::Element render_settings_input(std::string id, InputView Desktop::*input, const Desktop& d, const RenderCx& rc) {
    return ui::div()
        .id(std::move(id))
        .flex_1()
        .min_w(0)
        // The input takes the keyboard itself; this runs after it, on the way out.
        .on_mouse_down(ui::MouseButton::Left,
                       [root = rc.root, input](const ui::MouseDownEvent&, ui::EventContext&) {
                           with_root(root, [input](Desktop& desk, DesktopCx& cx) {
                               point_settings_focus_at_input(desk, desk.*input, cx);
                           });
                       })
        .child(text_input::render_view(d.*input, rc.window, d.theme));
}

ui::Element section_heading(std::string_view text, const theme::Theme& t) {
    return ui::div().text_size(t.text_sm).text_color(rgba_of(t.foreground)).child(ui::text(std::string(text)));
}

// The arrow hints are fixed, so this row suits a surface where up and down choose a line and left
// and right change its value.
ui::Element render_key_hints(std::string_view close_key, const theme::Theme& t) {
    return ui::div()
        .flex_row()
        .flex_wrap()
        .items_center()
        .gap(t.space_12)
        .text_size(t.text_xs)
        .text_color(rgba_of(t.dark_foreground))
        .child(builders::hint_with_label("↑ ↓", "Choose", t))
        .child(builders::hint_with_label("← →", "Change", t))
        .child(builders::hint_with_label(close_key, "Close", t));
}

} // namespace desktop::views
