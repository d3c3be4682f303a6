#include "desktop/feed_results.hpp"

#include <unordered_set>

namespace desktop {

// Filled in later: storing the feed and reporting the outcome; this keeps the bookkeeping.
void apply_feed_refresh_result(Desktop& d, worker::FeedRefreshResult result, DesktopCx&) {
    if (d.refresh_outstanding > 0) --d.refresh_outstanding;
    d.feeds_in_flight.erase(result.feed_url);
    d.sync_queued_feeds.erase(result.feed_url);
    d.sync_queued_in_flight.erase(result.feed_url);
}

} // namespace desktop
