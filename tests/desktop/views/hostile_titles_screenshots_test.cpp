// Titles a feed may send, drawn with real text in light and dark, wide and narrow, and saved as
// PNG files under the build folder for people to look at: a megabyte of title, which the detail
// header cuts to the lines it has room for, and titles of emoji, which come in colour wherever
// they are drawn.

#include "desktop/desktop_fixture.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/shell/palette.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "desktop/views/screenshots.hpp"
#include "ui/qt/offscreen.hpp"

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using desktop::testing::DesktopFixture;
using desktop::testing::Shot;
using desktop::testing::shot_path;
using desktop::testing::shot_suffix;

class HostileTitleShots : public desktop::testing::ScreenshotTest<Shot> {};

void open_episode(DesktopFixture& f, const Shot& shot) {
    f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
        desktop::testing::set_palette(d, shot.dark);
        desktop::show_view(d, desktop::View::Sources, std::string("s"), cx);
        d.selected_episode = "e1";
        d.compact_detail_open = true;
        cx.notify();
    });
    f.poll();
    f.h().draw();
}

// How many pixels inside the box are of a strong colour: text is drawn in greys on these
// themes, so only a colour glyph has them.
int coloured_pixels(const QImage& image, const ui::Rect& box) {
    int count = 0;
    for (int y = static_cast<int>(box.y); y < static_cast<int>(box.bottom()) && y < image.height(); ++y) {
        for (int x = static_cast<int>(box.x); x < static_cast<int>(box.right()) && x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int hi = std::max({c.red(), c.green(), c.blue()});
            const int lo = std::min({c.red(), c.green(), c.blue()});
            if (hi - lo > 96) ++count;
        }
    }
    return count;
}

} // namespace

// A megabyte of episode title and of show title: the header shows the start of each in the
// lines it has (three and two), cut with "…", and its buttons stay at the top of the pane.
TEST_P(HostileTitleShots, AMegabyteTitleKeepsTheDetailHeaderToItsLines) {
    const Shot shot = GetParam();
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    f.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
          ('s', 'https://show.example/feed', replace(hex(zeroblob(524288)), '00', 'Show '), '', 'Ada');
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, duration_ms, published_at,
                              show_notes, summary, played, current) VALUES
          ('e1', 's', '1', replace(hex(zeroblob(524288)), '00', 'Title '), 'https://show.example/1.mp3', 3600000,
           '2024-03-01T06:00:00+00:00', '<p>The notes begin here.</p>', '', 0, 1);
    )sql");
    f.start();
    open_episode(f, shot);
    auto& h = f.h();
    const float line = 1.618f * f.d().theme.text_xl;
    const float show_line = 1.618f * f.d().theme.text_sm;
    EXPECT_LE(h.bounds("selected-title").height, 3 * line + 1);
    EXPECT_GE(h.bounds("selected-title").height, 3 * line - 1) << "it fills the lines it has";
    EXPECT_LE(h.bounds("selected-show").height, 2 * show_line + 1);
    EXPECT_NE(h.text("selected-title").find("Title Title"), std::string::npos);
    EXPECT_NE(h.text("selected-title").find("\u2026"), std::string::npos);
    EXPECT_NE(h.text("selected-show").find("\u2026"), std::string::npos);
    // The buttons, and the notes below them, are in view.
    const ui::Rect pane = h.bounds("episode-detail");
    EXPECT_LT(h.bounds("play-selected").bottom(), pane.y + pane.height / 2 + 200);
    EXPECT_LT(h.bounds("play-selected").bottom(), pane.bottom());
    EXPECT_NE(h.text("episode-detail").find("The notes begin here."), std::string::npos);
    EXPECT_TRUE(ui::qt::save_png(h.window(), shot_path("detail-header-megabyte-title" + shot_suffix(shot))));
}

// Emoji that the text fonts also draw (in grey) come from the colour font, and a sequence
// joined with ZWJ is one picture: in the sidebar, the headers, the rows and the palette.
TEST_P(HostileTitleShots, EmojiTitlesAreDrawnInColour) {
    const Shot shot = GetParam();
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    f.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
          ('s', 'https://show.example/feed', 'Morning ☕ 🎧 🌍 ✈ 👍', '', 'Ada');
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, duration_ms, published_at,
                              show_notes, summary, played, current) VALUES
          ('e1', 's', '1', 'Live 👩‍💻 coding 🚀 🔥 🎉 1️⃣ 🇫🇷 ❤️', 'https://show.example/1.mp3', 3600000,
           '2024-03-01T06:00:00+00:00', '<p>Notes with ☕ and 👩‍💻 too.</p>', '', 0, 1);
    )sql");
    f.start();
    open_episode(f, shot);
    auto& h = f.h();
    QImage image = ui::qt::render_to_image(h.window());
    // The show's title holds only emoji that a text font covers: before, all of them grey.
    for (const char* id : {"sidebar-show-s", "selected-show"}) {
        if (!h.exists(id)) continue; // the narrow window hides the sidebar
        EXPECT_GT(coloured_pixels(image, h.bounds(id)), 40) << id;
    }
    EXPECT_GT(coloured_pixels(image, h.bounds("selected-title")), 40);
    EXPECT_TRUE(ui::qt::save_png(h.window(), shot_path("emoji-titles" + shot_suffix(shot))));

    f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) {
        desktop::open_command_palette(d, cx);
        text_input::set_text(d.palette_input, "Morning");
        d.palette_query = "Morning";
        cx.notify();
    });
    h.draw();
    EXPECT_TRUE(ui::qt::save_png(h.window(), shot_path("emoji-titles-palette" + shot_suffix(shot))));
}

INSTANTIATE_TEST_SUITE_P(Shots, HostileTitleShots, desktop::testing::wide_and_narrow(), desktop::testing::shot_name);
