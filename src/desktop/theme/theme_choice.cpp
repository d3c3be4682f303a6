#include "desktop/theme/theme_choice.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/file_io.hpp"
#include "base/unicode.hpp"

namespace theme {

namespace {

struct ChoiceName {
    ThemeChoice choice;
    std::string_view id;
    std::string_view display;
};

constexpr ChoiceName CHOICE_NAMES[] = {
    {ThemeChoice::System, "system", "System"},
    {ThemeChoice::OrbelwickDark, "orbelwick-dark", "Orbelwick Dark"},
    {ThemeChoice::OrbelwickLight, "orbelwick-light", "Orbelwick Light"},
    {ThemeChoice::CatppuccinMocha, "catppuccin-mocha", "Catppuccin Mocha"},
    {ThemeChoice::CatppuccinLatte, "catppuccin-latte", "Catppuccin Latte"},
    {ThemeChoice::TokyoNight, "tokyo-night", "Tokyo Night"},
    {ThemeChoice::GruvboxDark, "gruvbox-dark", "Gruvbox"},
    {ThemeChoice::Nord, "nord", "Nord"},
};

const ChoiceName& name_of(ThemeChoice choice) {
    for (const auto& n : CHOICE_NAMES) {
        if (n.choice == choice) return n;
    }
    return CHOICE_NAMES[0];
}

// The whole of a regular file of at most MAX_THEME_FILE_BYTES, or none: a FIFO or device put in
// the file's place can neither stall the UI thread nor be read.
std::optional<std::string> read_bounded_regular_file(const std::filesystem::path& path) {
    auto bytes = base::file_io::read_regular_file(path, MAX_THEME_FILE_BYTES);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

} // namespace

std::string_view choice_id(ThemeChoice choice) { return name_of(choice).id; }
std::string_view display_name(ThemeChoice choice) { return name_of(choice).display; }

std::optional<ThemeChoice> choice_from_id(std::string_view id) {
    for (const auto& n : CHOICE_NAMES) {
        if (n.id == id) return n.choice;
    }
    return std::nullopt;
}

ThemeOption theme_options(ThemeChoice option, ThemeChoice current) {
    const ChoiceName& n = name_of(option);
    return {fmt::format("global-theme-{}", n.id), std::string(n.display), n.choice, n.choice == current};
}

ThemeChoice load_choice(const std::filesystem::path& path) {
    // Read like the external file: a folder, FIFO or device in its place is no choice at all.
    auto bytes = read_bounded_regular_file(path);
    if (!bytes || !base::unicode::is_valid_utf8(*bytes)) return ThemeChoice::System;
    return choice_from_id(base::unicode::trim(*bytes)).value_or(ThemeChoice::System);
}

Result<void> save_choice(const std::filesystem::path& path, ThemeChoice choice) {
    // Written beside the target, flushed to the disk and renamed over it, so a crash never
    // leaves half an id.
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    return base::file_io::replace_file(path, tmp, fmt::format("{}\n", choice_id(choice)));
}

Environment process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    };
}

std::vector<std::filesystem::path> theme_file_candidates(const Environment& env) {
    std::vector<std::filesystem::path> out;
    if (auto v = env("ORBELWICK_THEME_FILE")) out.emplace_back(*v);
    if (auto v = env("XDG_STATE_HOME")) out.push_back(std::filesystem::path(*v) / "omarchy/current/theme/colors.toml");
    if (auto v = env("HOME")) {
        out.push_back(std::filesystem::path(*v) / ".local/state/omarchy/current/theme/colors.toml");
        out.push_back(std::filesystem::path(*v) / ".config/omarchy/current/theme/colors.toml");
    }
    if (auto v = env("XDG_CONFIG_HOME")) out.push_back(std::filesystem::path(*v) / "omarchy/current/theme/colors.toml");
    return out;
}

std::optional<std::string> find_theme_file(const Environment& env) {
    for (const auto& candidate : theme_file_candidates(env)) {
        std::error_code ec;
        auto st = std::filesystem::status(candidate, ec); // follows symbolic links
        if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st)) continue;
        return read_bounded_regular_file(candidate);
    }
    return std::nullopt;
}

std::optional<std::string> find_theme_file() { return find_theme_file(process_environment()); }

namespace {

// Blends `from` toward `target` by t, keeping the alpha of `from`.
Color blend_toward(Color from, Color target, float t) {
    return {from.r + (target.r - from.r) * t, from.g + (target.g - from.g) * t, from.b + (target.b - from.b) * t,
            from.a};
}

float lowest_surface_ratio(const Theme& t, Color c) {
    float ratio = contrast_ratio(c, t.background);
    ratio = std::min(ratio, contrast_ratio(c, t.dark_background));
    ratio = std::min(ratio, contrast_ratio(c, t.panel));
    ratio = std::min(ratio, contrast_ratio(c, t.darker_background));
    ratio = std::min(ratio, contrast_ratio(c, composite_over(t.accent_tint, t.background)));
    return ratio;
}

} // namespace

