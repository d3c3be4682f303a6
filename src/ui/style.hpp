#pragma once

// Styles of elements: the box model, flex layout properties, the look, and the text style that
// children inherit.

#include "ui/geometry.hpp"

#include <optional>
#include <string>

namespace ui {

struct Length {
    enum class Kind : std::uint8_t { Auto, Px, Percent };
    Kind kind = Kind::Auto;
    float value = 0;

    bool is_auto() const { return kind == Kind::Auto; }
    // Resolves against a parent size; nullopt for Auto or a percentage of an unknown size.
    std::optional<float> resolve(std::optional<float> parent) const {
        if (kind == Kind::Px) return value;
        if (kind == Kind::Percent && parent) return *parent * value / 100.f;
        return std::nullopt;
    }
    friend bool operator==(const Length&, const Length&) = default;
};
inline Length px(float v) { return {Length::Kind::Px, v}; }
inline Length pct(float v) { return {Length::Kind::Percent, v}; }
inline Length auto_length() { return {}; }

enum class Direction : std::uint8_t { Row, Column };
enum class Justify : std::uint8_t { Start, Center, End, SpaceBetween };
enum class Align : std::uint8_t { Start, Center, End, Baseline, Stretch };
enum class Position : std::uint8_t { Relative, Absolute };
enum class Overflow : std::uint8_t { Visible, Hidden, Scroll };
enum class CursorStyle : std::uint8_t { Default, Pointer, IBeam };
enum class WhiteSpace : std::uint8_t { Normal, NoWrap };
enum class TextOverflow : std::uint8_t { Clip, Ellipsis };
// Start: left for a left-to-right paragraph, right for one whose first strong character runs
// right to left. Center and Right are the same in both directions.
enum class TextAlign : std::uint8_t { Start, Center, Right };

// The direction of a paragraph: from its first strong character (Auto), or given, for a wrapped
// line or a piece of text that continues a paragraph whose direction its own first letters
// would not tell.
enum class TextDirection : std::uint8_t { Auto, LeftToRight, RightToLeft };

// The text style as resolved for one element: everything inherits from the parent unless set.
struct TextStyle {
    std::string family = "Segoe UI";
    float size = 16;
    int weight = 400;
    bool italic = false;
    Rgba color = black();
    // A relative line height (factor of the size) unless line_height_px is set.
    float line_height = 1.618f;
    std::optional<float> line_height_px;
    WhiteSpace white_space = WhiteSpace::Normal;
    TextOverflow overflow = TextOverflow::Clip;
    int line_clamp = 0; // 0: no limit
    TextAlign align = TextAlign::Start;
    // A line cut with an ellipsis that would come out narrower than this shows nothing: a stub
    // of a title ("The…") says less than no title. 0 keeps every cut.
    float min_cut_width = 0;
    // The direction of the text's first paragraph (those after a line feed take their own).
    TextDirection direction = TextDirection::Auto;

    float line_height_in_px() const { return line_height_px ? *line_height_px : line_height * size; }
    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// Fields set on an element; unset fields inherit.
struct TextStyleRefinement {
    std::optional<std::string> family;
    std::optional<float> size;
    std::optional<int> weight;
    std::optional<bool> italic;
    std::optional<Rgba> color;
    std::optional<float> line_height;
    std::optional<float> line_height_px;
    std::optional<WhiteSpace> white_space;
    std::optional<TextOverflow> overflow;
    std::optional<int> line_clamp;
    std::optional<TextAlign> align;
    std::optional<float> min_cut_width;
    std::optional<TextDirection> direction;

    bool empty() const {
        return !family && !size && !weight && !italic && !color && !line_height && !line_height_px && !white_space &&
               !overflow && !line_clamp && !align && !min_cut_width && !direction;
    }
    void apply_to(TextStyle& s) const {
        if (family) s.family = *family;
        if (size) s.size = *size;
        if (weight) s.weight = *weight;
        if (italic) s.italic = *italic;
        if (color) s.color = *color;
        if (line_height) {
            s.line_height = *line_height;
            s.line_height_px.reset();
        }
        if (line_height_px) s.line_height_px = *line_height_px;
        if (white_space) s.white_space = *white_space;
        if (overflow) s.overflow = *overflow;
        if (line_clamp) s.line_clamp = *line_clamp;
        if (align) s.align = *align;
        if (min_cut_width) s.min_cut_width = *min_cut_width;
        if (direction) s.direction = *direction;
    }
};

struct Style {
    // Box
    Direction direction = Direction::Row;
    bool wrap = false;
    bool wrap_balanced = false; // wrapped lines of even length rather than full ones and a short last one
    float column_gap = 0; // between items along a row
    float row_gap = 0;    // between rows (or items of a column)
    Edges padding;
    Edges margin;
    Length width, height, min_width, min_height, max_width, max_height;
    float grow = 0;
    float shrink = 1;
    Length basis;
    Justify justify = Justify::Start;
    Align align_items = Align::Stretch;
    std::optional<Align> align_self;
    Position position = Position::Relative;
    Length inset_top, inset_right, inset_bottom, inset_left;
    Overflow overflow_x = Overflow::Visible;
    Overflow overflow_y = Overflow::Visible;
    // A scrolling box brings what it is asked to show this far inside its top and bottom edges,
    // as far as the content lets it (clear of cues painted over the edges).
    float scroll_padding_y = 0;
    bool hidden = false; // takes no space and paints nothing
    // Paints above everything else and gets the pointer first, wherever it sits in the tree;
    // ancestors' clipping does not apply to it.
    bool overlay = false;
    // The pointer passes through it and its children to what lies beneath (a cue painted over
    // content that stays clickable and scrollable).
    bool pointer_transparent = false;

    // Look
    std::optional<Rgba> background;
    Edges border_widths;
    Rgba border_color = transparent_black();
    Corners radius;
    float opacity = 1;
    std::optional<CursorStyle> cursor;
    TextStyleRefinement text;

    // Setters for hover and group-hover refinements: s.bg(x).text_color(y).
    Style& bg(Rgba c) {
        background = c;
        return *this;
    }
    Style& text_color(Rgba c) {
        text.color = c;
        return *this;
    }
    Style& border_colour(Rgba c) {
        border_color = c;
        return *this;
    }
    Style& set_opacity(float o) {
        opacity = o;
        return *this;
    }
    Style& set_cursor(CursorStyle c) {
        cursor = c;
        return *this;
    }
};

} // namespace ui
