#include "desktop/desktop_fixture.hpp"

#include "desktop/library/show_view.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "support/http_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ui/input.hpp"
#include "ui/window.hpp"

#include <functional>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::View;
using desktop::testing::DesktopFixture;

// Three shows: one with a started episode, one with a new one, one played through.
constexpr const char* three_shows = R"sql(
    INSERT INTO subscriptions (id, feed_url, title) VALUES
      ('started', 'https://s.example/f', 'Started'), ('fresh', 'https://f.example/f', 'Fresh'),
      ('done', 'https://d.example/f', 'Done');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, played, current) VALUES
      ('s1', 'started', '1', 'Started one', 'https://s.example/1.mp3', '2024-01-01T00:00:00+00:00', 1, 0),
      ('s2', 'started', '2', 'Started two', 'https://s.example/2.mp3', '2024-02-01T00:00:00+00:00', 1, 0),
      ('f1', 'fresh', '1', 'Fresh one', 'https://f.example/1.mp3', '2024-03-01T00:00:00+00:00', 0, 1),
      ('d1', 'done', '1', 'Done one', 'https://d.example/1.mp3', '2024-04-01T00:00:00+00:00', 1, 1);
    INSERT INTO playback_checkpoints (episode_id, session_id, position_ms, updated_at) VALUES
      ('s1', 's', 4000, '2024-05-01T00:00:00.000Z'), ('f1', 's', 9000, '2024-05-02T00:00:00.000Z');
)sql";

void show(DesktopFixture& f, View view, std::optional<std::string> id = std::nullopt) {
    f.update([&](Desktop& d, DesktopCx& cx) { desktop::show_view(d, view, std::move(id), cx); });
}

TEST(ShowView, AShowPageOpensOnCurrentWhenThereIsSomethingToContinueOrNew) {
    DesktopFixture f;
    f.exec(three_shows);
    f.start();
    auto& d = f.d();
    struct Case {
        const char* show;
        bool current;
    } cases[] = {{"started", true}, {"fresh", true}, {"done", false}};
    for (const auto& c : cases) {
        d.current_only = !c.current;
        show(f, View::Sources, c.show);
        EXPECT_EQ(d.current_only, c.current) << c.show;
        EXPECT_EQ(d.active_source, c.show);
        ASSERT_TRUE(d.active_source_settings) << c.show;
        EXPECT_EQ(d.active_source_settings->first, c.show);
    }
    // Other views keep the filter as it is.
    d.current_only = true;
    show(f, View::Queue);
    EXPECT_TRUE(d.current_only);
    EXPECT_FALSE(d.active_source);
    EXPECT_FALSE(d.active_source_settings);
}

TEST(ShowView, SelectsTheFirstRowAndDropsWhatBelongedToTheOldView) {
    DesktopFixture f;
    f.exec(three_shows);
    f.start();
    auto& d = f.d();
    d.pending_unsubscribe = "fresh";
    d.compact_detail_open = true;
    d.add_feed_open = true;
    show(f, View::Sources, "fresh");
    EXPECT_FALSE(d.pending_unsubscribe);
    EXPECT_FALSE(d.compact_detail_open);
    EXPECT_TRUE(d.add_feed_open) << "the grid of shows keeps the add-feed form";
    ASSERT_FALSE(d.episode_list.empty());
    EXPECT_EQ(d.selected_episode, d.episode_list.front().id);

    show(f, View::Continue);
    EXPECT_FALSE(d.add_feed_open);
    ASSERT_EQ(d.episode_list.size(), 1u);
    EXPECT_EQ(d.selected_episode, "f1");
    show(f, View::Saved);
    EXPECT_TRUE(d.episode_list.empty());
    EXPECT_FALSE(d.selected_episode);
}

TEST(ShowView, TheShowSettingsPanelStaysOnlyOnTheSameShowsPage) {
    DesktopFixture f;
    f.exec(three_shows);
    f.start();
    auto& d = f.d();
    struct Case {
        View view;
        std::optional<std::string> show;
        bool stays;
    } cases[] = {
        {View::Sources, "fresh", true}, {View::Sources, "done", false}, {View::Queue, "fresh", false}, {View::Sources, std::nullopt, false}};
    for (const auto& c : cases) {
        show(f, View::Sources, "fresh");
        d.show_settings_open = true;
        show(f, c.view, c.show);
        EXPECT_EQ(d.show_settings_open, c.stays) << c.show.value_or("(no show)");
    }
    // No show before and after counts as the same.
    show(f, View::Sources);
    d.show_settings_open = true;
    show(f, View::Sources);
    EXPECT_TRUE(d.show_settings_open);
}

TEST(ShowView, OpeningACaughtUpShowUnfoldsTheCaughtUpGroup) {
    DesktopFixture f;
    f.exec(three_shows);
    f.start();
    auto& d = f.d();
    d.caught_up_collapsed = true;
    show(f, View::Sources, "fresh");
    EXPECT_TRUE(d.caught_up_collapsed) << "a show with new episodes is not in the group";
    show(f, View::Sources, "done");
    EXPECT_FALSE(d.caught_up_collapsed);
}

