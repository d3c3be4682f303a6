#pragma once

// What every render_* function gets besides the state it draws: the window, and the weak handle
// of the root view through which its handlers reach the operations. Views read the Desktop and
// change nothing; a handler runs an operation in an update of the root view:
//
//     button.on_click(on_root_click(rc.root, [](Desktop& d, DesktopCx& cx) { show_view(d, View::Queue, {}, cx); }));

#include "desktop/desktop.hpp"
#include "desktop/shell/window_layout.hpp"
#include "ui/element.hpp"
#include "ui/window.hpp"

#include <utility>

namespace desktop::views {

struct RenderCx {
    ui::Window& window;
    WeakDesktop root;
    // Which content panes the window shows at its width (narrow, compact_detail); the main
    // window works it out before it builds the panes.
    window_layout::PaneLayout panes;
};

// Runs op(Desktop&, DesktopCx&) in an update of the root view, when it still exists.
template <class Op>
void with_root(const WeakDesktop& root, Op&& op) {
    root.update(std::forward<Op>(op));
}

// A click handler that runs the operation on the root view.
template <class Op>
ui::ClickFn on_root_click(WeakDesktop root, Op op) {
    return [root = std::move(root), op = std::move(op)](const ui::ClickEvent&, ui::EventContext&) {
        root.update([&](Desktop& d, DesktopCx& cx) { op(d, cx); });
    };
}

} // namespace desktop::views
