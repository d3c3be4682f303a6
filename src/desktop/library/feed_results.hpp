#pragma once

// Applying a feed refresh result on the UI thread: the bookkeeping of the refresh, taking up the
// feed the worker stored (the kept lists read only the rows its commit changed), the failure
// texts and the follow-up (player refresh, artwork, opening the show).

#include "base/error.hpp"
#include "desktop/desktop.hpp"
#include "desktop/library/refresh_failures.hpp"

namespace desktop {

// One result, in the order of its steps. A stored feed of a show already listed that opens
// nothing waits in stored_feeds_waiting for take_up_refreshed_feeds; one that needs the lists
// at once (a new show, a show to open, a preview's action) is taken up with those waiting.
void apply_feed_refresh_result(Desktop& d, worker::FeedRefreshResult result, DesktopCx& cx);
// After the poll has applied the refresh results that arrived: one re-read of the lists for the
// feeds waiting, the player told once, one artwork pass. Nothing when none waits.
void take_up_refreshed_feeds(Desktop& d, DesktopCx& cx);

// A show just opened from its refresh: All when it has nothing to continue, its first row
// selected. Called again once the lists come when a worker was reading them (show_opened_unlisted).
void settle_opened_show(Desktop& d, const std::string& show_id);

// The kind of a failed fetch, from the typed causes in its chain and then its messages:
// a transfer that broke off, a transport failure or a status of 408, 429 or 5xx is transient;
// 404 and 410 have their own kinds; a document that is no podcast feed is invalid; anything
// else is other.
refresh::RefreshFailureClass fetch_failure_class(const Error& error);

} // namespace desktop
