#include "desktop/library/refresh.hpp"

#include "desktop/frame/status_line.hpp"
#include "desktop/jobs/downloads.hpp"
#include "desktop/jobs/feed_refresh.hpp"

namespace desktop {

namespace {
// Queued feeds handed to refreshes at once.
inline constexpr std::size_t queued_in_flight_limit = 3;
} // namespace

void refresh_feeds(Desktop& d, std::vector<std::string> feed_urls, bool open_after, DesktopCx& cx) {
    if (d.refresh_outstanding != 0) {
        set_notice(d, "Feeds are already loading.");
        cx.notify();
        return;
    }
    if (feed_urls.empty()) return;
    d.open_after_refresh = open_after;
    d.refresh_outstanding = feed_urls.size();
    d.feeds_in_flight = std::unordered_set<std::string>(feed_urls.begin(), feed_urls.end());
    d.status.error.reset();
    d.status.notice.reset();
    // An address of a show listed now is a refresh, which updates the show while it is there
    // and never brings it back once unsubscribed; any other address subscribes.
    std::unordered_set<std::string> listed;
    for (const auto& s : d.subscriptions) {
        if (d.feeds_in_flight.contains(s.feed_url)) listed.insert(s.feed_url);
    }
    (void)worker::start_feed_refresh(d.deps.spawn, d.feed_refresh.sender(), d.db_path, std::move(feed_urls),
                                     std::move(listed));
    cx.notify();
}

void start_queued_refreshes(Desktop& d, DesktopCx& cx) {
    if (d.refresh_outstanding != 0) return;
    // Nothing is being fetched now, so nothing marked in flight is: a mark left behind would only
    // keep its feed from being queued again.
    for (const auto& url : d.sync_queued_in_flight) d.sync_queued_feeds.erase(url);
    d.sync_queued_in_flight.clear();

    std::vector<std::string> batch;
    while (d.sync_queued_in_flight.size() < queued_in_flight_limit && !d.sync_refresh_queue.empty()) {
        std::string url = std::move(d.sync_refresh_queue.front());
        d.sync_refresh_queue.pop_front();
        d.sync_queued_in_flight.insert(url);
        batch.push_back(std::move(url));
    }
    if (!batch.empty()) refresh_feeds(d, std::move(batch), false, cx);
}

void refresh_all_feeds(Desktop& d, DesktopCx& cx) {
    d.last_full_refresh = d.now();
    if (!d.other_refresh_running) {
        std::vector<libraries::LibraryEntry> others;
        for (const auto& entry : d.registry.libraries) {
            if (entry.id != d.library_id) others.push_back(entry);
        }
        if (!others.empty()) {
            d.other_refresh_running = true;
            worker::BackgroundRefreshRequest request;
            request.default_database_path = d.registry.primary_path;
            request.libraries = std::move(others);
            (void)worker::start_background_refresh(d.deps.spawn, d.other_refresh.sender(), std::move(request));
        }
    }
    if (d.subscriptions.empty()) {
        set_notice(d, "No subscribed feeds to refresh.");
        cx.notify();
        return;
    }
    std::vector<std::string> urls;
    urls.reserve(d.subscriptions.size());
    for (const auto& s : d.subscriptions) urls.push_back(s.feed_url);
    refresh_feeds(d, std::move(urls), false, cx);
}

} // namespace desktop
