// The central pane in each of its states, drawn with real text in the real window at the default
// size and at a narrow width, light and dark, saved as PNG files for people to look at
// (ORBELWICK_SCREENSHOT_DIR, else the working folder).

#include "desktop/views/screenshots.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/detail_seed.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/library/show_view.hpp"
#include "support/temp_dir.hpp"
#include "ui/qt/offscreen.hpp"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::PaneFocus;
using desktop::View;

namespace {

using desktop::testing::shot_path;

// Fourteen shows, s0 to s13, and forty episodes, e0 to e39. Episodes go to 's' || (i % 5), so s0
// to s4 get eight each and the other shows have none. The modulo cases mix the rows: e3 and e10
// are played, e5 is not current, e2 has an empty summary, and the episodes of s4 have no duration.
// Scenes and tests below refer to these ids, so a change here can move what they show.
constexpr const char* library = R"sql(
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 13)
    INSERT INTO subscriptions (id, feed_url, title, author, description)
    SELECT 's' || i, 'https://feeds.example/' || i,
           CASE i WHEN 0 THEN 'The Science Hour' WHEN 1 THEN 'Morning Tech Briefing'
                  WHEN 2 THEN 'A Very Long Podcast Title That Does Not Fit On One Card Line'
                  WHEN 3 THEN 'Daily Café Chat' WHEN 4 THEN 'History Unfolded'
                  WHEN 5 THEN 'مدونة صوتية عربية عن العلوم والتاريخ' WHEN 6 THEN 'שלום לכולם וברוכים הבאים לתוכנית'
                  ELSE 'Show number ' || i END,
           'Host ' || i,
           'Conversations about the week in science, the people behind the discoveries and what they mean for the rest of us.'
    FROM n;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39)
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, duration_ms, summary, played, current)
    SELECT 'e' || i, 's' || (i % 5), 'p' || i,
           CASE i % 4 WHEN 0 THEN 'Episode ' || i || ': how the smallest particles shape the largest structures in the universe'
                      WHEN 1 THEN 'Short one' WHEN 2 THEN 'Interview: a conversation with a working scientist'
                      ELSE 'Listener questions answered' END,
           'https://cdn.example/' || i || '.mp3', printf('2024-%02d-%02dT08:00:00Z', 12 - i % 12, 1 + i % 28),
           CASE WHEN i % 5 = 4 THEN NULL ELSE 1500000 + i * 97000 END,
           CASE WHEN i % 3 = 2 THEN '' ELSE 'We talk about what changed this week, answer your letters and look at what comes next, with plenty of detours along the way.' END,
           i % 7 = 3, i % 11 != 5
    FROM n;
    INSERT INTO playback_checkpoints (episode_id, session_id, position_ms) VALUES ('e0', 'x', 900000), ('e1', 'x', 65000), ('e6', 'x', 1200000);
    INSERT INTO queue_entries (id, episode_id, position) VALUES ('q1', 'e0', 0), ('q2', 'e2', 1);
    INSERT INTO saved_episodes (episode_id) VALUES ('e2');
    INSERT INTO feed_refresh_state (subscription_id, last_attempt_at, error) VALUES ('s4', '2024-01-01T00:00:00Z', 'http status 404');
)sql";

// A flat tile of one colour with a darker band, so that artwork reads as pictures.
QImage artwork_picture(int i) {
    QImage img(256, 256, QImage::Format_ARGB32);
    // Steps of 47 degrees keep neighbouring tiles apart in hue, and the modulo wraps them round
    // the circle: tile 8 gives 376, so hue 16.
    const QColor base = QColor::fromHsv((i * 47) % 360, 120, 200);
    img.fill(base);
    QPainter p(&img);
    // The band covers the bottom 96 of 256 rows. The circle ends at row 156, four above it, so the
    // two shapes do not touch.
    p.fillRect(0, 160, 256, 96, base.darker(160));
    p.setBrush(base.lighter(130));
    p.setPen(Qt::NoPen);
    p.drawEllipse(70, 40, 116, 116);
    return img;
}

// Entries differ on purpose: number 2 has a name too long for a card, 1, 4, 7 and 10 have no
// artist, and 4 carries the feed address of the seeded show s0. The artwork address has to stay in
// step with the keys that add_artwork registers.
directory::ChartShow chart_show(int i) {
    directory::ChartShow s;
    s.id = std::to_string(i);
    s.name = i == 2 ? "An Extremely Long Chart Show Name For Testing" : "Chart show " + std::to_string(i + 1);
    s.artist = i % 3 == 1 ? "" : "Network " + std::to_string(i);
    s.category = "Comedy";
    s.feed_url = i == 4 ? "https://feeds.example/0" : "https://charts.example/" + std::to_string(i);
    s.artwork_url = "https://art.example/" + std::to_string(i) + ".jpg";
    return s;
}

