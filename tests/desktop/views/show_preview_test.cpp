// The preview page of a directory show: its states, the counts and the show-all controls, the
// subscribe button as the library and the refresh change, and what its clicks do. The page is
// drawn on its own, in a window of its own, over the root view of a real library.

#include "desktop/views/show_preview.hpp"
#include "desktop/desktop_fixture.hpp"
#include "ui/testing/harness.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::PaneFocus;
using desktop::PendingPreviewAction;
using desktop::PreviewAction;
using desktop::ShowPreview;
using desktop::View;
using desktop::testing::DesktopFixture;
using desktop::views::preview_count_text;
using desktop::views::preview_description_folds;
using desktop::views::preview_feed_count_text;
using desktop::views::preview_list_items;
using desktop::views::preview_visible_rows;

constexpr const char* feed_url = "https://sw.example/feed";

// A fetched preview of `episodes` episodes, the newest first; two of them may share a title.
ShowPreview loaded(std::size_t episodes, std::string description = "A weekly look at science.") {
    ShowPreview p;
    p.feed_url = feed_url;
    p.title = "Science Weekly";
    p.author = "A Newspaper";
    p.loading = false;
    worker::PreviewFeed feed;
    feed.finished.title = "Science Weekly";
    feed.finished.author = "A Newspaper";
    feed.finished.description = std::move(description);
    for (std::size_t i = 0; i < episodes; ++i) {
        feed::PreviewEpisode e;
        e.title = i < 2 ? "The same title" : "Episode " + std::to_string(i);
        e.enclosure_url = "https://sw.example/" + std::to_string(i) + ".mp3";
        e.duration_ms = 1'800'000;
        e.published_at = "2024-05-01T00:00:00Z";
        feed.finished.episodes.push_back(e);
    }
    feed.finished.episode_count = episodes + 3; // the feed's own count may differ from the rows
    p.feed = std::move(feed);
    return p;
}

struct PreviewPage {
    DesktopFixture f;
    ui::testing::Harness h{{1000, 2400}};
    PreviewPage() {
        f.start();
        f.discard_jobs();
        desktop::WeakDesktop root = f.view().downgrade();
        h.set_root([this, root](ui::Window& w) {
            return ui::div().size_full().flex_col().child(
                desktop::views::render_show_preview(f.d(), desktop::views::RenderCx{w, root, {}}));
        });
    }
    Desktop& d() { return f.d(); }
    void set(std::optional<ShowPreview> p) {
        d().show_preview = std::move(p);
        h.draw();
    }
    // The ids of the list's items built for the view.
    std::vector<std::string> list_items() {
        std::vector<std::string> out;
        for (const auto& c : h.get("show-preview-episodes").children) out.push_back(c->id);
        return out;
    }
    // Clicks the element `id` inside the element `within` (ids repeat from row to row).
    void click_inside(std::string_view within, std::string_view id) {
        const ui::Node* found = nullptr;
        auto walk = [&](auto&& self, const ui::Node& n) -> void {
            if (found) return;
            if (n.id == id) {
                found = &n;
                return;
            }
            for (const auto& c : n.children) self(self, *c);
        };
        walk(walk, h.get(within));
        ASSERT_TRUE(found) << id << " in " << within;
        const ui::Rect r = found->bounds;
        const ui::Point centre{r.x + r.width / 2, r.y + r.height / 2};
        h.press_at(centre);
        h.release_at(centre);
        h.draw();
    }
};

