/*
 * Turns a short colours text into a complete Theme. parse_theme_text drives the work:
 * read_theme_map splits the text into strings, color_value decodes one key at a time, defaults
 * fill the gaps, and build_theme derives the roles. Background and mode are settled first, because
 * the mode may be judged from the background and most other defaults depend on the mode. Malformed
 * lines and colours are skipped or replaced by defaults rather than reported.
 */
#include "desktop/theme/theme.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "base/numeric.hpp"
#include "base/unicode.hpp"

namespace theme {

// With 27 roles the last must start 26 Colors after the first. A member slipped in between without
// a matching ROLE_COUNT stops the build, where roles_begin would otherwise walk over the wrong
// data.
static_assert(offsetof(Theme, green) - offsetof(Theme, background) == (ROLE_COUNT - 1) * sizeof(Color),
              "colour roles must stay contiguous and in record order");
// The same check for metrics_begin: 83 floats, so metric_82 starts 82 floats after window_width.
static_assert(offsetof(Theme, metric_82) - offsetof(Theme, window_width) == (METRIC_COUNT - 1) * sizeof(float),
              "layout metrics must stay contiguous and in record order");

Color rgb8(int r, int g, int b) {
    // Nothing is clamped, so callers must keep to 0..255; 51 gives 0.2.
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f, 1.0f};
}

// Both pointers lead into t, so t must outlive them; METRIC_COUNT and ROLE_COUNT give the lengths.
const float* metrics_begin(const Theme& t) { return &t.window_width; }
const Color* roles_begin(const Theme& t) { return &t.background; }

Fonts default_fonts() { return {"Segoe UI", 0.0f, "Consolas"}; }

ThemeMap read_theme_map(std::string_view text) {
    ThemeMap map;
    std::size_t pos = 0;
    // A last line without a newline is still read; pos then becomes size + 1, which ends the loop.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        line = base::unicode::trim(line);
        // Section headers are skipped, not tracked, so the same key under two sections is one
        // entry and the later one wins.
        if (line.empty() || line.front() == '#' || line.front() == '[') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = base::unicode::trim(line.substr(0, eq));
        if (key.empty()) continue;
        std::string_view value = base::unicode::trim(line.substr(eq + 1));

        std::size_t close = std::string_view::npos;
        // Quotes protect a '#' inside the value, and whatever follows the closing quote is
        // dropped. An opening quote without a partner counts as ordinary text.
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) close = value.find(value.front(), 1);
        if (close != std::string_view::npos) {
            value = value.substr(1, close - 1); // quoted text stays exactly as written
        } else {
            // Outside quotes '#' starts a comment, so a colour written with '#' has to be quoted;
            // 1e1e2e # base gives 1e1e2e.
            value = base::unicode::trim(value.substr(0, value.find('#')));
        }
        map.insert_or_assign(std::string(key), std::string(value));
    }
    return map;
}

