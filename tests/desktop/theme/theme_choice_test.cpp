/*
 * Checks how a theme is chosen, stored, looked up, repaired for contrast and applied. Files live
 * in temporary folders and the environment is a map, so the user's own settings play no part. The
 * repair tests parse a palette without repair and compare it with the repaired one, using contrast
 * helpers that take the worst surface. The later tests put the parts together: the System choice
 * takes its colours from an external file or the window's appearance, and switching themes updates
 * the choice, the live theme and the saved file.
 */
#include "desktop/theme/theme_choice.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

using theme::Color;
using theme::ThemeChoice;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Builds a lookup that owns its map, so it can outlive the call. A name not in the map gives no
// value, while a name set to "" gives an empty string; the candidate tests rely on that
// difference.
theme::Environment fake_env(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// The built-in palette as its text reads, the "before" side of the golden test. The 0 and the
// default fonts must match what theme::palette uses, since that test ends by comparing whole
// themes.
theme::Theme unrepaired(ThemeChoice c) {
    auto fonts = theme::default_fonts();
    return theme::parse_theme_text(theme::builtin_text(c), 0, fonts.ui_font, fonts.mono_font);
}

// The contrast of a text colour on the surface where it is hardest to read. The accent tint is
// translucent, so it is first laid over the background; its own colour alone would give a wrong
// ratio.
float lowest_surface_ratio(const theme::Theme& t, Color c) {
    return std::min({theme::contrast_ratio(c, t.background), theme::contrast_ratio(c, t.dark_background),
                     theme::contrast_ratio(c, t.panel), theme::contrast_ratio(c, t.darker_background),
                     theme::contrast_ratio(c, theme::composite_over(t.accent_tint, t.background))});
}

// Contrast of the focus ring with the surface it is drawn on, for a given alpha. The ring is
// blended over each of the two backgrounds and compared with that same background, and the lower
// ratio counts.
float ring_ratio(const theme::Theme& t, float alpha) {
    Color ring = theme::with_alpha(t.focus_ring, alpha);
    return std::min(theme::contrast_ratio(theme::composite_over(ring, t.background), t.background),
                    theme::contrast_ratio(theme::composite_over(ring, t.dark_background), t.dark_background));
}

// The colour `steps` blend steps of 0.02 from `from` toward `target`.
Color blended(Color from, Color target, int steps) {
    // The fraction is added up step by step because repeated float addition can differ in the last
    // bits from steps * 0.02f. 15 steps give about 0.3, so a channel of 0.5 blended toward 1
    // becomes 0.65. The alpha of the starting colour is kept.
    float t = 0;
    for (int i = 0; i < steps; ++i) t += 0.02f;
    return {from.r + (target.r - from.r) * t, from.g + (target.g - from.g) * t, from.b + (target.b - from.b) * t,
            from.a};
}

// Compares channel by channel with a small tolerance, since blended colours can differ by
// rounding.
void expect_near(Color got, Color want, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, 1e-6f) << what;
    EXPECT_NEAR(got.g, want.g, 1e-6f) << what;
    EXPECT_NEAR(got.b, want.b, 1e-6f) << what;
    EXPECT_NEAR(got.a, want.a, 1e-6f) << what;
}

} // namespace