// One picture to take. setup runs on a started desktop, after the theme and artwork are in place.
// With seeded false the library stays empty unless then_sql fills it.
struct Scene {
    std::string name;
    std::function<void(Desktop&, DesktopCx&)> setup;
    bool seeded = true;
    std::string hover;        // an element id to hover
    std::string then_sql = {}; // run on the seeded library before the start
};

} // namespace

// The parameter is true for the dark theme. Both window widths are drawn inside one test, by
// shoot, and are not part of the parameter.
class MainPaneShots : public desktop::testing::ScreenshotTest<bool> {
protected:
    // Builds a fresh desktop for each width, so nothing a scene changes reaches the next picture.
    // SQL has to run before start, and the artwork has to come after it, because add_artwork walks
    // the shows that are loaded by then.
    void shoot(const Scene& scene) {
        for (const ui::Size size : {ui::Size{1220, 800}, ui::Size{760, 800}}) {
            desktop::testing::DesktopFixture f(size, ui::qt::real_text_shaper());
            if (scene.seeded) f.exec(library);
            if (!scene.then_sql.empty()) f.exec(scene.then_sql);
            f.start();
            f.run_jobs();
            const bool dark = GetParam();
            f.update([&](Desktop& d, DesktopCx&) { desktop::testing::choose_theme(d, dark); });
            add_artwork(f);
            f.update([&](Desktop& d, DesktopCx& cx) {
                // The list has the focus by default. This is set before setup so that a scene can
                // override it, as show-page-unfocused does with the sidebar.
                d.focus_pane = PaneFocus::List;
                scene.setup(d, cx);
                // Has to follow setup, since changing the view or rebuilding the list gives new
                // rows that carry no artwork path from here yet.
                paint_rows(d);
                cx.notify();
            });
            // Hovering needs an element that is already drawn, so it comes after the update. An id
            // that is not on screen is skipped, and the picture is then taken without a hover.
            if (!scene.hover.empty() && f.h().exists(scene.hover)) f.h().hover(scene.hover);
            // The width 760 falls below 860 and adds the narrow mark, so the queue scene in dark
            // gives main-pane-queue-dark and main-pane-queue-narrow-dark.
            const std::string name = "main-pane-" + scene.name + (size.width < 860 ? "-narrow" : "") + (dark ? "-dark" : "-light");
            EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path(name))) << name;
        }
    }

    // Files on disk for the shows' artwork (the tiles ask the cache for them) and their pictures.
    void add_artwork(desktop::testing::DesktopFixture& f) {
        f.update([&](Desktop& d, DesktopCx&) {
            for (std::size_t i = 0; i < d.subscriptions.size(); ++i) {
                // Of the fourteen seeded shows, those at positions 3, 7 and 11 get no artwork, so
                // the pictures include tiles without one.
                if (i % 4 == 3) continue; // some shows have none
                const auto path = dir / ("show" + std::to_string(i) + ".png");
                // The file only has to exist; its content is three letters and no image. The
                // picture comes from the loader's table on the next line, which is looked up by
                // the same path.
                test_support::write_file(path, "png");
                f.h().images().images[path.string()] = {ui::ImageLoader::Status::Ready, ui::qt::image_data(artwork_picture(static_cast<int>(i)))};
                d.subscriptions[i].artwork_path = path;
                // Kept by show id, not by position, because paint_rows has only an episode's
                // subscription id to go by.
                show_art[d.subscriptions[i].id] = path;
            }
            for (int i = 0; i < 12; ++i) {
                const auto path = dir / ("chart" + std::to_string(i) + ".png");
                f.h().images().images[path.string()] = {ui::ImageLoader::Status::Ready, ui::qt::image_data(artwork_picture(i + 5))};
                // The key has to equal the artwork_url that chart_show writes for the same number.
                // The range 0 to 11 matches the twelve entries of the browse scene.
                d.artwork_preview_files["https://art.example/" + std::to_string(i) + ".jpg"] = path;
            }
        });
    }

    // The rows of the list show their show's artwork.
    void paint_rows(Desktop& d) {
        // An episode of a show without artwork is left as it is.
        for (auto& e : d.episode_list) {
            if (auto it = show_art.find(e.subscription_id); it != show_art.end()) e.artwork_path = it->second;
        }
    }

    // Filled by add_artwork and read by paint_rows. It lives as long as the test, across all its
    // scenes, and stays right because the seeded ids and the file names are the same each time.
    std::map<std::string, std::filesystem::path> show_art;

    // One folder serves every fixture the test makes, so a later scene writes the same file names
    // again.
    test_support::TempDir dir;
};

