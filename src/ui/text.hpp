#pragma once

// The text system: shaping one line (a backend service), and, on top of it, wrapping, ellipsis
// and line clamping (done here, the same for every backend), with caches that live across frames.

#include "ui/geometry.hpp"
#include "ui/style.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ui {

struct FontSpec {
    std::string family;
    float size = 16;
    int weight = 400;
    bool italic = false;
    friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

struct Underline {
    Rgba color;
    float thickness = 1;
    bool wavy = false;
    friend bool operator==(const Underline&, const Underline&) = default;
};

// The direction of a paragraph: from its first strong character (Auto), or given, for a wrapped
// line that continues a paragraph whose direction its own first letters would not tell.
enum class TextDirection : std::uint8_t { Auto, LeftToRight, RightToLeft };

// A run of `len` bytes of a text with one font and look.
struct TextRun {
    std::size_t len = 0;
    FontSpec font;
    Rgba color = black();
    std::optional<Rgba> background;
    std::optional<Underline> underline;
    bool strikethrough = false;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

// One position per character start: its x from the line start and its source byte index.
struct GlyphPosition {
    float x = 0;
    std::size_t index = 0;
};

// One shaped line: the text, its runs, positions of every character and its metrics.
struct ShapedLine {
    std::string text;
    std::vector<TextRun> runs;
    std::vector<GlyphPosition> glyphs; // in text order
    // Where each character starts when the characters are measured one after another in text
    // order (the advances of the characters before it, as this line shapes them), one per glyph
    // and one more for the end. Right-to-left and mixed lines need it: their glyphs' x run right
    // to left, so an x difference does not measure a stretch of the text. Empty when the line is
    // left-to-right; then the glyphs' x serve.
    std::vector<float> offsets;
    float width = 0;
    float ascent = 0;
    float descent = 0;
    float font_size = 0;
    bool right_to_left = false; // the direction the line was laid out in
    // The backend's own shaped form, used when painting.
    std::shared_ptr<const void> native;

    // x of byte index i: the x of the first glyph whose index is at least i; the width when
    // there is none.
    float x_for_index(std::size_t i) const;
    // The index of the last glyph starting at or before x; nullopt at or past the width.
    std::optional<std::size_t> index_for_x(float x) const;
    // The character boundary nearest to x, for placing a caret (the text length past the end).
    std::size_t closest_index_for_x(float x) const;
    // Width of the characters of text[a, b) in text order, whatever their direction: what
    // wrapping and cutting measure.
    float advance_between(std::size_t a, std::size_t b) const;
};

// What a backend provides: shaping one line with font fallback.
class TextShaper {
public:
    virtual ~TextShaper() = default;
    virtual std::shared_ptr<const ShapedLine> shape_line(std::string_view text, std::span<const TextRun> runs,
                                                         TextDirection direction = TextDirection::Auto) = 0;
};

// A highlight over a byte range of a text element (colour, weight, underline, background).
struct HighlightStyle {
    std::optional<Rgba> color;
    std::optional<int> weight;
    std::optional<bool> italic;
    std::optional<Rgba> background;
    std::optional<Underline> underline;
    bool strikethrough = false;
};
struct Highlight {
    std::size_t start = 0;
    std::size_t end = 0;
    HighlightStyle style;
};

// A laid-out block of text: one shaped line per visual line.
struct TextBlockLine {
    std::shared_ptr<const ShapedLine> line;
    std::size_t source_start = 0; // byte offset of the line in the source text
    std::size_t source_end = 0;
    float x = 0; // offset for centred and right-aligned lines
    float y = 0;
    bool ellipsized = false;
};
struct TextBlock {
    std::vector<TextBlockLine> lines;
    float width = 0; // widest line
    float height = 0;
    float line_height = 0;
    float first_baseline = 0;
    bool truncated = false;

    // The source byte offset under a point relative to the block's origin; nullopt when the point
    // is not over a character.
    std::optional<std::size_t> index_for_position(Point p) const;
};

// Runs for a text with a base style and highlights (highlights must be ordered and disjoint).
std::vector<TextRun> build_runs(std::string_view text, const TextStyle& style, std::span<const Highlight> highlights);

// Wrapping, ellipsis and clamping on top of a shaper, with a two-generation cache: entries not
// used during a whole frame are dropped at the next end_frame().
class TextSystem {
public:
    explicit TextSystem(std::shared_ptr<TextShaper> shaper);

    std::shared_ptr<const ShapedLine> shape_line(std::string_view text, std::span<const TextRun> runs,
                                                 TextDirection direction = TextDirection::Auto);
    // Lays out a text in a style; max_width nullopt means unbounded.
    std::shared_ptr<const TextBlock> layout(std::string_view text, const TextStyle& style,
                                            std::span<const Highlight> highlights, std::optional<float> max_width);
    void end_frame();
    TextShaper& shaper() { return *shaper_; }
    std::size_t cached_blocks() const { return blocks_.size() + old_blocks_.size(); }

    std::size_t shape_calls = 0;  // lines shaped by the backend (cache misses)
    std::size_t layout_calls = 0; // blocks laid out (cache misses)

private:
    std::shared_ptr<const TextBlock> layout_uncached(std::string_view text, const TextStyle& style,
                                                     std::span<const TextRun> runs, std::optional<float> max_width);
    std::shared_ptr<TextShaper> shaper_;
    std::unordered_map<std::string, std::shared_ptr<const ShapedLine>> lines_, old_lines_;
    std::unordered_map<std::string, std::shared_ptr<const TextBlock>> blocks_, old_blocks_;
    std::string line_key_, block_key_;
};

FontSpec font_of(const TextStyle& style);

} // namespace ui
