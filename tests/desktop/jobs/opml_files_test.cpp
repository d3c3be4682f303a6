#include "desktop/jobs/feed_fetcher.hpp"
#include "desktop/jobs/opml_files.hpp"

#include "core/store/change_log.hpp"
#include "core/store/episodes.hpp"
#include "core/store/feed_store.hpp"
#include "fixtures.hpp"
#include "support/file_size_limit.hpp"
#include "support/held_answers.hpp"
#include "support/sqlite_writes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using subscription_tools::ImportFailure;
using subscription_tools::OpmlImportSummary;
using test_support::HttpReply;
using test_support::ScriptedServer;

// Serves `count` shows of `episodes` episodes each at /feed-<i>.xml; their outlines, in order.
std::vector<std::pair<std::string, std::string>> serve_shows(ScriptedServer& server, int count, int episodes) {
    std::vector<std::pair<std::string, std::string>> outlines;
    for (int i = 0; i < count; ++i) {
        const std::string path = fmt::format("/feed-{}.xml", i);
        server.on(path, jobs_test::rss_reply(fmt::format("Show {}", i), episodes));
        outlines.emplace_back(fmt::format("Show {}", i), server.url(path));
    }
    return outlines;
}

// "written" when another connection takes the library's write lock within 3 s, else why not.
std::string write_from_another_connection(const fs::path& library) {
    auto other = Store::open(library);
    auto written = other ? other->db().exec("PRAGMA busy_timeout = 3000; BEGIN IMMEDIATE; ROLLBACK;")
                         : Result<void>(base::fail(other.error()));
    return written ? "written" : written.error().full();
}

std::string opml_of(const std::vector<std::pair<std::string, std::string>>& outlines) {
    std::string body;
    for (const auto& [title, url] : outlines)
        body += fmt::format("<outline type=\"rss\" text=\"{0}\" title=\"{0}\" xmlUrl=\"{1}\"/>", title, url);
    return "<?xml version=\"1.0\"?><opml version=\"2.0\"><head><title>Mine</title></head><body>" + body + "</body></opml>";
}

TEST(OpmlExport, WritesEverySubscriptionOverTheChosenFile) {
    jobs_test::Library lib;
    const fs::path chosen = lib.dir / "subscriptions.opml";
    test_support::write_file(chosen, "an older, much longer file that must be replaced entirely ...........");
    auto empty = subscription_tools::write_opml_file(lib.path, chosen);
    ASSERT_TRUE(empty) << empty.error().full();
    EXPECT_EQ(*empty, chosen);
    auto parsed = opml::parse_opml(test_support::read_file(chosen));
    EXPECT_FALSE(parsed) << "an empty library exports an empty body";
    EXPECT_NE(test_support::read_file(chosen).find("<body>"), std::string::npos);

    ASSERT_TRUE(store::subscribe(lib.store, "https://feeds.example/b", "Bravo"));
    ASSERT_TRUE(store::subscribe(lib.store, "https://feeds.example/a", "Alpha"));
    ASSERT_TRUE(subscription_tools::write_opml_file(lib.path, chosen));
    auto back = opml::parse_opml(test_support::read_file(chosen));
    ASSERT_TRUE(back) << back.error().full();
    ASSERT_EQ(back->outlines.size(), 2u);
    EXPECT_EQ(back->outlines[0].title, "Alpha");
    EXPECT_EQ(back->outlines[1].feed_url, "https://feeds.example/b");
}

TEST(OpmlExport, AFailedWriteLeavesWhatWasThere) {
    jobs_test::Library lib;
    ASSERT_TRUE(store::subscribe(lib.store, "https://feeds.example/a", "Alpha"));
    struct Case {
        const char* name;
        fs::path chosen;
    };
    fs::create_directories(lib.dir / "a folder");
    test_support::write_file(lib.dir / "a folder" / "keep.txt", "mine");
    const Case cases[] = {
        {"a folder of that name", lib.dir / "a folder"},
        {"a folder that does not exist", lib.dir / "nowhere" / "x.opml"},
    };
    for (const auto& c : cases) {
        auto written = subscription_tools::write_opml_file(lib.path, c.chosen);
        ASSERT_FALSE(written) << c.name;
        EXPECT_TRUE(written.error().full().starts_with("write OPML file: ")) << written.error().full();
    }
    EXPECT_EQ(test_support::read_file(lib.dir / "a folder" / "keep.txt"), "mine");
    std::size_t entries = 0;
    for (auto& e : fs::directory_iterator(lib.dir.path())) entries += e.path().filename().string().ends_with(".tmp");
    EXPECT_EQ(entries, 0u) << "no temporary file stays behind";

    auto no_library = subscription_tools::write_opml_file(lib.dir / "gone" / "db.sqlite", lib.dir / "x.opml");
    ASSERT_FALSE(no_library);
    EXPECT_TRUE(no_library.error().full().starts_with("open podcast database"));
    EXPECT_FALSE(fs::exists(lib.dir / "x.opml"));
}

