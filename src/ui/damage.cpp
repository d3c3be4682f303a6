/*
 * Compares two frames command by command, pairing them by index, and gathers the areas where a
 * pair differs. Each area is rounded out to whole pixels and merged with those it touches, and the
 * result is cut to the viewport at the end. Lists that cannot be paired give the whole viewport
 * instead, which costs more painting but misses nothing.
 */
#include "ui/damage.hpp"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// An empty rectangle adds nothing, wherever it lies, so a union can be built up from an empty
// start without being stretched towards the origin.
Rect unite(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const float l = std::min(a.x, b.x), t = std::min(a.y, b.y);
    const float r = std::max(a.right(), b.right()), bt = std::max(a.bottom(), b.bottom());
    return {l, t, r - l, bt - t};
}

// Out to whole pixels and one more on every side, for antialiased edges.
Rect whole_pixels(const Rect& r) {
    // For x 10.4 and width 5.2 the left edge becomes 9 and the right edge, from 15.6, becomes 17,
    // giving a width of 8.
    const float l = std::floor(r.x) - 1, t = std::floor(r.y) - 1;
    return {l, t, std::ceil(r.right()) + 1 - l, std::ceil(r.bottom()) + 1 - t};
}

bool same_line(const LineCmd& a, const LineCmd& b) {
    if (a.origin != b.origin || a.line_height != b.line_height) return false;
    // Sharing one shaped line, or both having none, settles it cheaply. Lines shaped separately
    // for each frame are compared by content, so shaping the same text again causes no damage.
    if (a.line == b.line) return true;
    if (!a.line || !b.line) return false;
    return a.line->text == b.line->text && a.line->runs == b.line->runs && a.line->width == b.line->width &&
           a.line->font_size == b.line->font_size;
}

bool same(const DrawCmd& a, const DrawCmd& b) {
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // Needs both commands to hold the same type, or std::get throws; damage() compares the
            // indexes before it calls this.
            const T& y = std::get<T>(b);
            if constexpr (std::is_same_v<T, QuadCmd>) {
                return x.bounds == y.bounds && x.background == y.background && x.border_widths == y.border_widths &&
                       x.border_color == y.border_color && x.radius == y.radius;
            } else if constexpr (std::is_same_v<T, LineCmd>) {
                return same_line(x, y);
            } else if constexpr (std::is_same_v<T, SvgCmd>) {
                return x.path == y.path && x.bounds == y.bounds && x.color == y.color;
            } else if constexpr (std::is_same_v<T, ImageCmd>) {
                return x.image == y.image && x.bounds == y.bounds && x.fit == y.fit && x.radius == y.radius;
            } else if constexpr (std::is_same_v<T, PushClipCmd>) {
                return x.rect == y.rect && x.radius == y.radius;
            } else if constexpr (std::is_same_v<T, PushOpacityCmd>) {
                return x.opacity == y.opacity;
            } else {
                return true; // the pops
            }
        },
        a);
}

// Gathers areas, merging one that touches another, and all of them once there are too many.
class Areas {
public:
    explicit Areas(std::size_t max) : max_(std::max<std::size_t>(max, 1)) {}

    void add(Rect r) {
        if (r.empty()) return;
        r = whole_pixels(r);
        // Starts over after each merge, because the larger r may now touch a rectangle it missed
        // before, and because the erase invalidates the iterator. Each round removes one
        // rectangle, so the loop ends.
        for (bool merged = true; merged;) {
            merged = false;
            for (auto it = rects_.begin(); it != rects_.end(); ++it) {
                // One pixel wider on each side, so that neighbours sharing only an edge merge too.
                // A rectangle ending at x 10 reaches 11 here and overlaps one that starts at 10.
                const Rect grown{it->x - 1, it->y - 1, it->width + 2, it->height + 2};
                if (!grown.intersect(r).empty()) {
                    r = unite(r, *it);
                    rects_.erase(it);
                    merged = true;
                    break;
                }
            }
        }
        rects_.push_back(r);
        // With a limit of 8, the ninth separate area folds all nine into one. Areas added later
        // can again stand beside it.
        if (rects_.size() > max_) {
            Rect all;
            for (const auto& a : rects_) all = unite(all, a);
            rects_.assign(1, all);
        }
    }
    std::vector<Rect> take() { return std::move(rects_); }

private:
    std::size_t max_;
    std::vector<Rect> rects_;
};

