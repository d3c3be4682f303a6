#pragma once

// Fetching many feeds with a few transfers at a time while the caller takes the outcomes one by
// one in list order, on its own thread (where its database connection lives). At most a small
// window of fetched feeds waits ahead of the caller, so a slow early feed does not pile up the
// rest in memory.

#include "base/error.hpp"
#include "feed/feed.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace worker {

using FeedFetch = std::function<Result<feed::ParsedFeed>(const std::string& feed_url)>;
using TakeFeed = std::function<void(std::size_t index, Result<feed::ParsedFeed> outcome)>;

// A caller that may stop early and that must not hold something across a wait for the network.
struct OrderedTake {
    // Each outcome in list order; false ends the run: nothing further is taken or fetched.
    std::function<bool(std::size_t index, Result<feed::ParsedFeed> outcome)> take;
    // Runs on the caller's thread whenever the next outcome is not there yet after `grace`,
    // before the caller waits on for it (or fetches it itself); false ends the run as well.
    std::function<bool()> before_wait;
    std::chrono::milliseconds grace{0};
    // Set when the run ends early (a false above, or an exception), before the fetches still in
    // flight are waited for: a fetch that watches it ends its transfer instead of taking its
    // full time for an outcome nobody takes.
    std::atomic<bool>* cancel = nullptr;
};

// `parallel` transfers at most (1: one after the other, on the calling thread). Every address is
// fetched exactly once and `take` sees every index in order. When helper threads cannot be
// started the caller fetches what is left itself.
void fetch_in_order(const std::vector<std::string>& feed_urls, unsigned parallel, const TakeFeed& take,
                    const FeedFetch& fetch);
void fetch_in_order(const std::vector<std::string>& feed_urls, unsigned parallel, const OrderedTake& steps,
                    const FeedFetch& fetch);

} // namespace worker
