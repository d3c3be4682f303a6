// Each overlay drawn with real text over a window of the default size, light and dark, saved as
// PNG files for people to look at (ORBELWICK_SCREENSHOT_DIR, else the working folder).

#include "desktop/palette_items.hpp"
#include "desktop/theme_choice.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/overlay_rows.hpp"
#include "desktop/views/overlays.hpp"
#include "ui/qt/offscreen.hpp"
#include "ui/testing/harness.hpp"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string shot_path(const std::string& name) {
    const char* out = std::getenv("ORBELWICK_SCREENSHOT_DIR");
    return std::string(out ? out : ".") + "/" + name + ".png";
}

// Something busy under the overlay, so that the scrim's effect shows.
ui::Element under(const theme::Theme& t) {
    ui::Element rows = ui::div().flex_col().flex_1().p(20).gap(8);
    for (int i = 0; i < 20; ++i) {
        rows.child(ui::div().h(28).px_(8).flex_row().items_center().bg(builders::rgba_of(i % 2 ? t.background : t.dark_background))
                       .text_color(builders::rgba_of(t.foreground)).text_size(t.text_base)
                       .child(ui::text("An episode title under the overlay " + std::to_string(i))));
    }
    return ui::div().size_full().flex_row().child(ui::div().w(t.sidebar_width).bg(builders::rgba_of(t.dark_background))).child(std::move(rows));
}

} // namespace

class OverlayShots : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (QGuiApplication::instance() && QGuiApplication::platformName() != "offscreen")
            GTEST_SKIP() << "needs the offscreen platform";
        ASSERT_TRUE(ui::qt::ensure_gui_application("offscreen"));
        t = theme::palette(GetParam() ? theme::ThemeChoice::OrbelwickDark : theme::ThemeChoice::OrbelwickLight, GetParam());
    }
    void shoot(const std::string& name, std::function<ui::Element()> overlay) {
        ui::testing::Harness h({1220, 800}, ui::qt::real_text_shaper());
        h.set_root([&](ui::Window&) {
            return ui::div()
                .relative()
                .size_full()
                .font_family(t.ui_font)
                .text_size(t.text_base)
                .text_color(builders::rgba_of(t.foreground))
                .bg(builders::rgba_of(t.background))
                .child(under(t))
                .child(overlay());
        });
        EXPECT_TRUE(ui::qt::save_png(h.window(), shot_path(name + (GetParam() ? "-dark" : "-light"))));
    }
    theme::Theme t;
};

TEST_P(OverlayShots, EachOverlay) {
    auto none = [](const ui::ClickEvent&, ui::EventContext&) {};
    shoot("overlay-shortcuts", [&] { return overlays::shortcuts_overlay(t, true, {1220, 800}, none); });
    ui::ScrollHandle about_scroll;
    shoot("overlay-about", [&] { return overlays::about_box(t, 800, about_scroll, none, none); });

    std::vector<store::SubscriptionSummary> shows;
    for (const char* title : {"The Science Hour", "Morning Tech", "Daily Café Chat"}) {
        store::SubscriptionSummary s;
        s.id = title;
        s.title = title;
        s.author = "Some Author";
        shows.push_back(s);
    }
    palette::ShowTitles titles;
    titles.refresh(shows);
    libraries::LibraryRegistry registry;
    registry.libraries.push_back({.id = "l1", .name = "Home"});
    palette::PaletteSources src;
    src.query = "s";
    src.shows = shows;
    src.titles = &titles;
    src.registry = &registry;
    src.episode_ready = true;
    auto items = palette::palette_items(src);
    ui::UniformListScrollHandle list_scroll;
    shoot("overlay-palette", [&] {
        auto list = overlays::palette_list(
            items.size(),
            [&](std::size_t i) {
                return overlay_rows::palette_item_row(i, palette::row_display(items[i], theme::ThemeChoice::System, std::nullopt),
                                                      i == 1, t, none);
            },
            list_scroll, t);
        auto query = ui::div().text_size(t.text_base).child(ui::text("s"));
        return overlays::palette_overlay(t, std::move(query), std::move(list), none);
    });
}

INSTANTIATE_TEST_SUITE_P(Modes, OverlayShots, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });
