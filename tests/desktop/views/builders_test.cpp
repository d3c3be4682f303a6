/*
 * Checks the small element builders that views share: icons, artwork tiles, key hints and text
 * blocks. Properties fixed at build time, such as colours and shrink, are read straight from the
 * element's node. Sizes, wrapping and the choice between picture and icon need a layout, so those
 * tests give a harness a root, draw it, and then look elements up by id. Image states are
 * registered with the harness before the draw that uses them.
 */
#include "desktop/views/builders.hpp"

#include "ui/assets.hpp"
#include "ui/testing/harness.hpp"

#include <gtest/gtest.h>

namespace {

theme::Theme dark() { return theme::parse_theme_text("mode = dark\n", 3, "Segoe UI", "Consolas"); }
theme::Theme light() { return theme::parse_theme_text("mode = light\n", 0, "Segoe UI", "Consolas"); }

} // namespace

TEST(Builders, EveryIconNameHasItsAssetPath) {
    for (std::size_t i = 0; i < assets::icon_count; ++i) {
        // The cast relies on IconName's values running from 0 in the same order as
        // assets::icon_paths().
        auto path = builders::icon_path(static_cast<builders::IconName>(i));
        EXPECT_EQ(path, assets::icon_paths()[i]);
        EXPECT_TRUE(assets::load(path).has_value()) << path;
    }
    // The loop compares by position, so an enum out of step with the list could pass it if
    // icon_path merely indexes that list. These two tie a name to its file.
    EXPECT_EQ(builders::icon_path(builders::IconName::Settings), "icons/settings.svg");
    EXPECT_EQ(builders::icon_path(builders::IconName::Continue), "icons/continue.svg");

    auto t = dark();
    ui::Element e = builders::icon(builders::IconName::Play, 14, t.accent);
    EXPECT_EQ(e.node()->text, "icons/play.svg");
    EXPECT_EQ(e.node()->icon_color, builders::rgba_of(t.accent));
    // Without this a crowded flex row could squeeze the icon below its size.
    EXPECT_EQ(e.node()->style.shrink, 0);
}

TEST(Builders, ArtworkTileShowsTheIconWhenThereIsNoPicture) {
    auto t = dark();
    ui::testing::Harness h({300, 200});
    // One path whose picture failed and one that is ready at 200 by 100, which is not square, so
    // that the fit matters in a square tile.
    h.images().add_failed("gone.png");
    h.images().add_ready("wide.png", 200, 100);
    h.set_root([&](ui::Window&) {
        return ui::div()
            .flex_row()
            .child(ui::div().id("none").child(builders::artwork_tile(std::optional<std::string_view>(), 52, 18, t)))
            .child(ui::div().id("gone").child(builders::artwork_tile(std::optional<std::string_view>("gone.png"), 52, 18, t)))
            .child(ui::div().id("empty").child(builders::artwork_tile(std::optional<std::string_view>(""), 52, 18, t)))
            .child(ui::div().id("wide").child(builders::artwork_tile(std::optional<std::string_view>("wide.png"), 52, 18, t)));
    });
    h.draw();
    for (const char* id : {"none", "gone", "wide"}) {
        const ui::Node& tile = *h.get(id).children.at(0);
        EXPECT_EQ(tile.width, 52) << id;
        EXPECT_EQ(tile.height, 52) << id;
        EXPECT_EQ(tile.style.background, builders::rgba_of(t.sunken)) << id;
    }
    // No path and a file that cannot be shown: the artwork icon at the icon size, not the tile's.
    auto icon_in = [&](const char* id) -> const ui::Node* {
        // Follows first children down to the first Svg node and gives null where the chain ends,
        // so a tile without an icon fails the assertion instead of crashing the test.
        const ui::Node* n = h.get(id).children.at(0).get();
        while (n && n->kind != ui::NodeKind::Svg) n = n->children.empty() ? nullptr : n->children.front().get();
        return n;
    };
    for (const char* id : {"none", "gone"}) {
        const ui::Node* icon = icon_in(id);
        ASSERT_NE(icon, nullptr) << id;
        EXPECT_EQ(icon->text, "icons/artwork.svg");
        EXPECT_EQ(icon->width, 18) << id;
        EXPECT_EQ(icon->icon_color, builders::rgba_of(t.muted)) << id;
    }
    // A picture covers the tile.
    const ui::Node& picture = *h.get("wide").children.at(0)->children.at(0);
    EXPECT_EQ(picture.kind, ui::NodeKind::Image);
    EXPECT_EQ(picture.text, "wide.png");
    // Cover fills the 52 px square by height: the 200 by 100 picture scales to 104 by 52, and half
    // its width is cut off.
    EXPECT_EQ(picture.extras->fit, ui::ObjectFit::Cover);
}

TEST(Builders, KeyHintColoursFollowTheAccentFlagInEveryMode) {
    for (const auto& t : {dark(), light()}) {
        struct Case {
            bool on_accent;
            theme::Color bg, border, text;
        };
        // Off the accent the chip uses the ordinary surface colours; on it, the three on-accent
        // ones. Both rows run in dark and light, four combinations in all.
        const Case cases[] = {
            {false, t.sunken, t.border, t.muted},
            {true, t.on_accent_tint, t.on_accent_border, t.on_accent},
        };
        for (const auto& c : cases) {
            ui::Element e = builders::key_hint("Esc", t, c.on_accent);
            const ui::Style& s = e.node()->style;
            EXPECT_EQ(s.background, builders::rgba_of(c.bg));
            EXPECT_EQ(s.border_color, builders::rgba_of(c.border));
            EXPECT_EQ(s.text.color, builders::rgba_of(c.text));
            EXPECT_EQ(s.text.family, t.mono_font);
        }
    }
    // An empty chip is padding and border only.
    ui::testing::Harness h({200, 100});
    auto t = dark();
    h.set_root([&](ui::Window&) { return ui::div().flex_row().items_start().child(builders::key_hint("", t, false).id("chip")); });
    h.draw();
    // The padding of space_4 on either side, plus a border of 1 px on either side.
    EXPECT_EQ(h.bounds("chip").width, 2 * t.space_4 + 2);
}

TEST(Builders, TextBlocksWrapCentreOrCut) {
    auto t = dark();
    ui::testing::Harness h({400, 300});
    // At 5 px a character this is 400 px, twice the column's 200. It has no spaces, so wrapping
    // has to break inside the word: 24 characters fit in 120 px, which makes four lines.
    const std::string long_text(80, 'x');
    h.set_root([&](ui::Window&) {
        return ui::div().flex_row().items_start().child(
            ui::div()
                .flex_col()
                .w(200)
                .child(builders::text_owned(1, 10, t.foreground, long_text).id("owned"))
                .child(builders::text_centered(10, t.foreground, 120, long_text).id("centred"))
                .child(builders::text(10, t.foreground, std::nullopt, long_text).id("free")));
    });
    h.draw();
    // 5 px a character: one line of 200 px ending in "…"; 120 px of wrapped lines; the whole width.
    EXPECT_EQ(h.text("owned").find('\n'), std::string::npos);
    EXPECT_NE(h.text("owned").find("…"), std::string::npos);
    EXPECT_EQ(h.bounds("centred").width, 120);
    EXPECT_GT(h.bounds("centred").height, h.bounds("owned").height);
    // With no width given, the block takes the column's 200 px rather than the text's own 400.
    EXPECT_EQ(h.bounds("free").width, 200);
    EXPECT_EQ(h.get("centred").style.text.align, ui::TextAlign::Center);
}
