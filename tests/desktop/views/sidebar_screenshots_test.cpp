// The whole window with real text, light and dark, wide and narrow, saved as PNG files for
// people to look at (ORBELWICK_SCREENSHOT_DIR, else the working folder): the sidebar with its
// groups, a show's context menu, search results of every section, and a show's preview.

#include "desktop/views/screenshots.hpp"
#include "desktop/shell/context_menu.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "desktop/desktop_fixture.hpp"
#include "ui/qt/offscreen.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::testing::DesktopFixture;

// Six shows cover the sidebar's row states: 'd' is pinned, 'a' has two unplayed episodes, 'c' and
// 'e' have only played ones, and 'b' has a stored refresh error. The titles mix one that is too
// long, accented and Greek letters and a lower-case start. Subscriptions are inserted first
// because every later row refers to them by id; the other tests here also use those ids, so rename
// them together.
constexpr const char* library = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
      ('a', 'https://a.example/feed', 'The Science Hour', '', ''),
      ('b', 'https://b.example/feed', 'Morning Tech Briefing with a title long enough to be cut', '', ''),
      ('c', 'https://c.example/feed', 'Café Conversations', '', ''),
      ('d', 'https://d.example/feed', 'History Lessons', '', ''),
      ('e', 'https://e.example/feed', 'Ωmega Physics', '', ''),
      ('f', 'https://f.example/feed', 'apple orchard stories', '', '');
    INSERT INTO subscription_settings (subscription_id, pinned) VALUES ('d', 1);
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current) VALUES
      ('a1', 'a', '1', 'Black holes, explained', 'https://a.example/1.mp3', '2024-05-01T00:00:00+00:00', '', 'Where light goes', 0, 1),
      ('a2', 'a', '2', 'The science of sleep', 'https://a.example/2.mp3', '2024-05-08T00:00:00+00:00', '', 'Why we dream', 0, 1),
      ('b1', 'b', '1', 'Keyboards of the future', 'https://b.example/1.mp3', '2024-03-01T00:00:00+00:00', '', '', 0, 1),
      ('c1', 'c', '1', 'Espresso science', 'https://c.example/1.mp3', '2024-02-01T00:00:00+00:00', '', '', 1, 1),
      ('d1', 'd', '1', 'Rome', 'https://d.example/1.mp3', '2023-02-01T00:00:00+00:00', '', '', 0, 1),
      ('e1', 'e', '1', 'Quanta', 'https://e.example/1.mp3', '2023-02-01T00:00:00+00:00', '', '', 1, 1);
    INSERT INTO feed_refresh_state (subscription_id, last_attempt_at, error) VALUES ('b', 'now', 'HTTP 500');
)sql";

using desktop::testing::shot_path;

// Copies the episode with this id out of d.episodes, so it has to run after the fixture has
// started and read the library. An id that is not there raises no error: the hit keeps a default
// episode and the picture shows a blank row.
library_search::LibrarySearchHit hit(const Desktop& d, std::string_view id, library_search::SearchMatch m,
                                     std::optional<std::string> snippet = std::nullopt) {
    library_search::LibrarySearchHit h;
    for (const auto& e : d.episodes) {
        if (e.id == id) h.episode = e;
    }
    h.matched = m;
    h.snippet = std::move(snippet);
    return h;
}

// An absent genre or track count stays nullopt, so the row is drawn without that value. The
// release date is the same for every result.
directory::DirectoryShow directory_show(std::string title, std::string artist, std::string feed, std::optional<std::string> genre,
                                        std::optional<std::uint32_t> tracks) {
    directory::DirectoryShow s;
    s.title = std::move(title);
    s.artist = std::move(artist);
    s.feed_url = std::move(feed);
    s.genre = std::move(genre);
    s.track_count = tracks;
    s.release_date = "2024-05-02";
    return s;
}

} // namespace