// Walks the catalog with two lists in the same order. The ids are saved to disk and used in
// element ids, so changing one would make a stored choice unreadable.
TEST(ThemeChoiceFile, CatalogIdsAndOptions) {
    // The loop is bounded by the catalog, not by these arrays, so a new catalog entry needs an id
    // and a name at the same position here.
    const char* ids[] = {"system", "orbelwick-dark", "orbelwick-light", "catppuccin-mocha",
                         "catppuccin-latte", "tokyo-night", "gruvbox-dark", "nord"};
    const char* names[] = {"System", "Orbelwick Dark", "Orbelwick Light", "Catppuccin Mocha",
                           "Catppuccin Latte", "Tokyo Night", "Gruvbox", "Nord"};
    for (std::size_t i = 0; i < theme::THEME_CATALOG.size(); ++i) {
        ThemeChoice c = theme::THEME_CATALOG[i];
        EXPECT_EQ(theme::choice_id(c), ids[i]);
        EXPECT_EQ(theme::choice_from_id(ids[i]), c);
        // Nord is passed as the current theme in each round, so exactly the Nord entry may come
        // out as selected.
        auto option = theme::theme_options(c, ThemeChoice::Nord);
        EXPECT_EQ(option.element_id, std::string("global-theme-") + ids[i]);
        EXPECT_EQ(option.display_name, names[i]);
        EXPECT_EQ(option.value, c);
        EXPECT_EQ(option.selected, c == ThemeChoice::Nord) << ids[i];
    }
    EXPECT_EQ(static_cast<int>(ThemeChoice::System), 255);
    EXPECT_TRUE(theme::theme_options(ThemeChoice::System, ThemeChoice::System).selected);
}

// Surrounding white space is ignored, but the id itself must match exactly. Whatever cannot be
// read as a known id falls back to System instead of giving an error.
TEST(ThemeChoiceFile, LoadsTrimmedExactIds) {
    TempDir dir;
    struct Case {
        const char* name;
        std::optional<std::string> bytes; // none: no file
        ThemeChoice want;
    } cases[] = {
        {"id and line feed", "nord\n", ThemeChoice::Nord},
        {"white space around", "  nord \r\n\n", ThemeChoice::Nord},
        {"case matters", "Nord\n", ThemeChoice::System},
        {"empty", "", ThemeChoice::System},
        {"missing", std::nullopt, ThemeChoice::System},
        {"unknown id", "solarized\n", ThemeChoice::System},
        {"not utf-8", "nord\xff\n", ThemeChoice::System},
        {"explicit system", "system\n", ThemeChoice::System},
        {"tokyo night", "tokyo-night", ThemeChoice::TokyoNight},
    };
    for (const auto& c : cases) {
        auto path = dir / "theme";
        // The rows share one path, so the file of the row before has to go; otherwise the
        // "missing" row would read it.
        std::filesystem::remove(path);
        if (c.bytes) write_file(path, *c.bytes);
        EXPECT_EQ(theme::load_choice(path), c.want) << c.name;
    }
    EXPECT_EQ(theme::load_choice(dir.path()), ThemeChoice::System) << "a folder";
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a loader
    // that did so would hang. The assertion matters too: without the FIFO the next check would
    // pass on a missing file.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(theme::load_choice(dir / "fifo"), ThemeChoice::System) << "a FIFO must not block";
}

TEST(ThemeChoiceFile, SaveWritesIdAndLineFeed) {
    TempDir dir;
    auto path = dir / "theme";
    // The old content is longer than the new id, so a save that wrote over the start without
    // replacing the rest would leave a tail behind.
    write_file(path, "orbelwick-dark\nleftover\n");
    ASSERT_TRUE(theme::save_choice(path, ThemeChoice::GruvboxDark));
    EXPECT_EQ(test_support::read_file(path), "gruvbox-dark\n");
    EXPECT_EQ(theme::load_choice(path), ThemeChoice::GruvboxDark);
    // The text goes through a file with .tmp added to its name, which must not remain after a
    // successful save.
    EXPECT_FALSE(std::filesystem::exists(dir / "theme.tmp"));
    // The save does not create a missing parent folder; it reports failure.
    EXPECT_FALSE(theme::save_choice(dir / "missing" / "theme", ThemeChoice::Nord));
}

