#include "ui/text.hpp"

#include "base/unicode.hpp"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ui {

namespace {

std::size_t glyph_at_or_after(const std::vector<GlyphPosition>& glyphs, std::size_t i) {
    auto it = std::lower_bound(glyphs.begin(), glyphs.end(), i,
                               [](const GlyphPosition& g, std::size_t v) { return g.index < v; });
    return static_cast<std::size_t>(it - glyphs.begin());
}

} // namespace

float ShapedLine::x_for_index(std::size_t i) const {
    const std::size_t k = glyph_at_or_after(glyphs, i);
    return k == glyphs.size() ? end_x : glyphs[k].x;
}

float ShapedLine::advance_between(std::size_t a, std::size_t b) const {
    if (b <= a || offsets.size() != glyphs.size() + 1) return 0;
    return std::max(0.f, offsets[glyph_at_or_after(glyphs, b)] - offsets[glyph_at_or_after(glyphs, a)]);
}

std::optional<std::size_t> ShapedLine::index_for_x(float x) const {
    if (x < 0 || x >= width || glyphs.empty()) return std::nullopt;
    // The character whose box holds x; between boxes (a rounding gap), the nearest one.
    std::optional<std::size_t> nearest;
    float nearest_distance = 0;
    for (std::size_t k = 0; k < glyphs.size(); ++k) {
        const float w = advance_of(k);
        const float left = glyphs[k].right_to_left ? glyphs[k].x - w : glyphs[k].x;
        if (x >= left && x < left + w) return glyphs[k].index;
        const float d = std::min(std::abs(x - left), std::abs(x - left - w));
        if (w > 0 && (!nearest || d < nearest_distance)) {
            nearest = glyphs[k].index;
            nearest_distance = d;
        }
    }
    return nearest;
}

std::size_t ShapedLine::closest_index_for_x(float x) const {
    std::size_t best = text.size();
    float best_distance = std::abs(end_x - x);
    for (const auto& g : glyphs) {
        if (!g.cluster_start) continue;
        const float d = std::abs(g.x - x);
        if (d < best_distance || (d == best_distance && g.index < best)) {
            best = g.index;
            best_distance = d;
        }
    }
    return best;
}

std::optional<std::size_t> TextBlock::index_for_position(Point p) const {
    for (const auto& l : lines) {
        if (p.y < l.y || p.y >= l.y + line_height) continue;
        if (p.x < l.x) return std::nullopt;
        auto i = l.line->index_for_x(p.x - l.x);
        if (!i) return std::nullopt;
        std::size_t src = l.source_start + *i;
        return std::min(src, l.source_end);
    }
    return std::nullopt;
}

// ---- Direction -----------------------------------------------------------------------------

namespace {

// How far a paragraph's first strong character is looked for.
constexpr std::size_t direction_scan_limit = 4096;

bool is_isolate_initiator(char32_t c) { return c == 0x2066 || c == 0x2067 || c == 0x2068; }
constexpr char32_t pop_directional_isolate = 0x2069;

} // namespace

TextDirection paragraph_direction(std::string_view text) {
    std::size_t pos = 0;
    int isolates = 0;
    for (std::size_t seen = 0; pos < text.size() && seen < direction_scan_limit; ++seen) {
        const char32_t c = base::unicode::decode_at(text, pos);
        if (is_isolate_initiator(c)) {
            ++isolates;
            continue;
        }
        if (c == pop_directional_isolate) {
            if (isolates > 0) --isolates;
            continue;
        }
        const auto d = u_charDirection(static_cast<UChar32>(c));
        if (d == U_BLOCK_SEPARATOR) break; // the paragraph ends here
        if (isolates > 0) continue;
        if (d == U_LEFT_TO_RIGHT) return TextDirection::LeftToRight;
        if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) return TextDirection::RightToLeft;
    }
    return TextDirection::LeftToRight;
}

bool has_right_to_left(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Below U+0590 nothing runs right to left; skip plain ASCII quickly.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        switch (u_charDirection(static_cast<UChar32>(base::unicode::decode_at(text, pos)))) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_ARABIC_NUMBER:
        case U_RIGHT_TO_LEFT_EMBEDDING:
        case U_RIGHT_TO_LEFT_OVERRIDE:
        case U_RIGHT_TO_LEFT_ISOLATE:
        case U_FIRST_STRONG_ISOLATE: return true;
        default: break;
        }
    }
    return false;
}

namespace {

struct BidiCloser {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};

UBiDi* bidi_object() {
    thread_local std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_open());
    return bidi.get();
}

// Marks the glyphs that begin a grapheme cluster.
void mark_cluster_starts(ShapedLine& line) {
    const std::vector<std::size_t> starts = base::unicode::grapheme_boundaries(line.text);
    std::size_t b = 0;
    for (auto& g : line.glyphs) {
        while (b < starts.size() && starts[b] < g.index) ++b;
        g.cluster_start = g.index == 0 || (b < starts.size() && starts[b] == g.index);
    }
}

} // namespace

