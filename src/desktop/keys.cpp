#include "desktop/keys.hpp"

namespace desktop {

// Filled in later: overlays, list motions and the shortcut table.
bool on_key_down(Desktop& d, const ui::KeyDownEvent& event, DesktopCx& cx) {
    if (auto command = commands::match_keystroke(event.keystroke)) {
        dispatch_command(d, *command, cx);
        return true;
    }
    return false;
}

// Filled in later.
void dispatch_command(Desktop&, commands::CommandId, DesktopCx&) {}

} // namespace desktop
