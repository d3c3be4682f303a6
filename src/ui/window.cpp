/*
 * Turns the element tree that a render function returns into a display list, frame by frame, and
 * routes mouse, wheel, key and action input to the listeners on that tree. A draw resolves keys
 * and styles from the root down, lays the tree out, places it in window coordinates, then
 * prepaints and paints it. Input works on the tree of the last draw: a hit test or the focused id
 * gives a target, and its parent links give the path to walk. As each draw replaces the tree,
 * hover, press and scroll state is kept by node key and focus by handle id. Changes call
 * refresh(), which marks the window dirty and asks for one frame.
 */
#include "ui/window.hpp"

#include "ui/layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ui {

namespace {

// Reaches from -1e9 to 1e9 on both axes. The root and the outermost overlays start from it, and
// clipping boxes below them narrow it by intersection.
constexpr Rect unbounded_clip{-1e9f, -1e9f, 2e9f, 2e9f};

// Folds v into h so that the order counts: the same id under two different parents gives two
// different keys.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

bool scrolls(const Node& n) { return n.style.overflow_y == Overflow::Scroll || n.style.overflow_x == Overflow::Scroll; }
// One axis that is not Visible is enough to clip both, since the clip is a single rectangle. A
// uniform list clips whatever its overflow says.
bool clips(const Node& n) {
    return n.style.overflow_x != Overflow::Visible || n.style.overflow_y != Overflow::Visible ||
           n.kind == NodeKind::UniformList;
}

// Where the element `id` lies inside the scrolling box `box`: its top, from the top of the box
// as its children's offsets count, and its height. A box on the way that scrolls on a handle of
// its own counts with the offset it had last.
struct Span {
    float top;
    float height;
};

// Searches depth first and returns the first match, skipping hidden subtrees. `base` carries the
// top of the enclosing element down the recursion: a child at 100 that is scrolled by 30 and holds
// the element at 20 gives 100 - 30 + 20 = 90.
std::optional<Span> span_in(const Node& box, std::string_view id, float base = 0) {
    for (const auto& c : box.children) {
        if (c->style.hidden) continue;
        const float top = base + c->ly;
        if (c->id == id) return Span{top, c->height};
        const float inner = scrolls(*c) && c->extras && c->extras->scroll ? c->extras->scroll->offset().y : 0;
        if (auto found = span_in(*c, id, top - inner)) return found;
    }
    return std::nullopt;
}

// Keeps a radius to half the shorter side, so that two corners never overlap: in a box of 40 by 20
// a radius of 16 becomes 10.
Corners clamp_radius(Corners c, const Rect& r) {
    float m = std::min(r.width, r.height) / 2;
    return {std::min(c.top_left, m), std::min(c.top_right, m), std::min(c.bottom_right, m), std::min(c.bottom_left, m)};
}

// Logs a std::exception and goes on, so that one failing callback does not stop the other
// listeners or the rest of the frame. Anything thrown that does not derive from std::exception
// passes through.
template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ui listener failed: %s\n", e.what());
    }
}

// Offers an event to the listeners that `pick` chooses, from the innermost element on the path
// outwards, until one stops it.
template <class Pick, class Event>
void bubble(const std::vector<Node*>& path, Pick pick, const Event& e, EventContext& cx) {
    for (auto it = path.rbegin(); it != path.rend() && cx.propagating(); ++it) {
        Node* n = *it;
        if (!n->extras) continue;
        for (auto& fn : pick(n->extras->on)) {
            guarded([&] { fn(e, cx); });
            // A stop also holds back the remaining listeners of the same element, not just those
            // further out.
            if (!cx.propagating()) break;
        }
    }
}

} // namespace

Window::Window(App& app, Size viewport, float scale_factor) : app_(app), viewport_(viewport), scale_(scale_factor) {
    base_text_style.size = 16;
    app_.attach_window(this);
}

Window::~Window() {
    // Another window may have attached itself since; its registration must stay.
    if (app_.window() == this) app_.attach_window(nullptr);
}

void Window::set_root(RenderFn render) {
    render_ = std::move(render);
    refresh();
}

// Many calls between two draws lead to one frame request, because the flag stays set until draw()
// clears it. During a draw only the flag is set, and draw() makes the request once it has ended.
void Window::refresh() {
    if (dirty_) return;
    dirty_ = true;
    if (!in_draw_ && on_frame_requested) on_frame_requested();
}

// Queues a callback that runs at the start of the next draw, before the render function, so its
// changes show in that same frame.
void Window::on_next_frame(std::function<void(Window&)> fn) {
    next_frame_.push_back(std::move(fn));
    refresh();
}

void Window::set_viewport_size(Size s) {
    if (s == viewport_) return;
    viewport_ = s;
    refresh();
}

void Window::set_scale_factor(float s) {
    if (s == scale_) return;
    scale_ = s;
    refresh();
}

// Stores only the id, so an element may be given the focus before it has been drawn. The callback
// comes last and sees the new state.
void Window::focus(const FocusHandle& h) {
    if (focused_ == h.id()) return;
    focused_ = h.id();
    // Makes a key that arrives before the next draw bring the frame up to date first; see
    // dispatch_key_down.
    focus_moved_ = true;
    refresh();
    if (on_focus_changed) on_focus_changed();
}

