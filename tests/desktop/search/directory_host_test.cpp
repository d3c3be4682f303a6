// The public directory's address comes from ORBELWICK_DIRECTORY_URL when it is set: the chart of
// the Browse view and the directory search both go there.

#include "desktop/desktop_fixture.hpp"

#include "desktop/search/navigation.hpp"
#include "support/http_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using desktop::testing::DesktopFixture;

constexpr const char* one_show = R"({"resultCount":1,"results":[{"collectionName":"Local Show","artistName":"Someone",
    "feedUrl":"https://feeds.example/local.xml","primaryGenreName":"Technology","trackCount":3}]})";

TEST(DirectoryHost, ChartsAndSearchesGoToTheDirectoryOfTheEnvironment) {
    test_support::ScriptedServer directory;
    directory.on("/us/rss/toppodcasts/limit=50/json", test_support::HttpReply::text(R"({"feed":{"entry":[]}})", "application/json"));
    directory.on("/search", test_support::HttpReply::text(one_show, "application/json"));

    DesktopFixture f;
    // No chart cached by an earlier run answers instead of the directory.
    ::setenv("XDG_CACHE_HOME", (f.dir / "cache").c_str(), 1);
    f.env["ORBELWICK_DIRECTORY_URL"] = "  " + directory.url("/") + "  "; // blanks and a trailing slash go
    f.start();
    f.run_jobs(); // the chart of the first view
    EXPECT_FALSE(directory.requests_for("/us/rss/toppodcasts/limit=50/json").empty())
        << "the chart was asked of the local directory";

    f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) { desktop::search_directory(d, "local", true, cx); });
    f.run_jobs();
    const auto searches = directory.requests_for("/search");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_NE(searches[0].target.find("term=local"), std::string::npos) << searches[0].target;
    f.poll();
    ASSERT_TRUE(f.d().search);
    EXPECT_EQ(f.d().search->directory_results.size(), 1u);
}

TEST(DirectoryHost, WithoutTheVariableTheDirectoryIsItsOwnHost) {
    desktop::DesktopDeps deps;
    EXPECT_EQ(desktop::directory_host(deps), "https://itunes.apple.com");
    deps.environment = [](std::string_view) -> std::optional<std::string> { return " "; };
    EXPECT_EQ(desktop::directory_host(deps), "https://itunes.apple.com") << "a blank value is no address";
}

} // namespace
