#pragma once

// What the root view does with the events of its text inputs (the search box and the palette's
// query are search_input.hpp's).

#include "desktop/desktop.hpp"

namespace desktop {

// Enter adds the show; Escape closes the add-feed form and gives the focus back.
void on_add_feed_input(Desktop& d, const text_input::TextInputEvent& event, DesktopCx& cx);
// Enter: the second step of a pending removal, else a rename in progress, else a new library.
void on_library_name_input(Desktop& d, const text_input::TextInputEvent& event, DesktopCx& cx);
// Every edit redraws.
void on_sync_server_input(Desktop& d, const text_input::TextInputEvent& event, DesktopCx& cx);
// Enter signs in with the code.
void on_sign_in_code_input(Desktop& d, const text_input::TextInputEvent& event, DesktopCx& cx);
// Enter in the device id or the device token input connects with them.
void on_pasted_token_input(Desktop& d, const text_input::TextInputEvent& event, DesktopCx& cx);

} // namespace desktop
