#pragma once

// Which theme the user picked, the seven built-in palettes, the external colours file that
// "System" follows, and the contrast repair that the built-in palettes go through.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "desktop/theme/theme.hpp"
#include "ui/platform.hpp"

namespace theme {

// Stored as one byte; 255 is System.
enum class ThemeChoice : std::uint8_t {
    OrbelwickDark = 0,
    OrbelwickLight = 1,
    CatppuccinMocha = 2,
    CatppuccinLatte = 3,
    TokyoNight = 4,
    GruvboxDark = 5,
    Nord = 6,
    System = 255,
};

// The settings picker's order: System first, then the built-in palettes.
inline constexpr std::array<ThemeChoice, 8> THEME_CATALOG = {
    ThemeChoice::System,          ThemeChoice::OrbelwickDark, ThemeChoice::OrbelwickLight,
    ThemeChoice::CatppuccinMocha, ThemeChoice::CatppuccinLatte, ThemeChoice::TokyoNight,
    ThemeChoice::GruvboxDark,     ThemeChoice::Nord,
};

// "system", "orbelwick-dark", ...; an unknown byte reads as System.
std::string_view choice_id(ThemeChoice choice);
std::string_view display_name(ThemeChoice choice);
std::optional<ThemeChoice> choice_from_id(std::string_view id);

struct ThemeOption {
    std::string element_id; // "global-theme-{id}"
    std::string display_name;
    ThemeChoice value;
    bool selected;

    bool operator==(const ThemeOption&) const = default;
};

// The picker row of one choice, selected when it is the current one.
ThemeOption theme_options(ThemeChoice option, ThemeChoice current);

// The stored choice; a missing, unreadable, non-UTF-8 or unknown file gives System.
ThemeChoice load_choice(const std::filesystem::path& path);
// Writes the id and a line feed, replacing the file whole.
[[nodiscard]] Result<void> save_choice(const std::filesystem::path& path, ThemeChoice choice);

// Looks up an environment variable; none when unset. Tests pass their own.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
Environment process_environment();

// Where the external colours file may be, in lookup order; a candidate exists only when its
// variable is set (an empty value joins as the current folder).
std::vector<std::filesystem::path> theme_file_candidates(const Environment& env);

// The largest external colours file read; anything bigger counts as no file.
inline constexpr std::size_t MAX_THEME_FILE_BYTES = 64 * 1024;

// The bytes of the first candidate that exists and is not a folder, or none. When that
// candidate cannot be read, is not a regular file or is too large, the answer is none and no
// later candidate is tried.
std::optional<std::string> find_theme_file(const Environment& env);
std::optional<std::string> find_theme_file();

// The colours text compiled in for a built-in choice (System has none).
std::string_view builtin_text(ThemeChoice choice);

// Raises text roles, the text on accent, the focus ring and the selection to minimum contrast.
void repair_contrast(Theme& theme);

// The theme for a choice: System follows the external file when there is a valid one (used
// unrepaired), else the built-in dark or light palette for the window appearance.
Theme palette(ThemeChoice choice, bool appearance_dark, const Environment& env);
Theme palette(ThemeChoice choice, bool appearance_dark);

// The window's appearance as the UI framework reports it.
using ui::Appearance;
inline bool is_dark_appearance(Appearance a) { return ui::is_dark(a); }

// Rebuilds the live theme for the choice; true when it changed (the caller then recolours the
// window chrome and redraws). An equal result is dropped.
bool apply_theme(Theme& live, ThemeChoice choice, bool appearance_dark, const Environment& env);

struct SetThemeOutcome {
    bool choice_changed = false;            // false: the same choice again, nothing done
    bool theme_replaced = false;            // the live theme differs now
    std::optional<std::string> error_text;  // "Save theme: ..." for the status line
};

// Stores a new choice in `current` and its file, then applies it; a failed write is reported
// but the choice stays in force for this run.
SetThemeOutcome set_theme(ThemeChoice& current, Theme& live, const std::filesystem::path& choice_path,
                          ThemeChoice choice, bool appearance_dark, const Environment& env);

// The once-a-second look at the external file: records a changed outcome in `last_seen`
// whatever the choice, and answers whether the theme must be rebuilt (only under System).
bool note_theme_file(std::optional<std::string>& last_seen, std::optional<std::string> found, ThemeChoice choice);

} // namespace theme
