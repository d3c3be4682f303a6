/*
 * Draws a one-line text field and passes the platform's input-method calls on to its TextInput.
 * Prepaint shapes the text and places the selection or caret; paint draws that and stores the
 * line's layout and bounds in the input, where later hit tests and handler queries measure them.
 * The element and the handler both look the input up anew at each call and do nothing once it is
 * gone.
 */
#include "desktop/text_input/text_element.hpp"

#include "desktop/text_input/text_input_view.hpp"
#include "ui/window.hpp"

#include <utility>
#include <vector>

namespace text_input {

namespace {

// Copies field by field between the input's range type and the window layer's. Both count UTF-16
// units, so no offset is converted here.
std::optional<text_input::Utf16Range> from_ui(std::optional<ui::Utf16Range> r) {
    if (!r) return std::nullopt;
    return text_input::Utf16Range{r->start, r->end};
}

ui::Utf16Range to_ui(text_input::Utf16Range r) { return {r.start, r.end}; }

} // namespace

// Copies what measuring needs, so that the input keeps no hold on the shaped line. The length is
// in bytes of the text shown, which for a masked input is the bullets and not the content.
LineLayout line_layout_of(const ui::ShapedLine& line) {
    LineLayout out;
    out.glyphs.reserve(line.glyphs.size());
    for (std::size_t k = 0; k < line.glyphs.size(); ++k) {
        const ui::GlyphPosition& g = line.glyphs[k];
        out.glyphs.push_back({g.index, g.x, line.advance_of(k), g.right_to_left, g.cluster_start});
    }
    out.length = line.text.size();
    out.width = line.width;
    out.end_x = line.end_x;
    return out;
}

// Filled by position: the order must stay that of LineLook's fields, first the colours, then the
// lengths.
LineLook LineLook::of(const theme::Theme& t) {
    return {t.dark_foreground, t.selection, t.accent, t.metric_2, t.metric_4, t.metric_3};
}

TextElementPrepaint prepaint_line(const TextInput& input, const LineLook& look, ui::Rect bounds,
                                  const ui::TextStyle& style, ui::TextSystem& text_system) {
    using theme::rgba_of;
    const bool empty = input.content.empty();
    // The selection counts in the content, the shaped line in the text shown. They differ when
    // masked, since a bullet need not take as many bytes as the character it stands for.
    const std::size_t sel_start = display_offset(input, input.selected_range.start);
    const std::size_t sel_end = display_offset(input, input.selected_range.end);

    // The placeholder is never masked; a masked input shows only bullets, so no copy of its
    // text reaches the shaper, its caches or the stored layout.
    std::string display = empty ? input.placeholder : input.masked ? masked_text(input.content) : input.content;
    const ui::Rgba color = empty ? rgba_of(look.placeholder) : style.color;

    const ui::TextRun base{display.size(), ui::font_of(style), color, std::nullopt, std::nullopt, false};
    std::vector<ui::TextRun> runs;
    // Text still being composed is underlined, which takes up to three runs whose lengths add up
    // to the whole display. With 10 bytes shown and 3 to 7 marked they are 3, 4 and 3; with all 10
    // marked only the middle one is kept. Clamping the end to at least m0 keeps the unsigned
    // lengths from wrapping.
    if (input.marked_range && !empty) {
        const std::size_t m0 = std::min(display_offset(input, input.marked_range->start), display.size());
        const std::size_t m1 = std::clamp(display_offset(input, input.marked_range->end), m0, display.size());
        ui::TextRun before = base, marked = base, after = base;
        before.len = m0;
        marked.len = m1 - m0;
        marked.underline = ui::Underline{color, look.underline, false};
        after.len = display.size() - m1;
        for (auto* r : {&before, &marked, &after}) {
            if (r->len > 0) runs.push_back(*r);
        }
    } else {
        runs.push_back(base);
    }

    // For a box 200 wide the line is shaped up to 2 * 200 + 64 = 464.
    TextElementPrepaint out;
    // The line does not scroll: what lies a few widths past the box is never seen, and a text of
    // megabytes pasted into the field is shaped no further.
    out.line = text_system.shape_visible_line(display, runs, 2 * bounds.width + 64);
    // Sets either a selection or a cursor, not both. With the start at x 80 and the end at x 30,
    // as in right-to-left text, the quad begins at 30 and is 50 wide; without the min and max its
    // width would be negative.
    if (sel_start < sel_end) {
        // In right-to-left text the selection's start stands right of its end.
        const float x0 = std::min(out.line->x_for_index(sel_start), out.line->x_for_index(sel_end));
        const float x1 = std::max(out.line->x_for_index(sel_start), out.line->x_for_index(sel_end));
        out.selection = ui::QuadCmd{{bounds.x + x0, bounds.y, x1 - x0, bounds.height}, rgba_of(look.selection), {}, {}, {}};
    } else {
        // In an empty input the line holds the placeholder, so the caret takes a fixed inset
        // instead of a place measured in it.
        const float x = empty ? look.caret_inset : out.line->x_for_index(sel_end);
        out.cursor = ui::QuadCmd{{bounds.x + x, bounds.y, look.caret_width, bounds.height}, rgba_of(look.caret), {}, {}, {}};
    }
    return out;
}

ui::Style TextElement::request_layout(ui::PaintContext& cx) {
    ui::Style s;
    s.width = ui::pct(100);
    s.height = ui::px(cx.line_height());
    return s;
}

void TextElement::prepaint(ui::Rect bounds, ui::PaintContext& cx) {
    // Cleared first, so that paint finds nothing stale when the input is gone.
    prepainted_.reset();
    auto view = input_.upgrade();
    if (!view) return;
    prepainted_ = prepaint_line(view.read(), look_, bounds, cx.text_style(), cx.text_system());
}

void TextElement::paint(ui::Rect bounds, ui::PaintContext& cx) {
    auto view = input_.upgrade();
    if (!view || !prepainted_) return;
    // Taken out and cleared: one prepaint serves one paint.
    TextElementPrepaint p = std::move(*prepainted_);
    prepainted_.reset();
    TextInput& in = view.get();
    const ui::FocusHandle focus = in.focus_handle;
    const bool focused = cx.window().is_focused(focus);
    // Only the focused input hears the input methods, and only for this frame.
    if (focused) cx.handle_input(focus, std::make_shared<TextInputHandler>(input_, bounds));
    // The order is the stacking: the selection lies under the text, the caret over it. The
    // selection shows without focus too, the caret only with it.
    if (p.selection) cx.paint_quad(*p.selection);
    cx.paint_line(p.line, {bounds.x, bounds.y}, cx.line_height());
    if (focused && p.cursor) cx.paint_quad(*p.cursor);
    // Hit testing and the handler's queries measure this line until the next paint; storing it
    // is no change anyone must redraw for.
    in.last_layout = line_layout_of(*p.line);
    // Stored together with the layout, so that a point is measured against the box its line was
    // drawn in.
    in.last_bounds = Bounds{bounds.x, bounds.y, bounds.width, bounds.height};
}

// ---- Input-method handler ---------------------------------------------------------------

std::optional<ui::Utf16Selection> TextInputHandler::selected_text_range() {
    auto view = input_.upgrade();
    if (!view) return std::nullopt;
    const TextInput& in = view.read();
    return ui::Utf16Selection{to_ui(in.selected_text_range()), in.selection_reversed};
}

std::optional<ui::Utf16Range> TextInputHandler::marked_text_range() {
    auto view = input_.upgrade();
    if (!view) return std::nullopt;
    auto r = view.read().marked_text_range();
    if (!r) return std::nullopt;
    return to_ui(*r);
}

std::optional<std::string> TextInputHandler::text_for_range(ui::Utf16Range range,
                                                            std::optional<ui::Utf16Range>& adjusted) {
    auto view = input_.upgrade();
    if (!view) return std::nullopt;
    // The input reports in got the range it really read. Without one, adjusted is emptied, so that
    // the caller's earlier value does not pass for an answer.
    std::optional<text_input::Utf16Range> got;
    std::string text = view.read().text_for_range({range.start, range.end}, got);
    adjusted = got ? std::optional<ui::Utf16Range>(to_ui(*got)) : std::nullopt;
    return text;
}

void TextInputHandler::replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text) {
    // Edits go through update, unlike the layout that paint stores directly. A missing range is
    // handed on as missing, for the input to settle.
    if (auto view = input_.upgrade()) update(view, [&](TextInput& in) { in.replace_text_in_range(from_ui(range), text); });
}

