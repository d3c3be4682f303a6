// The command palette on the root view: opening it, Enter at the next frame, clicks on rows,
// the arrow keys, and what each kind of entry runs.

#include "core/libraries/libraries.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/shell/palette.hpp"
#include "desktop/sync/library_actions.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "ui/window.hpp"

#include <gtest/gtest.h>

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::View;
using desktop::testing::DesktopFixture;
using palette::PaletteItem;

namespace {

// Show b has no episodes and no author, while a has one unplayed, current episode. The tests below
// pick these rows by the ids a1 and b, so the ids must stay as they are. They run this before
// start().
constexpr const char* two_shows = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
      ('a', 'https://a.example/feed', 'Alpha', '', 'Ann'), ('b', 'https://b.example/feed', 'Beta', '', '');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current) VALUES
      ('a1', 'a', '1', 'Alpha one', 'https://a.example/1.mp3', '2024-01-01T00:00:00+00:00', '', '', 0, 1);
)sql";

// The position of the first entry for which pred holds.
template <class P>
std::size_t index_of(const Desktop& d, P pred) {
    // The list is built afresh from the state d has now, so the position found holds only until
    // the query or the state behind the entries changes.
    auto items = desktop::palette_items(d);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (pred(items[i])) return i;
    // ADD_FAILURE marks the test failed but does not stop it, so the caller goes on with position
    // 0.
    ADD_FAILURE() << "no such entry";
    return 0;
}

// The text goes in after opening, because opening empties the query and would wipe anything set
// earlier. With the default argument the palette shows its unfiltered list.
void open(DesktopFixture& f, std::string query = "") {
    f.update([&](Desktop& d, DesktopCx& cx) { desktop::open_command_palette(d, cx); });
    // Typed into the query: its Changed copies it.
    text_input::set_text(f.d().palette_input, std::move(query));
    // Once this has settled, palette_query matches the text, and index_of counts positions in the
    // filtered list.
    f.h().settle();
}

// No key event is sent: the selection and the pending flag are written directly, and notify asks
// for the frame that acts on them. The index is not checked here, which lets a test pass one
// beyond the list.
void press_enter_at(DesktopFixture& f, std::size_t index) {
    f.update([&](Desktop& d, DesktopCx& cx) {
        d.palette_selection = index;
        d.palette_submit_pending = true;
        cx.notify();
    });
}

} // namespace

TEST(Palette, OpeningClosesOtherOverlaysButTheAboutBoxAndStartsAfresh) {
    DesktopFixture f;
    f.start();
    // Every field is first given a value that differs from the expected one, so the checks below
    // cannot pass on defaults. The opening call comes last in the same update and has to undo them
    // all but about_open.
    f.update([](Desktop& d, DesktopCx& cx) {
        d.shortcuts_open = true;
        d.settings_open = true;
        d.about_open = true;
        d.context_menu = desktop::ContextMenuState{std::nullopt, {10, 10}, std::nullopt};
        d.pending_unsubscribe = "a";
        d.palette_selection = 4;
        d.palette_query = "old";
        d.palette_hits.emplace_back();
        desktop::open_command_palette(d, cx);
    });
    const Desktop& d = f.d();
    EXPECT_TRUE(d.palette_open);
    EXPECT_FALSE(d.shortcuts_open);
    EXPECT_FALSE(d.settings_open);
    EXPECT_TRUE(d.about_open);
    EXPECT_FALSE(d.context_menu);
    EXPECT_FALSE(d.pending_unsubscribe);
    EXPECT_EQ(d.palette_selection, 0u);
    EXPECT_EQ(d.palette_query, "");
    EXPECT_TRUE(d.palette_hits.empty());
    EXPECT_TRUE(f.h().window().is_focused(d.palette_input.read().focus_handle));
    EXPECT_TRUE(f.h().exists("palette-list"));
    EXPECT_TRUE(f.h().exists("palette-item-0"));
}

