/*
 * Builds the nodes of the element tree and defines the context methods that need Window and App
 * complete. The factories put a kind and its content into a fresh Node; text, svg and img share
 * one string field, so the kind tells characters from a path. child() and children() then move
 * nodes into their parent, which owns them from there on.
 */
#include "ui/element.hpp"

#include "ui/app.hpp"
#include "ui/window.hpp"

namespace ui {

App& EventContext::app() const { return window_.app(); }
// Without a claimed flag to write to, this does nothing and default_prevented() stays false.
void EventContext::prevent_default() {
    if (claimed) *claimed = true;
}
bool EventContext::default_prevented() const { return claimed && *claimed; }

TextSystem& PaintContext::text_system() const { return window_.app().text_system(); }
float PaintContext::line_height() const { return Window::line_height_of(text_style_); }
// Without the focus the handler is dropped, so several fields may call this in one frame.
void PaintContext::handle_input(const FocusHandle& focus, std::shared_ptr<InputHandler> handler) {
    if (window_.is_focused(focus)) window_.set_input_handler(std::move(handler));
}

// Leaves e without a node; the moved node keeps its address when the vector grows.
Element&& Element::child(Element e) {
    node_->children.push_back(e.release());
    return std::move(*this);
}

Element&& Element::child(std::string_view s) { return child(text(s)); }

Element&& Element::children(std::vector<Element> es) {
    node_->children.reserve(node_->children.size() + es.size());
    for (auto& e : es) node_->children.push_back(e.release());
    return std::move(*this);
}

Element div() { return Element(); }

Element text(std::string_view s) {
    Element e;
    e.node()->kind = NodeKind::Text;
    e.node()->text.assign(s);
    return e;
}

Element svg(std::string_view asset_path) {
    Element e;
    e.node()->kind = NodeKind::Svg;
    e.node()->text.assign(asset_path);
    return e;
}

Element icon_svg(std::string_view asset_path, float size, Rgba color) {
    return svg(asset_path).size(size).flex_shrink_0().icon_color(color);
}

Element img(std::string_view file_path) {
    Element e;
    e.node()->kind = NodeKind::Image;
    e.node()->text.assign(file_path);
    return e;
}

Element canvas(std::function<void(Rect, PaintContext&)> paint) {
    Element e;
    e.node()->kind = NodeKind::Canvas;
    // This form sets no prepaint, so the state argument goes unused.
    e.node()->x().canvas_paint = [p = std::move(paint)](Rect r, std::any&, PaintContext& cx) { p(r, cx); };
    return e;
}

Element custom(std::shared_ptr<CustomElement> element) {
    Element e;
    e.node()->kind = NodeKind::Custom;
    e.node()->x().custom = std::move(element);
    return e;
}

// Stores the callback without calling it: a list of 10,000 rows starts with no child nodes.
Element uniform_list(std::string id, std::size_t item_count, ListItemsFn items) {
    Element e;
    Node& n = *e.node();
    n.kind = NodeKind::UniformList;
    n.id = std::move(id);
    n.style.overflow_y = Overflow::Scroll;
    n.style.direction = Direction::Column;
    auto& x = n.x();
    x.item_count = item_count;
    x.items = std::move(items);
    return e;
}

} // namespace ui
