#pragma once

// The custom element that draws a text input's one line (the text, the placeholder while it is
// empty, bullets for a masked input, the composition underline, the selection and the caret),
// and the input-method handler it registers while the input has the focus. In paint it stores
// the shaped line and its bounds back into the input, where hit testing and the handler's
// geometry queries read them until the next paint.

#include "desktop/text_input/text_input.hpp"
#include "ui/element.hpp"
#include "ui/input_handler.hpp"
#include "ui/view.hpp"

#include <memory>
#include <optional>

namespace text_input {

// What prepaint hands to paint: the shaped line and exactly one of a caret and a selection.
struct TextElementPrepaint {
    std::shared_ptr<const ui::ShapedLine> line;
    std::optional<ui::QuadCmd> cursor;
    std::optional<ui::QuadCmd> selection;
};

// The few theme values the line is painted with, copied from the live theme at render.
struct LineLook {
    theme::Color placeholder; // dark_foreground
    theme::Color selection;
    theme::Color caret;       // accent
    float caret_inset = 0;    // metric_2: the caret's place in an empty input
    float caret_width = 1.5f; // metric_4
    float underline = 1;      // metric_3: the composition underline
    static LineLook of(const theme::Theme& t);
};

// Shapes the input's line for the bounds and the inherited text style, and places the caret or
// the selection.
TextElementPrepaint prepaint_line(const TextInput& input, const LineLook& look, ui::Rect bounds,
                                  const ui::TextStyle& style, ui::TextSystem& text_system);

// Built anew by every render of the input; it keeps nothing between frames.
class TextElement final : public ui::CustomElement {
public:
    TextElement(ui::WeakView<TextInput> input, LineLook look) : input_(std::move(input)), look_(look) {}
    // Full width, one line tall.
    ui::Style request_layout(ui::PaintContext& cx) override;
    void prepaint(ui::Rect bounds, ui::PaintContext& cx) override;
    void paint(ui::Rect bounds, ui::PaintContext& cx) override;

private:
    ui::WeakView<TextInput> input_;
    LineLook look_;
    std::optional<TextElementPrepaint> prepainted_;
};

// The input-method side of a painted, focused input: UTF-16 offsets at the boundary, byte
// offsets inside. Made for one frame with the element's bounds of that paint.
class TextInputHandler final : public ui::InputHandler {
public:
    TextInputHandler(ui::WeakView<TextInput> input, ui::Rect element_bounds)
        : input_(std::move(input)), bounds_(element_bounds) {}

    std::optional<ui::Utf16Selection> selected_text_range() override;
    std::optional<ui::Utf16Range> marked_text_range() override;
    std::optional<std::string> text_for_range(ui::Utf16Range range, std::optional<ui::Utf16Range>& adjusted) override;
    void replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text) override;
    void replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                                        std::optional<ui::Utf16Range> new_selection) override;
    void unmark_text() override;
    std::optional<ui::Rect> bounds_for_range(ui::Utf16Range range) override;
    std::optional<std::size_t> character_index_for_point(ui::Point point) override;
    // A masked input is a secret to input methods too.
    bool sensitive_text() override;

private:
    ui::WeakView<TextInput> input_;
    ui::Rect bounds_;
};

// The model's record of a shaped line.
LineLayout line_layout_of(const ui::ShapedLine& line);

} // namespace text_input
