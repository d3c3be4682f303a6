#include "desktop/detail_loading.hpp"

namespace desktop {

// Filled in later: starting loads and storing their answers; this only drains.
bool poll_details(Desktop& d, DesktopCx&) {
    bool changed = false;
    while (auto result = d.detail.channel.try_recv()) changed = true;
    return changed;
}

} // namespace desktop
