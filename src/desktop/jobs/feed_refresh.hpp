#pragma once

// The feed refresh of the library in view and the preview of a directory show. A refresh fetches
// each feed and stores it on the worker's own connection, so the window only takes up what
// changed; a preview only fetches.

#include "base/channel.hpp"
#include "desktop/jobs/results.hpp"
#include "desktop/jobs/spawn.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace worker {

// What storing a fetched feed may do: subscribing adds the show; an update stores the feed only
// into a show the library still holds, so that one unsubscribed while its feed was being fetched
// stays unsubscribed.
enum class FeedStoreKind { Subscribe, Update };

// Stores a fetched feed into the library on the worker's own connection and says what became
// of it: the stored feed, the store's error, or passed over (an update of a show gone meanwhile).
FeedRefreshResult store_fetched_feed(Store& store, const std::filesystem::path& database_path, std::string feed_url,
                                     feed::ParsedFeed fetched, FeedStoreKind kind = FeedStoreKind::Subscribe);

// Fetches and stores each address in turn and sends one result per address, in list order;
// stops when a send fails (the window is gone). Feeds are fetched one after another: the window
// applies each result as it comes, and one refresh never hammers a host with parallel requests.
// The addresses in `listed` are of shows the library held when the refresh began: they are
// updated, the others subscribed. The library's file is never made: once it is found gone, the
// rest is passed over unfetched.
void feed_refresh_thread(const base::Sender<FeedRefreshResult>& sender, const std::filesystem::path& database_path,
                         const std::vector<std::string>& feed_urls, const std::unordered_set<std::string>& listed = {});

// Fetches the feed and sends one result with its display form.
void show_preview_thread(const base::Sender<PreviewFeedResult>& sender, const std::string& feed_url,
                         std::uint64_t request);

// The starters. A refresh that cannot run (no thread, or a failure inside it) still answers for
// every address it did not report, so the window never waits for a refresh that is gone.
[[nodiscard]] Result<void> start_feed_refresh(const Spawner& spawn, base::Sender<FeedRefreshResult> sender,
                                              std::filesystem::path database_path, std::vector<std::string> feed_urls,
                                              std::unordered_set<std::string> listed = {});
// A feed fetched already (a previewed show being subscribed): stored on a worker, answered as a
// refresh of its address.
[[nodiscard]] Result<void> start_feed_store(const Spawner& spawn, base::Sender<FeedRefreshResult> sender,
                                            std::filesystem::path database_path, std::string feed_url,
                                            feed::ParsedFeed feed);
[[nodiscard]] Result<void> start_show_preview(const Spawner& spawn, base::Sender<PreviewFeedResult> sender,
                                              std::string feed_url, std::uint64_t request);

} // namespace worker