void Window::blur() {
    if (!focused_) return;
    focused_.reset();
    focus_moved_ = true;
    refresh();
    if (on_focus_changed) on_focus_changed();
}

// True when the focus is on h or on an element inside it. The focused id itself is compared
// directly, while the ancestors come from the placed tree, so during render the answer rests on
// the previous frame.
bool Window::focus_contains(const FocusHandle& h) const {
    if (!focused_) return false;
    if (*focused_ == h.id()) return true;
    auto it = focus_nodes_.find(*focused_);
    if (it == focus_nodes_.end()) return false;
    for (Node* n = it->second->parent; n; n = n->parent) {
        if (n->extras && n->extras->focus && n->extras->focus->id() == h.id()) return true;
    }
    return false;
}

// Nodes hold the returned pointer for as long as their tree lives, so the container must not move
// its elements when it grows.
const TextStyle* Window::intern_style(TextStyle s) {
    styles_.push_back(std::move(s));
    return &styles_.back();
}

// Works from the parent down, since a node's key, inherited text style and group hover all read
// what its ancestors have already resolved. It must run before layout because it changes styles
// that layout measures.
void Window::resolve_subtree(Node& n, Node* parent, std::size_t index) {
    n.parent = parent;
    std::uint64_t k = parent ? parent->key : 0x51ed270b27ull;
    // An id takes the place of the index, so an element with an id keeps its key, and with it its
    // hover and scroll state, when siblings are inserted before it. Without an id, the third child
    // mixes in 3 and gets another key once it moves.
    if (!n.id.empty()) k = mix(k, std::hash<std::string_view>{}(n.id));
    else k = mix(k, index + 1);
    n.key = k;
    // Hover comes from the keys found under the pointer earlier, as this tree has no positions
    // yet. draw() compares again after placing.
    n.hovered = hovered_keys_.contains(k);
    if (n.extras) {
        auto& x = *n.extras;
        if (x.hover || !x.group_hover.empty()) frame_has_hover_styles_ = true;
        // Applied before the text style is worked out and before layout, so a hover style may
        // change the font or the size too.
        if (x.hover && n.hovered) x.hover(n.style);
        for (auto& [group, fn] : x.group_hover) {
            // The nearest ancestor with the group's name decides alone: when it is not hovered,
            // one further out with the same name is not asked. The search starts at the parent, so
            // an element is not its own group.
            for (Node* a = parent; a; a = a->parent) {
                if (a->extras && a->extras->group == group) {
                    if (a->hovered) fn(n.style);
                    break;
                }
            }
        }
    }
    const TextStyle* inherited = parent ? parent->text_style : &base_text_style;
    // Nodes without text settings of their own share the parent's style by pointer; only a change
    // costs a new one.
    if (n.style.text.empty()) {
        n.text_style = inherited;
    } else {
        TextStyle ts = *inherited;
        n.style.text.apply_to(ts);
        n.text_style = intern_style(std::move(ts));
    }
    // Centred and right-aligned text fills its row, so that its lines align within the box; so
    // does text whose lines start at the right, a paragraph that runs right to left.
    if (n.kind == NodeKind::Text && parent && parent->style.direction == Direction::Row && n.style.grow == 0 &&
        (n.text_style->align != TextAlign::Start || paragraph_direction(n.text) == TextDirection::RightToLeft))
        n.style.grow = 1;
    if (n.kind == NodeKind::Custom && n.extras && n.extras->custom) {
        // The element needs a paint context to measure with, but whatever it draws here goes into
        // a list that is thrown away.
        DisplayList scratch;
        PaintContext cx(*this, scratch, *n.text_style);
        Style requested = n.extras->custom->request_layout(cx);
        // The custom element decides its box; the look set on it by the builder stays.
        n.style.width = requested.width;
        n.style.height = requested.height;
        n.style.min_width = requested.min_width;
        n.style.min_height = requested.min_height;
        n.style.max_width = requested.max_width;
        n.style.max_height = requested.max_height;
        // Grow is taken over only when the element asks for it, so a value set by the builder
        // survives a request of 0. Shrink is replaced in either case.
        if (requested.grow > 0) n.style.grow = requested.grow;
        n.style.shrink = requested.shrink;
    }
    if (n.kind == NodeKind::Image) {
        ImageLoader* loader = app_.image_loader();
        // Without a loader the image counts as failed, which brings up the fallback. While a load
        // is still under way there is neither an image nor a fallback.
        ImageLoader::State st = loader ? loader->get(n.text) : ImageLoader::State{ImageLoader::Status::Failed, nullptr};
        n.image = st.status == ImageLoader::Status::Ready ? st.image : nullptr;
        n.image_failed = st.status == ImageLoader::Status::Failed;
        n.children.clear();
        if (n.image_failed && n.extras && n.extras->fallback) n.children.push_back(n.extras->fallback().release());
    }
    // Comes after the image case, so that a fallback just added is resolved like any other child.
    for (std::size_t i = 0; i < n.children.size(); ++i) resolve_subtree(*n.children[i], &n, i);
}

