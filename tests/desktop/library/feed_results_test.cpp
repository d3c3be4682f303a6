#include "desktop/library/feed_results.hpp"

#include "core/libraries/libraries.hpp"
#include "desktop/jobs/feed_refresh.hpp"
#include "desktop/library/library_edits.hpp"
#include "desktop/library/refresh.hpp"
#include "desktop/sync/library_actions.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "core/store/feed_store.hpp"
#include "desktop/desktop_fixture.hpp"
#include "feed/fetch.hpp"
#include "net/http.hpp"
#include "support/file_size_limit.hpp"
#include "support/http_server.hpp"
#include "support/numbered_feed.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::View;
using desktop::testing::DesktopFixture;
using refresh::RefreshFailureClass;

feed::ParsedFeed feed_of(std::string title, int episodes, std::uint64_t skipped = 0) {
    feed::ParsedFeed f = test_support::numbered_feed(std::move(title), episodes);
    f.skipped_items = skipped;
    return f;
}

Error with_context(Error e) { return std::move(e).context("download podcast feed"); }

// What the refresh worker sends for a feed it fetched: stored already, on its own connection.
worker::FeedRefreshResult stored(DesktopFixture& f, const std::string& url, feed::ParsedFeed fetched) {
    auto store = Store::open(f.db_path);
    EXPECT_TRUE(store) << store.error().full();
    auto result = worker::store_fetched_feed(*store, f.db_path, url, std::move(fetched));
    EXPECT_TRUE(result.outcome) << result.outcome.error().full();
    return result;
}