// (dark, wide)
class SidebarShots : public desktop::testing::ScreenshotTest<std::tuple<bool, bool>> {
protected:
    // One call makes one picture in a fresh fixture, so several calls in a test share no state.
    // `open` runs inside an update and needs no notify of its own; `after` runs outside any
    // update, so it can press, poll and start updates itself, and must notify for what it changes
    // there.
    void shoot(const std::string& name, const std::function<void(Desktop&, DesktopCx&)>& open,
               const std::function<void(DesktopFixture&)>& after = {}) {
        const auto [dark, wide] = GetParam();
        DesktopFixture f(wide ? ui::Size{1220, 800} : ui::Size{800, 640}, ui::qt::real_text_shaper());
        // The rows go in before start, so that the start already reads the full library.
        f.exec(library);
        f.start();
        f.update([&](Desktop& d, DesktopCx& cx) {
            desktop::testing::choose_theme(d, dark);
            open(d, cx);
            cx.notify();
        });
        // An empty std::function throws when called, hence the test for shots that pass no second
        // step.
        if (after) after(f);
        // Drawn once more here, so the saved picture includes whatever `after` changed.
        f.h().draw();
        // The suffixes keep the four modes apart: "sidebar" with dark and narrow becomes
        // "sidebar-dark-narrow". A failed save is reported, and the test goes on to its next shot.
        EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path(name + (dark ? "-dark" : "-light") + (wide ? "-wide" : "-narrow"))));
    }
};

TEST_P(SidebarShots, Sidebar) {
    shoot("sidebar", [](Desktop& d, DesktopCx& cx) {
        // Opening show 'a' gives its row the active mark. The focus is set afterwards, so the
        // sidebar has it whatever pane show_view leaves focused.
        desktop::show_view(d, desktop::View::Sources, std::string("a"), cx);
        d.focus_pane = desktop::PaneFocus::Sidebar;
        // With a single library the switcher is not drawn while folded; a second one, known only
        // to the server, gives it something to list.
        d.registry.server_only.push_back({.id = "srv", .name = "Work laptop"});
        d.library_switcher_open = true;
    });
}

TEST_P(SidebarShots, ContextMenu) {
    // Nothing is prepared in the first step: the row's place is known only once the window has
    // been laid out, so all the work is in the second.
    shoot(
        "context-menu", [](Desktop&, DesktopCx&) {},
        [](DesktopFixture& f) {
            const ui::Rect row = f.h().bounds("sidebar-show-a");
            // Right press 60 units in from the row's left edge and halfway down its height, well
            // inside the row.
            f.h().press_at({row.x + 60, row.y + row.height / 2}, ui::MouseButton::Right);
            // The pointer goes on into the menu; the row keeps its mark.
            if (f.h().exists("context-menu-item-1")) f.h().hover("context-menu-item-1");
            // This has to follow the press: opening the menu selects item 0 and clears
            // pending_unsubscribe, so values set earlier would be lost. It also needs the menu to
            // be open, since it writes through d.context_menu.
            f.update([](Desktop& d, DesktopCx& cx) {
                d.context_menu->selected = 2;
                // The same id as the menu's show, so the picture has the unsubscribe entry waiting
                // for its second press.
                d.pending_unsubscribe = "a";
                cx.notify();
            });
        });
}

TEST_P(SidebarShots, SearchResults) {
    // The box shows the query: its edit is answered first, then the results below replace its answer.
    shoot(
        "search-results", [](Desktop& d, DesktopCx&) { text_input::set_text(d.search_input, "science"); },
        [](DesktopFixture& f) {
            // Settle and poll let the answer to the edit arrive now; arriving later, it could
            // overwrite the results set below.
            f.h().settle();
            f.poll();
            f.update([](Desktop& d, DesktopCx& cx) {
                using library_search::SearchMatch;
                desktop::SearchState s;
                // The same word as in the search box, so that box and results agree in the
                // picture.
                s.query = "science";
                // One hit for each way to match: a2 by its own title, a1 only because its show is
                // "The Science Hour", and b1 by its text, the one hit with a snippet. c1 matches
                // by title too, but is already played.
                s.local_hits = {hit(d, "a2", SearchMatch::Title), hit(d, "a1", SearchMatch::ShowTitle),
                                hit(d, "c1", SearchMatch::Title),
                                hit(d, "b1", SearchMatch::Text, "…a short history of the science behind the keys we type on…")};
                // The first result has the feed address of subscribed show 'a', the second has a
                // single episode, and the third lacks artist, genre and count.
                s.directory_results = {
                    directory_show("The Science Hour", "Public Radio", "https://a.example/feed", "Science", 240),
                    directory_show("Science Weekly", "A Newspaper", "https://sw.example/feed", "Science", 1),
                    directory_show("Science Vs", "", "https://sv.example/feed", std::nullopt, std::nullopt),
                };
                // Marks the third directory result, matched by its feed address, as being loaded.
                d.feeds_in_flight = {"https://sv.example/feed"};
                // Replaces the whole search state, so nothing of the earlier answer is left beside
                // these rows.
                d.search = std::move(s);
                d.search_selection = 4;
                d.focus_pane = desktop::PaneFocus::List;
                cx.notify();
            });
        });
}

