// The show menu and the sleep-timer menu: their items, where the keyboard opens them and how
// tall they are, the keys while one is open, and what running an item does.

#include "desktop/desktop_fixture.hpp"
#include "desktop/shell/context_menu.hpp"
#include "desktop/shell/keys.hpp"
#include "desktop/shell/window_layout.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::ContextMenuItem;
using desktop::ContextMenuState;
using desktop::Desktop;
using desktop::DesktopCx;
using desktop::PaneFocus;
using desktop::View;
using desktop::testing::DesktopFixture;

// Only Beta has a settings row, so its menu offers "Unpin" while the other two offer "Pin". Only
// Alpha has an episode, a1, which the sleep-timer test later treats as the loaded one.
constexpr const char* shows = R"sql(
    INSERT INTO subscriptions (id, feed_url, title) VALUES
      ('a', 'https://a.example/f', 'Alpha'), ('b', 'https://b.example/f', 'Beta'), ('c', 'https://c.example/f', 'Gamma');
    INSERT INTO subscription_settings (subscription_id, pinned) VALUES ('b', 1);
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, played, current) VALUES
      ('a1', 'a', '1', 'A one', 'https://a.example/1.mp3', '2024-05-01T00:00:00Z', 0, 1);
)sql";

// Puts the menu state in place directly and reads the items back from it, so a test can check the
// item list, a key or the running of an item apart from how a menu gets opened.
struct MenuFixture : DesktopFixture {
    MenuFixture() {
        // The rows go into the store before start(), so the shows are in d.subscriptions when a
        // test begins.
        exec(shows);
        start();
    }
    // An empty show stands for the sleep-timer menu. Neither the show nor the selected index is
    // checked here, which lets tests open a menu for "gone" or with item 99; pending_unsubscribe
    // stays as it was.
    void open(std::optional<std::string> show, std::size_t selected = 0) {
        update([&](Desktop& d, DesktopCx& cx) {
            d.context_menu = ContextMenuState{show, {300, 200}, selected};
            cx.notify();
        });
    }
    // Builds the list afresh from the current state on each call, so a change to the pending
    // unsubscribe or to the timer shows at once. A menu must be open, since the optional is
    // dereferenced without a check.
    std::vector<ContextMenuItem> items() { return desktop::context_menu_items(d(), *d().context_menu); }
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        // The separator adds an empty string, so a label's place here equals its item index:
        // "Unsubscribe" is 6, not 5.
        for (const auto& i : items()) out.push_back(i.label);
        return out;
    }
    // Sends one key to the root view as the window's key-down listener does.
    bool key(std::string_view keystroke) {
        bool handled = false;
        update([&](Desktop& d, DesktopCx& cx) {
            // The text must be a keystroke that parses, as the result is dereferenced unchecked.
            // The answer leaves the callback through the captured flag.
            handled = desktop::on_key_down(d, ui::KeyDownEvent{*ui::Keystroke::parse(keystroke), false}, cx);
        });
        return handled;
    }
    void run(std::size_t index) {
        // The item is copied before the update because running it may close the menu the list is
        // built from. The index counts the separator, and at() throws for one past the end.
        const auto item = items().at(index);
        update([&](Desktop& d, DesktopCx& cx) { desktop::run_context_menu_item(d, item, cx); });
    }
};

} // namespace

TEST(ContextMenu, ShowMenuItems) {
    MenuFixture f;
    f.open("a");
    EXPECT_EQ(f.labels(), (std::vector<std::string>{"Open", "Show settings", "Pin", "Refresh this show", "Copy feed address", "",
                                                    "Unsubscribe"}));
    const auto items = f.items();
    EXPECT_TRUE(items[5].separator);
    // The id carries the index in the full list, so the separator at 5 uses up a number without
    // having an id of its own.
    EXPECT_EQ(items[6].id, "context-menu-item-6");
    for (const auto& i : items) EXPECT_FALSE(i.checked || i.danger) << i.label;

    f.open("b");
    EXPECT_EQ(f.labels()[2], "Unpin");
    // The confirmation is tied to a show id: the label and the danger flag change because the
    // waiting id equals the show of the open menu.
    f.d().pending_unsubscribe = "b";
    EXPECT_EQ(f.items()[6].label, "Confirm unsubscribe");
    EXPECT_TRUE(f.items()[6].danger);
    // A show that left the list: all seven items, with "Pin".
    f.open("gone");
    EXPECT_EQ(f.labels().size(), 7u);
    EXPECT_EQ(f.labels()[2], "Pin");
}