// Turns layout positions, relative to the parent, into window coordinates. ox and oy are the
// parent's origin less its scroll offset: a child at 50 in a box at 100 that is scrolled by 30
// lands at 120. It also rebuilds the frame's registries of focus, overlay and release-outside
// nodes; hidden children are not placed, so they appear in none of them.
void Window::place(Node& n, float ox, float oy, Rect clip) {
    n.bounds = {ox + n.lx, oy + n.ly, n.width, n.height};
    if (n.style.overlay) {
        // Only an outermost overlay escapes the clip of its ancestors and joins the list. One
        // nested in another overlay stays part of that overlay, both for painting and for hit
        // tests.
        bool nested = false;
        for (Node* a = n.parent; a && !nested; a = a->parent) nested = a->style.overlay;
        if (!nested) {
            overlay_nodes_.push_back(&n);
            clip = unbounded_clip;
        }
    }
    // The clip that applies to the node itself. Its own overflow narrows only child_clip, so its
    // border is not cut off.
    n.clip = clip;
    if (n.extras) {
        if (n.extras->focus) focus_nodes_[n.extras->focus->id()] = &n;
        // Registered here, not while resolving: only nodes of the final tree are placed (a
        // uniform list's measuring row is not).
        if (!n.extras->on.mouse_up_out.empty()) up_out_nodes_.push_back(&n);
    }
    Rect child_clip = clip;
    if (clips(n)) {
        const auto& b = n.style.border_widths;
        Rect inner{n.bounds.x + b.left, n.bounds.y + b.top, std::max(0.f, n.width - b.horizontal()),
                   std::max(0.f, n.height - b.vertical())};
        // Intersecting means that a child's clip never reaches beyond the clip of the box around
        // it.
        child_clip = clip.intersect(inner);
    }
    float dx = 0, dy = 0;
    if (n.kind == NodeKind::UniformList) {
        auto& st = n.x().list_scroll->state();
        st.bounds = n.bounds;
        dy = st.offset;
    } else if (scrolls(n)) {
        // A box without a handle of its own gets one stored under its key, so its offset outlives
        // the tree. The code writes through a copy of the handle and relies on copies sharing one
        // state.
        ScrollHandle h = n.extras && n.extras->scroll ? *n.extras->scroll : implicit_scrolls_[n.key];
        // Marks the stored handle as in use; draw() drops the ones left unmarked.
        if (!(n.extras && n.extras->scroll)) live_scroll_keys_.insert(n.key);
        auto& st = h.state();
        float extent_y = 0, extent_x = 0;
        for (auto& c : n.children) {
            if (c->style.hidden) continue;
            extent_y = std::max(extent_y, c->ly + c->height + c->style.margin.bottom);
            extent_x = std::max(extent_x, c->lx + c->width + c->style.margin.right);
        }
        // The bottom padding and border count as content, so the last child can scroll clear of
        // them. A last child at 480 with height 100, margin 10 and padding 10 gives an extent of
        // 600; in a box 400 high the furthest offset is 200.
        extent_y += n.style.padding.bottom + n.style.border_widths.bottom;
        extent_x += n.style.padding.right + n.style.border_widths.right;
        st.max = {n.style.overflow_x == Overflow::Scroll ? std::max(0.f, extent_x - n.width) : 0.f,
                  n.style.overflow_y == Overflow::Scroll ? std::max(0.f, extent_y - n.height) : 0.f};
        st.bounds = n.bounds;
        // The offsets at which a span of the content lies at the top and at the bottom of the
        // box, inside its padding and its scroll padding.
        const float lead = n.style.padding.top + n.style.border_widths.top + n.style.scroll_padding_y;
        const float trail = n.style.padding.bottom + n.style.border_widths.bottom + n.style.scroll_padding_y;
        // Requests to scroll wait until here because they need the positions of this layout. Each
        // is taken out as it is served, so it moves the box once and does not fight later
        // scrolling by the user. An index past the last child is dropped.
        if (st.pending_item) {
            std::size_t k = *st.pending_item;
            st.pending_item.reset();
            const std::optional<float> keep = std::exchange(st.pending_keep, std::nullopt);
            if (k < n.children.size() && keep) {
                // Puts the item `keep` below the top edge of the box: an item at 500 with a keep
                // of 40 gives an offset of 460.
                st.offset.y = n.children[k]->ly - *keep;
            } else if (k < n.children.size()) {
                const Node& c = *n.children[k];
                float top = c.ly - lead;
                float bottom = c.ly + c.height + trail;
                // With an item at 300 of height 50, a box 200 high, no padding and an offset of 0,
                // Nearest gives 350 - 200 = 150, Top gives 300 and Center gives (300 + 350 - 200)
                // / 2 = 225. Nearest leaves an item alone that is already in view.
                switch (st.pending_strategy) {
                case ScrollStrategy::Nearest:
                    if (top < st.offset.y) st.offset.y = top;
                    else if (bottom > st.offset.y + n.height) st.offset.y = bottom - n.height;
                    break;
                case ScrollStrategy::Top: st.offset.y = top; break;
                case ScrollStrategy::Center: st.offset.y = (top + bottom - n.height) / 2; break;
                }
            }
            st.pending_strategy = ScrollStrategy::Nearest;
        }
        if (!st.pending_ids.empty()) {
            const std::vector<std::string> ids = std::move(st.pending_ids);
            st.pending_ids.clear();
            bool shown = false;
            // The ids are served in order and each move starts from the offset the one before
            // left. Ids that are not found are skipped. The first one found is shown even if it is
            // taller than the box, with its top at the top; a later one that is too tall ends the
            // loop rather than push the first out of view.
            for (const std::string& id : ids) {
                const std::optional<Span> span = span_in(n, id);
                if (!span) continue;
                const float top = span->top - lead;
                const float bottom = span->top + span->height + trail;
                // Half a unit of tolerance keeps rounding in the layout from making an exact fit
                // count as too tall.
                const bool fits = bottom - top <= n.height + 0.5f;
                if (shown && !fits) break;
                if (!fits || top < st.offset.y) st.offset.y = top;
                else if (bottom > st.offset.y + n.height) st.offset.y = bottom - n.height;
                shown = true;
            }
        }
        // Served after the other requests, so going to the end wins over them.
        if (st.pending_end) {
            st.pending_end = false;
            st.offset.y = st.max.height;
        }
        // Clamping comes after the requests, whose targets may lie past either end, and also pulls
        // the offset back when the content has shrunk. On an axis that does not scroll the maximum
        // is 0, which holds the offset at 0.
        st.offset.x = std::clamp(st.offset.x, 0.f, st.max.width);
        st.offset.y = std::clamp(st.offset.y, 0.f, st.max.height);
        dx = st.offset.x;
        dy = st.offset.y;
        st.laid_out_offset = st.offset;
        st.children.clear();
        st.children.reserve(n.children.size());
        // Hidden children are recorded as well, so that an index here is the same as in
        // n.children, which pending_item also counts by.
        for (auto& c : n.children) {
            st.children.push_back({n.bounds.x + c->lx - dx, n.bounds.y + c->ly - dy, c->width, c->height});
        }
    }
    for (auto& c : n.children) {
        if (c->style.hidden) continue;
        place(*c, n.bounds.x - dx, n.bounds.y - dy, child_clip);
    }
}

