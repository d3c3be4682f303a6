/*
 * Turns a tree of nodes into sizes and positions, in the manner of CSS flexbox. layout_root calls
 * compute, which resolves the node's own box and measures its content; for a node with children
 * that leads through layout_flex back to compute for each child in flow. A measuring call may be
 * answered from the node's cache, while a performing call does the work again, places absolute
 * children and builds list rows. Both write width, height and baseline into the node, so the
 * performing call has to come last. Positions are relative to the parent's corner.
 */
#include "ui/layout.hpp"

#include "base/unicode.hpp"
#include "ui/window.hpp"

#include <algorithm>
#include <array>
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
        // Reserving leaves heap_ empty, so the first N elements still go inline; the space is used
        // once they spill over.
        if (n > N) heap_.reserve(n);
    }
    void push_back(const T& v) {
        if (size_ < N && heap_.empty()) {
            inline_[size_++] = v;
            return;
        }
        // The element after the Nth takes all the others to the heap with it, since operator[]
        // reads from one store only, chosen by whether heap_ is empty.
        if (heap_.empty()) heap_.assign(inline_, inline_ + size_);
        heap_.push_back(v);
        ++size_;
    }
    template <class... A>
    void emplace_back(A&&... a) {
        push_back(T{std::forward<A>(a)...});
    }
    // Only grows; a smaller n leaves the elements as they are.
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

