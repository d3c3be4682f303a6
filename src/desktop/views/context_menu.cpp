#include "desktop/views/context_menu.hpp"

namespace desktop::views {

// Filled in later: the items of the show's menu and of the sleep-timer menu.
ContextMenuRows render_context_menu_rows(const Desktop&, const RenderCx&) { return {}; }

} // namespace desktop::views
