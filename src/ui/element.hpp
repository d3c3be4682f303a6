#pragma once

// Elements: the tree a view's render builds on every frame. Builders chain by value:
//
//     ui::div().id("player-bar").flex_row().items_center().gap(8).bg(theme.dark_background)
//         .child(ui::icon_svg("icons/play.svg", 14, fg))
//         .child(ui::text(title).truncate())
//         .on_click([w](const ui::ClickEvent&, ui::EventContext& cx) { cx.stop_propagation(); ... })
//
// Each builder method returns the element as an rvalue, so a chain can be moved into a parent
// and a named element can be refined with statements (row.bg(c);) before it is.

#include "ui/action.hpp"
#include "ui/display_list.hpp"
#include "ui/handles.hpp"
#include "ui/input.hpp"
#include "ui/input_handler.hpp"
#include "ui/style.hpp"
#include "ui/text.hpp"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class App;
class Window;
struct Node;

enum class DispatchPhase : std::uint8_t { Capture, Bubble };

// Passed to every listener.
class EventContext {
public:
    EventContext(Window& window, DispatchPhase phase) : window_(window), phase_(phase) {}
    Window& window() const { return window_; }
    App& app() const;
    DispatchPhase phase() const { return phase_; }
    // Pointer and key events: no element after this one sees the event.
    void stop_propagation() { propagate_ = false; }
    bool propagating() const { return propagate_; }
    // Actions: a handler consumes its action unless it calls propagate().
    void propagate() { propagate_ = true; }
    // The "claimed" mark of a press: focusable elements set it; outer elements may test it.
    void prevent_default();
    bool default_prevented() const;

    // Internal: set by the dispatcher.
    void set_phase(DispatchPhase p) { phase_ = p; }
    void set_propagate(bool v) { propagate_ = v; }
    bool* claimed = nullptr;

private:
    Window& window_;
    DispatchPhase phase_;
    bool propagate_ = true;
};

using MouseDownFn = std::function<void(const MouseDownEvent&, EventContext&)>;
using MouseUpFn = std::function<void(const MouseUpEvent&, EventContext&)>;
using MouseMoveFn = std::function<void(const MouseMoveEvent&, EventContext&)>;
using ClickFn = std::function<void(const ClickEvent&, EventContext&)>;
using ScrollWheelFn = std::function<void(const ScrollWheelEvent&, EventContext&)>;
using KeyDownFn = std::function<void(const KeyDownEvent&, EventContext&)>;
using ActionFn = std::function<void(const Action&, EventContext&)>;
using StyleFn = std::function<void(Style&)>;

// What custom elements and canvases see during layout and painting.
class PaintContext {
public:
    PaintContext(Window& window, DisplayList& list, const TextStyle& text_style)
        : window_(window), list_(list), text_style_(text_style) {}
    Window& window() const { return window_; }
    TextSystem& text_system() const;
    const TextStyle& text_style() const { return text_style_; }
    // The current text style's line height in whole pixels.
    float line_height() const;
    void paint_quad(const QuadCmd& quad) { list_.commands.emplace_back(quad); }
    void fill_rect(Rect r, Rgba color) { list_.commands.emplace_back(QuadCmd{r, color, {}, {}, {}}); }
    void paint_line(std::shared_ptr<const ShapedLine> line, Point origin, float line_height) {
        list_.commands.emplace_back(LineCmd{std::move(line), origin, line_height});
    }
    void paint_svg(std::string path, Rect bounds, Rgba color) {
        list_.commands.emplace_back(SvgCmd{std::move(path), bounds, color});
    }
    void push_clip(Rect r, Corners radius = {}) { list_.commands.emplace_back(PushClipCmd{r, radius}); }
    void pop_clip() { list_.commands.emplace_back(PopClipCmd{}); }
    // Registers the input-method handler for this frame, when the handle has the focus.
    void handle_input(const FocusHandle& focus, std::shared_ptr<InputHandler> handler);

private:
    Window& window_;
    DisplayList& list_;
    const TextStyle& text_style_;
};

// An element with its own layout request, prepaint and paint (the text field's line is one).
class CustomElement {
public:
    virtual ~CustomElement() = default;
    // The element's box style (its size): called once per frame before layout.
    virtual Style request_layout(PaintContext& cx) = 0;
    virtual void prepaint(Rect bounds, PaintContext& cx) { (void)bounds, (void)cx; }
    virtual void paint(Rect bounds, PaintContext& cx) = 0;
};

