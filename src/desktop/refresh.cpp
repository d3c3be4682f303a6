#include "desktop/refresh.hpp"

namespace desktop {

// Filled in later: the feed refresh job.
void refresh_feeds(Desktop&, std::vector<std::string>, bool, DesktopCx& cx) { cx.notify(); }

// Filled in later.
void refresh_all_feeds(Desktop& d, DesktopCx&) { d.last_full_refresh = d.now(); }

// Filled in later.
void start_queued_refreshes(Desktop&, DesktopCx&) {}

} // namespace desktop