void repair_contrast(Theme& t) {
    // Text roles, each blended toward white (dark) or black (light) in 0.02 steps from the
    // colour as read until it reaches 4.5 against every surface.
    const Color target = t.is_dark ? Color{1, 1, 1, 1} : Color{0, 0, 0, 1};
    for (Color* role : {&t.foreground, &t.light_foreground, &t.dark_foreground, &t.muted}) {
        if (lowest_surface_ratio(t, *role) >= 4.5f) continue;
        const Color original = *role;
        Color blended = original;
        float step = 0.0f;
        do {
            step += 0.02f;
            // The sum of fifty float steps falls just short of 1, so one more would overshoot
            // the target and leave a channel outside 0..1.
            blended = blend_toward(original, target, std::min(step, 1.0f));
        } while (lowest_surface_ratio(t, blended) < 4.5f && step < 1.0f);
        *role = blended;
    }

    // Text on accent: the better of a near-black and a near-white, pure when neither is enough.
    const Color dark_text = rgb8(17, 17, 22);
    const Color light_text = rgb8(248, 248, 250);
    const float dark_ratio = contrast_ratio(t.accent, dark_text);
    const float light_ratio = contrast_ratio(t.accent, light_text);
    Color on_accent = dark_ratio >= light_ratio ? dark_text : light_text;
    if (std::max(dark_ratio, light_ratio) < 4.5f) {
        on_accent = dark_ratio >= light_ratio ? Color{0, 0, 0, 1} : Color{1, 1, 1, 1};
    }
    if (on_accent != t.on_accent) {
        t.on_accent = on_accent;
        t.on_accent_tint = with_alpha(on_accent, 0.14f);
        t.on_accent_border = with_alpha(on_accent, 0.28f);
    }

    // Focus ring: more opaque until it stands out 3:1 on both backgrounds.
    auto ring_ratio = [&] {
        return std::min(contrast_ratio(composite_over(t.focus_ring, t.background), t.background),
                        contrast_ratio(composite_over(t.focus_ring, t.dark_background), t.dark_background));
    };
    while (ring_ratio() < 3.0f && t.focus_ring.a < 1.0f) {
        t.focus_ring.a = std::min(t.focus_ring.a + 0.02f, 1.0f);
    }

    // Text selection: more transparent until the foreground reads 4.5:1 on it.
    auto selection_ratio = [&] { return contrast_ratio(t.foreground, composite_over(t.selection, t.background)); };
    while (t.selection.a > 0.06f && selection_ratio() < 4.5f) {
        t.selection.a -= 0.02f;
    }
}

Theme palette(ThemeChoice choice, bool appearance_dark, const Environment& env) {
    const Fonts fonts = default_fonts();
    if (choice == ThemeChoice::System) {
        if (auto bytes = find_theme_file(env); bytes && base::unicode::is_valid_utf8(*bytes)) {
            // The desktop's own theme is used exactly as it reads.
            return parse_theme_text(*bytes, 0.0f, fonts.ui_font, fonts.mono_font);
        }
        choice = appearance_dark ? ThemeChoice::OrbelwickDark : ThemeChoice::OrbelwickLight;
    }
    std::string_view text = builtin_text(choice);
    if (text.empty()) text = builtin_text(ThemeChoice::OrbelwickDark); // a byte no palette has
    Theme t = parse_theme_text(text, 0.0f, fonts.ui_font, fonts.mono_font);
    repair_contrast(t);
    return t;
}

Theme palette(ThemeChoice choice, bool appearance_dark) {
    return palette(choice, appearance_dark, process_environment());
}

bool apply_theme(Theme& live, ThemeChoice choice, bool appearance_dark, const Environment& env) {
    Theme rebuilt = palette(choice, appearance_dark, env);
    if (rebuilt == live) return false;
    live = std::move(rebuilt);
    return true;
}

SetThemeOutcome set_theme(ThemeChoice& current, Theme& live, const std::filesystem::path& choice_path,
                          ThemeChoice choice, bool appearance_dark, const Environment& env) {
    SetThemeOutcome out;
    if (choice == current) return out;
    out.choice_changed = true;
    current = choice;
    if (auto saved = save_choice(choice_path, choice); !saved) {
        out.error_text = fmt::format("Save theme: {}", saved.error().full());
    }
    out.theme_replaced = apply_theme(live, choice, appearance_dark, env);
    return out;
}

bool note_theme_file(std::optional<std::string>& last_seen, std::optional<std::string> found, ThemeChoice choice) {
    if (found == last_seen) return false;
    last_seen = std::move(found);
    return choice == ThemeChoice::System;
}

} // namespace theme