TEST(Palette, EnterRunsTheSelectedEntryAtTheNextFrameAndNothingBeyondTheList) {
    DesktopFixture f;
    f.exec(two_shows);
    f.start();
    open(f);
    // The position is taken with an empty query. The closing part of the test uses it again, where
    // it would still name New library if the submit were to run.
    const std::size_t new_library = index_of(f.d(), [](const PaletteItem& i) {
        return std::holds_alternative<PaletteItem::NewLibrary>(i.kind);
    });
    press_enter_at(f, new_library);
    EXPECT_FALSE(f.d().palette_open);
    EXPECT_TRUE(f.d().settings_open) << "New library opens the settings with its libraries";
    EXPECT_EQ(f.d().focus_pane, desktop::PaneFocus::List);
    EXPECT_TRUE(f.h().window().is_focused(f.d().library_name_input.read().focus_handle))
        << "the keys went to the library name in the same frame";

    // Beyond the entries: the palette stays open and nothing runs; the last row shows selected.
    open(f);
    // With 20 entries the last row is 19 and the submitted index is 23. Drawing holds the
    // highlight at row 19, but Enter does not fall back to that row, so a stale index runs
    // nothing.
    const std::size_t count = desktop::palette_items(f.d()).size();
    // The last row has to be in view before its background can be read, since the list draws the
    // rows near its scroll position.
    f.d().palette_scroll.scroll_to_item(count - 1);
    press_enter_at(f, count + 3);
    EXPECT_TRUE(f.d().palette_open);
    EXPECT_EQ(f.h().background("palette-item-" + std::to_string(count - 1)), theme::rgba_of(f.d().theme.accent_tint));

    // A submit that arrives after the palette closed runs nothing.
    f.update([&](Desktop& d, DesktopCx& cx) {
        // Both panels are closed, so settings_open turning true could only come from the entry
        // having run. The flag must be cleared even though nothing ran, or it would still be set
        // when the palette next opens.
        d.palette_open = false;
        d.settings_open = false;
        d.palette_selection = new_library;
        d.palette_submit_pending = true;
        cx.notify();
    });
    EXPECT_FALSE(f.d().settings_open);
    EXPECT_FALSE(f.d().palette_submit_pending);
}

// The whole path goes through real keys: the shortcut opens the palette, Enter runs the entry, and
// the next typed text lands in the name field. The cases vary the window size and what an earlier
// library action left waiting.
TEST(Palette, NewLibraryTakesTheNameTypedNextIntoANewLibrary) {
    enum class Before { Nothing, RenameWaiting, RemovalWaiting };
    struct Case {
        const char* name;
        ui::Size window;
        Before before;
    };
    const Case cases[] = {
        {"large window", {1440, 900}, Before::Nothing},
        {"small window", {760, 640}, Before::Nothing},
        {"smallest window", {640, 480}, Before::Nothing},
        {"a rename left waiting", {760, 640}, Before::RenameWaiting},
        {"a removal left waiting", {760, 640}, Before::RemovalWaiting},
    };
    // Each case gets its own fixture, so the registry starts with one library and the count of two
    // below holds for all of them.
    for (const auto& c : cases) {
        DesktopFixture f(c.window);
        f.h().app().bind_keys(text_input::key_bindings()); // as the program binds them
        f.start();
        const std::string first = f.d().library_id;
        if (c.before != Before::Nothing) {
            // A rename or removal of the first library is begun and left unfinished. If it
            // outlived the palette entry, the typed name or the Enter could go to that library
            // instead of making a new one.
            f.update([&](Desktop& d, DesktopCx& cx) {
                if (c.before == Before::RenameWaiting) desktop::begin_rename_library(d, first, cx);
                else desktop::remove_library(d, first, cx);
            });
        }
        // Focus is put on the root view, so the palette shortcut starts from the same place
        // whatever the step above did to focus.
        f.h().window().focus(f.d().focus);

        f.h().key("secondary-k");
        f.h().type("new library");
        f.h().key("enter");
        f.h().settle();
        const Desktop& d = f.d();
        ASSERT_TRUE(d.settings_open) << c.name;
        EXPECT_FALSE(d.palette_open) << c.name;
        EXPECT_TRUE(f.h().window().is_focused(d.library_name_input.read().focus_handle)) << c.name << ": the keys are in the name field";
        // Existing and having focus is not enough in a small window: the field must also lie
        // wholly between the top and bottom of the scrolling body, or the user would type out of
        // sight.
        const ui::Rect body = f.h().bounds("global-settings-body");
        const ui::Rect field = f.h().bounds("library-name-wrap");
        EXPECT_TRUE(field.y >= body.y && field.bottom() <= body.bottom()) << c.name << ": the name field is in view";
        EXPECT_TRUE(f.h().exists("libraries-section")) << c.name;

        f.h().type("Road trips");
        f.h().key("enter");
        f.h().settle();
        EXPECT_EQ(d.status.notice, "Library Road trips created.") << c.name;
        EXPECT_EQ(f.h().text("status-notice"), "Library Road trips created.") << c.name << ": the window says so";
        // The registry is loaded again through the database path, so this checks what was stored
        // and not what the window holds. The new library comes after the first one. The size is
        // asserted because the lines below index both entries.
        auto stored = libraries::load_registry(f.db_path);
        ASSERT_TRUE(stored) << c.name;
        ASSERT_EQ(stored->libraries.size(), 2u) << c.name;
        EXPECT_EQ(stored->libraries[0].id, first) << c.name << ": the open library is left as it was";
        EXPECT_NE(stored->libraries[0].name, "Road trips") << c.name;
        EXPECT_EQ(stored->libraries[1].name, "Road trips") << c.name;
        EXPECT_TRUE(f.h().exists("library-name-" + stored->libraries[1].id)) << c.name << ": the section lists it";
        EXPECT_FALSE(d.renaming_library || d.removing_library) << c.name;
    }
}

