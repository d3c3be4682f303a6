/*
 * Checks the keyboard rules of the shell as plain functions from values to values, with no window
 * or app state. A keystroke is tried against the shortcut table for a command and against the list
 * keys for a motion; a motion then becomes a new row index or a new scroll offset, with the page
 * size worked out from the height of the viewport. The tests are mostly tables of named cases, and
 * the name is printed when a case fails. Commands are compared by number, so renumbering the ids
 * means changing the tables.
 */
#include "desktop/shell/commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using commands::Keystroke;
using commands::KeyMotion;
using commands::ListMotion;
using commands::Modifiers;

namespace {

// Modifiers that are not named stay false. The language wants the named fields in the order of
// their declaration, so a new combination has to keep to it.
constexpr Modifiers NONE{};
constexpr Modifiers SHIFT{.shift = true};
constexpr Modifiers CTRL{.control = true};
constexpr Modifiers CTRL_SHIFT{.control = true, .shift = true};
constexpr Modifiers ALT{.alt = true};
constexpr Modifiers SUPER{.platform = true};
constexpr Modifiers FN{.function = true};
constexpr Modifiers CTRL_ALT{.control = true, .alt = true};
constexpr Modifiers CTRL_FN{.control = true, .function = true};

// Leaves key_char unset when no typed text is given, which stands for a press that produced no
// character. That differs from a typed one: the "?" shortcut can match on the typed character
// alone.
Keystroke key(std::string name, Modifiers m = NONE, std::string typed = "") {
    Keystroke k;
    k.modifiers = m;
    k.key = std::move(name);
    if (!typed.empty()) k.key_char = std::move(typed);
    return k;
}

int number(commands::CommandId id) { return static_cast<int>(id); }
// Makes ids from bare numbers, also from ones that belong to no command, such as 51 and 255, to
// test how the lookups treat them.
commands::CommandId id_of(int n) { return static_cast<commands::CommandId>(n); }

} // namespace

// The table is searched by id and not indexed by it: entry 50 is PreviousChapter, while the
// command with the number 50 is SleepTimerNext. Entries may therefore be reordered for display,
// but an id must stay unique or a lookup could find the wrong one.
TEST(ShortcutTable, EveryIdOnceAndLabelsByLookup) {
    std::set<int> ids;
    for (const auto& e : commands::SHORTCUT_TABLE) {
        // insert() reports false in second when the number is already in the set, which is how a
        // duplicate shows.
        EXPECT_TRUE(ids.insert(number(e.id)).second) << "duplicate id " << number(e.id);
        EXPECT_LT(static_cast<std::size_t>(number(e.id)), commands::COMMAND_COUNT);
        // Either both are given or neither: a label without a keystroke would promise a key that
        // does nothing.
        EXPECT_EQ(e.keystroke.empty(), e.label.empty()) << e.description;
        EXPECT_EQ(commands::shortcut_label(e.id), e.label);
    }
    EXPECT_EQ(ids.size(), 51u);
    EXPECT_EQ(commands::SHORTCUT_TABLE[0].id, commands::CommandId::SwitchLibrary);
    EXPECT_EQ(commands::SHORTCUT_TABLE[50].id, commands::CommandId::PreviousChapter);
    EXPECT_EQ(commands::shortcut_label(id_of(1)), "Ctrl+Shift+I");
    EXPECT_EQ(commands::shortcut_label(id_of(3)), "↓");
    EXPECT_EQ(commands::shortcut_label(id_of(28)), "Esc");
    // A command may have no shortcut and then has an empty label. Numbers past the last command
    // give the same empty text instead of failing.
    EXPECT_EQ(commands::shortcut_label(id_of(43)), "");
    EXPECT_EQ(commands::shortcut_label(id_of(51)), "");
    EXPECT_EQ(commands::shortcut_label(id_of(255)), "");
    EXPECT_EQ(commands::command_of(50), commands::CommandId::SleepTimerNext);
    // 50 is the last valid number, so 51 is the first that must be turned down.
    EXPECT_EQ(commands::command_of(51), std::nullopt);
}

