// Moving subscriptions in and out as OPML through the desktop's file chooser: an import
// subscribes to every feed that answers and says what it did; an export writes a file that
// another library imports to the same shows.

#include "journeys/harness/file_chooser.hpp"
#include "journeys/harness/journey.hpp"
#include "journeys/harness/podcast_server.hpp"

#include <fmt/format.h>

#include <fstream>

namespace journeys {
namespace {

TEST_F(Journey, ImportsAnOpmlFileAndExportsItAgain) {
    PodcastServer host(root() / "host");
    host.add_show("radio", "Journey Radio", {{"r-2", "Second Signal", 20}, {"r-1", "First Light", 20}});
    host.add_show("hour", "Harbour Hour", {{"h-1", "Low Tide", 20}});
    FileChooser chooser(bus_address());

    const fs::path chosen = root() / "my shows.opml";
    {
        std::ofstream out(chosen);
        out << fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<opml version="2.0"><head><title>Shows</title></head><body>
  <outline text="Journey Radio" type="rss" xmlUrl="{}"/>
  <outline text="Somewhere" title="Gone" type="rss" xmlUrl="{}"/>
  <outline text="Harbour Hour" type="rss" xmlUrl="{}"/>
</body></opml>
)",
                           host.feed_url("radio"), host.http().url("/gone.xml"), host.feed_url("hour"));
    }

    App& a = app();
    ASSERT_TRUE(start(a));
    chooser.pick(chosen);
    press(a, "ctrl+shift+i");
    ASSERT_TRUE(wait_for_text(a, "2 added"));
    shot(a, "imported");
    EXPECT_TRUE(shows(a, "1 failed")) << read_text(a);
    EXPECT_TRUE(shows(a, "Journey Radio"));
    EXPECT_TRUE(shows(a, "Harbour Hour"));
    EXPECT_EQ(library(a).count("SELECT count(*) FROM subscriptions"), 2);
    EXPECT_EQ(library(a).count("SELECT count(*) FROM episodes"), 3);
    ASSERT_FALSE(chooser.asked().empty());
    EXPECT_EQ(chooser.asked().back().method, "OpenFile");

    // The same file again adds nothing.
    press(a, "ctrl+shift+i");
    ASSERT_TRUE(wait_for_text(a, "2 already subscribed"));
    EXPECT_EQ(library(a).count("SELECT count(*) FROM subscriptions"), 2);

    // A cancelled chooser changes nothing and says nothing went wrong.
    chooser.pick(std::nullopt);
    press(a, "ctrl+shift+e");
    ASSERT_TRUE(wait_until(a, "the chooser is asked to save", [&] { return chooser.asked().back().method == "SaveFile"; }));

    const fs::path exported = root() / "out" / "exported.opml";
    fs::create_directories(exported.parent_path());
    chooser.pick(exported);
    press(a, "ctrl+shift+e");
    ASSERT_TRUE(wait_until(a, "the export is written", [&] { return fs::exists(exported); }));
    EXPECT_EQ(chooser.asked().back().suggested_name, "orbelwick-subscriptions.opml");
    ASSERT_TRUE(wait_for_text(a, "Exported subscriptions"));
    shot(a, "exported");
    const std::string text = test_support::read_file(exported);
    EXPECT_NE(text.find(host.feed_url("radio")), std::string::npos) << text;
    EXPECT_NE(text.find(host.feed_url("hour")), std::string::npos) << text;
    EXPECT_EQ(text.find("gone.xml"), std::string::npos) << "only subscriptions are exported";
    ASSERT_TRUE(quit(a));

    // Another library takes the exported file in as the same two shows.
    App& b = app("b");
    ASSERT_TRUE(start(b));
    chooser.pick(exported);
    press(b, "ctrl+shift+i");
    ASSERT_TRUE(wait_for_text(b, "2 added"));
    shot(b, "b-imported");
    EXPECT_EQ(library(b).rows("SELECT feed_url FROM subscriptions ORDER BY feed_url"),
              library(a).rows("SELECT feed_url FROM subscriptions ORDER BY feed_url"));
    ASSERT_TRUE(quit(b));
}

} // namespace
} // namespace journeys
