/*
 * These tests cover how a theme becomes the values sent to a native window frame, and when they
 * are sent again. Colours are packed into integers first, then gathered into one set of values per
 * theme. A map keyed by window handle remembers what each window last received, and a call that
 * would change nothing reports no work.
 */
#include "desktop/theme/window_chrome.hpp"

#include <gtest/gtest.h>

#include <cmath>

using theme::Appearance;
using theme::ThemeChoice;

TEST(WindowChrome, ColourRefsRoundAndClamp) {
    struct Case {
        const char* name;
        theme::Color colour;
        std::uint32_t want;
    } cases[] = {
        {"half rounds away from zero", {0.5f, 0, 0, 1}, 128},
        {"above one", {1.7f, 0, 0, 1}, 255},
        {"below zero", {-0.2f, 0, 0, 1}, 0},
        {"not a number", {NAN, 0, 0, 1}, 0},
        {"channel order", theme::rgb8(1, 2, 3), 0x030201},
        {"alpha dropped", {0, 0, 1, 0.1f}, 0xff0000},
    };
    // Red sits in the lowest byte, so (1, 2, 3) packs to 0x030201. 0.5 * 255 = 127.5 rounds up to
    // 128. NaN has to be caught before the conversion, since turning it into an integer is
    // undefined.
    for (const auto& c : cases) EXPECT_EQ(window_chrome::colorref(c.colour), c.want) << c.name;

    // The lookup finds nothing, so no looked-up value can alter the palette.
    auto dark = theme::palette(ThemeChoice::OrbelwickDark, true, [](std::string_view) { return std::nullopt; });
    auto v = window_chrome::chrome_values(dark);
    EXPECT_EQ(v.dark_mode, 1u);
    EXPECT_EQ(v.caption, 0x2e1e1eu);      // (30, 30, 46)
    EXPECT_EQ(v.caption_text, 0xf4d6cdu); // (205, 214, 244)
    EXPECT_EQ(v.border, 0xf4d6cdu);       // the border is sent without its alpha
    auto light = theme::palette(ThemeChoice::OrbelwickLight, true, [](std::string_view) { return std::nullopt; });
    EXPECT_EQ(window_chrome::chrome_values(light).dark_mode, 0u);
}

TEST(WindowChrome, RecordTurnsRepeatsIntoNoOps) {
    auto no_env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    auto dark = theme::palette(ThemeChoice::Nord, true, no_env);
    auto light = theme::palette(ThemeChoice::OrbelwickLight, true, no_env);
    // The map carries over from step to step, so each row is judged against the rows before it and
    // their order matters.
    window_chrome::ChromeMap map;
    struct Step {
        const char* name;
        std::optional<std::uintptr_t> handle;
        const theme::Theme* theme;
        Appearance appearance;
        std::uint32_t dpi;
        bool attributes;
        bool icons;
        std::uint32_t recorded_dpi;
    } steps[] = {
        {"no native window", std::nullopt, &dark, Appearance::Dark, 96, false, false, 96},
        {"first call", 1, &dark, Appearance::Dark, 96, true, true, 96},
        {"same again", 1, &dark, Appearance::Dark, 96, false, false, 96},
        {"failed dpi query counts as 96", 1, &dark, Appearance::Dark, 0, false, false, 96},
        {"below 97 counts as 96", 1, &dark, Appearance::Dark, 90, false, false, 96},
        {"other monitor", 1, &dark, Appearance::Dark, 144, true, true, 144},
        {"appearance alone", 1, &dark, Appearance::VibrantLight, 144, true, false, 144},
        {"theme alone", 1, &light, Appearance::VibrantLight, 144, true, false, 144},
        {"second window", 2, &light, Appearance::VibrantLight, 144, true, true, 144},
        {"back to 96", 1, &light, Appearance::VibrantLight, 96, true, true, 96},
    };
    // A changed DPI reloads the icons and sets the attributes, while a changed theme or appearance
    // sets the attributes alone. DPI is raised to at least 96 before it is compared and stored, so
    // 0 and 90 match the earlier 96.
    for (const auto& s : steps) {
        auto update = window_chrome::apply(map, s.handle, *s.theme, s.appearance, s.dpi);
        EXPECT_EQ(update.attributes_set, s.attributes) << s.name;
        EXPECT_EQ(update.icons_reloaded, s.icons) << s.name;
        if (s.handle) {
            EXPECT_EQ(map.at(*s.handle).dpi, s.recorded_dpi) << s.name;
            EXPECT_EQ(map.at(*s.handle).values, window_chrome::chrome_values(*s.theme)) << s.name;
        }
    }
    // Handles 1 and 2 have records; the step without a window added none.
    EXPECT_EQ(map.size(), 2u);
}
