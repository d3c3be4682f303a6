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

// Where a walk over a text's runs stands: the first run not wholly before the last slice taken,
// and the byte it starts at.
struct RunCursor {
    std::size_t index = 0;
    std::size_t start = 0;
};

// The runs covering text[a, b), re-based to 0; a range past every run takes the first run's look.
// Slices taken through one cursor, in order of their starts, cost what they hold rather than
// every run before them (a paragraph of a great many links is sliced once per line and piece).
std::vector<TextRun> slice_runs(std::span<const TextRun> runs, std::size_t a, std::size_t b);
std::vector<TextRun> slice_runs(std::span<const TextRun> runs, std::size_t a, std::size_t b, RunCursor& cursor);

// One position per character start (a code point, or a character and the joiners a shaper
// folds into it), in text order.
struct GlyphPosition {
    // Where a caret before the character stands, from the line's left edge: the character's left
    // edge when it runs left to right, its right edge when it runs right to left.
    float x = 0;
    std::size_t index = 0; // its source byte index
    bool right_to_left = false; // its box lies left of x
    bool cluster_start = true;  // it begins a grapheme cluster: a caret or a cut may stand before it
};

// One shaped line: the text, its runs, positions of every character and its metrics.
struct ShapedLine {
    std::string text;
    std::vector<TextRun> runs;
    std::vector<GlyphPosition> glyphs; // in text order
    // Where each character starts when the characters are measured one after another in text
    // order (the advances of the characters before it, as this line shapes them), one per glyph
    // and one more for the end. Wrapping and cutting measure with these: on a right-to-left or
    // mixed line an x difference does not measure a stretch of the text. The characters of one
    // cluster that share their glyphs give the cluster's advance to the first of them.
    std::vector<float> offsets;
    float width = 0;
    float ascent = 0;
    float descent = 0;
    float font_size = 0;
    bool right_to_left = false; // the paragraph direction the line was laid out in
    float end_x = 0;            // where a caret after the last character stands
    // The backend's own shaped form, used when painting; none for a line only measured.
    std::shared_ptr<const void> native;

    // The caret's x before byte index i: that of the first glyph whose index is at least i;
    // end_x when there is none.
    float x_for_index(std::size_t i) const;
    // The index of the character whose box holds x; nullopt left of the line and at or past
    // its width.
    std::optional<std::size_t> index_for_x(float x) const;
    // The caret place nearest to x: a cluster start, or the text's length for the end.
    std::size_t closest_index_for_x(float x) const;
    // Width of the characters of text[a, b) in text order, whatever their direction: what
    // wrapping and cutting measure.
    float advance_between(std::size_t a, std::size_t b) const;
    // The advance of glyph k in text order.
    float advance_of(std::size_t k) const { return k + 1 < offsets.size() ? offsets[k + 1] - offsets[k] : 0.f; }
};

// The direction of a paragraph from its first strong character (characters inside isolates do
// not count); left to right when it has none. Looks at the first few thousand characters only.
TextDirection paragraph_direction(std::string_view text);
// Whether the text holds anything that runs right to left or can turn a run around.
bool has_right_to_left(std::string_view text);

// Whether a line may break between two characters that follow one another at a cluster
// boundary (each the first of its cluster): after white space before a character that is not
// white space, and before or after a CJK character or an emoji. Where a line may start.
bool line_may_break_between(char32_t before, char32_t after);

// For shapers: given a line's glyph indices, text-order offsets and width, places every glyph
// in visual order by the bidirectional algorithm (each run from its advances, runs side by
// side from the left edge), marks the cluster starts and sets the direction and end_x.
void place_glyphs(ShapedLine& line, TextDirection direction);

// What a backend provides: shaping one line with font fallback.
class TextShaper {
public:
    virtual ~TextShaper() = default;
    virtual std::shared_ptr<const ShapedLine> shape_line(std::string_view text, std::span<const TextRun> runs,
                                                         TextDirection direction = TextDirection::Auto) = 0;
    // The text-order offsets, width and direction of a line that is measured, never painted
    // (a whole paragraph that is wrapped, for instance); its glyphs' x need not be placed and
    // it carries no native form. By default the line is shaped as for painting.
    virtual std::shared_ptr<const ShapedLine> measure_line(std::string_view text, std::span<const TextRun> runs,
                                                           TextDirection direction = TextDirection::Auto) {
        return shape_line(text, runs, direction);
    }
};

// A highlight over a byte range of a text element (colour, weight, underline, background).
struct HighlightStyle {
    std::optional<Rgba> color;
    std::optional<std::string> family;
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
    float x = 0; // offset for centred, right-aligned and right-to-left lines
    float y = 0;
    bool ellipsized = false;
    bool right_to_left = false; // the line's paragraph runs right to left
};
struct TextBlock {
    std::vector<TextBlockLine> lines;
    float width = 0; // widest line
    float height = 0;
    float line_height = 0;
    float first_baseline = 0;
    bool truncated = false;
    // The text laid out, measured in text order: its lines were broken by it.
    std::shared_ptr<const ShapedLine> measure;

    // The source byte offset under a point relative to the block's origin; nullopt when the point
    // is not over a character.
    std::optional<std::size_t> index_for_position(Point p) const;
};

// Runs for a text with a base style and highlights (highlights must be ordered and disjoint).
std::vector<TextRun> build_runs(std::string_view text, const TextStyle& style, std::span<const Highlight> highlights);

