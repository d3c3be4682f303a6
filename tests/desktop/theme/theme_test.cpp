/*
 * These tests drive the path from theme text to a finished theme, one stage per test. The first
 * stage splits text into a key and value map, the next turns a value into a colour, and the last
 * fills in defaults for the mode and derives roles, metrics and fonts from them. A bad value gives
 * no colour at the second stage, which the third answers with a default, so no stage reports an
 * error. Most colours are compared exactly, so equal results must come from the same float
 * arithmetic. The last test checks the luminance, contrast and blending functions by themselves.
 */
#include "desktop/theme/theme.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

using theme::Color;
using theme::rgb8;

namespace {

// Scales the channels back to 0..255 so a failure reads like the tables below, while alpha stays a
// fraction.
std::string describe(std::optional<Color> c) {
    if (!c) return "none";
    return "(" + std::to_string(c->r * 255) + ", " + std::to_string(c->g * 255) + ", " + std::to_string(c->b * 255) +
           ", a " + std::to_string(c->a) + ")";
}

// Takes the radius and both fonts from the defaults, so the text is the one input that differs
// between calls.
theme::Theme parse(std::string_view text) {
    auto fonts = theme::default_fonts();
    return theme::parse_theme_text(text, fonts.corner_radius, fonts.ui_font, fonts.mono_font);
}

} // namespace

TEST(ThemeText, ReadsValuesThroughQuotesCommentsAndSections) {
    struct Case {
        const char* name;
        std::string text;
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"bare", "accent = 89b4fa\n", "accent", "89b4fa"},
        {"double quotes", "accent = \"#89b4fa\"\n", "accent", "#89b4fa"},
        {"single quotes then comment", "accent = '#89b4fa' # blue\n", "accent", "#89b4fa"},
        {"quoted text kept untrimmed", "accent = \" #89b4fa \"\n", "accent", " #89b4fa "},
        {"bare value cut at comment", "accent = #89b4fa # blue\n", "accent", ""},
        {"comment after bare hex", "accent = 89b4fa # blue\n", "accent", "89b4fa"},
        {"unclosed quote is cut at #", "accent = \"#89b4fa\n", "accent", "\""},
        {"mixed quotes do not close", "accent = \"89b4fa'\n", "accent", "\"89b4fa'"},
        {"crlf line ends", "mode = \"dark\"\r\naccent = \"#010203\"\r\n", "accent", "#010203"},
        {"last line without feed", "x = 1\naccent = ff0000", "accent", "ff0000"},
        {"later duplicate wins", "accent = 111111\naccent = 222222\n", "accent", "222222"},
        {"section header ignored", "[colors]\naccent = 333333\n", "accent", "333333"},
        {"comment line skipped", "# accent = 444444\n", "accent", std::nullopt},
        {"indented comment skipped", "   # accent = 444444\n", "accent", std::nullopt},
        {"no equals sign", "accent 555555\n", "accent", std::nullopt},
        {"empty key", " = 666666\n", "", std::nullopt},
        {"first equals splits", "accent = a=b\n", "accent", "a=b"},
        {"key case matters", "Accent = 777777\n", "accent", std::nullopt},
        {"unicode white space trimmed", "\xC2\xA0" "accent\xC2\xA0=\xE3\x80\x80" "888888\n", "accent", "888888"},
    };
    // An absent key and an empty value are different results, so the lookup starts from nullopt.
    // The bare "#89b4fa # blue" is cut at its first # and leaves a present but empty value, while
    // a commented-out line leaves no key. An unclosed quote is treated as bare text too, which is
    // why just the quote mark before the # remains.
    for (const auto& c : cases) {
        auto map = theme::read_theme_map(c.text);
        auto it = map.find(std::string_view(c.key));
        std::optional<std::string> got;
        if (it != map.end()) got = it->second;
        EXPECT_EQ(got, c.value) << c.name;
    }
}

