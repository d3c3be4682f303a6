#pragma once

// Applying a feed refresh result on the UI thread: storing the feed, the bookkeeping of the
// refresh, the failure texts and the follow-up (player refresh, artwork, opening the show).

#include "base/error.hpp"
#include "desktop/desktop.hpp"
#include "desktop/refresh_failures.hpp"

namespace desktop {

void apply_feed_refresh_result(Desktop& d, worker::FeedRefreshResult result, DesktopCx& cx);

// The kind of a failed fetch, from the typed causes in its chain and then its messages:
// a transfer that broke off, a transport failure or a status of 408, 429 or 5xx is transient;
// 404 and 410 have their own kinds; a document that is no podcast feed is invalid; anything
// else is other.
refresh::RefreshFailureClass fetch_failure_class(const Error& error);

} // namespace desktop