TEST(ThemeChoiceFile, AFailedSaveNamesTheFileAndTheReason) {
    TempDir dir;
    auto path = dir / "theme";
    Result<void> saved;
    {
        // A size limit of 0 makes the write itself fail although the folder is fine. The inner
        // scope ends the limit before the checks run, and the result is declared outside it so
        // that it survives.
        test_support::FileSizeLimit full_disk(0);
        saved = theme::save_choice(path, ThemeChoice::Nord);
    }
    ASSERT_FALSE(saved);
    // The message names the temporary file, since that is where the write failed. The real path
    // has not been touched, so it still does not exist.
    EXPECT_EQ(saved.error().full(), fmt::format("write {}.tmp: File too large", path.string()));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ThemeFileLookup, CandidatesInOrder) {
    auto all = theme::theme_file_candidates(fake_env({{"ORBELWICK_THEME_FILE", "/t/x.toml"},
                                                      {"XDG_STATE_HOME", "/state"},
                                                      {"HOME", "/home/u"},
                                                      {"XDG_CONFIG_HOME", "/config"}}));
    // The explicitly named file comes first and state folders come before config folders. HOME
    // alone gives two entries, and the one from XDG_CONFIG_HOME follows both of them.
    std::vector<std::filesystem::path> want = {
        "/t/x.toml",
        "/state/omarchy/current/theme/colors.toml",
        "/home/u/.local/state/omarchy/current/theme/colors.toml",
        "/home/u/.config/omarchy/current/theme/colors.toml",
        "/config/omarchy/current/theme/colors.toml",
    };
    EXPECT_EQ(all, want);

    // With only HOME set, just its state and config entries remain; unset variables add nothing.
    auto only_home = theme::theme_file_candidates(fake_env({{"HOME", "/h"}}));
    ASSERT_EQ(only_home.size(), 2u);
    EXPECT_EQ(only_home[0], "/h/.local/state/omarchy/current/theme/colors.toml");

    // A set but empty variable still makes its candidates, relative to the current folder.
    auto empty = theme::theme_file_candidates(fake_env({{"ORBELWICK_THEME_FILE", ""}, {"XDG_CONFIG_HOME", ""}}));
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[0], "");
    EXPECT_EQ(empty[1], "omarchy/current/theme/colors.toml");
    EXPECT_TRUE(theme::theme_file_candidates(fake_env({})).empty());
}

// Tells apart two kinds of unusable candidate: one that is passed over in favour of the next, and
// one that ends the search with no result.
TEST(ThemeFileLookup, FirstUsableCandidateDecides) {
    TempDir dir;
    // The fallback, found through XDG_STATE_HOME. Its accent differs from that of own.toml, so the
    // returned bytes show which file was read.
    auto state_file = dir / "state/omarchy/current/theme/colors.toml";
    std::filesystem::create_directories(state_file.parent_path());
    write_file(state_file, "accent = 'ff0000'\n");
    write_file(dir / "own.toml", "accent = '00ff00'\n");
    std::filesystem::create_symlink(dir / "own.toml", dir / "link.toml");
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // One byte over the limit here and exactly the limit below, so the pair fixes on which side
    // the boundary falls.
    write_file(dir / "big.toml", std::string(theme::MAX_THEME_FILE_BYTES + 1, '#'));
    write_file(dir / "limit.toml", std::string(theme::MAX_THEME_FILE_BYTES, '#'));
    const std::string state = (dir / "state").string();

    // The fallback exists in each row. So ff0000 means that the named file was passed over, and no
    // value means that the search stopped at it, not that nothing else was there.
    struct Case {
        const char* name;
        std::optional<std::string> theme_file; // ORBELWICK_THEME_FILE
        std::optional<std::string> want;
    } cases[] = {
        {"own file wins", (dir / "own.toml").string(), "accent = '00ff00'\n"},
        {"symbolic link counts by target", (dir / "link.toml").string(), "accent = '00ff00'\n"},
        {"folder is passed over", (dir / "folder").string(), "accent = 'ff0000'\n"},
        {"missing is passed over", (dir / "none.toml").string(), "accent = 'ff0000'\n"},
        {"dangling link is passed over", (dir / "none" / "x").string(), "accent = 'ff0000'\n"},
        {"empty names no file", "", "accent = 'ff0000'\n"},
        {"unset", std::nullopt, "accent = 'ff0000'\n"},
        // Not a regular file: read as no file, and the later candidates are not tried.
        {"fifo stops the lookup", (dir / "fifo").string(), std::nullopt},
        {"device stops the lookup", "/dev/zero", std::nullopt},
        {"over 64 KiB stops the lookup", (dir / "big.toml").string(), std::nullopt},
        {"exactly 64 KiB is read", (dir / "limit.toml").string(), std::string(theme::MAX_THEME_FILE_BYTES, '#')},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> vars{{"XDG_STATE_HOME", state}};
        if (c.theme_file) vars["ORBELWICK_THEME_FILE"] = *c.theme_file;
        EXPECT_EQ(theme::find_theme_file(fake_env(vars)), c.want) << c.name;
    }
    // Both candidates made from HOME lie in a folder that does not exist, so the search runs out
    // and gives no value.
    EXPECT_EQ(theme::find_theme_file(fake_env({{"HOME", (dir / "nobody").string()}})), std::nullopt);
}

