// The detail pane (notes, chapters, transcript), the player bar while an episode plays and the
// sleep-timer menu, drawn with real text in light and dark, wide and narrow, saved as PNG files
// under the build folder for people to look at.

#include "desktop/episode_detail.hpp"
#include "desktop/show_view.hpp"
#include "desktop/sleep_timer.hpp"
#include "desktop/theme_choice.hpp"
#include "desktop/window_theme.hpp"
#include "desktop/detail_seed.hpp"
#include "ui/qt/offscreen.hpp"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using desktop::testing::DesktopFixture;
namespace seed = desktop::testing;

std::string shot_path(const std::string& name) {
    const char* dir = std::getenv("ORBELWICK_SCREENSHOT_DIR");
    std::filesystem::path out = dir ? dir : ORBELWICK_TEST_ARTIFACTS;
    std::filesystem::create_directories(out);
    return (out / (name + ".png")).string();
}

struct Shot {
    const char* name;
    ui::Size size;
    bool dark;
};

class DetailShots : public ::testing::TestWithParam<Shot> {
protected:
    void SetUp() override {
        if (QGuiApplication::instance() && QGuiApplication::platformName() != "offscreen")
            GTEST_SKIP() << "needs the offscreen platform";
        ASSERT_TRUE(ui::qt::ensure_gui_application("offscreen"));
    }
};

} // namespace

TEST_P(DetailShots, PaneTabsPlayerAndSleepMenu) {
    const Shot shot = GetParam();
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    f.exec(seed::detail_library);
    f.start();
    f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
        d.theme_choice = shot.dark ? theme::ThemeChoice::OrbelwickDark : theme::ThemeChoice::OrbelwickLight;
        d.theme = theme::palette(d.theme_choice, shot.dark);
        desktop::show_view(d, desktop::View::Sources, std::string("s"), cx);
        d.selected_episode = "e1";
        d.compact_detail_open = true;
        d.focus_pane = desktop::PaneFocus::Detail;
        cx.notify();
    });
    f.publish(seed::playing("e1", "Why the sky is blue, and other questions from listeners", 800000));
    f.poll();
    f.poll();
    f.poll(); // rested: links asked
    seed::deliver_chapters(f, "e1", seed::three_chapters());
    const std::string suffix = std::string("-") + shot.name + (shot.dark ? "-dark" : "-light");

    f.h().draw();
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("detail-notes" + suffix)));

    f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) { desktop::select_detail_tab(d, desktop::DetailTab::Chapters, cx); });
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("detail-chapters" + suffix)));

    f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) { desktop::select_detail_tab(d, desktop::DetailTab::Transcript, cx); });
    seed::deliver_transcript(f, "e1", seed::timed_transcript());
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("detail-transcript" + suffix)));

    f.h().click("sleep-timer");
    ASSERT_TRUE(f.d().context_menu);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("player-sleep-menu" + suffix)));
}

INSTANTIATE_TEST_SUITE_P(Shots, DetailShots,
                         ::testing::Values(Shot{"wide", {1220, 800}, false}, Shot{"wide", {1220, 800}, true},
                                           Shot{"narrow", {760, 700}, false}, Shot{"narrow", {760, 700}, true}),
                         [](const auto& info) {
                             return std::string(info.param.name) + (info.param.dark ? "Dark" : "Light");
                         });
