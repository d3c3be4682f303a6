#include "desktop/jobs/feed_refresh.hpp"

#include "feed/fetch.hpp"
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

namespace {

using jobs_test::rss_reply;
using test_support::HttpReply;
using test_support::ScriptedServer;
using worker::FeedRefreshResult;
using worker::PreviewFeedResult;

TEST(WorkerThreads, RunOnADetachedThreadWithTheirOwnStack) {
    auto [tx, rx] = base::make_channel<std::size_t>();
    worker::Job job;
    job.run = [tx] {
        pthread_attr_t attr;
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
        }
        tx.send(size);
    };
    ASSERT_TRUE(worker::spawn_thread(std::move(job)));
    auto sizes = jobs_test::receive(rx, 1);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_GE(sizes[0], worker::worker_stack_bytes);
}

TEST(WorkerThreads, AFailureInsideTheBodyBecomesTheJobsError) {
    struct Case {
        const char* name;
        std::function<void()> body;
        std::string text;
    };
    const Case cases[] = {
        {"an exception", [] { throw std::runtime_error("invariant broken"); }, "worker failed: invariant broken"},
        {"anything thrown", [] { throw 7; }, "worker failed"},
    };
    for (const auto& c : cases) {
        auto [tx, rx] = base::make_channel<std::string>();
        worker::Job job{c.body, [tx](Error e) { tx.send(e.full()); }};
        ASSERT_TRUE(worker::spawn_thread(std::move(job)));
        auto texts = jobs_test::receive(rx, 1);
        ASSERT_EQ(texts.size(), 1u) << c.name;
        EXPECT_EQ(texts[0], c.text) << c.name;
    }
}

TEST(FeedRefreshWorker, OneResultPerAddressInOrder) {
    ScriptedServer server;
    server.on("/one.xml", rss_reply("One"));
    server.on("/three.xml", rss_reply("Three", 3));
    server.on("/moved", HttpReply::redirect(301, "/three.xml"));
    auto [tx, rx] = base::make_channel<FeedRefreshResult>();
    const std::vector<std::string> urls = {server.url("/one.xml"), server.url("/gone.xml"), server.url("/moved")};
    worker::feed_refresh_thread(tx, urls);
    auto results = jobs_test::drain(rx);
    ASSERT_EQ(results.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(results[i].feed_url, urls[i]) << "the address as requested";
    ASSERT_TRUE(results[0].outcome) << results[0].outcome.error().full();
    EXPECT_EQ(results[0].outcome->title, "One");
    ASSERT_FALSE(results[1].outcome);
    EXPECT_NE(results[1].outcome.error().full().find("404"), std::string::npos) << results[1].outcome.error().full();
    ASSERT_TRUE(results[2].outcome) << results[2].outcome.error().full();
    EXPECT_EQ(results[2].outcome->episodes.size(), 3u);
}

TEST(FeedRefreshWorker, StopsWhenNobodyListens) {
    ScriptedServer server;
    server.on("/a.xml", rss_reply("A"));
    server.on("/b.xml", rss_reply("B"));
    auto channel = std::make_unique<base::WorkerChannel<FeedRefreshResult>>();
    auto sender = channel->sender();
    channel.reset(); // the window is gone
    worker::feed_refresh_thread(sender, {server.url("/a.xml"), server.url("/b.xml")});
    EXPECT_EQ(server.requests_for("/a.xml").size(), 1u) << "the transfer in progress ends";
    EXPECT_TRUE(server.requests_for("/b.xml").empty()) << "the rest is not fetched";
}

TEST(FeedRefreshWorker, ARefreshThatCannotStartAnswersForEveryAddress) {
    auto [tx, rx] = base::make_channel<FeedRefreshResult>();
    const std::vector<std::string> urls = {"https://feeds.example/a", "https://feeds.example/b"};
    auto started = worker::start_feed_refresh(jobs_test::refuse, tx, urls);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().full(), "start worker thread: Resource temporarily unavailable");
    auto results = jobs_test::drain(rx);
    ASSERT_EQ(results.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(results[i].feed_url, urls[i]);
        ASSERT_FALSE(results[i].outcome);
        EXPECT_EQ(results[i].outcome.error().full(), "start worker thread: Resource temporarily unavailable");
    }
}

TEST(FeedRefreshWorker, StartsOnAThreadOfItsOwn) {
    ScriptedServer server;
    server.on("/a.xml", rss_reply("A"));
    auto [tx, rx] = base::make_channel<FeedRefreshResult>();
    ASSERT_TRUE(worker::start_feed_refresh(worker::spawn_thread, tx, {server.url("/a.xml"), server.url("/b.xml")}));
    auto results = jobs_test::receive(rx, 2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].outcome);
    EXPECT_FALSE(results[1].outcome);
}

TEST(ShowPreviewWorker, SendsTheFinishedFeedOrTheError) {
    ScriptedServer server;
    server.on("/show.xml", rss_reply("Show", 3));
    server.on("/page.html", HttpReply::text("<html><body>not a feed</body></html>", "text/html"));
    auto [tx, rx] = base::make_channel<PreviewFeedResult>();
    ASSERT_TRUE(worker::start_show_preview(jobs_test::run_in_place, tx, server.url("/show.xml"), 41));
    ASSERT_TRUE(worker::start_show_preview(jobs_test::run_in_place, tx, server.url("/page.html"), 42));
    ASSERT_FALSE(worker::start_show_preview(jobs_test::refuse, tx, server.url("/show.xml"), 43));
    auto results = jobs_test::drain(rx);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].request, 41u);
    ASSERT_TRUE(results[0].outcome) << results[0].outcome.error().full();
    EXPECT_EQ(results[0].outcome->feed.episodes.size(), 3u);
    ASSERT_EQ(results[0].outcome->finished.episodes.size(), 3u);
    EXPECT_EQ(results[0].outcome->finished.episodes[0].title, "Show 2") << "newest first";
    EXPECT_EQ(results[1].request, 42u);
    ASSERT_FALSE(results[1].outcome);
    EXPECT_EQ(results[2].request, 43u);
    EXPECT_FALSE(results[2].outcome);
    EXPECT_EQ(server.requests_for("/show.xml").size(), 1u);
}

} // namespace