enum class NodeKind : std::uint8_t { Box, Text, Svg, Image, Canvas, Custom, UniformList };

class Element;
using ListItemsFn = std::function<std::vector<Element>(std::size_t start, std::size_t end, Window&)>;

// A text a text element may show instead of its own, with its highlights.
struct TextVariant {
    std::string text;
    std::vector<Highlight> highlights;
};

struct NodeListeners {
    std::vector<std::pair<MouseButton, MouseDownFn>> mouse_down;
    std::vector<std::pair<MouseButton, MouseUpFn>> mouse_up;
    std::vector<std::pair<MouseButton, MouseUpFn>> mouse_up_out;
    std::vector<MouseMoveFn> mouse_move;
    std::vector<ClickFn> click;
    std::vector<ScrollWheelFn> wheel;
    std::vector<KeyDownFn> key_down;
    std::vector<KeyDownFn> key_down_capture;
    std::vector<std::pair<std::string, ActionFn>> actions;
};

struct NodeExtras {
    NodeListeners on;
    std::string key_context;
    std::optional<FocusHandle> focus;
    std::optional<ScrollHandle> scroll;
    StyleFn hover;
    std::string group;
    std::vector<std::pair<std::string, StyleFn>> group_hover;
    std::shared_ptr<CustomElement> custom;
    std::function<std::any(Rect, PaintContext&)> canvas_prepaint;
    std::function<void(Rect, std::any&, PaintContext&)> canvas_paint;
    std::any canvas_state;
    // Uniform list
    std::size_t item_count = 0;
    ListItemsFn items;
    std::optional<UniformListScrollHandle> list_scroll;
    float measured_item_width = -1;
    // Images
    ObjectFit fit = ObjectFit::Cover;
    std::function<Element()> fallback;
    // Texts a text element may change to, whose width it keeps
    std::vector<TextVariant> variants;
    // Clickable ranges of a text element
    std::vector<std::pair<std::size_t, std::size_t>> click_ranges;
    std::function<void(std::size_t, const ClickEvent&, EventContext&)> on_range_click;
};

struct Node {
    NodeKind kind = NodeKind::Box;
    std::string id;
    Style style;
    std::string text; // text content; the asset path of an icon; the file path of an image
    std::vector<Highlight> highlights;
    std::size_t text_shown = static_cast<std::size_t>(-1); // bytes of the text shown (all by default)
    std::optional<Rgba> icon_color;
    std::vector<std::unique_ptr<Node>> children;
    std::unique_ptr<NodeExtras> extras;

    // Filled in by the frame.
    Node* parent = nullptr;
    std::uint64_t key = 0; // stable across frames: ids and child positions from the root
    bool hovered = false;
    const TextStyle* text_style = nullptr;
    float lx = 0, ly = 0;        // offset in the parent's box
    float width = 0, height = 0; // border box
    float baseline = 0;          // from the box top; 0 when there is no text inside
    Rect bounds;                 // window coordinates, scrolling applied
    Rect clip{-1e9f, -1e9f, 2e9f, 2e9f};
    std::shared_ptr<const TextBlock> block;
    std::shared_ptr<const ImageData> image;
    bool image_failed = false;
    struct CacheEntry {
        bool valid = false;
        float key[6] = {};
        float w = 0, h = 0, baseline = 0;
    };
    CacheEntry cache[4];
    std::uint8_t cache_next = 0;

    NodeExtras& x() {
        if (!extras) extras = std::make_unique<NodeExtras>();
        return *extras;
    }
};

class Element {
public:
    Element() : node_(std::make_unique<Node>()) {}
    explicit Element(std::unique_ptr<Node> node) : node_(std::move(node)) {}
    Element(Element&&) noexcept = default;
    Element& operator=(Element&&) noexcept = default;

    Node* node() const { return node_.get(); }
    std::unique_ptr<Node> release() { return std::move(node_); }

    // Identity
    Element&& id(std::string v) { return set([&](Node& n) { n.id = std::move(v); }); }

    // Children
    Element&& child(Element e);
    Element&& child(std::string_view text);
    Element&& children(std::vector<Element> es);