namespace {
// Finds the topmost node under p. Children are tried before their parent and in reverse, because
// later siblings are painted over earlier ones. The parent's bounds are not checked first, as a
// child may stick out of them. A node that is transparent to the pointer takes its whole subtree
// out of the test.
Node* hit(Node& n, Point p, bool in_overlay = false) {
    if (n.style.hidden || n.style.pointer_transparent) return nullptr;
    if (n.style.overlay && !in_overlay) return nullptr; // outermost overlays are tested first, on their own
    bool clipped_out = !n.clip.contains(p);
    // A clipping box passes on a clip no larger than its own, so nothing inside it can be hit
    // either.
    if (clipped_out && clips(n)) return nullptr;
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) {
        if (Node* h = hit(**it, p, in_overlay)) return h;
    }
    if (!clipped_out && n.bounds.contains(p)) return &n;
    return nullptr;
}

Node* find_id(Node& n, std::string_view id) {
    if (n.id == id) return &n;
    for (auto& c : n.children) {
        if (Node* f = find_id(*c, id)) return f;
    }
    return nullptr;
}
} // namespace

// Overlays are painted last, in list order, so they are tested first and from the back of the
// list.
Node* Window::hit_test(Point p) const {
    if (!root_) return nullptr;
    for (auto it = overlay_nodes_.rbegin(); it != overlay_nodes_.rend(); ++it) {
        if (Node* h = hit(**it, p, true)) return h;
    }
    return hit(*root_, p);
}
Node* Window::find(std::string_view id) const { return root_ ? find_id(*root_, id) : nullptr; }

// Returns the nodes from the root to the target, so listeners walk it in reverse to go from the
// inside out. It is empty only when there is no root.
std::vector<Node*> Window::path_to(Node* target) const {
    std::vector<Node*> path;
    for (Node* n = target; n; n = n->parent) path.push_back(n);
    if (path.empty() && root_) path.push_back(root_.get()); // the root is always under the pointer
    std::reverse(path.begin(), path.end());
    return path;
}

// When nothing is focused, or the focused element was not drawn, the path is the root alone, so
// listeners there still get keys and actions.
std::vector<Node*> Window::focus_path() const {
    Node* target = nullptr;
    if (focused_) {
        if (auto it = focus_nodes_.find(*focused_); it != focus_nodes_.end()) target = it->second;
    }
    return path_to(target);
}

// The ancestors of the node under the pointer count as hovered too, which is what lets a group
// style react to any of its parts.
std::unordered_set<std::uint64_t> Window::hovered_set_at(Point p) const {
    std::unordered_set<std::uint64_t> keys;
    if (!mouse_inside_) return keys;
    for (Node* n : path_to(hit_test(p))) keys.insert(n->key);
    return keys;
}

void Window::update_hover() {
    auto now = hovered_set_at(mouse_);
    if (now != hovered_keys_) {
        hovered_keys_ = std::move(now);
        // A changed hover is recorded in any case, but it costs a redraw only when the frame holds
        // a style that could look different.
        if (frame_has_hover_styles_) refresh();
    }
    cursor_ = CursorStyle::Default;
    if (mouse_inside_) {
        // The innermost element that sets a cursor wins; those that set none let the search go on
        // outwards.
        for (Node* n = hit_test(mouse_); n; n = n->parent) {
            if (n->style.cursor) {
                cursor_ = *n->style.cursor;
                break;
            }
        }
    }
}