void place_glyphs(ShapedLine& line, TextDirection direction) {
    const std::size_t n = line.glyphs.size();
    if (line.offsets.size() != n + 1) {
        line.offsets.assign(n + 1, 0.f);
        for (std::size_t k = 0; k < n; ++k) line.offsets[k + 1] = k + 1 < n ? line.glyphs[k + 1].x : line.width;
    }
    if (direction == TextDirection::Auto) direction = paragraph_direction(line.text);
    line.right_to_left = direction == TextDirection::RightToLeft;
    mark_cluster_starts(line);
    for (auto& g : line.glyphs) g.right_to_left = false;

    const bool plain = !line.right_to_left && !has_right_to_left(line.text);
    UBiDi* bidi = plain ? nullptr : bidi_object();
    // UTF-16 for the algorithm, and for each UTF-16 position the first glyph starting there or later.
    std::vector<UChar> units;
    std::vector<std::uint32_t> glyph_from;
    bool placed = false;
    if (bidi) {
        units.reserve(line.text.size());
        glyph_from.reserve(line.text.size() + 1);
        std::size_t pos = 0, k = 0;
        while (pos < line.text.size()) {
            const std::size_t at = pos;
            while (k < n && line.glyphs[k].index < at) ++k;
            const char32_t c = base::unicode::decode_at(line.text, pos);
            glyph_from.push_back(static_cast<std::uint32_t>(k));
            if (c > 0xFFFF) {
                units.push_back(static_cast<UChar>(0xD7C0 + (c >> 10)));
                units.push_back(static_cast<UChar>(0xDC00 | (c & 0x3FF)));
                // No run starts inside a surrogate pair; the second unit belongs to the glyph after.
                glyph_from.push_back(static_cast<std::uint32_t>(k < n && line.glyphs[k].index == at ? k + 1 : k));
            } else {
                units.push_back(static_cast<UChar>(c));
            }
        }
        glyph_from.push_back(static_cast<std::uint32_t>(n));
        UErrorCode status = U_ZERO_ERROR;
        ubidi_setPara(bidi, units.data(), static_cast<int32_t>(units.size()), line.right_to_left ? 1 : 0, nullptr,
                      &status);
        const int32_t count = U_SUCCESS(status) ? ubidi_countRuns(bidi, &status) : 0;
        if (U_SUCCESS(status)) {
            float run_x = 0;
            for (int32_t r = 0; r < count; ++r) {
                int32_t start = 0, length = 0;
                const UBiDiDirection d = ubidi_getVisualRun(bidi, r, &start, &length);
                const std::size_t g0 = glyph_from[static_cast<std::size_t>(start)];
                const std::size_t g1 = std::max<std::size_t>(g0, glyph_from[static_cast<std::size_t>(start + length)]);
                const float w = line.offsets[g1] - line.offsets[g0];
                for (std::size_t k2 = g0; k2 < g1; ++k2) {
                    if (d == UBIDI_RTL) {
                        line.glyphs[k2].x = run_x + line.offsets[g1] - line.offsets[k2];
                        line.glyphs[k2].right_to_left = true;
                    } else {
                        line.glyphs[k2].x = run_x + line.offsets[k2] - line.offsets[g0];
                    }
                }
                run_x += w;
            }
            placed = true;
        }
    }
    if (!placed) {
        for (std::size_t k = 0; k < n; ++k) line.glyphs[k].x = line.offsets[k];
    }
    if (n == 0) {
        line.end_x = 0;
    } else {
        const GlyphPosition& last = line.glyphs[n - 1];
        line.end_x = last.right_to_left ? last.x - line.advance_of(n - 1) : last.x + line.advance_of(n - 1);
    }
}

// ---- Runs and cache keys ----------------------------------------------------------------------

FontSpec font_of(const TextStyle& style) { return {style.family, style.size, style.weight, style.italic}; }

std::vector<TextRun> build_runs(std::string_view text, const TextStyle& style, std::span<const Highlight> highlights) {
    TextRun base{text.size(), font_of(style), style.color, std::nullopt, std::nullopt, false};
    if (highlights.empty()) return {base};
    std::vector<TextRun> runs;
    std::size_t pos = 0;
    auto push = [&](std::size_t len, const HighlightStyle* h) {
        if (len == 0) return;
        TextRun r = base;
        r.len = len;
        if (h) {
            if (h->color) r.color = *h->color;
            if (h->family) r.font.family = *h->family;
            if (h->weight) r.font.weight = *h->weight;
            if (h->italic) r.font.italic = *h->italic;
            r.background = h->background;
            r.underline = h->underline;
            r.strikethrough = h->strikethrough;
        }
        runs.push_back(r);
    };
    for (const auto& h : highlights) {
        std::size_t s = std::clamp(h.start, pos, text.size());
        std::size_t e = std::clamp(h.end, s, text.size());
        push(s - pos, nullptr);
        push(e - s, &h.style);
        pos = e;
    }
    push(text.size() - pos, nullptr);
    return runs;
}