// The lower limit wins when the limits cross, as in CSS: clampf(50, 80, 60) is max(80, 50) = 80.
// std::clamp has no defined result there.
float clampf(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

// What a parent asks of a node: the sizes it sets, the space it offers, and the size that the
// node's percentages resolve against. Absent values are not known or not set.
struct Request {
    // Forced sizes include padding and border, and overrule the node's own style.
    opt forced_w, forced_h;
    opt avail_w, avail_h;
    opt parent_w, parent_h;
};

// Lays out one node for the request: measures it (perform false, answered from the node's
// cache when the request repeats) or also places and lays out its children (perform true).
Size compute(Node& n, const Request& r, bool perform, Env& env);

// Maps width and height to main and cross, so that the flex code is written once: the main size is
// the width in a row and the height in a column.
struct Axis {
    bool row;
    float main(const Size& s) const { return row ? s.width : s.height; }
    float cross(const Size& s) const { return row ? s.height : s.width; }
};

float pad_border_h(const Style& s) { return s.padding.horizontal() + s.border_widths.horizontal(); }
float pad_border_v(const Style& s) { return s.padding.vertical() + s.border_widths.vertical(); }

// An absent minimum becomes 0 and an absent maximum infinity, so clamping needs no special cases.
float min_of(const Length& l, opt parent) { return l.resolve(parent).value_or(0.f); }
float max_of(const Length& l, opt parent) { return l.resolve(parent).value_or(std::numeric_limits<float>::infinity()); }

// Tells whether content may be cut along the main axis. Such an item gets no automatic minimum and
// can shrink below its content. Text with an ellipsis or a line clamp counts too, whatever its
// overflow style.
bool clips_main(const Node& n, bool row) {
    Overflow o = row ? n.style.overflow_x : n.style.overflow_y;
    if (o != Overflow::Visible) return true;
    if (n.kind == NodeKind::UniformList) return true;
    if (n.kind == NodeKind::Text && n.text_style &&
        (n.text_style->overflow == TextOverflow::Ellipsis || n.text_style->line_clamp > 0))
        return true;
    return false;
}

// The widest of the texts a text element may change to (0 without any).
float widest_variant(Node& n, opt max_width, Env& env) {
    // Callers take the larger of this and the text's own width, so the content width already has
    // room for each variant.
    float widest = 0;
    if (n.extras)
        for (const auto& v : n.extras->variants)
            widest = std::max(widest, env.text.layout(v.text, *n.text_style, v.highlights, max_width)->width);
    return widest;
}

// Widest run of text that cannot break.
float text_min_content(Node& n, Env& env) {
    // Measures the whole text as one line and then reads advances between byte offsets, so that no
    // word is laid out by itself. For "ab cde" it compares the advance from 0 to 2 with that from
    // 3 to 6.
    const TextStyle& ts = *n.text_style;
    auto runs = build_runs(n.text, ts, n.highlights);
    auto line = env.text.measure_line(n.text, runs, paragraph_direction(n.text));
    float widest = 0;
    std::size_t pos = 0, word_start = 0;
    bool in_word = false;
    while (pos < n.text.size()) {
        std::size_t at = pos;
        char32_t c = base::unicode::decode_at(n.text, pos);
        bool space = c == ' ' || c == '\t' || c == '\n';
        // A character from this code point up can break on both sides: it ends the current word
        // and is measured alone.
        bool any = c >= 0x2E80;
        if (space || any) {
            if (in_word) widest = std::max(widest, line->advance_between(word_start, at));
            in_word = false;
            if (any) widest = std::max(widest, line->advance_between(at, pos));
        } else if (!in_word) {
            in_word = true;
            word_start = at;
        }
    }
    // A word that runs to the end of the text has no break after it to close it in the loop.
    if (in_word) widest = std::max(widest, line->advance_between(word_start, n.text.size()));
    return widest;
}

float min_content_width(Node& n, Env& env) {
    const Style& s = n.style;
    // No parent size is passed, so only a width that resolves without one counts as fixed.
    if (auto w = s.width.resolve(std::nullopt)) return *w;
    // Content that can be clipped or scrolled asks for no room, which leaves only padding and
    // borders.
    if (s.overflow_x != Overflow::Visible || n.kind == NodeKind::UniformList) return pad_border_h(s);
    float inner = 0;
    if (n.kind == NodeKind::Text) {
        // Text that may be cut can go down to nothing, text that must not wrap needs its full
        // width, and other text needs its widest unbreakable run.
        if (n.text_style->overflow == TextOverflow::Ellipsis || n.text_style->line_clamp > 0) inner = 0;
        else if (n.text_style->white_space == WhiteSpace::NoWrap) inner = env.text.layout(n.text, *n.text_style, n.highlights, std::nullopt)->width;
        else inner = text_min_content(n, env);
        inner = std::max(inner, widest_variant(n, std::nullopt, env));
    } else if (n.kind == NodeKind::Box) {
        std::size_t count = 0;
        for (auto& c : n.children) {
            if (c->style.hidden || c->style.position == Position::Absolute) continue;
            float cw = min_content_width(*c, env) + c->style.margin.horizontal();
            if (c->style.shrink == 0 || !c->style.min_width.is_auto()) {
                // An item that never shrinks keeps its natural size.
                if (c->style.shrink == 0) cw = std::max(cw, compute(*c, {}, false, env).width + c->style.margin.horizontal());
            }
            // Items in a row that does not wrap stand side by side and add up; otherwise each can
            // have a line to itself and the widest decides. Widths 40 and 60 with a gap of 8 give
            // 108 in such a row, and 60 in a column or a wrapping row.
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
    // Starts at hypo; flex_line moves it to the final main size.
    float target;
    float cross;
    float margin_main, margin_cross;
    float margin_main_start, margin_cross_start;
    // Sizes from the item's own style, already clamped to its limits; absent when the content or
    // the parent decides.
    opt def_cross;
    opt def_main;
    // Set once a limit has stopped the item, which takes it out of the later sharing rounds.
    bool frozen;
    bool stretch;
    Align align;
    float baseline;
    // The content measurement behind the basis, reused when the item keeps that size.
    bool content_basis;
    float measured_cross, measured_baseline;
    // The cross size forced during that measurement, if there was one; the result holds only for
    // the same value.
    opt measured_with;
};

using Items = SmallVec<Item, 8>;
using Line = std::pair<std::size_t, std::size_t>; // items [first, second)
using Lines = SmallVec<Line, 2>;

// The node's own sizes for a request: its definite border-box size where it has one, the limits,
// and the content space it has or is offered.
struct Box {
    opt w, h;
    float min_w, max_w, min_h, max_h;
    float pbh, pbv;
    opt inner_w, inner_h;
    opt avail_inner_w, avail_inner_h;
};

// Style sizes include padding and border and are clamped to the limits, while a forced size is
// taken as it is. With width 200 and pbh 20 the inner width is 180. With no width, 300 offered and
// a maximum of 250, there is no inner width, but 230 is available.
Box resolve_box(const Style& s, const Request& r) {
    Box b;
    b.pbh = pad_border_h(s);
    b.pbv = pad_border_v(s);
    b.w = r.forced_w ? r.forced_w : s.width.resolve(r.parent_w);
    b.h = r.forced_h ? r.forced_h : s.height.resolve(r.parent_h);
    b.min_w = min_of(s.min_width, r.parent_w);
    b.max_w = max_of(s.max_width, r.parent_w);
    b.min_h = min_of(s.min_height, r.parent_h);
    b.max_h = max_of(s.max_height, r.parent_h);
    if (b.w && !r.forced_w) b.w = clampf(*b.w, b.min_w, b.max_w);
    if (b.h && !r.forced_h) b.h = clampf(*b.h, b.min_h, b.max_h);
    // Available content space: the definite size, else what the parent offers (capped by max).
    b.inner_w = b.w ? opt(std::max(0.f, *b.w - b.pbh)) : std::nullopt;
    b.inner_h = b.h ? opt(std::max(0.f, *b.h - b.pbv)) : std::nullopt;
    b.avail_inner_w = b.inner_w ? b.inner_w
                                : (r.avail_w ? opt(std::max(0.f, std::min(*r.avail_w, b.max_w) - b.pbh)) : std::nullopt);
    b.avail_inner_h = b.inner_h ? b.inner_h
                                : (r.avail_h ? opt(std::max(0.f, std::min(*r.avail_h, b.max_h) - b.pbv)) : std::nullopt);
    return b;
}

// The container's side of a flex layout: its axis, gaps and content space along each axis.
struct Container {
    const Style& style;
    // Has to be declared before the gaps and sizes: members are initialised in this order, and
    // their initialisers read ax.row.
    Axis ax;
    float main_gap, cross_gap;
    opt inner_w, inner_h;
    opt inner_main, inner_cross;
    opt avail_main, avail_cross;
    bool scroll_main;

    Container(const Style& s, const Box& b)
        : style(s), ax{s.direction == Direction::Row}, main_gap(ax.row ? s.column_gap : s.row_gap),
          cross_gap(ax.row ? s.row_gap : s.column_gap), inner_w(b.inner_w), inner_h(b.inner_h),
          inner_main(ax.row ? b.inner_w : b.inner_h), inner_cross(ax.row ? b.inner_h : b.inner_w),
          avail_main(ax.row ? b.avail_inner_w : b.avail_inner_h), avail_cross(ax.row ? b.avail_inner_h : b.avail_inner_w),
          scroll_main((ax.row ? s.overflow_x : s.overflow_y) == Overflow::Scroll) {
        if (scroll_main) avail_main = std::nullopt; // content may be as long as it likes
    }

    // A request for an item in main and cross terms; percentages resolve against this content box.
    Request along(opt forced_main, opt forced_cross, opt avail_main_, opt avail_cross_) const {
        // A column swaps each pair, since its main size is the height. The parent sizes stay as
        // width and height.
        return ax.row ? Request{forced_main, forced_cross, avail_main_, avail_cross_, inner_w, inner_h}
                      : Request{forced_cross, forced_main, avail_cross_, avail_main_, inner_w, inner_h};
    }
    opt cross_space(const Item& it) const {
        return avail_cross ? opt(std::max(0.f, *avail_cross - it.margin_cross)) : std::nullopt;
    }
    // The test avoids 0 - 1 in an unsigned type when there are no items.
    float gaps(std::size_t count) const { return main_gap * static_cast<float>(count > 0 ? count - 1 : 0); }
};

// ---- Measure: each item's flex basis and hypothetical main size ----------------------------------

void collect_items(Node& n, const Container& box, Env& env, Items& items) {
    // Makes one Item for each child in flow, in child order. The basis comes from the first of
    // three sources that is present: the flex basis, the definite main size, or a measurement of
    // the content.
    const Style& s = n.style;
    const Axis ax = box.ax;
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
        opt cw = cs.width.resolve(box.inner_w), ch = cs.height.resolve(box.inner_h);
        if (cw) cw = clampf(*cw, min_of(cs.min_width, box.inner_w), max_of(cs.max_width, box.inner_w));
        if (ch) ch = clampf(*ch, min_of(cs.min_height, box.inner_h), max_of(cs.max_height, box.inner_h));
        it.def_main = ax.row ? cw : ch;
        it.def_cross = ax.row ? ch : cw;
        // An item with a cross size of its own is not stretched.
        it.stretch = it.align == Align::Stretch && !it.def_cross;
        it.min_main = ax.row ? min_of(cs.min_width, box.inner_w) : min_of(cs.min_height, box.inner_h);
        it.max_main = ax.row ? max_of(cs.max_width, box.inner_w) : max_of(cs.max_height, box.inner_h);
        if (auto b = cs.basis.resolve(box.inner_main)) {
            it.basis = *b;
        } else if (it.def_main) {
            it.basis = *it.def_main;
        } else {
            // Cross size offered while measuring: a stretched item takes the line's cross size.
            opt measure_cross = it.def_cross;
            // In a wrapping box the line's cross size is not known yet, so nothing is forced. In a
            // column 300 wide that does not wrap, a stretched paragraph is measured at 300, as its
            // height depends on the width.
            if (!measure_cross && it.stretch && box.inner_cross && !s.wrap)
                measure_cross = std::max(0.f, *box.inner_cross - it.margin_cross);
            opt main_avail = box.avail_main ? opt(std::max(0.f, *box.avail_main - it.margin_main)) : std::nullopt;
            Size sz = compute(c, box.along(std::nullopt, measure_cross, main_avail, box.cross_space(it)), false, env);
            it.basis = ax.main(sz);
            // Kept so that measure_line_cross can do without a second measurement when flexing
            // leaves the item's size alone.
            it.measured_cross = ax.cross(sz);
            it.measured_baseline = c.baseline;
            it.measured_with = measure_cross;
            it.content_basis = true;
        }
        // Lines are broken and space is shared from the clamped size: a basis of 50 with a minimum
        // of 80 takes up 80.
        it.hypo = clampf(it.basis, it.min_main, it.max_main);
        items.push_back(it);
    }
}

// Fills lines in order up to `limit`; gives the number of lines, adding them to `lines` when given.
std::size_t fill_lines(const Items& items, const Container& box, opt limit, Lines* lines) {
    // With a limit of 100 and a gap of 10, three items of 40 fill 40, then 90; the third would
    // reach 140, so the lines are [0, 2) and [2, 3).
    std::size_t start = 0, count = 1;
    float used = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        float outer = items[i].hypo + items[i].margin_main;
        // Because of i > start, an item wider than the limit stands alone on its line instead of
        // leaving an empty line before it. The 0.01 absorbs float rounding.
        if (box.style.wrap && limit && i > start && used + box.main_gap + outer > *limit + 0.01f) {
            if (lines) lines->emplace_back(start, i);
            start = i;
            used = 0;
            ++count;
        }
        used += (i > start ? box.main_gap : 0) + outer;
    }
    // Without items this still gives one line, [0, 0), so that lines.size() - 1 in layout_flex
    // cannot wrap round.
    if (lines) lines->emplace_back(start, items.size());
    return count;
}

void break_lines(const Items& items, const Container& box, Lines& lines) {
    // The definite size decides, else the space offered; with neither, all items stay on one line.
    opt limit = box.inner_main ? box.inner_main : box.avail_main;
    if (box.style.wrap && box.style.wrap_balanced && limit) {
        // As many lines as filling them would take, but evened out: the narrowest limit that
        // needs no more lines, so that a lone item does not stand on a line of its own.
        const std::size_t count = fill_lines(items, box, limit, nullptr);
        if (count > 1) {
            float lo = 0, hi = *limit;
            // A limit below the widest item is of no use. If that item is wider than the limit
            // itself, lo starts above hi, the search ends at once and the limit stays.
            for (std::size_t i = 0; i < items.size(); ++i) lo = std::max(lo, items[i].hypo + items[i].margin_main);
            // Halves the range, with hi always a limit that needs no more than count lines. Four
            // items of 40 with a gap of 10 and a limit of 150 fill as 3 + 1; the search closes in
            // on 90, which gives 2 + 2.
            for (int k = 0; k < 16 && hi - lo > 0.5f; ++k) {
                const float mid = (lo + hi) / 2;
                (fill_lines(items, box, mid, nullptr) <= count ? hi : lo) = mid;
            }
            limit = hi;
        }
    }
    fill_lines(items, box, limit, &lines);
}

// ---- Flex: main sizes within a line ------------------------------------------------------------

// Automatic minimum sizes, computed only when something has to shrink: an item that does not
// clip keeps its min-content width along rows and its content height along columns.
void raise_automatic_minimums(Items& items, Line line, const Container& box, Env& env) {
    for (std::size_t i = line.first; i < line.second; ++i) {
        Item& it = items[i];
        const Style& cs = it.node->style;
        bool auto_min = box.ax.row ? cs.min_width.is_auto() : cs.min_height.is_auto();
        // An item with shrink 0 has no share in the shrinking and needs no automatic minimum.
        if (auto_min && !clips_main(*it.node, box.ax.row) && cs.shrink > 0) {
            float content_min = box.ax.row ? min_content_width(*it.node, env) : it.basis;
            if (cs.basis.resolve(box.inner_main) || it.def_main) content_min = std::min(content_min, it.hypo);
            // Capped at hypo, so that the new minimum does not make an item larger than it was
            // before shrinking: hypo 60 with a min-content width of 90 gives 60.
            it.min_main = std::max(it.min_main, std::min(content_min, it.hypo));
        }
    }
}

// Shares `free` space among the line's items, growing (free > 0, by the grow factors) or
// shrinking (free < 0, by the shrink factors weighted by the basis). An item that reaches its
// minimum or maximum is frozen there and the rest share again, at most eight rounds.
void flex_line(Items& items, Line line, float free) {
    // Needs target set to hypo and frozen cleared beforehand. Say 100 is free and two items have
    // grow 1, A at 30 with a maximum of 50 and B at 0. A wants 80, gets 50 and is frozen, and B
    // gets 50. That used 70, so the second round gives B the other 30.
    const bool grow = free > 0;
    auto unresolved = [&] { return grow ? free > 0.001f : free < -0.001f; };
    auto takes_part = [&](const Item& it) { return !it.frozen && (!grow || it.node->style.grow > 0); };
    // The basis as a weight takes more from larger items: when 60 is lacking, bases of 100 and 200
    // with shrink 1 lose 20 and 40.
    auto factor = [&](const Item& it) { return grow ? it.node->style.grow : it.node->style.shrink * it.basis; };
    for (int round = 0; round < 8 && unresolved(); ++round) {
        float sum = 0;
        for (std::size_t i = line.first; i < line.second; ++i)
            if (takes_part(items[i])) sum += factor(items[i]);
        // No item can take a share. Spare space is then left to justify, and a shortage makes the
        // line overflow.
        if (sum <= 0) break;
        float distributed = 0;
        bool clamped = false;
        for (std::size_t i = line.first; i < line.second; ++i) {
            Item& it = items[i];
            if (!takes_part(it)) continue;
            float want = it.target + free * factor(it) / sum;
            float got = clampf(want, it.min_main, it.max_main);
            if (got != want) {
                it.frozen = true;
                clamped = true;
            }
            distributed += got - it.target;
            it.target = got;
        }
        free -= distributed;
        // If no item met a limit, this round has shared out all of the free space.
        if (!clamped) break;
    }
}

// The line's main size once its items are flexed.
float line_main_size(const Items& items, Line line, const Container& box) {
    float used = 0;
    for (std::size_t i = line.first; i < line.second; ++i) used += items[i].target + items[i].margin_main;
    return used + box.gaps(line.second - line.first);
}

struct LineCross {
    float size = 0;
    float baseline = 0; // the tallest ascent of its baseline-aligned items
};

// Cross sizes of the line's items at their resolved main sizes, and the line's cross size.
LineCross measure_line_cross(Items& items, Line line, bool single_line, const Container& box, Env& env) {
    const Axis ax = box.ax;
    float lc = 0, max_above = 0, max_below = 0;
    for (std::size_t i = line.first; i < line.second; ++i) {
        Item& it = items[i];
        opt fc = it.def_cross;
        // A single line takes the whole cross size of the box, so a stretched item can be measured
        // at that size. With several lines, their cross sizes follow from these measurements.
        if (!fc && it.stretch && box.inner_cross && single_line) fc = std::max(0.f, *box.inner_cross - it.margin_cross);
        float node_baseline;
        // The comparison is exact on purpose of reuse: a target that clamping or flexing has
        // changed, or another cross size, can change how the content wraps and calls for a new
        // measurement.
        if (it.content_basis && it.target == it.basis && fc == it.measured_with) {
            it.cross = it.measured_cross;
            node_baseline = it.measured_baseline;
        } else {
            Size sz = compute(*it.node, box.along(it.target, fc, it.target, box.cross_space(it)), false, env);
            it.cross = ax.cross(sz);
            node_baseline = it.node->baseline;
        }
        it.baseline = node_baseline + (ax.row ? it.node->style.margin.top : 0);
        if (ax.row && it.align == Align::Baseline) {
            // Aligned baselines can make a line taller than each of its items. Baseline 12 with
            // height 30 leaves 18 below, baseline 20 with height 25 leaves 5, and the line needs
            // 20 + 18 = 38.
            max_above = std::max(max_above, it.baseline);
            max_below = std::max(max_below, it.cross + it.margin_cross - it.baseline);
        } else {
            lc = std::max(lc, it.cross + it.margin_cross);
        }
    }
    lc = std::max(lc, max_above + max_below);
    // A single line takes the definite cross size even when its items are larger or smaller.
    if (single_line && box.inner_cross) lc = *box.inner_cross;
    return {lc, max_above};
}

// ---- Position: justify along the main axis, align across, lay out each item ---------------------

void position_items(Node& n, Items& items, const Lines& lines, const SmallVec<LineCross, 2>& crosses,
                    float final_main, bool perform, const Container& box, Env& env) {
    const Style& s = n.style;
    const Axis ax = box.ax;
    // Item positions start inside the border and padding, while lx and ly count from the node's
    // outer corner.
    const float base_x = s.padding.left + s.border_widths.left;
    const float base_y = s.padding.top + s.border_widths.top;
    float cross_pos = 0;
    bool first_baseline_set = false;
    for (std::size_t li = 0; li < lines.size(); ++li) {
        const Line line = lines[li];
        const std::size_t count = line.second - line.first;
        // Negative when the line is too long: Center then lets it stick out on both sides, End at
        // the start, and SpaceBetween keeps the plain gap.
        float free = final_main - line_main_size(items, line, box);
        float pos = 0, between = box.main_gap;
        switch (s.justify) {
        case Justify::Start: break;
        case Justify::Center: pos = free / 2; break;
        case Justify::End: pos = free; break;
        case Justify::SpaceBetween:
            // Three items with 120 to spare get 60 more in each of the two gaps. A single item has
            // no gap to widen and stays at the start.
            if (count > 1 && free > 0) between += free / static_cast<float>(count - 1);
            break;
        }
        const float lc = crosses[li].size;
        for (std::size_t i = line.first; i < line.second; ++i) {
            Item& it = items[i];
            float item_cross = it.cross;
            // The line may have come out larger than the item measured, so a stretched item takes
            // its size from the line, less its own margins.
            if (it.stretch) item_cross = std::max(0.f, lc - it.margin_cross);
            float coff = 0;
            switch (it.align) {
            case Align::Start:
            case Align::Stretch: coff = 0; break;
            case Align::Center: coff = (lc - item_cross - it.margin_cross) / 2; break;
            case Align::End: coff = lc - item_cross - it.margin_cross; break;
            // Moves the item down until its baseline meets the line's: 20 for the line and 12 for
            // the item give a shift of 8.
            case Align::Baseline: coff = ax.row ? crosses[li].baseline - it.baseline : 0; break;
            }
            float mx = pos + it.margin_main_start;
            float cy = cross_pos + coff + it.margin_cross_start;
            Node& c = *it.node;
            // Lays out the child's own content at its settled size, and does so before the child's
            // baseline is read below.
            if (perform) compute(c, box.along(it.target, item_cross, it.target, item_cross), true, env);
            c.lx = base_x + (ax.row ? mx : cy);
            c.ly = base_y + (ax.row ? cy : mx);
            // The first item with a baseline above 0 gives the box its own, counted from the top
            // of the box; 0 stands for none.
            if (!first_baseline_set && c.baseline > 0) {
                n.baseline = c.ly + c.baseline;
                first_baseline_set = true;
            }
            pos += it.target + it.margin_main + between;
        }
        cross_pos += lc + box.cross_gap;
    }
}

// The flex layout of a box's children: measure, break into lines, flex each line, measure the
// cross sizes, then position. Returns the content size.
Size layout_flex(Node& n, const Box& b, bool perform, Env& env) {
    const Container box(n.style, b);
    Items items;
    collect_items(n, box, env, items);
    Lines lines;
    break_lines(items, box, lines);

    float total_cross = 0, max_line_main = 0;
    SmallVec<LineCross, 2> crosses(lines.size(), LineCross{});
    for (std::size_t li = 0; li < lines.size(); ++li) {
        const Line line = lines[li];
        float used = 0;
        for (std::size_t i = line.first; i < line.second; ++i) used += items[i].hypo + items[i].margin_main;
        used += box.gaps(line.second - line.first);
        // Without a definite size, the space is at most what the items use, so they can shrink to
        // the space offered but do not grow.
        float space = box.inner_main ? *box.inner_main : (box.avail_main ? std::min(used, *box.avail_main) : used);
        if (box.scroll_main && box.inner_main) space = std::max(space, used); // never shrink inside a scroller
        const float free = space - used;
        for (std::size_t i = line.first; i < line.second; ++i) {
            // flex_line changes target step by step and reads frozen, so both are set afresh for
            // the line.
            items[i].target = items[i].hypo;
            items[i].frozen = false;
        }
        // Has to come before flex_line, which clamps to the min_main raised here.
        if (free < -0.001f) raise_automatic_minimums(items, line, box, env);
        if (free > 0.001f || free < -0.001f) flex_line(items, line, free);
        max_line_main = std::max(max_line_main, line_main_size(items, line, box));
        crosses[li] = measure_line_cross(items, line, lines.size() == 1, box, env);
        total_cross += crosses[li].size;
    }
    total_cross += box.cross_gap * static_cast<float>(lines.size() - 1);
    const Size content = box.ax.row ? Size{max_line_main, total_cross} : Size{total_cross, max_line_main};

    // Without a definite main size the longest line fills the box exactly, and justify moves only
    // the shorter ones.
    const float final_main = box.inner_main ? *box.inner_main : box.ax.main(content);
    // Needed when only measuring, too, because it sets the box's baseline, which is cached along
    // with the size.
    position_items(n, items, lines, crosses, final_main, perform, box, env);
    return content;
}

// ---- The node's own content, absolute children and list rows ------------------------------------

void measure_item_height_for_list(Node& n, float inner_w, Env& env) {
    auto& x = n.x();
    // A list without a scroll handle gets one here, as the row height is stored in its state.
    if (!x.list_scroll) x.list_scroll = UniformListScrollHandle();
    auto& st = x.list_scroll->state();
    // A repeated call for the same width returns before any row is built, which matters as
    // measuring passes come here often.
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
    // The width is forced and the height left open, so that the row's content decides it. The
    // row's vertical margins belong to the item height.
    Size sz = compute(*node, {inner_w, std::nullopt, inner_w, std::nullopt, inner_w, std::nullopt}, false, env);
    st.item_height = sz.height + node->style.margin.vertical();
}

// The content size of the node for its box; with perform, text keeps its final block.
Size measure_content(Node& n, const Box& b, const Request& r, bool perform, Env& env) {
    const Style& s = n.style;
    Size content{0, 0};
    switch (n.kind) {
    case NodeKind::Text: {
        opt maxw = b.avail_inner_w;
        auto block = env.text.layout_shown(n.text, n.text_shown, *n.text_style, n.highlights, maxw);
        content = {std::max(block->width, widest_variant(n, maxw, env)), block->height};
        if (perform) {
            // Lay out again at the final width so that alignment and ellipsis use it.
            if (b.inner_w && (!maxw || *b.inner_w != *maxw))
                block = env.text.layout_shown(n.text, n.text_shown, *n.text_style, n.highlights, b.inner_w);
            n.block = block;
        }
        // Counted from the node's top edge, so the padding and border above the text are added to
        // the text's own baseline.
        n.baseline = s.padding.top + s.border_widths.top + block->first_baseline;
        break;
    }
    case NodeKind::UniformList: {
        auto& x = n.x();
        if (b.avail_inner_w) measure_item_height_for_list(n, *b.avail_inner_w, env);
        float ih = x.list_scroll ? x.list_scroll->state().item_height : 0;
        // Rows add nothing to the content width, which stays 0. The height covers all items
        // without building them: 1000 rows of 20 give 20000.
        content = {0, ih * static_cast<float>(x.item_count)};
        break;
    }
    case NodeKind::Svg:
    case NodeKind::Canvas:
    case NodeKind::Custom: break;
    case NodeKind::Image:
        // The picture's own size counts only when the style sets neither side. If the node has
        // children, their layout replaces it below.
        if (n.image && !s.width.resolve(r.parent_w) && !s.height.resolve(r.parent_h)) {
            content = {static_cast<float>(n.image->width), static_cast<float>(n.image->height)};
        }
        [[fallthrough]];
    case NodeKind::Box:
        if (!n.children.empty()) content = layout_flex(n, b, perform, env);
        break;
    }
    return content;
}

// Absolutely positioned children, against the padding box.
void place_absolute_children(Node& n, Size final, Env& env) {
    const Style& s = n.style;
    // Insets and percentages count from inside the border but include the padding, hence only the
    // borders are taken off.
    const float pbw = final.width - s.border_widths.horizontal();
    const float pbh = final.height - s.border_widths.vertical();
    for (auto& cp : n.children) {
        Node& c = *cp;
        if (c.style.hidden || c.style.position != Position::Absolute) continue;
        const Style& cs = c.style;
        opt l = cs.inset_left.resolve(pbw), r = cs.inset_right.resolve(pbw);
        opt t = cs.inset_top.resolve(pbh), bt = cs.inset_bottom.resolve(pbh);
        opt cw = cs.width.resolve(pbw), ch = cs.height.resolve(pbh);
        // Two opposite insets without a width set the width: 200 less left 10 and right 30 gives
        // 160, less the margins.
        if (!cw && l && r) cw = std::max(0.f, pbw - *l - *r - cs.margin.horizontal());
        if (!ch && t && bt) ch = std::max(0.f, pbh - *t - *bt - cs.margin.vertical());
        opt aw = opt(std::max(0.f, pbw - l.value_or(0) - r.value_or(0)));
        opt ah = opt(std::max(0.f, pbh - t.value_or(0) - bt.value_or(0)));
        // Comes before the position, since a child held by its right or bottom inset needs its own
        // size to be placed.
        compute(c, {cw, ch, aw, ah, pbw, pbh}, true, env);
        // The left inset wins over the right one. With neither, the child starts where the content
        // box does.
        float x = l ? *l + cs.margin.left : (r ? pbw - *r - c.width - cs.margin.right : s.padding.left + cs.margin.left);
        float y = t ? *t + cs.margin.top : (bt ? pbh - *bt - c.height - cs.margin.bottom : s.padding.top + cs.margin.top);
        c.lx = s.border_widths.left + x;
        c.ly = s.border_widths.top + y;
    }
}

// Builds the visible rows of a uniform list now that its size is known.
void lay_out_list_rows(Node& n, Size final, const Box& b, Env& env) {
    const Style& s = n.style;
    auto& x = n.x();
    if (!x.list_scroll) x.list_scroll = UniformListScrollHandle();
    auto& st = x.list_scroll->state();
    const float iw = std::max(0.f, final.width - b.pbh);
    const float ih_view = std::max(0.f, final.height - b.pbv);
    // The final width can differ from the one measured with; if it is the same, this returns at
    // once.
    measure_item_height_for_list(n, iw, env);
    const float ih = st.item_height;
    st.item_count = x.item_count;
    // Ten rows of 20 in a view of 50 can scroll by 150; rows that all fit give 0.
    st.max = std::max(0.f, ih * static_cast<float>(x.item_count) - ih_view);
    // While the rows have no height the request stays pending, as no offset can be worked out from
    // it.
    if (st.pending && ih > 0) {
        auto [index, strategy] = *st.pending;
        index = std::min(index, x.item_count ? x.item_count - 1 : 0);
        float top = ih * static_cast<float>(index);
        switch (strategy) {
        case ScrollStrategy::Top: st.offset = top; break;
        case ScrollStrategy::Center: st.offset = top - (ih_view - ih) / 2; break;
        // Moves only as far as needed. With rows of 20, a view of 50 and offset 0, item 4 spans 80
        // to 100 and gives offset 50; an item already in view whole changes nothing.
        case ScrollStrategy::Nearest:
            if (top < st.offset) st.offset = top;
            else if (top + ih > st.offset + ih_view) st.offset = top + ih - ih_view;
            break;
        }
        st.pending.reset();
    }
    st.offset = clampf(st.offset, 0, st.max);
    // Each performing pass builds the visible rows anew, so those of an earlier pass have to go
    // first.
    n.children.clear();
    st.first = st.last = 0;
    if (ih > 0 && x.item_count > 0) {
        // Rows partly in view count. With rows of 20, offset 30 and a view of 50, first is
        // floor(1.5) = 1 and last is ceil(80 / 20) = 4, so rows 1 to 3 are built.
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
            compute(*node, {iw, std::nullopt, iw, std::nullopt, iw, ih_view}, true, env);
            node->lx = s.padding.left + s.border_widths.left + node->style.margin.left;
            // Placed by the row's index in the whole list, not among the built ones; the scroll
            // offset is not taken off here.
            node->ly = s.padding.top + s.border_widths.top + ih * static_cast<float>(k);
            n.children.push_back(std::move(node));
            ++k;
        }
    }
}