TEST(ContextMenu, SleepTimerMenuItems) {
    MenuFixture f;
    f.open(std::nullopt);
    // Nine entries: seven choices, the separator at 7 and "Off" at 8.
    EXPECT_EQ(f.labels(), (std::vector<std::string>{"5 minutes", "10 minutes", "15 minutes", "30 minutes", "45 minutes",
                                                    "60 minutes", "End of episode", "", "Off"}))
        << "no episode loaded: no end of chapter";
    EXPECT_TRUE(f.items().back().checked) << "the timer is off";

    // A loaded episode with chapters and a running 15-minute timer.
    auto& d = f.d();
    d.audio.episode_id = "a1";
    // The chapters are stored under the same id as audio.episode_id, which is how the menu finds
    // them. One default chapter is enough to bring in the extra item.
    d.detail.chapters["a1"] = worker::ChapterList(std::vector<chapters::Chapter>{chapters::Chapter{}});
    // The dot follows the timer that was chosen, of_minutes(15), which stands at index 2 after 5
    // and 10 minutes.
    d.audio.sleep_timer = {player::SleepTimerState::Tag::CountingDown, 60'000, player::SleepTimer::of_minutes(15)};
    auto items = f.items();
    // An assertion that ends the test, because the next line indexes the list. The end-of-chapter
    // item makes ten entries out of nine and moves "Off" to index 9.
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items[6].label, "End of chapter");
    // Compares the flag with i == 2 on every entry, so it also proves that "Off" lost its dot once
    // a timer runs.
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].checked, i == 2) << items[i].label;

    // An end-of-chapter timer armed while no chapters are known: nothing carries the dot.
    d.detail.chapters.clear();
    d.audio.sleep_timer = {player::SleepTimerState::Tag::Armed, 0, player::SleepTimer::end_of_chapter()};
    for (const auto& i : f.items()) EXPECT_FALSE(i.checked) << i.label;
}

TEST(ContextMenu, GeometryOfTheMenus) {
    const theme::Theme t = theme::palette(theme::ThemeChoice::OrbelwickDark, true);
    struct Case {
        const char* name;
        // Entries are counted without the separator, so the show menu's seven items are 6 and 1.
        std::size_t entries, separators;
        float height;
    };
    // Each further entry adds 28 px: 243 for eight and 271 for nine. Six entries take 168, which
    // leaves 19 of the 187 for the separator and the fixed space of the menu.
    const Case cases[] = {
        {"show menu", 6, 1, 187},
        {"sleep timer with chapters", 9, 1, 271},
        {"sleep timer without chapters", 8, 1, 243},
    };
    for (const auto& c : cases) EXPECT_EQ(window_layout::context_menu_height(c.entries, c.separators, t), c.height) << c.name;

    // Opened from the keyboard: beside the sidebar, level with the show's place in the list.
    EXPECT_EQ(desktop::keyboard_menu_position(0, t), (ui::Point{208, 189}));
    // Two places further down the list is 2 * 28 = 56 px lower, 189 + 56 = 245; the x stays the
    // same.
    EXPECT_EQ(desktop::keyboard_menu_position(2, t), (ui::Point{208, 245}));

    // Placement keeps 8 px inside the window, and a window too small for the menu puts it at
    // the top left margin instead of clamping with bounds the wrong way round.
    struct Place {
        const char* name;
        ui::Point anchor;
        ui::Size viewport;
        ui::Point expected;
    };
    // The expected numbers imply a menu 216 px wide: past the right edge x is 1220 - 8 - 216 =
    // 996, and past the bottom y is 800 - 8 - 187 = 605. At a width of 231 the upper bound would
    // be 7, below the margin of 8, so 8 wins. The axes are settled apart: there y keeps its 100.
    const Place places[] = {
        {"at the origin", {0, 0}, {1220, 800}, {8, 8}},
        {"inside", {208, 245}, {1220, 800}, {208, 245}},
        {"past both edges", {1300, 900}, {1220, 800}, {996, 605}},
        {"narrower than 232", {100, 100}, {231, 800}, {8, 100}},
        {"lower than the menu and margins", {100, 100}, {1220, 194}, {100, 8}},
        {"no window at all", {50, 50}, {0, 0}, {8, 8}},
    };
    for (const auto& p : places)
        EXPECT_EQ(window_layout::context_menu_origin(p.anchor, p.viewport, 187, t), p.expected) << p.name;
}