    // Flex container
    Element&& flex() { return std::move(*this); }
    Element&& flex_row() { return style([](Style& s) { s.direction = Direction::Row; }); }
    Element&& flex_col() { return style([](Style& s) { s.direction = Direction::Column; }); }
    Element&& flex_wrap() { return style([](Style& s) { s.wrap = true; }); }
    // Wraps onto as few lines as flex_wrap, with the items spread evenly over them.
    Element&& flex_wrap_balanced() {
        return style([](Style& s) {
            s.wrap = true;
            s.wrap_balanced = true;
        });
    }
    Element&& gap(float v) { return style([=](Style& s) { s.column_gap = s.row_gap = v; }); }
    Element&& gap_x(float v) { return style([=](Style& s) { s.column_gap = v; }); }
    Element&& gap_y(float v) { return style([=](Style& s) { s.row_gap = v; }); }
    Element&& justify_start() { return style([](Style& s) { s.justify = Justify::Start; }); }
    Element&& justify_center() { return style([](Style& s) { s.justify = Justify::Center; }); }
    Element&& justify_end() { return style([](Style& s) { s.justify = Justify::End; }); }
    Element&& justify_between() { return style([](Style& s) { s.justify = Justify::SpaceBetween; }); }
    Element&& items_start() { return style([](Style& s) { s.align_items = Align::Start; }); }
    Element&& items_center() { return style([](Style& s) { s.align_items = Align::Center; }); }
    Element&& items_end() { return style([](Style& s) { s.align_items = Align::End; }); }
    Element&& items_baseline() { return style([](Style& s) { s.align_items = Align::Baseline; }); }
    Element&& items_stretch() { return style([](Style& s) { s.align_items = Align::Stretch; }); }
    Element&& self_start() { return style([](Style& s) { s.align_self = Align::Start; }); }
    Element&& self_center() { return style([](Style& s) { s.align_self = Align::Center; }); }
    Element&& self_end() { return style([](Style& s) { s.align_self = Align::End; }); }
    Element&& self_stretch() { return style([](Style& s) { s.align_self = Align::Stretch; }); }

    // Flex item
    Element&& flex_grow(float v = 1) { return style([=](Style& s) { s.grow = v; }); }
    Element&& flex_shrink(float v = 1) { return style([=](Style& s) { s.shrink = v; }); }
    Element&& flex_shrink_0() { return flex_shrink(0); }
    Element&& flex_basis(Length v) { return style([=](Style& s) { s.basis = v; }); }
    // grow 1, shrink 1, basis 0
    Element&& flex_1() { return style([](Style& s) { s.grow = 1, s.shrink = 1, s.basis = px(0); }); }
    Element&& flex_none() { return style([](Style& s) { s.grow = 0, s.shrink = 0; }); }

    // Sizes
    Element&& w(Length v) { return style([=](Style& s) { s.width = v; }); }
    Element&& h(Length v) { return style([=](Style& s) { s.height = v; }); }
    Element&& w(float v) { return w(px(v)); }
    Element&& h(float v) { return h(px(v)); }
    Element&& size(float v) { return w(px(v)).h(px(v)); }
    Element&& w_full() { return w(pct(100)); }
    Element&& h_full() { return h(pct(100)); }
    Element&& size_full() { return w_full().h_full(); }
    Element&& min_w(Length v) { return style([=](Style& s) { s.min_width = v; }); }
    Element&& min_h(Length v) { return style([=](Style& s) { s.min_height = v; }); }
    Element&& max_w(Length v) { return style([=](Style& s) { s.max_width = v; }); }
    Element&& max_h(Length v) { return style([=](Style& s) { s.max_height = v; }); }
    Element&& min_w(float v) { return min_w(px(v)); }
    Element&& min_h(float v) { return min_h(px(v)); }
    Element&& max_w(float v) { return max_w(px(v)); }
    Element&& max_h(float v) { return max_h(px(v)); }

