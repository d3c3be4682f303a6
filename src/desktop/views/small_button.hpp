#pragma once

// The small bordered button of the player bar, the status bar and the detail pane: an optional
// icon, its label, and the key that does the same as a chip after it. The caller adds the id's
// handler.

#include "desktop/views/builders.hpp"
#include "desktop/views/render_cx.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace desktop::views {

ui::Element small_button(std::string id, std::optional<builders::IconName> icon, std::string_view label,
                         std::optional<std::string_view> key, const theme::Theme& t);
// The same with a label element of the caller's (a label that keeps the width of the texts it
// changes to).
ui::Element small_button_with_label(std::string id, std::optional<builders::IconName> icon, ui::Element label,
                                    std::optional<std::string_view> key, const theme::Theme& t);

// A click handler that keeps the click from the rows and panes under the button and runs the
// operation on the root view.
template <class Op>
ui::ClickFn stopping_click(WeakDesktop root, Op op) {
    return [root = std::move(root), op = std::move(op)](const ui::ClickEvent&, ui::EventContext& ecx) {
        ecx.stop_propagation();
        root.update([&](Desktop& d, DesktopCx& cx) { op(d, cx, ecx); });
    };
}

} // namespace desktop::views