TEST(ContextMenu, KeyboardOpensTheOpenOrSelectedShowsMenu) {
    MenuFixture f;
    auto& d = f.d();
    auto open = [&] { f.update([](Desktop& desk, DesktopCx& cx) { desktop::open_show_context_menu(desk, cx); }); };
    d.view = View::Continue;
    d.active_source.reset();
    open();
    EXPECT_FALSE(d.context_menu) << "no show open";

    d.view = View::Sources;
    // The selection is an index into d.subscriptions, which holds three shows here, so 7 must be
    // rejected before it is used.
    d.sources_selection = 7;
    open();
    EXPECT_FALSE(d.context_menu) << "a selection outside the list";

    d.sources_selection = 2;
    // A confirmation left waiting for another show must not survive the opening of a new menu, or
    // a later press could count as the second one.
    d.pending_unsubscribe = "x";
    open();
    ASSERT_TRUE(d.context_menu);
    EXPECT_EQ(d.context_menu->show, d.subscriptions[2].id);
    EXPECT_EQ(d.context_menu->position, (ui::Point{208, 245}));
    EXPECT_EQ(d.context_menu->selected, std::optional<std::size_t>(0));
    EXPECT_FALSE(d.pending_unsubscribe);
    EXPECT_TRUE(f.h().exists("context-menu-item-0"));
    EXPECT_FALSE(f.h().exists("context-menu-item-5")) << "the separator has no id";

    // The open show wins over the selection, in any view.
    d.active_source = d.subscriptions[0].id;
    // The selection is still 2 from above, so a menu at 189, the height of place 0, can only come
    // from the open show.
    d.view = View::Queue;
    open();
    EXPECT_EQ(d.context_menu->show, d.subscriptions[0].id);
    EXPECT_EQ(d.context_menu->position, (ui::Point{208, 189}));
}

TEST(ContextMenu, KeysMoveOverTheItemsAndSkipTheSeparator) {
    struct Case {
        const char* name;
        std::size_t from;
        const char* key;
        std::size_t to;
    };
    // The show menu has items 0 to 6 with the separator at 5, so a step from 4 lands on 6 and
    // back. A starting index of 99 is first brought to the last item, 6, and "up" then skips 5 and
    // ends on 4.
    const Case cases[] = {
        {"up on the first stays", 0, "up", 0},
        {"down on the last stays", 6, "down", 6},
        {"down over the separator", 4, "down", 6},
        {"up over the separator", 6, "up", 4},
        {"j", 1, "j", 2},
        {"k", 2, "k", 1},
        {"shift does not matter", 1, "shift-j", 2},
        {"control-n", 1, "ctrl-n", 2},
        {"control-p", 2, "ctrl-p", 1},
        {"control-j does nothing", 1, "ctrl-j", 1},
        {"alt-n does nothing", 1, "alt-ctrl-n", 1},
        {"beyond the list moves from the last item", 99, "up", 4},
        {"z does nothing", 3, "z", 3},
    };
    for (const auto& c : cases) {
        MenuFixture f;
        f.open("a", c.from);
        // Keys that do nothing are reported as handled too; otherwise they would go on to the
        // window's own shortcuts.
        EXPECT_TRUE(f.key(c.key)) << c.name << ": every key stops at the menu";
        ASSERT_TRUE(f.d().context_menu) << c.name;
        EXPECT_EQ(f.d().context_menu->selected, std::optional<std::size_t>(c.to)) << c.name;
        EXPECT_FALSE(f.d().shortcuts_open) << c.name;
    }
}

TEST(ContextMenu, EnterRunsAndEscapeCloses) {
    MenuFixture f;
    // Unlike the arrow keys, Enter does not bring an index beyond the list back to the last item,
    // which would be "Unsubscribe".
    f.open("a", 99);
    f.key("enter");
    EXPECT_TRUE(f.d().context_menu) << "Enter beyond the list runs nothing";

    f.open("a", 0);
    f.d().pending_unsubscribe = "a";
    f.key("shift-escape");
    EXPECT_FALSE(f.d().context_menu);
    EXPECT_FALSE(f.d().pending_unsubscribe) << "closing drops the confirmation";

    f.open("b", 0);
    // Item 0 is "Open", which switches to the Sources view, makes the show the active one and
    // moves the keyboard to its episode list.
    f.key("enter");
    EXPECT_FALSE(f.d().context_menu);
    EXPECT_EQ(f.d().view, View::Sources);
    EXPECT_EQ(f.d().active_source, "b");
    EXPECT_EQ(f.d().focus_pane, PaneFocus::List);
}