struct ImportSetup {
    ScriptedServer server;
    jobs_test::Library lib;
    fs::path file = lib.dir / "import.opml";
    ImportSetup() {
        server.on("/new1.xml", jobs_test::rss_reply("New One", 3));
        server.on("/new2.xml", jobs_test::rss_reply("New Two", 1));
        server.on("/held.xml", jobs_test::rss_reply("Held"));
        server.on("/broken.xml", HttpReply::text("<html>no feed</html>", "text/html"));
        EXPECT_TRUE(store::subscribe(lib.store, server.url("/held.xml"), "Held"));
        test_support::write_file(file, opml_of({{"Held", server.url("/held.xml")},
                                                {"First new", server.url("/new1.xml")},
                                                {"Broken", server.url("/broken.xml")},
                                                {"Again", server.url("/new1.xml")},
                                                {"Bad address", "ftp://feeds.example/x"},
                                                {"Second new", server.url("/new2.xml")}}));
    }
};

TEST(OpmlImport, FetchesEachNewFeedOnceAndCountsTheRest) {
    for (unsigned parallel : {1u, 8u}) {
        ImportSetup s;
        auto summary = subscription_tools::import_opml_file(s.lib.path, s.file, parallel);
        ASSERT_TRUE(summary) << summary.error().full();
        EXPECT_EQ(*summary, (OpmlImportSummary{2, 1, 1, 2, ImportFailure{"Broken", "expected an RSS or Atom podcast feed"}}))
            << parallel << " at a time";
        EXPECT_TRUE(s.server.requests_for("/held.xml").empty()) << "the library has it: no request";
        EXPECT_EQ(s.server.requests_for("/new1.xml").size(), 1u);
        EXPECT_EQ(s.server.requests_for("/new2.xml").size(), 1u);

        auto shows = *store::subscriptions(s.lib.store, store::SubscriptionOrder::ByTitle);
        ASSERT_EQ(shows.size(), 3u) << "the broken feed is not added";
        EXPECT_EQ(shows[1].title, "New One") << "stored with its feed";
        EXPECT_EQ(s.lib.count("SELECT COUNT(*) FROM episodes"), 4) << "each new show comes with its episodes";
    }
}

TEST(OpmlImport, WhatIsAlreadyThereIsNotFetched) {
    ImportSetup s;
    ASSERT_TRUE(subscription_tools::import_opml_file(s.lib.path, s.file));
    const auto requests = s.server.requests().size();
    auto again = subscription_tools::import_opml_file(s.lib.path, s.file);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (OpmlImportSummary{0, 3, 1, 2, ImportFailure{"Broken", "expected an RSS or Atom podcast feed"}}));
    EXPECT_EQ(s.server.requests().size(), requests + 1) << "only the broken feed is tried again";
}

TEST(OpmlImport, FilesThatAreNotUsableOpml) {
    jobs_test::Library lib;
    std::string big = opml_of({{"A", "https://feeds.example/a"}});
    big.insert(big.find("<body>"), std::string(opml::max_opml_bytes, ' '));
    // A multi-byte character across the 5 MiB + 1 cut must not turn into a UTF-8 error.
    std::string cut(opml::max_opml_bytes, 'x');
    cut += "\xC3\xA9\xC3\xA9";
    struct Case {
        const char* name;
        std::optional<std::string> content; // none: no file
        std::string error;
    };
    const Case cases[] = {
        {"missing", std::nullopt, "open OPML file: No such file or directory"},
        {"a feed", jobs_test::rss("Feed"), "expected an OPML document, not a feed or HTML page"},
        {"too large", big, "OPML file exceeds 5 MiB"},
        {"too large, cut inside a character", cut, "OPML file exceeds 5 MiB"},
        {"not UTF-8", "<opml version=\"2.0\"><body><outline title=\"caf\xE9\"/></body></opml>",
         "read OPML file: stream did not contain valid UTF-8"},
        {"half a document", "<?xml version=\"1.0\"?><opml version=\"2.0\"><body><outline xmlUrl=\"https://f.example/a\"/>",
         "OPML document is incomplete"},
        {"no feeds", opml_of({}), "OPML contains no importable podcast feeds (0 outlines skipped)"},
    };
    for (const auto& c : cases) {
        const fs::path file = lib.dir / "in.opml";
        fs::remove(file);
        if (c.content) test_support::write_file(file, *c.content);
        auto summary = subscription_tools::import_opml_file(lib.path, file);
        ASSERT_FALSE(summary) << c.name;
        EXPECT_EQ(summary.error().full(), c.error) << c.name;
    }
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM subscriptions"), 0) << "the library is as it was";
}

