// Looking before subscribing: a show of the public directory (a local one here) opened from a
// search result and from the Browse chart, read on its preview page (title, author, description,
// newest episodes), left again to where the user came from, subscribed from the page itself, and
// subscribed by queueing one of its episodes.

#include "journeys/harness/directory_server.hpp"
#include "journeys/harness/library_journey.hpp"

#include <fmt/format.h>

namespace journeys {
namespace {

class PreviewJourney : public LibraryJourney {
protected:
    // Three shows on the host, listed by the directory: two that a search for "harbour" finds,
    // one in the chart.
    PreviewJourney() {
        host.add_show("hour", "Harbour Hour",
                      {{"h-3", "Slack Water", 20}, {"h-2", "Spring Tide", 20}, {"h-1", "Rope Knots", 20}},
                      "Tugboats, cranes and the people who keep a small port moving.");
        host.add_show("lights", "Harbour Lights", {{"l-1", "Lamp Room", 20}}, "Keepers of the lighthouse talk shop.");
        host.add_show("lantern", "Lantern Talk", {{"t-2", "Wick Trimming", 20}, {"t-1", "Glass Panes", 20}},
                      "Old lamps and the shops that mend them.");
        directory.add({"101", "Harbour Hour", "Dock Folk", host.feed_url("hour"), "Leisure", 3, false});
        directory.add({"102", "Harbour Lights", "Lamp Keepers", host.feed_url("lights"), "History", 1, false});
        directory.add({"103", "Lantern Talk", "Wick Makers", host.feed_url("lantern"), "Arts", 2, true});
    }

    // Everything right of the sidebar: the preview and the search fill it.
    Rect centre(App& a) {
        const QImage image = capture(a);
        const int width = image.isNull() ? 1600 : image.width();
        const int height = image.isNull() ? 1000 : image.height();
        return {224, 0, std::max(1, width - 224), height};
    }

