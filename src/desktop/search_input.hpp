#pragma once

// The search box and the palette's query: what each edit, Enter and Escape does.

#include "desktop/desktop.hpp"

namespace desktop {

void on_search_input(Desktop& d, const text_input::TextInputEvent& event, DesktopCx& cx);
void on_palette_input(Desktop& d, const text_input::TextInputEvent& event, DesktopCx& cx);

} // namespace desktop