// A disk that fills up halfway: the import ends with the library's error, not with a count of
// failed feeds; the feeds stored before it stay, each with all of its episodes. Eight at a time,
// feeds are committed in groups and the failure may come at the commit of a group, which then
// goes whole; the groups committed before it stay.
TEST(OpmlImport, AFailureOfTheLibraryEndsTheImportWithItsError) {
    for (unsigned parallel : {1u, 8u}) {
        SCOPED_TRACE(fmt::format("{} at a time", parallel));
        // Eight at a time, up to sixteen feeds are fetched ahead of the one stored: enough feeds
        // that the disk fills well before the last.
        const int feeds = 120;
        ScriptedServer server;
        jobs_test::Library lib;
        auto outlines = serve_shows(server, feeds, 40);
        // The fourth feed answers once another connection could write: the first three are
        // committed by then, whatever the grouping.
        std::optional<std::string> written;
        server.on("/feed-3.xml", [&](const test_support::HttpRequest&) {
            written = write_from_another_connection(lib.path);
            return jobs_test::rss_reply("Show 3", 40);
        });
        const fs::path file = lib.dir / "import.opml";
        test_support::write_file(file, opml_of(outlines));
        std::uintmax_t largest = 0;
        for (auto& e : fs::directory_iterator(lib.dir.path())) largest = std::max(largest, fs::file_size(e.path()));

        Result<OpmlImportSummary> summary = OpmlImportSummary{};
        {
            test_support::FileSizeLimit full_disk(largest + 1024 * 1024);
            summary = subscription_tools::import_opml_file(lib.path, file, parallel);
        }
        ASSERT_FALSE(summary) << "not a count of failed feeds";
        EXPECT_TRUE(summary.error().has<db::SqliteError>()) << summary.error().full();
        EXPECT_TRUE(summary.error().full().find("store feed http://127.0.0.1") != std::string::npos ||
                    summary.error().full().starts_with("commit imported feeds: "))
            << summary.error().full();
        EXPECT_EQ(written, "written");
        const auto shows = lib.count("SELECT COUNT(*) FROM subscriptions");
        EXPECT_GE(shows, 3) << "the feeds before the failure stay";
        EXPECT_LT(shows, feeds);
        EXPECT_EQ(lib.count("SELECT COUNT(*) FROM episodes"), shows * 40) << "each show whole";
        // Beyond the stored shows: the feed that failed, or the group whose commit failed, and
        // what was fetched ahead of it.
        const std::size_t most = parallel == 1 ? 1 : subscription_tools::import_group_feeds + 2 * parallel;
        EXPECT_LE(server.requests().size(), static_cast<std::size_t>(shows) + most)
            << "nothing is fetched after the failure";
    }
}

// Eight at a time, the feeds that are there when the import takes them are committed together:
// fewer commits than feeds, where one at a time commits each on its own. Either way the commits
// do not wait for the disk one by one: the import syncs the log once, at its end, and copies it
// into the file once.
TEST(OpmlImport, FeedsThatArriveTogetherAreCommittedTogether) {
    test_support::count_sqlite_writes();
    std::map<unsigned, std::uint64_t> commits;
    for (unsigned parallel : {1u, 8u}) {
        SCOPED_TRACE(fmt::format("{} at a time", parallel));
        ScriptedServer server;
        jobs_test::Library lib;
        auto outlines = serve_shows(server, 40, 3);
        const fs::path file = lib.dir / "import.opml";
        test_support::write_file(file, opml_of(outlines));
        const auto log = db::ChangeLog::for_file(lib.path.string());
        const auto committed_before = log->generation();
        const auto before = test_support::sqlite_writes();
        auto summary = subscription_tools::import_opml_file(lib.path, file, parallel);
        const auto after = test_support::sqlite_writes();
        commits[parallel] = log->generation() - committed_before;
        ASSERT_TRUE(summary) << summary.error().full();
        EXPECT_EQ(summary->added, 40u);
        EXPECT_EQ(lib.count("SELECT COUNT(*) FROM episodes"), 40 * 3);
        EXPECT_LE(after.wal_syncs - before.wal_syncs, 3u) << "the log synced at the end, by its checkpoint and as it starts over only";
        EXPECT_EQ(after.database_syncs - before.database_syncs, 1u) << "the log copied into the file once";
    }
    EXPECT_GE(commits[1], 40u) << "one at a time, each feed is a commit of its own";
    EXPECT_LT(commits[8], commits[1]) << "eight at a time, feeds share commits";
}

