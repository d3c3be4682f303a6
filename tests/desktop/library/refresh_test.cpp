/*
 * Checks how feed refreshes are started, counted and followed up, without fetching anything: jobs
 * stay pending or are discarded, and answer() puts results into the channel by hand for the next
 * poll to take in. refresh_outstanding is the number of results still owed, and another refresh of
 * this library's feeds can start only when it is back at zero. Feeds queued by sync wait for that
 * moment, and the automatic refresh follows the fixture's clock.
 */
#include "desktop/library/refresh.hpp"

#include "desktop/desktop_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::testing::DesktopFixture;
using namespace std::chrono_literals;

constexpr const char* two_shows = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
      ('a', 'https://a.example/feed', 'Alpha', '', ''), ('b', 'https://b.example/feed', 'Beta', '', '');
)sql";

void refresh(DesktopFixture& f, std::vector<std::string> urls, bool open_after = false) {
    // The lambda holds urls by reference and moves them out, so it has to run within this call and
    // only once.
    f.update([&](Desktop& d, DesktopCx& cx) { desktop::refresh_feeds(d, std::move(urls), open_after, cx); });
}

void answer(DesktopFixture& f, const std::string& url) {
    // Each result is a 503 failure and carries the path of the database it belongs to. It changes
    // nothing in the view until poll.
    f.d().feed_refresh.sender().send({url, base::fail("feed request failed with HTTP status 503"), false, f.db_path});
}

TEST(Refresh, OneRefreshAtATime) {
    DesktopFixture f;
    f.start();
    // Startup's jobs are dropped so that pending_jobs counts from zero.
    f.discard_jobs();
    auto& d = f.d();

    refresh(f, {});
    EXPECT_EQ(f.pending_jobs(), 0u);
    EXPECT_EQ(d.refresh_outstanding, 0u);

    d.status.error = "old";
    refresh(f, {"https://x.example/f", "https://x.example/f"});
    // One job covers the whole list. Two results are owed, but feeds_in_flight is a set, so the
    // repeated address appears there once.
    EXPECT_EQ(f.pending_jobs(), 1u);
    EXPECT_EQ(d.refresh_outstanding, 2u) << "the same address twice counts twice";
    EXPECT_EQ(d.feeds_in_flight.size(), 1u);
    EXPECT_FALSE(d.status.error);

    refresh(f, {"https://y.example/f"});
    EXPECT_EQ(d.status.notice, "Feeds are already loading.");
    // The refused refresh leaves the running one's marks as they were: the y address is not added.
    EXPECT_EQ(d.feeds_in_flight, std::unordered_set<std::string>{"https://x.example/f"});
    EXPECT_EQ(f.pending_jobs(), 1u);
}

// Queued feeds after a sync pass: taken only while no refresh owes results, and again when the
// last result of a refresh arrives, so they neither meet "Feeds are already loading." nor stay
// marked in flight without a fetch.
TEST(Refresh, QueuedFeedsWaitForTheRunningRefreshThenGoThreeAtATime) {
    DesktopFixture f;
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    // Five feeds against a limit of three at a time give a first round of 3 and a second of 2.
    const std::vector<std::string> queued = {"https://q.example/1", "https://q.example/2", "https://q.example/3",
                                             "https://q.example/4", "https://q.example/5"};
    for (const auto& url : queued) {
        // A waiting feed is in both the queue and the set. It leaves the queue when its fetch
        // starts, but the set only when its result arrives.
        d.sync_refresh_queue.push_back(url);
        d.sync_queued_feeds.insert(url);
    }

    // A user refresh runs: nothing is taken and nothing is said.
    refresh(f, {"https://u.example/1", "https://u.example/2"});
    f.update([](Desktop& d, DesktopCx& cx) { desktop::start_queued_refreshes(d, cx); });
    EXPECT_EQ(d.sync_refresh_queue.size(), 5u);
    EXPECT_TRUE(d.sync_queued_in_flight.empty());
    EXPECT_FALSE(d.status.notice);

    // The last result of the user refresh starts the first three queued feeds.
    answer(f, "https://u.example/1");
    f.poll();
    // One of the two results is still owed, so the queue is untouched.
    EXPECT_EQ(d.sync_refresh_queue.size(), 5u);
    answer(f, "https://u.example/2");
    f.poll();
    EXPECT_EQ(d.sync_queued_in_flight, (std::unordered_set<std::string>{queued[0], queued[1], queued[2]}));
    EXPECT_EQ(d.refresh_outstanding, 3u);
    EXPECT_EQ(d.sync_refresh_queue.size(), 2u);

    // Each of their results leaves both sets; the last one starts the rest.
    for (int i = 0; i < 3; ++i) {
        answer(f, queued[i]);
        f.poll();
        EXPECT_FALSE(d.sync_queued_feeds.contains(queued[i]));
    }
    EXPECT_EQ(d.sync_queued_in_flight, (std::unordered_set<std::string>{queued[3], queued[4]}));
    EXPECT_TRUE(d.sync_refresh_queue.empty());
    EXPECT_NE(d.status.notice, "Feeds are already loading.");
}