// Wrapping, ellipsis and clamping on top of a shaper, with a two-generation cache: entries not
// used during a whole frame are dropped at the next end_frame().
//
// A text that shows at most a few lines (one line cut with "…", a clamped text, a line that
// does not wrap) is laid out from a prefix a few widths of its box long, taken at a cluster
// boundary and lengthened only when it did not reach past what the box shows: a title of
// megabytes costs what its box shows. A wrapped text is measured whole, in time linear in its
// length.
class TextSystem {
public:
    explicit TextSystem(std::shared_ptr<TextShaper> shaper);

    std::shared_ptr<const ShapedLine> shape_line(std::string_view text, std::span<const TextRun> runs,
                                                 TextDirection direction = TextDirection::Auto);
    // The text-order measure of a line that is not painted (see TextShaper::measure_line).
    std::shared_ptr<const ShapedLine> measure_line(std::string_view text, std::span<const TextRun> runs,
                                                   TextDirection direction = TextDirection::Auto);
    // The line of a prefix of `text` (at a cluster boundary) at least `min_width` wide, or of the
    // whole text when it is narrower: what a box that shows the start of a line can show. The
    // runs cover the whole text.
    std::shared_ptr<const ShapedLine> shape_visible_line(std::string_view text, std::span<const TextRun> runs,
                                                         float min_width);
    // Lays out a text in a style; max_width nullopt means unbounded.
    std::shared_ptr<const TextBlock> layout(std::string_view text, const TextStyle& style,
                                            std::span<const Highlight> highlights, std::optional<float> max_width);
    // The lines of text[0, shown) as they are in the layout of the whole text: where `shown` is
    // where a line of the whole starts, the whole text's block without the lines from there on
    // (what the layout of the whole, cached, already holds); where it falls inside a later line,
    // the same with that line cut at `shown` and shaped anew; in a first line or a cut text, the
    // layout of text[0, shown) on its own.
    std::shared_ptr<const TextBlock> layout_shown(std::string_view text, std::size_t shown, const TextStyle& style,
                                                  std::span<const Highlight> highlights, std::optional<float> max_width);
    // A line of a text from a place where a line may start (the text's start, a place after a
    // space, beside CJK or after a line feed): where the next line starts as layout() breaks the
    // text from that place on (the text's size when the rest is one line), and whether its
    // paragraph runs right to left.
    struct NextLine {
        std::size_t start = 0;
        std::size_t next = 0;
        bool right_to_left = false;
    };
    // One for each place in the text where a line may start, in order: how the text wraps from
    // any of them, and which of them wrap on to a given place, for the cost of one measure of the
    // text (cached as layout() caches it) and no line shaped for painting. A text shown in a few
    // lines (cut or clamped) gives the lines of its layout only. The text may be measured in the
    // parts that `cuts` (in order, each after a space: the shaping of one part does not reach into
    // the next) end, each part's measure cached on its own: a later text that is a part, or a few
    // words and a part, is then measured from it.
    std::vector<NextLine> next_lines(std::string_view text, const TextStyle& style, std::span<const Highlight> highlights,
                                     std::optional<float> max_width, std::span<const std::size_t> cuts = {});
    void end_frame();
    TextShaper& shaper() { return *shaper_; }
    std::size_t cached_blocks() const { return blocks_.size() + old_blocks_.size(); }

    std::size_t shape_calls = 0;  // lines shaped or measured by the backend (cache misses)
    std::size_t shaped_bytes = 0; // bytes of text handed to the backend
    std::size_t longest_shaped = 0; // the longest text handed to the backend, in bytes
    std::size_t layout_calls = 0; // blocks laid out (cache misses)

private:
    std::shared_ptr<const ShapedLine> cached_line(std::string_view text, std::span<const TextRun> runs,
                                                  TextDirection direction, bool measured);
    // The line cached for the text, if any; leaves its key in line_key_.
    std::shared_ptr<const ShapedLine> find_line(std::string_view text, std::span<const TextRun> runs,
                                                TextDirection direction, bool measured);
    // The layout cached for the text, if any; leaves its key in block_key_.
    std::shared_ptr<const TextBlock> find_block(std::string_view text, bool prefix, const TextStyle& style,
                                                std::span<const Highlight> highlights, std::optional<float> max_width);
    std::shared_ptr<const TextBlock> cached_layout(std::string_view text, bool prefix, const TextStyle& style,
                                                   std::span<const Highlight> highlights, std::optional<float> max_width);
    // One line measured in text order from the measures of its parts, in order.
    static std::shared_ptr<const ShapedLine> joined(std::string_view text, std::span<const TextRun> runs,
                                                    std::span<const std::shared_ptr<const ShapedLine>> parts);
    std::shared_ptr<const TextBlock> layout_uncached(std::string_view text, const TextStyle& style,
                                                     std::span<const TextRun> runs, std::optional<float> max_width);
    std::shared_ptr<TextShaper> shaper_;
    std::unordered_map<std::string, std::shared_ptr<const ShapedLine>> lines_, old_lines_;
    std::unordered_map<std::string, std::shared_ptr<const TextBlock>> blocks_, old_blocks_;
    std::string line_key_, block_key_;
};

FontSpec font_of(const TextStyle& style);

} // namespace ui
