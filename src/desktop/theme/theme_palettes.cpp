// The built-in palettes, as colours texts in the same format as an external theme file.
// Each begins with comment lines and some values carry trailing comments; the reader skips both.

#include "desktop/theme/theme_choice.hpp"

namespace theme {

namespace {

// Two paths in palette() end at this text: System with a dark appearance and no usable external
// file, and a choice for which builtin_text() has nothing. It must therefore stay non-empty and
// readable. A hash inside the quotes belongs to the colour, while one after the closing quote
// starts a trailing comment, so each value needs its quotes. Lines end in CR LF, which the reader
// has to accept just as it would in an external file.
constexpr std::string_view ORBELWICK_DARK =
    "# Orbelwick Dark\r\n"
    "# Colours for the Orbelwick window; read by the same reader as theme files.\r\n"
    "mode = \"dark\"\r\n"
    "background = \"#1e1e2e\"  # window and panes\r\n"
    "dark_background = \"#161622\"  # sidebar, player bar, modals\r\n"
    "darker_background = \"#101019\"  # status bar\r\n"
    "foreground = \"#cdd6f4\"  # primary text\r\n"
    "light_foreground = \"#bac2de\"\r\n"
    "dark_foreground = \"#6c7086\"\r\n"
    "muted = \"#585b70\"  # key hints\r\n"
    "accent = \"#89b4fa\"  # buttons, selection\r\n"
    "red = \"#f38ba8\"\r\n"
    "yellow = \"#f9e2af\"\r\n"
    "green = \"#a6e3a1\"\r\n";

// System falls back to this text when the appearance is light and no valid external file is found.
// The text colours are starting points, not final ones: repair_contrast() runs on the parsed theme
// and moves a role such as muted, #9ca0b0 here, in small steps when it reads below 4.5 on one of
// the surfaces.
constexpr std::string_view ORBELWICK_LIGHT =
    "# Orbelwick Light\r\n"
    "# Colours for the Orbelwick window; read by the same reader as theme files.\r\n"
    "mode = \"light\"\r\n"
    "background = \"#eff1f5\"  # window and panes\r\n"
    "dark_background = \"#e3e4e8\"  # sidebar, player bar, modals\r\n"
    "darker_background = \"#d7d8dc\"  # status bar\r\n"
    "foreground = \"#4c4f69\"  # primary text\r\n"
    "light_foreground = \"#5c5f77\"\r\n"
    "dark_foreground = \"#7c7f93\"\r\n"
    "muted = \"#9ca0b0\"  # key hints\r\n"
    "accent = \"#1e66f5\"  # buttons, selection\r\n"
    "red = \"#d20f39\"\r\n"
    "yellow = \"#df8e1d\"\r\n"
    "green = \"#40a02b\"\r\n";

// Differs from Orbelwick Dark only in dark_background, darker_background, dark_foreground and
// accent; the other values are equal, so a change to a shared colour has to be made in both texts
// to keep them alike.
constexpr std::string_view CATPPUCCIN_MOCHA =
    "# Catppuccin Mocha\r\n"
    "# Colours for the Orbelwick window; read by the same reader as theme files.\r\n"
    "mode = \"dark\"\r\n"
    "background = \"#1e1e2e\"  # window and panes\r\n"
    "dark_background = \"#181825\"  # sidebar, player bar, modals\r\n"
    "darker_background = \"#11111b\"  # status bar\r\n"
    "foreground = \"#cdd6f4\"  # primary text\r\n"
    "light_foreground = \"#bac2de\"\r\n"
    "dark_foreground = \"#7f849c\"\r\n"
    "muted = \"#585b70\"  # key hints\r\n"
    "accent = \"#cba6f7\"  # buttons, selection\r\n"
    "red = \"#f38ba8\"\r\n"
    "yellow = \"#f9e2af\"\r\n"
    "green = \"#a6e3a1\"\r\n";

// Relates to Orbelwick Light as Mocha does to Orbelwick Dark: the same four keys differ and the
// rest match.
constexpr std::string_view CATPPUCCIN_LATTE =
    "# Catppuccin Latte\r\n"
    "# Colours for the Orbelwick window; read by the same reader as theme files.\r\n"
    "mode = \"light\"\r\n"
    "background = \"#eff1f5\"  # window and panes\r\n"
    "dark_background = \"#e6e9ef\"  # sidebar, player bar, modals\r\n"
    "darker_background = \"#dce0e8\"  # status bar\r\n"
    "foreground = \"#4c4f69\"  # primary text\r\n"
    "light_foreground = \"#5c5f77\"\r\n"
    "dark_foreground = \"#6c6f85\"\r\n"
    "muted = \"#9ca0b0\"  # key hints\r\n"
    "accent = \"#8839ef\"  # buttons, selection\r\n"
    "red = \"#d20f39\"\r\n"
    "yellow = \"#df8e1d\"\r\n"
    "green = \"#40a02b\"\r\n";

// dark_background and darker_background are both #16161e, so the sidebar and the status bar share
// one colour and the contrast repair measures that surface twice with the same result.
constexpr std::string_view TOKYO_NIGHT =
    "# Tokyo Night\r\n"
    "# Colours for the Orbelwick window; read by the same reader as theme files.\r\n"
    "mode = \"dark\"\r\n"
    "background = \"#1a1b26\"  # window and panes\r\n"
    "dark_background = \"#16161e\"  # sidebar, player bar, modals\r\n"
    "darker_background = \"#16161e\"  # status bar\r\n"
    "foreground = \"#c0caf5\"  # primary text\r\n"
    "light_foreground = \"#a9b1d6\"\r\n"
    "dark_foreground = \"#787c99\"\r\n"
    "muted = \"#565f89\"  # key hints\r\n"
    "accent = \"#7aa2f7\"  # buttons, selection\r\n"
    "red = \"#f7768e\"\r\n"
    "yellow = \"#e0af68\"\r\n"
    "green = \"#9ece6a\"\r\n";

// The heading in the text is a comment for readers of the source; the name shown in the picker
// comes from CHOICE_NAMES. As in Tokyo Night, the two darker backgrounds are one colour.
constexpr std::string_view GRUVBOX_DARK =
    "# Gruvbox\r\n"
    "# Colours for the Orbelwick window; read by the same reader as theme files.\r\n"
    "mode = \"dark\"\r\n"
    "background = \"#282828\"  # window and panes\r\n"
    "dark_background = \"#1d2021\"  # sidebar, player bar, modals\r\n"
    "darker_background = \"#1d2021\"  # status bar\r\n"
    "foreground = \"#ebdbb2\"  # primary text\r\n"
    "light_foreground = \"#d5c4a1\"\r\n"
    "dark_foreground = \"#a89984\"\r\n"
    "muted = \"#928374\"  # key hints\r\n"
    "accent = \"#83a598\"  # buttons, selection\r\n"
    "red = \"#fb4934\"\r\n"
    "yellow = \"#fabd2f\"\r\n"
    "green = \"#b8bb26\"\r\n";

// Here dark_background, #3b4252, is lighter than background, #2e3440, so light text has its lowest
// contrast on the sidebar colour. dark_foreground and muted start from the same #4c566a and are
// repaired against the same surfaces, so they end up equal too.
constexpr std::string_view NORD =
    "# Nord\r\n"
    "# Colours for the Orbelwick window; read by the same reader as theme files.\r\n"
    "mode = \"dark\"\r\n"
    "background = \"#2e3440\"  # window and panes\r\n"
    "dark_background = \"#3b4252\"  # sidebar, player bar, modals\r\n"
    "darker_background = \"#3b4252\"  # status bar\r\n"
    "foreground = \"#eceff4\"  # primary text\r\n"
    "light_foreground = \"#d8dee9\"\r\n"
    "dark_foreground = \"#4c566a\"\r\n"
    "muted = \"#4c566a\"  # key hints\r\n"
    "accent = \"#88c0d0\"  # buttons, selection\r\n"
    "red = \"#bf616a\"\r\n"
    "yellow = \"#ebcb8b\"\r\n"
    "green = \"#a3be8c\"\r\n";

} // namespace

// The views point at string literals, so they stay valid for the whole run and callers may keep
// them.
std::string_view builtin_text(ThemeChoice choice) {
    switch (choice) {
    case ThemeChoice::OrbelwickDark: return ORBELWICK_DARK;
    case ThemeChoice::OrbelwickLight: return ORBELWICK_LIGHT;
    case ThemeChoice::CatppuccinMocha: return CATPPUCCIN_MOCHA;
    case ThemeChoice::CatppuccinLatte: return CATPPUCCIN_LATTE;
    case ThemeChoice::TokyoNight: return TOKYO_NIGHT;
    case ThemeChoice::GruvboxDark: return GRUVBOX_DARK;
    case ThemeChoice::Nord: return NORD;
    // palette() turns System into a dark or light choice before it asks for a text, so this case
    // only matters to other callers.
    case ThemeChoice::System: break;
    }
    // Also reached by a byte outside the enum, such as 7, which matches no case; palette() reads
    // the empty view as a signal to use Orbelwick Dark.
    return {};
}

} // namespace theme
