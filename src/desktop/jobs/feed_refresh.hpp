#pragma once

// The feed refresh of the library in view and the preview of a directory show: both only fetch;
// the window stores what they send.

#include "base/channel.hpp"
#include "desktop/jobs/results.hpp"
#include "desktop/jobs/spawn.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace worker {

// Fetches each address in turn and sends one result per address, in list order; stops when a
// send fails (the window is gone). Feeds are fetched one after another: the window applies each
// result as it comes, and one refresh never hammers a host with parallel requests.
void feed_refresh_thread(const base::Sender<FeedRefreshResult>& sender, const std::vector<std::string>& feed_urls);

// Fetches the feed and sends one result with its display form.
void show_preview_thread(const base::Sender<PreviewFeedResult>& sender, const std::string& feed_url,
                         std::uint64_t request);

// The starters. A refresh that cannot run (no thread, or a failure inside it) still answers for
// every address it did not report, so the window never waits for a refresh that is gone.
[[nodiscard]] Result<void> start_feed_refresh(const Spawner& spawn, base::Sender<FeedRefreshResult> sender,
                                              std::vector<std::string> feed_urls);
[[nodiscard]] Result<void> start_show_preview(const Spawner& spawn, base::Sender<PreviewFeedResult> sender,
                                              std::string feed_url, std::uint64_t request);

} // namespace worker