// Runs through the table in order, and each row gives two pictures in the current theme. The rows
// fill Scene by position: name, setup, seeded, hover, then_sql.
TEST_P(MainPaneShots, EachListGridAndEmptyState) {
    // Returns a setup that holds its own copies of the view and show id, as it is called long
    // after go has returned.
    auto go = [](View v, std::optional<std::string> show = {}) {
        return [v, show](Desktop& d, DesktopCx& cx) { desktop::show_view(d, v, show, cx); };
    };
    const Scene scenes[] = {
        {"continue", go(View::Continue), true, "e1"},
        {"queue", go(View::Queue), true, ""},
        {"show-page",
         [](Desktop& d, DesktopCx& cx) {
             desktop::show_view(d, View::Sources, std::string("s0"), cx);
             // The filter has to change before the rebuild, which reads it. The order matters
             // again for the selection, which takes its id from the rebuilt list.
             d.current_only = false;
             desktop::rebuild_episode_list(d);
             if (d.episode_list.size() > 1) d.selected_episode = d.episode_list[1].id;
             d.show_settings_open = true;
         },
         true, ""},
        {"show-page-unfocused",
         [](Desktop& d, DesktopCx& cx) {
             desktop::show_view(d, View::Sources, std::string("s1"), cx);
             d.current_only = false;
             desktop::rebuild_episode_list(d);
             // Replaces the list focus that shoot set just before, to show the pane as it looks
             // when the sidebar has the focus.
             d.focus_pane = PaneFocus::Sidebar;
         },
         true, ""},
        {"sources",
         [](Desktop& d, DesktopCx& cx) {
             desktop::show_view(d, View::Sources, std::nullopt, cx);
             d.sources_selection = 1;
         },
         true, ""},
        {"sources-add-feed",
         [](Desktop& d, DesktopCx& cx) {
             desktop::show_view(d, View::Sources, std::nullopt, cx);
             d.add_feed_open = true;
         },
         true, ""},
        {"browse",
         [](Desktop& d, DesktopCx& cx) {
             desktop::show_view(d, View::Browse, std::nullopt, cx);
             // The chart's state is written after the view switch, so that the scene and not the
             // switch decides what is drawn.
             d.chart_loading = false;
             d.browse.chart_entries.clear();
             for (int i = 0; i < 12; ++i) d.browse.chart_entries.push_back(chart_show(i));
             // Positions count the 19 top-level genre chips first, so 20 is the second card:
             // chart_show(1), named "Chart show 2", which has no artist.
             d.browse_selection = 20;
         },
         true, ""},
        {"browse-genre-loading",
         [](Desktop& d, DesktopCx& cx) {
             desktop::show_view(d, View::Browse, std::nullopt, cx);
             d.browse.genre_stack = {1545};
             d.chart_loading = true;
             d.browse_selection = 2;
         },
         true, ""},
        {"browse-error",
         [](Desktop& d, DesktopCx& cx) {
             desktop::show_view(d, View::Browse, std::nullopt, cx);
             d.browse.genre_stack = {1545, 1546};
             d.chart_loading = false;
             d.browse.chart_entries.clear();
             d.browse.chart_error = "load top podcasts: download chart: could not resolve host itunes.apple.com";
         },
         true, ""},
        {"browse-empty",
         [](Desktop& d, DesktopCx& cx) {
             desktop::show_view(d, View::Browse, std::nullopt, cx);
             // This genre has no sub-genres, so the empty chart is drawn without chips above it.
             d.browse.genre_stack = {1318};
             d.chart_loading = false;
             d.browse.chart_entries.clear();
         },
         true, ""},
        {"search-toolbar",
         [](Desktop& d, DesktopCx&) {
             desktop::SearchState s;
             s.query = "science";
             library_search::LibrarySearchHit hit;
             // Needs the seeded library, since it takes the first loaded episode. The same hit is
             // listed twice to give two rows.
             hit.episode = d.episodes[0];
             s.local_hits = {hit, hit};
             d.search = s;
             d.search_scope = desktop::SearchScope::Library;
         },
         true, ""},
        {"empty-queue", go(View::Queue), true, "", "DELETE FROM queue_entries;"},
        {"empty-continue", go(View::Continue), false, ""},
        {"no-subscriptions", go(View::Saved), false, ""},
        {"sources-empty", go(View::Sources), false, ""},
        {"library-unread",
         [](Desktop& d, DesktopCx& cx) {
             // Set by hand to show the load failure. The library behind it is only empty, not
             // damaged.
             d.library_load_error = "load the library lists: database disk image is malformed";
             desktop::show_view(d, View::Continue, std::nullopt, cx);
         },
         false, ""},
    };
    for (const auto& s : scenes) shoot(s);
}

