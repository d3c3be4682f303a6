/*
 * Drives the background feed jobs against a scripted HTTP server and library files in temporary
 * directories, then judges them by the results they send over a channel and by what the library
 * holds afterwards. Most tests run the job on their own thread, so every result is already queued
 * when it returns and a non-blocking drain is enough; those that start real threads wait with a
 * time limit instead. A result carries either an outcome or an error, and two flags tell a failed
 * store and a passed-over address from a failed fetch. Several handlers change the library in the
 * middle of a request, to place a change by the window between fetch and store.
 */
#include "desktop/jobs/feed_refresh.hpp"

#include "core/libraries/libraries.hpp"
#include "core/store/cleanup.hpp"
#include "core/store/feed_store.hpp"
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

// The job measures its own stack from inside and sends the size back. The test holds no thread
// handle to join, so the channel is also how it learns that the job ran.
TEST(WorkerThreads, RunOnADetachedThreadWithTheirOwnStack) {
    auto [tx, rx] = base::make_channel<std::size_t>();
    worker::Job job;
    job.run = [tx] {
        pthread_attr_t attr;
        // Stays 0 if the attributes cannot be read. A message is sent either way, so the test need
        // not wait out the 20 seconds of receive.
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &size);
            // pthread_getattr_np may allocate inside attr, so it is destroyed, but only after
            // success: before that it was never initialised.
            pthread_attr_destroy(&attr);
        }
        tx.send(size);
    };
    ASSERT_TRUE(worker::spawn_thread(std::move(job)));
    auto sizes = jobs_test::receive(rx, 1);
    ASSERT_EQ(sizes.size(), 1u);
    // At least the requested size, not exactly that: the system may round a stack up.
    EXPECT_GE(sizes[0], worker::worker_stack_bytes);
}

// An exception that leaves a thread's body would end the whole process through std::terminate.
// These cases check that it reaches the job's error callback as an Error instead, with the thread
// otherwise ending normally.
TEST(WorkerThreads, AFailureInsideTheBodyBecomesTheJobsError) {
    struct Case {
        const char* name;
        std::function<void()> body;
        std::string text;
    };
    // A std::exception adds its what() after a colon, so "invariant broken" becomes "worker
    // failed: invariant broken". A thrown int has no text to add, which leaves the bare "worker
    // failed".
    const Case cases[] = {
        {"an exception", [] { throw std::runtime_error("invariant broken"); }, "worker failed: invariant broken"},
        {"anything thrown", [] { throw 7; }, "worker failed"},
    };
    for (const auto& c : cases) {
        auto [tx, rx] = base::make_channel<std::string>();
        // The second member is the callback that receives the Error; the body itself sends
        // nothing, so any message must have come through it.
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
    // Nothing is scripted for /gone.xml, so the server answers it with a 404. It stands in the
    // middle to show that one failure neither ends the run nor shifts the results after it.
    const std::vector<std::string> urls = {server.url("/one.xml"), server.url("/gone.xml"), server.url("/moved")};
    worker::feed_refresh_thread(tx, lib.path, urls);
    auto results = jobs_test::drain(rx);
    ASSERT_EQ(results.size(), 3u);
    // Results can be matched to requests by position and by address. The third one carries /moved,
    // not the /three.xml it was redirected to, so a caller can look its show up under the address
    // it already has.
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
    // Two items, of which only the first has an enclosure: it becomes the one stored episode, and
    // the other is counted as skipped rather than failing the feed.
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
    // Read through the test's own connection, so the worker's write must have been committed by
    // the time its result is sent.
    EXPECT_EQ(stored.subscription_id,
              *lib.store.db().query_one<std::string>("SELECT id FROM subscriptions WHERE feed_url = ?1", server.url("/one.xml")));
    EXPECT_EQ(stored.episodes, 1u);
    EXPECT_EQ(stored.skipped_items, 1u);
    EXPECT_FALSE(stored.sync_state_error);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM episodes"), 1);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM feed_refresh_state WHERE last_success_at IS NOT NULL"), 1);

    // A library that cannot be opened: the fetched feed's store fails, a failed fetch stays one.
    const auto unreadable = lib.dir / "unreadable.sqlite";
    // A directory in place of the file makes the open fail, since SQLite cannot open a directory
    // as a database.
    std::filesystem::create_directory(unreadable);
    auto [tx2, rx2] = base::make_channel<FeedRefreshResult>();
    worker::feed_refresh_thread(tx2, unreadable, {server.url("/one.xml"), server.url("/none.xml")});
    auto failed = jobs_test::drain(rx2);
    // The run goes on after the first store failure. /one.xml was fetched and could not be stored,
    // so store_failed is set; /none.xml never got as far as a store, so its error is that of the
    // fetch and the flag stays clear.
    ASSERT_EQ(failed.size(), 2u);
    ASSERT_FALSE(failed[0].outcome);
    EXPECT_TRUE(failed[0].store_failed);
    EXPECT_TRUE(failed[0].outcome.error().full().starts_with("open podcast database")) << failed[0].outcome.error().full();
    ASSERT_FALSE(failed[1].outcome);
    EXPECT_FALSE(failed[1].store_failed);
}

