/*
 * Turns keystrokes into commands and list motions, and works out where a motion leads.
 * SHORTCUT_TABLE is the single source for matching and labels: match_keystroke scans it in row
 * order, shortcut_label goes through an index by id. List motions take a separate path:
 * list_motion_for_key names the motion, then apply_list_motion moves an index or
 * apply_scroll_motion a pixel offset. The functions keep no state, so the caller holds the time of
 * a first "g" and passes it back in.
 */
#include "desktop/commands.hpp"

#include <cmath>
#include <limits>

#include "base/unicode.hpp"

namespace commands {

// Each row holds the keystroke to match, its label, a group, a description and the command id. Ids
// are independent of row order, but they must stay unique and below COMMAND_COUNT because
// ROW_OF_ID uses them as array indexes. A row with an empty keystroke is a command without a
// shortcut.
const std::array<ShortcutEntry, COMMAND_COUNT> SHORTCUT_TABLE = {{
    {"secondary-shift-l", "Ctrl+Shift+L", "Libraries", "Switch library", 32},
    {"secondary-shift-a", "Ctrl+Shift+A", "Subscriptions", "Add show by URL", 0},
    {"secondary-shift-i", "Ctrl+Shift+I", "Subscriptions", "Import subscriptions (OPML)", 1},
    {"secondary-shift-e", "Ctrl+Shift+E", "Subscriptions", "Export subscriptions (OPML)", 2},
    {"", "", "Playback", "Level speech volume: turn on or off", 48},
    {"shift-d", "Shift+D", "Playback", "Download the playing episode", 49},
    {"", "", "Sync", "Sync now", 43},
    {"", "", "General", "About Orbelwick and licences", 44},
    {"", "", "Sync", "Sync settings", 45},
    {"", "", "Playback", "Continue here", 47},
    {"", "", "Sync", "Turn on sync", 46},
    {"down", "↓", "Navigation", "Move selection down", 3},
    {"j", "j", "Navigation", "Move selection down", 4},
    {"up", "↑", "Navigation", "Move selection up", 5},
    {"k", "k", "Navigation", "Move selection up", 6},
    {"h", "h", "Navigation", "Focus previous pane", 23},
    {"l", "l", "Navigation", "Focus next pane", 24},
    {"tab", "Tab", "Navigation", "Cycle pane focus forward", 26},
    {"shift-tab", "Shift+Tab", "Navigation", "Cycle pane focus backward", 25},
    {"1", "1", "Views", "Go to Continue", 18},
    {"2", "2", "Views", "Go to Queue", 19},
    {"3", "3", "Views", "Go to Saved", 20},
    {"4", "4", "Views", "Go to Sources", 21},
    {"5", "5", "Views", "Go to Browse", 22},
    {"/", "/", "General", "Focus search", 27},
    {"escape", "Esc", "General", "Go back; leave search or overlay", 28},
    {"?", "?", "General", "Toggle shortcut overlay", 29},
    {"secondary-/", "Ctrl+/", "General", "Toggle shortcut overlay", 30},
    {"secondary-,", "Ctrl+,", "General", "Open global settings", 31},
    {"secondary-k", "Ctrl+K", "General", "Open command palette", 36},
    {"secondary-shift-p", "Ctrl+Shift+P", "General", "Open command palette", 37},
    {"menu", "Menu", "General", "Open show context menu", 38},
    {"shift-f10", "Shift+F10", "General", "Open show context menu", 39},
    {"e", "e", "General", "Expand show description (preview page)", 35},
    {"o", "o", "Views", "Toggle show settings", 33},
    {"c", "c", "Views", "Toggle Current / All episodes", 34},
    {"enter", "Enter", "Episode", "Play or open selected item", 9},
    {"q", "q", "Episode", "Queue / unqueue episode", 11},
    {"s", "s", "Episode", "Save / unsave episode · subscribe (search result, preview)", 12},
    {"d", "d", "Episode", "Download / remove download", 13},
    {"m", "m", "Episode", "Mark played / unplayed", 14},
    {"a", "a", "Episode", "Archive / make episode current", 15},
    {"t", "t", "Episode", "Notes, chapters, transcript", 40},
    {"space", "Space", "Playback", "Pause / resume", 10},
    {"left", "←", "Playback", "Seek back 15s", 7},
    {"right", "→", "Playback", "Seek forward 30s", 8},
    {"[", "[", "Playback", "Decrease playback speed", 16},
    {"]", "]", "Playback", "Increase playback speed", 17},
    {"z", "z", "Playback", "Sleep timer: next choice", 50},
    {"n", "n", "Playback", "Next chapter", 41},
    {"p", "p", "Playback", "Previous chapter", 42},
}};

namespace {

// Row index by command id, so a label lookup does not search.
const std::array<std::uint8_t, COMMAND_COUNT> ROW_OF_ID = [] {
    // Reads SHORTCUT_TABLE while being initialised, so it has to stay below the table in this
    // file. An id used twice would keep only its later row, and an id without a row would point at
    // row 0.
    std::array<std::uint8_t, COMMAND_COUNT> rows{};
    for (std::size_t row = 0; row < SHORTCUT_TABLE.size(); ++row) rows[SHORTCUT_TABLE[row].id] = static_cast<std::uint8_t>(row);
    return rows;
}();

using base::unicode::ascii_iequal;

bool none_held(const Modifiers& m) { return !m.control && !m.alt && !m.shift && !m.platform && !m.function; }
// Nothing but Shift, which may or may not be held.
bool no_other(const Modifiers& m) { return !m.control && !m.alt && !m.platform && !m.function; }
// Shift must equal `shift` exactly, which keeps Ctrl+K apart from Ctrl+Shift+K.
bool ctrl_chord(const Modifiers& m, bool shift) { return m.control && m.shift == shift && !m.alt && !m.platform; }

// Decides whether one table row fits the keystroke. Rows that need a rule of their own come first;
// whatever is left is treated as a bare key. A new row with a modifier prefix other than
// "secondary-shift-" needs its own line here, or it would be compared whole with the key name and
// not match.
bool row_matches(std::string_view row, const Keystroke& k) {
    const Modifiers& m = k.modifiers;
    const std::string_view key = k.key;
    if (row.empty()) return false;
    // Demands that Shift is up, because this row stands before "?" in the table and would
    // otherwise take Shift+/ from it.
    if (row == "/") return key == "/" && none_held(m);
    // Shift+/ types "?" on most layouts; which of key, Shift and typed character the platform
    // reports varies, so each of them counts.
    if (row == "?") return no_other(m) && (key == "?" || (key == "/" && m.shift) || k.typed == "?");
    if (row == "d") return ascii_iequal(key, "d") && none_held(m);
    if (row == "shift-d") return ascii_iequal(key, "d") && m.shift && no_other(m);
    // The "tab" row comes before "shift-tab", so it has to refuse Shift or cycling backward could
    // not be reached.
    if (row == "tab") return key == "tab" && none_held(m);
    if (row == "shift-tab") return key == "tab" && m.shift && no_other(m);
    if (row == "shift-f10") return ascii_iequal(key, "f10") && m.shift && no_other(m);
    if (row == "menu") {
        return (ascii_iequal(key, "menu") || ascii_iequal(key, "contextmenu")) &&
               none_held(m);
    }
    // "secondary-" is 10 characters long, so the rest of the row is the key itself, "/" or ",".
    if (row == "secondary-/" || row == "secondary-,") return key == row.substr(10) && ctrl_chord(m, false);
    if (row == "secondary-k") return ascii_iequal(key, "k") && ctrl_chord(m, false);
    // Here the prefix has 16 characters: "secondary-shift-l" leaves "l", compared without regard
    // to case since Shift may turn the reported key into "L".
    if (row.starts_with("secondary-shift-")) return ascii_iequal(key, row.substr(16)) && ctrl_chord(m, true);
    // A bare key: exact name, Shift not looked at.
    return key == row && no_other(m);
}

} // namespace

// The first fitting row wins, so where two rows could accept the same keystroke their order in the
// table decides.
std::optional<CommandId> match_keystroke(const Keystroke& k) {
    for (const auto& entry : SHORTCUT_TABLE) {
        if (row_matches(entry.keystroke, k)) return entry.id;
    }
    return std::nullopt;
}

std::string_view shortcut_label(CommandId id) {
    // Ids beyond the table get an empty label instead of an out-of-range read.
    if (id >= COMMAND_COUNT) return {};
    return SHORTCUT_TABLE[ROW_OF_ID[id]].label;
}

// Maps a keystroke to a list motion without remembering anything. On WaitForSecondG the caller has
// to store the time of the press and pass it as last_g with the next key; the Down in that result
// is only a filler.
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

