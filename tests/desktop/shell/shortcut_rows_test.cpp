#include "desktop/shell/commands.hpp"
#include "desktop/shell/shortcut_rows.hpp"

#include <gtest/gtest.h>

using shortcuts::ShortcutRow;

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
    auto find = [&](std::string_view d) -> const ShortcutRow* {
        for (const auto& r : rows)
            if (r.description == d) return &r;
        return nullptr;
    };
    struct Case {
        std::string_view description;
        std::vector<std::string_view> labels;
    };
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
    EXPECT_FALSE(has(shortcuts::group_rows("Playback", false), "Continue here"));
    auto offered = shortcuts::group_rows("Playback", true);
    ASSERT_TRUE(has(offered, "Continue here"));
    for (const auto& r : offered) {
        if (r.description == "Continue here") {
            EXPECT_EQ(r.labels, (std::vector<std::string_view>{""}));
        }
    }

    for (const auto& row : commands::SHORTCUT_TABLE) {
        if (static_cast<int>(row.id) >= 23 && static_cast<int>(row.id) <= 26) continue; // listed under the overlay's own descriptions
        bool hidden = row.group == "Libraries" || row.group == "Sync";
        bool listed = false;
        for (auto group : shortcuts::SHOWN_GROUPS) listed = listed || has(shortcuts::group_rows(group, true), row.description);
        EXPECT_EQ(listed, !hidden) << row.description;
    }
}
