/*
 * Drives the desktop's keyboard handling at three depths: commands handed straight to
 * dispatch_command, keystrokes given to on_key_down or the test window, and Qt key events
 * translated as the host does it. The tests seed the store, start the desktop, bring it to a page
 * or an overlay, and then compare the view, the selection, the pane focus and the scroll offsets.
 * They hold the order in which layers get a key: the context menu and the overlays come before the
 * page's own table. Later tests measure drawn elements, to show that the selected item is really
 * visible.
 */
#include "desktop/shell/keys.hpp"

#include "desktop/desktop_fixture.hpp"
#include "desktop/detail_seed.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/search/search.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/shell/context_menu.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/shell/palette.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "support/sample_notes.hpp"
#include "ui/qt/keys.hpp"
#include "ui/window.hpp"

#include <QKeyEvent>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::PaneFocus;
using desktop::SearchScope;
using desktop::View;
using desktop::testing::DesktopFixture;
using commands::CommandId;
using namespace std::chrono_literals;

// The episodes are dated one day apart, so newest first gives e4, e3, e2, e1. Tests rely on e4
// being the first row and e1 the last.
constexpr const char* one_show = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES ('s', 'https://s.example/feed', 'Show', '', '');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current) VALUES
      ('e1', 's', '1', 'One', 'https://s.example/1.mp3', '2024-01-01T00:00:00+00:00', '', '', 0, 1),
      ('e2', 's', '2', 'Two', 'https://s.example/2.mp3', '2024-01-02T00:00:00+00:00', '', '', 0, 1),
      ('e3', 's', '3', 'Three', 'https://s.example/3.mp3', '2024-01-03T00:00:00+00:00', '', '', 0, 1),
      ('e4', 's', '4', 'Four', 'https://s.example/4.mp3', '2024-01-04T00:00:00+00:00', '', '', 0, 1);
)sql";

// A show page of four episodes (newest first), the list focused, the first row selected.
void open_show_page(DesktopFixture& f) {
    f.exec(one_show);
    f.start();
    f.update([](Desktop& d, DesktopCx& cx) {
        // The view is shown before the filter is changed. Writing current_only does not itself
        // touch the list, so it is rebuilt by hand before front() is read; front() needs a list
        // that is not empty.
        desktop::show_view(d, View::Sources, std::string("s"), cx);
        d.current_only = false;
        desktop::rebuild_episode_list(d);
        d.selected_episode = d.episode_list.front().id;
        d.focus_pane = PaneFocus::List;
    });
    // Gives the keyboard to the root view, so that keys sent through the window reach the page and
    // not a text input.
    f.h().window().focus(f.d().focus);
}

// Skips the parsing of keys and runs the command inside an update, so a failure here lies in the
// command tables and not in the key bindings.
void dispatch(DesktopFixture& f, CommandId c) {
    f.update([c](Desktop& d, DesktopCx& cx) { desktop::dispatch_command(d, c, cx); });
}

// What each stage does with a command, and that the stage swallows what it does not list.
TEST(Dispatch, EachOverlayTakesItsCommandsAndSwallowsTheRest) {
    // The layer that is open when the command arrives. ShowSettings is the one that passes on what
    // it does not know; the other three swallow it.
    enum class Stage { Settings, ShowSettings, About, Shortcuts };
    struct Case {
        const char* name;
        Stage stage;
        CommandId command;
        std::function<bool(const Desktop&)> after; // what must hold once the command ran
    };
    // The page starts on e4, so a "j" that leaked through an overlay would show as e3. Likewise
    // the view starts as Sources, and a leaked GoQueue would show as Queue.
    const std::vector<Case> cases = {
        {"settings: escape closes", Stage::Settings, CommandId::GoBack, [](const Desktop& d) { return !d.settings_open; }},
        {"settings: ctrl-, closes", Stage::Settings, CommandId::OpenSettings, [](const Desktop& d) { return !d.settings_open; }},
        {"settings: ? does nothing", Stage::Settings, CommandId::ToggleShortcuts,
         [](const Desktop& d) { return d.settings_open && !d.shortcuts_open; }},
        {"settings: the palette stays closed", Stage::Settings, CommandId::OpenPalette,
         [](const Desktop& d) { return d.settings_open && !d.palette_open; }},
        {"settings: views do not change", Stage::Settings, CommandId::GoQueue,
         [](const Desktop& d) { return d.settings_open && d.view == View::Sources; }},
        {"show settings: down moves", Stage::ShowSettings, CommandId::MoveDownJ,
         [](const Desktop& d) { return d.show_settings_focus == 1 && d.selected_episode == "e4"; }},
        {"show settings: up stops at 0", Stage::ShowSettings, CommandId::MoveUp,
         [](const Desktop& d) { return d.show_settings_focus == 0; }},
        {"show settings: others fall through", Stage::ShowSettings, CommandId::GoQueue,
         [](const Desktop& d) { return d.view == View::Queue; }},
        {"about: escape closes", Stage::About, CommandId::GoBack, [](const Desktop& d) { return !d.about_open; }},
        {"about: the about command closes", Stage::About, CommandId::About, [](const Desktop& d) { return !d.about_open; }},
        {"about: ? does nothing", Stage::About, CommandId::ToggleShortcuts,
         [](const Desktop& d) { return d.about_open && !d.shortcuts_open; }},
        {"about: j does not move the list", Stage::About, CommandId::MoveDownJ,
         [](const Desktop& d) { return d.about_open && d.selected_episode == "e4"; }},
        {"shortcuts: escape closes", Stage::Shortcuts, CommandId::GoBack, [](const Desktop& d) { return !d.shortcuts_open; }},
        {"shortcuts: ? closes", Stage::Shortcuts, CommandId::ToggleShortcuts, [](const Desktop& d) { return !d.shortcuts_open; }},
        {"shortcuts: ctrl-/ closes", Stage::Shortcuts, CommandId::ToggleShortcutsCtrl,
         [](const Desktop& d) { return !d.shortcuts_open; }},
        {"shortcuts: j scrolls the overlay, not the list", Stage::Shortcuts, CommandId::MoveDownJ,
         [](const Desktop& d) { return d.shortcuts_open && d.selected_episode == "e4"; }},
        {"shortcuts: space does nothing", Stage::Shortcuts, CommandId::TogglePause,
         [](const Desktop& d) { return d.shortcuts_open; }},
    };
    for (const auto& c : cases) {
        // A new desktop for each case, because a case may leave its overlay open or the view
        // changed.
        DesktopFixture f;
        open_show_page(f);
        auto& d = f.d();
        // The flags are set directly, so a case tests only what the stage does with a command, not
        // how the overlay is opened.
        switch (c.stage) {
        case Stage::Settings: d.settings_open = true; break;
        case Stage::ShowSettings: d.show_settings_open = true; break;
        case Stage::About: d.about_open = true; break;
        case Stage::Shortcuts: d.shortcuts_open = true; break;
        }
        (void)f.player_commands();
        dispatch(f, c.command);
        EXPECT_TRUE(c.after(d)) << c.name;
        // These two stages must also keep commands from the player: TogglePause under the
        // shortcuts overlay may not start or pause anything. The queue was emptied just before the
        // dispatch, so whatever is in it came from this command.
        if (c.stage == Stage::Shortcuts || c.stage == Stage::Settings) EXPECT_TRUE(f.player_commands().empty()) << c.name;
    }
}

