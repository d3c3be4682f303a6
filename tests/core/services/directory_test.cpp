/*
 * Exercises the podcast directory client: search, the raw fetch, the top charts with their cache,
 * and the check for searching while typing. A chart takes two requests, one for ranked ids and one
 * lookup that turns those ids into feed addresses, and both reply texts are cached together in one
 * file per country, genre and limit. A scripted local server stands in for the directory and a
 * manual clock drives the cache's age, so nothing waits or leaves the machine.
 */
#include "core/services/directory.hpp"

#include "base/json.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using namespace directory;
using test_support::HttpReply;
using test_support::ScriptedServer;
using test_support::TempDir;

// Two of the six results are usable. The other four have no name, an ftp feed address, a blank
// feed address, or aren't an object at all.
const char* search_reply = R"({"resultCount":6,"results":[
  {"collectionName":" Alpha Show ","feedUrl":"https://feeds.example.com/alpha#x","artworkUrl600":"https://img.example.com/a600.jpg",
   "artistName":" Ann ","primaryGenreName":"Podcasts","trackCount":12,"releaseDate":"2024-05-01T07:00:00Z"},
  {"trackName":"Only Track","feedUrl":"https://feeds.example.com/track","artworkUrl600":"not a url",
   "artworkUrl100":"https://img.example.com/a100.jpg","primaryGenreName":"podcasts","trackCount":0,"releaseDate":"2024-5-1"},
  {"feedUrl":"https://feeds.example.com/noname"},
  {"collectionName":"Bad feed","feedUrl":"ftp://feeds.example.com/x"},
  {"collectionName":"Blank feed","feedUrl":"  "},
  "not an object"
]})";

TEST(DirectorySearch, RepliesBecomeShows) {
    auto list = parse_search_results(search_reply);
    ASSERT_TRUE(list) << list.error().full();
    EXPECT_EQ(list->skipped, 4u);
    ASSERT_EQ(list->items.size(), 2u);
    // Text is trimmed, the feed address loses its fragment and the date keeps only its day part.
    // The genre "Podcasts" says nothing about a show and is left empty.
    const DirectoryShow alpha{"Alpha Show", "Ann", "https://feeds.example.com/alpha", "https://img.example.com/a600.jpg",
                              std::nullopt, "2024-05-01", 12};
    EXPECT_EQ(list->items[0], alpha);
    // A bad large image doesn't fall back to the smaller one. The genre filter is case-sensitive,
    // so "podcasts" stays, while a count of 0 and a date without leading zeros become empty.
    const DirectoryShow track{"Only Track", "", "https://feeds.example.com/track", std::nullopt, "podcasts",
                              std::nullopt, std::nullopt};
    EXPECT_EQ(list->items[1], track);

    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    // The long text is all spaces, which isn't JSON either, so getting the size error shows that
    // the length is checked before parsing.
    const Case failures[] = {
        {"not json", "{", "invalid search response"},
        {"no results", R"({"resultCount":0})", "search response has no results list"},
        {"too long", std::string(max_search_bytes + 1, ' '), "search response exceeds 2 MiB"},
    };
    for (const auto& c : failures) {
        auto r = parse_search_results(c.text);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
}

TEST(DirectorySearch, RequestAgainstTheLocalDirectory) {
    ScriptedServer server;
    server.on("/search", HttpReply::text(search_reply, "application/json"));
    const std::string host = server.url("");
    auto list = search("  rock, roll & more ", host);
    ASSERT_TRUE(list) << list.error().full();
    EXPECT_EQ(list->items.size(), 2u);
    auto reqs = server.requests_for("/search");
    ASSERT_EQ(reqs.size(), 1u);
    // The query is trimmed first. Inner spaces become "+", and the comma and ampersand are
    // percent-encoded, since a bare "&" would end the term and start a new parameter.
    EXPECT_EQ(reqs[0].target, "/search?term=rock%2C+roll+%26+more&media=podcast&entity=podcast&limit=25");
    // rfind with position 0 can match only at the very start, so this is a prefix test; a missing
    // header becomes an empty string and fails.
    EXPECT_EQ(reqs[0].header("user-agent").value_or("").rfind("Orbelwick/", 0), 0u);

    auto blank = search("  ", host);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().full(), "search query must not be empty");
    // The count is still 1 from the first search, so the blank query was refused before any
    // request went out.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(DirectoryFetch, Failures) {
    ScriptedServer server;
    server.on("/500", HttpReply::status_only(500));
    // The byte E9 at the end opens a longer UTF-8 sequence that never comes, so the body is not
    // valid UTF-8.
    server.on("/latin1", HttpReply::text("caf\xE9"));
    server.on("/big", HttpReply::text(std::string(2000, 'x')));
    server.on("/hop", HttpReply::redirect(302, "/latin1"));
    // A chain from /loop0 to /loop6. Starting at /loop0 takes six redirects, one too many;
    // starting at /loop1 takes five and reaches the "{}" reply.
    for (int i = 0; i < 6; ++i)
        server.on("/loop" + std::to_string(i), HttpReply::redirect(302, "/loop" + std::to_string(i + 1)));
    server.on("/loop6", HttpReply::text("{}"));
    struct Case {
        const char* name;
        std::string path;
        const char* error;
    };
    // These are the outer messages only, so an error status and too many redirects look the same
    // here. The full text is printed if a case fails.
    const Case cases[] = {
        {"error status", "/500", "request podcast directory"},
        {"not utf-8 after a redirect", "/hop", "directory response must be UTF-8"},
        {"over the cap", "/big", "read directory response"},
        {"six redirects", "/loop0", "request podcast directory"},
    };
    for (const auto& c : cases) {
        // The second argument is the size cap in bytes: the 2000-byte body of /big exceeds it, and
        // the other replies stay far below.
        auto r = fetch(server.url(c.path), 1000);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.error) << c.name << ": " << r.error().full();
    }
    EXPECT_TRUE(fetch(server.url("/loop1"), 1000)); // five redirects are followed
}