// Builds and paints one frame. The steps depend on each other: resolving settles the styles,
// layout measures them, placing gives the bounds and clips, and hit tests, prepaint and paint need
// those. The returned list is a member that the next draw overwrites.
const DisplayList& Window::draw() {
    in_draw_ = true;
    dirty_ = false;
    focus_moved_ = false;
    bool focus_lost = false;
    // The handler holds for one frame only; typed text has no target until one is set again during
    // this draw.
    input_handler_.reset();
    std::unique_ptr<Node> fresh;
    with_update(app_, [&] {
        // Moved out first, so that a callback that queues another does not change the vector being
        // walked.
        auto next = std::move(next_frame_);
        next_frame_.clear();
        for (auto& fn : next) guarded([&] { fn(*this); });
        dirty_ = false; // what they asked for is this frame
        // When the render function throws, the frame is drawn from an empty element instead of
        // being given up.
        guarded([&] { fresh = render_ ? render_(*this).release() : Element().release(); });
        if (!fresh) fresh = Element().release();
        // The old frame lives until the new one replaces it, so that nothing the render read
        // from it dangles.
        auto old = std::move(root_);
        // The nodes of the old tree point into these styles, so they are set aside together with
        // it.
        auto old_styles = std::move(styles_);
        styles_.clear();
        root_ = std::move(fresh);
        frame_has_hover_styles_ = false;
        // These registries hold raw pointers into the old tree and must be emptied before it is
        // freed.
        up_out_nodes_.clear();
        overlay_nodes_.clear();
        focus_nodes_.clear();
        live_scroll_keys_.clear();
        resolve_subtree(*root_, nullptr, 0);
        layout::Env env{*this, app_.text_system()};
        layout::layout_root(*root_, viewport_, env);
        place(*root_, 0, 0, unbounded_clip);
        // A focused element that is no longer drawn (its panel closed) would keep every key
        // from the listeners of the window: the focus goes back to the root element's.
        if (focused_ && !focus_nodes_.contains(*focused_) && root_->extras && root_->extras->focus) {
            focused_ = root_->extras->focus->id();
            focus_lost = true;
        }
        // A scrolling box that is missing from a single frame loses its offset here and starts
        // again from the top.
        std::erase_if(implicit_scrolls_, [&](const auto& kv) { return !live_scroll_keys_.contains(kv.first); });
        old.reset();
        // Hover styles were chosen from the last frame's positions; draw again when they moved.
        auto now = hovered_set_at(mouse_);
        if (now != hovered_keys_) {
            hovered_keys_ = std::move(now);
            if (frame_has_hover_styles_) dirty_ = true;
        }
        // The hovered keys were just brought up to date, so what this adds is the cursor for the
        // new tree.
        update_hover();
        // The whole tree is prepainted before anything is painted, so that what one element
        // prepares is ready when another paints.
        prepaint(*root_);
        list_.commands.clear();
        list_.viewport = viewport_;
        paint(*root_, list_);
        for (Node* o : overlay_nodes_) paint(*o, list_, true);
    });
    app_.text_system().end_frame();
    ++frames_;
    in_draw_ = false;
    if (focus_lost) {
        dirty_ = true; // drawn once more with the focus where it went
        if (on_focus_changed) on_focus_changed();
    }
    // Serves requests made while drawing. The flag is cleared first because refresh() returns at
    // once when it is already set.
    if (dirty_) {
        dirty_ = false;
        refresh();
    }
    return list_;
}

// Lets canvases and custom elements prepare with their final bounds. There is no culling here, so
// elements scrolled out of view are prepared too; what they draw into the scratch list is dropped.
void Window::prepaint(Node& n) {
    if (n.style.hidden) return;
    if (n.kind == NodeKind::Canvas && n.extras && n.extras->canvas_prepaint) {
        DisplayList scratch;
        PaintContext cx(*this, scratch, *n.text_style);
        // Kept on the node so that paint() can hand it to the canvas's paint callback.
        n.extras->canvas_state = n.extras->canvas_prepaint(n.bounds, cx);
    } else if (n.kind == NodeKind::Custom && n.extras && n.extras->custom) {
        DisplayList scratch;
        PaintContext cx(*this, scratch, *n.text_style);
        n.extras->custom->prepaint(n.bounds, cx);
    }
    for (auto& c : n.children) prepaint(*c);
}