void TextInputHandler::replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                                                      std::optional<ui::Utf16Range> new_selection) {
    if (auto view = input_.upgrade()) {
        update(view, [&](TextInput& in) { in.replace_and_mark_text_in_range(from_ui(range), text, from_ui(new_selection)); });
    }
}

void TextInputHandler::unmark_text() {
    if (auto view = input_.upgrade()) update(view, [](TextInput& in) { in.unmark_text(); });
}

std::optional<ui::Rect> TextInputHandler::bounds_for_range(ui::Utf16Range range) {
    auto view = input_.upgrade();
    if (!view) return std::nullopt;
    // bounds_ is the box of the paint that made this handler, the same paint that stored the
    // layout measured here.
    auto b = view.read().bounds_for_range({range.start, range.end}, {bounds_.x, bounds_.y, bounds_.width, bounds_.height});
    if (!b) return std::nullopt;
    return ui::Rect{b->x, b->y, b->width, b->height};
}

std::optional<std::size_t> TextInputHandler::character_index_for_point(ui::Point point) {
    auto view = input_.upgrade();
    if (!view) return std::nullopt;
    return view.read().character_index_for_point(point.x, point.y);
}

bool TextInputHandler::sensitive_text() {
    // Follows the masked flag as it is at the call; an input that is gone counts as not sensitive.
    auto view = input_.upgrade();
    return view && view.read().masked;
}

} // namespace text_input