TEST(ShowView, BrowseLoadsTheChartOnlyWhenNoneIsShownOrLoading) {
    DesktopFixture f;
    f.exec(three_shows);
    f.start();
    auto& d = f.d();
    const auto first = d.chart_generation;
    show(f, View::Browse);
    EXPECT_EQ(d.chart_generation, first + 1);
    d.chart_loading = true;
    show(f, View::Browse);
    EXPECT_EQ(d.chart_generation, first + 1) << "loading: nothing new starts";
    d.chart_loading = false;
    d.browse.chart_entries.push_back({.name = "Shown"});
    show(f, View::Browse);
    EXPECT_EQ(d.chart_generation, first + 1);
}

TEST(AddFeed, ABadAddressReplacesTheErrorAndStartsNothing) {
    struct Case {
        const char* typed;
        const char* error;
    } cases[] = {
        {"ftp://files.example/feed.xml", "only HTTP and HTTPS feed/media URLs are supported"},
        {"https://user:secret@example.com/feed", "URLs with embedded credentials are not supported"},
        {"", nullptr},
        {"feeds.example.com/rss", nullptr},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        f.start();
        f.discard_jobs();
        auto& d = f.d();
        d.status.error = "Download failed: disk full";
        d.status.notice = "Feeds are already loading.";
        text_input::set_text(d.add_feed_input, c.typed);
        f.update([](Desktop& desk, DesktopCx& cx) { desktop::add_feed_by_url(desk, cx); });
        ASSERT_TRUE(d.status.error) << c.typed;
        if (c.error) {
            EXPECT_EQ(d.status.error, c.error);
        }
        EXPECT_EQ(d.status.error->find("disk full"), std::string::npos) << "replaced, not appended: " << *d.status.error;
        EXPECT_EQ(d.status.notice, "Feeds are already loading.");
        EXPECT_EQ(d.add_feed_input.read().content, c.typed) << "the input keeps its text";
        EXPECT_EQ(f.pending_jobs(), 0u) << c.typed;
        EXPECT_FALSE(d.open_after_refresh);
    }
}

// A feed of `episodes` numbered episodes, one second apart, whose audio the server itself serves.
std::string numbered_rss(test_support::ScriptedServer& server, int episodes) {
    std::string items;
    items.reserve(static_cast<std::size_t>(episodes) * 200);
    for (int i = 0; i < episodes; ++i)
        items += fmt::format("<item><title>Episode {0}</title><guid>p{0}</guid><pubDate>Mon, 01 Jan 2024 {1:02}:{2:02}:{3:02} GMT"
                             "</pubDate><enclosure url=\"{4}\" type=\"audio/mpeg\"/></item>",
                             i, i / 3600, i / 60 % 60, i % 60, server.url(fmt::format("/audio/{}.mp3", i)));
    return "<rss version=\"2.0\"><channel><title>Big show</title>" + items + "</channel></rss>";
}

// A large feed's store changes too many rows for the lists to read them one by one on the window's
// thread, so they are read again on a worker: the show page opens all the same, and lists the show
// once they come.
TEST(AddFeed, AShowAddedByItsAddressOpensItsPageWhateverItsSize) {
    for (const int episodes : {3'000, 10'000}) {
        SCOPED_TRACE(episodes);
        test_support::ScriptedServer server;
        server.on("/feed.xml", test_support::HttpReply::text(numbered_rss(server, episodes), "application/rss+xml"));
        server.on("/audio/" + std::to_string(episodes - 1) + ".mp3", test_support::HttpReply::text("ID3", "audio/mpeg"));
        DesktopFixture f;
        f.start();
        f.discard_jobs();
        auto& d = f.d();
        f.update([](Desktop& desk, DesktopCx& cx) { desktop::open_add_feed(desk, cx); });
        text_input::set_text(d.add_feed_input, server.url("/feed.xml"));
        f.update([](Desktop& desk, DesktopCx& cx) { desktop::add_feed_by_url(desk, cx); });
        ASSERT_EQ(f.pending_jobs(), 1u);
        f.run_jobs();
        f.poll();
        ASSERT_FALSE(d.status.error) << *d.status.error;
        EXPECT_EQ(d.status.notice, fmt::format("Big show · {} episodes · 0 skipped", episodes));
        EXPECT_EQ(d.view, View::Sources);
        EXPECT_FALSE(d.add_feed_open);
        EXPECT_EQ(d.add_feed_input.read().content, "");
        ASSERT_TRUE(d.active_source) << "the show page opens at once";
        const std::string show = *d.active_source;
        EXPECT_TRUE(d.library_loading) << "thousands of new rows are read on a worker, not on the window's thread";
        EXPECT_TRUE(d.episode_list.empty()) << "the page waits for them";
        // The lists a worker reads, then the newest episode's download.
        for (int round = 0; round < 4 && f.pending_jobs() > 0; ++round) {
            f.run_jobs();
            f.poll();
        }
        EXPECT_FALSE(d.library_loading);
        EXPECT_EQ(d.active_source, show) << "the page stays open once the lists come";
        ASSERT_EQ(d.subscriptions.size(), 1u);
        EXPECT_EQ(d.subscriptions[0].id, show);
        EXPECT_TRUE(d.current_only) << "a new show opens on its newest episode";
        ASSERT_EQ(d.episode_list.size(), 1u);
        EXPECT_EQ(d.episode_list.front().title, fmt::format("Episode {}", episodes - 1));
        EXPECT_EQ(d.selected_episode, d.episode_list.front().id);
        EXPECT_EQ(server.requests_for("/audio/" + std::to_string(episodes - 1) + ".mp3").size(), 1u) << "its download";
    }
}