    // Keys of one character are settled inside this block; named keys such as "home" have more and
    // fall through to the checks below.
    if (!key.empty() && base::unicode::count_scalars(key) == 1) {
        if (key == "G") return motion(ListMotion::Last);
        // Covers platforms that report Shift+G as a lower-case "g" with Shift held.
        if (m.shift) return key == "g" ? motion(ListMotion::Last) : none;
        if (key != "g") return none;
        if (last_g) {
            // A recorded press later than now (a clock step) counts as no time at all.
            auto elapsed = *last_g > now ? std::chrono::nanoseconds(0) : now - *last_g;
            if (elapsed <= DOUBLE_G_WINDOW) return motion(ListMotion::First);
        }
        // A second "g" that comes too late is not dropped; it counts as the first of a new pair.
        return {KeyMotion::Kind::WaitForSecondG, ListMotion::Down};
    }
    if (m.shift) return none;
    if (key == "end") return motion(ListMotion::Last);
    if (key == "home") return motion(ListMotion::First);
    if (key == "pageup") return motion(ListMotion::PageUp);
    if (key == "pagedown") return motion(ListMotion::PageDown);
    return none;
}

// Moves an index within a list and stops at the ends without wrapping round. An index left over
// from a longer list is first pulled back to the last item. With index 7, count 10 and page 5,
// HalfPageDown moves by 2 to 9, and PageUp moves by 5 to 2.
std::optional<std::size_t> apply_list_motion(std::size_t index, std::size_t count, std::size_t page, ListMotion m) {
    if (count == 0) return std::nullopt;
    const std::size_t last = count - 1;
    if (index > last) index = last;
    if (page == 0) page = 1;
    std::size_t half = page / 2;
    if (half == 0) half = 1;
    // Comparing with the distance left, instead of adding first, keeps a huge page from
    // overflowing; `up` avoids going below zero the same way.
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

// Offsets are 0 at the top and negative further down, so scrolling down subtracts. With offset
// -100, viewport 400 and max_scroll 250, PageDown gives -500, which is held at -250.
float apply_scroll_motion(float offset, float viewport, float max_scroll, ListMotion m) {
    // The floor of 128 keeps half a page at 64 or more, never less than a single Down step.
    const float page = viewport > 128.0f ? viewport : 128.0f;
    const float half = page / 2.0f;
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
    if (!(next >= lowest)) next = lowest;
    return next;
}

// Counts the whole episode rows that fit between the bars. A height of 800 with bars of 50, 80 and
// 24 leaves 646, which is 10 rows of 60.
std::uint32_t page_rows(const theme::Theme& t, float viewport_height) {
    float available = viewport_height - t.toolbar_height - t.player_bar_height - t.status_bar_height;
    // Negated so that a NaN height also falls back to one row.
    if (!(available >= t.episode_row_height)) available = t.episode_row_height;
    float rows = std::floor(available / t.episode_row_height);
    // Converting a float that does not fit the integer is undefined, so infinity, NaN and
    // oversized values are caught before the cast.
    if (!(rows < static_cast<float>(std::numeric_limits<std::uint32_t>::max()))) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    auto whole = static_cast<std::uint32_t>(rows);
    // At least 2, so that a half page (1 row) and a full page still differ.
    return whole < 2 ? 2 : whole;
}

} // namespace commands
