// Switching the theme from the command palette: the window takes the new colours at once, the
// choice is kept in the theme file beside the library, and the next start opens in it.

#include "journeys/harness/journey.hpp"

namespace journeys {
namespace {

// How bright the window's background is, 0 to 255, from a pixel of the empty central pane.
int background_lightness(const QImage& image) {
    return image.isNull() ? -1 : qGray(image.pixel(image.width() * 2 / 3, image.height() / 2));
}

TEST_F(Journey, SwitchesTheThemeFromThePaletteAndKeepsIt) {
    App& a = app();
    ASSERT_TRUE(start(a));
    const fs::path theme_file = a.db.parent_path() / "theme";
    const QImage dark = capture(a);
    ASSERT_LT(background_lightness(dark), 96) << "a new library starts dark";

    press(a, "ctrl+k");
    ASSERT_TRUE(wait_until(a, "the palette opens", [&] { return changed(a, dark); }));
    type(a, "orbelwick light");
    // The palette stands at the top of the window; read only that band, since the recogniser
    // runs the palette's rows together with the Browse chips beside it on a whole-window read.
    const Rect palette_band{0, 0, dark.width(), dark.height() / 4};
    ASSERT_TRUE(wait_for_text(a, "Theme: Orbelwick Light", 30s, palette_band));
    shot(a, "palette-lists-the-theme");
    press(a, "Return");
    ASSERT_TRUE(wait_until(a, "the window turns light",
                           [&] { return background_lightness(capture(a)) > 160; }));
    ASSERT_TRUE(wait_until(a, "the choice is written",
                           [&] { return test_support::read_file(theme_file).starts_with("orbelwick-light"); }));
    shot(a, "light");
    ASSERT_TRUE(quit(a));

    ASSERT_TRUE(start(a));
    EXPECT_GT(background_lightness(capture(a)), 160) << "the next start opens light";
    press(a, "ctrl+k");
    type(a, "theme: nord");
    press(a, "Return");
    ASSERT_TRUE(wait_until(a, "the choice is written",
                           [&] { return test_support::read_file(theme_file).starts_with("nord"); }));
    ASSERT_TRUE(wait_until(a, "the window turns dark again",
                           [&] { return background_lightness(capture(a)) < 96; }));
    shot(a, "nord");
    ASSERT_TRUE(quit(a));
}

} // namespace
} // namespace journeys