// Builds a chart reply with one entry per id, nested the way parse_chart reads it. Labels carry
// stray spaces and each entry has two images, so the parser's trimming and its choice of image
// show in the result. No artist is set.
std::string chart_text(const std::vector<std::string>& ids) {
    json::Array entries;
    for (const auto& id : ids) {
        json::Object e;
        json::Object attrs;
        attrs.set("im:id", id);
        json::Object idv;
        idv.set("attributes", std::move(attrs));
        e.set("id", std::move(idv));
        json::Object name;
        name.set("label", " Show " + id + " ");
        e.set("im:name", std::move(name));
        json::Object summary;
        summary.set("label", " Lots\n of \t space ");
        e.set("summary", std::move(summary));
        json::Array images;
        json::Object small, large;
        small.set("label", "https://img.example.com/" + id + "-55.png");
        large.set("label", "https://img.example.com/" + id + "-170.png");
        images.push_back(std::move(small));
        images.push_back(std::move(large));
        e.set("im:image", std::move(images));
        json::Object cat, cattrs;
        cattrs.set("label", " Comedy ");
        cat.set("attributes", std::move(cattrs));
        e.set("category", std::move(cat));
        entries.push_back(std::move(e));
    }
    json::Object feed;
    feed.set("entry", std::move(entries));
    json::Object root;
    root.set("feed", std::move(feed));
    return json::to_text(json::Value(std::move(root)));
}