TEST(ShowPreviewCounts, TextsItemsAndRowsByTheNumberOfEpisodes) {
    struct Case {
        std::size_t episodes;
        bool show_all;
        const char* text;
        std::size_t items;
        std::size_t rows;
    } cases[] = {
        {0, false, "No playable episodes", 0, 0},
        {1, false, "1 episode", 1, 1},
        {10, false, "All 10 episodes", 10, 10},
        {11, false, "10 newest of 11", 11, 10},
        {25, false, "10 newest of 25", 11, 10},
        {25, true, "All 25 episodes", 25, 25},
        {1, true, "1 episode", 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preview_count_text(c.episodes, c.show_all), c.text) << c.episodes << " " << c.show_all;
        EXPECT_EQ(preview_list_items(c.episodes, c.show_all), c.items) << c.episodes << " " << c.show_all;
        EXPECT_EQ(preview_visible_rows(c.episodes, c.show_all), c.rows) << c.episodes << " " << c.show_all;
    }
}

TEST(ShowPreviewCounts, TheFeedsCountBesideTheButtonSaysOneEpisodeInTheSingular) {
    EXPECT_EQ(preview_feed_count_text(0), "0 episodes");
    EXPECT_EQ(preview_feed_count_text(1), "1 episode");
    EXPECT_EQ(preview_feed_count_text(14), "14 episodes");
    PreviewPage page;
    ShowPreview p = loaded(1);
    p.feed->finished.episode_count = 1;
    page.set(std::move(p));
    const std::string header = page.h.text("show-preview-header");
    EXPECT_NE(header.find("Subscribe\ns\n1 episode"), std::string::npos) << header;
    EXPECT_EQ(header.find("1 episodes"), std::string::npos) << header;
}