    // Padding and margin
    Element&& p(float v) { return style([=](Style& s) { s.padding = Edges::all(v); }); }
    Element&& px_(float v) { return style([=](Style& s) { s.padding.left = s.padding.right = v; }); }
    Element&& py(float v) { return style([=](Style& s) { s.padding.top = s.padding.bottom = v; }); }
    Element&& pt(float v) { return style([=](Style& s) { s.padding.top = v; }); }
    Element&& pr(float v) { return style([=](Style& s) { s.padding.right = v; }); }
    Element&& pb(float v) { return style([=](Style& s) { s.padding.bottom = v; }); }
    Element&& pl(float v) { return style([=](Style& s) { s.padding.left = v; }); }
    Element&& padding(Edges e) { return style([=](Style& s) { s.padding = e; }); }
    Element&& m(float v) { return style([=](Style& s) { s.margin = Edges::all(v); }); }
    Element&& mx(float v) { return style([=](Style& s) { s.margin.left = s.margin.right = v; }); }
    Element&& my(float v) { return style([=](Style& s) { s.margin.top = s.margin.bottom = v; }); }
    Element&& mt(float v) { return style([=](Style& s) { s.margin.top = v; }); }
    Element&& mr(float v) { return style([=](Style& s) { s.margin.right = v; }); }
    Element&& mb(float v) { return style([=](Style& s) { s.margin.bottom = v; }); }
    Element&& ml(float v) { return style([=](Style& s) { s.margin.left = v; }); }
    Element&& margin(Edges e) { return style([=](Style& s) { s.margin = e; }); }

    // Positioning
    Element&& relative() { return style([](Style& s) { s.position = Position::Relative; }); }
    Element&& absolute() { return style([](Style& s) { s.position = Position::Absolute; }); }
    Element&& top(float v) { return style([=](Style& s) { s.inset_top = px(v); }); }
    Element&& right(float v) { return style([=](Style& s) { s.inset_right = px(v); }); }
    Element&& bottom(float v) { return style([=](Style& s) { s.inset_bottom = px(v); }); }
    Element&& left(float v) { return style([=](Style& s) { s.inset_left = px(v); }); }
    Element&& inset_0() { return top(0).right(0).bottom(0).left(0); }

    // Overflow
    Element&& overflow_hidden() { return style([](Style& s) { s.overflow_x = s.overflow_y = Overflow::Hidden; }); }
    Element&& overflow_x_hidden() { return style([](Style& s) { s.overflow_x = Overflow::Hidden; }); }
    Element&& overflow_y_hidden() { return style([](Style& s) { s.overflow_y = Overflow::Hidden; }); }
    Element&& overflow_y_scroll() { return style([](Style& s) { s.overflow_y = Overflow::Scroll; }); }
    // See Style::scroll_padding_y.
    Element&& scroll_padding_y(float v) { return style([=](Style& s) { s.scroll_padding_y = v; }); }
    Element&& hidden(bool v = true) { return style([=](Style& s) { s.hidden = v; }); }
    // Above everything (menus, pop-ups): see Style::overlay.
    Element&& overlay() { return style([](Style& s) { s.overlay = true; }); }
    // Not hit by the pointer: see Style::pointer_transparent.
    Element&& pointer_transparent() { return style([](Style& s) { s.pointer_transparent = true; }); }

    // Look
    Element&& bg(Rgba c) { return style([=](Style& s) { s.background = c; }); }
    Element&& border(float v = 1) { return style([=](Style& s) { s.border_widths = Edges::all(v); }); }
    Element&& border_t(float v = 1) { return style([=](Style& s) { s.border_widths.top = v; }); }
    Element&& border_r(float v = 1) { return style([=](Style& s) { s.border_widths.right = v; }); }
    Element&& border_b(float v = 1) { return style([=](Style& s) { s.border_widths.bottom = v; }); }
    Element&& border_l(float v = 1) { return style([=](Style& s) { s.border_widths.left = v; }); }
    Element&& border_color(Rgba c) { return style([=](Style& s) { s.border_color = c; }); }
    Element&& rounded(float r) { return style([=](Style& s) { s.radius = Corners::all(r); }); }
    Element&& rounded_corners(Corners c) { return style([=](Style& s) { s.radius = c; }); }
    // A pill: the radius is capped at half the shorter side when painted.
    Element&& rounded_full() { return rounded(1e6f); }
    Element&& opacity(float v) { return style([=](Style& s) { s.opacity = v; }); }
    Element&& cursor(CursorStyle c) { return style([=](Style& s) { s.cursor = c; }); }
    Element&& cursor_pointer() { return cursor(CursorStyle::Pointer); }
    Element&& cursor_text() { return cursor(CursorStyle::IBeam); }