// The window removes the library while the worker waits for its first feed: the file is not
// made again (with that show in it), and the rest of the run is passed over unfetched.
TEST(FeedRefreshWorker, ALibraryRemovedWhileItsFeedsAreFetchedStaysRemoved) {
    test_support::TempDir dir;
    auto registry = *libraries::load_registry(dir / "main.sqlite");
    const auto gone = *libraries::create_library(registry, "Gone");
    ASSERT_TRUE(std::filesystem::exists(gone.path));
    // Starts as a failure, so the check after the run also catches a handler that was never
    // called.
    Result<void> removed = base::fail("not removed");
    ScriptedServer server;
    // Runs while the test's thread is inside feed_refresh_thread, waiting for this very reply. The
    // library is therefore gone before the worker has a feed to store. The captured locals stay
    // alive because the call returns only after the run.
    server.on("/a.xml", [&](const test_support::HttpRequest&) {
        auto window = *libraries::load_registry(dir / "main.sqlite");
        removed = libraries::remove_library(window, gone.id, "Gone", nullptr);
        return rss_reply("A");
    });
    server.on("/b.xml", rss_reply("B"));
    auto [tx, rx] = base::make_channel<FeedRefreshResult>();
    worker::feed_refresh_thread(tx, gone.path, {server.url("/a.xml"), server.url("/b.xml")});
    auto results = jobs_test::drain(rx);
    ASSERT_TRUE(removed) << removed.error().full();
    EXPECT_FALSE(std::filesystem::exists(gone.path)) << "the removed library is made again";
    ASSERT_EQ(results.size(), 2u) << "every address still answered";
    for (const auto& r : results) {
        // Passed over is a third state beside success and failure: there is no outcome, and the
        // flag tells the receiver that this is not a fetch error to show.
        EXPECT_TRUE(r.passed_over);
        EXPECT_FALSE(r.outcome);
    }
    EXPECT_TRUE(server.requests_for("/b.xml").empty());

    // A previewed show subscribed just before its library goes: the held store finds it gone.
    auto again = *libraries::load_registry(dir / "main.sqlite");
    const auto other = *libraries::create_library(again, "Other");
    std::vector<worker::Job> held;
    // A spawner that accepts the job but only keeps it. This opens a gap between starting and
    // running, in which the library can be removed at a known moment.
    auto hold = [&](worker::Job job) -> Result<void> {
        held.push_back(std::move(job));
        return {};
    };
    feed::ParsedFeed fetched;
    fetched.title = "Previewed";
    // Succeeds because the spawner took the job; nothing has been stored at this point.
    ASSERT_TRUE(worker::start_feed_store(hold, tx, other.path, "https://feeds.example/p.xml", fetched));
    ASSERT_TRUE(libraries::remove_library(again, other.id, "Other", nullptr));
    ASSERT_EQ(held.size(), 1u);
    // Runs the kept job on this thread, after the removal. The check for the library must
    // therefore happen when the job runs, not when it is started.
    worker::run_guarded(held[0]);
    auto stored = jobs_test::drain(rx);
    EXPECT_FALSE(std::filesystem::exists(other.path));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].passed_over);
}

// A show the user unsubscribes while its feed is fetched is not brought back, while a show
// still there is updated and an address new to the library subscribes.
TEST(FeedRefreshWorker, AShowUnsubscribedWhileItsFeedIsFetchedIsNotBroughtBack) {
    ScriptedServer server;
    jobs_test::Library lib;
    const std::string alpha = server.url("/alpha.xml");
    const std::string beta = server.url("/beta.xml");
    const std::string gamma = server.url("/gamma.xml");
    // The same one-episode feed is stored for alpha and beta. The server later replies with three
    // episodes, so a count of 3 can only come from the refresh.
    feed::ParsedFeed one;
    one.title = "Show";
    one.episodes.push_back(feed::ParsedEpisode{});
    one.episodes[0].publisher_id = "x";
    one.episodes[0].title = "X";
    one.episodes[0].enclosure_url = "https://cdn.example/x.mp3";
    const std::string alpha_id = store::store_feed(lib.store, alpha, one)->subscription_id;
    ASSERT_TRUE(store::store_feed(lib.store, beta, one));
    Result<store::UnsubscribeOutcome> unsubscribed = base::fail("not unsubscribed");
    server.on("/alpha.xml", [&](const test_support::HttpRequest&) {
        // Unsubscribes over a second connection, as the window would, while the worker is still
        // waiting for alpha's reply.
        auto window = jobs_test::open_store(lib.path);
        unsubscribed = store::unsubscribe(window, alpha_id);
        return rss_reply("Alpha", 3);
    });
    server.on("/beta.xml", rss_reply("Beta", 3));
    server.on("/gamma.xml", rss_reply("Gamma", 3));
    auto [tx, rx] = base::make_channel<FeedRefreshResult>();
    // The last argument names the addresses that were subscribed when the run began. Without it a
    // missing subscription would be ambiguous: alpha is listed and missing at the store, so it was
    // unsubscribed and is passed over; gamma is missing too but not listed, so it is new and
    // subscribes.
    worker::feed_refresh_thread(tx, lib.path, {alpha, beta, gamma}, {alpha, beta});
    auto results = jobs_test::drain(rx);
    ASSERT_TRUE(unsubscribed) << unsubscribed.error().full();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].passed_over);
    EXPECT_FALSE(results[0].outcome);
    for (std::size_t i : {1u, 2u}) {
        EXPECT_FALSE(results[i].passed_over);
        ASSERT_TRUE(results[i].outcome) << results[i].outcome.error().full();
        EXPECT_EQ(results[i].outcome->episodes, 3u);
    }
    // Two shows at the start, less alpha, plus gamma, makes two. The next query rules out alpha
    // coming back under a new id, the last one episodes left under its old id.
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM subscriptions"), 2);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM subscriptions WHERE feed_url = '" + alpha + "'"), 0);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM episodes WHERE subscription_id = '" + alpha_id + "'"), 0);
}