// One desktop goes through the whole table, so each step starts from the state the previous one
// left and the order of the steps matters.
TEST(Dispatch, TheMainTable) {
    DesktopFixture f;
    open_show_page(f);
    auto& d = f.d();

    dispatch(f, CommandId::MoveDown);
    EXPECT_EQ(d.selected_episode, "e3");
    dispatch(f, CommandId::MoveUpK);
    EXPECT_EQ(d.selected_episode, "e4");

    // "c" on a show page flips the filter; "o" opens the show settings; "e" needs a preview.
    const bool current = d.current_only;
    dispatch(f, CommandId::ToggleCurrentFilter);
    EXPECT_NE(d.current_only, current);
    dispatch(f, CommandId::ToggleShowSettings);
    EXPECT_TRUE(d.show_settings_open);
    // No show preview is open, so there is no description to expand and the flag stays false.
    dispatch(f, CommandId::ExpandDescription);
    EXPECT_FALSE(d.preview_description_expanded);
    // Closed by hand so that the commands below meet the page's own table and not the
    // show-settings stage.
    d.show_settings_open = false;

    // Left and right move the pane focus while nothing is loaded, and seek once something is.
    dispatch(f, CommandId::SeekBack);
    EXPECT_EQ(d.focus_pane, PaneFocus::Sidebar);
    // A loaded episode changes what the same two commands mean: from here they send a seek to the
    // player and leave the pane focus alone.
    d.audio.episode_id = "e4";
    (void)f.player_commands();
    dispatch(f, CommandId::SeekForward);
    auto sent = f.player_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, player::PlayerCommand::Kind::SeekBy);
    // Forward is a relative seek of 30 seconds, sent as one command.
    EXPECT_EQ(sent[0].seconds, 30.0);
    EXPECT_EQ(d.focus_pane, PaneFocus::Sidebar);

    // The view keys leave a search first.
    d.search = desktop::SearchState{.query = "x"};
    dispatch(f, CommandId::GoSaved);
    EXPECT_FALSE(d.search);
    EXPECT_EQ(d.view, View::Saved);
    dispatch(f, CommandId::ToggleCurrentFilter); // not a show page: nothing
    dispatch(f, CommandId::ToggleShowSettings);
    EXPECT_FALSE(d.show_settings_open) << "the view switch closed it; o outside a show page does nothing";

    dispatch(f, CommandId::ToggleShortcuts);
    EXPECT_TRUE(d.shortcuts_open);
    // Each overlay is closed again before the next command. Left open, it would swallow that
    // command and the next expectation would fail.
    d.shortcuts_open = false;
    dispatch(f, CommandId::OpenSettings);
    EXPECT_TRUE(d.settings_open);
    d.settings_open = false;
    dispatch(f, CommandId::About);
    EXPECT_TRUE(d.about_open);
    d.about_open = false;
    dispatch(f, CommandId::OpenPalette);
    EXPECT_TRUE(d.palette_open);
}

TEST(Dispatch, EscapeGoesBackOneStepAtATime) {
    DesktopFixture f;
    open_show_page(f);
    auto& d = f.d();
    // Escape has several things it can undo. Each press must undo one of them and leave the rest,
    // so the test checks after every press what is still there.
    d.show_settings_open = true;
    dispatch(f, CommandId::GoBack);
    EXPECT_FALSE(d.show_settings_open);
    EXPECT_EQ(d.active_source, "s");
    dispatch(f, CommandId::GoBack);
    EXPECT_EQ(d.active_source, "s") << "with no search shown Escape only focuses the root";
    EXPECT_TRUE(f.h().window().is_focused(d.focus));

    // The search and the preview are both set at once to show their order: the first press closes
    // the preview with its expanded description, the second the search.
    d.search = desktop::SearchState{.query = "x"};
    d.show_preview = desktop::ShowPreview{.feed_url = "https://p.example/f"};
    d.preview_description_expanded = true;
    dispatch(f, CommandId::GoBack);
    EXPECT_FALSE(d.show_preview);
    EXPECT_FALSE(d.preview_description_expanded);
    EXPECT_TRUE(d.search) << "the preview goes first";
    dispatch(f, CommandId::GoBack);
    EXPECT_FALSE(d.search);

    // In the compact layout the detail page lies over the list. Closing it must also move the pane
    // focus back to the list, or the keys would go on acting on a pane that is no longer shown.
    d.compact_layout = true;
    d.compact_detail_open = true;
    d.focus_pane = PaneFocus::Detail;
    dispatch(f, CommandId::GoBack);
    EXPECT_FALSE(d.compact_detail_open);
    EXPECT_EQ(d.focus_pane, PaneFocus::List);
}

TEST(Dispatch, SettingsActivationOfTheFooterOpensTheAboutBox) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    d.settings_open = true;
    // The settings focus is one running index over three groups of rows: the global ones, the sync
    // ones and the libraries. Their sum is the first index past them, which is the footer. With 5,
    // 3 and 2 rows, for instance, the last row is 9 and the footer 10.
    d.settings_focus = desktop::global_settings_rows(d).size() + desktop::sync_focus_targets(d).size() +
                       desktop::libraries_focus_targets(d).size();
    // An offset left from an earlier visit, so that the check below proves that opening the box
    // scrolls it back to the top.
    d.about_scroll.set_offset({0, 30});
    dispatch(f, CommandId::PlayOrOpen);
    EXPECT_FALSE(d.settings_open);
    EXPECT_TRUE(d.about_open);
    EXPECT_EQ(d.about_scroll.offset().y, 0.f);
}