// Appends the commands of a subtree, parents before children and earlier siblings first, so later
// ones lie on top. overlay_pass is true only for an outermost overlay called from draw(); its
// children get the default, and overlays nested in it are painted in place.
void Window::paint(Node& n, DisplayList& list, bool overlay_pass) {
    const Style& s = n.style;
    if (s.hidden || s.opacity <= 0) return;
    if (s.overlay && !overlay_pass) {
        bool nested = false;
        for (Node* a = n.parent; a && !nested; a = a->parent) nested = a->style.overlay;
        if (!nested) return; // painted after everything else
    }
    // Cull what lies wholly outside the visible area.
    const bool outside = n.bounds.right() < n.clip.left() || n.bounds.left() > n.clip.right() ||
                         n.bounds.bottom() < n.clip.top() || n.bounds.top() > n.clip.bottom();
    // Custom elements are always asked to paint. A box with a direct child in absolute position is
    // kept, since that child may be visible although the box is not.
    if (outside && n.kind != NodeKind::Custom) {
        bool has_absolute = false;
        for (auto& c : n.children) has_absolute |= c->style.position == Position::Absolute;
        if (!has_absolute) return;
    }
    const bool faded = s.opacity < 1;
    // Each push here and below has its pop at the end of the function, so an early return may only
    // stand above this line.
    if (faded) list.commands.emplace_back(PushOpacityCmd{s.opacity});
    const Corners radius = clamp_radius(s.radius, n.bounds);
    if ((s.background && !s.background->transparent()) || (s.border_widths.any() && !s.border_color.transparent())) {
        list.commands.emplace_back(QuadCmd{n.bounds, s.background.value_or(transparent_black()), s.border_widths,
                                           s.border_color, radius});
    }
    const bool clipping = clips(n);
    // The clip is pushed after the background and border, which therefore are not cut, and it
    // starts inside the border.
    if (clipping) {
        const auto& b = s.border_widths;
        Rect inner{n.bounds.x + b.left, n.bounds.y + b.top, std::max(0.f, n.width - b.horizontal()),
                   std::max(0.f, n.height - b.vertical())};
        list.commands.emplace_back(PushClipCmd{inner, radius});
    }
    const float cx0 = n.bounds.x + s.padding.left + s.border_widths.left;
    const float cy0 = n.bounds.y + s.padding.top + s.border_widths.top;
    const Rect content{cx0, cy0, std::max(0.f, n.width - s.padding.horizontal() - s.border_widths.horizontal()),
                       std::max(0.f, n.height - s.padding.vertical() - s.border_widths.vertical())};
    switch (n.kind) {
    case NodeKind::Text:
        if (n.block) {
            for (const auto& l : n.block->lines) {
                Point origin{cx0 + l.x, cy0 + l.y};
                // Lines above or below the clip are skipped one by one, so a long text in a small
                // scrolling box costs only the lines in view.
                if (origin.y > n.clip.bottom() || origin.y + n.block->line_height < n.clip.top()) continue;
                list.commands.emplace_back(LineCmd{l.line, origin, n.block->line_height});
            }
        }
        break;
    case NodeKind::Svg:
        // An icon without a colour of its own takes that of the text around it.
        list.commands.emplace_back(SvgCmd{n.text, content, n.icon_color.value_or(n.text_style->color)});
        break;
    case NodeKind::Image:
        if (n.image) list.commands.emplace_back(ImageCmd{n.image, content, n.extras ? n.extras->fit : ObjectFit::Cover, radius});
        break;
    case NodeKind::Canvas:
        if (n.extras && n.extras->canvas_paint) {
            PaintContext cx(*this, list, *n.text_style);
            n.extras->canvas_paint(n.bounds, n.extras->canvas_state, cx);
        }
        break;
    case NodeKind::Custom:
        if (n.extras && n.extras->custom) {
            PaintContext cx(*this, list, *n.text_style);
            n.extras->custom->paint(n.bounds, cx);
        }
        break;
    case NodeKind::Box:
    case NodeKind::UniformList: break;
    }
    for (auto& c : n.children) paint(*c, list);
    if (clipping) list.commands.emplace_back(PopClipCmd{});
    if (faded) list.commands.emplace_back(PopOpacityCmd{});
}

// ---- Input ----

void Window::after_dispatch() { update_hover(); }

// Runs the press listeners from the inside out, then remembers what lay under the pointer so that
// the release can be matched to it as a click.
void Window::dispatch_mouse_down(MouseDownEvent e) {
    if (!root_) return;
    mouse_ = e.position;
    mouse_inside_ = true;
    // A count of 0 or less means that the caller left the counting to the window. Distance and
    // time are measured from the previous press, not the first: presses that each follow closely
    // on the last give 1, 2, 3, and one too late or too far away starts again at 1.
    if (e.click_count <= 0) {
        auto now = app_.clock().now_steady();
        bool near = std::abs(e.position.x - last_press_pos_.x) <= double_click_distance &&
                    std::abs(e.position.y - last_press_pos_.y) <= double_click_distance;
        if (click_count_ > 0 && near && now - last_press_time_ <= double_click_time) ++click_count_;
        else click_count_ = 1;
        last_press_time_ = now;
        last_press_pos_ = e.position;
        e.click_count = click_count_;
    }
    auto path = path_to(hit_test(e.position));
    bool claimed = false;
    EventContext cx(*this, DispatchPhase::Bubble);
    // Shared with the listeners through the context. Once it is set, the press no longer moves the
    // focus by default.
    cx.claimed = &claimed;
    with_update(app_, [&] {
        for (auto it = path.rbegin(); it != path.rend() && cx.propagating(); ++it) {
            Node* n = *it;
            if (!n->extras) continue;
            for (auto& [button, fn] : n->extras->on.mouse_down) {
                if (button != e.button) continue;
                guarded([&] { fn(e, cx); });
                if (!cx.propagating()) break;
            }
            // The innermost focusable element takes the focus on a left press, after its own
            // listeners had their chance to stop or claim it. Claiming here keeps the elements
            // around it from taking the focus in turn.
            if (cx.propagating() && e.button == MouseButton::Left && n->extras->focus && !claimed) {
                focus(*n->extras->focus);
                claimed = true;
            }
        }
    });
    pressed_button_ = e.button;
    if (e.button == MouseButton::Left) {
        // Keys are stored rather than node pointers, because a redraw between press and release
        // replaces the nodes.
        pressed_keys_.clear();
        for (Node* n : path) pressed_keys_.insert(n->key);
        last_down_ = e;
    }
    after_dispatch();
}