// The keys after the narrow detail page: Enter on a show page's episode opens the page over the
// list, a view's key closes it, and End then shows the view's last row or card above the player
// bar. In a wide window, from the detail pane to the Sources grid, which stands alone.
class DetailPageClosedShots : public desktop::testing::ScreenshotTest<desktop::testing::Shot> {};

// Each step starts from a fresh desktop and takes the keys a person would press. The checks cover
// both the selection and where its element lies, as a last row could be selected and still sit
// hidden behind the player bar.
TEST_P(DetailPageClosedShots, EndShowsTheLastRowOfTheNextView) {
    const desktop::testing::Shot shot = GetParam();
    const bool narrow = shot.size.width < 860;
    struct Step {
        const char* key;
        const char* name;
    };
    // A wide window runs only the Sources step. A narrow one runs continue, queue and sources, in
    // that order.
    std::vector<Step> steps = {{"4", "sources"}};
    if (narrow) steps.insert(steps.begin(), {{"2", "queue"}, {"1", "continue"}});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        desktop::testing::DesktopFixture f(shot.size, ui::qt::real_text_shaper());
        f.exec(library);
        // Lengthens the lists so that End has somewhere to scroll. Entries q3 to q14 join the
        // seeded q1 and q2 to make fourteen in the queue, and their ids and positions do not clash
        // with those two.
        f.exec("WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE i < 14)"
               " INSERT INTO queue_entries (id, episode_id, position) SELECT 'q' || i, 'e' || i, i FROM n;"
               "INSERT INTO playback_checkpoints (episode_id, session_id, position_ms) VALUES"
               " ('e8', 'x', 300000), ('e9', 'x', 400000), ('e10', 'x', 500000), ('e12', 'x', 600000);");
        f.start();
        f.run_jobs();
        desktop::testing::draw_in_theme(f, shot.dark);
        // Something has to be playing for the player bar to be there to measure against. The
        // length 1597000 is the seeded one of e1: 1500000 + 1 * 97000.
        f.publish(desktop::testing::playing("e1", "Short one", 65000, 1597000));
        f.poll();
        f.update([](Desktop& d, DesktopCx& cx) {
            desktop::show_view(d, View::Sources, std::string("s0"), cx);
            d.focus_pane = PaneFocus::List;
        });
        auto& h = f.h();
        // Keys go to the focused element, so the desktop's own handle takes the focus before the
        // first one is sent.
        h.window().focus(f.d().focus);
        h.key(narrow ? "enter" : "l");
        // Stops here if the detail pane was not reached, because the keys that follow would then
        // prove nothing about leaving it.
        ASSERT_EQ(f.d().focus_pane, PaneFocus::Detail);
        h.key(step.key);
        h.key("end");
        const bool grid = f.d().view == View::Sources;
        if (grid) EXPECT_EQ(f.d().sources_selection, f.d().subscriptions.size() - 1) << "End selects the last card";
        else EXPECT_EQ(f.d().selected_episode, f.d().episode_list.back().id) << "End selects the last row";
        const std::string last = grid ? "source-card-" + f.d().subscriptions.back().id : f.d().episode_list.back().id;
        ASSERT_TRUE(h.exists(last)) << last;
        // The half pixel allows for rounding in the layout.
        EXPECT_LE(h.bounds(last).bottom(), h.bounds("player-bar").y + 0.5f);
        const std::string name = std::string("keys-") + step.name + "-after-detail-page" + desktop::testing::shot_suffix(shot);
        EXPECT_TRUE(ui::qt::save_png(h.window(), shot_path(name))) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Shots, DetailPageClosedShots, desktop::testing::wide_and_narrow(), desktop::testing::shot_name);

INSTANTIATE_TEST_SUITE_P(Modes, MainPaneShots, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });
