/*
 * Runs the library search, the directory search and the top charts both as plain calls, whose
 * results can be checked at once, and, for the two searches, through start functions that answer
 * over a channel. Each request carries a generation number that has to come back unchanged in its
 * result, on success and on failure, so a receiver can match answers to requests. A start that
 * gets no thread returns false and still sends a failed result. The library tests read a seeded
 * database, while the others talk to a scripted local server whose address is part of the request.
 */
#include "desktop/jobs/searches.hpp"

#include "fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using test_support::HttpReply;
using test_support::ScriptedServer;
using worker::ChartResult;
using worker::DirectorySearchResult;
using worker::LibrarySearchResult;

// One show with twelve matching episodes, more than the eight hits a search may return.
struct SearchLibrary : jobs_test::Library {
    SearchLibrary() {
        exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('show', 'https://feeds.example/show', 'Garden Hour')");
        // The first parameter fills both the id and the publisher's id. Days are padded to two
        // digits so that dates also sort as text: i = 3 gives e3 on 2024-01-04, and e11 on
        // 2024-01-12 is the newest.
        for (int i = 0; i < 12; ++i)
            exec("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at) VALUES "
                 "(?1, 'show', ?1, ?2, ?3, ?4)",
                 fmt::format("e{}", i), fmt::format("Tomatoes, part {}", i), fmt::format("https://cdn.example/{}.mp3", i),
                 fmt::format("2024-01-{:02}T00:00:00Z", i + 1));
    }
};

TEST(LibrarySearchWorker, AtMostEightHitsWithTheGeneration) {
    SearchLibrary lib;
    struct Case {
        const char* name;
        std::string query;
        std::size_t hits;
    };
    // All twelve titles contain the first word, so 8 is the limit at work. A query of blanks
    // succeeds with an empty list; it is not an error.
    const Case cases[] = {{"many matches", "tomatoes", 8}, {"none", "cucumber", 0}, {"no word", "   ", 0}};
    std::uint64_t generation = 10;
    for (const auto& c : cases) {
        // The number rises before each call, giving 11, 12 and 13, so a result that repeats an
        // earlier generation fails.
        auto result = worker::search_library({++generation, lib.path, c.query});
        EXPECT_EQ(result.generation, generation) << c.name;
        ASSERT_TRUE(result.outcome) << c.name << ": " << result.outcome.error().full();
        EXPECT_EQ(result.outcome->size(), c.hits) << c.name;
    }
    // A generation lower than the earlier ones is answered all the same: the search passes the
    // number back without comparing it.
    auto newest = worker::search_library({1, lib.path, "tomatoes"});
    EXPECT_EQ(newest.outcome->front().episode.id, "e11") << "newest first";

    // The parent folder is missing too, so the database can't be opened even by creating it.
    test_support::TempDir nowhere;
    auto failed = worker::search_library({3, nowhere / "no" / "db.sqlite", "tomatoes"});
    ASSERT_FALSE(failed.outcome);
    EXPECT_TRUE(failed.outcome.error().full().starts_with("open podcast database")) << failed.outcome.error().full();
}

TEST(LibrarySearchWorker, AnswersFromItsOwnThread) {
    SearchLibrary lib;
    auto [tx, rx] = base::make_channel<LibrarySearchResult>();
    ASSERT_TRUE(worker::start_library_search(worker::spawn_thread, tx, {7, lib.path, "part 3"}));
    // The refused start reports false, yet its result is still expected on the channel, which
    // makes two in total.
    ASSERT_FALSE(worker::start_library_search(jobs_test::refuse, tx, {8, lib.path, "part"}));
    auto results = jobs_test::receive(rx, 2);
    ASSERT_EQ(results.size(), 2u);
    // The thread and the refusal send independently, so arrival order isn't fixed; sorting puts
    // generation 7 first.
    std::sort(results.begin(), results.end(), [](auto& a, auto& b) { return a.generation < b.generation; });
    ASSERT_TRUE(results[0].outcome);
    // "part" is in all twelve titles and 3 only in that of e3, so a single hit shows that both
    // words must match.
    ASSERT_EQ(results[0].outcome->size(), 1u);
    EXPECT_EQ(results[0].outcome->front().episode.id, "e3");
    EXPECT_FALSE(results[1].outcome);
}