TEST(DirectoryCharts, ParseChartAndLookup) {
    auto entries = parse_chart(chart_text({"11", "22"}));
    ASSERT_TRUE(entries) << entries.error().full();
    ASSERT_EQ(entries->size(), 2u);
    // The name is trimmed and runs of white space in the summary shrink to one space, but the
    // category is kept as it came, spaces included. The second, larger image is chosen, and the
    // missing artist gives an empty string.
    const ChartEntry first{"11", "Show 11", "", "Lots of space", " Comedy ", "https://img.example.com/11-170.png"};
    EXPECT_EQ((*entries)[0], first);

    // With a single entry the reply may hold an object instead of a list, and it must still count
    // as one entry.
    auto single = parse_chart(R"({"feed":{"entry":{"id":{"attributes":{"im:id":"7"}}}}})");
    ASSERT_TRUE(single);
    EXPECT_EQ(single->size(), 1u);
    // Entries with a missing or empty id are dropped without an error, but a feed with no entry
    // key at all, as below, is one.
    auto no_id = parse_chart(R"({"feed":{"entry":[{"id":{"attributes":{}}},{"id":{"attributes":{"im:id":""}}}]}})");
    ASSERT_TRUE(no_id);
    EXPECT_TRUE(no_id->empty());
    EXPECT_EQ(parse_chart(R"({"feed":{}})").error().full(), "chart response has no entries");

    // Ids may be numbers or strings. For 22 the later row wins, giving the address ending in 22b,
    // and the negative id matches nothing.
    const std::string lookup = R"({"results":[{"collectionId":22,"feedUrl":"https://feeds.example.com/22"},
        {"collectionId":"33","feedUrl":"https://feeds.example.com/33"},
        {"collectionId":22,"feedUrl":"https://feeds.example.com/22b"},
        {"collectionId":-1,"feedUrl":"https://feeds.example.com/neg"}]})";
    auto shows = parse_lookup(chart_text({"11", "22", "33"}), lookup);
    ASSERT_TRUE(shows) << shows.error().full();
    // This is id 11, which is in the chart but has no row in the lookup. The unmatched lookup row
    // isn't counted.
    EXPECT_EQ(shows->skipped, 1u);
    ASSERT_EQ(shows->items.size(), 2u);
    EXPECT_EQ(shows->items[0].id, "22");
    EXPECT_EQ(shows->items[0].feed_url, "https://feeds.example.com/22b");
    EXPECT_EQ(shows->items[1].id, "33");
    EXPECT_EQ(parse_lookup(chart_text({"1"}), "{}").error().full(), "lookup response has no results list");
}

TEST(DirectoryCharts, Genres) {
    EXPECT_EQ(genres().size(), 19u);
    // find_genre gives a null pointer for an unknown id, so the result has to be tested before it
    // is used.
    auto* tech = find_genre(genres(), 1318);
    ASSERT_TRUE(tech);
    EXPECT_EQ(tech->name, "Technology");
    auto* books = find_genre(genres(), 1482);
    ASSERT_TRUE(books);
    EXPECT_EQ(books->name, "Books");
    EXPECT_EQ(find_genre(genres(), 1555)->name, "Wrestling");
    EXPECT_EQ(find_genre(genres(), 9999), nullptr);
}

// A scripted directory, an empty cache folder and a clock that moves only when told to. host is
// initialised from server, so server must be declared before it.
struct ChartDirectory {
    ScriptedServer server;
    TempDir dir;
    // Milliseconds, while the cache file stores whole seconds: 1'700'000'000'000 here is
    // 1'700'000'000 there.
    base::ManualClock clock{1'700'000'000'000};
    std::string host = server.url("");
    ChartDirectory() {
        server.on("/us/rss/toppodcasts/limit=100/json", HttpReply::text(chart_text({"11", "22"}), "application/json"));
        server.on("/us/rss/toppodcasts/limit=50/genre=1318/json", HttpReply::text(chart_text({"22"})));
        // The same reply is sent whatever ids are asked for. The genre chart lists only 22, so the
        // extra row for 11 must not add a show.
        server.on("/lookup", HttpReply::text(R"({"results":[{"collectionId":11,"feedUrl":"https://feeds.example.com/11"},)"
                                             R"({"collectionId":22,"feedUrl":"https://feeds.example.com/22"}]})"));
    }
    Result<DirectoryList<ChartShow>> charts(std::string country, std::optional<std::uint32_t> genre, std::uint32_t limit) {
        return top_charts(dir.path(), country, genre, limit, host, clock);
    }
    // Counts chart requests alone; lookups have no /rss/ in their path.
    std::size_t chart_requests() {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            if (r.path.find("/rss/") != std::string::npos) ++n;
        return n;
    }
};

TEST(DirectoryCharts, FetchesCachesForSixHoursAndFallsBack) {
    ChartDirectory d;
    // The country is trimmed and put in lower case and the limit is cut to 100. Only the path with
    // "us" and limit=100 is scripted, so the call would fail otherwise.
    auto first = d.charts(" US ", std::nullopt, 500);
    ASSERT_TRUE(first) << first.error().full();
    ASSERT_EQ(first->items.size(), 2u);
    EXPECT_EQ(first->items[1].feed_url, "https://feeds.example.com/22");
    auto lookups = d.server.requests_for("/lookup");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].target, "/lookup?id=11%2C22&entity=podcast");
    auto cache = ChartCache::load(d.dir.path(), "us-all-100");
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->fetched_at, 1'700'000'000);
    // Nothing but the cache file itself is left in the folder.
    std::size_t files = 0;
    // A temporary file left over from writing the cache would show up here as a second entry.
    for (const auto& e : std::filesystem::directory_iterator(d.dir.path())) {
        ++files;
        EXPECT_EQ(e.path().filename(), "chart-us-all-100.json");
    }
    EXPECT_EQ(files, 1u);