// Modifiers have to fit the shortcut, so an extra Ctrl, Alt or Super turns a match into nothing.
// Shift is ignored for Escape and the digits, but tells Tab from Shift+Tab and D from Shift+D. The
// "?" shortcut also goes by the typed character, so it works on a layout where the key itself is
// "ß".
TEST(ShortcutTable, MatchesKeyTypedCharacterAndModifiers) {
    struct Case {
        const char* name;
        Keystroke k;
        // The expected command number, or nothing when the keystroke must stay free. Ctrl+D has to
        // stay free here because the list motions use it. An empty key must find nothing too, even
        // though table entries may have an empty keystroke.
        std::optional<int> id;
    } cases[] = {
        {"ctrl k palette", key("k", CTRL), 36},
        {"ctrl K upper palette", key("K", CTRL), 36},
        {"ctrl shift p palette", key("p", CTRL_SHIFT), 37},
        {"ctrl shift P upper", key("P", CTRL_SHIFT), 37},
        {"ctrl shift k nothing", key("k", CTRL_SHIFT), std::nullopt},
        {"ctrl alt k nothing", key("k", CTRL_ALT), std::nullopt},
        {"ctrl fn k still palette", key("k", CTRL_FN), 36},
        {"plain slash focus search", key("/", NONE, "/"), 27},
        {"shift slash overlay", key("/", SHIFT, "?"), 29},
        {"question key", key("?", SHIFT, "?"), 29},
        {"question key no shift", key("?"), 29},
        {"typed question mark", key("ß", SHIFT, "?"), 29},
        {"alt question nothing", key("?", ALT, "?"), std::nullopt},
        {"ctrl slash overlay", key("/", CTRL), 30},
        {"ctrl shift slash nothing", key("/", CTRL_SHIFT), std::nullopt},
        {"super slash nothing", key("/", SUPER), std::nullopt},
        {"ctrl comma settings", key(",", CTRL), 31},
        {"shift d download playing", key("d", SHIFT, "D"), 49},
        {"shift D download playing", key("D", SHIFT, "D"), 49},
        {"d download", key("d", NONE, "d"), 13},
        {"D without shift download", key("D", NONE, "D"), 13},
        {"ctrl d no command", key("d", CTRL), std::nullopt},
        {"alt shift d nothing", key("d", Modifiers{.alt = true, .shift = true}), std::nullopt},
        {"escape", key("escape"), 28},
        {"shift escape", key("escape", SHIFT), 28},
        {"ctrl escape nothing", key("escape", CTRL), std::nullopt},
        {"one", key("1", NONE, "1"), 18},
        {"shift one still one", key("1", SHIFT, "!"), 18},
        {"tab", key("tab"), 26},
        {"shift tab", key("tab", SHIFT), 25},
        {"ctrl tab nothing", key("tab", CTRL), std::nullopt},
        {"menu", key("menu"), 38},
        {"contextmenu", key("contextmenu"), 38},
        {"ContextMenu", key("ContextMenu"), 38},
        {"shift menu nothing", key("menu", SHIFT), std::nullopt},
        {"shift f10", key("f10", SHIFT), 39},
        {"shift F10", key("F10", SHIFT), 39},
        {"f10 alone nothing", key("f10"), std::nullopt},
        {"ctrl shift l library", key("l", CTRL_SHIFT), 32},
        {"ctrl shift A add", key("A", CTRL_SHIFT), 0},
        {"ctrl shift super a nothing", key("a", Modifiers{.control = true, .shift = true, .platform = true}),
         std::nullopt},
        {"l focus next", key("l"), 24},
        {"L upper is no row", key("L", SHIFT, "L"), std::nullopt},
        {"a archive", key("a"), 15},
        {"ctrl a nothing", key("a", CTRL), std::nullopt},
        {"fn a nothing", key("a", FN), std::nullopt},
        {"down", key("down"), 3},
        {"j", key("j"), 4},
        {"up", key("up"), 5},
        {"k", key("k"), 6},
        {"left", key("left"), 7},
        {"right", key("right"), 8},
        {"space", key("space"), 10},
        {"enter", key("enter"), 9},
        {"brackets", key("]"), 17},
        {"z sleep", key("z"), 50},
        {"unknown key", key("f5"), std::nullopt},
        {"empty key", key(""), std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = commands::match_keystroke(c.k);
        // Turned into a number so that a failure prints the id that was found.
        std::optional<int> as_int;
        if (got) as_int = number(*got);
        EXPECT_EQ(as_int, c.id) << c.name;
    }
}

// The function keeps no memory of its own: the time of the last g comes in as an argument, and the
// wait result tells the caller that a second g is now expected. Keys that are commands, such as j
// and Down, give no motion, so one press is not handled twice.
TEST(ListMotionKeys, MapsKeysAndDoubleG) {
    using namespace std::chrono;
    // Any fixed time will do, as only the distance between the two presses matters.
    const commands::Instant t0{seconds(100)};
    const auto motion = [](ListMotion m) { return KeyMotion{KeyMotion::Kind::Motion, m}; };
    const KeyMotion none{};
    // The answer to a g that does not complete a pair, whether it is the first press or one that
    // came too late.
    const KeyMotion wait{KeyMotion::Kind::WaitForSecondG, ListMotion::Down};
    struct Case {
        const char* name;
        Keystroke k;
        // The time of the earlier g, or nothing if there was none. The limit of 600 ms is
        // inclusive: exactly 600 ms jumps to the first row, while one nanosecond more counts as a
        // new first press. A recorded time later than now still counts as in time.
        std::optional<commands::Instant> last_g;
        commands::Instant now;
        KeyMotion want;
    } cases[] = {
        {"first g waits", key("g"), std::nullopt, t0, wait},
        {"second g at 600 ms", key("g"), t0, t0 + milliseconds(600), motion(ListMotion::First)},
        {"second g at 600 ms and 1 ns", key("g"), t0, t0 + milliseconds(600) + nanoseconds(1), wait},
        {"second g at 601 ms re-arms", key("g"), t0, t0 + milliseconds(601), wait},
        {"recorded press in the future", key("g"), t0 + seconds(5), t0, motion(ListMotion::First)},
        {"G last", key("G", NONE, "G"), std::nullopt, t0, motion(ListMotion::Last)},
        {"shift G last", key("G", SHIFT, "G"), t0, t0, motion(ListMotion::Last)},
        {"shift g last", key("g", SHIFT, "G"), std::nullopt, t0, motion(ListMotion::Last)},
        {"shift j nothing", key("j", SHIFT), std::nullopt, t0, none},
        {"j is a command, not a motion", key("j"), t0, t0, none},
        {"end", key("end"), std::nullopt, t0, motion(ListMotion::Last)},
        {"home", key("home"), std::nullopt, t0, motion(ListMotion::First)},
        {"pageup", key("pageup"), std::nullopt, t0, motion(ListMotion::PageUp)},
        {"pagedown", key("pagedown"), std::nullopt, t0, motion(ListMotion::PageDown)},
        {"shift end nothing", key("end", SHIFT), std::nullopt, t0, none},
        {"down is a command", key("down"), std::nullopt, t0, none},
        {"ctrl d half down", key("d", CTRL), std::nullopt, t0, motion(ListMotion::HalfPageDown)},
        {"ctrl D half down", key("D", CTRL), std::nullopt, t0, motion(ListMotion::HalfPageDown)},
        {"ctrl u half up", key("u", CTRL), std::nullopt, t0, motion(ListMotion::HalfPageUp)},
        {"ctrl g nothing", key("g", CTRL), t0, t0, none},
        {"ctrl shift d nothing", key("d", CTRL_SHIFT), std::nullopt, t0, none},
        {"alt g nothing", key("g", ALT), t0, t0, none},
        {"fn home nothing", key("home", FN), std::nullopt, t0, none},
        {"super end nothing", key("end", SUPER), std::nullopt, t0, none},
        {"multibyte one character", key("é"), std::nullopt, t0, none},
    };
    for (const auto& c : cases) EXPECT_EQ(commands::list_motion_for_key(c.k, c.last_g, c.now), c.want) << c.name;
}

// The result always lies inside the list. Page down from 8 by 4 would be 12 and becomes 9 in a
// list of 10. An index past the end is pulled back first, so 40 with Up gives 9 and then 8.
TEST(ListMotionArithmetic, ListsClampAndPage) {
    struct Case {
        const char* name;
        // A page is counted in rows and is taken as at least 1. Half a page is rounded down but is
        // also at least 1, so a page of 3 moves by 1. With the largest page the sum 5 + SIZE_MAX
        // would wrap round to 4, yet the answer must be the last row.
        std::size_t index, count, page;
        ListMotion m;
        std::optional<std::size_t> want;
    } cases[] = {
        {"page down near end", 8, 10, 4, ListMotion::PageDown, 9},
        {"half page up", 8, 10, 4, ListMotion::HalfPageUp, 6},
        {"page up from 2", 2, 10, 4, ListMotion::PageUp, 0},
        {"half page down", 2, 10, 4, ListMotion::HalfPageDown, 4},
        {"down at last stays", 9, 10, 4, ListMotion::Down, 9},
        {"up at first stays", 0, 10, 4, ListMotion::Up, 0},
        {"down", 3, 10, 4, ListMotion::Down, 4},
        {"first", 7, 10, 4, ListMotion::First, 0},
        {"last", 0, 10, 4, ListMotion::Last, 9},
        {"index beyond list clamps first", 40, 10, 4, ListMotion::Up, 8},
        {"page 0 counts as 1", 5, 10, 0, ListMotion::PageDown, 6},
        {"half of page 1 is 1", 5, 10, 1, ListMotion::HalfPageUp, 4},
        {"half of page 3 is 1", 5, 10, 3, ListMotion::HalfPageDown, 6},
        {"huge page", 5, 10, SIZE_MAX, ListMotion::PageDown, 9},
        {"huge page up", 5, 10, SIZE_MAX, ListMotion::PageUp, 0},
        {"single row", 0, 1, 4, ListMotion::Down, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(commands::apply_list_motion(c.index, c.count, c.page, c.m), c.want) << c.name;
    // An empty list has no row to select, so the result is nothing instead of index 0.
    for (auto m : {ListMotion::Down, ListMotion::Up, ListMotion::First, ListMotion::Last, ListMotion::HalfPageDown,
                   ListMotion::HalfPageUp, ListMotion::PageDown, ListMotion::PageUp}) {
        EXPECT_EQ(commands::apply_list_motion(0, 0, 4, m), std::nullopt);
    }
}

// Offsets are 0 at the top and go down to -max_scroll at the end, so moving down subtracts. From
// -900 a page of 500 would give -1400, which is held at -1000.
TEST(ListMotionArithmetic, ScrollOffsets) {
    struct Case {
        const char* name;
        // A full page is the viewport height but at least 128, so a viewport of 100 moves from
        // -200 to -72. A max_scroll of zero or less means that nothing can scroll, and an offset
        // that is not a number goes back to 0.
        float offset, viewport, max_scroll;
        ListMotion m;
        float want;
    } cases[] = {
        {"down by 64", 0, 500, 1000, ListMotion::Down, -64},
        {"up clamps at top", -10, 500, 1000, ListMotion::Up, 0},
        {"small viewport pages by 128", -200, 100, 1000, ListMotion::PageUp, -72},
        {"small viewport page down", 0, 100, 1000, ListMotion::PageDown, -128},
        {"half page", 0, 500, 1000, ListMotion::HalfPageDown, -250},
        {"half page up", -600, 500, 1000, ListMotion::HalfPageUp, -350},
        {"page down clamps at end", -900, 500, 1000, ListMotion::PageDown, -1000},
        {"last", -5, 500, 1000, ListMotion::Last, -1000},
        {"first", -700, 500, 1000, ListMotion::First, 0},
        {"last cannot scroll", 0, 500, 0, ListMotion::Last, 0},
        {"negative max scroll is none", 0, 500, -30, ListMotion::PageDown, 0},
        {"nan offset goes to top", NAN, 500, 1000, ListMotion::Down, 0},
    };
    for (const auto& c : cases) {
        // Exact comparison works for these floats because all the expected values are whole
        // numbers, and a result of -0 equals 0.
        EXPECT_EQ(commands::apply_scroll_motion(c.offset, c.viewport, c.max_scroll, c.m), c.want) << c.name;
    }
}

// Turns a viewport height into the number of rows a page motion moves by. The result never drops
// below 2, which also covers zero, negative and NaN heights, and a huge height stops at the
// largest 32-bit value instead of overflowing.
TEST(ListMotionArithmetic, PageRowsFromViewport) {
    // The limits below hold for the sizes of a default theme; changing those sizes moves them.
    theme::Theme t;
    struct Case {
        // The pairs 489/490 and 607/608 sit on either side of a step. The steps are 118 apart and
        // fit (height - 136) / 118 rounded down: 490 gives 3, 608 gives 4 and 800 gives 5, while
        // 300 would give 1 and is raised to 2.
        float viewport;
        std::uint32_t rows;
    } cases[] = {{800, 5}, {300, 2}, {489, 2}, {490, 3}, {607, 3}, {608, 4}, {0, 2}, {-50, 2}, {NAN, 2}, {1e30f, UINT32_MAX}};
    for (const auto& c : cases) EXPECT_EQ(commands::page_rows(t, c.viewport), c.rows) << c.viewport;
}