namespace {

float linear_channel(float c) {
    // Undoes the sRGB transfer curve, with a straight segment near black; 0.5 becomes about 0.214.
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

Color rgb_with(Color rgb, float alpha) { return {rgb.r, rgb.g, rgb.b, alpha}; }

} // namespace

std::optional<Color> color_value(const ThemeMap& map, std::string_view key) {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    std::string_view v = base::unicode::trim(it->second);
    if (!v.empty() && v.front() == '#') {
        v.remove_prefix(1);
    } else if (v.starts_with("0x")) {
        v.remove_prefix(2);
    }
    // Only the two even lengths pass, which keeps v[i + 1] below in range.
    if (v.size() != 6 && v.size() != 8) return std::nullopt;
    // Alpha starts at 1 and keeps that value when only six digits are given.
    float channels[4] = {0, 0, 0, 1};
    for (std::size_t i = 0; i < v.size(); i += 2) {
        int hi = base::hex_digit_value(v[i]);
        int lo = base::hex_digit_value(v[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Each pair of digits fills one channel: in 1e1e2e80 the last pair is 128, an alpha of
        // about 0.502.
        channels[i / 2] = static_cast<float>(hi * 16 + lo) / 255.0f;
    }
    return Color{channels[0], channels[1], channels[2], channels[3]};
}

float relative_luminance(Color c) {
    return 0.2126f * linear_channel(c.r) + 0.7152f * linear_channel(c.g) + 0.0722f * linear_channel(c.b);
}

float contrast_ratio(Color a, Color b) {
    float la = relative_luminance(a);
    float lb = relative_luminance(b);
    // The order of the arguments does not matter, and the 0.05 keeps the divisor above zero. White
    // against black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

Color composite_over(Color a, Color b) {
    float alpha = std::clamp(a.a, 0.0f, 1.0f);
    float rest = 1.0f - alpha;
    // Mixes the stored channel values directly, without linearising them, and treats b as opaque:
    // 1.0 at alpha 0.25 over 0.2 gives 0.4.
    return {a.r * alpha + b.r * rest, a.g * alpha + b.g * rest, a.b * alpha + b.b * rest, b.a};
}

Theme build_theme(bool is_dark, const KeyColors& k, float corner_radius, std::string ui_font, std::string mono_font) {
    Theme t;
    t.ui_font = std::move(ui_font);
    t.mono_font = std::move(mono_font);

    const Color fg = k.foreground;
    t.background = k.background;
    t.dark_background = k.dark_background;
    t.surface = k.background;
    t.panel = k.dark_background;
    t.darker_background = k.darker_background;
    t.sunken = k.darker_background;
    // The derived tints scale the foreground's own alpha, so a half-transparent foreground gives a
    // hover alpha of 0.02.
    t.hover = rgb_with(fg, fg.a * 0.04f);
    t.pressed = rgb_with(fg, fg.a * 0.09f);
    t.subtle = rgb_with(fg, fg.a * 0.05f);
    t.border = rgb_with(fg, fg.a * (is_dark ? 0.10f : 0.13f));
    t.focus_ring = rgb_with(fg, fg.a * (is_dark ? 0.28f : 0.34f));
    t.transparent = rgb_with(fg, 0.0f);
    t.foreground = fg;
    t.light_foreground = k.light_foreground;
    t.dark_foreground = k.dark_foreground;
    t.muted = k.muted;
    t.accent = k.accent;
    // Darker accents get near-white text and lighter ones near-black. The default dark-mode accent
    // comes to about 0.449, just under the limit, so its text is near-white.
    const Color on_accent = relative_luminance(k.accent) <= 0.45f ? rgb8(248, 248, 250) : rgb8(17, 17, 22);
    t.on_accent = on_accent;
    t.on_accent_tint = rgb_with(on_accent, 0.14f);
    t.on_accent_border = rgb_with(on_accent, 0.28f);
    t.scrim = rgb_with(k.darker_background, k.darker_background.a * 0.78f);
    t.accent_tint = rgb_with(k.accent, k.accent.a * (is_dark ? 0.14f : 0.12f));
    t.selection = rgb_with(k.accent, k.accent.a * 0.30f);
    t.chip = rgb_with(fg, fg.a * (is_dark ? 0.14f : 0.16f));
    t.red = k.red;
    t.yellow = k.yellow;
    t.green = k.green;

    // Kept as requested, while the drawn radii are limited: 12 stays 12 here but gives a radius of
    // 4, and -3 gives 0.
    t.corner_radius = corner_radius;
    // std::clamp would pass a NaN radius through; the metric must stay drawable.
    float clamped = corner_radius > 4.0f ? 4.0f : (corner_radius > 0.0f ? corner_radius : 0.0f);
    t.radius = clamped;
    t.radius_alt = clamped;
    t.is_dark = is_dark;
    return t;
}

Theme parse_theme_text(std::string_view text, float corner_radius, std::string ui_font, std::string mono_font) {
    const ThemeMap map = read_theme_map(text);
    KeyColors k;
    // This default cannot depend on the mode, which is not known yet. With no usable background
    // and no mode the theme comes out dark.
    k.background = color_value(map, "background").value_or(rgb8(30, 30, 46));

    bool is_dark;
    auto mode = map.find(std::string_view("mode"));
    if (mode != map.end() && mode->second == "dark") {
        is_dark = true;
    } else if (mode != map.end() && mode->second == "light") {
        is_dark = false;
    } else {
        // Used when mode is absent or is not exactly "dark" or "light". Luminance is linear, so a
        // mid grey of 128, at about 0.216, still counts as dark.
        is_dark = relative_luminance(k.background) < 0.5f;
    }

    // Captures is_dark by reference, so the mode has to be settled before the first call.
    auto pick = [&](std::string_view key, Color dark, Color light) {
        return color_value(map, key).value_or(is_dark ? dark : light);
    };
    k.dark_background = pick("dark_background", rgb8(22, 22, 34), rgb8(227, 228, 232));
    k.darker_background = pick("darker_background", rgb8(16, 16, 25), rgb8(215, 216, 220));
    k.foreground = pick("foreground", rgb8(205, 214, 244), rgb8(76, 79, 105));
    // Follows the resolved foreground, so a text that sets only foreground changes both; muted
    // follows dark_foreground in the same way. Each must come after the colour it falls back to.
    k.light_foreground = color_value(map, "light_foreground").value_or(k.foreground);
    k.dark_foreground = pick("dark_foreground", rgb8(108, 112, 134), rgb8(124, 127, 147));
    k.muted = color_value(map, "muted").value_or(k.dark_foreground);
    k.accent = pick("accent", rgb8(137, 180, 250), rgb8(30, 102, 245));
    k.red = pick("red", rgb8(243, 139, 168), rgb8(210, 15, 57));
    k.yellow = pick("yellow", rgb8(249, 226, 175), rgb8(223, 142, 29));
    k.green = pick("green", rgb8(166, 227, 161), rgb8(64, 160, 43));
    return build_theme(is_dark, k, corner_radius, std::move(ui_font), std::move(mono_font));
}

} // namespace theme
