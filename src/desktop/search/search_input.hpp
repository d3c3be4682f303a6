#pragma once

// The search box and the palette's query: what each edit, Enter and Escape does. The box
// searches the library at once and the directory after a pause in typing; the palette searches
// the library on a worker after a shorter one. Each edit moves a generation on, and a delayed
// search runs only while its generation is still the newest.

#include "desktop/desktop.hpp"

#include <chrono>
#include <string_view>

namespace desktop {

// A burst of typing asks the directory once, this long after its last key, and automatic
// requests start at least `live_search_spacing` apart.
inline constexpr std::chrono::milliseconds live_search_delay{350};
inline constexpr std::chrono::milliseconds live_search_spacing{2000};
inline constexpr std::chrono::milliseconds palette_search_delay{150};

void on_search_input(Desktop& d, const text_input::TextInputEvent& event, DesktopCx& cx);
void on_palette_input(Desktop& d, const text_input::TextInputEvent& event, DesktopCx& cx);

// Characters of the text that are not white space.
std::size_t visible_characters(std::string_view text);

} // namespace desktop