// Serves three groups in turn: listeners for releases outside their element, release listeners on
// the path, and then clicks.
void Window::dispatch_mouse_up(const MouseUpEvent& e) {
    if (!root_) return;
    mouse_ = e.position;
    // A release outside the viewport, as at the end of a drag, has no target. The path is then the
    // root alone, so listeners elsewhere in the tree that wait for an outside release do run.
    Node* target = viewport_.width > 0 && Rect{0, 0, viewport_.width, viewport_.height}.contains(e.position)
                       ? hit_test(e.position)
                       : nullptr;
    mouse_inside_ = target != nullptr;
    auto path = path_to(target);
    std::unordered_set<Node*> on_path(path.begin(), path.end());
    EventContext cx(*this, DispatchPhase::Capture);
    with_update(app_, [&] {
        // Capture: listeners for releases that happen anywhere but over their element.
        for (Node* n : up_out_nodes_) {
            if (!cx.propagating()) break;
            if (on_path.contains(n)) continue;
            for (auto& [button, fn] : n->extras->on.mouse_up_out) {
                if (button == e.button) guarded([&] { fn(e, cx); });
            }
        }
        // The same context goes on, so a stop in the capture part also holds back the release
        // listeners below.
        cx.set_phase(DispatchPhase::Bubble);
        for (auto it = path.rbegin(); it != path.rend() && cx.propagating(); ++it) {
            Node* n = *it;
            if (!n->extras) continue;
            for (auto& [button, fn] : n->extras->on.mouse_up) {
                if (button != e.button) continue;
                guarded([&] { fn(e, cx); });
                if (!cx.propagating()) break;
            }
        }
        if (e.button == MouseButton::Left && last_down_) {
            ClickEvent click{*last_down_, e};
            click.up.click_count = last_down_->click_count;
            // Clicks have a context of their own: stopping the release event does not cancel the
            // click.
            EventContext ccx(*this, DispatchPhase::Bubble);
            for (auto it = path.rbegin(); it != path.rend() && ccx.propagating(); ++it) {
                Node* n = *it;
                // Only elements under both the press and the release are clicked. Pressing a
                // button's label and letting go on its icon clicks the button, but neither the
                // label nor the icon.
                if (!n->extras || !pressed_keys_.contains(n->key)) continue;
                auto& x = *n->extras;
                if (n->kind == NodeKind::Text && x.on_range_click && n->block) {
                    Point origin{n->bounds.x + n->style.padding.left, n->bounds.y + n->style.padding.top};
                    auto at = [&](Point p) { return n->block->index_for_position({p.x - origin.x, p.y - origin.y}); };
                    auto down_i = at(last_down_->position), up_i = at(e.position);
                    for (std::size_t r = 0; r < x.click_ranges.size() && down_i && up_i; ++r) {
                        auto [a, b] = x.click_ranges[r];
                        // Ranges are half open, so with ranges 0 to 5 and 5 to 9 the index 5
                        // belongs to the second. Press and release must fall in the same range,
                        // and only the first range that matches is reported.
                        if (*down_i >= a && *down_i < b && *up_i >= a && *up_i < b) {
                            guarded([&] { x.on_range_click(r, click, ccx); });
                            break;
                        }
                    }
                }
                for (auto& fn : x.on.click) {
                    guarded([&] { fn(click, ccx); });
                    if (!ccx.propagating()) break;
                }
            }
        }
    });
    // Forgotten whether or not a click came of it, so a later release cannot pair with this press.
    if (e.button == MouseButton::Left) {
        pressed_keys_.clear();
        last_down_.reset();
    }
    if (pressed_button_ == e.button) pressed_button_.reset();
    after_dispatch();
}

void Window::dispatch_mouse_move(const MouseMoveEvent& e) {
    if (!root_) return;
    mouse_ = e.position;
    mouse_inside_ = Rect{0, 0, viewport_.width, viewport_.height}.contains(e.position);
    // Moves outside the viewport still reach the root, which lets a drag be followed beyond the
    // window's edge.
    auto path = path_to(mouse_inside_ ? hit_test(e.position) : nullptr);
    EventContext cx(*this, DispatchPhase::Bubble);
    with_update(app_, [&] {
        bubble(path, [](NodeListeners& on) -> auto& { return on.mouse_move; }, e, cx);
    });
    after_dispatch();
}

