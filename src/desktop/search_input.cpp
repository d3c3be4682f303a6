#include "desktop/search_input.hpp"

namespace desktop {

// Filled in later: the search as the user types.
void on_search_input(Desktop&, const text_input::TextInputEvent&, DesktopCx&) {}

// Filled in later: the palette query.
void on_palette_input(Desktop&, const text_input::TextInputEvent&, DesktopCx&) {}

} // namespace desktop