const char* search_answer = R"({"resultCount":1,"results":[{"collectionName":"Alpha","artistName":"Ann",)"
                            R"("feedUrl":"https://feeds.example.com/alpha","artworkUrl600":"https://img.example.com/a.jpg"}]})";

TEST(DirectorySearchWorker, PassesTheQueryAndFlagsBack) {
    ScriptedServer server;
    // The replies are used in turn: JSON for the first search, a web page for the second.
    server.on("/search", std::vector<HttpReply>{HttpReply::text(search_answer, "application/json"),
                                                HttpReply::text("<html>busy</html>", "text/html")});
    const std::string host = server.url("");
    auto found = worker::search_directory({"alpha", 4, true, host});
    EXPECT_EQ(found.query, "alpha");
    EXPECT_EQ(found.generation, 4u);
    EXPECT_TRUE(found.explicit_search);
    ASSERT_TRUE(found.outcome) << found.outcome.error().full();
    ASSERT_EQ(found.outcome->size(), 1u);
    EXPECT_EQ(found.outcome->front().feed_url, "https://feeds.example.com/alpha");

    auto not_json = worker::search_directory({"alpha", 5, false, host});
    EXPECT_FALSE(not_json.explicit_search);
    ASSERT_FALSE(not_json.outcome);
    EXPECT_EQ(not_json.outcome.error().message(), "invalid search response") << "no context of the worker's own";

    auto [tx, rx] = base::make_channel<DirectorySearchResult>();
    // With no thread to run on, the failed result must still carry the query, generation and flag
    // of its request.
    ASSERT_FALSE(worker::start_directory_search(jobs_test::refuse, tx, {"alpha", 6, true, host}));
    auto refused = jobs_test::drain(rx);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].query, "alpha");
    EXPECT_EQ(refused[0].generation, 6u);
    EXPECT_TRUE(refused[0].explicit_search);
    EXPECT_FALSE(refused[0].outcome);
}

TEST(TopChartsWorker, AlwaysFiftyShowsAndCountryErrorsWithoutARequest) {
    ScriptedServer server;
    // The limit and genre are part of the scripted path, so the chart loads only if the request
    // asks for exactly these. The chart entry has an id but no feed address; the lookup below
    // supplies it for id 11.
    server.on("/us/rss/toppodcasts/limit=50/genre=1318/json",
              HttpReply::text(R"({"feed":{"entry":[{"id":{"attributes":{"im:id":"11"}},"im:name":{"label":"Eleven"}}]}})",
                              "application/json"));
    server.on("/lookup", HttpReply::text(R"({"results":[{"collectionId":11,"feedUrl":"https://feeds.example.com/11"}]})",
                                         "application/json"));
    test_support::TempDir cache;
    auto chart = worker::load_top_charts({"us", cache.path(), 1318, 9, server.url("")});
    EXPECT_EQ(chart.generation, 9u);
    ASSERT_TRUE(chart.outcome) << chart.outcome.error().full();
    ASSERT_EQ(chart.outcome->size(), 1u);
    EXPECT_EQ(chart.outcome->front().feed_url, "https://feeds.example.com/11");

    // An unchanged request count shows that the three-letter country is turned down before
    // anything is sent.
    const auto before = server.requests().size();
    auto bad = worker::load_top_charts({"usa", cache.path(), std::nullopt, 10, server.url("")});
    EXPECT_EQ(bad.generation, 10u);
    ASSERT_FALSE(bad.outcome);
    EXPECT_EQ(bad.outcome.error().full(), "country must be a two-letter code such as \"us\"");
    EXPECT_EQ(server.requests().size(), before);
}

} // namespace