// ---- The measuring cache -------------------------------------------------------------------------

// Measuring passes ask for the same sizes again and again: each node remembers its last answers.
using CacheKey = std::array<float, 6>;

CacheKey cache_key(const Request& r) {
    // An absent value becomes -1, which keeps "not known" apart from a size of 0.
    auto key_of = [](opt v) { return v ? *v : -1.f; };
    return {key_of(r.forced_w), key_of(r.forced_h), key_of(r.avail_w),
            key_of(r.avail_h),  key_of(r.parent_w), key_of(r.parent_h)};
}

bool answer_from_cache(Node& n, const CacheKey& key) {
    for (auto& c : n.cache) {
        if (c.valid && std::equal(key.begin(), key.end(), c.key)) {
            n.width = c.w;
            n.height = c.h;
            n.baseline = c.baseline;
            return true;
        }
    }
    return false;
}

void remember(Node& n, const CacheKey& key) {
    auto& slot = n.cache[n.cache_next];
    // Goes round four slots, so a fifth answer replaces the oldest.
    n.cache_next = static_cast<std::uint8_t>((n.cache_next + 1) % 4);
    slot.valid = true;
    std::copy(key.begin(), key.end(), slot.key);
    slot.w = n.width;
    slot.h = n.height;
    slot.baseline = n.baseline;
}