// Feeds still on their way when the disk is full are not waited for: their transfers are
// cancelled and the import answers while their server still holds them back.
TEST(OpmlImport, AFullDiskIsAnsweredWithoutWaitingForTheFeedsInFlight) {
    ScriptedServer server;
    test_support::HeldAnswers held;
    std::vector<std::pair<std::string, std::string>> outlines;
    // The first feed arrives once seven slow ones are in flight, and is too large for the disk.
    server.on("/big.xml", [&held](const test_support::HttpRequest&) {
        held.wait_held(7, std::chrono::seconds(10));
        return jobs_test::rss_reply("Big", 2000);
    });
    outlines.emplace_back("Big", server.url("/big.xml"));
    for (int i = 0; i < 12; ++i) {
        const std::string path = fmt::format("/slow-{}.xml", i);
        server.on(path, held.handler(jobs_test::rss_reply(fmt::format("Slow {}", i), 3)));
        outlines.emplace_back(fmt::format("Slow {}", i), server.url(path));
    }
    jobs_test::Library lib;
    const fs::path file = lib.dir / "import.opml";
    test_support::write_file(file, opml_of(outlines));
    std::uintmax_t largest = 0;
    for (auto& e : fs::directory_iterator(lib.dir.path())) largest = std::max(largest, fs::file_size(e.path()));

    std::optional<Result<OpmlImportSummary>> summary;
    {
        test_support::FileSizeLimit full_disk(largest + 64 * 1024);
        auto import = std::async(std::launch::async, [&] { return subscription_tools::import_opml_file(lib.path, file); });
        // Generous: the held feeds answer only when released below, well after this.
        const bool answered = import.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "the import waited for the feeds in flight";
        if (!answered) held.release();
        summary = import.get();
    }
    EXPECT_GE(held.held(), 7u) << "the slow feeds were in flight";
    held.release();
    ASSERT_FALSE(*summary);
    EXPECT_TRUE(summary->error().has<db::SqliteError>()) << summary->error().full();
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM subscriptions"), 0);
    // The large feed went in steps: what the full disk left of it belongs to no show, which no
    // list shows, and goes with the next store's clean-up once the disk has room again.
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM episodes WHERE subscription_id IN (SELECT id FROM subscriptions)"), 0);
    ASSERT_TRUE(store::discard_unfinished_feeds(lib.store));
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM episodes"), 0);
}

// A stop from outside (the window closed, the library switched) ends the import at once too; what
// was stored before it stays.
TEST(OpmlImport, AStopEndsTheImportWithoutWaitingForTheFeedsInFlight) {
    ScriptedServer server;
    test_support::HeldAnswers held;
    std::vector<std::pair<std::string, std::string>> outlines;
    for (int i = 0; i < 3; ++i) {
        const std::string path = fmt::format("/quick-{}.xml", i);
        server.on(path, jobs_test::rss_reply(fmt::format("Quick {}", i), 2));
        outlines.emplace_back(fmt::format("Quick {}", i), server.url(path));
    }
    for (int i = 0; i < 12; ++i) {
        const std::string path = fmt::format("/slow-{}.xml", i);
        server.on(path, held.handler(jobs_test::rss_reply(fmt::format("Slow {}", i), 3)));
        outlines.emplace_back(fmt::format("Slow {}", i), server.url(path));
    }
    jobs_test::Library lib;
    const fs::path file = lib.dir / "import.opml";
    test_support::write_file(file, opml_of(outlines));

    std::atomic<bool> stop{false};
    auto import = std::async(std::launch::async, [&] {
        return subscription_tools::import_opml_file(lib.path, file, subscription_tools::import_parallel_fetches, &stop);
    });
    ASSERT_TRUE(held.wait_held(5, std::chrono::seconds(10)));
    stop = true;
    const bool answered = import.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the import waited for the feeds in flight";
    held.release();
    auto summary = import.get();
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().full(), subscription_tools::import_stopped_text);
    EXPECT_LE(lib.count("SELECT COUNT(*) FROM subscriptions"), 3);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM episodes"), 2 * lib.count("SELECT COUNT(*) FROM subscriptions"));
}

