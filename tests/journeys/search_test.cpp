// Searching: the search box finds episodes of the library as the user types, and the public
// directory (a local one here) for shows, one of which is subscribed to from its result row.

#include "journeys/harness/library_journey.hpp"

#include <fmt/format.h>

namespace journeys {
namespace {

TEST_F(LibraryJourney, SearchesTheLibraryAndTheDirectoryAndSubscribesFromAResult) {
    host.add_show("radio", "Journey Radio", {{"r-2", "Second Signal", 20}, {"r-1", "First Light", 20}});
    host.add_show("hour", "Harbour Hour", {{"h-1", "Low Tide", 20}});
    test_support::ScriptedServer directory;
    directory.on("/us/rss/toppodcasts/limit=50/json", test_support::HttpReply::text(R"({"feed":{"entry":[]}})", "application/json"));
    directory.on("/search", test_support::HttpReply::text(
                                fmt::format(R"({{"resultCount":1,"results":[{{"collectionName":"Harbour Hour","artistName":"Dock Folk",
                                    "feedUrl":"{}","primaryGenreName":"Leisure","trackCount":1}}]}})",
                                            host.feed_url("hour")),
                                "application/json"));

    App& a = app();
    a.env["ORBELWICK_DIRECTORY_URL"] = directory.url("/");
    ASSERT_TRUE(start(a));
    ASSERT_TRUE(subscribe(a, {"radio"}));

    // The library, as the user types.
    press(a, "slash");
    type(a, "signal");
    ASSERT_TRUE(wait_for_text(a, "In Library"));
    ASSERT_TRUE(wait_for_text(a, "Second Signal"));
    shot(a, "library-hits");
    EXPECT_FALSE(shows(a, "First Light")) << "only what matches is listed";

    // The directory, for a show the library lacks.
    press(a, "ctrl+a");
    type(a, "harbour");
    press(a, "Return");
    ASSERT_TRUE(wait_for_text(a, "Dock Folk"));
    ASSERT_FALSE(directory.requests_for("/search").empty());
    EXPECT_NE(directory.requests_for("/search").back().target.find("term=harbour"), std::string::npos);
    shot(a, "directory-hits");
    ASSERT_TRUE(click_text(a, "Subscribe"));
    ASSERT_TRUE(wait_until(a, "the show is subscribed",
                           [&] { return library(a).count("SELECT count(*) FROM subscriptions") == 2; }));
    EXPECT_EQ(library(a).text("SELECT title FROM subscriptions WHERE feed_url = '" + host.feed_url("hour") + "'"),
              "Harbour Hour");
    ASSERT_TRUE(wait_for_text(a, "Subscribed"));
    shot(a, "subscribed-from-the-directory");

    press(a, "Escape");
    ASSERT_TRUE(wait_until(a, "the search is left", [&] { return !shows(a, "Podcast Directory"); }));
    EXPECT_TRUE(shows(a, "Harbour Hour")) << "the sidebar lists the new show";
    ASSERT_TRUE(quit(a));
}

} // namespace
} // namespace journeys
