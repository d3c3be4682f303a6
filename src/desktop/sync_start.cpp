#include "desktop/sync_start.hpp"

namespace desktop {

// Filled in later: the sync run.
void start_sync(Desktop&, DesktopCx&) {}

} // namespace desktop
