#pragma once

// The keyboard command table and what a key press means: which command a keystroke runs, and
// which list motion ("g" twice, "G", Home, End, the page keys, Ctrl+D/U) it makes. The same
// table feeds the shortcuts overlay, the command palette and the labels beside buttons.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/theme/theme.hpp"
#include "ui/input.hpp"

namespace commands {

// A key press as the element layer reports it (ui::Keystroke): the key name in keystroke
// notation ("down", "escape", "f10", or the character itself: "g", "G", "/"), the character it
// typed, and the held modifiers.
using ui::Keystroke;
using ui::Modifiers;

// One command per row of the table; the numbers are the table's ids. Rows that share a
// description share one behaviour: 3 and 4, 5 and 6, 29 and 30, 36 and 37, 38 and 39.
enum class CommandId : std::uint8_t {
    AddShowByUrl = 0,
    ImportOpml = 1,
    ExportOpml = 2,
    MoveDown = 3,
    MoveDownJ = 4,
    MoveUp = 5,
    MoveUpK = 6,
    SeekBack = 7,
    SeekForward = 8,
    PlayOrOpen = 9,
    TogglePause = 10,
    ToggleQueue = 11,
    ToggleSaved = 12,
    ToggleDownload = 13,
    TogglePlayed = 14,
    ToggleCurrent = 15,
    SpeedDown = 16,
    SpeedUp = 17,
    GoContinue = 18,
    GoQueue = 19,
    GoSaved = 20,
    GoSources = 21,
    GoBrowse = 22,
    FocusPreviousPane = 23,
    FocusNextPane = 24,
    CyclePaneBackward = 25,
    CyclePaneForward = 26,
    FocusSearch = 27,
    GoBack = 28,
    ToggleShortcuts = 29,
    ToggleShortcutsCtrl = 30,
    OpenSettings = 31,
    SwitchLibrary = 32,
    ToggleShowSettings = 33,
    ToggleCurrentFilter = 34,
    ExpandDescription = 35,
    OpenPalette = 36,
    OpenPaletteShift = 37,
    OpenContextMenu = 38,
    OpenContextMenuShiftF10 = 39,
    CycleDetailTab = 40,
    NextChapter = 41,
    PreviousChapter = 42,
    SyncNow = 43,
    About = 44,
    SyncSettings = 45,
    TurnOnSync = 46,
    ContinueHere = 47,
    ToggleLevelSpeech = 48,
    DownloadPlaying = 49,
    SleepTimerNext = 50,
};
inline constexpr std::size_t COMMAND_COUNT = 51;

struct ShortcutEntry {
    std::string_view keystroke;   // modifiers joined by "-", "secondary" is Ctrl; empty: palette only
    std::string_view label;       // "Ctrl+Shift+L", "↓"; empty when the keystroke is
    std::string_view group;       // "Libraries", "Subscriptions", "Playback", ...
    std::string_view description; // shown in the overlay and the palette
    CommandId id;
};

// In match order: the first row that matches a keystroke wins.
extern const std::array<ShortcutEntry, COMMAND_COUNT> SHORTCUT_TABLE;

// The first matching row's command, or none. Allocates nothing.
std::optional<CommandId> match_keystroke(const Keystroke& k);

// The label of the command's row (empty for palette-only commands and unknown ids).
std::string_view shortcut_label(CommandId id);
// The command of a table number; none for 51 and above.
std::optional<CommandId> command_of(std::uint8_t number);

enum class ListMotion : std::uint8_t { Down, Up, First, Last, HalfPageDown, HalfPageUp, PageDown, PageUp };

using Instant = std::chrono::steady_clock::time_point;

struct KeyMotion {
    enum class Kind : std::uint8_t { None, WaitForSecondG, Motion };
    Kind kind = Kind::None;
    ListMotion motion = ListMotion::Down; // when kind is Motion

    bool operator==(const KeyMotion&) const = default;
};

// The list motion a key press makes. `last_g` is the time of the last lone "g" press, kept by
// the caller while the answer is WaitForSecondG and forgotten after any other answer.
KeyMotion list_motion_for_key(const Keystroke& k, std::optional<Instant> last_g, Instant now);

// A second "g" at most this long after the first selects the first row.
inline constexpr std::chrono::nanoseconds DOUBLE_G_WINDOW = std::chrono::milliseconds(600);

// The selected row after a motion in a list of `count` rows, `page` rows per page; none for an
// empty list.
std::optional<std::size_t> apply_list_motion(std::size_t index, std::size_t count, std::size_t page, ListMotion m);

// The scroll offset after a motion in a pane (0 at the top, negative further down).
float apply_scroll_motion(float offset, float viewport, float max_scroll, ListMotion m);

// Rows one page motion moves in a window of this viewport height: what is left beside the
// toolbar, player bar and status bar, in episode rows, at least 2.
std::uint32_t page_rows(const theme::Theme& t, float viewport_height);

} // namespace commands