// With 13 entries, a step of -1 from 0 gives 12 and a step of +1 from 12 gives 0. The index is
// unsigned, so the upward wrap needs handling of its own.
TEST(Palette, ArrowKeysWrapAndTheListFollows) {
    DesktopFixture f;
    f.start();
    open(f);
    const std::size_t n = desktop::palette_items(f.d()).size();
    // If all rows fitted at once, the last one would exist without scrolling and the check on it
    // would prove nothing.
    ASSERT_GT(n, 12u) << "more entries than the list shows at once";
    f.update([](Desktop& d, DesktopCx& cx) { desktop::move_palette_selection(d, -1, cx); });
    EXPECT_EQ(f.d().palette_selection, n - 1) << "up on the first selects the last";
    EXPECT_TRUE(f.h().exists("palette-item-" + std::to_string(n - 1))) << "scrolled into view";
    f.update([](Desktop& d, DesktopCx& cx) { desktop::move_palette_selection(d, 1, cx); });
    EXPECT_EQ(f.d().palette_selection, 0u) << "down on the last selects the first";
    EXPECT_TRUE(f.h().exists("palette-item-0"));
}

TEST(Palette, RowClickRunsItsEntryAndClosesThePalette) {
    DesktopFixture f;
    f.exec(two_shows);
    f.start();
    open(f, "beta");
    const std::size_t beta = index_of(f.d(), [](const PaletteItem& i) {
        auto* s = std::get_if<PaletteItem::Show>(&i.kind);
        return s && s->id == "b";
    });
    // The click below goes to row 0, so this also makes sure that the clicked row is show b.
    EXPECT_EQ(beta, 0u) << "the exact title first";
    f.h().click("palette-item-0");
    f.h().settle();
    EXPECT_FALSE(f.d().palette_open);
    EXPECT_EQ(f.d().view, View::Sources);
    EXPECT_EQ(f.d().active_source, "b");
    EXPECT_EQ(f.d().focus_pane, desktop::PaneFocus::List);
    // Focus has to leave the palette's input when it closes, so that the next keys reach the root
    // view.
    EXPECT_TRUE(f.h().window().is_focused(f.d().focus));
}

TEST(Palette, ThemeAndSleepTimerEntries) {
    DesktopFixture f;
    f.start();
    open(f, "nord");
    // The position is worked out while the query is "nord", so the first Theme entry is the Nord
    // one. Without the query it could be another theme.
    press_enter_at(f, index_of(f.d(), [](const PaletteItem& i) { return std::holds_alternative<PaletteItem::Theme>(i.kind); }));
    EXPECT_EQ(f.d().theme_choice, theme::ThemeChoice::Nord);
    EXPECT_EQ(theme::load_choice(f.d().theme_path), theme::ThemeChoice::Nord) << "the choice is stored";
    EXPECT_EQ(f.d().theme, theme::palette(theme::ThemeChoice::Nord, true));

    // With an episode loaded, the sleep-timer choices are offered and sent to the player.
    player::AudioSnapshot playing;
    // The snapshot reaches the desktop at poll(), so both calls must come before the palette
    // opens.
    playing.episode_id = "a1";
    playing.title = "Alpha one";
    f.publish(playing);
    f.poll();
    // Commands sent so far are taken and dropped, which makes the count of one below speak for the
    // timer alone.
    f.player_commands();
    open(f, "15 min");
    press_enter_at(f, index_of(f.d(), [](const PaletteItem& i) { return std::holds_alternative<PaletteItem::SleepTimer>(i.kind); }));
    auto sent = f.player_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, player::PlayerCommand::Kind::SetSleepTimer);
    EXPECT_EQ(sent[0].sleep_timer, player::SleepTimer::of_minutes(15));
    EXPECT_FALSE(f.d().status.error);
}