    // Text style (inherited by everything inside)
    Element&& font_family(std::string f) { return style([&](Style& s) { s.text.family = std::move(f); }); }
    Element&& text_size(float v) { return style([=](Style& s) { s.text.size = v; }); }
    Element&& font_weight(int v) { return style([=](Style& s) { s.text.weight = v; }); }
    Element&& italic(bool v = true) { return style([=](Style& s) { s.text.italic = v; }); }
    Element&& text_color(Rgba c) { return style([=](Style& s) { s.text.color = c; }); }
    Element&& line_height(float factor) { return style([=](Style& s) { s.text.line_height = factor; }); }
    Element&& line_height_px(float v) { return style([=](Style& s) { s.text.line_height_px = v; }); }
    Element&& whitespace_nowrap() { return style([](Style& s) { s.text.white_space = WhiteSpace::NoWrap; }); }
    Element&& whitespace_normal() { return style([](Style& s) { s.text.white_space = WhiteSpace::Normal; }); }
    // One line ending in "…" when it does not fit.
    Element&& truncate() {
        return style([](Style& s) {
            s.text.white_space = WhiteSpace::NoWrap;
            s.text.overflow = TextOverflow::Ellipsis;
        });
    }
    // A cut line narrower than `width` shows nothing at all (with truncate or line_clamp).
    Element&& min_cut_width(float width) { return style([=](Style& s) { s.text.min_cut_width = width; }); }
    // At most n wrapped lines, the last ending in "…" when the text goes on.
    Element&& line_clamp(int n) {
        return style([=](Style& s) {
            s.text.line_clamp = n;
            s.text.white_space = WhiteSpace::Normal;
            s.text.overflow = TextOverflow::Ellipsis;
        });
    }
    // Lines start where their paragraph's direction starts: at the left, or at the right of a
    // paragraph whose first strong character runs right to left.
    Element&& text_start() { return style([](Style& s) { s.text.align = TextAlign::Start; }); }
    Element&& text_center() { return style([](Style& s) { s.text.align = TextAlign::Center; }); }
    Element&& text_right() { return style([](Style& s) { s.text.align = TextAlign::Right; }); }
    // The direction of the text's first paragraph, when its own first strong character would
    // not tell it: a piece of a longer paragraph takes the paragraph's.
    Element&& text_direction(TextDirection d) { return style([=](Style& s) { s.text.direction = d; }); }
    // Highlight runs of a text element.
    Element&& highlights(std::vector<Highlight> h) { return set([&](Node& n) { n.highlights = std::move(h); }); }
    // Shows the text's bytes [0, end) only, laid out as the whole text is: the rest of the text
    // still says where the lines of the shown part break (see TextSystem::layout).
    Element&& shown_until(std::size_t end) { return set([&](Node& n) { n.text_shown = end; }); }
    // A text that changes (Play and Pause, a countdown) takes the width of the widest of itself
    // and the texts it may change to, so that nothing beside it moves when it does.
    Element&& reserve_width_of(std::vector<TextVariant> variants) {
        return set([&](Node& n) { n.x().variants = std::move(variants); });
    }

    // Hover
    Element&& hover(StyleFn f) { return set([&](Node& n) { n.x().hover = std::move(f); }); }
    Element&& group(std::string name) { return set([&](Node& n) { n.x().group = std::move(name); }); }
    Element&& group_hover(std::string name, StyleFn f) {
        return set([&](Node& n) { n.x().group_hover.emplace_back(std::move(name), std::move(f)); });
    }

    // Pointer listeners. Press and release listeners run in the bubble phase while the pointer
    // is over the element (the root counts as always under the pointer); mouse_up_out runs in
    // the capture phase for a release anywhere that is not over the element.
    Element&& on_mouse_down(MouseButton b, MouseDownFn f) {
        return set([&](Node& n) { n.x().on.mouse_down.emplace_back(b, std::move(f)); });
    }
    Element&& on_mouse_up(MouseButton b, MouseUpFn f) {
        return set([&](Node& n) { n.x().on.mouse_up.emplace_back(b, std::move(f)); });
    }
    Element&& on_mouse_up_out(MouseButton b, MouseUpFn f) {
        return set([&](Node& n) { n.x().on.mouse_up_out.emplace_back(b, std::move(f)); });
    }
    Element&& on_mouse_move(MouseMoveFn f) { return set([&](Node& n) { n.x().on.mouse_move.push_back(std::move(f)); }); }
    Element&& on_click(ClickFn f) { return set([&](Node& n) { n.x().on.click.push_back(std::move(f)); }); }
    Element&& on_scroll_wheel(ScrollWheelFn f) { return set([&](Node& n) { n.x().on.wheel.push_back(std::move(f)); }); }

