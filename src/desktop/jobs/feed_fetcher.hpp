#pragma once

// Fetching many feeds with a few transfers at a time while the caller takes the outcomes one by
// one in list order, on its own thread (where its database connection lives). At most a small
// window of fetched feeds waits ahead of the caller, so a slow early feed does not pile up the
// rest in memory.

#include "base/error.hpp"
#include "feed/feed.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace worker {

using FeedFetch = std::function<Result<feed::ParsedFeed>(const std::string& feed_url)>;
using TakeFeed = std::function<void(std::size_t index, Result<feed::ParsedFeed> outcome)>;

// `parallel` transfers at most (1: one after the other, on the calling thread). Every address is
// fetched exactly once and `take` sees every index in order. When helper threads cannot be
// started the caller fetches what is left itself.
void fetch_in_order(const std::vector<std::string>& feed_urls, unsigned parallel, const TakeFeed& take,
                    const FeedFetch& fetch);
void fetch_in_order(const std::vector<std::string>& feed_urls, unsigned parallel, const TakeFeed& take);

} // namespace worker