    // A word shown exactly as given (letter case and punctuation aside), not as part of a longer
    // one: "Subscribe" on the button, not "subscribes" in the sentence under it.
    std::optional<Rect> find_word(App& a, std::string_view word, std::optional<Rect> region = std::nullopt,
                                  Threshold threshold = Threshold::Global) {
        auto plain = [](std::string_view text) {
            std::string out;
            for (char c : text)
                if (std::isalnum(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(std::tolower(c)));
            return out;
        };
        for (const Word& w : read_words(a, region, threshold))
            if (plain(w.text) == plain(word)) return w.box;
        return std::nullopt;
    }

    ::testing::AssertionResult click_word(App& a, std::string_view word, std::optional<Rect> region = std::nullopt,
                                          Threshold threshold = Threshold::Global) {
        std::optional<Rect> box;
        auto found = wait_until(a, fmt::format("the word \"{}\" is shown to click", word),
                                [&] { return (box = find_word(a, word, region, threshold)).has_value(); });
        if (!found) return found << "the window read: " << read_text(a, region);
        click(a, box->x + box->width / 2, box->y + box->height / 2);
        return ::testing::AssertionSuccess();
    }

    std::int64_t subscriptions(App& a) { return library(a).count("SELECT count(*) FROM subscriptions"); }

    DirectoryServer directory;
};

TEST_F(PreviewJourney, PreviewsSearchResultsGoesBackAndSubscribesFromThePreview) {
    App& a = app();
    a.env["ORBELWICK_DIRECTORY_URL"] = directory.url();
    ASSERT_TRUE(start(a));

    press(a, "slash");
    type(a, "harbour");
    press(a, "Return");
    ASSERT_TRUE(wait_for_text(a, "Dock Folk"));
    ASSERT_TRUE(wait_for_text(a, "Lamp Keepers"));
    shot(a, "directory-results");

    // A look at one show, then back to the results: the row's body opens the preview, not its
    // Subscribe button, and looking subscribes to nothing.
    ASSERT_TRUE(click_text(a, "Lamp Keepers", 10s, centre(a)));
    ASSERT_TRUE(wait_for_text(a, "Keepers of the lighthouse"));
    ASSERT_TRUE(wait_for_text(a, "Lamp Room", 10s, centre(a)));
    shot(a, "preview-of-the-lights");
    EXPECT_EQ(host.hits("/lights.xml"), 1u) << "the preview fetched the feed";
    EXPECT_EQ(subscriptions(a), 0) << "a preview subscribes to nothing";
    ASSERT_TRUE(click_text(a, "Results", 10s, centre(a)));
    ASSERT_TRUE(wait_until(a, "the results are back", [&] {
        return shows(a, "Dock Folk", centre(a)) && shows(a, "Lamp Keepers", centre(a)) &&
               !shows(a, "Keepers of the lighthouse");
    }));
    shot(a, "back-at-the-results");

    // The other show's page: everything the feed says about it, and its Subscribe.
    ASSERT_TRUE(click_text(a, "Dock Folk", 10s, centre(a)));
    ASSERT_TRUE(wait_for_text(a, "Tugboats, cranes"));
    for (const char* title : {"Slack Water", "Spring Tide", "Rope Knots"})
        EXPECT_TRUE(wait_for_text(a, title, 10s, centre(a))) << title;
    EXPECT_TRUE(shows(a, "Journey Makers", centre(a))) << "the feed's author";
    EXPECT_TRUE(shows(a, "3 episodes", centre(a)));
    shot(a, "preview-of-the-hour");
    const std::size_t fetched = host.hits("/hour.xml");
    EXPECT_EQ(fetched, 1u);

    ASSERT_TRUE(click_word(a, "Subscribe", centre(a)));
    ASSERT_TRUE(wait_until(a, "the show and its episodes are stored", [&] {
        return subscriptions(a) == 1 && library(a).count("SELECT count(*) FROM episodes") == 3;
    }));
    EXPECT_EQ(library(a).text("SELECT title FROM subscriptions"), "Harbour Hour");
    EXPECT_EQ(library(a).text("SELECT feed_url FROM subscriptions"), host.feed_url("hour"));
    EXPECT_EQ(host.hits("/hour.xml"), fetched) << "subscribing stores the feed the preview fetched";
    // The show's own page opens, and the sidebar lists it.
    ASSERT_TRUE(wait_for_text(a, "Sources", 30s, centre(a)));
    ASSERT_TRUE(wait_for_text(a, "Harbour Hour", 30s, sidebar(a)));
    EXPECT_TRUE(shows(a, "Slack Water", centre(a)));
    shot(a, "subscribed-show-page");
    ASSERT_TRUE(quit(a));
}

TEST_F(PreviewJourney, PreviewsAShowOfTheChartGoesBackAndSubscribesByQueueingAnEpisode) {
    App& a = app();
    a.env["ORBELWICK_DIRECTORY_URL"] = directory.url();
    ASSERT_TRUE(start(a));

    // The chart of Browse opens previews too; Escape goes back to the chart.
    press(a, "5");
    ASSERT_TRUE(wait_for_text(a, "Lantern Talk", 30s, centre(a)));
    shot(a, "browse-chart");
    ASSERT_TRUE(click_text(a, "Lantern Talk", 10s, centre(a)));
    ASSERT_TRUE(wait_for_text(a, "Old lamps and the shops"));
    ASSERT_TRUE(wait_for_text(a, "Wick Trimming", 10s, centre(a)));
    EXPECT_TRUE(shows(a, "Top podcasts", centre(a))) << "the back button names the chart";
    shot(a, "preview-from-the-chart");
    press(a, "Escape");
    ASSERT_TRUE(wait_until(a, "the chart is back", [&] {
        return shows(a, "Lantern Talk", centre(a)) && !shows(a, "Old lamps and the shops");
    }));
    shot(a, "back-at-the-chart");
    EXPECT_EQ(subscriptions(a), 0);

    // Queueing an episode of a preview subscribes to its show first, then opens the show's page
    // at that episode, queued.
    ASSERT_TRUE(click_text(a, "Lantern Talk", 10s, centre(a)));
    std::optional<Rect> row;
    ASSERT_TRUE(wait_until(a, "the preview lists the older episode",
                           [&] { return (row = find_text(a, "Glass Panes", centre(a))).has_value(); }));
    click(a, row->x + row->width / 2, row->y + row->height / 2);
    const Rect band{centre(a).x, row->y - 30, centre(a).width, 118};
    ASSERT_TRUE(click_word(a, "Queue", band, Threshold::Local)); // on the selected row's tint
    ASSERT_TRUE(wait_until(a, "the show is stored and the episode queued", [&] {
        return subscriptions(a) == 1 &&
               library(a).text("SELECT e.title FROM queue_entries q JOIN episodes e ON e.id = q.episode_id") == "Glass Panes";
    }));
    ASSERT_TRUE(wait_for_text(a, "Lantern Talk", 30s, sidebar(a)));
    ASSERT_TRUE(wait_for_text(a, "Queued", 30s, centre(a)));
    shot(a, "queued-from-the-preview");
    ASSERT_TRUE(quit(a));
}

} // namespace
} // namespace journeys
