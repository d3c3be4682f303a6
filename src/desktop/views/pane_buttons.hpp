#pragma once

// The two button looks of the central pane and the click handler they share.
//   small_button:   toolbar, add-feed form and show header (11 px text, 12 px icon, 8/3 padding)
//   content_button: the buttons of the empty and error panels (12.5 px text, 14 px icon, 12/6)
// Both take the pointing-hand cursor and the stronger fill while hovered.

#include "desktop/shell/overlay_actions.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/render_cx.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace desktop::views {

// A bordered row button with the given id, icon (none: label only), label and key chip.
ui::Element small_button(const theme::Theme& t, std::string id, std::optional<builders::IconName> icon,
                         std::string_view label, std::optional<std::string_view> key = std::nullopt);
ui::Element content_button(const theme::Theme& t, std::string id, std::optional<builders::IconName> icon,
                           std::string_view label, std::optional<std::string_view> key = std::nullopt);

// What a click does after its operation.
enum class AfterClick : std::uint8_t {
    Nothing = 0,
    Focus = 1,       // the keyboard focus goes back to the root view
    FocusRedraw = 2, // and the window redraws
};

// A click handler that runs op(Desktop&, ui::Window&, DesktopCx&) on the root view; `stop` keeps
// the click from the elements beneath.
template <class Op>
ui::ClickFn pane_click(WeakDesktop root, bool stop, AfterClick after, Op op) {
    return [root = std::move(root), stop, after, op = std::move(op)](const ui::ClickEvent&, ui::EventContext& ecx) {
        if (stop) ecx.stop_propagation();
        with_root(root, [&](Desktop& d, DesktopCx& cx) {
            op(d, ecx.window(), cx);
            if (after != AfterClick::Nothing) focus_root(d, cx);
            if (after == AfterClick::FocusRedraw) cx.notify();
        });
    };
}

} // namespace desktop::views
