#pragma once

// Applying a feed refresh result on the UI thread: storing the feed, the bookkeeping of the
// refresh, the failure texts and the follow-up (player refresh, artwork, opening the show).

#include "desktop/desktop.hpp"

namespace desktop {

void apply_feed_refresh_result(Desktop& d, worker::FeedRefreshResult result, DesktopCx& cx);

} // namespace desktop