TEST(ThemeText, ParsesColourValues) {
    struct Case {
        const char* name;
        const char* value;
        std::optional<Color> colour;
    } cases[] = {
        {"hash six", "#89b4fa", rgb8(137, 180, 250)},
        {"no prefix", "89b4fa", rgb8(137, 180, 250)},
        {"0x prefix", "0x89b4fa", rgb8(137, 180, 250)},
        {"upper-case digits", "#89B4FA", rgb8(137, 180, 250)},
        {"eight digits", "#ffffff80", Color{1, 1, 1, 128.0f / 255.0f}},
        {"0X is malformed", "0X89b4fa", std::nullopt},
        {"three digits", "#fff", std::nullopt},
        {"seven digits", "#89b4fa0", std::nullopt},
        {"nine digits", "#89b4fa000", std::nullopt},
        {"two hashes", "##89b4fa", std::nullopt},
        {"hash then 0x", "#0x89b4fa", std::nullopt},
        {"non-hex digit", "#89b4fg", std::nullopt},
        {"sign is no digit", "+89b4fa", std::nullopt},
        {"empty", "", std::nullopt},
    };
    // The map is built directly, so a leading # reaches the colour parser instead of being cut as
    // a comment. Pairs of hex digits become channels: 89, b4, fa give 137, 180, 250, and a fourth
    // pair of 80 gives alpha 128/255.
    for (const auto& c : cases) {
        theme::ThemeMap map{{"accent", c.value}};
        auto got = theme::color_value(map, "accent");
        EXPECT_EQ(got, c.colour) << c.name << ": got " << describe(got);
    }
    // A missing key gives the same answer as a malformed value, so callers need one fallback for
    // both.
    EXPECT_EQ(theme::color_value({}, "accent"), std::nullopt);
}

TEST(ThemeText, ModeAndDefaultsFollowTheText) {
    struct Case {
        const char* name;
        const char* text;
        bool is_dark;
        Color background;
        Color dark_background; // a default of the mode when the text has none
        Color accent;
    } cases[] = {
        {"empty text is the dark default", "", true, rgb8(30, 30, 46), rgb8(22, 22, 34), rgb8(137, 180, 250)},
        {"light background gives light mode", "background = eff1f5\n", false, rgb8(0xef, 0xf1, 0xf5),
         rgb8(227, 228, 232), rgb8(30, 102, 245)},
        {"mode light keeps the dark default background", "mode = light\n", false, rgb8(30, 30, 46),
         rgb8(227, 228, 232), rgb8(30, 102, 245)},
        {"quoted mode dark over light background", "mode = \"dark\"\nbackground = eff1f5\n", true,
         rgb8(0xef, 0xf1, 0xf5), rgb8(22, 22, 34), rgb8(137, 180, 250)},
        {"Dark with capital follows luminance", "mode = Dark\nbackground = eff1f5\n", false, rgb8(0xef, 0xf1, 0xf5),
         rgb8(227, 228, 232), rgb8(30, 102, 245)},
        {"malformed background takes default", "background = 0Xeff1f5\n", true, rgb8(30, 30, 46), rgb8(22, 22, 34),
         rgb8(137, 180, 250)},
    };
    // An exact "dark" or "light" decides the mode, and other text such as "Dark" leaves it to the
    // luminance of the background. The mode then picks the defaults of keys the text omits, but
    // the background's own default stays (30, 30, 46) even in light mode, because it is settled
    // before the mode is.
    for (const auto& c : cases) {
        auto t = parse(c.text);
        EXPECT_EQ(t.is_dark, c.is_dark) << c.name;
        EXPECT_EQ(t.background, c.background) << c.name;
        EXPECT_EQ(t.dark_background, c.dark_background) << c.name;
        EXPECT_EQ(t.accent, c.accent) << c.name;
    }

    // Resolved keys feed the later defaults.
    auto t = parse("foreground = 102030\ndark_foreground = 405060\n");
    // The first default follows foreground and the second follows dark_foreground, so the order in
    // which keys are resolved matters.
    EXPECT_EQ(t.light_foreground, rgb8(0x10, 0x20, 0x30));
    EXPECT_EQ(t.muted, rgb8(0x40, 0x50, 0x60));
    auto light = parse("mode = light\n");
    EXPECT_EQ(light.light_foreground, rgb8(76, 79, 105));
    EXPECT_EQ(light.muted, rgb8(124, 127, 147));
}

