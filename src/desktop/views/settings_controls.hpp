#pragma once

// The pieces every settings surface is built of: a labelled line (a label column and the
// controls beside it, with the focus bar at its left), a row of choice buttons with its
// description, a choice button, a section heading and the key hints. A focused line shows a 2 px
// accent bar (an unfocused one a transparent bar of the same width, so nothing moves), a
// selected choice the accent tint.

#include "desktop/settings/settings_rows.hpp"
#include "desktop/views/render_cx.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace desktop::views {

// What a line's content is indented by: the 2 px bar, 4 px inset, the label column and 8 px.
constexpr float row_content_indent(float label_width) { return 2 + 4 + label_width + 8; }
inline constexpr float settings_label_width = 112; // the global settings
inline constexpr float show_label_width = 88;      // a show's settings panel

ui::Element render_row_label(std::string_view title, float label_width, bool focused, std::vector<ui::Element> children,
                             const theme::Theme& t);
ui::Element render_row(const SettingsRow& row, float label_width, bool focused, const theme::Theme& t, const RenderCx& rc);
// A click runs the choice, then gives the keyboard back to the root view. `border` replaces the
// button's border colour (a single button that has the keyboard focus).
ui::Element render_choice_button(const SettingChoice& choice, bool row_focused, const theme::Theme& t, const RenderCx& rc,
                                 std::optional<theme::Color> border = std::nullopt);
ui::Element section_heading(std::string_view text, const theme::Theme& t);
// One of the global settings' text inputs in a box `id` that takes the rest of its line; a
// press into it also puts the modal's focus position on it.
ui::Element render_settings_input(std::string id, InputView Desktop::*input, const Desktop& d, const RenderCx& rc);
// "↑ ↓" Choose, "← →" Change, then the close key with Close.
ui::Element render_key_hints(std::string_view close_key, const theme::Theme& t);

} // namespace desktop::views