Size compute(Node& n, const Request& r, bool perform, Env& env) {
    const CacheKey key = cache_key(r);
    // A performing call must not stop here: the cache holds a size and a baseline, but no child
    // positions, text block or list rows.
    if (!perform && answer_from_cache(n, key)) return {n.width, n.height};

    const Box b = resolve_box(n.style, r);
    // Cleared first, so that a node whose content sets no baseline does not keep one from an
    // earlier request.
    n.baseline = 0;
    const Size content = measure_content(n, b, r, perform, env);
    // A definite size was settled in resolve_box; a size from content gets padding and border
    // added before it is clamped.
    n.width = b.w ? *b.w : clampf(content.width + b.pbh, b.min_w, b.max_w);
    n.height = b.h ? *b.h : clampf(content.height + b.pbv, b.min_h, b.max_h);
    const Size final{n.width, n.height};

    if (perform) {
        // Waits for the final size, which right and bottom insets and percentages count from.
        // Absolute children have no influence on that size.
        place_absolute_children(n, final, env);
        if (n.kind == NodeKind::UniformList) lay_out_list_rows(n, final, b, env);
    }
    remember(n, key);
    return final;
}

} // namespace

void layout_root(Node& root, Size viewport, Env& env) {
    // The viewport serves as forced, offered and parent size at once, so the root fills it
    // whatever its style says, and percentages below it have a size to resolve against.
    compute(root, {viewport.width, viewport.height, viewport.width, viewport.height, viewport.width, viewport.height},
            true, env);
    // The root has no parent to place it, so its position is set here.
    root.lx = root.ly = 0;
}

} // namespace ui::layout
