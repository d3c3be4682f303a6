#include "desktop/frame/input_events.hpp"

#include "desktop/library/show_view.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/sync/library_actions.hpp"
#include "desktop/sync/sign_in.hpp"

namespace desktop {

using text_input::TextInputEvent;

namespace {

// Escape in one of the settings' inputs leaves the input and keeps the settings open; a second
// Escape, now on the root view, closes them. The input takes Escape before the root view's keys
// see it.
void leave_settings_input(Desktop& d, DesktopCx& cx) {
    if (!d.settings_open) return;
    focus_root(d, cx);
    cx.notify();
}

} // namespace

void on_add_feed_input(Desktop& d, const TextInputEvent& event, DesktopCx& cx) {
    if (event == TextInputEvent::Submit) {
        add_feed_by_url(d, cx);
    } else if (event == TextInputEvent::Cancel) {
        d.add_feed_open = false;
        d.refocus_pending = true;
        cx.notify();
    }
}

void on_library_name_input(Desktop& d, const TextInputEvent& event, DesktopCx& cx) {
    if (event == TextInputEvent::Cancel) leave_settings_input(d, cx);
    if (event != TextInputEvent::Submit) return;
    if (d.removing_library) {
        remove_library(d, *d.removing_library, cx);
    } else if (!d.renaming_library) {
        create_library(d, cx);
    } else {
        rename_library(d, cx);
    }
}

void on_sync_server_input(Desktop& d, const TextInputEvent& event, DesktopCx& cx) {
    if (event == TextInputEvent::Changed) cx.notify();
    if (event == TextInputEvent::Cancel) leave_settings_input(d, cx);
}

void on_sign_in_code_input(Desktop& d, const TextInputEvent& event, DesktopCx& cx) {
    if (event == TextInputEvent::Submit) sign_in_with_code(d, cx);
    if (event == TextInputEvent::Cancel) leave_settings_input(d, cx);
}

void on_pasted_token_input(Desktop& d, const TextInputEvent& event, DesktopCx& cx) {
    if (event == TextInputEvent::Submit) connect_with_pasted_token(d, cx);
    if (event == TextInputEvent::Cancel) leave_settings_input(d, cx);
}

} // namespace desktop