TEST(RefreshFailures, ClassesFromTypedCausesAndMessages) {
    using C = RefreshFailureClass;
    struct Case {
        const char* name;
        Error error;
        C want;
    };
    const Case cases[] = {
        {"transfer broke off", with_context(Error::with_cause(feed::TransientTransferError{Error("reset"), 3},
                                                              "feed transfer failed after 3 attempt(s)")),
         C::Transient},
        {"time-out", with_context(Error::with_cause(http::ClientError::timeout, "timeout: connect")), C::Transient},
        {"host not found", with_context(Error::with_cause(http::ClientError::dns, "host not found")), C::Transient},
        {"too many redirects", with_context(Error::with_cause(http::ClientError::redirect, "too many redirects")), C::Other},
        {"certificate", with_context(Error::with_cause(http::ClientError::tls, "tls: certificate")), C::Other},
        {"status 429 while reading", with_context(Error::with_cause(http::ClientError::reset, "reset").add_cause(http::HeadReceived{429, 0})),
         C::Transient},
        {"410", with_context(Error("feed request failed with HTTP status 410")), C::Gone},
        {"404", with_context(Error("feed request failed with HTTP status 404")), C::NotFound},
        {"+404", with_context(Error("feed request failed with HTTP status +404")), C::NotFound},
        {"404 Not Found is no status", with_context(Error("feed request failed with HTTP status 404 Not Found")), C::Other},
        {"418", with_context(Error("feed request failed with HTTP status 418")), C::Other},
        {"503", with_context(Error("feed request failed with HTTP status 503")), C::Transient},
        {"99999", with_context(Error("feed request failed with HTTP status 99999")), C::Other},
        {"no title", with_context(Error("feed is incomplete or has no title").context("parse podcast feed")), C::InvalidFeed},
        {"no audio", with_context(Error("feed contains no playable audio episodes (12 skipped)")), C::InvalidFeed},
        {"not UTF-8", with_context(Error("feed must be UTF-8")), C::InvalidFeed},
        {"anything else", with_context(Error("disk full")), C::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::fetch_failure_class(c.error), c.want) << c.name;
}

TEST(FeedResults, AShowAddedByItsAddressOpensAndItsNewestEpisodeDownloads) {
    DesktopFixture f;
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    const std::string url = "https://new.example/feed";
    text_input::set_text(d.add_feed_input, url);
    d.add_feed_open = true;
    f.update([&](Desktop& d, DesktopCx& cx) { desktop::refresh_feeds(d, {url}, true, cx); });
    f.discard_jobs();

    d.feed_refresh.sender().send(stored(f, url, feed_of("New show", 3, 1)));
    f.poll();
    EXPECT_EQ(d.status.notice, "New show · 3 episodes · 1 skipped");
    EXPECT_FALSE(d.status.error);
    ASSERT_EQ(d.subscriptions.size(), 1u);
    EXPECT_EQ(d.view, View::Sources);
    EXPECT_EQ(d.active_source, d.subscriptions[0].id);
    EXPECT_TRUE(d.current_only) << "the newest episode is current and unplayed";
    EXPECT_FALSE(d.add_feed_open);
    EXPECT_EQ(d.add_feed_input.read().content, "");
    ASSERT_FALSE(d.episode_list.empty());
    EXPECT_EQ(d.selected_episode, d.episode_list.front().id);
    EXPECT_EQ(d.downloads_started.size(), 1u) << "the newest episode";
    EXPECT_TRUE(d.downloads_started.contains(d.episode_list.front().id));
    EXPECT_TRUE(d.artwork_running) << "a pass over the new show's artwork";

    // Refreshing it again: no download, nothing opens.
    d.view = View::Queue;
    f.update([&](Desktop& d, DesktopCx& cx) { desktop::refresh_feeds(d, {url}, false, cx); });
    d.feed_refresh.sender().send(stored(f, url, feed_of("New show", 4)));
    d.downloads_started.clear();
    f.poll();
    EXPECT_EQ(d.view, View::Queue);
    EXPECT_TRUE(d.downloads_started.empty());
    EXPECT_EQ(d.status.notice, "New show · 4 episodes · 0 skipped");
}

TEST(FeedResults, TheNoticeCountsEpisodesInTheSingularForOne) {
    struct Case {
        const char* name;
        int episodes;
        const char* notice;
    } cases[] = {
        {"one", 1, "Download Test · 1 episode · 0 skipped"},
        {"two", 2, "Download Test · 2 episodes · 0 skipped"},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        f.start();
        f.discard_jobs();
        auto& d = f.d();
        const std::string url = "https://new.example/feed";
        f.update([&](Desktop& d, DesktopCx& cx) { desktop::refresh_feeds(d, {url}, false, cx); });
        f.discard_jobs();
        d.feed_refresh.sender().send(stored(f, url, feed_of("Download Test", c.episodes)));
        f.poll();
        EXPECT_EQ(d.status.notice, c.notice) << c.name;
    }
}

TEST(FeedResults, AFeedTheSyncQueuedIsStoredWithoutOpeningOrDownloading) {
    DesktopFixture f;
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    const std::string url = "https://synced.example/feed";
    d.sync_refresh_queue.push_back(url);
    d.sync_queued_feeds.insert(url);
    f.update([](Desktop& d, DesktopCx& cx) { desktop::start_queued_refreshes(d, cx); });
    d.open_after_refresh = true; // as a refresh from the add-feed form would have left it
    d.feed_refresh.sender().send(stored(f, url, feed_of("Synced", 2)));
    f.poll();
    EXPECT_EQ(d.subscriptions.size(), 1u);
    EXPECT_NE(d.view, View::Sources);
    EXPECT_TRUE(d.downloads_started.empty());
    EXPECT_TRUE(d.sync_queued_feeds.empty());
    EXPECT_TRUE(d.sync_queued_in_flight.empty());
}

// The refresh as the window runs it: the job fetches and stores, the poll takes up the change.
TEST(FeedResults, TheRefreshJobStoresAndTheWindowTakesUpTheChange) {
    test_support::ScriptedServer server;
    const std::string url = server.url("/feed.xml");
    auto rss = [](int episodes) {
        std::string items;
        for (int i = 0; i < episodes; ++i)
            items += fmt::format("<item><title>Episode {0}</title><guid>p{0}</guid><pubDate>Mon, 0{1} Jan 2024 10:00:00 GMT"
                                 "</pubDate><enclosure url=\"https://cdn.example/{0}.mp3\" type=\"audio/mpeg\"/></item>",
                                 i, i + 1);
        return test_support::HttpReply::text("<rss version=\"2.0\"><channel><title>Show</title>" + items + "</channel></rss>",
                                             "application/rss+xml");
    };
    server.on("/feed.xml", std::vector{rss(3)});
    DesktopFixture f;
    ASSERT_TRUE(store::store_feed(f.library(), url, feed_of("Show", 2)));
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    ASSERT_EQ(d.episodes.size(), 2u);
    f.update([&](Desktop& d, DesktopCx& cx) { desktop::refresh_feeds(d, {url}, false, cx); });
    ASSERT_EQ(f.pending_jobs(), 1u);
    f.run_jobs();
    EXPECT_EQ(d.episodes.size(), 2u) << "nothing reaches the window before the poll";
    f.poll();
    EXPECT_EQ(d.status.notice, "Show · 3 episodes · 0 skipped");
    EXPECT_FALSE(d.status.error);
    EXPECT_EQ(d.episodes.size(), 3u) << "the lists took up the stored feed";
    EXPECT_EQ(d.refresh_outstanding, 0u);
    EXPECT_TRUE(d.downloads_started.empty()) << "a show already subscribed downloads nothing";
}

// "Refresh feeds" brings many results in one poll: the lists take them up once.
TEST(FeedResults, TheStoredFeedsOfOnePollAreTakenUpTogether) {
    DesktopFixture f;
    const std::vector<std::string> urls = {"https://a.example/feed", "https://b.example/feed"};
    for (const auto& url : urls) ASSERT_TRUE(store::store_feed(f.library(), url, feed_of(url, 1)));
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    for (const auto& s : d.subscriptions) d.refresh_failures[s.id] = "Couldn't refresh it. Will try again.";
    f.update([&](Desktop& d, DesktopCx& cx) { desktop::refresh_feeds(d, urls, false, cx); });
    for (const auto& url : urls) d.feed_refresh.sender().send(stored(f, url, feed_of(url, 3)));
    (void)f.player_commands();
    const auto reloads = d.reload_count;
    f.poll();
    EXPECT_EQ(d.reload_count, reloads + 1) << "one re-read for both";
    EXPECT_EQ(d.episodes.size(), 6u);
    EXPECT_TRUE(d.refresh_failures.empty()) << "both stores cleared their show's failure";
    EXPECT_TRUE(d.stored_feeds_waiting.empty());
    EXPECT_EQ(d.status.notice, "https://b.example/feed · 3 episodes · 0 skipped") << "the last result's";
    std::size_t refreshes = 0;
    for (const auto& c : f.player_commands()) refreshes += c.kind == player::PlayerCommand::Kind::Refresh;
    EXPECT_EQ(refreshes, 1u);
    EXPECT_TRUE(d.artwork_running) << "one pass over the artwork";
}

TEST(FeedResults, AFeedTheWorkerCouldNotStoreIsAFailureOfItsShow) {
    DesktopFixture f;
    f.exec("INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES "
           "('a', 'https://a.example/feed', 'Alpha', '', '')");
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    f.update([](Desktop& d, DesktopCx& cx) { desktop::refresh_feeds(d, {"https://a.example/feed"}, false, cx); });
    // Words that would make a failed fetch transient: a failed store is never one.
    worker::FeedRefreshResult result{"https://a.example/feed", base::fail("feed request failed with HTTP status 503"), true,
                                     f.db_path};
    d.feed_refresh.sender().send(std::move(result));
    f.poll();
    EXPECT_EQ(d.status.error, "Couldn't refresh Alpha: feed request failed with HTTP status 503");
    EXPECT_EQ(d.refresh_failures.at("a"), "Couldn't refresh Alpha: feed request failed with HTTP status 503");
    EXPECT_EQ(d.refresh_outstanding, 0u);
}

// A disk that is full when the worker stores what it fetched: the status line says so with the
// store's error chain, not that the address is wrong; the show keeps the same words.
TEST(FeedResults, AFeedStoredOntoAFullDiskSaysWhatFailed) {
    DesktopFixture f;
    const std::string url = "https://a.example/feed";
    f.exec("INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES "
           "('a', '" + url + "', 'Alpha', '', '')");
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    f.update([&](Desktop& d, DesktopCx& cx) { desktop::refresh_feeds(d, {url}, false, cx); });
    f.discard_jobs();
    feed::ParsedFeed feed;
    feed.title = "Alpha";
    for (int i = 0; i < 200; ++i) {
        feed::ParsedEpisode e;
        e.publisher_id = fmt::format("{}", i);
        e.title = fmt::format("Episode {}", i);
        e.enclosure_url = fmt::format("https://a.example/{}.mp3", i);
        e.show_notes = std::string(8192, 'n');
        feed.episodes.push_back(std::move(e));
    }
    auto worker_store = Store::open(f.db_path);
    ASSERT_TRUE(worker_store) << worker_store.error().full();
    std::uintmax_t largest = 0;
    for (const auto& e : std::filesystem::directory_iterator(f.db_path.parent_path()))
        largest = std::max(largest, std::filesystem::file_size(e.path()));
    std::optional<worker::FeedRefreshResult> result;
    {
        test_support::FileSizeLimit full_disk(largest + 64 * 1024);
        result = worker::store_fetched_feed(*worker_store, f.db_path, url, feed);
    }
    ASSERT_FALSE(result->outcome) << "the store fails on the full disk";
    const std::string chain = result->outcome.error().full();
    EXPECT_TRUE(chain.starts_with("store feed: ")) << chain;
    d.feed_refresh.sender().send(std::move(*result));
    f.poll();
    EXPECT_EQ(d.status.error, "Couldn't refresh Alpha: " + chain);
    EXPECT_EQ(d.refresh_failures.at("a"), "Couldn't refresh Alpha: " + chain);
    EXPECT_FALSE(d.status.notice && d.status.notice->find("Couldn't refresh") != std::string::npos);
}

TEST(FeedResults, AFeedStoredIntoALibraryNoLongerInViewOnlyEndsItsRefresh) {
    DesktopFixture f;
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    const std::string url = "https://new.example/feed";
    d.add_feed_open = true;
    f.update([&](Desktop& d, DesktopCx& cx) { desktop::refresh_feeds(d, {url}, true, cx); });
    auto other = *Store::open(f.dir / "other.sqlite");
    auto result = worker::store_fetched_feed(other, f.dir / "other.sqlite", url, feed_of("Elsewhere", 2));
    ASSERT_TRUE(result.outcome);
    d.feed_refresh.sender().send(std::move(result));
    f.poll();
    EXPECT_EQ(d.refresh_outstanding, 0u);
    EXPECT_TRUE(d.feeds_in_flight.empty());
    EXPECT_TRUE(d.subscriptions.empty());
    EXPECT_NE(d.view, View::Sources) << "no show of this library to open";
    EXPECT_TRUE(d.downloads_started.empty());
    EXPECT_FALSE(d.status.notice);
}

// Both libraries have "Alpha"; its refresh begins in Work, and the user goes back to Personal
// before the failure comes: Personal's show is not marked, and nothing is said.
TEST(FeedResults, AFailedRefreshOfTheLibraryLeftIsNotWrittenIntoTheOneInView) {
    test_support::ScriptedServer server;
    const std::string url = server.url("/alpha.xml");
    server.on("/alpha.xml", test_support::HttpReply::status_only(404));
    DesktopFixture f;
    auto registry = *libraries::load_registry(f.db_path);
    const std::string personal = registry.libraries.front().id;
    const auto work = *libraries::create_library(registry, "Work");
    const std::string alpha = "INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES "
                              "('a', '" + url + "', 'Alpha', '', '')";
    f.exec(alpha);
    ASSERT_TRUE(Store::open(work.path)->db().exec(alpha));
    f.start();
    auto& d = f.d();
    f.update([&](Desktop& d, DesktopCx& cx) { desktop::open_library(d, work.id, cx); });
    ASSERT_EQ(d.db_path, work.path);
    f.discard_jobs();
    f.update([&](Desktop& d, DesktopCx& cx) { desktop::refresh_feeds(d, {url}, false, cx); });
    ASSERT_EQ(f.pending_jobs(), 1u);
    f.update([&](Desktop& d, DesktopCx& cx) { desktop::open_library(d, personal, cx); });
    ASSERT_EQ(d.db_path, f.db_path);
    d.status.error.reset();
    d.status.notice.reset();
    f.run_jobs();
    f.poll();
    EXPECT_EQ(server.requests_for("/alpha.xml").size(), 1u);
    EXPECT_EQ(d.refresh_outstanding, 0u) << "the refresh is over";
    EXPECT_FALSE(d.status.error);
    EXPECT_FALSE(d.status.notice);
    EXPECT_TRUE(d.refresh_failures.empty());
    EXPECT_EQ(*f.library().db().query_one<std::int64_t>("SELECT count(*) FROM feed_refresh_state"), 0);
}

// The show is unsubscribed while its refresh waits for a worker: the refresh does not subscribe
// it again, and the unsubscription recorded for sync is the last word.
TEST(FeedResults, AShowUnsubscribedWhileItsRefreshRunsStaysUnsubscribed) {
    test_support::ScriptedServer server;
    const std::string url = server.url("/alpha.xml");
    server.on("/alpha.xml", test_support::HttpReply::text(
                                "<rss version=\"2.0\"><channel><title>Alpha</title><item><title>New</title><guid>n</guid>"
                                "<enclosure url=\"https://cdn.example/n.mp3\" type=\"audio/mpeg\"/></item></channel></rss>",
                                "application/rss+xml"));
    DesktopFixture f;
    f.exec("INSERT INTO sync_meta (key, value) VALUES ('device_id', 'dev-1')");
    ASSERT_TRUE(store::store_feed(f.library(), url, feed_of("Alpha", 2)));
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    ASSERT_EQ(d.subscriptions.size(), 1u);
    const std::string id = d.subscriptions[0].id;
    f.update([](Desktop& d, DesktopCx& cx) { desktop::refresh_all_feeds(d, cx); });
    ASSERT_EQ(f.pending_jobs(), 1u);
    for (int press = 0; press < 2; ++press)
        f.update([&](Desktop& d, DesktopCx& cx) { desktop::unsubscribe_active_source(d, id, cx); });
    ASSERT_TRUE(d.subscriptions.empty());
    auto last_op = [&] {
        return *f.library().db().query_one<std::string>("SELECT op_json FROM sync_outbox ORDER BY seq DESC LIMIT 1");
    };
    const std::string unsubscription = last_op();
    f.run_jobs();
    f.poll();
    EXPECT_EQ(server.requests_for("/alpha.xml").size(), 1u);
    EXPECT_TRUE(d.subscriptions.empty());
    EXPECT_EQ(*f.library().db().query_one<std::int64_t>("SELECT count(*) FROM subscriptions"), 0);
    EXPECT_EQ(*f.library().db().query_one<std::int64_t>("SELECT count(*) FROM episodes"), 0);
    EXPECT_EQ(last_op(), unsubscription);
    EXPECT_EQ(d.status.notice, "Unsubscribed from Alpha.");
    EXPECT_FALSE(d.status.error);
    EXPECT_TRUE(d.downloads_started.empty());
    EXPECT_EQ(d.refresh_outstanding, 0u);
}

TEST(FeedResults, AFailureIsWordedRecordedAndShownByItsClass) {
    DesktopFixture f;
    f.exec("INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES "
           "('a', 'https://a.example/feed', 'Alpha   Show', '', ''), ('b', 'https://b.example/feed', 'Beta', '', '');"
           "INSERT INTO feed_refresh_state (subscription_id, last_attempt_at, last_success_at, error) VALUES "
           "('b', '2024-01-01T00:00:00.000Z', '2023-12-31T00:00:00.000Z', NULL);");
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    f.update([](Desktop& d, DesktopCx& cx) {
        desktop::refresh_feeds(d, {"https://a.example/feed", "https://b.example/feed", "https://c.example/feed"}, false, cx);
    });
    d.feed_refresh.sender().send({"https://a.example/feed", base::fail("feed request failed with HTTP status 410"), false, f.db_path});
    d.feed_refresh.sender().send({"https://b.example/feed", base::fail("feed request failed with HTTP status 503"), false, f.db_path});
    d.feed_refresh.sender().send({"https://c.example/feed", base::fail("feed request failed with HTTP status 404"), false, f.db_path});
    f.poll();
    EXPECT_EQ(d.status.error, "Couldn't refresh Alpha Show. This feed is no longer available (410).\n"
                              "Couldn't refresh podcast. Feed not found (404).");
    EXPECT_EQ(d.status.notice, "Couldn't refresh Beta. Will try again.") << "a transient failure is only a notice";
    EXPECT_EQ(d.refresh_failures.at("a"), "Couldn't refresh Alpha Show. This feed is no longer available (410).");
    EXPECT_EQ(d.refresh_failures.count("c"), 0u);

    auto row = [&](const char* id) {
        auto st = d.store.db().prepare("SELECT last_attempt_at, last_success_at, error FROM feed_refresh_state WHERE subscription_id = ?1");
        EXPECT_TRUE(st);
        EXPECT_TRUE(st->bind(1, std::string_view(id)));
        EXPECT_TRUE(*st->step());
        return std::tuple{st->get<std::optional<std::string>>(0).value(), st->get<std::optional<std::string>>(1).value(),
                          st->get<std::optional<std::string>>(2).value()};
    };
    auto [a_attempt, a_success, a_error] = row("a");
    EXPECT_TRUE(a_attempt) << "a show without a row gets the attempt time";
    EXPECT_FALSE(a_success);
    auto [b_attempt, b_success, b_error] = row("b");
    EXPECT_EQ(b_attempt, "2024-01-01T00:00:00.000Z") << "an existing row keeps its times";
    EXPECT_EQ(b_success, "2023-12-31T00:00:00.000Z");
    EXPECT_EQ(b_error, "Couldn't refresh Beta. Will try again.");
    EXPECT_EQ(d.refresh_outstanding, 0u);
    EXPECT_TRUE(d.feeds_in_flight.empty());
}

TEST(FeedResults, BadInputLeavesTheLibraryAsItWas) {
    struct Case {
        const char* typed;
        const char* error_start;
    } cases[] = {
        {"not a url", "enter a complete HTTP or HTTPS URL"},
        {"ftp://example.com/feed", "only HTTP and HTTPS feed/media URLs are supported"},
        {"https://user:secret@example.com/feed", "URLs with embedded credentials are not supported"},
        {"   ", "enter a complete HTTP or HTTPS URL"},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        f.start();
        f.discard_jobs();
        auto& d = f.d();
        text_input::set_text(d.add_feed_input, c.typed);
        f.h().settle();
        f.update([](Desktop& d, DesktopCx& cx) { desktop::add_feed_by_url(d, cx); });
        ASSERT_TRUE(d.status.error) << c.typed;
        EXPECT_TRUE(d.status.error->starts_with(c.error_start)) << *d.status.error;
        EXPECT_EQ(f.pending_jobs(), 0u) << c.typed;
        EXPECT_EQ(d.refresh_outstanding, 0u);
        EXPECT_TRUE(d.subscriptions.empty());
    }
}

} // namespace