TEST(ThemeText, DerivesRolesByMode) {
    auto dark = parse("");
    auto light = parse("mode = light\n");
    struct Case {
        const char* role;
        float dark_alpha;
        float light_alpha;
        // A pointer to member lets one row read the same role from both the dark and the light
        // theme.
        Color theme::Theme::*field;
    } cases[] = {
        {"hover", 0.04f, 0.04f, &theme::Theme::hover},
        {"pressed", 0.09f, 0.09f, &theme::Theme::pressed},
        {"subtle", 0.05f, 0.05f, &theme::Theme::subtle},
        {"border", 0.10f, 0.13f, &theme::Theme::border},
        {"focus_ring", 0.28f, 0.34f, &theme::Theme::focus_ring},
        {"transparent", 0.0f, 0.0f, &theme::Theme::transparent},
        {"chip", 0.14f, 0.16f, &theme::Theme::chip},
    };
    // These roles are the foreground with its alpha scaled, so they stay tied to the text colour.
    // Only border, focus_ring and chip use a stronger factor in light mode.
    for (const auto& c : cases) {
        EXPECT_EQ(dark.*c.field, theme::with_alpha(dark.foreground, c.dark_alpha)) << c.role;
        EXPECT_EQ(light.*c.field, theme::with_alpha(light.foreground, c.light_alpha)) << c.role;
    }
    // The tint and the selection take their alpha from the accent, which is opaque here, so the
    // factor itself comes out.
    EXPECT_FLOAT_EQ(dark.accent_tint.a, 0.14f);
    EXPECT_FLOAT_EQ(light.accent_tint.a, 0.12f);
    EXPECT_FLOAT_EQ(dark.selection.a, 0.30f);
    EXPECT_EQ(dark.surface, dark.background);
    EXPECT_EQ(dark.panel, dark.dark_background);
    EXPECT_EQ(dark.sunken, dark.darker_background);
    EXPECT_EQ(dark.scrim, theme::with_alpha(dark.darker_background, 0.78f));

    // The accent (137, 180, 250) sits just under 0.45 luminance, so the light text goes on it.
    EXPECT_LT(theme::relative_luminance(rgb8(137, 180, 250)), 0.45f);
    // Bounds on both sides keep this sample close to the threshold, where a small change in the
    // luminance formula would flip the text colour chosen below.
    EXPECT_GT(theme::relative_luminance(rgb8(137, 180, 250)), 0.44f);
    EXPECT_EQ(dark.on_accent, rgb8(248, 248, 250));
    EXPECT_EQ(dark.on_accent_tint, theme::with_alpha(rgb8(248, 248, 250), 0.14f));
    EXPECT_EQ(dark.on_accent_border, theme::with_alpha(rgb8(248, 248, 250), 0.28f));
    // White has luminance 1, well above 0.45, so the dark text is chosen.
    EXPECT_EQ(parse("accent = ffffff\n").on_accent, rgb8(17, 17, 22));

    // Alphas of the key colours multiply through.
    auto half = parse("foreground = \"#cdd6f480\"\n");
    // 128/255 is about 0.502, and times 0.10 it gives about 0.0502. Replacing the alpha instead of
    // multiplying would give 0.10.
    EXPECT_FLOAT_EQ(half.border.a, 128.0f / 255.0f * 0.10f);
    EXPECT_NEAR(half.border.a, 0.05f, 0.001f);
    auto faded = parse("darker_background = \"#10101980\"\naccent = \"#89b4fa80\"\n");
    // The scrim follows darker_background and the selection follows the accent, giving about 0.39
    // and 0.15.
    EXPECT_FLOAT_EQ(faded.scrim.a, 128.0f / 255.0f * 0.78f);
    EXPECT_FLOAT_EQ(faded.selection.a, 128.0f / 255.0f * 0.30f);
}