// Offers the wheel to the listeners first; unless one stops it, a scrolling box on the path takes
// it.
void Window::dispatch_scroll_wheel(const ScrollWheelEvent& e) {
    if (!root_) return;
    mouse_ = e.position;
    mouse_inside_ = true;
    auto path = path_to(hit_test(e.position));
    EventContext cx(*this, DispatchPhase::Bubble);
    with_update(app_, [&] {
        bubble(path, [](NodeListeners& on) -> auto& { return on.wheel; }, e, cx);
        if (!cx.propagating()) return;
        // The innermost scrolling box that can still move takes the wheel.
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            Node* n = *it;
            if (n->kind == NodeKind::UniformList) {
                auto& st = n->x().list_scroll->state();
                float next = std::clamp(st.offset + e.delta.y, 0.f, st.max);
                // An offset that the clamp leaves unchanged means the box is at its end, so the
                // search goes on outwards. With an offset and maximum of 200, a delta of 30 is
                // clamped back to 200 and an outer box moves instead.
                if (next != st.offset) {
                    st.offset = next;
                    refresh();
                    return;
                }
            } else if (scrolls(*n)) {
                ScrollHandle h = n->extras && n->extras->scroll ? *n->extras->scroll : implicit_scrolls_[n->key];
                auto& st = h.state();
                Point next{std::clamp(st.offset.x + e.delta.x, 0.f, st.max.width),
                           std::clamp(st.offset.y + e.delta.y, 0.f, st.max.height)};
                if (next != st.offset) {
                    st.offset = next;
                    refresh();
                    return;
                }
            }
        }
    });
    after_dispatch();
}

// Offers the action to the handlers on the focus path, from the inside out, and returns whether
// one took it. dispatch_key_down uses a false result to try its next binding.
bool Window::dispatch_action(const Action& action) {
    auto path = focus_path();
    bool handled = false;
    EventContext cx(*this, DispatchPhase::Bubble);
    with_update(app_, [&] {
        for (auto it = path.rbegin(); it != path.rend() && !handled; ++it) {
            Node* n = *it;
            if (!n->extras) continue;
            for (auto& [name, fn] : n->extras->on.actions) {
                if (name != action.name()) continue;
                // Unlike other events, an action is taken by the handler that receives it unless
                // that handler turns propagation back on. A handler that fails with a logged
                // exception therefore counts as having taken it.
                cx.set_propagate(false);
                guarded([&] { fn(action, cx); });
                if (!cx.propagating()) {
                    handled = true;
                    break;
                }
            }
        }
    });
    return handled;
}

// Tries key bindings first, then the capture and bubble listeners, and last the text input. The
// result is true when one of them used the key.
bool Window::dispatch_key_down(const KeyDownEvent& e) {
    // Keys can arrive faster than frames: one typed right after the focus moved (a form opened
    // by a click or a chord) belongs to the element that now has the focus, which the last
    // frame may not hold yet, nor its text input. The frame is brought up to date first.
    if (focus_moved_ && !in_draw_ && root_) {
        if (on_draw_now) on_draw_now();
        else draw();
    }
    if (!root_) return false;
    auto path = focus_path();
    // Key bindings of the contexts on the focus path, the innermost context first; among
    // bindings of one context the later one wins. Bindings without a context come last.
    std::vector<const KeyBinding*> candidates;
    const auto& bindings = app_.key_bindings();
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        Node* n = *it;
        if (!n->extras || n->extras->key_context.empty()) continue;
        for (auto b = bindings.rbegin(); b != bindings.rend(); ++b) {
            if (b->context == n->extras->key_context && e.keystroke.matches(b->keystroke)) candidates.push_back(&*b);
        }
    }
    for (auto b = bindings.rbegin(); b != bindings.rend(); ++b) {
        if (b->context.empty() && e.keystroke.matches(b->keystroke)) candidates.push_back(&*b);
    }
    // A binding whose action nobody handles does not use up the key: the next candidate is tried,
    // and after the last one the listeners get the key.
    for (const KeyBinding* b : candidates) {
        if (dispatch_action(*b->action)) {
            after_dispatch();
            return true;
        }
    }
    bool consumed = false;
    EventContext cx(*this, DispatchPhase::Capture);
    with_update(app_, [&] {
        // Capture runs from the root inwards, so an outer element can stop a key before the
        // focused one sees it. A stop here also keeps bubble() from calling anyone.
        for (Node* n : path) {
            if (!n->extras) continue;
            for (auto& fn : n->extras->on.key_down_capture) {
                guarded([&] { fn(e, cx); });
                if (!cx.propagating()) break;
            }
            if (!cx.propagating()) break;
        }
        cx.set_phase(DispatchPhase::Bubble);
        bubble(path, [](NodeListeners& on) -> auto& { return on.key_down; }, e, cx);
        consumed = !cx.propagating();
        const auto& m = e.keystroke.modifiers;
        // A key becomes text only when no listener stopped it and neither control nor the platform
        // modifier is held; other modifiers do not prevent it.
        if (!consumed && e.keystroke.key_char && !m.control && !m.platform && input_handler_) {
            // Copied so that the call does not depend on the member, which a draw resets.
            auto handler = input_handler_;
            guarded([&] { handler->replace_text_in_range(std::nullopt, *e.keystroke.key_char); });
            consumed = true;
        }
    });
    after_dispatch();
    return consumed;
}

// With the pointer outside, the hovered set is empty, so hover styles go away and the cursor
// returns to the default. The last position is kept but not used until an event marks the pointer
// as inside again.
void Window::pointer_left() {
    mouse_inside_ = false;
    update_hover();
}

} // namespace ui