std::vector<TextRun> slice_runs(std::span<const TextRun> runs, std::size_t a, std::size_t b, RunCursor& cursor) {
    while (cursor.index < runs.size() && cursor.start + runs[cursor.index].len <= a) {
        cursor.start += runs[cursor.index].len;
        ++cursor.index;
    }
    std::vector<TextRun> out;
    std::size_t pos = cursor.start;
    for (std::size_t i = cursor.index; i < runs.size(); ++i) {
        const TextRun& r = runs[i];
        const std::size_t s = std::max(pos, a), e = std::min(pos + r.len, b);
        if (s < e) {
            TextRun c = r;
            c.len = e - s;
            out.push_back(c);
        }
        pos += r.len;
        if (pos >= b) break;
    }
    if (out.empty() && !runs.empty()) {
        TextRun c = runs.front();
        c.len = b - a;
        out.push_back(c);
    }
    return out;
}

std::vector<TextRun> slice_runs(std::span<const TextRun> runs, std::size_t a, std::size_t b) {
    RunCursor from;
    return slice_runs(runs, a, b, from);
}

namespace {

void append_key(std::string& key, const void* p, std::size_t n) { key.append(static_cast<const char*>(p), n); }
template <class T>
void append_pod(std::string& key, const T& v) {
    append_key(key, &v, sizeof v);
}

void append_font(std::string& key, const FontSpec& f) {
    key += f.family;
    key += '\0';
    append_pod(key, f.size);
    append_pod(key, f.weight);
    append_pod(key, f.italic);
}

void append_runs(std::string& key, std::span<const TextRun> runs) {
    for (const auto& r : runs) {
        append_pod(key, r.len);
        append_font(key, r.font);
        append_pod(key, r.color);
        bool bg = r.background.has_value();
        append_pod(key, bg);
        if (bg) append_pod(key, *r.background);
        bool ul = r.underline.has_value();
        append_pod(key, ul);
        if (ul) append_pod(key, *r.underline);
        append_pod(key, r.strikethrough);
    }
}

bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == 0x3000 || c == 0xA0; }
// Characters a line may break before or after without a space: CJK and emoji.
bool breaks_anywhere(char32_t c) { return c >= 0x2E80 && !(c >= 0xFE00 && c <= 0xFE0F) && c != 0x200D; }

} // namespace

bool line_may_break_between(char32_t before, char32_t after) {
    return (is_space(before) && !is_space(after)) || breaks_anywhere(after) || breaks_anywhere(before);
}