TEST(FeedRefreshWorker, StopsWhenNobodyListens) {
    ScriptedServer server;
    server.on("/a.xml", rss_reply("A"));
    server.on("/b.xml", rss_reply("B"));
    // Held by pointer so that the receiving side can be destroyed while the sender lives on.
    auto channel = std::make_unique<base::WorkerChannel<FeedRefreshResult>>();
    auto sender = channel->sender();
    channel.reset(); // the window is gone
    jobs_test::Library lib;
    // The closed channel ends the run after the first address, not before it: /a.xml is still
    // requested once, and /b.xml not at all.
    worker::feed_refresh_thread(sender, lib.path, {server.url("/a.xml"), server.url("/b.xml")});
    EXPECT_EQ(server.requests_for("/a.xml").size(), 1u) << "the transfer in progress ends";
    EXPECT_TRUE(server.requests_for("/b.xml").empty()) << "the rest is not fetched";
}

// A caller that counts answers per address would wait for ever if a refused start sent nothing.
// The start therefore returns the error and also sends it once for each address. The job never
// runs, so the library path need not exist.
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
    // The job runs on a thread of its own here, so this waits for two messages; a drain could look
    // before the first one is sent. /b.xml has no scripted reply and gives the failed second
    // result.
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
    // Both starts share one channel. The first job runs in place and has sent its result before
    // the call returns, so the refused start's answer is sure to come second.
    ASSERT_TRUE(worker::start_feed_store(jobs_test::run_in_place, tx, lib.path, url, fetched));
    ASSERT_FALSE(worker::start_feed_store(jobs_test::refuse, tx, lib.path, url, fetched));
    auto results = jobs_test::drain(rx);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].feed_url, url);
    ASSERT_TRUE(results[0].outcome) << results[0].outcome.error().full();
    EXPECT_EQ(results[0].outcome->title, "Previewed");
    EXPECT_EQ(results[0].outcome->episodes, 2u);
    // Still two episodes: the refused start stored nothing.
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM episodes"), 2);
    ASSERT_FALSE(results[1].outcome);
    EXPECT_EQ(results[1].outcome.error().full(), "start worker thread: Resource temporarily unavailable");
}

TEST(ShowPreviewWorker, SendsTheFinishedFeedOrTheError) {
    ScriptedServer server;
    server.on("/show.xml", rss_reply("Show", 3));
    server.on("/page.html", HttpReply::text("<html><body>not a feed</body></html>", "text/html"));
    auto [tx, rx] = base::make_channel<PreviewFeedResult>();
    // The number passed in comes back in the result, which lets a receiver match answers to
    // requests. It is returned on all three paths: a feed, a page that loads but does not parse as
    // one, and a refused start.
    ASSERT_TRUE(worker::start_show_preview(jobs_test::run_in_place, tx, server.url("/show.xml"), 41));
    ASSERT_TRUE(worker::start_show_preview(jobs_test::run_in_place, tx, server.url("/page.html"), 42));
    ASSERT_FALSE(worker::start_show_preview(jobs_test::refuse, tx, server.url("/show.xml"), 43));
    auto results = jobs_test::drain(rx);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].request, 41u);
    ASSERT_TRUE(results[0].outcome) << results[0].outcome.error().full();
    EXPECT_EQ(results[0].outcome->feed.episodes.size(), 3u);
    ASSERT_EQ(results[0].outcome->finished.episodes.size(), 3u);
    // rss() dates item i on day 1 + i % 9, so "Show 2" falls on 3 January. It is the last item in
    // the document and the first in the finished feed.
    EXPECT_EQ(results[0].outcome->finished.episodes[0].title, "Show 2") << "newest first";
    EXPECT_EQ(results[1].request, 42u);
    ASSERT_FALSE(results[1].outcome);
    EXPECT_EQ(results[2].request, 43u);
    EXPECT_FALSE(results[2].outcome);
    // Of the two previews asked for this address only the first fetched it; the refused one made
    // no request.
    EXPECT_EQ(server.requests_for("/show.xml").size(), 1u);
}

} // namespace