TEST(ContextMenu, RunningShowActions) {
    MenuFixture f;
    auto& d = f.d();

    // Show settings: the page opens with its settings panel.
    f.open("a");
    f.run(1);
    EXPECT_FALSE(d.context_menu);
    EXPECT_EQ(d.active_source, "a");
    EXPECT_TRUE(d.show_settings_open);

    // Pin, then the list puts the show first among the caught-up ones.
    f.open("c");
    f.run(2);
    EXPECT_FALSE(d.context_menu);
    // Read back from the store, not from the menu, to prove the pin was saved. Gamma had no
    // settings row before, so pinning also has to create one.
    auto settings = store::subscription_settings(d.store, "c");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->pinned, std::optional<bool>(true));
    f.open("c");
    EXPECT_EQ(f.labels()[2], "Unpin");

    // Copy feed address: the clipboard and the notice.
    d.status.notice = "Something earlier.";
    f.open("b");
    f.run(4);
    EXPECT_EQ(f.h().platform().clipboard, "https://b.example/f");
    // The new notice replaces the earlier one.
    EXPECT_EQ(d.status.notice, "Copied feed address.");

    // Refresh: one feed refresh of the show's address.
    const std::size_t jobs = f.pending_jobs();
    f.open("b");
    f.run(3);
    // Compared as a difference, since jobs may already be waiting from the actions above.
    EXPECT_EQ(f.pending_jobs(), jobs + 1);
    EXPECT_TRUE(d.feeds_in_flight.contains("https://b.example/f"));

    // A show gone from the list: Refresh and Copy only close the menu.
    d.status.notice.reset();
    f.open("gone");
    f.run(4);
    EXPECT_FALSE(d.context_menu);
    EXPECT_FALSE(d.status.notice);

    // A sleep-timer item in a show's menu changes nothing but the focus.
    f.open("a");
    // Built by hand because a show's menu has no such item, and run directly since run() takes its
    // items from the open menu.
    ContextMenuItem timer;
    timer.label = "5 minutes";
    timer.timer = player::SleepTimer::of_minutes(5);
    f.update([&](Desktop& desk, DesktopCx& cx) { desktop::run_context_menu_item(desk, timer, cx); });
    EXPECT_TRUE(d.context_menu);
}

TEST(ContextMenu, UnsubscribeAsksTwice) {
    MenuFixture f;
    auto& d = f.d();
    f.open("a");
    // Both presses use index 6. The first only records the show in pending_unsubscribe; the second
    // finds that id waiting and removes the show.
    f.run(6);
    ASSERT_TRUE(d.context_menu) << "the first press keeps the menu open";
    EXPECT_EQ(d.pending_unsubscribe, "a");
    EXPECT_EQ(d.status.notice, "Press Unsubscribe again to remove Alpha, its history and its downloads.");
    EXPECT_EQ(f.h().text("context-menu-item-6"), "Confirm unsubscribe");
    EXPECT_EQ(f.h().text_color("context-menu-item-6"), theme::rgba_of(d.theme.red));

    f.run(6);
    EXPECT_FALSE(d.context_menu);
    EXPECT_EQ(d.status.notice, "Unsubscribed from Alpha.");
    EXPECT_TRUE(std::none_of(d.subscriptions.begin(), d.subscriptions.end(), [](const auto& s) { return s.id == "a"; }));
}

TEST(ContextMenu, SleepTimerChoiceGoesToTheWorker) {
    MenuFixture f;
    f.open(std::nullopt);
    (void)f.player_commands();
    // Index 1 is "10 minutes". The commands sent so far were taken out just before, so the single
    // one counted below comes from this choice.
    f.run(1);
    EXPECT_FALSE(f.d().context_menu);
    const auto sent = f.player_commands();
    ASSERT_EQ(sent.size(), 1u);
}

TEST(ContextMenu, RowsByState) {
    MenuFixture f;
    f.open(std::nullopt, 3);
    auto& h = f.h();
    const auto& t = f.d().theme;
    EXPECT_EQ(h.background("context-menu-item-3"), theme::rgba_of(t.accent_tint));
    EXPECT_EQ(h.text_color("context-menu-item-3"), theme::rgba_of(t.foreground));
    EXPECT_EQ(h.text_color("context-menu-item-2"), theme::rgba_of(t.light_foreground));
    EXPECT_TRUE(h.exists("context-menu-current-8")) << "Off carries the dot while no timer runs";
    // Eight entries and a separator, the same 243 px the geometry test computes, here measured on
    // the drawn menu.
    EXPECT_EQ(h.bounds("context-menu").height, 243);

    // The pointer does not move the highlight; a press released elsewhere runs nothing.
    h.hover("context-menu-item-5");
    EXPECT_EQ(f.d().context_menu->selected, std::optional<std::size_t>(3));
    // The item runs only if the button goes down and up on the same row, so this pair leaves the
    // menu open, while the click further down runs item 1 and closes it.
    h.press("context-menu-item-1");
    h.release("context-menu-item-2");
    EXPECT_TRUE(f.d().context_menu);
    h.click("context-menu-item-1");
    EXPECT_FALSE(f.d().context_menu);
}
