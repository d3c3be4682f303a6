#include "ui/text.hpp"

#include "base/unicode.hpp"

#include <algorithm>
#include <cstring>

namespace ui {

float ShapedLine::x_for_index(std::size_t i) const {
    auto it = std::lower_bound(glyphs.begin(), glyphs.end(), i,
                               [](const GlyphPosition& g, std::size_t v) { return g.index < v; });
    return it == glyphs.end() ? width : it->x;
}

float ShapedLine::advance_between(std::size_t a, std::size_t b) const {
    if (b <= a) return 0;
    if (offsets.size() != glyphs.size() + 1) return std::max(0.f, x_for_index(b) - x_for_index(a));
    auto offset = [&](std::size_t i) {
        auto it = std::lower_bound(glyphs.begin(), glyphs.end(), i,
                                   [](const GlyphPosition& g, std::size_t v) { return g.index < v; });
        return offsets[static_cast<std::size_t>(it - glyphs.begin())];
    };
    return std::max(0.f, offset(b) - offset(a));
}

std::optional<std::size_t> ShapedLine::index_for_x(float x) const {
    if (x >= width || glyphs.empty()) return std::nullopt;
    for (auto it = glyphs.rbegin(); it != glyphs.rend(); ++it) {
        if (it->x <= x) return it->index;
    }
    return std::size_t{0};
}

std::size_t ShapedLine::closest_index_for_x(float x) const {
    if (glyphs.empty()) return 0;
    for (std::size_t k = 0; k < glyphs.size(); ++k) {
        float next = k + 1 < glyphs.size() ? glyphs[k + 1].x : width;
        if (x < (glyphs[k].x + next) / 2) return glyphs[k].index;
    }
    return text.size();
}

std::optional<std::size_t> TextBlock::index_for_position(Point p) const {
    for (const auto& l : lines) {
        if (p.y < l.y || p.y >= l.y + line_height) continue;
        auto i = l.line->index_for_x(p.x - l.x);
        if (!i || p.x < l.x) return std::nullopt;
        std::size_t src = l.source_start + *i;
        return std::min(src, l.source_end);
    }
    return std::nullopt;
}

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

// The runs covering text[a, b), re-based to 0.
std::vector<TextRun> slice_runs(std::span<const TextRun> runs, std::size_t a, std::size_t b) {
    std::vector<TextRun> out;
    std::size_t pos = 0;
    for (const auto& r : runs) {
        std::size_t s = std::max(pos, a), e = std::min(pos + r.len, b);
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

bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == 0x3000 || c == 0xA0; }
// Characters a line may break before or after without a space: CJK and emoji.
bool breaks_anywhere(char32_t c) { return c >= 0x2E80 && !(c >= 0xFE00 && c <= 0xFE0F) && c != 0x200D; }

} // namespace

TextSystem::TextSystem(std::shared_ptr<TextShaper> shaper) : shaper_(std::move(shaper)) {}

std::shared_ptr<const ShapedLine> TextSystem::shape_line(std::string_view text, std::span<const TextRun> runs,
                                                        TextDirection direction) {
    // The key is built in a reused buffer; entries move between generations without copying.
    std::string& key = line_key_;
    key.assign(text);
    key += '\x01';
    append_pod(key, direction);
    append_runs(key, runs);
    if (auto it = lines_.find(key); it != lines_.end()) return it->second;
    if (auto it = old_lines_.find(key); it != old_lines_.end()) {
        auto v = it->second;
        lines_.insert(old_lines_.extract(it));
        return v;
    }
    ++shape_calls;
    auto line = shaper_->shape_line(text, runs, direction);
    lines_.emplace(key, line);
    return line;
}

std::shared_ptr<const TextBlock> TextSystem::layout(std::string_view text, const TextStyle& style,
                                                    std::span<const Highlight> highlights,
                                                    std::optional<float> max_width) {
    std::string& key = block_key_;
    key.assign(text);
    key += '\x02';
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
    bool bounded = max_width.has_value();
    append_pod(key, bounded);
    if (bounded) append_pod(key, *max_width);
    for (const auto& h : highlights) {
        append_pod(key, h.start);
        append_pod(key, h.end);
        append_pod(key, h.style.color.value_or(Rgba{-1, 0, 0, 0}));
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
    ++layout_calls;
    std::string stored = key; // layout_uncached shapes lines, which reuses the other buffer only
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
    const bool wrap = style.white_space == WhiteSpace::Normal && max_width.has_value();
    int max_lines = style.line_clamp;
    if (style.white_space == WhiteSpace::NoWrap && style.overflow == TextOverflow::Ellipsis) max_lines = 1;
    const bool ellipsis = style.overflow == TextOverflow::Ellipsis || style.line_clamp > 0;

    auto full = shape_line(text, runs);
    // Every line of a text that holds right-to-left letters keeps the whole text's direction: a
    // wrapped line of an Arabic paragraph that starts with a Latin word still runs right to left.
    const TextDirection direction = full->offsets.empty() ? TextDirection::Auto
                                    : full->right_to_left ? TextDirection::RightToLeft
                                                          : TextDirection::LeftToRight;
    auto width_of = [&](std::size_t a, std::size_t b) { return full->advance_between(a, b); };
    auto trim_end = [&](std::size_t a, std::size_t b) {
        while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\n' || text[b - 1] == '\r')) --b;
        return b;
    };

    // Line segments [start, end) of the source text.
    struct Segment {
        std::size_t start, end;
    };
    std::vector<Segment> segments;
    {
        // Break candidates: after spaces, around CJK/emoji, and hard breaks at line feeds.
        std::size_t line_start = 0;
        std::size_t last_break = std::string_view::npos;
        std::size_t pos = 0;
        char32_t prev = 0;
        while (pos < text.size()) {
            std::size_t at = pos;
            char32_t c = base::unicode::decode_at(text, pos);
            if (c == '\n') {
                segments.push_back({line_start, at});
                line_start = pos;
                last_break = std::string_view::npos;
                prev = c;
                continue;
            }
            bool can_break_before = at > line_start && ((is_space(prev) && !is_space(c)) || breaks_anywhere(c) ||
                                                        breaks_anywhere(prev));
            if (can_break_before) last_break = at;
            if (wrap && !is_space(c) && width_of(line_start, pos) > *max_width + 0.01f) {
                if (last_break != std::string_view::npos && last_break > line_start) {
                    segments.push_back({line_start, last_break});
                    line_start = last_break;
                } else if (at > line_start) {
                    segments.push_back({line_start, at}); // a word longer than the line breaks anywhere
                    line_start = at;
                }
                last_break = std::string_view::npos;
            }
            prev = c;
        }
        segments.push_back({line_start, text.size()});
    }

    bool truncated = false;
    if (max_lines > 0 && static_cast<int>(segments.size()) > max_lines) {
        segments.resize(static_cast<std::size_t>(max_lines));
        segments.back().end = text.size();
        truncated = true;
    }

    float y = 0;
    for (std::size_t li = 0; li < segments.size(); ++li) {
        auto [a, b] = segments[li];
        bool last = li + 1 == segments.size();
        std::size_t shown_end = trim_end(a, b);
        TextBlockLine line;
        line.source_start = a;
        line.source_end = b;
        line.y = y;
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
            std::size_t pos = a;
            while (pos < shown_end) {
                std::size_t next = pos;
                base::unicode::decode_at(text, next);
                if (width_of(a, next) + ell_w > *max_width + 0.01f) break;
                pos = next;
                cut = pos;
            }
            // Shaped on its own the kept part can come out wider than it measured inside the whole
            // line (joining letters take their final form at the cut): give back characters until
            // it fits.
            for (;;) {
                cut = trim_end(a, cut);
                std::string display(text.substr(a, cut - a));
                auto sub = slice_runs(runs, a, cut);
                TextRun this_ell = sub.empty() ? ell_run : sub.back();
                if (!sub.empty() && sub.back().len == 0) sub.pop_back();
                display += ell;
                this_ell.len = ell.size();
                sub.push_back(this_ell);
                std::erase_if(sub, [](const TextRun& r) { return r.len == 0; });
                line.line = shape_line(display, sub, direction);
                if (cut == a || line.line->width <= *max_width + 0.01f) break;
                do --cut;
                while (cut > a && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80);
            }
            if (line.line->width < style.min_cut_width) {
                auto none = slice_runs(runs, a, a);
                line.line = shape_line({}, none, direction);
                line.source_end = a;
            }
            line.ellipsized = true;
            truncated = true;
        } else {
            auto sub = slice_runs(runs, a, shown_end);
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
        if (style.align == TextAlign::Center) l.x = std::max(0.f, (align_width - l.line->width) / 2);
        else if (style.align == TextAlign::Right) l.x = std::max(0.f, align_width - l.line->width);
    }
    if (!block->lines.empty()) {
        const auto& l0 = *block->lines.front().line;
        block->first_baseline = (block->line_height - (l0.ascent + l0.descent)) / 2 + l0.ascent;
    }
    return block;
}

} // namespace ui