TEST(Keys, DoubleGWithinTheWindowSelectsTheFirstRow) {
    DesktopFixture f;
    open_show_page(f);
    auto& d = f.d();
    // Starts from the last row, because from the first one a "g g" that did nothing would pass
    // unnoticed.
    d.selected_episode = "e1";

    EXPECT_TRUE(f.h().key("g"));
    // A single "g" is taken but moves nothing; it only notes that a second one may follow.
    EXPECT_TRUE(d.pending_g);
    // 500 ms still counts as a pair and the 700 ms further down does not, so the limit lies
    // between the two.
    f.advance(500ms);
    EXPECT_TRUE(f.h().key("g"));
    EXPECT_EQ(d.selected_episode, "e4");
    EXPECT_FALSE(d.pending_g);

    // Too slow: the second g starts a new wait.
    d.selected_episode = "e1";
    f.h().key("g");
    f.advance(700ms);
    f.h().key("g");
    EXPECT_EQ(d.selected_episode, "e1");
    EXPECT_TRUE(d.pending_g);

    // Any other key drops the waiting g: j moves one row.
    f.h().key("j");
    // The "g" waiting from the step above must be gone, or a later "g" could pair with it across
    // the "j".
    EXPECT_FALSE(d.pending_g);
    EXPECT_EQ(d.selected_episode, "e1") << "e1 is the last row";
    f.h().key("shift-g");
    EXPECT_EQ(d.selected_episode, "e1");
    f.h().key("home");
    EXPECT_EQ(d.selected_episode, "e4");
    f.h().key("pagedown");
    // From e4 at index 0, five rows down would be index 5; the list ends at 3, so the selection
    // stops on e1.
    EXPECT_EQ(d.selected_episode, "e1") << "a page of 5 rows in an 800 px window, clamped";
}

