#include "ui/layout.hpp"

#include "base/unicode.hpp"
#include "ui/window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ui::layout {

namespace {

using opt = std::optional<float>;

// A vector that keeps its first N elements inline: most boxes have few children and one line.
template <class T, std::size_t N>
class SmallVec {
public:
    SmallVec() = default;
    SmallVec(std::size_t n, const T& v) { resize(n, v); }
    SmallVec(const SmallVec&) = delete;
    void reserve(std::size_t n) {
        if (n > N) heap_.reserve(n);
    }
    void push_back(const T& v) {
        if (size_ < N && heap_.empty()) {
            inline_[size_++] = v;
            return;
        }
        if (heap_.empty()) heap_.assign(inline_, inline_ + size_);
        heap_.push_back(v);
        ++size_;
    }
    template <class... A>
    void emplace_back(A&&... a) {
        push_back(T{std::forward<A>(a)...});
    }
    void resize(std::size_t n, const T& v = T{}) {
        while (size_ < n) push_back(v);
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return heap_.empty() ? inline_[i] : heap_[i]; }
    const T& operator[](std::size_t i) const { return heap_.empty() ? inline_[i] : heap_[i]; }

private:
    T inline_[N];
    std::vector<T> heap_;
    std::size_t size_ = 0;
};

float clampf(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

struct Axis {
    bool row;
    float main(const Size& s) const { return row ? s.width : s.height; }
    float cross(const Size& s) const { return row ? s.height : s.width; }
};

float pad_border_h(const Style& s) { return s.padding.horizontal() + s.border_widths.horizontal(); }
float pad_border_v(const Style& s) { return s.padding.vertical() + s.border_widths.vertical(); }

float min_of(const Length& l, opt parent) { return l.resolve(parent).value_or(0.f); }
float max_of(const Length& l, opt parent) { return l.resolve(parent).value_or(std::numeric_limits<float>::infinity()); }

bool clips_main(const Node& n, bool row) {
    Overflow o = row ? n.style.overflow_x : n.style.overflow_y;
    if (o != Overflow::Visible) return true;
    if (n.kind == NodeKind::UniformList) return true;
    if (n.kind == NodeKind::Text && n.text_style &&
        (n.text_style->overflow == TextOverflow::Ellipsis || n.text_style->line_clamp > 0))
        return true;
    return false;
}

// Widest run of text that cannot break.
float text_min_content(Node& n, Env& env) {
    const TextStyle& ts = *n.text_style;
    auto runs = build_runs(n.text, ts, n.highlights);
    auto line = env.text.shape_line(n.text, runs);
    float widest = 0;
    std::size_t pos = 0, word_start = 0;
    bool in_word = false;
    while (pos < n.text.size()) {
        std::size_t at = pos;
        char32_t c = base::unicode::decode_at(n.text, pos);
        bool space = c == ' ' || c == '\t' || c == '\n';
        bool any = c >= 0x2E80;
        if (space || any) {
            if (in_word) widest = std::max(widest, line->x_for_index(at) - line->x_for_index(word_start));
            in_word = false;
            if (any) widest = std::max(widest, line->x_for_index(pos) - line->x_for_index(at));
        } else if (!in_word) {
            in_word = true;
            word_start = at;
        }
    }
    if (in_word) widest = std::max(widest, line->width - line->x_for_index(word_start));
    return widest;
}

float min_content_width(Node& n, Env& env) {
    const Style& s = n.style;
    if (auto w = s.width.resolve(std::nullopt)) return *w;
    if (s.overflow_x != Overflow::Visible || n.kind == NodeKind::UniformList) return pad_border_h(s);
    float inner = 0;
    if (n.kind == NodeKind::Text) {
        if (n.text_style->overflow == TextOverflow::Ellipsis || n.text_style->line_clamp > 0) inner = 0;
        else if (n.text_style->white_space == WhiteSpace::NoWrap) inner = env.text.layout(n.text, *n.text_style, n.highlights, std::nullopt)->width;
        else inner = text_min_content(n, env);
    } else if (n.kind == NodeKind::Box) {
        std::size_t count = 0;
        for (auto& c : n.children) {
            if (c->style.hidden || c->style.position == Position::Absolute) continue;
            float cw = min_content_width(*c, env) + c->style.margin.horizontal();
            if (c->style.shrink == 0 || !c->style.min_width.is_auto()) {
                // An item that never shrinks keeps its natural size.
                if (c->style.shrink == 0) cw = std::max(cw, compute(*c, std::nullopt, std::nullopt, std::nullopt,
                                                                    std::nullopt, std::nullopt, std::nullopt, false, env)
                                                                    .width +
                                                                c->style.margin.horizontal());
            }
            if (s.direction == Direction::Row && !s.wrap) inner += cw;
            else inner = std::max(inner, cw);
            ++count;
        }
        if (s.direction == Direction::Row && !s.wrap && count > 1) inner += s.column_gap * static_cast<float>(count - 1);
    }
    return std::max(inner + pad_border_h(s), min_of(s.min_width, std::nullopt));
}

// Plain data, left uninitialised in the inline storage until filled.
struct Item {
    Node* node;
    float basis;
    float hypo; // clamped basis
    float min_main, max_main;
    float target;
    float cross;
    float margin_main, margin_cross;
    float margin_main_start, margin_cross_start;
    opt def_cross;
    opt def_main;
    bool frozen;
    bool stretch;
    Align align;
    float baseline;
    // The content measurement behind the basis, reused when the item keeps that size.
    bool content_basis;
    float measured_cross, measured_baseline;
    opt measured_with;
};

void measure_item_height_for_list(Node& n, float inner_w, Env& env);

} // namespace

Size compute(Node& n, opt forced_w, opt forced_h, opt avail_w, opt avail_h, opt parent_w, opt parent_h, bool perform,
             Env& env) {
    const Style& s = n.style;
    // Measuring passes ask for the same sizes again and again: remember the last two answers.
    auto key_of = [](opt v) { return v ? *v : -1.f; };
    const float key[6] = {key_of(forced_w), key_of(forced_h), key_of(avail_w), key_of(avail_h), key_of(parent_w),
                          key_of(parent_h)};
    if (!perform) {
        for (auto& c : n.cache) {
            if (c.valid && std::equal(key, key + 6, c.key)) {
                n.width = c.w;
                n.height = c.h;
                n.baseline = c.baseline;
                return {c.w, c.h};
            }
        }
    }

    const float pbh = pad_border_h(s), pbv = pad_border_v(s);
    opt w = forced_w ? forced_w : s.width.resolve(parent_w);
    opt h = forced_h ? forced_h : s.height.resolve(parent_h);
    const float min_w = min_of(s.min_width, parent_w), max_w = max_of(s.max_width, parent_w);
    const float min_h = min_of(s.min_height, parent_h), max_h = max_of(s.max_height, parent_h);
    if (w && !forced_w) w = clampf(*w, min_w, max_w);
    if (h && !forced_h) h = clampf(*h, min_h, max_h);
    // Available content space: the definite size, else what the parent offers (capped by max).
    opt inner_w = w ? opt(std::max(0.f, *w - pbh)) : std::nullopt;
    opt inner_h = h ? opt(std::max(0.f, *h - pbv)) : std::nullopt;
    opt avail_inner_w = inner_w ? inner_w : (avail_w ? opt(std::max(0.f, std::min(*avail_w, max_w) - pbh)) : std::nullopt);
    opt avail_inner_h = inner_h ? inner_h : (avail_h ? opt(std::max(0.f, std::min(*avail_h, max_h) - pbv)) : std::nullopt);

    float content_w = 0, content_h = 0;
    n.baseline = 0;

    switch (n.kind) {
    case NodeKind::Text: {
        opt maxw = avail_inner_w;
        auto block = env.text.layout(n.text, *n.text_style, n.highlights, maxw);
        content_w = block->width;
        content_h = block->height;
        if (perform) {
            // Lay out again at the final width so that alignment and ellipsis use it.
            if (inner_w && (!maxw || *inner_w != *maxw)) block = env.text.layout(n.text, *n.text_style, n.highlights, inner_w);
            n.block = block;
        }
        n.baseline = s.padding.top + s.border_widths.top + block->first_baseline;
        break;
    }
    case NodeKind::UniformList: {
        auto& x = n.x();
        if (avail_inner_w) measure_item_height_for_list(n, *avail_inner_w, env);
        float ih = x.list_scroll ? x.list_scroll->state().item_height : 0;
        content_h = ih * static_cast<float>(x.item_count);
        content_w = 0;
        break;
    }
    case NodeKind::Svg:
    case NodeKind::Canvas:
    case NodeKind::Custom:
        break;
    case NodeKind::Image:
        if (n.image && !s.width.resolve(parent_w) && !s.height.resolve(parent_h)) {
            content_w = static_cast<float>(n.image->width);
            content_h = static_cast<float>(n.image->height);
        }
        [[fallthrough]];
    case NodeKind::Box: {
        if (n.children.empty()) break;
        const Axis ax{s.direction == Direction::Row};
        const float main_gap = ax.row ? s.column_gap : s.row_gap;
        const float cross_gap = ax.row ? s.row_gap : s.column_gap;
        opt inner_main = ax.row ? inner_w : inner_h;
        opt inner_cross = ax.row ? inner_h : inner_w;
        opt avail_main = ax.row ? avail_inner_w : avail_inner_h;
        opt avail_cross = ax.row ? avail_inner_h : avail_inner_w;
        const bool scroll_main = (ax.row ? s.overflow_x : s.overflow_y) == Overflow::Scroll;
        if (scroll_main) avail_main = std::nullopt; // content may be as long as it likes

        SmallVec<Item, 8> items;
        items.reserve(n.children.size());
        for (auto& cp : n.children) {
            Node& c = *cp;
            if (c.style.hidden || c.style.position == Position::Absolute) continue;
            const Style& cs = c.style;
            Item it{};
            it.node = &c;
            it.margin_main_start = ax.row ? cs.margin.left : cs.margin.top;
            it.margin_main = ax.row ? cs.margin.horizontal() : cs.margin.vertical();
            it.margin_cross_start = ax.row ? cs.margin.top : cs.margin.left;
            it.margin_cross = ax.row ? cs.margin.vertical() : cs.margin.horizontal();
            it.align = cs.align_self.value_or(s.align_items);
            opt cw = cs.width.resolve(inner_w), ch = cs.height.resolve(inner_h);
            if (cw) cw = clampf(*cw, min_of(cs.min_width, inner_w), max_of(cs.max_width, inner_w));
            if (ch) ch = clampf(*ch, min_of(cs.min_height, inner_h), max_of(cs.max_height, inner_h));
            it.def_main = ax.row ? cw : ch;
            it.def_cross = ax.row ? ch : cw;
            it.stretch = it.align == Align::Stretch && !it.def_cross;
            it.min_main = ax.row ? min_of(cs.min_width, inner_w) : min_of(cs.min_height, inner_h);
            it.max_main = ax.row ? max_of(cs.max_width, inner_w) : max_of(cs.max_height, inner_h);
            // Cross size offered while measuring: a stretched item takes the line's cross size.
            opt measure_cross = it.def_cross;
            if (!measure_cross && it.stretch && inner_cross && !s.wrap)
                measure_cross = std::max(0.f, *inner_cross - it.margin_cross);
            opt cross_avail = avail_cross ? opt(std::max(0.f, *avail_cross - it.margin_cross)) : std::nullopt;
            if (auto b = cs.basis.resolve(inner_main)) {
                it.basis = *b;
            } else if (it.def_main) {
                it.basis = *it.def_main;
            } else {
                opt main_avail = avail_main ? opt(std::max(0.f, *avail_main - it.margin_main)) : std::nullopt;
                Size sz = ax.row ? compute(c, std::nullopt, measure_cross, main_avail, cross_avail, inner_w, inner_h, false, env)
                                 : compute(c, measure_cross, std::nullopt, cross_avail, main_avail, inner_w, inner_h, false, env);
                it.basis = ax.main(sz);
                it.measured_cross = ax.cross(sz);
                it.measured_baseline = c.baseline;
                it.measured_with = measure_cross;
                it.content_basis = true;
            }
            it.hypo = clampf(it.basis, it.min_main, it.max_main);
            items.push_back(it);
        }

        // Break into lines.
        SmallVec<std::pair<std::size_t, std::size_t>, 2> lines;
        {
            opt limit = inner_main ? inner_main : avail_main;
            std::size_t start = 0;
            float used = 0;
            for (std::size_t i = 0; i < items.size(); ++i) {
                float outer = items[i].hypo + items[i].margin_main;
                if (s.wrap && limit && i > start && used + main_gap + outer > *limit + 0.01f) {
                    lines.emplace_back(start, i);
                    start = i;
                    used = 0;
                }
                used += (i > start ? main_gap : 0) + outer;
            }
            lines.emplace_back(start, items.size());
        }

        float total_cross = 0, max_line_main = 0;
        SmallVec<float, 2> line_cross(lines.size(), 0), line_free(lines.size(), 0), line_baseline(lines.size(), 0);
        for (std::size_t li = 0; li < lines.size(); ++li) {
            auto [a, b] = lines[li];
            float used = 0;
            for (std::size_t i = a; i < b; ++i) used += items[i].hypo + items[i].margin_main;
            used += main_gap * static_cast<float>(b - a > 0 ? b - a - 1 : 0);
            float space = inner_main ? *inner_main : (avail_main ? std::min(used, *avail_main) : used);
            if (scroll_main && inner_main) space = std::max(space, used); // never shrink inside a scroller
            float free = space - used;
            for (std::size_t i = a; i < b; ++i) {
                items[i].target = items[i].hypo;
                items[i].frozen = false;
            }
            if (free > 0.001f) {
                for (int round = 0; round < 8 && free > 0.001f; ++round) {
                    float grow_sum = 0;
                    for (std::size_t i = a; i < b; ++i)
                        if (!items[i].frozen && items[i].node->style.grow > 0) grow_sum += items[i].node->style.grow;
                    if (grow_sum <= 0) break;
                    float distributed = 0;
                    bool clamped = false;
                    for (std::size_t i = a; i < b; ++i) {
                        Item& it = items[i];
                        if (it.frozen || it.node->style.grow <= 0) continue;
                        float want = it.target + free * it.node->style.grow / grow_sum;
                        float got = clampf(want, it.min_main, it.max_main);
                        if (got != want) {
                            it.frozen = true;
                            clamped = true;
                        }
                        distributed += got - it.target;
                        it.target = got;
                    }
                    free -= distributed;
                    if (!clamped) break;
                }
            } else if (free < -0.001f) {
                // Automatic minimum sizes, computed only when something has to shrink.
                for (std::size_t i = a; i < b; ++i) {
                    Item& it = items[i];
                    const Style& cs = it.node->style;
                    bool auto_min = ax.row ? cs.min_width.is_auto() : cs.min_height.is_auto();
                    if (auto_min && !clips_main(*it.node, ax.row) && cs.shrink > 0) {
                        float content_min = ax.row ? min_content_width(*it.node, env) : it.basis;
                        if (cs.basis.resolve(inner_main) || it.def_main) content_min = std::min(content_min, it.hypo);
                        it.min_main = std::max(it.min_main, std::min(content_min, it.hypo));
                    }
                }
                for (int round = 0; round < 8 && free < -0.001f; ++round) {
                    float weight = 0;
                    for (std::size_t i = a; i < b; ++i)
                        if (!items[i].frozen) weight += items[i].node->style.shrink * items[i].basis;
                    if (weight <= 0) break;
                    float distributed = 0;
                    bool clamped = false;
                    for (std::size_t i = a; i < b; ++i) {
                        Item& it = items[i];
                        if (it.frozen) continue;
                        float want = it.target + free * it.node->style.shrink * it.basis / weight;
                        float got = clampf(want, it.min_main, it.max_main);
                        if (got != want) {
                            it.frozen = true;
                            clamped = true;
                        }
                        distributed += got - it.target;
                        it.target = got;
                    }
                    free -= distributed;
                    if (!clamped) break;
                }
            }
            line_free[li] = free;
            float line_main = 0;
            for (std::size_t i = a; i < b; ++i) line_main += items[i].target + items[i].margin_main;
            line_main += main_gap * static_cast<float>(b - a > 0 ? b - a - 1 : 0);
            max_line_main = std::max(max_line_main, line_main);

            // Cross sizes at the resolved main sizes.
            float lc = 0, max_above = 0, max_below = 0;
            for (std::size_t i = a; i < b; ++i) {
                Item& it = items[i];
                opt fc = it.def_cross;
                if (!fc && it.stretch && inner_cross && lines.size() == 1) fc = std::max(0.f, *inner_cross - it.margin_cross);
                opt cross_avail = avail_cross ? opt(std::max(0.f, *avail_cross - it.margin_cross)) : std::nullopt;
                float node_baseline;
                if (it.content_basis && it.target == it.basis && fc == it.measured_with) {
                    it.cross = it.measured_cross;
                    node_baseline = it.measured_baseline;
                } else {
                    Size sz = ax.row ? compute(*it.node, it.target, fc, it.target, cross_avail, inner_w, inner_h, false, env)
                                     : compute(*it.node, fc, it.target, cross_avail, it.target, inner_w, inner_h, false, env);
                    it.cross = ax.cross(sz);
                    node_baseline = it.node->baseline;
                }
                it.baseline = node_baseline + (ax.row ? it.node->style.margin.top : 0);
                if (ax.row && it.align == Align::Baseline) {
                    max_above = std::max(max_above, it.baseline);
                    max_below = std::max(max_below, it.cross + it.margin_cross - it.baseline);
                } else {
                    lc = std::max(lc, it.cross + it.margin_cross);
                }
            }
            lc = std::max(lc, max_above + max_below);
            line_baseline[li] = max_above;
            if (lines.size() == 1 && inner_cross) lc = *inner_cross;
            line_cross[li] = lc;
            total_cross += lc;
        }
        total_cross += cross_gap * static_cast<float>(lines.size() - 1);
        content_w = ax.row ? max_line_main : total_cross;
        content_h = ax.row ? total_cross : max_line_main;

        // Positions, and the final layout of each item.
        const float base_x = s.padding.left + s.border_widths.left;
        const float base_y = s.padding.top + s.border_widths.top;
        float cross_pos = 0;
        const float final_main = inner_main ? *inner_main : (ax.row ? content_w : content_h);
        bool first_baseline_set = false;
        for (std::size_t li = 0; li < lines.size(); ++li) {
            auto [a, b] = lines[li];
            std::size_t count = b - a;
            float used = 0;
            for (std::size_t i = a; i < b; ++i) used += items[i].target + items[i].margin_main;
            used += main_gap * static_cast<float>(count > 0 ? count - 1 : 0);
            float free = final_main - used;
            float pos = 0, between = main_gap;
            switch (s.justify) {
            case Justify::Start: break;
            case Justify::Center: pos = free / 2; break;
            case Justify::End: pos = free; break;
            case Justify::SpaceBetween:
                if (count > 1 && free > 0) between += free / static_cast<float>(count - 1);
                break;
            }
            float lc = line_cross[li];
            for (std::size_t i = a; i < b; ++i) {
                Item& it = items[i];
                float item_cross = it.cross;
                if (it.stretch) item_cross = std::max(0.f, lc - it.margin_cross);
                float coff = 0;
                switch (it.align) {
                case Align::Start:
                case Align::Stretch: coff = 0; break;
                case Align::Center: coff = (lc - item_cross - it.margin_cross) / 2; break;
                case Align::End: coff = lc - item_cross - it.margin_cross; break;
                case Align::Baseline: coff = ax.row ? line_baseline[li] - it.baseline : 0; break;
                }
                float mx = pos + it.margin_main_start;
                float cy = cross_pos + coff + it.margin_cross_start;
                Node& c = *it.node;
                if (perform) {
                    if (ax.row) compute(c, it.target, item_cross, it.target, item_cross, inner_w, inner_h, true, env);
                    else compute(c, item_cross, it.target, item_cross, it.target, inner_w, inner_h, true, env);
                }
                c.lx = base_x + (ax.row ? mx : cy);
                c.ly = base_y + (ax.row ? cy : mx);
                if (!first_baseline_set && c.baseline > 0) {
                    n.baseline = c.ly + c.baseline;
                    first_baseline_set = true;
                }
                pos += it.target + it.margin_main + between;
            }
            cross_pos += lc + cross_gap;
        }
        break;
    }
    }

    float final_w = w ? *w : clampf(content_w + pbh, min_w, max_w);
    float final_h = h ? *h : clampf(content_h + pbv, min_h, max_h);
    // An auto-sized box never exceeds what its parent offered along a wrapping text's width.
    n.width = final_w;
    n.height = final_h;

    if (perform) {
        // Absolutely positioned children, against the padding box.
        const float pbw = final_w - s.border_widths.horizontal();
        const float pbh2 = final_h - s.border_widths.vertical();
        for (auto& cp : n.children) {
            Node& c = *cp;
            if (c.style.hidden || c.style.position != Position::Absolute) continue;
            const Style& cs = c.style;
            opt l = cs.inset_left.resolve(pbw), r = cs.inset_right.resolve(pbw);
            opt t = cs.inset_top.resolve(pbh2), bt = cs.inset_bottom.resolve(pbh2);
            opt cw = cs.width.resolve(pbw), ch = cs.height.resolve(pbh2);
            if (!cw && l && r) cw = std::max(0.f, pbw - *l - *r - cs.margin.horizontal());
            if (!ch && t && bt) ch = std::max(0.f, pbh2 - *t - *bt - cs.margin.vertical());
            opt aw = opt(std::max(0.f, pbw - l.value_or(0) - r.value_or(0)));
            opt ah = opt(std::max(0.f, pbh2 - t.value_or(0) - bt.value_or(0)));
            compute(c, cw, ch, aw, ah, pbw, pbh2, true, env);
            float x = l ? *l + cs.margin.left : (r ? pbw - *r - c.width - cs.margin.right : s.padding.left + cs.margin.left);
            float y = t ? *t + cs.margin.top : (bt ? pbh2 - *bt - c.height - cs.margin.bottom : s.padding.top + cs.margin.top);
            c.lx = s.border_widths.left + x;
            c.ly = s.border_widths.top + y;
        }
        if (n.kind == NodeKind::UniformList) {
            // Build the visible rows now that the list's size is known.
            auto& x = n.x();
            if (!x.list_scroll) x.list_scroll = UniformListScrollHandle();
            auto& st = x.list_scroll->state();
            const float iw = std::max(0.f, final_w - pbh);
            const float ih_view = std::max(0.f, final_h - pbv);
            measure_item_height_for_list(n, iw, env);
            const float ih = st.item_height;
            st.item_count = x.item_count;
            st.max = std::max(0.f, ih * static_cast<float>(x.item_count) - ih_view);
            if (st.pending && ih > 0) {
                auto [index, strategy] = *st.pending;
                index = std::min(index, x.item_count ? x.item_count - 1 : 0);
                float top = ih * static_cast<float>(index);
                switch (strategy) {
                case ScrollStrategy::Top: st.offset = top; break;
                case ScrollStrategy::Center: st.offset = top - (ih_view - ih) / 2; break;
                case ScrollStrategy::Nearest:
                    if (top < st.offset) st.offset = top;
                    else if (top + ih > st.offset + ih_view) st.offset = top + ih - ih_view;
                    break;
                }
                st.pending.reset();
            }
            st.offset = clampf(st.offset, 0, st.max);
            n.children.clear();
            st.first = st.last = 0;
            if (ih > 0 && x.item_count > 0) {
                auto first = static_cast<std::size_t>(std::floor(st.offset / ih));
                auto last = static_cast<std::size_t>(std::ceil((st.offset + ih_view) / ih));
                first = std::min(first, x.item_count);
                last = std::min(std::max(last, first), x.item_count);
                st.first = first;
                st.last = last;
                auto rows = x.items(first, last, env.window);
                std::size_t k = first;
                for (auto& row : rows) {
                    auto node = row.release();
                    env.window.resolve_subtree(*node, &n, k);
                    compute(*node, iw, std::nullopt, iw, std::nullopt, iw, ih_view, true, env);
                    node->lx = s.padding.left + s.border_widths.left + node->style.margin.left;
                    node->ly = s.padding.top + s.border_widths.top + ih * static_cast<float>(k);
                    n.children.push_back(std::move(node));
                    ++k;
                }
            }
        }
    }
    auto& slot = n.cache[n.cache_next];
    n.cache_next = static_cast<std::uint8_t>((n.cache_next + 1) % 4);
    slot.valid = true;
    std::copy(key, key + 6, slot.key);
    slot.w = final_w;
    slot.h = final_h;
    slot.baseline = n.baseline;
    return {final_w, final_h};
}

namespace {

void measure_item_height_for_list(Node& n, float inner_w, Env& env) {
    auto& x = n.x();
    if (!x.list_scroll) x.list_scroll = UniformListScrollHandle();
    auto& st = x.list_scroll->state();
    if (x.measured_item_width == inner_w) return;
    x.measured_item_width = inner_w;
    if (x.item_count == 0) {
        st.item_height = 0;
        return;
    }
    // The first row stands for all of them.
    auto rows = x.items(0, 1, env.window);
    if (rows.empty()) {
        st.item_height = 0;
        return;
    }
    auto node = rows.front().release();
    env.window.resolve_subtree(*node, &n, 0);
    Size sz = compute(*node, inner_w, std::nullopt, inner_w, std::nullopt, inner_w, std::nullopt, false, env);
    st.item_height = sz.height + node->style.margin.vertical();
}

} // namespace

void layout_root(Node& root, Size viewport, Env& env) {
    compute(root, viewport.width, viewport.height, viewport.width, viewport.height, viewport.width, viewport.height, true,
            env);
    root.lx = root.ly = 0;
}

} // namespace ui::layout
