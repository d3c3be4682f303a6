#pragma once

// Feed refreshes started from the root view: a list of feeds, all feeds of every library, and
// the feeds a sync pass queued.

#include "desktop/desktop.hpp"

#include <string>
#include <vector>

namespace desktop {

// Refreshes the feeds; `open_after` opens the show once stored (only the add-feed form).
// While results are still expected it only says "Feeds are already loading.".
void refresh_feeds(Desktop& d, std::vector<std::string> feed_urls, bool open_after, DesktopCx& cx);
// Notes the time, refreshes the other libraries when that is not running, then every feed.
void refresh_all_feeds(Desktop& d, DesktopCx& cx);
// Starts refreshes from sync_refresh_queue while fewer than three queued feeds are in flight.
void start_queued_refreshes(Desktop& d, DesktopCx& cx);

} // namespace desktop