// The repair of every built-in palette: the blend steps of 0.02 for each text role that had to
// change, the text on the accent and the focus ring's alpha.
TEST(ThemeContrastRepair, BuiltInPalettesGolden) {
    // The two colours preferred for text on the accent. The repair picks between them before it
    // falls back to pure black or white.
    const Color near_black = theme::rgb8(17, 17, 22);
    const Color near_white = theme::rgb8(248, 248, 250);
    // Expected repair of one palette. A step count of 15 means that the role moved about 30
    // percent of the way to white, or to black in a light theme. The flag on_accent_changes says
    // whether the palette's own accent text had to be replaced.
    struct Case {
        ThemeChoice choice;
        int light_foreground_steps; // 0: unchanged
        int dark_foreground_steps;
        int muted_steps;
        Color on_accent;
        bool on_accent_changes;
        std::optional<float> ring_alpha; // none: raised until 3.0 is reached
    } cases[] = {
        {ThemeChoice::OrbelwickDark, 0, 15, 20, near_black, true, 0.42f},
        {ThemeChoice::OrbelwickLight, 1, 13, 21, near_white, false, std::nullopt},
        {ThemeChoice::CatppuccinMocha, 0, 10, 20, near_black, false, 0.42f},
        {ThemeChoice::CatppuccinLatte, 0, 6, 20, near_white, false, 0.66f},
        {ThemeChoice::TokyoNight, 0, 10, 17, near_black, true, 0.44f},
        {ThemeChoice::GruvboxDark, 0, 3, 12, near_black, true, 0.42f},
        {ThemeChoice::Nord, 0, 28, 28, near_black, false, 0.44f},
    };
    for (const auto& c : cases) {
        const std::string name(theme::choice_id(c.choice));
        const theme::Theme before = unrepaired(c.choice);
        const theme::Theme after = theme::palette(c.choice, true, fake_env({}));
        // Text gains contrast by moving away from its background, so a dark theme blends toward
        // white and a light one toward black.
        const Color target = before.is_dark ? Color{1, 1, 1, 1} : Color{0, 0, 0, 1};

        EXPECT_EQ(after.foreground, before.foreground) << name;
        // A pointer to member lets one loop check the three text roles in the same way.
        struct Role {
            const char* role;
            Color theme::Theme::*field;
            int steps;
        } roles[] = {{"light_foreground", &theme::Theme::light_foreground, c.light_foreground_steps},
                     {"dark_foreground", &theme::Theme::dark_foreground, c.dark_foreground_steps},
                     {"muted", &theme::Theme::muted, c.muted_steps}};
        for (const auto& r : roles) {
            const std::string what = name + " " + r.role;
            // A role that needs no steps must be untouched and must already have reached 4.5 on
            // each surface before the repair.
            if (r.steps == 0) {
                EXPECT_EQ(after.*r.field, before.*r.field) << what;
                EXPECT_GE(lowest_surface_ratio(before, before.*r.field), 4.5f) << what;
                continue;
            }
            expect_near(after.*r.field, blended(before.*r.field, target, r.steps), what);
            EXPECT_GE(lowest_surface_ratio(after, after.*r.field), 4.5f) << what;
            // Together with the check above this proves the step count is the smallest that works:
            // for 15 steps, 15 reach 4.5 on the worst surface and 14 do not.
            EXPECT_LT(lowest_surface_ratio(after, blended(before.*r.field, target, r.steps - 1)), 4.5f)
                << what << " one step less would have been enough";
        }

        EXPECT_EQ(before.on_accent != c.on_accent, c.on_accent_changes) << name;
        EXPECT_EQ(after.on_accent, c.on_accent) << name;
        // Tint and border are the accent text colour at fixed alphas, so they have to follow when
        // the repair changes that colour.
        EXPECT_EQ(after.on_accent_tint, theme::with_alpha(c.on_accent, 0.14f)) << name;
        EXPECT_EQ(after.on_accent_border, theme::with_alpha(c.on_accent, 0.28f)) << name;

        // Both alphas are set to 0 so that only red, green and blue are compared: the repair may
        // change the ring's opacity but not its hue.
        EXPECT_EQ(theme::with_alpha(after.focus_ring, 0), theme::with_alpha(before.focus_ring, 0)) << name;
        if (c.ring_alpha) {
            EXPECT_NEAR(after.focus_ring.a, *c.ring_alpha, 1e-5f) << name;
        } else {
            EXPECT_GT(after.focus_ring.a, before.focus_ring.a) << name;
        }
        EXPECT_GE(ring_ratio(after, after.focus_ring.a), 3.0f) << name;
        // One step of 0.02 less falls under 3.0, so the ring is no more opaque than it needs to
        // be.
        EXPECT_LT(ring_ratio(after, after.focus_ring.a - 0.02f), 3.0f) << name;

        EXPECT_EQ(after.selection, before.selection) << name;

        // Nothing else moves.
        theme::Theme rest = after;
        rest.light_foreground = before.light_foreground;
        rest.dark_foreground = before.dark_foreground;
        rest.muted = before.muted;
        rest.on_accent = before.on_accent;
        rest.on_accent_tint = before.on_accent_tint;
        rest.on_accent_border = before.on_accent_border;
        rest.focus_ring = before.focus_ring;
        EXPECT_EQ(rest, before) << name;
    }
    auto nord = theme::palette(ThemeChoice::Nord, true, fake_env({}));
    // Both roles took 28 steps in the table and end at the same colour.
    EXPECT_EQ(nord.dark_foreground, nord.muted);
}