TEST(ThemeText, MetricsFontsAndRadius) {
    auto t = parse("");
    EXPECT_EQ(t.ui_font, "Segoe UI");
    EXPECT_EQ(t.mono_font, "Consolas");
    // The metrics are read as one run of floats from the first field, so a field added or moved in
    // the middle shifts every later index.
    const float* m = theme::metrics_begin(t);
    struct Case {
        int index;
        float value;
    } cases[] = {{0, 1220}, {4, 1.5f}, {8, 999}, {19, 32}, {21, 12.5f}, {31, 42}, {35, 118},
                 {53, 860}, {62, 1120}, {64, 28}, {78, 0.5f}, {81, 52}, {82, 420}};
    for (const auto& c : cases) EXPECT_EQ(m[c.index], c.value) << "metric " << c.index;
    // The counts must end exactly on the last field of each run. If a count and the fields drift
    // apart, walking the run would stop short or read past it.
    EXPECT_EQ(&m[theme::METRIC_COUNT - 1], &t.metric_82);
    EXPECT_EQ(&theme::roles_begin(t)[theme::ROLE_COUNT - 1], &t.green);

    struct Radius {
        float given;
        float clamped;
    } radii[] = {{0, 0}, {2.5f, 2.5f}, {9, 4}, {-3, 0}, {NAN, 0}};
    // The radius is limited to 0..4, so 9 becomes 4 and -3 becomes 0. NaN needs its own case
    // because every ordered comparison with it is false, and a plain clamp could let it through.
    for (const auto& r : radii) {
        auto built = theme::build_theme(true, {}, r.given, "a", "b");
        EXPECT_EQ(built.radius, r.clamped) << r.given;
        EXPECT_EQ(built.radius_alt, r.clamped) << r.given;
    }
    // The radius as given is kept beside the limited ones.
    EXPECT_EQ(theme::build_theme(true, {}, 9, "a", "b").corner_radius, 9);
}

TEST(ThemeText, EqualityCoversEveryField) {
    auto a = parse("");
    auto b = parse("");
    EXPECT_EQ(a, b);
    // One metric, one font and one colour channel are changed in turn. Copying a back before the
    // next change means each inequality has a single cause.
    b.metric_57 = 89;
    EXPECT_NE(a, b);
    b = a;
    b.mono_font = "x";
    EXPECT_NE(a, b);
    b = a;
    b.red.r = NAN; // a NaN never compares equal, so such a theme is always replaced
    EXPECT_NE(b, b);
}

TEST(ThemeContrast, LuminanceAndRatioFollowWcag) {
    EXPECT_FLOAT_EQ(theme::relative_luminance({1, 1, 1, 1}), 1.0f);
    EXPECT_FLOAT_EQ(theme::relative_luminance({0, 0, 0, 1}), 0.0f);
    // The lighter colour goes on top whatever the argument order: (1 + 0.05) / (0 + 0.05) = 21.
    EXPECT_FLOAT_EQ(theme::contrast_ratio({0, 0, 0, 1}, {1, 1, 1, 1}), 21.0f);
    EXPECT_FLOAT_EQ(theme::contrast_ratio({1, 1, 1, 0}, {1, 1, 1, 1}), 1.0f); // alpha ignored
    // The linear segment below 0.04045.
    EXPECT_FLOAT_EQ(theme::relative_luminance({0.04f, 0, 0, 1}), 0.2126f * 0.04f / 12.92f);
    // #777777 on white is the well-known 4.48.
    EXPECT_NEAR(theme::contrast_ratio(rgb8(0x77, 0x77, 0x77), {1, 1, 1, 1}), 4.48f, 0.005f);
    // A quarter of red over opaque blue leaves three quarters of the blue.
    auto over = theme::composite_over({1, 0, 0, 0.25f}, {0, 0, 1, 1});
    EXPECT_FLOAT_EQ(over.r, 0.25f);
    EXPECT_FLOAT_EQ(over.b, 0.75f);
    // An alpha of 2 counts as 1. Unclamped, the backdrop's weight would be 1 - 2 = -1 and blue
    // would turn negative.
    EXPECT_EQ(theme::composite_over({1, 0, 0, 2.0f}, {0, 0, 1, 1}), (Color{1, 0, 0, 1}));
}
