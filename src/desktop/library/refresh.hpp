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
// Starts a refresh of up to three feeds from sync_refresh_queue, but only while no refresh owes
// results: the poll calls it again when the last result of a refresh has been applied, so a
// queued feed never meets "Feeds are already loading." and is never marked in flight without
// being fetched.
void start_queued_refreshes(Desktop& d, DesktopCx& cx);

} // namespace desktop