namespace {

// A text that shows a few lines at most is laid out from a prefix; this is how wide a stretch
// of text the prefix must hold. Nullopt: the text wraps without a limit and is laid out whole.
std::optional<float> prefix_reach(const TextStyle& style, std::optional<float> max_width) {
    // A line with no width to fill (measured for its natural size): this many pixels stand for
    // "wider than any box".
    constexpr float unbounded_line = 8192;
    int lines = style.line_clamp;
    if (style.white_space == WhiteSpace::NoWrap) lines = 1;
    const bool wraps = style.white_space == WhiteSpace::Normal && max_width;
    if (lines <= 0 && wraps) return std::nullopt;
    if (lines <= 0) lines = 1;
    const float width = max_width ? std::max(*max_width, 1.f) : unbounded_line;
    // Every line shown, then half a line more for the word each break carries over and a few
    // characters for the ellipsis.
    return static_cast<float>(lines) * width + width / 2 + 4 * style.size;
}

// How many characters are taken first for a reach: a quarter of an em is narrower than nearly
// every visible character, so this covers the reach unless the text is mostly marks or
// invisible characters, when it is lengthened.
std::size_t first_prefix_characters(float reach, float font_size) {
    const float narrow = std::max(1.f, 0.25f * font_size);
    return static_cast<std::size_t>(std::ceil(reach / narrow)) + 8;
}

// The end of a prefix of about `characters` code points, moved back to a cluster boundary (or on
// past the first cluster when that one is longer); the text's length when it has no more.
// Only the prefix is looked at.
std::size_t prefix_end(std::string_view text, std::size_t characters) {
    std::size_t pos = 0;
    for (std::size_t n = 0; pos < text.size() && n < characters; ++n) {
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    if (pos >= text.size()) return text.size();
    const std::size_t end = base::unicode::grapheme_boundary_at_or_before(text, pos);
    return end > 0 ? end : base::unicode::grapheme_prefix_end(text, 1);
}

// Where a line ends and the next one starts, for a line that starts at a place a line may start:
// the one rule of line breaking, which the layout follows line after line and next_lines from
// every place. The line takes clusters until one that is not a space reaches past the box; it
// then breaks at the last place after its start where a line may start, or, when there is none
// (a word longer than the line), before that cluster. The line after it is measured from its own
// start in turn, so a line never holds a cluster that reaches past the box unless it is the
// line's only one. A line feed ends a line. Widths are differences of the text's measure, which
// the shaper keeps the same for a stretch between two such places whatever text holds it.
//
// The measure grows along the text, so the cluster that reaches past the box is found by a
// binary search, and the place to break at by another: a line costs the logarithm of the text's
// length, and the lines from every place of a text cost little more than reading it once.
class LineBreaker {
public:
    struct End {
        std::size_t end = 0;     // of the line's text: before the line feed that ends it, if any
        std::size_t next = 0;    // where the next line starts; the text's size after the last
        std::size_t cluster = 0; // the index of the cluster the next line starts with
        bool feed = false;       // a line feed ends the line
    };
    // `clusters` are the ends of the text's grapheme clusters; nullopt for `max_width`: lines end at
    // line feeds only.
    LineBreaker(std::string_view text, const ShapedLine& full, std::span<const std::size_t> clusters,
                std::optional<float> max_width)
        : text_(text), clusters_(clusters), max_width_(max_width) {
        const std::size_t n = clusters.size();
        const bool measured = full.offsets.size() == full.glyphs.size() + 1;
        if (!measured) max_width_.reset();
        x_.reserve(n + 1);
        space_.reserve(n);
        std::size_t glyph = 0;
        char32_t prev = 0;
        for (std::size_t j = 0; j <= n; ++j) {
            const std::size_t at = start_of(j);
            if (measured) {
                while (glyph < full.glyphs.size() && full.glyphs[glyph].index < at) ++glyph;
                x_.push_back(full.offsets[glyph]);
            }
            if (j == n) break;
            std::size_t probe = at;
            const char32_t c = base::unicode::decode_at(text, probe);
            space_.push_back(is_space(c));
            if (j > 0 && line_may_break_between(prev, c)) breaks_.push_back(j);
            if (text[clusters[j] - 1] == '\n') feeds_.push_back(j);
            prev = c;
        }
    }

    // The line that starts with cluster k (at the text's start for 0).
    End line_from(std::size_t k) const {
        const std::size_t n = clusters_.size();
        const auto feed = std::lower_bound(feeds_.begin(), feeds_.end(), k);
        // The first cluster after the line's first that is not a space and reaches past the box.
        std::size_t over = n;
        if (max_width_) {
            const float limit = x_[k] + *max_width_ + 0.01f;
            // Cluster j reaches as far as the start of cluster j + 1.
            over = static_cast<std::size_t>(
                std::partition_point(x_.begin() + static_cast<std::ptrdiff_t>(k) + 1, x_.end(), [&](float x) { return x <= limit; }) -
                x_.begin());
            over = over == 0 ? 0 : over - 1;
            over = std::max(over, k + 1);
            while (over < n && space_[over]) ++over;
        }
        if (feed != feeds_.end() && *feed <= over) return {start_of(*feed), clusters_[*feed], *feed + 1, true};
        if (over >= n) return {text_.size(), text_.size(), n, false};
        // The last place after the line's start, up to that cluster, where a line may start.
        const auto after = std::upper_bound(breaks_.begin(), breaks_.end(), over);
        const std::size_t at = after != breaks_.begin() && *std::prev(after) > k ? *std::prev(after) : over;
        return {start_of(at), start_of(at), at, false};
    }

private:
    std::size_t start_of(std::size_t j) const { return j == 0 ? 0 : clusters_[j - 1]; }

    std::string_view text_;
    std::span<const std::size_t> clusters_;
    std::optional<float> max_width_;
    std::vector<float> x_;                  // the measure at each cluster's start, and at the end
    std::vector<char> space_;               // each cluster begins with white space
    std::vector<std::size_t> breaks_, feeds_; // clusters a line may start with; ending in a line feed
};

// Whether a text wraps at a width in a style: nullopt when its lines end at line feeds only.
std::optional<float> wrap_width(const TextStyle& style, std::optional<float> max_width) {
    return style.white_space == WhiteSpace::Normal ? max_width : std::nullopt;
}

// The lines a text wraps into in a style at a width: segments [start, end) of the source text,
// each with its paragraph's direction (every wrapped line of a paragraph keeps it, also one that
// starts with a word of the other one), as many as the style shows (the last then reaching to
// the text's end, the text truncated). `full` is the whole text measured in text order.
struct Segment {
    std::size_t start, end;
    TextDirection direction;
};
struct Wrapped {
    std::vector<Segment> segments;
    bool truncated = false;
};
Wrapped wrap(std::string_view text, const ShapedLine& full, std::span<const std::size_t> clusters,
             TextDirection first_direction, const TextStyle& style, std::optional<float> max_width) {
    int max_lines = style.line_clamp;
    if (style.white_space == WhiteSpace::NoWrap && style.overflow == TextOverflow::Ellipsis) max_lines = 1;
    const LineBreaker breaker(text, full, clusters, wrap_width(style, max_width));
    Wrapped out;
    std::vector<Segment>& segments = out.segments;
    TextDirection direction = first_direction;
    for (std::size_t start = 0, k = 0;;) {
        const LineBreaker::End line = breaker.line_from(k);
        segments.push_back({start, line.end, direction});
        if (line.next >= text.size() && !line.feed) break;
        // A clamped text needs one line more than it shows, to know that it was cut.
        if (max_lines > 0 && static_cast<int>(segments.size()) > max_lines) break;
        if (line.feed) direction = paragraph_direction(text.substr(line.next));
        start = line.next;
        k = line.cluster;
    }
    if (max_lines > 0 && static_cast<int>(segments.size()) > max_lines) {
        segments.resize(static_cast<std::size_t>(max_lines));
        segments.back().end = text.size();
        out.truncated = true;
    }
    return out;
}

} // namespace

// ---- The text system ------------------------------------------------------------------------

TextSystem::TextSystem(std::shared_ptr<TextShaper> shaper) : shaper_(std::move(shaper)) {}

std::shared_ptr<const ShapedLine> TextSystem::find_line(std::string_view text, std::span<const TextRun> runs,
                                                       TextDirection direction, bool measured) {
    // The key is built in a reused buffer; entries move between generations without copying.
    std::string& key = line_key_;
    key.assign(text);
    key += measured ? '\x03' : '\x01';
    append_pod(key, direction);
    append_runs(key, runs);
    if (auto it = lines_.find(key); it != lines_.end()) return it->second;
    if (auto it = old_lines_.find(key); it != old_lines_.end()) {
        auto v = it->second;
        lines_.insert(old_lines_.extract(it));
        return v;
    }
    return nullptr;
}

std::shared_ptr<const ShapedLine> TextSystem::cached_line(std::string_view text, std::span<const TextRun> runs,
                                                         TextDirection direction, bool measured) {
    if (auto hit = find_line(text, runs, direction, measured)) return hit;
    std::string key = line_key_; // as find_line left it
    ++shape_calls;
    shaped_bytes += text.size();
    longest_shaped = std::max(longest_shaped, text.size());
    auto line = measured ? shaper_->measure_line(text, runs, direction) : shaper_->shape_line(text, runs, direction);
    lines_.emplace(std::move(key), line);
    return line;
}

std::shared_ptr<const ShapedLine> TextSystem::shape_line(std::string_view text, std::span<const TextRun> runs,
                                                        TextDirection direction) {
    return cached_line(text, runs, direction, false);
}

std::shared_ptr<const ShapedLine> TextSystem::measure_line(std::string_view text, std::span<const TextRun> runs,
                                                          TextDirection direction) {
    // A short text is measured by shaping it as for painting: the line that is painted when it
    // fits is then the same line, taken from the cache.
    constexpr std::size_t shaped_whole = 256;
    if (text.size() <= shaped_whole) return cached_line(text, runs, direction, false);
    if (auto hit = find_line(text, runs, direction, true)) return hit;
    const std::string whole_key = line_key_; // as find_line left it
    // A long text that is a few words more than a text measured lately (the piece of a long
    // paragraph, and its row that begins with the line the row above left to it) is measured as
    // those words and that text: after a space, the shaping of one does not reach into the other.
    constexpr std::size_t head_at_most = 512;
    const std::size_t reach = std::min(head_at_most, text.size() - shaped_whole);
    for (std::size_t at = 1; at < reach; ++at) {
        if (text[at - 1] != ' ' || text[at] == ' ') continue;
        const auto tail_runs = slice_runs(runs, at, text.size());
        auto tail = find_line(text.substr(at), tail_runs, direction, true);
        if (!tail || tail->offsets.size() != tail->glyphs.size() + 1) continue;
        const auto head_runs = slice_runs(runs, 0, at);
        auto head = measure_line(text.substr(0, at), head_runs, direction);
        if (head->offsets.size() != head->glyphs.size() + 1) break;
        const std::shared_ptr<const ShapedLine> parts[] = {head, tail};
        auto line = joined(text, runs, parts);
        lines_.emplace(whole_key, line);
        return line;
    }
    return cached_line(text, runs, direction, true);
}

std::shared_ptr<const ShapedLine> TextSystem::joined(std::string_view text, std::span<const TextRun> runs,
                                                     std::span<const std::shared_ptr<const ShapedLine>> parts) {
    auto line = std::make_shared<ShapedLine>();
    line->text = std::string(text);
    line->runs.assign(runs.begin(), runs.end());
    line->offsets.push_back(0);
    std::size_t at = 0;
    for (const auto& part : parts) {
        const float x = line->offsets.back();
        line->offsets.pop_back();
        for (GlyphPosition g : part->glyphs) {
            g.index += at;
            line->glyphs.push_back(g);
        }
        for (const float o : part->offsets) line->offsets.push_back(x + o);
        line->ascent = std::max(line->ascent, part->ascent);
        line->descent = std::max(line->descent, part->descent);
        line->font_size = part->font_size;
        line->right_to_left = part->right_to_left;
        at += part->text.size();
    }
    line->width = line->offsets.back();
    line->end_x = line->right_to_left ? 0 : line->width;
    return line;
}

std::shared_ptr<const ShapedLine> TextSystem::shape_visible_line(std::string_view text, std::span<const TextRun> runs,
                                                                float min_width) {
    const float size = runs.empty() ? 16.f : runs.front().font.size;
    // The direction is the whole text's, so that a prefix lays out as the text would.
    const TextDirection direction = paragraph_direction(text);
    for (std::size_t characters = first_prefix_characters(std::max(min_width, 1.f), size);; characters *= 4) {
        const std::size_t end = prefix_end(text, characters);
        if (end >= text.size()) return shape_line(text, runs, direction);
        auto sub = slice_runs(runs, 0, end);
        auto line = shape_line(text.substr(0, end), sub, direction);
        if (line->width >= min_width) return line;
    }
}

std::shared_ptr<const TextBlock> TextSystem::layout(std::string_view text, const TextStyle& style,
                                                    std::span<const Highlight> highlights,
                                                    std::optional<float> max_width) {
    const std::optional<float> reach = prefix_reach(style, max_width);
    if (!reach) return cached_layout(text, false, style, highlights, max_width);
    const bool can_cut = max_width && (style.overflow == TextOverflow::Ellipsis || style.line_clamp > 0);
    for (std::size_t characters = first_prefix_characters(*reach, style.size);; characters *= 4) {
        const std::size_t end = prefix_end(text, characters);
        if (end >= text.size()) return cached_layout(text, false, style, highlights, max_width);
        auto block = cached_layout(text.substr(0, end), true, style, highlights, max_width);
        // The prefix did: the box shows less than it holds. A cut line must stop short of the
        // prefix's end (or the rest of the text might have fitted too); a line that is not cut
        // must reach past the box.
        if (block->lines.empty()) return block;
        const TextBlockLine& last = block->lines.back();
        if (can_cut ? last.ellipsized && last.source_end < end : block->width >= *reach) return block;
    }
}

std::shared_ptr<const TextBlock> TextSystem::layout_shown(std::string_view text, std::size_t shown, const TextStyle& style,
                                                          std::span<const Highlight> highlights,
                                                          std::optional<float> max_width) {
    auto whole = layout(text, style, highlights, max_width);
    if (shown >= text.size()) return whole;
    const auto& lines = whole->lines;
    auto from = std::find_if(lines.begin(), lines.end(), [&](const TextBlockLine& l) { return l.source_start >= shown; });
    // The whole's block without its lines from `from` on; `cut` mends the last one kept.
    auto lines_before = [&](auto&& cut) {
        auto block = std::make_shared<TextBlock>(*whole);
        block->lines.erase(block->lines.begin() + (from - lines.begin()), block->lines.end());
        cut(block->lines.back());
        block->width = 0;
        for (const auto& l : block->lines) block->width = std::max(block->width, l.line->width);
        block->height = static_cast<float>(block->lines.size()) * block->line_height;
        return block;
    };
    if (from != lines.end() && from != lines.begin() && from->source_start == shown && !whole->truncated)
        return lines_before([](TextBlockLine&) {});
    // Elsewhere the lines before it are the whole's too, and the one it falls in is cut there:
    // only that stretch is shaped anew, the text is not measured again.
    if (from == lines.begin() || whole->truncated || (from != lines.end() && from->source_start < shown)) {
        std::vector<Highlight> within;
        for (const Highlight& h : highlights) {
            if (h.start >= shown) break;
            within.push_back({h.start, std::min(h.end, shown), h.style});
        }
        return layout(text.substr(0, shown), style, within, max_width);
    }
    return lines_before([&](TextBlockLine& cut) {
        std::size_t end = shown;
        while (end > cut.source_start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
        const auto runs = build_runs(text, style, highlights);
        cut.line = shape_line(text.substr(cut.source_start, end - cut.source_start), slice_runs(runs, cut.source_start, end),
                              cut.right_to_left ? TextDirection::RightToLeft : TextDirection::LeftToRight);
        cut.source_end = shown;
        const float align_width = max_width ? *max_width : cut.line->width;
        const float room = std::max(0.f, align_width - cut.line->width);
        cut.x = style.align == TextAlign::Center ? room / 2 : (style.align == TextAlign::Right || cut.right_to_left) ? room : 0;
    });
}

std::vector<TextSystem::NextLine> TextSystem::next_lines(std::string_view text, const TextStyle& style,
                                                        std::span<const Highlight> highlights,
                                                        std::optional<float> max_width, std::span<const std::size_t> cuts) {
    std::vector<NextLine> out;
    // A text shown in a few lines is laid out from a prefix, as layout() lays it out: its lines.
    if (prefix_reach(style, max_width)) {
        const auto block = layout(text, style, highlights, max_width);
        for (std::size_t k = 0; k < block->lines.size(); ++k)
            out.push_back({block->lines[k].source_start, k + 1 < block->lines.size() ? block->lines[k + 1].source_start : text.size(),
                           block->lines[k].right_to_left});
        return out;
    }
    const auto runs = build_runs(text, style, highlights);
    const TextDirection first_direction =
        style.direction != TextDirection::Auto ? style.direction : paragraph_direction(text);
    // A text laid out lately as it is drawn (a row drawn frame after frame) is measured already:
    // its layout holds the measure, also once the measure itself has left the cache.
    std::shared_ptr<const ShapedLine> full;
    if (const auto drawn = find_block(text, false, style, highlights, max_width)) full = drawn->measure;
    // Else it is measured in its parts, each measure cached on its own: a part measured, and a
    // text that is a few words and a part, are then not measured again. The measure joined from
    // the parts is cached as the whole text's, for the layout that draws the text next.
    if (!full && !cuts.empty()) full = find_line(text, runs, first_direction, true);
    if (!full && !cuts.empty()) {
        const std::string whole_key = line_key_; // as find_line left it
        std::vector<std::shared_ptr<const ShapedLine>> parts;
        bool apart = true;
        for (std::size_t k = 0, from = 0; apart && from < text.size(); ++k) {
            const std::size_t to = k < cuts.size() ? std::min(cuts[k], text.size()) : text.size();
            if (to <= from) continue;
            parts.push_back(measure_line(text.substr(from, to - from), slice_runs(runs, from, to), first_direction));
            apart = parts.back()->offsets.size() == parts.back()->glyphs.size() + 1 && parts.back()->text.size() == to - from;
            from = to;
        }
        if (apart) {
            full = joined(text, runs, parts);
            lines_.emplace(whole_key, full);
        }
    }
    if (!full) full = measure_line(text, runs, first_direction);
    const std::vector<std::size_t> clusters = base::unicode::grapheme_boundaries(text);
    // Where the line that starts at cluster k ends: the next line's start.
    const LineBreaker breaker(text, *full, clusters, wrap_width(style, max_width));
    auto next_after = [&](std::size_t k) { return breaker.line_from(k).next; };
    if (text.empty()) return {{0, 0, first_direction == TextDirection::RightToLeft}};
    TextDirection direction = first_direction;
    char32_t prev = 0;
    bool after_feed = false;
    // A line that reaches the text's end from one place reaches it from every later one: no line
    // feed is left, and a later line is a part of it.
    bool to_the_end = false;
    for (std::size_t k = 0, at = 0; k < clusters.size(); at = clusters[k++]) {
        std::size_t probe = at;
        const char32_t c = base::unicode::decode_at(text, probe);
        if (after_feed) direction = paragraph_direction(text.substr(at));
        if (at == 0 || after_feed || line_may_break_between(prev, c)) {
            const std::size_t next = to_the_end ? text.size() : next_after(k);
            to_the_end = next == text.size();
            out.push_back({at, next, direction == TextDirection::RightToLeft});
        }
        after_feed = text[clusters[k] - 1] == '\n';
        prev = after_feed ? U'\n' : c;
    }
    // A word longer than a line is broken where the line is full, not after a space: the lines
    // that start inside it are there too.
    for (std::size_t k = 0; k < out.size(); ++k) {
        const std::size_t next = out[k].next;
        if (next >= text.size()) continue;
        auto at = std::lower_bound(out.begin(), out.end(), next, [](const NextLine& l, std::size_t p) { return l.start < p; });
        if (at != out.end() && at->start == next) continue;
        const std::size_t cluster = static_cast<std::size_t>(std::upper_bound(clusters.begin(), clusters.end(), next) - clusters.begin());
        // After this one, in order: the loop comes to it in its turn, and to the line after it.
        out.insert(at, NextLine{next, next_after(cluster), out[k].right_to_left});
    }
    return out;
}

std::shared_ptr<const TextBlock> TextSystem::find_block(std::string_view text, bool prefix, const TextStyle& style,
                                                        std::span<const Highlight> highlights,
                                                        std::optional<float> max_width) {
    std::string& key = block_key_;
    key.assign(text);
    key += prefix ? '\x04' : '\x02';
    append_font(key, font_of(style));
    append_pod(key, style.color);
    append_pod(key, style.line_height);
    float lh = style.line_height_in_px();
    append_pod(key, lh);
    append_pod(key, style.white_space);
    append_pod(key, style.overflow);
    append_pod(key, style.line_clamp);
    append_pod(key, style.align);
    append_pod(key, style.min_cut_width);
    append_pod(key, style.direction);
    bool bounded = max_width.has_value();
    append_pod(key, bounded);
    if (bounded) append_pod(key, *max_width);
    for (const auto& h : highlights) {
        if (h.start >= text.size()) break; // past a prefix: not shown
        append_pod(key, h.start);
        append_pod(key, h.end);
        append_pod(key, h.style.color.value_or(Rgba{-1, 0, 0, 0}));
        if (h.style.family) key += *h.style.family;
        key += '\0';
        append_pod(key, h.style.weight.value_or(-1));
        append_pod(key, h.style.background.value_or(Rgba{-1, 0, 0, 0}));
        append_pod(key, h.style.underline.has_value());
        if (h.style.underline) append_pod(key, *h.style.underline);
        append_pod(key, h.style.strikethrough);
    }
    if (auto it = blocks_.find(key); it != blocks_.end()) return it->second;
    if (auto it = old_blocks_.find(key); it != old_blocks_.end()) {
        auto v = it->second;
        blocks_.insert(old_blocks_.extract(it));
        return v;
    }
    return nullptr;
}

std::shared_ptr<const TextBlock> TextSystem::cached_layout(std::string_view text, bool prefix, const TextStyle& style,
                                                           std::span<const Highlight> highlights,
                                                           std::optional<float> max_width) {
    if (auto hit = find_block(text, prefix, style, highlights, max_width)) return hit;
    ++layout_calls;
    std::string stored = block_key_; // as find_block left it; layout_uncached reuses the other buffer only
    auto runs = build_runs(text, style, highlights);
    auto block = layout_uncached(text, style, runs, max_width);
    blocks_.emplace(std::move(stored), block);
    return block;
}

void TextSystem::end_frame() {
    old_lines_ = std::move(lines_);
    lines_.clear();
    old_blocks_ = std::move(blocks_);
    blocks_.clear();
}

std::shared_ptr<const TextBlock> TextSystem::layout_uncached(std::string_view text, const TextStyle& style,
                                                             std::span<const TextRun> runs,
                                                             std::optional<float> max_width) {
    auto block = std::make_shared<TextBlock>();
    block->line_height = style.line_height_in_px();
    const bool ellipsis = style.overflow == TextOverflow::Ellipsis || style.line_clamp > 0;

    const TextDirection first_direction =
        style.direction != TextDirection::Auto ? style.direction : paragraph_direction(text);
    // The whole text measured in text order, once: every width below is a sum of its advances.
    auto full = measure_line(text, runs, first_direction);
    block->measure = full;
    auto width_of = [&](std::size_t a, std::size_t b) { return full->advance_between(a, b); };
    // Lines break and cuts fall only between grapheme clusters: never inside an emoji sequence,
    // a flag or a letter with its marks.
    const std::vector<std::size_t> clusters = base::unicode::grapheme_boundaries(text);
    auto previous_cluster = [&](std::size_t a, std::size_t pos) {
        auto it = std::lower_bound(clusters.begin(), clusters.end(), pos);
        return it == clusters.begin() ? a : std::max(a, *std::prev(it));
    };
    // Trailing white space goes a whole cluster at a time, so a trimmed end stays between
    // clusters: after a prepended mark (U+0600–U+0605, U+06DD, U+070F) a space is in the mark's
    // cluster, and a cut between them would join the mark to the ellipsis.
    auto trim_end = [&](std::size_t a, std::size_t b) {
        while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\n' || text[b - 1] == '\r'))
            b = previous_cluster(a, b);
        return b;
    };

    const auto [segments, wrapped_truncated] = wrap(text, *full, clusters, first_direction, style, max_width);
    bool truncated = wrapped_truncated;

    float y = 0;
    RunCursor line_runs; // the lines come in text order
    for (std::size_t li = 0; li < segments.size(); ++li) {
        auto [a, b, direction] = segments[li];
        bool last = li + 1 == segments.size();
        std::size_t shown_end = trim_end(a, b);
        TextBlockLine line;
        line.source_start = a;
        line.source_end = b;
        line.y = y;
        line.right_to_left = direction == TextDirection::RightToLeft;
        bool needs_ellipsis = ellipsis && last && max_width &&
                              (truncated || width_of(a, shown_end) > *max_width + 0.01f);
        if (needs_ellipsis) {
            // Keep the longest start of the line, in text order, that fits together with the
            // ellipsis. The ellipsis follows the last kept character, so the shaper puts it at the
            // line's end in its own direction: the left edge of a right-to-left line.
            std::string_view ell = "\u2026";
            TextRun ell_run = runs.empty() ? TextRun{} : runs.back();
            ell_run.len = ell.size();
            float ell_w = shape_line(ell, std::span(&ell_run, 1))->width;
            std::size_t cut = a;
            for (auto it = std::upper_bound(clusters.begin(), clusters.end(), a); it != clusters.end() && *it <= shown_end;
                 ++it) {
                if (width_of(a, *it) + ell_w > *max_width + 0.01f) break;
                cut = *it;
            }
            // Shaped on its own the kept part can come out wider than it measured inside the whole
            // line (joining letters take their final form at the cut): give back clusters until
            // it fits.
            for (;;) {
                cut = trim_end(a, cut);
                std::string display(text.substr(a, cut - a));
                auto sub = slice_runs(runs, a, cut, line_runs);
                TextRun this_ell = sub.empty() ? ell_run : sub.back();
                if (!sub.empty() && sub.back().len == 0) sub.pop_back();
                display += ell;
                this_ell.len = ell.size();
                sub.push_back(this_ell);
                std::erase_if(sub, [](const TextRun& r) { return r.len == 0; });
                line.line = shape_line(display, sub, direction);
                if (cut == a || line.line->width <= *max_width + 0.01f) break;
                cut = previous_cluster(a, cut);
            }
            line.source_end = cut;
            if (line.line->width < style.min_cut_width) {
                auto none = slice_runs(runs, a, a, line_runs);
                line.line = shape_line({}, none, direction);
                line.source_end = a;
            }
            line.ellipsized = true;
            truncated = true;
        } else {
            auto sub = slice_runs(runs, a, shown_end, line_runs);
            line.line = shape_line(text.substr(a, shown_end - a), sub, direction);
        }
        block->width = std::max(block->width, line.line->width);
        block->lines.push_back(std::move(line));
        y += block->line_height;
    }
    block->height = y;
    block->truncated = truncated;
    float align_width = max_width ? *max_width : block->width;
    for (auto& l : block->lines) {
        const float room = std::max(0.f, align_width - l.line->width);
        if (style.align == TextAlign::Center) l.x = room / 2;
        else if (style.align == TextAlign::Right || l.right_to_left) l.x = room;
    }
    if (!block->lines.empty()) {
        const auto& l0 = *block->lines.front().line;
        block->first_baseline = (block->line_height - (l0.ascent + l0.descent)) / 2 + l0.ascent;
    }
    return block;
}

} // namespace ui
