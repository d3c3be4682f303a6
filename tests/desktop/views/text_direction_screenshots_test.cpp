// Right-to-left text in the window, drawn with real text in light and dark, wide and narrow, and
// saved as PNG files under the build folder for people to look at: a show with a Hebrew title
// (its sidebar row, its card on the Sources page, its episode rows and header), an episode whose
// notes hold an Arabic paragraph, and the search field holding Hebrew.

#include "desktop/views/screenshots.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/theme/theme_choice.hpp"
#include "desktop/desktop_fixture.hpp"
#include "ui/qt/offscreen.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::testing::DesktopFixture;
using desktop::testing::shot_path;

constexpr const char* library = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
      ('s', 'https://he.example/feed', 'מדע בשעה אחת', 'תוכנית שבועית על מדע, היסטוריה ומה שביניהם.', 'עדה לוינסון'),
      ('l', 'https://en.example/feed', 'The Science Hour', '', 'Ada');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, duration_ms, published_at,
                          show_notes, summary, played, current) VALUES
      ('e1', 's', '1', 'למה השמיים כחולים, ושאלות נוספות של מאזינים', 'https://he.example/1.mp3', 3600000,
       '2024-03-01T06:00:00+00:00',
       '<p>نتحدث في هذه الحلقة عما تغير هذا الأسبوع، ونجيب عن رسائلكم وننظر فيما يأتي بعد ذلك، مع الكثير من الاستطرادات على طول الطريق.</p>
        <p>This week in English: the same questions, answered in a second language.</p>',
       'בפרק הזה אנחנו מדברים על מה שהשתנה השבוע, עונים על המכתבים שלכם ומסתכלים על מה שיבוא.', 0, 1),
      ('e2', 's', '2', 'גאות ושפל', 'https://he.example/2.mp3', 1800000, '2024-02-01T06:00:00+00:00', '', '', 1, 1),
      ('e3', 'l', '1', 'Why the sky is blue', 'https://en.example/1.mp3', 1800000, '2024-01-01T06:00:00+00:00', '', '', 0, 1);
)sql";

using desktop::testing::Shot;

class TextDirectionShots : public desktop::testing::ScreenshotTest<Shot> {};

// The first text element under the element with `id`.
const ui::Node* first_text(const ui::Node& n) {
    if (n.kind == ui::NodeKind::Text) return &n;
    for (const auto& c : n.children)
        if (const ui::Node* t = first_text(*c)) return t;
    return nullptr;
}

} // namespace

TEST_P(TextDirectionShots, HebrewTitlesArabicNotesAndAHebrewSearch) {
    const Shot shot = GetParam();
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    f.exec(library);
    f.start();
    const std::string suffix = desktop::testing::shot_suffix(shot);

    f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
        desktop::testing::set_palette(d, shot.dark);
        desktop::show_view(d, desktop::View::Sources, std::nullopt, cx);
        cx.notify();
    });
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("rtl-sources" + suffix)));

    f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
        desktop::show_view(d, desktop::View::Sources, std::string("s"), cx);
        d.selected_episode = "e1";
        d.compact_detail_open = true;
        cx.notify();
    });
    f.poll();
    f.h().draw();
    // The Hebrew title's line stands at the right of its row.
    const ui::Node* title = first_text(f.h().get("sidebar-show-s"));
    ASSERT_TRUE(title && title->block && !title->block->lines.empty());
    const auto& line = title->block->lines.front();
    EXPECT_GT(line.x, 0) << "right-aligned";
    EXPECT_NEAR(title->bounds.x + line.x + line.line->width, title->bounds.right(), 1.0);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("rtl-show-page" + suffix)));

    f.h().click("sidebar-search");
    f.h().type("שלום עולם");
    f.h().draw();
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("rtl-search-input" + suffix)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, TextDirectionShots, desktop::testing::wide_and_narrow(),
                         desktop::testing::shot_name);