    // 21599 seconds is one second short of six hours, so the cache still answers. The further 1000
    // ms below makes it exactly 21600, which already counts as expired.
    d.clock.advance_ms(21599 * 1000);
    ASSERT_TRUE(d.charts("us", std::nullopt, 100));
    EXPECT_EQ(d.chart_requests(), 1u);
    d.clock.advance_ms(1000);
    ASSERT_TRUE(d.charts("us", std::nullopt, 100));
    EXPECT_EQ(d.chart_requests(), 2u);

    // Unreachable directory: the cache of any age answers; without one the failure does.
    d.clock.advance_ms(30LL * 24 * 3600 * 1000);
    // An error status is treated like a directory that can't be reached, so the expired cache is
    // used instead of reporting it.
    d.server.on("/us/rss/toppodcasts/limit=100/json", HttpReply::status_only(503));
    auto stale = d.charts("us", std::nullopt, 100);
    ASSERT_TRUE(stale) << stale.error().full();
    EXPECT_EQ(stale->items.size(), 2u);
    // The limit is part of the cache key, so the file for 100 can't answer for 7 and the error
    // reaches the caller.
    auto none = d.charts("us", std::nullopt, 7);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "request podcast directory");
}

TEST(DirectoryCharts, GenreKeyAndArgumentChecks) {
    ChartDirectory d;
    auto tech = d.charts("us", 1318, 50);
    ASSERT_TRUE(tech) << tech.error().full();
    EXPECT_EQ(tech->items.size(), 1u);
    EXPECT_TRUE(ChartCache::load(d.dir.path(), "us-1318-50"));

    // "u1" has the right length but isn't two letters, so both properties are checked.
    for (const char* bad : {"usa", "u1", ""}) {
        auto r = d.charts(bad, std::nullopt, 50);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().full(), "country must be a two-letter code such as \"us\"");
    }
    EXPECT_EQ(d.charts("us", 42, 50).error().full(), "unknown podcast genre id 42");
    // A limit of 0 is a valid request with an empty answer. Together with the refused calls it
    // leaves the request count at the 1 made for the genre chart.
    auto zero = d.charts("us", std::nullopt, 0);
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->items.empty());
    EXPECT_EQ(d.chart_requests(), 1u);
}

TEST(DirectoryCharts, ChartWithoutIdsNeedsNoLookup) {
    ChartDirectory d;
    d.server.on("/gb/rss/toppodcasts/limit=10/json", HttpReply::text(R"({"feed":{"entry":[{"im:name":{"label":"x"}}]}})"));
    auto r = d.charts("gb", std::nullopt, 10);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_TRUE(r->items.empty());
    EXPECT_EQ(r->skipped, 0u);
    EXPECT_TRUE(d.server.requests_for("/lookup").empty());
    // With no ids to look up, an empty reply is stored in place of a real one. A cache file
    // without a lookup text is unusable, so this is what lets the chart be read back.
    EXPECT_EQ(ChartCache::load(d.dir.path(), "gb-all-10")->lookup, R"({"resultCount":0,"results":[]})");
}

