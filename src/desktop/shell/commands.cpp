/*
 * Turns key presses into commands or list motions, and motions into a row index or a scroll
 * offset. One ordered table ties keystroke text, label and command together: matching walks it
 * from the top, while label lookup goes through an index by command id built from the same table.
 * How strictly modifiers are tested depends on the row's keystroke text. The functions keep no
 * state between calls, so the caller holds the time of the last "g", the selected row and the
 * offset, and passes them in.
 */
#include "desktop/shell/commands.hpp"

#include <cmath>
#include <limits>

#include "base/unicode.hpp"

namespace commands {

// Each command id must appear exactly once, because ROW_OF_ID is built from these rows. Rows are
// in display and match order, not id order.
const std::array<ShortcutEntry, COMMAND_COUNT> SHORTCUT_TABLE = {{
    {"secondary-shift-l", "Ctrl+Shift+L", "Libraries", "Switch library", CommandId::SwitchLibrary},
    {"secondary-shift-a", "Ctrl+Shift+A", "Subscriptions", "Add show by URL", CommandId::AddShowByUrl},
    {"secondary-shift-i", "Ctrl+Shift+I", "Subscriptions", "Import subscriptions (OPML)", CommandId::ImportOpml},
    {"secondary-shift-e", "Ctrl+Shift+E", "Subscriptions", "Export subscriptions (OPML)", CommandId::ExportOpml},
    {"", "", "Playback", "Level speech volume: turn on or off", CommandId::ToggleLevelSpeech},
    {"shift-d", "Shift+D", "Playback", "Download the playing episode", CommandId::DownloadPlaying},
    {"", "", "Sync", "Sync now", CommandId::SyncNow},
    {"", "", "General", "About Orbelwick and licences", CommandId::About},
    {"", "", "Sync", "Sync settings", CommandId::SyncSettings},
    {"", "", "Playback", "Continue here", CommandId::ContinueHere},
    {"", "", "Sync", "Turn on sync", CommandId::TurnOnSync},
    {"down", "↓", "Navigation", "Move selection down", CommandId::MoveDown},
    {"j", "j", "Navigation", "Move selection down", CommandId::MoveDownJ},
    {"up", "↑", "Navigation", "Move selection up", CommandId::MoveUp},
    {"k", "k", "Navigation", "Move selection up", CommandId::MoveUpK},
    {"h", "h", "Navigation", "Focus previous pane", CommandId::FocusPreviousPane},
    {"l", "l", "Navigation", "Focus next pane", CommandId::FocusNextPane},
    {"tab", "Tab", "Navigation", "Cycle pane focus forward", CommandId::CyclePaneForward},
    {"shift-tab", "Shift+Tab", "Navigation", "Cycle pane focus backward", CommandId::CyclePaneBackward},
    {"1", "1", "Views", "Go to Continue", CommandId::GoContinue},
    {"2", "2", "Views", "Go to Queue", CommandId::GoQueue},
    {"3", "3", "Views", "Go to Saved", CommandId::GoSaved},
    {"4", "4", "Views", "Go to Sources", CommandId::GoSources},
    {"5", "5", "Views", "Go to Browse", CommandId::GoBrowse},
    {"/", "/", "General", "Focus search", CommandId::FocusSearch},
    {"escape", "Esc", "General", "Go back; leave search or overlay", CommandId::GoBack},
    {"?", "?", "General", "Toggle shortcut overlay", CommandId::ToggleShortcuts},
    {"secondary-/", "Ctrl+/", "General", "Toggle shortcut overlay", CommandId::ToggleShortcutsCtrl},
    {"secondary-,", "Ctrl+,", "General", "Open global settings", CommandId::OpenSettings},
    {"secondary-k", "Ctrl+K", "General", "Open command palette", CommandId::OpenPalette},
    {"secondary-shift-p", "Ctrl+Shift+P", "General", "Open command palette", CommandId::OpenPaletteShift},
    {"menu", "Menu", "General", "Open show context menu", CommandId::OpenContextMenu},
    {"shift-f10", "Shift+F10", "General", "Open show context menu", CommandId::OpenContextMenuShiftF10},
    {"e", "e", "General", "Expand show description (preview page)", CommandId::ExpandDescription},
    {"o", "o", "Views", "Toggle show settings", CommandId::ToggleShowSettings},
    {"c", "c", "Views", "Toggle Current / All episodes", CommandId::ToggleCurrentFilter},
    {"enter", "Enter", "Episode", "Play or open selected item", CommandId::PlayOrOpen},
    {"q", "q", "Episode", "Queue / unqueue episode", CommandId::ToggleQueue},
    {"s", "s", "Episode", "Save / unsave episode · subscribe (search result, preview)", CommandId::ToggleSaved},
    {"d", "d", "Episode", "Download / remove download", CommandId::ToggleDownload},
    {"m", "m", "Episode", "Mark played / unplayed", CommandId::TogglePlayed},
    {"a", "a", "Episode", "Archive / make episode current", CommandId::ToggleCurrent},
    {"t", "t", "Episode", "Notes, chapters, transcript", CommandId::CycleDetailTab},
    {"space", "Space", "Playback", "Pause / resume", CommandId::TogglePause},
    {"left", "←", "Playback", "Seek back 15s", CommandId::SeekBack},
    {"right", "→", "Playback", "Seek forward 30s", CommandId::SeekForward},
    {"[", "[", "Playback", "Decrease playback speed", CommandId::SpeedDown},
    {"]", "]", "Playback", "Increase playback speed", CommandId::SpeedUp},
    {"z", "z", "Playback", "Sleep timer: next choice", CommandId::SleepTimerNext},
    {"n", "n", "Playback", "Next chapter", CommandId::NextChapter},
    {"p", "p", "Playback", "Previous chapter", CommandId::PreviousChapter},
}};

namespace {

// Row index by command id, so a label lookup does not search.
const std::array<std::uint8_t, COMMAND_COUNT> ROW_OF_ID = [] {
    // Starts as zeros, so an id absent from the table would point at row 0. SwitchLibrary has id
    // 32 and stands first, so rows[32] is 0, while AddShowByUrl has id 0 and rows[0] is 1.
    std::array<std::uint8_t, COMMAND_COUNT> rows{};
    for (std::size_t row = 0; row < SHORTCUT_TABLE.size(); ++row)
        rows[static_cast<std::size_t>(SHORTCUT_TABLE[row].id)] = static_cast<std::uint8_t>(row);
    return rows;
}();

using base::unicode::ascii_iequal;

bool none_held(const Modifiers& m) { return !m.control && !m.alt && !m.shift && !m.platform && !m.function; }
// Nothing but Shift, which may or may not be held.
bool no_other(const Modifiers& m) { return !m.control && !m.alt && !m.platform && !m.function; }
// Shift must be exactly as asked, which keeps Ctrl+K apart from Ctrl+Shift+K. The function
// modifier is not looked at.
bool ctrl_chord(const Modifiers& m, bool shift) { return m.control && m.shift == shift && !m.alt && !m.platform; }

// The row's text selects the rule: keys with special needs are tested first, and whatever remains
// is taken as a bare key name.
bool row_matches(std::string_view row, const Keystroke& k) {
    const Modifiers& m = k.modifiers;
    const std::string_view key = k.key;
    // Palette-only rows have no keystroke; without this test a press with an empty key name would
    // equal them in the last line.
    if (row.empty()) return false;
    if (row == "/") return key == "/" && none_held(m);
    // Shift+/ types "?" on most layouts; which of key, Shift and typed character the platform
    // reports varies, so each of them counts.
    if (row == "?") return no_other(m) && (key == "?" || (key == "/" && m.shift) || k.key_char == "?");
    // Plain d and Shift+D are different commands, so Shift is tested here, unlike for other
    // letters. Case is ignored, so the key may be reported as "d" or "D".
    if (row == "d") return ascii_iequal(key, "d") && none_held(m);
    if (row == "shift-d") return ascii_iequal(key, "d") && m.shift && no_other(m);
    if (row == "tab") return key == "tab" && none_held(m);
    if (row == "shift-tab") return key == "tab" && m.shift && no_other(m);
    if (row == "shift-f10") return ascii_iequal(key, "f10") && m.shift && no_other(m);
    if (row == "menu") {
        return (ascii_iequal(key, "menu") || ascii_iequal(key, "contextmenu")) &&
               none_held(m);
    }
    // "secondary-" is 10 characters long, so what remains is the key itself, "/" or ",".
    if (row == "secondary-/" || row == "secondary-,") return key == row.substr(10) && ctrl_chord(m, false);
    if (row == "secondary-k") return ascii_iequal(key, "k") && ctrl_chord(m, false);
    // "secondary-shift-" is 16 characters long, so "secondary-shift-l" leaves "l". Case is ignored
    // because Shift may turn the key into "L".
    if (row.starts_with("secondary-shift-")) return ascii_iequal(key, row.substr(16)) && ctrl_chord(m, true);
    // A bare key: exact name, Shift not looked at.
    return key == row && no_other(m);
}

} // namespace

// Ctrl+D matches nothing here, since both d rows refuse Control, and "g" has no row;
// list_motion_for_key gives those their meaning.
std::optional<CommandId> match_keystroke(const Keystroke& k) {
    for (const auto& entry : SHORTCUT_TABLE) {
        if (row_matches(entry.keystroke, k)) return entry.id;
    }
    return std::nullopt;
}

std::string_view shortcut_label(CommandId id) {
    const auto n = static_cast<std::size_t>(id);
    // An enum can be cast from any byte, so the id is checked before it is used as an index.
    if (n >= COMMAND_COUNT) return {};
    return SHORTCUT_TABLE[ROW_OF_ID[n]].label;
}

std::optional<CommandId> command_of(std::uint8_t number) {
    // The ids run from 0 to 50 without a gap, so every number that passes names a command.
    if (number >= COMMAND_COUNT) return std::nullopt;
    return static_cast<CommandId>(number);
}

// Ctrl alone is settled first, then the other modifiers except Shift are refused, then single
// characters are handled, and last the named keys.
KeyMotion list_motion_for_key(const Keystroke& k, std::optional<Instant> last_g, Instant now) {
    const Modifiers& m = k.modifiers;
    const std::string_view key = k.key;
    auto motion = [](ListMotion lm) { return KeyMotion{KeyMotion::Kind::Motion, lm}; };
    const KeyMotion none{};

    if (m.control && !m.shift && !m.alt && !m.platform && !m.function) {
        if (ascii_iequal(key, "d")) return motion(ListMotion::HalfPageDown);
        if (ascii_iequal(key, "u")) return motion(ListMotion::HalfPageUp);
        return none;
    }
    if (m.control || m.alt || m.platform || m.function) return none;

    // One scalar means the key is a character, even if it takes several bytes. Every path in this
    // block returns, so only names such as "end" go on below it.
    if (!key.empty() && base::unicode::count_scalars(key) == 1) {
        // Key names are lower case; a "G" typed without Shift (Caps Lock) comes as its character.
        if (key == "G" || k.key_char == "G") return motion(ListMotion::Last);
        // Shift with a lower-case "g" is still "G"; Shift with another character makes no motion.
        if (m.shift) return key == "g" ? motion(ListMotion::Last) : none;
        if (key != "g") return none;
        if (last_g) {
            // A recorded press later than now (a clock step) counts as no time at all.
            auto elapsed = *last_g > now ? std::chrono::nanoseconds(0) : now - *last_g;
            // A second press 400 ms after the first, or exactly 600 ms, goes to the first row; at
            // 700 ms it counts as a new first press.
            if (elapsed <= DOUBLE_G_WINDOW) return motion(ListMotion::First);
        }
        // The motion here is only a filler, since it has meaning only when kind is Motion.
        return {KeyMotion::Kind::WaitForSecondG, ListMotion::Down};
    }
    if (m.shift) return none;
    if (key == "end") return motion(ListMotion::Last);
    if (key == "home") return motion(ListMotion::First);
    if (key == "pageup") return motion(ListMotion::PageUp);
    if (key == "pagedown") return motion(ListMotion::PageDown);
    return none;
}

std::optional<std::size_t> apply_list_motion(std::size_t index, std::size_t count, std::size_t page, ListMotion m) {
    if (count == 0) return std::nullopt;
    const std::size_t last = count - 1;
    // A stale index is pulled back to the last row first; otherwise last - index below would wrap
    // around.
    if (index > last) index = last;
    if (page == 0) page = 1;
    // A page of one row would give half a page of 0 and no movement, so at least 1 is used.
    std::size_t half = page / 2;
    if (half == 0) half = 1;
    // Comparing with the distance left avoids an overflowing sum. With 10 rows, a page of 7 and
    // index 4, HalfPageDown moves 3 to 7, PageDown stops at 9 because 7 is at least 5, and PageUp
    // stops at 0.
    auto down = [&](std::size_t by) { return by >= last - index ? last : index + by; };
    auto up = [&](std::size_t by) { return by >= index ? std::size_t{0} : index - by; };
    switch (m) {
    case ListMotion::Down: return down(1);
    case ListMotion::Up: return up(1);
    case ListMotion::First: return 0;
    case ListMotion::Last: return last;
    case ListMotion::HalfPageDown: return down(half);
    case ListMotion::HalfPageUp: return up(half);
    case ListMotion::PageDown: return down(page);
    case ListMotion::PageUp: return up(page);
    }
    return index;
}

float apply_scroll_motion(float offset, float viewport, float max_scroll, ListMotion m) {
    // A page is at least 128, so half a page is never less than the 64 of a single step. A NaN
    // viewport fails the comparison and also gives 128.
    const float page = viewport > 128.0f ? viewport : 128.0f;
    const float half = page / 2.0f;
    // Content that does not scroll, or a NaN max_scroll, gives 0 here, and the clamps below then
    // hold the offset at the top.
    const float lowest = max_scroll > 0.0f ? -max_scroll : 0.0f;
    float next = offset;
    switch (m) {
    case ListMotion::Down: next = offset - 64.0f; break;
    case ListMotion::Up: next = offset + 64.0f; break;
    case ListMotion::First: next = 0.0f; break;
    case ListMotion::Last: next = lowest; break;
    case ListMotion::HalfPageDown: next = offset - half; break;
    case ListMotion::HalfPageUp: next = offset + half; break;
    case ListMotion::PageDown: next = offset - page; break;
    case ListMotion::PageUp: next = offset + page; break;
    }
    // Written so that a NaN offset lands at the top rather than staying NaN.
    if (!(next <= 0.0f)) next = 0.0f;
    // From -800 with a viewport of 600 and a max_scroll of 1000, PageDown reaches -1400 and is
    // brought back to -1000.
    if (!(next >= lowest)) next = lowest;
    return next;
}

std::uint32_t page_rows(const theme::Theme& t, float viewport_height) {
    float available = viewport_height - t.toolbar_height - t.player_bar_height - t.status_bar_height;
    // A window too small for one row, or a NaN height, is treated as one row; the minimum at the
    // end then makes it 2.
    if (!(available >= t.episode_row_height)) available = t.episode_row_height;
    float rows = std::floor(available / t.episode_row_height);
    // A row height of zero makes the quotient infinite or NaN. Both fail this test and return the
    // maximum, because converting such a float to an integer is undefined.
    if (!(rows < static_cast<float>(std::numeric_limits<std::uint32_t>::max()))) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    auto whole = static_cast<std::uint32_t>(rows);
    // If 600 is left and a row is 72 high, the quotient of 8.33 gives 8 rows.
    return whole < 2 ? 2 : whole;
}

} // namespace commands