TEST(ThemeContrastRepair, AccentTextAndSelectionEdges) {
    // A mid-grey accent reaches 4.5 with neither near colour: pure black or white instead.
    auto fonts = theme::default_fonts();
    // By the WCAG formula #767676 has a ratio of about 4.54 to white and 4.62 to black. Either
    // would pass, so the check below accepts both.
    auto grey = theme::parse_theme_text("accent = 767676\n", 0, fonts.ui_font, fonts.mono_font);
    theme::repair_contrast(grey);
    EXPECT_TRUE(grey.on_accent == (Color{0, 0, 0, 1}) || grey.on_accent == (Color{1, 1, 1, 1}));
    EXPECT_GE(theme::contrast_ratio(grey.accent, grey.on_accent), 4.5f);

    // A selection too bright under the text is faded in 0.02 steps, never below 0.06.
    auto bright = theme::parse_theme_text("background = 000000\ndark_background = 000000\ndarker_background = 000000\n"
                                          "foreground = 777777\naccent = ffffff\n",
                                          0, fonts.ui_font, fonts.mono_font);
    theme::repair_contrast(bright);
    // Contrast of the text with the selection as it is seen: the selection colour at the given
    // alpha, laid over the background.
    auto selection_ratio = [&](float alpha) {
        return theme::contrast_ratio(bright.foreground,
                                     theme::composite_over(theme::with_alpha(bright.selection, alpha), bright.background));
    };
    EXPECT_LT(bright.selection.a, 0.30f);
    EXPECT_GT(bright.selection.a, 0.039f);
    // The fade may end for two reasons: it has come down to about 0.06, or the text has reached
    // 4.5 on the selection. The next line checks that one step more opaque would still fail, so
    // the fade went no further than needed.
    EXPECT_TRUE(bright.selection.a <= 0.06f + 1e-5f || selection_ratio(bright.selection.a) >= 4.5f);
    EXPECT_LT(selection_ratio(bright.selection.a + 0.02f), 4.5f);

    // A text role that can never reach 4.5 stops at full white.
    auto hopeless = theme::parse_theme_text("background = 808080\ndark_background = ffffff\nmode = dark\n"
                                            "dark_foreground = 808080\n",
                                            0, fonts.ui_font, fonts.mono_font);
    // The mode line makes white the target, but one surface is white itself, where white text has
    // a ratio of 1. No blend can pass there, so the repair must end at the target and not loop on
    // or overshoot 1.0.
    theme::repair_contrast(hopeless);
    EXPECT_EQ(hopeless.dark_foreground.r, 1.0f);
    EXPECT_EQ(hopeless.dark_foreground.b, 1.0f);
}