// A refresh replaces the cache file by a rename and never rewrites it in place: a second name of
// the old file still reads the complete old answer, so a crash mid-write cannot tear it.
TEST(DirectoryCharts, CacheIsReplacedNotRewritten) {
    ChartDirectory d;
    ASSERT_TRUE(d.charts("us", std::nullopt, 100));
    const auto file = d.dir / "chart-us-all-100.json";
    const auto old_text = test_support::read_file(file);
    // Both names now point to the same file data. Writing in place would change what old-copy
    // reads, while a rename only moves the first name to new data.
    std::filesystem::create_hard_link(file, d.dir / "old-copy");
    // Seven hours is past the six-hour limit, which forces a new fetch and a new cache file.
    d.clock.advance_ms(7LL * 3600 * 1000);
    ASSERT_TRUE(d.charts("us", std::nullopt, 100));
    EXPECT_EQ(d.chart_requests(), 2u);
    EXPECT_EQ(test_support::read_file(d.dir / "old-copy"), old_text);
    // The scripted replies haven't changed, so the texts differ through the stored fetch time
    // alone.
    EXPECT_NE(test_support::read_file(file), old_text);
}

// A cache file that breaks a rule loads as no cache at all. Unknown keys are ignored, but the time
// must be a whole number that isn't negative, and both texts must be strings.
TEST(DirectoryCharts, CacheFileRules) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* text;
        bool usable;
    };
    const Case cases[] = {
        {"complete", R"({"fetched_at":5,"chart":"c","lookup":"l","extra":1})", true},
        {"fraction", R"({"fetched_at":5.5,"chart":"c","lookup":"l"})", false},
        {"negative", R"({"fetched_at":-5,"chart":"c","lookup":"l"})", false},
        {"missing lookup", R"({"fetched_at":5,"chart":"c"})", false},
        {"chart not a string", R"({"fetched_at":5,"chart":1,"lookup":"l"})", false},
        {"torn", R"({"fetched_at":5,"ch)", false},
        {"array", R"([])", false},
    };
    for (const auto& c : cases) {
        test_support::write_file(dir / "chart-xx-all-1.json", c.text);
        EXPECT_EQ(ChartCache::load(dir.path(), "xx-all-1").has_value(), c.usable) << c.name;
    }
    EXPECT_FALSE(ChartCache::load(dir.path(), "missing"));
}

// Characters are counted, not bytes, and white space of any width in these rows is left out. "日本語"
// is nine bytes but three characters and passes; "a" and "b" with a no-break and an ideographic
// space are seven bytes but only two visible characters. That literal is split in two because "b"
// is a hex digit and would be read as part of the escape before it.
TEST(LiveSearch, NeedsThreeVisibleCharactersAndNoPause) {
    using namespace std::chrono;
    const steady_clock::time_point now{seconds(50)};
    struct Case {
        const char* name;
        std::string query;
        bool enabled;
        // The pause ends at this very moment: a value equal to now no longer blocks, and one
        // millisecond later still does. Empty means there is no pause.
        std::optional<steady_clock::time_point> paused_until;
        bool ready;
    } cases[] = {
        {"abc", "abc", true, std::nullopt, true},
        {"two letters three spaces", "ab   ", true, std::nullopt, false},
        {"spaced letters", " a b c ", true, std::nullopt, true},
        {"no-break spaces do not count", "a\xC2\xA0" "b\xE3\x80\x80", true, std::nullopt, false},
        {"three multibyte letters", "日本語", true, std::nullopt, true},
        {"empty", "", true, std::nullopt, false},
        {"off", "abc", false, std::nullopt, false},
        {"paused", "abc", true, now + milliseconds(1), false},
        {"pause over", "abc", true, now, true},
        {"pause in the past", "abc", true, now - seconds(1), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(live_search_ready(c.query, c.enabled, c.paused_until, now), c.ready) << c.name;
    }
}

} // namespace