TEST(ShowPreviewCounts, ADescriptionFoldsAfter140Characters) {
    auto times = [](std::string_view s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    EXPECT_FALSE(preview_description_folds(""));
    EXPECT_FALSE(preview_description_folds(times("a", 140)));
    EXPECT_TRUE(preview_description_folds(times("a", 141)));
    EXPECT_FALSE(preview_description_folds(times("\xc3\xa9", 140))) << "é counts once, not twice";
    EXPECT_TRUE(preview_description_folds(times("\xe6\x97\xa5", 141)));
}

TEST(ShowPreviewPage, LoadingFailedAndEmptyStates) {
    PreviewPage page;
    auto& h = page.h;
    auto& d = page.d();

    page.set(ShowPreview{.feed_url = feed_url, .title = "Science Weekly", .author = "A Newspaper"});
    EXPECT_EQ(h.text("show-preview-loading"), "Loading preview for \"Science Weekly\"…");

    page.set(ShowPreview{.feed_url = feed_url,
                         .title = "Science Weekly",
                         .author = "A Newspaper",
                         .error = "download podcast feed: HTTP 404 Not Found",
                         .loading = false});
    EXPECT_EQ(h.text("show-preview-error"),
              "Could not load show preview\ndownload podcast feed: HTTP 404 Not Found\nRetry\nBack");

    // Retry fetches again with the directory's texts, under a new request number.
    const auto before = d.preview_generation;
    h.click("retry-preview");
    ASSERT_TRUE(d.show_preview);
    EXPECT_TRUE(d.show_preview->loading);
    EXPECT_FALSE(d.show_preview->error);
    EXPECT_EQ(d.show_preview->title, "Science Weekly");
    EXPECT_EQ(d.show_preview->author, "A Newspaper");
    EXPECT_EQ(d.show_preview->request, before + 1);
    EXPECT_EQ(page.f.pending_jobs(), 1u) << "the fetch";
    h.draw();
    EXPECT_TRUE(h.exists("show-preview-loading"));

    // Back closes the preview; its late answer then finds nothing to fill.
    d.show_preview->loading = false;
    d.show_preview->error = "again";
    h.draw();
    h.click("back-from-preview-error");
    EXPECT_FALSE(d.show_preview);

    // Neither loading, nor failed, nor fetched: the filler, and no stale page.
    page.set(ShowPreview{.feed_url = feed_url, .title = "Science Weekly", .loading = false});
    EXPECT_TRUE(h.exists("show-preview-empty"));
    EXPECT_FALSE(h.exists("show-preview-page"));
    page.set(std::nullopt);
    EXPECT_TRUE(h.exists("show-preview-empty"));
}

TEST(ShowPreviewPage, TheListShowsTheNewestTenUntilShowAll) {
    PreviewPage page;
    auto& h = page.h;
    auto& d = page.d();

    page.set(loaded(11));
    EXPECT_EQ(h.text("show-preview-header").find("Science Weekly\nA Newspaper\nA weekly look at science.\nSubscribe\ns\n14 episodes"),
              0u)
        << h.text("show-preview-header");
    EXPECT_FALSE(h.exists("toggle-preview-description")) << "a short description does not fold";
    EXPECT_TRUE(h.text("show-preview-page").find("10 newest of 11\nShow all 11\nPlaying or queueing an episode subscribes you to the show.") !=
                std::string::npos);
    auto items = page.list_items();
    ASSERT_EQ(items.size(), 11u);
    EXPECT_EQ(items.front(), "preview-row-0");
    EXPECT_EQ(items[9], "preview-row-9");
    EXPECT_EQ(items.back(), "show-all-episodes");
    EXPECT_EQ(h.text("show-all-episodes"), "Show all 11 episodes");

    // The keyboard's selection on the show-all row gives it the accent tint and bar.
    d.show_preview->selection = 10;
    h.draw();
    EXPECT_EQ(h.background("show-all-episodes"), theme::rgba_of(d.theme.accent_tint));
    EXPECT_EQ(h.get("show-all-episodes").style.border_color, theme::rgba_of(d.theme.accent));

    h.click("preview-show-all");
    EXPECT_TRUE(d.show_preview->show_all);
    h.draw();
    EXPECT_FALSE(h.exists("preview-show-all"));
    EXPECT_FALSE(h.exists("show-all-episodes"));
    EXPECT_TRUE(h.text("show-preview-page").find("All 11 episodes") != std::string::npos);
    EXPECT_EQ(page.list_items().size(), 11u);
    EXPECT_EQ(page.list_items().back(), "preview-row-10");

    // The list's own show-all row does the same.
    page.set(loaded(25));
    h.click("show-all-episodes");
    EXPECT_TRUE(d.show_preview->show_all);

    // No episodes: the text, an empty list, no button.
    page.set(loaded(0));
    EXPECT_TRUE(h.text("show-preview-page").find("No playable episodes") != std::string::npos);
    EXPECT_FALSE(h.exists("preview-show-all"));
    EXPECT_TRUE(page.list_items().empty());
}

TEST(ShowPreviewPage, TheSubscribeButtonFollowsTheLibraryAndTheRefresh) {
    PreviewPage page;
    auto& h = page.h;
    auto& d = page.d();
    auto button = [&] {
        for (const char* id : {"preview-open-subscribed", "preview-subscribe"})
            if (h.exists(id)) return std::string(id) + ":" + h.text(id);
        return std::string("none");
    };

    page.set(loaded(3));
    EXPECT_EQ(button(), "preview-subscribe:Subscribe\ns");

    d.feeds_in_flight = {feed_url};
    h.draw();
    EXPECT_EQ(button(), "preview-subscribe:Subscribing…");

    // Only the same address byte for byte counts as subscribed; then it wins over the refresh.
    store::SubscriptionSummary other;
    other.id = "o";
    other.feed_url = "https://SW.example/feed/";
    d.subscriptions.push_back(other);
    h.draw();
    EXPECT_EQ(button(), "preview-subscribe:Subscribing…");
    store::SubscriptionSummary same;
    same.id = "s";
    same.feed_url = feed_url;
    d.subscriptions.push_back(same);
    h.draw();
    EXPECT_EQ(button(), "preview-open-subscribed:Subscribed");
    EXPECT_TRUE(h.text("show-preview-page").find("Playing or queueing an episode subscribes you to the show.") !=
                std::string::npos)
        << "the note stays";

    // "Subscribed" leaves the search for the show's page.
    d.search = desktop::SearchState{.query = "science"};
    h.click("preview-open-subscribed");
    EXPECT_FALSE(d.search);
    EXPECT_FALSE(d.show_preview);
    EXPECT_EQ(d.view, View::Sources);
    EXPECT_EQ(d.active_source, "s");
}

TEST(ShowPreviewPage, RowsSelectAndActOnTheirOwnEpisode) {
    PreviewPage page;
    auto& h = page.h;
    auto& d = page.d();
    page.set(loaded(4));

    h.click("preview-row-1");
    EXPECT_EQ(d.show_preview->selection, std::optional<std::size_t>(1));
    EXPECT_EQ(d.focus_pane, PaneFocus::List);

    // Rows 0 and 1 share a title; each plays its own address. Playing subscribes first.
    page.click_inside("preview-row-1", "row-play");
    ASSERT_TRUE(d.pending_preview_action);
    EXPECT_EQ(*d.pending_preview_action,
              (PendingPreviewAction{feed_url, std::string("https://sw.example/1.mp3"), PreviewAction::Play}));
    EXPECT_EQ(d.feeds_in_flight, (std::unordered_set<std::string>{feed_url})) << "the fetched feed is stored";

    // While it is stored, queueing row 0 waits for the same refresh.
    d.show_preview->selection = 0;
    h.draw();
    page.click_inside("preview-row-0", "row-queue");
    EXPECT_EQ(*d.pending_preview_action,
              (PendingPreviewAction{feed_url, std::string("https://sw.example/0.mp3"), PreviewAction::Queue}));
}

TEST(ShowPreviewPage, ALongDescriptionFoldsAndUnfolds) {
    PreviewPage page;
    auto& h = page.h;
    auto& d = page.d();
    page.set(loaded(2, std::string(141, 'x')));
    EXPECT_EQ(h.text("toggle-preview-description"), "Show more");
    h.click("toggle-preview-description");
    EXPECT_TRUE(d.preview_description_expanded);
    h.draw();
    EXPECT_EQ(h.text("toggle-preview-description"), "Show less");
    h.click("toggle-preview-description");
    EXPECT_FALSE(d.preview_description_expanded);
}

// A feed's texts on the page are drawn clean, and a title of a megabyte takes the two lines the
// header has, cut with "…". The loading page quotes the title as one clean line.
TEST(ShowPreviewPage, HostileTextsAreDrawnCleanAndTheTitleKeepsToItsLines) {
    PreviewPage page;
    auto& h = page.h;
    std::string title;
    for (int i = 0; i < (1 << 18); ++i) title += "Title ";
    ShowPreview p = loaded(2, "First\x07 para\u202Egraph\r\nSecond\x1B[2J one " + std::string(200, 'x'));
    p.feed->finished.title = title;
    p.feed->finished.author = "\u202BAda\u202C";
    page.d().preview_description_expanded = true;
    page.set(std::move(p));
    const float line = 1.618f * page.d().theme.text_xl;
    EXPECT_LE(h.bounds("preview-title").height, 2 * line + 1);
    EXPECT_NE(h.text("preview-title").find("\u2026"), std::string::npos);
    const std::string header = h.text("show-preview-header");
    EXPECT_NE(header.find("First paragraph\nSecond[2J one"), std::string::npos) << header.substr(0, 200);
    EXPECT_NE(header.find("Ada"), std::string::npos);
    for (const char* raw : {"\x07", "\x1B", "\r", "\u202E", "\u202B"}) EXPECT_EQ(header.find(raw), std::string::npos) << raw;

    ShowPreview loading;
    loading.feed_url = feed_url;
    loading.title = "Night\x07 \u202EOwls";
    page.set(std::move(loading));
    const std::string shown = h.text("show-preview-loading");
    EXPECT_NE(shown.find("Loading preview for \"Night Owls\""), std::string::npos) << shown;
}

} // namespace