// Input as the window system delivers it: events one after another with no frame drawn between
// them (a fast typist, or keys queued behind the click that opened the form).
struct Unsettled {
    DesktopFixture& f;
    void key(std::string_view keystroke, std::optional<std::string> typed = std::nullopt) {
        auto k = ui::Keystroke::parse(keystroke);
        ASSERT_TRUE(k) << keystroke;
        k->key_char = std::move(typed);
        f.h().window().dispatch_key_down({*k, false});
    }
    void type(std::string_view text) {
        for (char c : text) {
            ui::Keystroke k;
            k.key = std::string(1, c);
            k.key_char = k.key;
            f.h().window().dispatch_key_down({k, false});
        }
    }
    void click(std::string_view id) {
        const ui::Point p = f.h().bounds(id).center();
        f.h().window().dispatch_mouse_down({ui::MouseButton::Left, p, {}, 0});
        f.h().window().dispatch_mouse_up({ui::MouseButton::Left, p, {}, 1});
    }
};

constexpr std::string_view typed_address = "http://a.example/p/feed.xml";

TEST(AddFeedFocus, KeysTypedRightAfterTheFormOpensGoIntoItsField) {
    struct Case {
        const char* name;
        std::function<void(DesktopFixture&, Unsettled&)> open;
    } cases[] = {
        {"the toolbar's button",
         [](DesktopFixture& f, Unsettled& u) {
             show(f, View::Sources);
             u.click("toolbar-add-feed");
         }},
        {"the chord on a show page",
         [](DesktopFixture& f, Unsettled& u) {
             show(f, View::Sources, "fresh");
             u.key("secondary-shift-a");
         }},
        {"the chord in Continue", [](DesktopFixture& f, Unsettled& u) {
             show(f, View::Continue);
             u.key("secondary-shift-a");
         }},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        f.exec(three_shows);
        f.start();
        f.discard_jobs();
        Unsettled u{f};
        c.open(f, u);
        u.type(typed_address); // `h`, `t`, `p` and `/` are shortcuts of the window too
        f.h().settle();
        auto& d = f.d();
        EXPECT_TRUE(d.add_feed_open) << c.name;
        EXPECT_EQ(d.add_feed_input.read().content, typed_address) << c.name;
        EXPECT_FALSE(d.search) << c.name << ": the search box took the keys";
        EXPECT_EQ(d.search_input.read().content, "") << c.name;
        EXPECT_EQ(d.view, View::Sources) << c.name;
    }
}

TEST(AddFeedFocus, WhenTheFormClosesUnderTheKeyboardTheShortcutsWorkAgain) {
    DesktopFixture f;
    f.exec(three_shows);
    f.start();
    f.h().app().bind_keys(text_input::key_bindings()); // as the program binds them
    f.discard_jobs();
    auto& d = f.d();
    show(f, View::Continue);
    f.h().key("secondary-shift-a");
    f.h().type("http://x.example/feed");
    ASSERT_TRUE(f.h().window().is_focused(d.add_feed_input.read().focus_handle));
    // A show added from the form: its page opens and the form goes, as a refresh result does.
    f.update([](Desktop& desk, DesktopCx& cx) {
        desk.add_feed_open = false;
        desk.active_source = "fresh";
        text_input::set_text(desk.add_feed_input, "");
        cx.notify();
    });
    EXPECT_FALSE(f.h().exists("add-feed-form"));
    EXPECT_TRUE(f.h().window().is_focused(d.focus)) << "the keyboard is back with the window";

    f.h().key("secondary-shift-a");
    EXPECT_TRUE(d.add_feed_open) << "the chord opens the form again";
    EXPECT_TRUE(f.h().exists("add-feed-form"));
    f.h().type("https://b.example/rss");
    EXPECT_EQ(d.add_feed_input.read().content, "https://b.example/rss");

    // Escape in the field closes the form and gives the keys back to the window.
    ASSERT_TRUE(f.h().window().is_focused(d.add_feed_input.read().focus_handle));
    const bool consumed = f.h().key("escape");
    EXPECT_TRUE(consumed);
    EXPECT_FALSE(d.add_feed_open);
    EXPECT_FALSE(f.h().exists("add-feed-form"));
    EXPECT_TRUE(f.h().window().is_focused(d.focus));
    f.h().key("2");
    EXPECT_EQ(d.view, View::Queue) << "a shortcut works at once";
}

} // namespace