// A "g" pressed before an overlay opens or closes by a click waits no longer: the second "g"
// starts a new wait instead of moving the list (or the overlay) to its top.
TEST(Keys, AnOverlayOpenedOrClosedBetweenTheTwoGsEndsTheWait) {
    DesktopFixture f;
    open_show_page(f);
    auto& d = f.d();
    // Both cases run on one desktop, so each has to leave the overlay closed and no "g" waiting
    // for the next.
    struct Case {
        const char* name;
        bool open_before; // the shortcuts overlay is open at the first g
    } cases[] = {{"closed by a click", true}, {"opened by a click", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d.selected_episode = "e1";
        if (c.open_before) f.h().key("?");
        ASSERT_EQ(d.shortcuts_open, c.open_before);
        EXPECT_TRUE(f.h().key("g"));
        EXPECT_TRUE(d.pending_g);
        // The same button in the status bar opens the overlay when it is closed and closes it when
        // it is open, so it serves both cases.
        f.h().click("status-shortcuts");
        ASSERT_EQ(d.shortcuts_open, !c.open_before);
        // 200 ms is well inside the wait, so only the overlay's change can have ended it, not the
        // time.
        f.advance(200ms);
        EXPECT_TRUE(f.h().key("g"));
        EXPECT_EQ(d.selected_episode, "e1") << "the list stays where it was";
        EXPECT_TRUE(d.pending_g) << "the second g waits anew";
        // Tidies up for the next round: Escape closes the overlay if this case left it open, and
        // "j" ends the wait of the second "g". On the last row "j" moves nothing.
        f.h().key("escape");
        f.h().key("j");
        EXPECT_FALSE(d.shortcuts_open);
    }
    // Without an overlay in between, gg still goes to the first row.
    d.selected_episode = "e1";
    f.h().key("g");
    f.advance(200ms);
    f.h().key("g");
    EXPECT_EQ(d.selected_episode, "e4");
}

TEST(Keys, KeysForAFocusedTextInputAreLeftToIt) {
    DesktopFixture f;
    open_show_page(f);
    auto& d = f.d();
    // Each input where a user meets it: the sidebar's search box, the add-show form over the grid
    // of shows, the server address of the settings' sync section (a focused input that is not
    // drawn gives the keyboard back to the window).
    struct Shown {
        // Points at the input inside the desktop's state, which outlives the loop. The function
        // beside it brings the input on screen or takes it away again.
        const desktop::InputView* input;
        std::function<void(Desktop&, bool)> show;
    } inputs[] = {
        {&d.search_input, [](Desktop&, bool) {}},
        {&d.add_feed_input,
         [](Desktop& d, bool on) {
             // The form lies over the grid of shows, so the open show is cleared while it is up
             // and set back to "s" afterwards for the next input.
             d.add_feed_open = on;
             d.active_source = on ? std::nullopt : std::optional<std::string>("s");
         }},
        {&d.sync_server_input,
         [](Desktop& d, bool on) {
             d.settings_open = on;
             d.sync_advanced_open = on;
         }},
    };
    for (const auto& [input, show] : inputs) {
        // The input is shown before it gets the focus; in the other order it would lose the
        // keyboard again for not being drawn.
        f.update([&](Desktop& d, DesktopCx& cx) {
            show(d, true);
            cx.notify();
        });
        f.h().window().focus(input->read().focus_handle);
        // Pretends that a "g" is already waiting, to show that a key typed into an input ends the
        // wait and the "g" among the keys starts no new one.
        d.pending_g = d.now();
        for (const char* key : {"j", "k", "1", "/", "g"}) {
            bool handled = true;
            f.update([&](Desktop& d, DesktopCx& cx) {
                // Called directly for its return value: false means the root view did not use the
                // key, so it is left for the input to type.
                handled = desktop::on_key_down(d, {*ui::Keystroke::parse(key), false}, cx);
            });
            EXPECT_FALSE(handled) << key;
        }
        EXPECT_FALSE(d.pending_g);
        EXPECT_EQ(d.view, View::Sources) << "1 did not go to Continue";
        EXPECT_EQ(d.selected_episode, "e4") << "j and k moved nothing";
        EXPECT_TRUE(f.h().window().is_focused(input->read().focus_handle));
        // Hides the input again, so the next one is not tested under a form or a modal left over
        // from this one.
        f.update([&](Desktop& d, DesktopCx& cx) {
            show(d, false);
            cx.notify();
        });
    }

    // In the settings modal its inputs hand Escape back to the root and move the focus on Tab.
    d.settings_open = true;
    // The first Escape only takes the keyboard from the input back to the root. The modal stays
    // open, as the last expectation checks, so closing it takes another press.
    f.h().window().focus(d.sync_server_input.read().focus_handle);
    bool handled = false;
    f.update([&](Desktop& d, DesktopCx& cx) { handled = desktop::on_key_down(d, {*ui::Keystroke::parse("escape"), false}, cx); });
    EXPECT_TRUE(handled);
    EXPECT_TRUE(f.h().window().is_focused(d.focus));
    EXPECT_TRUE(d.settings_open);
}

TEST(Keys, TheContextMenuTakesEveryKey) {
    DesktopFixture f;
    open_show_page(f);
    auto& d = f.d();
    // No item is selected here. The menu treats that as the first item, so "down" goes from 0 to
    // 1.
    d.context_menu = desktop::ContextMenuState{.show = std::string("s")};
    d.pending_unsubscribe = "s";
    // Without the menu this would open the palette and "1" would go to Continue. Both are reported
    // as handled and neither takes effect.
    EXPECT_TRUE(f.h().key("secondary-k"));
    EXPECT_FALSE(d.palette_open);
    EXPECT_TRUE(f.h().key("1"));
    EXPECT_EQ(d.view, View::Sources);
    EXPECT_TRUE(f.h().key("down"));
    EXPECT_EQ(d.context_menu->selected, 1u) << "from no selection down to the second item";
    EXPECT_TRUE(f.h().key("escape"));
    EXPECT_FALSE(d.context_menu);
    EXPECT_FALSE(d.pending_unsubscribe) << "the waiting unsubscribe is cancelled";
}

// Letter keys as the window gets them from the Qt host: the key's name with the character it
// types, a capital with Shift or Caps Lock. Shift with a letter acts as the letter in the
// context menu and the lists; "G" however typed selects the last row.
TEST(Keys, LetterKeysFromTheWindowActWhateverCaseTheyType) {
    enum class Stage { Menu, List };
    struct Case {
        const char* name;
        Stage stage;
        int key;
        Qt::KeyboardModifiers mods;
        const char* typed;
        // Empty also for the cases on the list, which have no menu, so the same check that none is
        // open serves both.
        std::optional<std::size_t> menu_item; // the highlighted item afterwards; none: the menu closed
        const char* selected;                 // the list's selected episode afterwards
    };
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier, none = Qt::NoModifier;
    // Menu cases start on item 1, so 2 means a step down, 0 a step up and 1 no move. List cases
    // start on e4, so e3 is one step down and e1 the last row.
    const Case cases[] = {
        {"menu: shift-j moves down", Stage::Menu, Qt::Key_J, shift, "J", 2, "e4"},
        {"menu: shift-k moves up", Stage::Menu, Qt::Key_K, shift, "K", 0, "e4"},
        {"menu: caps lock J moves down", Stage::Menu, Qt::Key_J, none, "J", 2, "e4"},
        {"menu: j moves down", Stage::Menu, Qt::Key_J, none, "j", 2, "e4"},
        {"menu: shift-down moves down", Stage::Menu, Qt::Key_Down, shift, "", 2, "e4"},
        {"menu: shift-escape closes", Stage::Menu, Qt::Key_Escape, shift, "\x1b", std::nullopt, "e4"},
        {"menu: shift-z does nothing", Stage::Menu, Qt::Key_Z, shift, "Z", 1, "e4"},
        {"list: shift-j moves down", Stage::List, Qt::Key_J, shift, "J", std::nullopt, "e3"},
        {"list: shift-g goes to the last", Stage::List, Qt::Key_G, shift, "G", std::nullopt, "e1"},
        {"list: caps lock G goes to the last", Stage::List, Qt::Key_G, none, "G", std::nullopt, "e1"},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        open_show_page(f);
        auto& d = f.d();
        ASSERT_EQ(d.selected_episode, "e4");
        if (c.stage == Stage::Menu) {
            f.update([](Desktop& d, DesktopCx& cx) {
                d.context_menu = desktop::ContextMenuState{std::string("s"), {300, 200}, 1};
                cx.notify();
            });
        }
        QKeyEvent e(QEvent::KeyPress, c.key, c.mods, QString::fromUtf8(c.typed));
        // Uses the host's own translation from Qt events, which is where a typed "J" and a Shift
        // modifier have to come together; a keystroke parsed from text would skip that part.
        const auto key = ui::qt::key_down_from(e);
        ASSERT_TRUE(key) << c.name;
        // Goes through the window and not straight to on_key_down, so the key takes the route it
        // has in the running program.
        EXPECT_TRUE(f.h().window().dispatch_key_down(*key)) << c.name << ": taken";
        f.h().settle();
        if (c.stage == Stage::Menu && c.menu_item) {
            ASSERT_TRUE(d.context_menu) << c.name;
            EXPECT_EQ(d.context_menu->selected, c.menu_item) << c.name;
        } else {
            EXPECT_FALSE(d.context_menu) << c.name;
        }
        // With the menu open this also proves that the key did not reach the list behind it, which
        // stays on e4.
        EXPECT_EQ(d.selected_episode, c.selected) << c.name;
    }
}

namespace {

// One key as the window gets it from the Qt host.
struct Press {
    int key;
    Qt::KeyboardModifiers mods;
    const char* typed;
};

// An assertion in here ends only this helper, not the calling test, which goes on with the keys
// pressed so far.
void press_keys(DesktopFixture& f, const std::vector<Press>& presses) {
    for (const Press& p : presses) {
        QKeyEvent e(QEvent::KeyPress, p.key, p.mods, QString::fromUtf8(p.typed));
        const auto key = ui::qt::key_down_from(e);
        ASSERT_TRUE(key);
        f.h().window().dispatch_key_down(*key);
        // Settles after each press, so the second key of a pair such as "g g" meets the state and
        // the drawing the first one left.
        f.h().settle();
    }
}

// A show page of forty episodes in a small window, the list scrolled down a little with a row in
// the middle selected, so that any motion of the list would show.
void open_long_show_page(DesktopFixture& f) {
    std::string sql = "INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES "
                      "('s', 'https://s.example/feed', 'Show', '', '');";
    // The minute is the episode's number, so newest first runs from e40 at index 0 down to e1 at
    // index 39.
    for (int i = 1; i <= 40; ++i) {
        sql += fmt::format("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, "
                           "show_notes, summary, played, current) VALUES ('e{0}', 's', '{0}', 'Episode {0}', "
                           "'https://s.example/{0}.mp3', '2024-01-01T00:{0:02}:00+00:00', '', '', 0, 1);",
                           i);
    }
    f.exec(sql);
    f.start();
    f.update([](Desktop& d, DesktopCx& cx) {
        desktop::show_view(d, View::Sources, std::string("s"), cx);
        d.current_only = false;
        desktop::rebuild_episode_list(d);
        // Index 20 of forty is e20, with about as many rows above as below, so even a page or half
        // a page either way would change the selection.
        d.selected_episode = d.episode_list[20].id;
        d.focus_pane = PaneFocus::List;
        // A scroll offset away from the top, so that a jump to the first row shows in the offset
        // as well as in the selection.
        d.episode_list_scroll.set_offset(600);
    });
    f.h().window().focus(f.d().focus);
}

// What the keys must not move while an overlay lies over it.
struct Behind {
    // A snapshot taken before and after a key. The comparison is memberwise, so a new field is
    // compared at once, but it also has to be filled in behind().
    View view;
    std::optional<std::string> source;
    std::optional<std::string> selected;
    PaneFocus pane;
    float list_scroll;
    float sidebar_scroll;
    float detail_scroll;
    SearchScope scope;
    std::optional<std::size_t> search_selection;
    bool operator==(const Behind&) const = default;
};

Behind behind(const Desktop& d) {
    // The values are matched to the fields by position, so this list has to keep the order of the
    // struct.
    return {d.view,
            d.active_source,
            d.selected_episode,
            d.focus_pane,
            d.episode_list_scroll.offset(),
            d.sidebar_scroll.offset().y,
            d.detail_scroll.offset().y,
            d.search_scope,
            d.search_selection};
}

// Defined ahead of the key table that copies it, since objects at namespace scope in one file are
// initialised in the order of their definitions.
const Qt::KeyboardModifiers no_mods = Qt::NoModifier;

// Every key that moves a list or the panes when no overlay is open.
const struct ListKey {
    const char* name;
    // A sequence, because "g g" needs two presses. Shift+Tab is given as Key_Backtab, as Qt
    // reports it, and the Control letters carry the control character they type, "\x04" for
    // Ctrl+D.
    std::vector<Press> presses;
} list_keys[] = {
    {"down", {{Qt::Key_Down, no_mods, ""}}},
    {"up", {{Qt::Key_Up, no_mods, ""}}},
    {"j", {{Qt::Key_J, no_mods, "j"}}},
    {"k", {{Qt::Key_K, no_mods, "k"}}},
    {"page down", {{Qt::Key_PageDown, no_mods, ""}}},
    {"page up", {{Qt::Key_PageUp, no_mods, ""}}},
    {"home", {{Qt::Key_Home, no_mods, ""}}},
    {"end", {{Qt::Key_End, no_mods, ""}}},
    {"g g", {{Qt::Key_G, no_mods, "g"}, {Qt::Key_G, no_mods, "g"}}},
    {"G", {{Qt::Key_G, Qt::ShiftModifier, "G"}}},
    {"ctrl-d", {{Qt::Key_D, Qt::ControlModifier, "\x04"}}},
    {"ctrl-u", {{Qt::Key_U, Qt::ControlModifier, "\x15"}}},
    {"tab", {{Qt::Key_Tab, no_mods, "\t"}}},
    {"shift-tab", {{Qt::Key_Backtab, Qt::ShiftModifier, ""}}},
    {"h", {{Qt::Key_H, no_mods, "h"}}},
    {"l", {{Qt::Key_L, no_mods, "l"}}},
    {"left", {{Qt::Key_Left, no_mods, ""}}},
    {"right", {{Qt::Key_Right, no_mods, ""}}},
    {"2 (the queue)", {{Qt::Key_2, no_mods, "2"}}},
};

} // namespace

// The about box scrolls by the keys the shortcuts overlay takes, and by the wheel over it; the
// show page behind it stays as it was, whatever is pressed.
TEST(Keys, TheAboutBoxScrollsByTheListKeysAndLeavesTheListBehindIt) {
    // How the credits are expected to move. The exact distance is checked where it is fixed, such
    // as a step, and a range where it depends on the height of the box.
    enum class Moves { StepDown, StepUp, HalfDown, HalfUp, PageDown, PageUp, ToTop, ToEnd, WheelTurn, Nothing };
    struct Case {
        const char* name;
        std::function<void(DesktopFixture&)> act;
        Moves moves;
    };
    // Wraps a list of presses as an action. The closure keeps its own copy, because it is run long
    // after the argument is gone.
    auto keys = [](std::vector<Press> presses) { return [presses](DesktopFixture& f) { press_keys(f, presses); }; };
    const Case cases[] = {
        {"down", keys({{Qt::Key_Down, no_mods, ""}}), Moves::StepDown},
        {"up", keys({{Qt::Key_Up, no_mods, ""}}), Moves::StepUp},
        {"j", keys({{Qt::Key_J, no_mods, "j"}}), Moves::StepDown},
        {"k", keys({{Qt::Key_K, no_mods, "k"}}), Moves::StepUp},
        {"page down", keys({{Qt::Key_PageDown, no_mods, ""}}), Moves::PageDown},
        {"page up", keys({{Qt::Key_PageUp, no_mods, ""}}), Moves::PageUp},
        {"ctrl-d", keys({{Qt::Key_D, Qt::ControlModifier, "\x04"}}), Moves::HalfDown},
        {"ctrl-u", keys({{Qt::Key_U, Qt::ControlModifier, "\x15"}}), Moves::HalfUp},
        {"home", keys({{Qt::Key_Home, no_mods, ""}}), Moves::ToTop},
        {"end", keys({{Qt::Key_End, no_mods, ""}}), Moves::ToEnd},
        {"g g", keys({{Qt::Key_G, no_mods, "g"}, {Qt::Key_G, no_mods, "g"}}), Moves::ToTop},
        {"G", keys({{Qt::Key_G, Qt::ShiftModifier, "G"}}), Moves::ToEnd},
        {"caps lock G", keys({{Qt::Key_G, no_mods, "G"}}), Moves::ToEnd},
        {"a single g waits", keys({{Qt::Key_G, no_mods, "g"}}), Moves::Nothing},
        {"tab", keys({{Qt::Key_Tab, no_mods, "\t"}}), Moves::Nothing},
        {"space", keys({{Qt::Key_Space, no_mods, " "}}), Moves::Nothing},
        {"2 (the queue)", keys({{Qt::Key_2, no_mods, "2"}}), Moves::Nothing},
        {"the wheel over the credits", [](DesktopFixture& f) { f.h().wheel("about-body", 60); }, Moves::WheelTurn},
        {"the wheel beside the box", [](DesktopFixture& f) {
             // A point at the left edge of the 640 px window, outside the box. The wheel there may
             // move neither the credits nor, as the snapshot checks, the list under it.
             f.h().window().dispatch_scroll_wheel({{8, 240}, {0, 60}, {}});
             f.h().settle();
         },
         Moves::Nothing},
    };
    for (const auto& c : cases) {
        // A small window makes the credits much taller than the box, so there is something to
        // scroll.
        DesktopFixture f({640, 480});
        open_long_show_page(f);
        f.update([](Desktop& d, DesktopCx& cx) { desktop::open_about(d, cx); });
        // The credits half way down, so that every motion has room both ways.
        const float end = f.d().about_scroll.max_offset().height;
        // The height of the visible part, by which the half-page and page motions are measured
        // below.
        const float page = f.h().bounds("about-body").height;
        ASSERT_GT(end / 2, page - 48) << c.name << ": from the middle a page either way stays inside the credits";
        f.update([&](Desktop& d, DesktopCx& cx) {
            d.about_scroll.set_offset({0, end / 2});
            cx.notify();
        });
        // Taken after the box was opened and set half way down, so a difference can only come from
        // the key or the wheel.
        const Behind before = behind(f.d());
        const float from = f.d().about_scroll.offset().y;
        (void)f.player_commands();

        c.act(f);

        const Desktop& d = f.d();
        EXPECT_TRUE(d.about_open) << c.name;
        EXPECT_TRUE(behind(d) == before) << c.name << ": the show page behind the box moved";
        EXPECT_TRUE(f.player_commands().empty()) << c.name;
        const float to = d.about_scroll.offset().y;
        const float moved = to - from;
        switch (c.moves) {
        // One step is 48 px, the same both ways. The start in the middle keeps either end from
        // cutting it short.
        case Moves::StepDown: EXPECT_FLOAT_EQ(moved, 48) << c.name; break;
        case Moves::StepUp: EXPECT_FLOAT_EQ(moved, -48) << c.name; break;
        case Moves::HalfDown:
        case Moves::HalfUp: {
            // Turns an upward motion into a positive distance, so both directions share the
            // bounds. With a box of 300 px, half a page must come out above 48 and below 180.
            const float sign = c.moves == Moves::HalfDown ? 1 : -1;
            EXPECT_GT(sign * moved, 48) << c.name << ": more than a step";
            EXPECT_LT(sign * moved, page * 0.6f) << c.name << ": about half the box";
            break;
        }
        case Moves::PageDown:
        case Moves::PageUp: {
            const float sign = c.moves == Moves::PageDown ? 1 : -1;
            // With the same box of 300 px a page moves at least 236 and less than 300, so the
            // reader keeps some lines of the old page in view.
            EXPECT_GE(sign * moved, page - 64) << c.name << ": nearly the box's height";
            EXPECT_LT(sign * moved, page) << c.name << ": some lines of the page before stay in view";
            break;
        }
        case Moves::ToTop: EXPECT_EQ(to, 0.0f) << c.name; break;
        case Moves::ToEnd: EXPECT_FLOAT_EQ(to, end) << c.name; break;
        case Moves::WheelTurn: EXPECT_FLOAT_EQ(moved, 60) << c.name; break;
        case Moves::Nothing: EXPECT_EQ(to, from) << c.name; break;
        }
        // What the cues say follows what was scrolled to.
        EXPECT_EQ(f.h().exists("about-more-above"), to > 0.5f) << c.name;
        EXPECT_EQ(f.h().exists("about-more-below"), to < end - 0.5f) << c.name;
    }
}

// No overlay lets a key move what lies behind it: the keys it takes act on the overlay, the others
// it swallows. A search is shown behind, so that Tab would change its scope and the motions its
// selection.
TEST(Keys, NoOverlayLetsAKeyMoveTheListBehindIt) {
    struct Overlay {
        const char* name;
        // The shortcuts, the settings and the palette are opened by their keys; the about box and
        // the context menu are opened from code.
        std::function<void(DesktopFixture&)> open;
        std::function<bool(const Desktop&)> is_open;
        // Has the signature update() expects, so the program's own closing functions can be listed
        // as they are.
        std::function<void(Desktop&, DesktopCx&)> close;
    };
    const Overlay overlays[] = {
        {"about box", [](DesktopFixture& f) { f.update([](Desktop& d, DesktopCx& cx) { desktop::open_about(d, cx); }); },
         [](const Desktop& d) { return d.about_open; }, desktop::close_about},
        {"shortcuts", [](DesktopFixture& f) { f.h().key("?"); }, [](const Desktop& d) { return d.shortcuts_open; },
         desktop::close_shortcuts},
        {"settings", [](DesktopFixture& f) { f.h().key("secondary-,"); }, [](const Desktop& d) { return d.settings_open; },
         [](Desktop& d, DesktopCx& cx) {
             // Clearing the flag alone would leave the keyboard where the modal had it, so the
             // focus goes back to the root for the next key that opens an overlay.
             d.settings_open = false;
             desktop::focus_root(d, cx);
         }},
        {"palette", [](DesktopFixture& f) { f.h().key("secondary-k"); }, [](const Desktop& d) { return d.palette_open; },
         [](Desktop& d, DesktopCx& cx) {
             desktop::close_palette(d, cx);
             desktop::focus_root(d, cx);
         }},
        {"context menu",
         [](DesktopFixture& f) {
             f.update([](Desktop& d, DesktopCx& cx) {
                 d.context_menu = desktop::ContextMenuState{std::string("s"), {300, 200}, 1};
                 cx.notify();
             });
         },
         [](const Desktop& d) { return d.context_menu.has_value(); }, desktop::close_context_menu},
    };
    // Run over the show page and over a search, since Tab and the motions act on different state
    // there: the panes and the episode list in one, the scope and the result selection in the
    // other.
    for (const bool search : {false, true}) {
        for (const auto& overlay : overlays) {
            DesktopFixture f({640, 480});
            // The palette holds a text input. With its bindings in place, keys such as Home and
            // End may be taken by the input before the root sees them, and still nothing behind
            // may move.
            f.h().app().bind_keys(text_input::key_bindings()); // as the program binds them
            open_long_show_page(f);
            if (search) {
                f.update([](Desktop& d, DesktopCx& cx) {
                    d.search = desktop::SearchState{.query = "Episode", .directory_in_flight = true};
                    // A selection that is not the first, so a step up and a jump to the top would
                    // both show.
                    d.search_selection = 3;
                    cx.notify();
                });
            }
            // Each key on the overlay as it opens.
            for (const auto& key : list_keys) {
                const std::string where = std::string(overlay.name) + (search ? " over a search, " : " over a show page, ") + key.name;
                // One desktop serves all the keys of an overlay, so the overlay is opened afresh
                // for each and closed at the end of the round.
                overlay.open(f);
                ASSERT_TRUE(overlay.is_open(f.d())) << where;
                // Taken once the overlay is open, so changes made by the opening itself are not
                // put down to the key.
                const Behind before = behind(f.d());
                press_keys(f, key.presses);
                // A key that closed the overlay would fail here, even if nothing behind it had
                // moved.
                EXPECT_TRUE(overlay.is_open(f.d())) << where;
                EXPECT_TRUE(behind(f.d()) == before) << where << ": what lies behind moved";
                f.update(overlay.close);
                // A second is longer than the 700 ms already found too slow for a pair, so a lone
                // "g" cannot pair with the next key of the table.
                f.advance(1s); // no g left waiting for a second one
            }
        }
    }
}

TEST(Keys, ThePaletteWrapsAndLeavesTypingToItsInput) {
    DesktopFixture f;
    open_show_page(f);
    auto& d = f.d();
    f.update([](Desktop& d, DesktopCx& cx) { desktop::dispatch_command(d, CommandId::OpenPalette, cx); });
    ASSERT_TRUE(d.palette_open);
    // The count with an empty query. It has to be more than one, or the first and the last row
    // would be the same and wrapping could not be seen.
    const std::size_t n = desktop::palette_items(d).size();
    ASSERT_GT(n, 1u);
    EXPECT_TRUE(f.h().key("up"));
    EXPECT_EQ(d.palette_selection, n - 1) << "up on the first row selects the last";
    EXPECT_TRUE(f.h().key("down"));
    EXPECT_EQ(d.palette_selection, 0u);
    // Control keys move the selection, while a plain "j", which moves a list elsewhere, is typed
    // into the query.
    EXPECT_TRUE(f.h().key("secondary-n"));
    EXPECT_EQ(d.palette_selection, 1u);
    f.h().key("shift-down");
    EXPECT_EQ(d.palette_selection, 1u) << "shift+down does nothing";
    f.h().type("j");
    EXPECT_EQ(d.palette_query, "j") << "typing goes to the palette's input";
}

TEST(Keys, TabCyclesTheSearchScopeInTheSearchView) {
    DesktopFixture f;
    open_show_page(f);
    auto& d = f.d();
    // The scope starts at All, so three Tabs go through Library and Directory and back to All;
    // Shift+Tab then steps the other way round, from All to Directory.
    d.search = desktop::SearchState{.query = "x", .directory_in_flight = true};
    f.h().key("tab");
    EXPECT_EQ(d.search_scope, SearchScope::Library);
    f.h().key("tab");
    EXPECT_EQ(d.search_scope, SearchScope::Directory);
    f.h().key("tab");
    EXPECT_EQ(d.search_scope, SearchScope::All);
    f.h().key("shift-tab");
    EXPECT_EQ(d.search_scope, SearchScope::Directory);

    // Outside the search view Tab cycles the panes.
    d.search.reset();
    // The same key with no search shown: it moves from the list to the detail pane.
    d.focus_pane = PaneFocus::List;
    f.h().key("tab");
    EXPECT_EQ(d.focus_pane, PaneFocus::Detail);
}

// The Sources grid with no card selected: the first key that moves selects the card it lands on,
// from above the first card (a step down lands on the first), also a single show's, and Enter
// then opens it.
TEST(Keys, TheSourcesGridSelectsACardFromNoSelection) {
    struct Case {
        const char* name;
        int shows;
        const char* key;
        // The card expected after the one key. It is 0 for all but "G" with three shows, which
        // lands on the last, index 2.
        std::size_t card;
    } cases[] = {
        {"j, one show", 1, "j", 0},
        {"k, one show", 1, "k", 0},
        {"l, one show", 1, "l", 0},
        {"down, one show", 1, "down", 0},
        {"j, three shows", 3, "j", 0},
        {"down, three shows", 3, "down", 0},
        {"k, three shows", 3, "k", 0},
        {"Home, three shows", 3, "home", 0},
        {"G, three shows", 3, "shift-g", 2},
        {"l, three shows", 3, "l", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        for (int i = 0; i < c.shows; ++i)
            f.exec(fmt::format("INSERT INTO subscriptions (id, feed_url, title) VALUES ('s{0}', 'https://s{0}.example/feed', 'Show {0}');", i));
        f.start();
        auto& d = f.d();
        f.h().window().focus(d.focus);
        // "4" opens the Sources view with no show chosen. The three assertions below make sure the
        // key under test really starts from no card.
        f.h().key("4");
        d.focus_pane = PaneFocus::List;
        ASSERT_EQ(d.view, View::Sources);
        ASSERT_FALSE(d.active_source);
        ASSERT_FALSE(d.sources_selection);
        f.h().key(c.key);
        // Compared with the optional itself, so a selection that stayed empty fails as well as a
        // wrong card.
        ASSERT_EQ(d.sources_selection, c.card);
        EXPECT_FALSE(d.active_source) << "a motion selects a card and opens none";
        EXPECT_EQ(d.focus_pane, PaneFocus::List);
        f.h().key("enter");
        // The card's number is its place in d.subscriptions, which is how Enter gets from the
        // selection to the show.
        EXPECT_EQ(d.active_source, d.subscriptions[c.card].id) << "Enter opens the selected card's show";
    }
}

// End shows the last card, row or line whole above the player bar in every region the keys
// scroll, also when the bar came after the region was at its end (here an episode starts playing
// once End was pressed, and the region is shorter by the bar).
TEST(Keys, EndShowsTheLastItemAboveThePlayerBar) {
    struct Case {
        const char* name;
        std::function<void(Desktop&, DesktopCx&)> go; // to the region, its pane focused
        // Asked only after the last End, because which item is last depends on the view that go()
        // opened.
        std::function<std::string(const Desktop&)> last; // the element of its last item
    };
    // An episode row is drawn under the bare episode id, while cards and note paragraphs have a
    // prefix.
    auto last_row = [](const Desktop& d) { return d.episode_list.back().id; };
    const std::vector<Case> cases = {
        {"the Sources grid",
         [](Desktop& d, DesktopCx& cx) { desktop::show_view(d, View::Sources, std::nullopt, cx); },
         [](const Desktop& d) { return "source-card-" + d.subscriptions.back().id; }},
        {"Continue", [](Desktop& d, DesktopCx& cx) { desktop::show_view(d, View::Continue, std::nullopt, cx); }, last_row},
        {"the queue", [](Desktop& d, DesktopCx& cx) { desktop::show_view(d, View::Queue, std::nullopt, cx); }, last_row},
        {"a show's page",
         [](Desktop& d, DesktopCx& cx) {
             desktop::show_view(d, View::Sources, std::string("s00"), cx);
             d.current_only = false;
             desktop::rebuild_episode_list(d);
         },
         last_row},
        {"the detail pane",
         [](Desktop& d, DesktopCx& cx) {
             desktop::show_view(d, View::Continue, std::nullopt, cx);
             d.selected_episode = "e00";
             // Needed for the narrow size, where the detail pane is a page over the list and is
             // not shown otherwise. The pane focus then sends End to the notes.
             d.compact_detail_open = true;
             d.focus_pane = PaneFocus::Detail;
         },
         [](const Desktop&) { return std::string("notes-e00-39"); }},
    };
    std::string notes;
    // Forty paragraphs numbered from 0, so the last is drawn as "notes-e00-39".
    for (int i = 0; i < 40; ++i) notes += fmt::format("<p>Paragraph {} of the notes, from 0:{:02} on.</p>", i, i);
    // A wide window and a narrow one, since the detail pane sits beside the list in the first and
    // over it in the second.
    for (const ui::Size size : {ui::Size{1440, 900}, ui::Size{760, 640}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} at {}x{}", c.name, size.width, size.height));
            DesktopFixture f(size);
            for (int i = 0; i < 30; ++i) {
                f.exec(fmt::format("INSERT INTO subscriptions (id, feed_url, title) VALUES ('s{0:02}', 'https://s{0}.example/feed', "
                                   "'Show {0:02}');",
                                   i));
                // Each episode belongs to s00, is queued and has a checkpoint at 60 seconds, so
                // the same thirty fill the show's page, the queue and Continue. The day is i % 28
                // + 1, which brings e28 back to day 1. Only e00 gets the long notes.
                f.exec(fmt::format("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, "
                                   "show_notes, summary, played, current) VALUES ('e{0:02}', 's00', '{0}', 'Episode {0}', "
                                   "'https://s.example/{0}.mp3', '2024-01-{1:02}T00:00:00+00:00', {2}, '', 0, 1);"
                                   "INSERT INTO queue_entries (id, episode_id, position) VALUES ('q{0}', 'e{0:02}', {0});"
                                   "INSERT INTO playback_checkpoints (episode_id, session_id, position_ms) VALUES ('e{0:02}', 'x', 60000);",
                                   i, i % 28 + 1, i == 0 ? test_support::sql_quoted(notes) : std::string("''")));
            }
            f.start();
            f.run_jobs();
            f.update([&](Desktop& d, DesktopCx& cx) {
                // Set before go(), because the case for the detail pane replaces it with its own
                // focus.
                d.focus_pane = PaneFocus::List;
                c.go(d, cx);
            });
            auto& h = f.h();
            h.window().focus(f.d().focus);
            h.key("end");
            // The first End must happen without the bar, or the case of the region growing shorter
            // afterwards would not be tested.
            ASSERT_FALSE(h.exists("player-bar"));
            // The player's state is published first and taken over by the poll; only then is the
            // bar drawn.
            f.publish(desktop::testing::playing("e05", "Episode 5", 1000));
            f.poll();
            ASSERT_TRUE(h.exists("player-bar"));
            h.key("end");
            const std::string last = c.last(f.d());
            ASSERT_TRUE(h.exists(last)) << last;
            // The item's lower edge may not pass the upper edge of the bar. Half a pixel is
            // allowed for rounding.
            EXPECT_LE(h.bounds(last).bottom(), h.bounds("player-bar").y + 0.5f) << last << " is under the player bar";
        }
    }
}

// At a narrow width Enter opens an episode's detail page over the list. Whatever closes the page
// (a view's key, Escape, its Back button), the keys then move what is on screen: End shows the last
// row or card whole above the player bar, and k the row above it. So too in a wide window, where a
// view without a list leaves no detail pane to hold the focus.
TEST(Keys, TheListKeysMoveWhatIsOnScreenOnceTheDetailPageCloses) {
    struct Case {
        const char* name;
        ui::Size size;
        std::function<void(DesktopFixture&)> close;
        View view;
        // Tells the checks at the end to look at the selected card instead of an episode row.
        bool grid = false; // the Sources grid: cards, not rows
    };
    const ui::Size narrow{760, 640}, wide{1440, 900};
    // Makes an action from a key name. The closure keeps only the pointer, which is fine for the
    // string literals used here.
    auto key = [](const char* k) { return [k](DesktopFixture& f) { f.h().key(k); }; };
    const std::vector<Case> cases = {
        {"1", narrow, key("1"), View::Continue},
        {"2", narrow, key("2"), View::Queue},
        {"3", narrow, key("3"), View::Saved},
        {"4", narrow, key("4"), View::Sources, true},
        {"Escape", narrow, key("escape"), View::Sources},
        {"Back", narrow, [](DesktopFixture& f) { f.h().click("detail-back"); }, View::Sources},
        {"4 from the detail pane, wide", wide, key("4"), View::Sources, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} at {}x{}", c.name, c.size.width, c.size.height));
        DesktopFixture f(c.size);
        // Twelve episodes, all in s00, and each is also queued, saved and begun, so whichever view
        // a case ends in has rows to move over.
        for (int i = 0; i < 12; ++i) {
            f.exec(fmt::format("INSERT INTO subscriptions (id, feed_url, title) VALUES ('s{0:02}', 'https://s{0}.example/feed', "
                               "'Show {0:02}');"
                               "INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, "
                               "show_notes, summary, played, current) VALUES ('e{0:02}', 's00', '{0}', 'Episode {0}', "
                               "'https://s.example/{0}.mp3', '2024-01-{1:02}T00:00:00+00:00', '', '', 0, 1);"
                               "INSERT INTO queue_entries (id, episode_id, position) VALUES ('q{0}', 'e{0:02}', {0});"
                               "INSERT INTO saved_episodes (episode_id) VALUES ('e{0:02}');"
                               "INSERT INTO playback_checkpoints (episode_id, session_id, position_ms) VALUES ('e{0:02}', 'x', 60000);",
                               i, i + 1));
        }
        f.start();
        f.run_jobs();
        // Here the player bar is present from the start, unlike in the test above; what changes is
        // the detail page.
        f.publish(desktop::testing::playing("e05", "Episode 5", 1000));
        f.poll();
        f.update([](Desktop& d, DesktopCx& cx) {
            desktop::show_view(d, View::Sources, std::string("s00"), cx);
            d.focus_pane = PaneFocus::List;
        });
        auto& d = f.d();
        auto& h = f.h();
        h.window().focus(d.focus);
        // Below the compact width Enter opens the detail page over the list. In a wide window "l"
        // only moves the focus to the pane beside it. Either way the keyboard is in the detail
        // pane before the case closes it.
        if (c.size.width < d.theme.compact_width) {
            h.key("enter");
            ASSERT_TRUE(d.compact_detail_open);
        } else {
            h.key("l");
        }
        ASSERT_EQ(d.focus_pane, PaneFocus::Detail);
        c.close(f);
        // These three end the test if the page did not close or the wrong view is shown, as the
        // key checks below would then say nothing.
        ASSERT_FALSE(d.compact_detail_open);
        ASSERT_EQ(d.view, c.view);
        ASSERT_TRUE(h.exists("player-bar"));

        h.key("end");
        if (c.grid) {
            EXPECT_EQ(d.sources_selection, d.subscriptions.size() - 1) << "End selects the last card";
            const std::string last = "source-card-" + d.subscriptions.back().id;
            // A missing card is reported without an assertion that would end the test, so the
            // remaining cases still run.
            if (h.exists(last)) EXPECT_LE(h.bounds(last).bottom(), h.bounds("player-bar").y + 0.5f) << "the last card is under the bar";
            else ADD_FAILURE() << "the last card is not drawn";
            // The grid has no episode rows, so the checks below do not apply to it.
            continue;
        }
        // Two rows are needed because size() - 2 is unsigned and would wrap round to a huge index
        // with fewer.
        ASSERT_GE(d.episode_list.size(), 2u);
        EXPECT_EQ(d.selected_episode, d.episode_list.back().id) << "End selects the last row";
        const std::string last = d.episode_list.back().id;
        if (h.exists(last)) EXPECT_LE(h.bounds(last).bottom(), h.bounds("player-bar").y + 0.5f) << "the last row is under the bar";
        else ADD_FAILURE() << "the last row is not drawn";
        h.key("k");
        // With twelve rows End selects index 11 and "k" goes to 10. If the focus had stayed with
        // the closed page, the selection would not move.
        EXPECT_EQ(d.selected_episode, d.episode_list[d.episode_list.size() - 2].id) << "k selects the row above";
    }
}

TEST(Keys, RowsPerPageFollowTheWindowHeight) {
    theme::Theme t;
    // The five rows of an 800 px window are the page that the page-down check on the four-episode
    // list counts on. At 489 px the page is still 2, the same as at 300.
    EXPECT_EQ(commands::page_rows(t, 800), 5u);
    EXPECT_EQ(commands::page_rows(t, 300), 2u);
    EXPECT_EQ(commands::page_rows(t, 489), 2u);
}

} // namespace