TEST_P(SidebarShots, ShowPreview) {
    shoot("show-preview", [](Desktop& d, DesktopCx&) {
        desktop::ShowPreview p;
        p.feed_url = "https://sw.example/feed";
        p.title = "Science Weekly";
        p.author = "A Newspaper";
        // Set by hand, because no job runs to finish this preview; the feed below stands for its
        // answer.
        p.loading = false;
        worker::PreviewFeed feed;
        feed.finished.title = "Science Weekly";
        feed.finished.author = "A Newspaper";
        feed.finished.description =
            "Every week the science desk looks at the research that matters: new discoveries, old puzzles and the people "
            "behind them, with interviews, field recordings and the occasional experiment in the studio.";
        // Counts down from the newest: i = 0 gives "Episode 14" and i = 13 gives "Episode 1".
        for (int i = 0; i < 14; ++i) {
            feed::PreviewEpisode e;
            e.title = "Episode " + std::to_string(14 - i) + ": what the week in science brought";
            // Numbered by i and not by the episode number, which still gives each episode its own
            // address.
            e.enclosure_url = "https://sw.example/" + std::to_string(i) + ".mp3";
            e.summary = "Our reporters on the stories of the week.";
            // From 30 minutes (1,800,000 ms) for the first row, one minute more for each, to 43
            // minutes for the last.
            e.duration_ms = 1'800'000 + i * 60'000;
            e.published_at = "2024-05-" + std::to_string(20 - i) + "T00:00:00Z";
            feed.finished.episodes.push_back(e);
        }
        // Kept apart from the episode list, so it has to be changed together with the loop's
        // bound.
        feed.finished.episode_count = 14;
        p.feed = std::move(feed);
        p.selection = 1;
        d.show_preview = std::move(p);
        // The search stays set beneath the preview, with a query and no results.
        d.search = desktop::SearchState{.query = "science"};
    });
}

TEST_P(SidebarShots, ShowPreviewStates) {
    // A long description unfolded: the header stops at half the page and scrolls on its own.
    shoot("show-preview-expanded", [](Desktop& d, DesktopCx&) {
        desktop::ShowPreview p{.feed_url = "https://x.example/f", .title = "Long Talk", .loading = false};
        worker::PreviewFeed feed;
        feed.finished.title = "Long Talk";
        feed.finished.author = "Someone Who Talks";
        // Twelve copies of a 79-character sentence, about 950 characters in all.
        for (int i = 0; i < 12; ++i)
            feed.finished.description += "A paragraph about what the show covers, who speaks and how often it comes out. ";
        for (int i = 0; i < 3; ++i) {
            // Only title and address are set, so these rows show an episode without summary,
            // length or date.
            feed::PreviewEpisode e;
            e.title = "Part " + std::to_string(3 - i);
            e.enclosure_url = "https://x.example/" + std::to_string(i) + ".mp3";
            feed.finished.episodes.push_back(e);
        }
        feed.finished.episode_count = 3;
        p.feed = std::move(feed);
        d.show_preview = std::move(p);
        // The unfolded state belongs to the desktop and not to the preview, so it is set
        // separately.
        d.preview_description_expanded = true;
    });
    shoot("show-preview-loading", [](Desktop& d, DesktopCx&) {
        // `loading` keeps its default here, while the finished previews set it to false
        // themselves.
        d.show_preview = desktop::ShowPreview{.feed_url = "https://x.example/f", .title = "Science Weekly"};
    });
    shoot("show-preview-failed", [](Desktop& d, DesktopCx&) {
        // Loading has ended with an error and without a feed.
        d.show_preview = desktop::ShowPreview{.feed_url = "https://x.example/f",
                                              .title = "Science Weekly",
                                              .error = "download podcast feed: HTTP 404 Not Found",
                                              .loading = false};
    });
}

// Two flags give four modes, so the seven shots make 28 pictures.
INSTANTIATE_TEST_SUITE_P(Modes, SidebarShots, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         desktop::testing::theme_and_width_name);