TEST(Refresh, MarksLeftBehindDoNotBlockTheQueue) {
    DesktopFixture f;
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    // Three feeds marked in flight whose results will never come (nothing is outstanding).
    for (const char* url : {"https://s.example/1", "https://s.example/2", "https://s.example/3"}) {
        d.sync_queued_in_flight.insert(url);
        d.sync_queued_feeds.insert(url);
    }
    d.sync_refresh_queue.push_back("https://s.example/4");
    d.sync_queued_feeds.insert("https://s.example/4");
    // As no result is owed, the stale marks are dropped from both sets before the queue is taken.
    // If they counted, three of them would fill the limit of three and the fourth feed would never
    // start.
    f.update([](Desktop& d, DesktopCx& cx) { desktop::start_queued_refreshes(d, cx); });
    EXPECT_EQ(d.sync_queued_in_flight, std::unordered_set<std::string>{"https://s.example/4"});
    EXPECT_EQ(d.sync_queued_feeds, std::unordered_set<std::string>{"https://s.example/4"});
    EXPECT_EQ(d.refresh_outstanding, 1u);
}

TEST(Refresh, AllFeedsOfEveryLibrary) {
    DesktopFixture f;
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    // The job that would open these databases stays pending, so the test writes no files at the
    // two paths.
    d.registry.libraries.push_back({.id = "other1", .name = "Other", .path = f.dir / "o1.sqlite"});
    d.registry.libraries.push_back({.id = "other2", .name = "Other 2", .path = f.dir / "o2.sqlite"});
    // Moving the clock first means a last_full_refresh equal to now can only have been set by the
    // call below.
    f.advance(10s);
    f.update([](Desktop& d, DesktopCx& cx) { desktop::refresh_all_feeds(d, cx); });
    EXPECT_EQ(d.status.notice, "No subscribed feeds to refresh.");
    EXPECT_TRUE(d.other_refresh_running);
    EXPECT_EQ(f.pending_jobs(), 1u) << "the other libraries' refresh";
    EXPECT_EQ(d.last_full_refresh, d.now());

    // While it runs it is not started again.
    f.update([](Desktop& d, DesktopCx& cx) { desktop::refresh_all_feeds(d, cx); });
    EXPECT_EQ(f.pending_jobs(), 1u);
}

TEST(Refresh, AManualRefreshMovesTheNextAutomaticOne) {
    DesktopFixture f;
    // The rows go in before start, so the view loads both shows and a full refresh owes 2 results.
    f.exec(two_shows);
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    f.advance(600s);
    f.update([](Desktop& d, DesktopCx& cx) { desktop::refresh_all_feeds(d, cx); });
    EXPECT_EQ(d.refresh_outstanding, 2u);
    answer(f, "https://a.example/feed");
    answer(f, "https://b.example/feed");
    // Both results must be taken in here, or the manual refresh would still be running when the
    // automatic one falls due.
    f.poll();
    f.discard_jobs();
    // This is 2399 s after start but only 1799 s after the manual refresh, so nothing is due yet.
    // Two more seconds pass the 1800 s mark and both shows are refreshed again.
    f.advance(1799s);
    EXPECT_EQ(d.refresh_outstanding, 0u) << "the automatic refresh comes 30 min after the manual one";
    f.advance(2s);
    EXPECT_EQ(d.refresh_outstanding, 2u);
}

} // namespace
