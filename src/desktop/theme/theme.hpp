#pragma once

// The resolved theme every view draws with, and the reader of the small colours text that
// describes one: up to twelve `key = value` lines naming a mode and eleven key colours, from
// which the 27 colour roles are derived. The reader never fails; whatever the text holds, a
// complete Theme comes out. All colour arithmetic is single precision, as the views draw it.

#include "ui/geometry.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace theme {

// RGBA, each channel a float from 0 to 1.
struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;

    bool operator==(const Color&) const = default;
};

// The element layer's form of a colour.
inline ui::Rgba rgba_of(Color c) { return {c.r, c.g, c.b, c.a}; }

// A colour from 0..255 channels, alpha 1.
Color rgb8(int r, int g, int b);
// The same RGB with another alpha.
inline Color with_alpha(Color c, float a) { return {c.r, c.g, c.b, a}; }

struct Theme {
    std::string ui_font;
    std::string mono_font;

    // Colour roles, in record order.
    Color background;        // window and pane background
    Color dark_background;   // sidebar, player bar, modals
    Color surface;           // toolbars, search results, detail pane; the native caption
    Color panel;             // same as dark_background
    Color darker_background; // status bar
    Color sunken;            // background of key hints
    Color hover;             // foreground at 4 %
    Color pressed;           // foreground at 9 %
    Color subtle;            // foreground at 5 %
    Color border;            // foreground at 10 % dark / 13 % light; the native border
    Color focus_ring;        // foreground at 28 % dark / 34 % light
    Color transparent;       // foreground hue, alpha 0
    Color foreground;        // foreground text; the native caption text
    Color light_foreground;  // body text
    Color dark_foreground;   // muted text
    Color muted;             // key hints and secondary labels
    Color accent;
    Color on_accent;         // text on accent buttons
    Color on_accent_tint;    // key hints inside accent buttons
    Color on_accent_border;  // their border
    Color scrim;             // modal backdrops
    Color accent_tint;       // selected rows
    Color selection;         // text selection
    Color chip;              // pill-shaped chips
    Color red;               // errors
    Color yellow;
    Color green;

    float corner_radius = 0;

    // Layout metrics in logical pixels, in record order. Only the two radii depend on the
    // theme; the positional ones keep their value and place so that equality covers them.
    float window_width = 1220;
    float window_height = 800;
    float metric_2 = 0;
    float metric_3 = 1; // one-pixel dividers
    float metric_4 = 1.5;
    float indicator_thickness = 3;
    float radius = 0;     // corner radius clamped to 0..4
    float radius_alt = 0; // artwork tiles; the same clamp
    float radius_pill = 999;
    float space_2 = 2;
    float space_4 = 4;
    float space_6 = 6;
    float space_8 = 8;
    float space_10 = 10;
    float space_12 = 12;
    float space_14 = 14;
    float space_16 = 16;
    float space_20 = 20;
    float space_24 = 24;
    float space_32 = 32;
    float text_xs = 11;
    float text_sm = 12.5;
    float text_base = 13.5;
    float text_md = 15;
    float text_lg = 18;
    float text_xl = 20;
    float icon_xs = 12;
    float icon_sm = 14;
    float icon_md = 16;
    float icon_lg = 20;
    float icon_xl = 24;
    float toolbar_height = 42;
    float sidebar_width = 224;
    float list_pane_width = 380;
    float metric_34 = 280;
    float episode_row_height = 118;
    float player_bar_height = 62;
    float status_bar_height = 32;
    float metric_38 = 8;
    float metric_39 = 4;
    float large_padding_x = 12;
    float large_padding_y = 6;
    float control_padding_x = 8;
    float control_padding_y = 3;
    float header_padding_x = 22;
    float header_padding_y = 10;
    float metric_46 = 18;
    float metric_47 = 52;
    float metric_48 = 76;
    float metric_49 = 36;
    float metric_50 = 44;
    float metric_51 = 200;
    float metric_52 = 220;
    float compact_width = 860; // narrower windows get the compact layout
    float metric_54 = 720;
    float metric_55 = 260;
    float metric_56 = 520;
    float metric_57 = 88;
    float metric_58 = 280;
    float metric_59 = 580;
    float metric_60 = 380;
    float metric_61 = 760;
    float metric_62 = 1120;
    float context_menu_width = 216;
    float context_menu_row_height = 28;
    float metric_65 = 168;
    float metric_66 = 152;
    float metric_67 = 7;
    float metric_68 = 2;
    float metric_69 = 36;
    float metric_70 = 1;
    float metric_71 = 88;
    float metric_72 = 4;
    float metric_73 = 20;
    float metric_74 = 3;
    float metric_75 = 5;
    float metric_76 = 10;
    float metric_77 = 13;
    float metric_78 = 0.5;
    float metric_79 = 12;
    float metric_80 = 1;
    float metric_81 = 52;
    float metric_82 = 420;

    bool is_dark = true;

    // Field by field; colours compare as floats, so a NaN never compares equal.
    bool operator==(const Theme&) const = default;
};

inline constexpr int ROLE_COUNT = 27;
inline constexpr int METRIC_COUNT = 83;

// The layout metrics and colour roles as flat sequences in record order, for code that walks
// them (tests, diagnostics).
const float* metrics_begin(const Theme& t);
const Color* roles_begin(const Theme& t);

struct Fonts {
    std::string ui_font;
    float corner_radius = 0;
    std::string mono_font;
};

// "Segoe UI", corner radius 0, "Consolas". The text system maps these names to installed
// families when it shapes text.
Fonts default_fonts();

// The eleven key colours of a theme text, resolved.
struct KeyColors {
    Color background;
    Color dark_background;
    Color darker_background;
    Color foreground;
    Color light_foreground;
    Color dark_foreground;
    Color muted;
    Color accent;
    Color red;
    Color yellow;
    Color green;
};

using ThemeMap = std::map<std::string, std::string, std::less<>>;

// The key/value pairs of a colours text; a later line for a key replaces an earlier one.
ThemeMap read_theme_map(std::string_view text);

// The colour of a key: "#RRGGBB", "0xRRGGBB", "RRGGBB" or the same with AA; none when absent
// or malformed.
std::optional<Color> color_value(const ThemeMap& map, std::string_view key);

// Fills every role from the key colours and the mode, and the metrics.
Theme build_theme(bool is_dark, const KeyColors& keys, float corner_radius, std::string ui_font,
                  std::string mono_font);

// Reads a colours text into a theme; missing or malformed keys take the defaults of the mode.
Theme parse_theme_text(std::string_view text, float corner_radius, std::string ui_font,
                       std::string mono_font);

// WCAG 2 relative luminance (alpha ignored) and contrast ratio.
float relative_luminance(Color c);
float contrast_ratio(Color a, Color b);

// A over B: A's RGB weighted by its alpha (clamped to 0..1), B's by the rest; B's alpha kept.
Color composite_over(Color a, Color b);

} // namespace theme
