#include "desktop/jobs/feed_fetcher.hpp"

#include "feed/fetch.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace worker {

namespace {

Result<feed::ParsedFeed> guarded_fetch(const FeedFetch& fetch, const std::string& url) {
    try {
        return fetch(url);
    } catch (const std::exception& e) {
        return base::fail(fmt::format("worker failed: {}", e.what()));
    } catch (...) {
        return base::fail("worker failed");
    }
}

class OrderedFetch {
public:
    OrderedFetch(const std::vector<std::string>& urls, std::size_t window, const FeedFetch& fetch)
        : urls_(urls), slots_(urls.size()), window_(window), fetch_(fetch) {}

    // A helper: claims the next address while it lies within the window ahead of the caller.
    void help() {
        for (;;) {
            std::size_t index;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || next_ >= urls_.size() || next_ < taken_ + window_; });
                if (stop_ || next_ >= urls_.size()) return;
                index = next_++;
            }
            auto outcome = guarded_fetch(fetch_, urls_[index]);
            {
                std::lock_guard lock(mutex_);
                slots_[index] = std::move(outcome);
            }
            changed_.notify_all();
        }
    }

    // Whether the outcome of `index` can be taken without waiting further, after waiting for it
    // at most `grace`.
    bool ready_within(std::size_t index, std::chrono::milliseconds grace) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, grace, [&] { return slots_[index].has_value(); });
    }

    // The caller: the outcome of `index`, fetched here when there are no helpers.
    Result<feed::ParsedFeed> take(std::size_t index, bool fetch_here) {
        std::unique_lock lock(mutex_);
        if (fetch_here && next_ == index) {
            ++next_;
            lock.unlock();
            auto outcome = guarded_fetch(fetch_, urls_[index]);
            lock.lock();
            slots_[index] = std::move(outcome);
        }
        changed_.wait(lock, [&] { return slots_[index].has_value(); });
        Result<feed::ParsedFeed> outcome = std::move(*slots_[index]);
        slots_[index].reset();
        taken_ = index + 1;
        lock.unlock();
        changed_.notify_all();
        return outcome;
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
    }

private:
    const std::vector<std::string>& urls_;
    std::vector<std::optional<Result<feed::ParsedFeed>>> slots_;
    const std::size_t window_;
    const FeedFetch& fetch_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;  // the next address to claim
    std::size_t taken_ = 0; // addresses the caller has taken
    bool stop_ = false;
};

// Stops and joins the helpers however the caller leaves; a run that ends early cancels the
// fetches in flight first.
struct Helpers {
    OrderedFetch& work;
    std::atomic<bool>* cancel;
    std::vector<std::thread> threads;
    bool finished = false;
    ~Helpers() {
        if (!finished && cancel) cancel->store(true);
        work.stop();
        for (auto& t : threads) t.join();
    }
};

} // namespace

void fetch_in_order(const std::vector<std::string>& feed_urls, unsigned parallel, const OrderedTake& steps,
                    const FeedFetch& fetch) {
    if (parallel == 0) parallel = 1;
    OrderedFetch work(feed_urls, 2 * static_cast<std::size_t>(parallel), fetch);
    {
        Helpers helpers{work, steps.cancel, {}};
        const std::size_t wanted = std::min<std::size_t>(parallel, feed_urls.size());
        // With one transfer at a time the caller fetches alone; otherwise helpers fetch and the
        // caller only takes. Should no helper start, the caller fetches everything itself.
        for (std::size_t i = 0; wanted > 1 && i < wanted; ++i) {
            try {
                helpers.threads.emplace_back([&work] { work.help(); });
            } catch (const std::system_error&) {
                break;
            }
        }
        const bool fetch_here = helpers.threads.empty();
        for (std::size_t i = 0; i < feed_urls.size(); ++i) {
            if (steps.before_wait && (fetch_here || !work.ready_within(i, steps.grace)) && !steps.before_wait()) return;
            if (!steps.take(i, work.take(i, fetch_here))) return;
        }
        helpers.finished = true;
    }
}

void fetch_in_order(const std::vector<std::string>& feed_urls, unsigned parallel, const TakeFeed& take,
                    const FeedFetch& fetch) {
    OrderedTake steps;
    steps.take = [&take](std::size_t i, Result<feed::ParsedFeed> outcome) {
        take(i, std::move(outcome));
        return true;
    };
    fetch_in_order(feed_urls, parallel, steps, fetch);
}

} // namespace worker