// Everything the commands from `from` up to the pop that matches it paint (or the end).
Rect covered_until_pop(const std::vector<DrawCmd>& commands, std::size_t from) {
    Rect all;
    int depth = 0;
    for (std::size_t i = from; i < commands.size(); ++i) {
        const DrawCmd& c = commands[i];
        // The walk starts on the push itself, which brings depth to 1; inner pairs go to 2 and
        // back, and the pop that reaches 0 ends it. Clips are not applied, so the area may be
        // larger than what shows.
        if (std::holds_alternative<PushOpacityCmd>(c)) ++depth;
        else if (std::holds_alternative<PopOpacityCmd>(c) && --depth == 0) break;
        if (auto b = paint_bounds(c)) all = unite(all, *b);
    }
    return all;
}

} // namespace

std::optional<Rect> paint_bounds(const DrawCmd& cmd) {
    return std::visit(
        [](const auto& c) -> std::optional<Rect> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, QuadCmd> || std::is_same_v<T, SvgCmd> || std::is_same_v<T, ImageCmd>) {
                return c.bounds;
            } else if constexpr (std::is_same_v<T, LineCmd>) {
                // The line's box and its glyphs' box (centred in it), widened for bearings, italics,
                // underlines and accents that reach past the font's metrics.
                const float width = c.line ? c.line->width : 0;
                const float size = c.line ? c.line->font_size : c.line_height;
                const float glyphs = c.line ? c.line->ascent + c.line->descent : c.line_height;
                // Glyphs 24 high in a line of 20 at y 100 start at 98 and set the height to 24.
                // With glyphs 16 high the line's own box, 100 and 20, is kept.
                const float top = std::min(c.origin.y, c.origin.y + (c.line_height - glyphs) / 2);
                const float height = std::max(c.line_height, glyphs);
                // A font size of 12 pads by 4 on each side; sizes below 6 still get 2.
                const float pad = std::max(2.0f, size / 3);
                return Rect{c.origin.x - pad, top - pad, width + 2 * pad, height + 2 * pad};
            } else {
                return std::nullopt;
            }
        },
        cmd);
}

std::vector<Rect> damage(const DisplayList& before, const DisplayList& after, std::size_t max_rects) {
    const Rect whole{0, 0, after.viewport.width, after.viewport.height};
    // Index pairing needs equal counts: one inserted command would shift all that follow it. A new
    // viewport size or clear colour touches every pixel anyway.
    if (before.viewport != after.viewport || before.clear_color != after.clear_color ||
        before.commands.size() != after.commands.size())
        return whole.empty() ? std::vector<Rect>{} : std::vector<Rect>{whole};
    Areas areas(max_rects);
    const auto& a = before.commands;
    const auto& b = after.commands;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // A different type at the same index means the lists have diverged, so the areas gathered
        // so far are dropped for the whole viewport.
        if (a[i].index() != b[i].index()) return {whole};
        if (same(a[i], b[i])) continue;
        if (const auto* clip = std::get_if<PushClipCmd>(&a[i])) {
            // What the clip lets through changes: everything inside either clip.
            areas.add(clip->rect);
            areas.add(std::get<PushClipCmd>(b[i]).rect);
        } else if (std::holds_alternative<PushOpacityCmd>(a[i])) {
            // Opacity changes how everything inside it looks, even commands that are themselves
            // unchanged. Both lists are walked because the contents may have moved as well.
            areas.add(covered_until_pop(a, i));
            areas.add(covered_until_pop(b, i));
        } else {
            // The old bounds must be repainted to remove what was there and the new ones to show
            // what is there now.
            if (auto r = paint_bounds(a[i])) areas.add(*r);
            if (auto r = paint_bounds(b[i])) areas.add(*r);
        }
    }
    std::vector<Rect> out = areas.take();
    // Nothing reaches past the window.
    for (auto& r : out) r = r.intersect(whole);
    // Areas wholly outside the viewport are empty after the cut and would only give the backend
    // nothing to paint.
    std::erase_if(out, [](const Rect& r) { return r.empty(); });
    return out;
}

} // namespace ui