// Feeds are committed in groups, but never is the write lock held while the import waits for a
// feed still on its way: the window's own writes go on meanwhile.
TEST(OpmlImport, TheLibraryStaysWritableWhileAFeedIsOnItsWay) {
    for (unsigned parallel : {1u, 8u}) {
        ScriptedServer server;
        jobs_test::Library lib;
        auto outlines = serve_shows(server, 12, 3);
        std::optional<std::string> write_while_waiting;
        server.on("/slow.xml", [&](const test_support::HttpRequest&) {
            // Another connection writes while this answer is held back; with the lock held
            // across the wait it would give up after its busy timeout.
            write_while_waiting = write_from_another_connection(lib.path);
            return jobs_test::rss_reply("Slow", 2);
        });
        outlines.insert(outlines.begin() + 6, {"Slow", server.url("/slow.xml")});
        const fs::path file = lib.dir / "import.opml";
        test_support::write_file(file, opml_of(outlines));
        auto summary = subscription_tools::import_opml_file(lib.path, file, parallel);
        ASSERT_TRUE(summary) << summary.error().full();
        EXPECT_EQ(summary->added, 13u) << parallel;
        EXPECT_EQ(write_while_waiting, "written") << parallel << " at a time";
    }
}

TEST(FeedFetcher, InOrderOnceEachWithinItsBounds) {
    const std::size_t n = 40;
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < n; ++i) urls.push_back(std::to_string(i));
    for (unsigned parallel : {1u, 3u, 8u}) {
        std::mutex mutex;
        std::vector<int> fetched(n, 0);
        int running = 0, most_running = 0;
        std::atomic<std::size_t> taken{0};
        std::size_t most_ahead = 0;
        worker::FeedFetch fetch = [&](const std::string& url) -> Result<feed::ParsedFeed> {
            const std::size_t i = std::stoul(url);
            {
                std::lock_guard lock(mutex);
                ++fetched[i];
                most_running = std::max(most_running, ++running);
                if (i >= taken) most_ahead = std::max(most_ahead, i - taken);
            }
            // Later addresses answer sooner, so answers come out of order.
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (n - i) % 3000));
            {
                std::lock_guard lock(mutex);
                --running;
            }
            if (i % 7 == 3) return base::fail("unreachable " + url);
            feed::ParsedFeed f;
            f.title = url;
            return f;
        };
        std::vector<std::size_t> order;
        worker::fetch_in_order(
            urls, parallel,
            [&](std::size_t i, Result<feed::ParsedFeed> outcome) {
                order.push_back(i);
                EXPECT_EQ(outcome.has_value(), i % 7 != 3) << i;
                if (outcome) {
                    EXPECT_EQ(outcome->title, urls[i]);
                }
                taken = i + 1;
            },
            fetch);
        ASSERT_EQ(order.size(), n) << parallel;
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(order[i], i) << parallel;
            EXPECT_EQ(fetched[i], 1) << parallel << ": address " << i;
        }
        EXPECT_LE(most_running, static_cast<int>(parallel)) << parallel;
        EXPECT_LE(most_ahead, 2u * parallel) << parallel << ": fetched feeds wait only a little ahead";
    }
}

TEST(FeedFetcher, ACallerThatGivesUpStopsTheHelpers) {
    std::vector<std::string> urls(100, "x");
    std::atomic<int> fetches{0};
    worker::FeedFetch fetch = [&](const std::string&) -> Result<feed::ParsedFeed> {
        ++fetches;
        return base::fail("nothing here");
    };
    EXPECT_THROW(worker::fetch_in_order(
                     urls, 4, [](std::size_t i, Result<feed::ParsedFeed>) {
                         if (i == 2) throw std::runtime_error("stop");
                     },
                     fetch),
                 std::runtime_error);
    EXPECT_LT(fetches.load(), 20) << "no more than the window is fetched ahead";
}

} // namespace
