#pragma once

// What the screenshot tests share: where a PNG goes, the offscreen platform they draw real text
// on, the light or dark theme, and the window sizes and names they are taken at.

#include "desktop/desktop.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/theme/theme_choice.hpp"
#include "ui/qt/offscreen.hpp"

#include <QGuiApplication>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>

namespace desktop::testing {

// Where a screenshot test writes its PNG: ORBELWICK_SCREENSHOT_DIR when set, else the build
// folder's test artifacts (never the folder the test happens to run in).
inline std::string shot_path(const std::string& name) {
    const char* dir = std::getenv("ORBELWICK_SCREENSHOT_DIR");
    const std::filesystem::path out = dir ? dir : ORBELWICK_TEST_ARTIFACTS;
    std::filesystem::create_directories(out);
    return (out / (name + ".png")).string();
}

// Real text needs a Qt application; under any platform but the offscreen one (a test binary run
// by hand on a desktop) the shots are skipped rather than drawn into real windows.
template <class Param>
class ScreenshotTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        if (QGuiApplication::instance() && QGuiApplication::platformName() != "offscreen")
            GTEST_SKIP() << "needs the offscreen platform";
        ASSERT_TRUE(ui::qt::ensure_gui_application("offscreen"));
    }
};

// The light or dark theme, applied to the window by the next frame.
inline void choose_theme(Desktop& d, bool dark) {
    d.theme_choice = dark ? theme::ThemeChoice::OrbelwickDark : theme::ThemeChoice::OrbelwickLight;
    d.theme_pending = true;
}

// A frame in the light or dark theme, for a started fixture.
inline void draw_in_theme(DesktopFixture& f, bool dark) {
    f.update([dark](Desktop& d, DesktopCx& cx) {
        choose_theme(d, dark);
        cx.notify();
    });
}

// The light or dark theme's palette at once, without the frame applying it to the window.
inline void set_palette(Desktop& d, bool dark) {
    d.theme_choice = dark ? theme::ThemeChoice::OrbelwickDark : theme::ThemeChoice::OrbelwickLight;
    d.theme = theme::palette(d.theme_choice, dark);
}

// ---- Shots in a theme and a window size: (dark, size) -----------------------------------------
using ThemeAndSize = std::tuple<bool, ui::Size>;

// Both themes in windows from large to small.
inline auto themes_and_sizes() {
    return ::testing::Combine(::testing::Bool(),
                              ::testing::Values(ui::Size{1440, 900}, ui::Size{760, 640}, ui::Size{640, 480}));
}

// "dark-760x640": what a file name ends in.
inline std::string theme_and_size(bool dark, ui::Size size) {
    return fmt::format("{}-{}x{}", dark ? "dark" : "light", static_cast<int>(size.width), static_cast<int>(size.height));
}

// "Dark760x640": the test's name.
inline std::string theme_and_size_name(const ::testing::TestParamInfo<ThemeAndSize>& info) {
    const ui::Size s = std::get<1>(info.param);
    return fmt::format("{}{}x{}", std::get<0>(info.param) ? "Dark" : "Light", static_cast<int>(s.width),
                       static_cast<int>(s.height));
}

// "DarkNarrow": the test's name for (dark, wide).
inline std::string theme_and_width_name(const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
    return std::string(std::get<0>(info.param) ? "Dark" : "Light") + (std::get<1>(info.param) ? "Wide" : "Narrow");
}

// ---- Shots in a named window size and a theme --------------------------------------------------
struct Shot {
    const char* name;
    ui::Size size;
    bool dark;
};

// A wide and a narrow window, light and dark.
inline auto wide_and_narrow() {
    return ::testing::Values(Shot{"wide", {1440, 900}, false}, Shot{"wide", {1440, 900}, true},
                             Shot{"narrow", {760, 640}, false}, Shot{"narrow", {760, 640}, true});
}

// "-narrow-dark": what a file name ends in.
inline std::string shot_suffix(const Shot& shot) {
    return std::string("-") + shot.name + (shot.dark ? "-dark" : "-light");
}

// "narrowDark": the test's name.
inline std::string shot_name(const ::testing::TestParamInfo<Shot>& info) {
    return std::string(info.param.name) + (info.param.dark ? "Dark" : "Light");
}

} // namespace desktop::testing
