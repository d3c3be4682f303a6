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
    jobs_test::Library lib;
    auto [tx, rx] = base::make_channel<FeedRefreshResult>();
    const std::vector<std::string> urls = {server.url("/one.xml"), server.url("/gone.xml"), server.url("/moved")};
    worker::feed_refresh_thread(tx, lib.path, urls);
    auto results = jobs_test::drain(rx);
    ASSERT_EQ(results.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i].feed_url, urls[i]) << "the address as requested";
        EXPECT_EQ(results[i].database_path, lib.path);
    }
    ASSERT_TRUE(results[0].outcome) << results[0].outcome.error().full();
    EXPECT_EQ(results[0].outcome->title, "One");
    ASSERT_FALSE(results[1].outcome);
    EXPECT_FALSE(results[1].store_failed) << "the fetch failed";
    EXPECT_NE(results[1].outcome.error().full().find("404"), std::string::npos) << results[1].outcome.error().full();
    ASSERT_TRUE(results[2].outcome) << results[2].outcome.error().full();
    EXPECT_EQ(results[2].outcome->episodes, 3u);
}

// The worker stores what it fetched, on a connection of its own, so that the window only takes
// up the change.
TEST(FeedRefreshWorker, StoresEachFetchedFeedInTheLibrary) {
    ScriptedServer server;
    server.on("/one.xml", HttpReply::text("<rss version=\"2.0\"><channel><title>One</title><item><title>A</title>"
                                          "<guid>a</guid><enclosure url=\"https://cdn.example/a.mp3\" type=\"audio/mpeg\"/>"
                                          "</item><item><title>No audio</title></item></channel></rss>",
                                          "application/rss+xml"));
    jobs_test::Library lib;
    auto [tx, rx] = base::make_channel<FeedRefreshResult>();
    worker::feed_refresh_thread(tx, lib.path, {server.url("/one.xml")});
    auto results = jobs_test::drain(rx);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].outcome) << results[0].outcome.error().full();
    const auto& stored = *results[0].outcome;
    EXPECT_EQ(stored.subscription_id,
              *lib.store.db().query_one<std::string>("SELECT id FROM subscriptions WHERE feed_url = ?1", server.url("/one.xml")));
    EXPECT_EQ(stored.episodes, 1u);
    EXPECT_EQ(stored.skipped_items, 1u);
    EXPECT_FALSE(stored.sync_state_error);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM episodes"), 1);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM feed_refresh_state WHERE last_success_at IS NOT NULL"), 1);

    // A library that cannot be opened: the fetched feed's store fails, a failed fetch stays one.
    auto [tx2, rx2] = base::make_channel<FeedRefreshResult>();
    worker::feed_refresh_thread(tx2, lib.dir / "gone" / "lib.sqlite", {server.url("/one.xml"), server.url("/none.xml")});
    auto failed = jobs_test::drain(rx2);
    ASSERT_EQ(failed.size(), 2u);
    ASSERT_FALSE(failed[0].outcome);
    EXPECT_TRUE(failed[0].store_failed);
    EXPECT_TRUE(failed[0].outcome.error().full().starts_with("open podcast database")) << failed[0].outcome.error().full();
    ASSERT_FALSE(failed[1].outcome);
    EXPECT_FALSE(failed[1].store_failed);
}

TEST(FeedRefreshWorker, StopsWhenNobodyListens) {
    ScriptedServer server;
    server.on("/a.xml", rss_reply("A"));
    server.on("/b.xml", rss_reply("B"));
    auto channel = std::make_unique<base::WorkerChannel<FeedRefreshResult>>();
    auto sender = channel->sender();
    channel.reset(); // the window is gone
    jobs_test::Library lib;
    worker::feed_refresh_thread(sender, lib.path, {server.url("/a.xml"), server.url("/b.xml")});
    EXPECT_EQ(server.requests_for("/a.xml").size(), 1u) << "the transfer in progress ends";
    EXPECT_TRUE(server.requests_for("/b.xml").empty()) << "the rest is not fetched";
}

TEST(FeedRefreshWorker, ARefreshThatCannotStartAnswersForEveryAddress) {
    auto [tx, rx] = base::make_channel<FeedRefreshResult>();
    const std::vector<std::string> urls = {"https://feeds.example/a", "https://feeds.example/b"};
    auto started = worker::start_feed_refresh(jobs_test::refuse, tx, "/nowhere/lib.sqlite", urls);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().full(), "start worker thread: Resource temporarily unavailable");
    auto results = jobs_test::drain(rx);
    ASSERT_EQ(results.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(results[i].feed_url, urls[i]);
        ASSERT_FALSE(results[i].outcome);
        EXPECT_EQ(results[i].outcome.error().full(), "start worker thread: Resource temporarily unavailable");
        EXPECT_FALSE(results[i].store_failed);
    }
}

TEST(FeedRefreshWorker, StartsOnAThreadOfItsOwn) {
    ScriptedServer server;
    server.on("/a.xml", rss_reply("A"));
    jobs_test::Library lib;
    auto [tx, rx] = base::make_channel<FeedRefreshResult>();
    ASSERT_TRUE(worker::start_feed_refresh(worker::spawn_thread, tx, lib.path, {server.url("/a.xml"), server.url("/b.xml")}));
    auto results = jobs_test::receive(rx, 2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].outcome);
    EXPECT_FALSE(results[1].outcome);
}

TEST(FeedStoreWorker, StoresAFeedFetchedAlready) {
    jobs_test::Library lib;
    feed::ParsedFeed fetched;
    fetched.title = "Previewed";
    for (int i = 0; i < 2; ++i) {
        feed::ParsedEpisode e;
        e.publisher_id = fmt::format("p{}", i);
        e.title = fmt::format("Episode {}", i);
        e.enclosure_url = fmt::format("https://cdn.example/{}.mp3", i);
        fetched.episodes.push_back(e);
    }
    const std::string url = "https://feeds.example/previewed.xml";
    auto [tx, rx] = base::make_channel<FeedRefreshResult>();
    ASSERT_TRUE(worker::start_feed_store(jobs_test::run_in_place, tx, lib.path, url, fetched));
    ASSERT_FALSE(worker::start_feed_store(jobs_test::refuse, tx, lib.path, url, fetched));
    auto results = jobs_test::drain(rx);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].feed_url, url);
    ASSERT_TRUE(results[0].outcome) << results[0].outcome.error().full();
    EXPECT_EQ(results[0].outcome->title, "Previewed");
    EXPECT_EQ(results[0].outcome->episodes, 2u);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM episodes"), 2);
    ASSERT_FALSE(results[1].outcome);
    EXPECT_EQ(results[1].outcome.error().full(), "start worker thread: Resource temporarily unavailable");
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
