/*
 * Checks how the shortcut overlay's rows are built from the command table, and that the README
 * agrees with both. The table is the common source: rows are grouped from it, keys with the same
 * description share a row, and groups outside SHOWN_GROUPS stay out. Keys that move a list are
 * handled apart from the table's matching, so they are tested through list_motion_for_key. A
 * changed label, group or description can therefore break a row test and the README test together.
 */
#include "desktop/shell/commands.hpp"
#include "desktop/shell/shortcut_rows.hpp"
#include "support/readme.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using shortcuts::ShortcutRow;

// The comparison is exact, so it fixes the order of the rows and the order of the labels within a
// row as well. "↓" and "j" share a description and become one row with two labels.
TEST(ShortcutRows, NavigationMergesKeysOfOneDescription) {
    EXPECT_EQ(shortcuts::group_rows("Navigation", false),
              (std::vector<ShortcutRow>{
                  {"Move selection down", {"↓", "j"}},
                  {"Move selection up", {"↑", "k"}},
                  {"Focus previous pane (← when nothing loaded)", {"h", "←", "Shift+Tab"}},
                  {"Focus next pane (→ when nothing loaded)", {"l", "→", "Tab"}},
              }));
}

TEST(ShortcutRows, GeneralLinesCarryEveryKeyOfTheTable) {
    auto rows = shortcuts::group_rows("General", false);
    // The pointer leads into rows, so rows must stay alive and unchanged while it is used. A
    // description that is not found gives null, which the loop below asserts on before reading the
    // labels.
    auto find = [&](std::string_view d) -> const ShortcutRow* {
        for (const auto& r : rows)
            if (r.description == d) return &r;
        return nullptr;
    };
    struct Case {
        std::string_view description;
        std::vector<std::string_view> labels;
    };
    // An entry without a key still gets a row, with one empty label and not an empty list, as the
    // About line shows.
    const Case cases[] = {
        {"Toggle shortcut overlay", {"?", "Ctrl+/"}},
        {"Open command palette", {"Ctrl+K", "Ctrl+Shift+P"}},
        {"Open show context menu", {"Menu", "Shift+F10"}},
        {"About Orbelwick and licences", {""}},
        {"Go back; leave search or overlay", {"Esc"}},
    };
    for (const auto& c : cases) {
        const ShortcutRow* r = find(c.description);
        ASSERT_NE(r, nullptr) << c.description;
        EXPECT_EQ(r->labels, c.labels) << c.description;
    }
    EXPECT_EQ(rows.front().description, "About Orbelwick and licences") << "first appearance in the table";
}

TEST(ShortcutRows, ContinueHereOnlyWithAnOfferAndHiddenGroupsNeverListed) {
    auto has = [](const std::vector<ShortcutRow>& rows, std::string_view d) {
        return std::any_of(rows.begin(), rows.end(), [&](const ShortcutRow& r) { return r.description == d; });
    };
    // The flag is the only difference between the two calls: the same group lacks the row with
    // false and has it with true.
    EXPECT_FALSE(has(shortcuts::group_rows("Playback", false), "Continue here"));
    auto offered = shortcuts::group_rows("Playback", true);
    ASSERT_TRUE(has(offered, "Continue here"));
    for (const auto& r : offered) {
        if (r.description == "Continue here") {
            EXPECT_EQ(r.labels, (std::vector<std::string_view>{""}));
        }
    }

    for (const auto& row : commands::SHORTCUT_TABLE) {
        // The range is tested on the numeric values of the ids, both ends included. Inserting or
        // reordering commands before them shifts which entries are skipped, so these bounds must
        // move along.
        if (static_cast<int>(row.id) >= 23 && static_cast<int>(row.id) <= 26) continue; // listed under the overlay's own descriptions
        bool hidden = row.group == "Libraries" || row.group == "Sync";
        bool listed = false;
        // The offer flag is true here, as otherwise "Continue here" would be missing from Playback
        // and fail the check below.
        for (auto group : shortcuts::SHOWN_GROUPS) listed = listed || has(shortcuts::group_rows(group, true), row.description);
        // This works both ways: a row of a shown group must be listed somewhere, and a row of a
        // hidden group nowhere. As the match is by description, a hidden entry must not share its
        // wording with a shown one.
        EXPECT_EQ(listed, !hidden) << row.description;
    }
}

// The README tells what "?" shows: the overlay's groups, and the keys that lie beyond it, which
// are real keys the overlay does not list.
TEST(ShortcutRows, TheReadmeNamesTheOverlaysGroupsAndTheKeysBeyondThem) {
    const auto read = test_support::readme_on_one_line();
    ASSERT_TRUE(read);
    const std::string& readme = *read;
    // The overlay leaves some keys out, so the README must not claim that it shows them all.
    EXPECT_EQ(readme.find("every shortcut"), std::string::npos);
    ASSERT_EQ(shortcuts::SHOWN_GROUPS.size(), 6u);
    EXPECT_NE(readme.find("`?` shows the keys in six groups"), std::string::npos);
    for (auto group : shortcuts::SHOWN_GROUPS) EXPECT_NE(readme.find(fmt::format("*{}*", group)), std::string::npos) << group;

    // Switching library has a key, in a group the overlay leaves out.
    const auto switch_library =
        std::find_if(commands::SHORTCUT_TABLE.begin(), commands::SHORTCUT_TABLE.end(),
                     [](const commands::ShortcutEntry& e) { return e.id == commands::CommandId::SwitchLibrary; });
    // The iterator is read just below, so a missing entry has to stop the test here.
    ASSERT_NE(switch_library, commands::SHORTCUT_TABLE.end());
    EXPECT_NE(readme.find(fmt::format("`{}` switches to the next library", switch_library->label)), std::string::npos);
    EXPECT_EQ(std::count(shortcuts::SHOWN_GROUPS.begin(), shortcuts::SHOWN_GROUPS.end(), switch_library->group), 0);

    // The list keys move a list, and no line of the overlay carries them.
    struct Case {
        const char* keystroke;
        const char* readme;
    } cases[] = {{"shift-g", "`gg`/`G`"}, {"home", "`Home`/`End`"}, {"end", "`Home`/`End`"},
                 {"pageup", "`PageUp`/`PageDown`"}, {"pagedown", "`PageUp`/`PageDown`"},
                 {"ctrl-d", "`Ctrl+D`/`Ctrl+U`"}, {"ctrl-u", "`Ctrl+D`/`Ctrl+U`"}};
    for (const auto& c : cases) {
        auto k = ui::Keystroke::parse(c.keystroke);
        ASSERT_TRUE(k) << c.keystroke;
        // Both halves are needed: the key moves a list, and the command table does not claim it. A
        // key later added to the table would fail the second check.
        EXPECT_EQ(commands::list_motion_for_key(*k, std::nullopt, {}).kind, commands::KeyMotion::Kind::Motion) << c.keystroke;
        EXPECT_FALSE(commands::match_keystroke(*k)) << c.keystroke;
        EXPECT_NE(readme.find(c.readme), std::string::npos) << c.readme;
    }
}