TEST(ThemePalette, SystemFollowsExternalFileOrAppearance) {
    TempDir dir;
    auto file = dir / "colors.toml";
    // Names a file that does not exist yet. The same environment serves the whole test, and what
    // palette returns changes as the file is written.
    auto env = fake_env({{"ORBELWICK_THEME_FILE", file.string()}});

    // No file: the built-in palette of the appearance, repaired.
    EXPECT_EQ(theme::palette(ThemeChoice::System, false, env), theme::palette(ThemeChoice::OrbelwickLight, true, env));
    EXPECT_EQ(theme::palette(ThemeChoice::System, true, env), theme::palette(ThemeChoice::OrbelwickDark, false, env));

    // A low-contrast external file is used exactly as it reads.
    write_file(file, "background = \"#202020\"\nforeground = \"#303030\"\naccent = \"#89b4fa\"\n");
    auto external = theme::palette(ThemeChoice::System, false, env);
    // #303030 on #202020 is hardly readable, which the repair would have changed in a built-in
    // palette; a file the user supplies is taken as it stands.
    EXPECT_EQ(external.foreground, theme::rgb8(0x30, 0x30, 0x30));
    EXPECT_EQ(external.on_accent, theme::rgb8(248, 248, 250)) << "no repair";
    // Dark although the call passes a light window appearance.
    EXPECT_TRUE(external.is_dark);
    // A built-in choice ignores the file.
    EXPECT_EQ(theme::palette(ThemeChoice::Nord, true, env), theme::palette(ThemeChoice::Nord, true, fake_env({})));

    // Not UTF-8 counts as no file.
    write_file(file, "background = \"#202020\"\n\xff\n");
    EXPECT_EQ(theme::palette(ThemeChoice::System, false, env), theme::palette(ThemeChoice::OrbelwickLight, true, env));
}