    // Keys and actions
    Element&& on_key_down(KeyDownFn f) { return set([&](Node& n) { n.x().on.key_down.push_back(std::move(f)); }); }
    Element&& capture_key_down(KeyDownFn f) {
        return set([&](Node& n) { n.x().on.key_down_capture.push_back(std::move(f)); });
    }
    template <class A, class F>
    Element&& on_action(F f) {
        return on_action_named(std::string(A::action_name), ActionFn(std::move(f)));
    }
    Element&& on_action_named(std::string name, ActionFn f) {
        return set([&](Node& n) { n.x().on.actions.emplace_back(std::move(name), std::move(f)); });
    }
    Element&& key_context(std::string ctx) { return set([&](Node& n) { n.x().key_context = std::move(ctx); }); }
    // The element that this handle focuses; a left press that no inner element claimed focuses
    // it and claims the press.
    Element&& track_focus(const FocusHandle& h) { return set([&](Node& n) { n.x().focus = h; }); }
    Element&& track_scroll(const ScrollHandle& h) { return set([&](Node& n) { n.x().scroll = h; }); }
    // The scroll handle of a uniform list.
    Element&& track_list_scroll(const UniformListScrollHandle& h) {
        return set([&](Node& n) { n.x().list_scroll = h; });
    }

    // Images
    Element&& object_fit(ObjectFit f) { return set([&](Node& n) { n.x().fit = f; }); }
    // Shown in place of an image that cannot be loaded or decoded.
    Element&& with_fallback(std::function<Element()> f) { return set([&](Node& n) { n.x().fallback = std::move(f); }); }
    // Icons: the colour that replaces the drawing's own (alpha included).
    Element&& icon_color(Rgba c) { return set([&](Node& n) { n.icon_color = c; }); }

    // Text: byte ranges that react to clicks with their index.
    Element&& on_range_click(std::vector<std::pair<std::size_t, std::size_t>> ranges,
                             std::function<void(std::size_t, const ClickEvent&, EventContext&)> f) {
        return set([&](Node& n) {
            n.x().click_ranges = std::move(ranges);
            n.x().on_range_click = std::move(f);
        });
    }

    // Any other style change.
    template <class F>
    Element&& style(F&& f) {
        f(node_->style);
        return std::move(*this);
    }

private:
    template <class F>
    Element&& set(F&& f) {
        f(*node_);
        return std::move(*this);
    }
    std::unique_ptr<Node> node_;
};

Element div();
Element text(std::string_view s);
// An SVG icon from the asset source, drawn in `color` (the drawing supplies only its shape).
Element svg(std::string_view asset_path);
Element icon_svg(std::string_view asset_path, float size, Rgba color);
// An image file, decoded off the UI thread; shows its fallback when it cannot be loaded.
Element img(std::string_view file_path);
Element canvas(std::function<void(Rect, PaintContext&)> paint);
template <class P, class F>
Element canvas(P prepaint, F paint) {
    Element e;
    auto& x = e.node()->x();
    e.node()->kind = NodeKind::Canvas;
    x.canvas_prepaint = [p = std::move(prepaint)](Rect r, PaintContext& cx) -> std::any { return p(r, cx); };
    using State = std::invoke_result_t<P, Rect, PaintContext&>;
    x.canvas_paint = [f = std::move(paint)](Rect r, std::any& s, PaintContext& cx) {
        f(r, *std::any_cast<State>(&s), cx);
    };
    return e;
}
Element custom(std::shared_ptr<CustomElement> element);
// A list of equally tall rows: only the visible ones are built, by items(start, end, window).
Element uniform_list(std::string id, std::size_t item_count, ListItemsFn items);

} // namespace ui