// The function set_theme updates current and live in place, and its result says separately whether
// the choice changed, whether the live theme was replaced and whether saving failed.
TEST(ThemePalette, SetThemeWritesAndAppliesOnce) {
    TempDir dir;
    auto path = dir / "theme";
    auto env = fake_env({});
    ThemeChoice current = ThemeChoice::OrbelwickDark;
    theme::Theme live = theme::palette(current, true, env);

    auto same = theme::set_theme(current, live, path, ThemeChoice::OrbelwickDark, true, env);
    EXPECT_FALSE(same.choice_changed);
    EXPECT_FALSE(same.theme_replaced);
    EXPECT_FALSE(std::filesystem::exists(path)) << "choosing the current theme writes nothing";

    auto nord = theme::set_theme(current, live, path, ThemeChoice::Nord, true, env);
    EXPECT_TRUE(nord.choice_changed);
    EXPECT_TRUE(nord.theme_replaced);
    EXPECT_FALSE(nord.error_text);
    EXPECT_EQ(current, ThemeChoice::Nord);
    EXPECT_EQ(live, theme::palette(ThemeChoice::Nord, true, env));
    EXPECT_EQ(test_support::read_file(path), "nord\n");

    // System on a dark window without an external file rebuilds to the same colours as
    // Orbelwick Dark: the choice changes, the live theme does not.
    ThemeChoice dark = ThemeChoice::OrbelwickDark;
    theme::Theme dark_live = theme::palette(dark, true, env);
    // Uses its own pair of variables, so current and live stay on Nord for the step after this
    // one.
    auto system = theme::set_theme(dark, dark_live, path, ThemeChoice::System, true, env);
    EXPECT_TRUE(system.choice_changed);
    EXPECT_FALSE(system.theme_replaced);

    // A failed write is reported and the new choice still holds.
    auto failed = theme::set_theme(current, live, dir / "missing" / "theme", ThemeChoice::GruvboxDark, true, env);
    ASSERT_TRUE(failed.error_text);
    EXPECT_TRUE(failed.error_text->starts_with("Save theme: ")) << *failed.error_text;
    EXPECT_NE(failed.error_text->find("missing"), std::string::npos) << *failed.error_text;
    EXPECT_EQ(current, ThemeChoice::GruvboxDark);
    EXPECT_TRUE(failed.theme_replaced);

    // Light and dark appearance under System.
    ThemeChoice sys = ThemeChoice::System;
    theme::Theme sys_live = theme::palette(sys, false, env);
    // The return value tells whether the live theme was replaced. Applying the appearance already
    // shown gives false; only the change to dark gives true.
    EXPECT_FALSE(theme::apply_theme(sys_live, sys, false, env));
    EXPECT_TRUE(theme::apply_theme(sys_live, sys, true, env));
    EXPECT_EQ(sys_live, theme::palette(ThemeChoice::OrbelwickDark, true, env));
}

// Decides whether a new look at the external file calls for a theme reload. The remembered bytes
// carry over from row to row, so the order of the rows is part of the test.
TEST(ThemePalette, ExternalFileChangesMatterOnlyUnderSystem) {
    struct Step {
        const char* name;
        std::optional<std::string> found;
        ThemeChoice choice;
        bool pending;
        std::optional<std::string> seen_after;
    } steps[] = {
        {"nothing to nothing", std::nullopt, ThemeChoice::System, false, std::nullopt},
        {"file appears", "a = 1\n", ThemeChoice::System, true, "a = 1\n"},
        {"same bytes", "a = 1\n", ThemeChoice::System, false, "a = 1\n"},
        {"edited under nord is recorded only", "a = 2\n", ThemeChoice::Nord, false, "a = 2\n"},
        {"same length other bytes", "a = 3\n", ThemeChoice::System, true, "a = 3\n"},
        {"found empty differs from none", "", ThemeChoice::System, true, ""},
        {"file removed", std::nullopt, ThemeChoice::System, true, std::nullopt},
    };
    // Holds the bytes seen last, or no value when there was no file. It is updated under Nord too,
    // where no reload is due, so returning to System later does not take an old edit for a new
    // one.
    std::optional<std::string> seen;
    for (const auto& s : steps) {
        // The comparison is by content: "a = 2" and "a = 3" have the same length and still count
        // as a change, and an empty file is not the same as none.
        EXPECT_EQ(theme::note_theme_file(seen, s.found, s.choice), s.pending) << s.name;
        EXPECT_EQ(seen, s.seen_after) << s.name;
    }
}
