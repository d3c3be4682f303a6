// The settings as rows: which choice each global row marks, what its choices do, the per-show
// rows with their Default and the record each choice saves, the arrow-key step, and the keyboard
// focus over the modal (the Sync and Libraries targets, moving, the About position, the inputs).

#include "core/libraries/libraries.hpp"
#include "core/store/settings.hpp"
#include "core/sync_client/sync_client.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/settings/settings_rows.hpp"
#include "desktop/shell/keys.hpp"
#include "ui/window.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::SettingChoice;
using desktop::SettingsRow;
using desktop::SyncFocus;
using desktop::testing::DesktopFixture;

namespace {

// The show tests refer to this subscription by its id, "a". It is run before start(), so the show
// is already stored when the app state is built.
constexpr const char* one_show = R"sql(
    INSERT INTO subscriptions (id, feed_url, title) VALUES ('a', 'https://a.example/feed', 'Alpha');
)sql";

// Keeps the order of the choices, so a comparison with this list pins their order as well as their
// names.
std::vector<std::string> ids(const SettingsRow& row) {
    std::vector<std::string> out;
    for (const auto& c : row.choices) out.push_back(c.id);
    return out;
}

// The ids of the selected choices of a row.
std::vector<std::string> selected(const SettingsRow& row) {
    std::vector<std::string> out;
    for (const auto& c : row.choices)
        if (c.selected) out.push_back(c.id);
    return out;
}

// Runs a choice's handler directly, without a click. The rows are built anew on every call, so the
// handler belongs to the state as it is now, and at() throws if the row or choice does not exist.
void choose(DesktopFixture& f, std::size_t row, std::size_t choice) {
    f.update([&](Desktop& d, DesktopCx& cx) {
        auto rows = desktop::global_settings_rows(d);
        // Copied out of the row first, since running it changes the very state the rows were built
        // from.
        auto action = rows.at(row).choices.at(choice).on_select;
        (*action)(d, cx);
    });
}

// The element lies whole inside the settings body's visible part.
bool in_view(DesktopFixture& f, const std::string& id) {
    const ui::Rect body = f.h().bounds("global-settings-body");
    const ui::Rect e = f.h().bounds(id);
    // Only the top and bottom edges count, with half a unit of slack at each for fractional
    // layout. With a body from 100 to 500, an element from 99.5 to 500.5 still passes.
    return e.y >= body.y - 0.5f && e.y + e.height <= body.y + body.height + 0.5f;
}

} // namespace

// Pins the order of the global rows. The other tests here address rows and choices by index (1 is
// the speed, 4 levelling, 6 search as you type), so a row that is added or moved means changing
// those numbers too.
TEST(GlobalRows, TitlesAndMarkedChoices) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    auto rows = desktop::global_settings_rows(d);
    // An assertion that stops the test, because the lines below index into the rows.
    ASSERT_EQ(rows.size(), 7u);
    std::vector<std::string_view> titles;
    for (const auto& r : rows) titles.push_back(r.title);
    EXPECT_EQ(titles, (std::vector<std::string_view>{"Theme", "Default speed", "When episode ends", "Media keys",
                                                      "Level speech volume", "Charts country", "Search as you type"}));
    EXPECT_EQ(rows[1].choices.size(), 6u);
    EXPECT_EQ(rows[1].choices[0].label, "0.75×");
    EXPECT_EQ(rows[1].choices[1].label, "1×");
    EXPECT_EQ(ids(rows[4]), (std::vector<std::string>{"global-level-speech-On", "global-level-speech-Off"}));
    EXPECT_EQ(ids(rows[6]), (std::vector<std::string>{"global-live-search-On", "global-live-search-Off"}));
    EXPECT_EQ(rows[5].choices.size(), 10u);
    EXPECT_EQ(rows[5].choices[1].label, "United Kingdom");
    // This description is the current media controls status held by Desktop, not a fixed text.
    // Rows without a description leave the optional empty, as the speed row does.
    EXPECT_EQ(rows[3].description, d.media_controls_status);
    EXPECT_FALSE(rows[1].description);

    // A case sets one field and names the choices that must then be marked in one row; an empty
    // list means that no choice may be marked.
    struct Case {
        const char* name;
        std::function<void(Desktop&)> set;
        std::size_t row;
        std::vector<std::string> marked;
    };
    // Speeds match within a small tolerance: 1.0005 is 0.0005 away from 1× and marks it, while
    // 1.002 is 0.002 away and marks nothing. Country codes are compared exactly, so capitals do
    // not match. A value that is not on offer leaves the row unmarked instead of marking the
    // nearest choice.
    const Case cases[] = {
        {"System theme", [](Desktop& x) { x.theme_choice = theme::ThemeChoice::System; }, 0, {"global-theme-system"}},
        {"Nord", [](Desktop& x) { x.theme_choice = theme::ThemeChoice::Nord; }, 0, {"global-theme-nord"}},
        {"1.0005 is 1×", [](Desktop& x) { x.default_speed = 1.0005; }, 1, {"global-speed-1"}},
        {"1.002 is none", [](Desktop& x) { x.default_speed = 1.002; }, 1, {}},
        {"1.75 is none", [](Desktop& x) { x.default_speed = 1.75; }, 1, {}},
        {"same podcast", [](Desktop& x) { x.next_episode_mode = store::NextEpisodeMode::SamePodcast; }, 2, {"global-next-1"}},
        {"media keys queue", [](Desktop& x) { x.media_key_policy = store::MediaKeyPolicy::Queue; }, 3, {"global-media-keys-1"}},
        {"levelling on", [](Desktop& x) { x.level_speech = true; }, 4, {"global-level-speech-On"}},
        {"nz is none", [](Desktop& x) { x.directory_country = "nz"; }, 5, {}},
        {"US in capitals is none", [](Desktop& x) { x.directory_country = "US"; }, 5, {}},
        {"jp", [](Desktop& x) { x.directory_country = "jp"; }, 5, {"global-country-jp"}},
        {"live search off", [](Desktop& x) { x.live_search_enabled = false; }, 6, {"global-live-search-Off"}},
    };
    // The cases share one Desktop and their changes add up, which is harmless because a case looks
    // only at the row its own field drives. The rows are rebuilt after each change, as the marks
    // are worked out when the rows are made.
    for (const auto& c : cases) {
        c.set(d);
        EXPECT_EQ(selected(desktop::global_settings_rows(d)[c.row]), c.marked) << c.name;
    }
}

// A known lower-case code gives the country's name. Other input comes back unchanged, including
// capitals, longer codes and the empty string, so a stored code that is not known can still be
// shown.
TEST(GlobalRows, ChartCountryNames) {
    EXPECT_EQ(desktop::chart_country_display("gb"), "United Kingdom");
    EXPECT_EQ(desktop::chart_country_display("nz"), "nz");
    EXPECT_EQ(desktop::chart_country_display("US"), "US");
    EXPECT_EQ(desktop::chart_country_display("usa"), "usa");
    EXPECT_EQ(desktop::chart_country_display(""), "");
}

// A choice has to change both the value held in Desktop and the one in the store, so both are read
// back after each choice.
TEST(GlobalRows, ChoicesSaveTheirSetting) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    choose(f, 1, 3); // 1.5×
    EXPECT_DOUBLE_EQ(d.default_speed, 1.5);
    EXPECT_DOUBLE_EQ(*store::playback_speed(d.store), 1.5);
    choose(f, 4, 0); // levelling on
    EXPECT_TRUE(d.level_speech);
    EXPECT_EQ(d.status.notice, "Level speech volume on.");
    // Other commands may have been sent to the player as well, so the whole list is searched for
    // the reload instead of checking one position.
    bool reload_sent = false;
    for (const auto& c : f.player_commands()) reload_sent |= c.kind == player::PlayerCommand::Kind::ReloadAudioSettings;
    EXPECT_TRUE(reload_sent);
    EXPECT_TRUE(store::global_audio_filter_defaults(d.store)->level_speech);

    // Taken before the choices so that only their effect is counted. From a start of g, two
    // presses of Off give g + 2, though the second finds the search already off, and On leaves it
    // at g + 2.
    const auto generation = d.directory_generation;
    choose(f, 6, 1); // search as you type off
    choose(f, 6, 1);
    EXPECT_FALSE(d.live_search_enabled);
    EXPECT_FALSE(*store::live_search_enabled(d.store));
    EXPECT_EQ(d.directory_generation, generation + 2) << "each time it is turned off";
    choose(f, 6, 0);
    EXPECT_EQ(d.directory_generation, generation + 2) << "turning it on leaves the counter";
}

// The save comes before the change: when the store refuses it, the value in memory, the notice and
// the player must stay as they were, and only the error is set.
TEST(GlobalRows, ALevellingSaveThatFailsChangesNothing) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    // Both triggers are needed because the save may insert a new row or update one that exists.
    // They look at the key, so writes of other settings still succeed.
    f.exec("CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key = 'level_speech' BEGIN SELECT RAISE(ABORT, 'read only'); END;"
           "CREATE TRIGGER refuse_update BEFORE UPDATE ON settings WHEN NEW.key = 'level_speech' BEGIN SELECT RAISE(ABORT, 'read only'); END;");
    (void)f.player_commands();
    choose(f, 4, 0);
    EXPECT_FALSE(d.level_speech);
    // Stops the test when there is no error, since the next line reads the text through the
    // optional.
    ASSERT_TRUE(d.status.error);
    EXPECT_TRUE(d.status.error->starts_with("Save speech levelling: ")) << *d.status.error;
    EXPECT_FALSE(d.status.notice);
    // A reload here would tell the player to pick up a setting that was never stored.
    EXPECT_TRUE(f.player_commands().empty());
}

// The step works on a plain list of choices and returns the index to select, or nothing. It does
// not wrap: index 3 of 4 has no right neighbour. With nothing marked it enters from the side the
// key comes from, so Right gives 0 and Left gives 3 of 4.
TEST(SettingStep, Table) {
    // Builds n choices with at most one marked. The marked index must be below n, as it is not
    // checked.
    auto row = [](int n, std::optional<int> marked) {
        std::vector<SettingChoice> out(n);
        if (marked) out[*marked].selected = true;
        return out;
    };
    struct Case {
        const char* name;
        std::vector<SettingChoice> choices;
        bool right;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {"right from the middle", row(4, 1), true, 2},
        {"left from the middle", row(4, 1), false, 0},
        {"right at the end: nothing", row(4, 3), true, std::nullopt},
        {"left at the start: nothing", row(4, 0), false, std::nullopt},
        {"none marked, right: the first", row(4, std::nullopt), true, 0},
        {"none marked, left: the last", row(4, std::nullopt), false, 3},
        {"no choices", row(0, std::nullopt), true, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::stepped_choice(c.choices, c.right), c.expected) << c.name;
}

// These rows are built from a plain record, so no fixture is needed. The last argument is the
// global levelling setting, which shows up in the label of the levelling row's Default choice.
TEST(ShowRows, DefaultsAndTheRecordEachChoiceSaves) {
    // A record with no field set means that the show overrides nothing, so each row must mark
    // exactly one choice, its Default.
    store::SubscriptionSettings none;
    auto rows = desktop::show_settings_rows("a", none, true);
    ASSERT_EQ(rows.size(), 7u);
    for (const auto& r : rows) EXPECT_EQ(selected(r).size(), 1u) << r.title << ": Default marked";
    EXPECT_EQ(ids(rows[0]).front(), "show-speed-default");
    // Numbering differs between rows: here Default has an id of its own and the numbers start
    // after it, so index 4 is "show-intro-3". The levelling row instead counts Default as 0.
    EXPECT_EQ(ids(rows[1]), (std::vector<std::string>{"show-intro-default", "show-intro-0", "show-intro-1", "show-intro-2",
                                                      "show-intro-3", "show-intro-4"}));
    EXPECT_EQ(ids(rows[3]), (std::vector<std::string>{"show-next-0", "show-next-1", "show-next-2"}));
    EXPECT_EQ(ids(rows[6]), (std::vector<std::string>{"show-level-speech-0", "show-level-speech-1", "show-level-speech-2"}));
    EXPECT_EQ(rows[6].choices[0].label, "Default (On)");
    EXPECT_EQ(desktop::show_settings_rows("a", none, false)[6].choices[0].label, "Default (Off)");
    EXPECT_EQ(rows[4].choices[0].label, "Default");
    EXPECT_EQ(rows[1].choices[4].label, "60s");

    // Overrides that match no choice must leave the row unmarked. Marking Default would wrongly
    // say that the show follows the global setting.
    store::SubscriptionSettings odd;
    odd.playback_speed = 1.75;
    odd.skip_intro_seconds = 45;
    odd.shorten_pauses = true;
    odd.episode_limit = 20;
    auto odd_rows = desktop::show_settings_rows("a", odd, true);
    EXPECT_TRUE(selected(odd_rows[0]).empty()) << "1.75 is neither Default nor a choice";
    EXPECT_TRUE(selected(odd_rows[1]).empty());
}

// Overrides are saved together as one record, so a change to one field could wipe the others. The
// row starts with four fields set to show that the remaining ones survive each save.
TEST(ShowRows, ChoicesAndStepsKeepTheOtherOverrides) {
    DesktopFixture f;
    f.exec(one_show);
    f.exec("INSERT INTO subscription_settings (subscription_id, playback_speed, skip_outro_seconds, level_speech, episode_limit)"
           " VALUES ('a', 1.75, 30, 1, 20)");
    f.start();
    auto& d = f.d();
    // Puts the app by hand into the state the step works on: the show "a" open, its settings shown
    // and row 0, the speed, focused.
    d.view = desktop::View::Sources;
    d.active_source = "a";
    d.show_settings_open = true;
    d.show_settings_focus = 0;
    // 1.75 is not on offer, so nothing is marked and Right enters at index 0. That is Default,
    // which removes the override instead of storing a speed.
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::step_show_setting(desk, true, cx); });
    // Read back from the store, so the checks below cover what was really saved.
    auto stored = *store::subscription_settings(d.store, "a");
    EXPECT_FALSE(stored.playback_speed) << "Right with no choice marked: Default, the first";
    EXPECT_EQ(stored.skip_outro_seconds, 30u);
    EXPECT_EQ(stored.level_speech, true);
    EXPECT_EQ(stored.episode_limit, 20u);
    // From Default at index 0, Right goes to index 1, the 0.75 speed.
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::step_show_setting(desk, true, cx); });
    EXPECT_EQ(store::subscription_settings(d.store, "a")->playback_speed, 0.75);
    // The first Left goes from index 1 back to Default; the second finds no choice further left
    // and must leave the record alone.
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::step_show_setting(desk, false, cx); });
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::step_show_setting(desk, false, cx); });
    EXPECT_FALSE(store::subscription_settings(d.store, "a")->playback_speed) << "Left on Default does nothing";

    d.show_settings_focus = 2; // Skip outro: "Default" clears only that field
    // Built from the record as stored now, after the steps above, so that the handler does not
    // start from old overrides.
    auto rows = desktop::show_settings_rows("a", *store::subscription_settings(d.store, "a"), d.level_speech);
    f.update([&](Desktop& desk, DesktopCx& cx) { (*rows[2].choices[0].on_select)(desk, cx); });
    stored = *store::subscription_settings(d.store, "a");
    EXPECT_FALSE(stored.skip_outro_seconds);
    EXPECT_EQ(stored.episode_limit, 20u);
    // The copy kept in Desktop has to follow the save, or the rows drawn from it would mark the
    // old choice.
    EXPECT_EQ(d.active_source_settings->second, stored);
}

// The root view may hold no copy of the show's overrides (its read failed); a choice made then
// still changes only its own field of the record as stored, or nothing when that cannot be read.
TEST(ShowRows, AChoiceWithoutTheRootViewsCopyReadsTheStoredRecordFirst) {
    // Both cases click the same choice; they differ only in whether the stored record can be read.
    // An empty error_start means that the save must succeed.
    struct Case {
        const char* name;
        double stored_limit; // a limit that is no whole number cannot be read as one
        std::optional<std::string> error_start;
    } cases[] = {
        {"readable", 20, std::nullopt},
        {"unreadable", 20.5, std::string("Read show settings: ")},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        f.exec(one_show);
        f.exec(fmt::format("INSERT INTO subscription_settings (subscription_id, playback_speed, skip_intro_seconds, level_speech,"
                           " episode_limit) VALUES ('a', 1.75, 30, 1, {})",
                           c.stored_limit));
        f.start();
        auto& d = f.d();
        // The show is opened first and the copy dropped last within one update, so the next
        // drawing has the settings open but no copy to work from.
        f.update([](Desktop& desk, DesktopCx& cx) {
            desktop::show_view(desk, desktop::View::Sources, std::string("a"), cx);
            desk.show_settings_open = true;
            desk.active_source_settings.reset(); // as after a read that failed
        });
        // The rows must be drawn even without the copy, otherwise there is nothing to click.
        ASSERT_TRUE(f.h().exists("show-outro-1")) << c.name;
        // Clears an error that opening the show may have left, so the checks below see only what
        // the click caused.
        d.status.error.reset();
        f.h().click("show-outro-1");

        // Queried directly with every number as a double, because the store's own reader refuses
        // the limit of 20.5 and the test must still see that the row is untouched.
        auto st = d.store.db().query_one<std::optional<double>, std::optional<double>, std::optional<double>,
                                         std::optional<bool>, std::optional<double>>(
            "SELECT playback_speed, skip_intro_seconds, skip_outro_seconds, level_speech, episode_limit"
            " FROM subscription_settings WHERE subscription_id = 'a'");
        ASSERT_TRUE(st) << c.name;
        const auto& [speed, intro, outro, level, limit] = *st;
        EXPECT_EQ(speed, 1.75) << c.name << ": the other overrides stay";
        EXPECT_EQ(intro, 30.0) << c.name;
        EXPECT_EQ(level, true) << c.name;
        EXPECT_EQ(limit, c.stored_limit) << c.name;
        if (c.error_start) {
            EXPECT_FALSE(outro) << c.name << ": nothing saved";
            ASSERT_TRUE(d.status.error) << c.name;
            EXPECT_TRUE(d.status.error->starts_with(*c.error_start)) << *d.status.error;
        } else {
            // "show-outro-1" is the 15 second choice; the record had no outro value before, so
            // this one can only come from the click.
            EXPECT_EQ(outro, 15.0) << c.name;
            EXPECT_FALSE(d.status.error) << d.status.error.value_or("");
        }
    }
}

// The targets depend on the sign-in state, and the order of the list is the order in which the
// arrow keys visit them.
TEST(SettingsFocus, TargetsOfEachState) {
    DesktopFixture f;
    {
        // The registry is prepared before start(), so the app opens with two local libraries, the
        // first one and "Work", and with one that exists only on the server.
        auto registry = *libraries::load_registry(f.db_path);
        (void)*libraries::create_library(registry, "Work");
        ASSERT_TRUE(libraries::update_registry(registry, [](libraries::LibraryRegistry& now) -> Result<void> {
            now.server_only = {{"srv", "Family"}};
            return {};
        }));
    }
    f.start();
    auto& d = f.d();
    using F = SyncFocus;
    EXPECT_EQ(desktop::sync_focus_targets(d), (std::vector<F>{F::TurnOn, F::TogglePaste, F::ToggleAdvanced}));
    // Each form's fields come directly after the toggle that opens it, so opening one shifts the
    // positions of all later targets.
    d.sync_paste_open = d.sync_advanced_open = true;
    EXPECT_EQ(desktop::sync_focus_targets(d),
              (std::vector<F>{F::TurnOn, F::TogglePaste, F::DeviceIdInput, F::DeviceTokenInput, F::Connect, F::ToggleAdvanced,
                              F::ServerInput, F::SignInCodeInput, F::SignIn}));
    // A sign-in running in the browser replaces the forms, although both are still marked as open.
    d.browser_sign_in.emplace();
    EXPECT_EQ(desktop::sync_focus_targets(d), (std::vector<F>{F::ReopenSignIn, F::CancelSignIn}));
    // Having a token wins over the browser sign-in, which is still set at this point.
    d.sync_status.has_token = true;
    EXPECT_EQ(desktop::sync_focus_targets(d), (std::vector<F>{F::ManageAccount, F::SyncNow, F::TurnOff}));
    const auto libraries = desktop::libraries_focus_targets(d);
    // Three targets for the name input, new and rename, then three for each of the two local
    // libraries, then one for the server library: 3 + 6 + 1 = 10. The first Switch is therefore at
    // 3 and Open at 9.
    ASSERT_EQ(libraries.size(), 10u);
    EXPECT_EQ(libraries[3].kind, desktop::LibrariesTarget::Kind::Switch);
    EXPECT_EQ(libraries[3].library_id, d.registry.libraries[0].id);
    EXPECT_EQ(libraries[9].kind, desktop::LibrariesTarget::Kind::Open);
    EXPECT_EQ(libraries[9].library_id, "srv");
    // Sync positions start after the seven global rows, so target n of the Sync list has the focus
    // position 7 + n.
    EXPECT_EQ(desktop::sync_focus_offset(d), 7u);
    d.browser_sign_in.reset();
}

// One running number covers the whole modal: 0 to 6 are the rows, 7 to 9 the Sync targets, 10 to
// 15 the library targets and 16 is About.
TEST(SettingsFocus, MovingOverTheModal) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::open_global_settings(desk, cx); });
    // Each step is an update of its own, as separate key presses would be.
    auto move = [&](bool down, int times = 1) {
        for (int i = 0; i < times; ++i)
            f.update([&](Desktop& desk, DesktopCx& cx) { desktop::move_settings_focus(desk, down, cx); });
    };
    move(false);
    EXPECT_EQ(d.settings_focus, 0u) << "no wrap at the top";
    move(true, 7);
    EXPECT_EQ(d.settings_focus, 7u) << "the first Sync target";
    EXPECT_TRUE(in_view(f, "sync-turn-on")) << "the body scrolled to the Sync section";
    move(true, 3);
    EXPECT_EQ(d.settings_focus, 10u) << "turn on, paste toggle, advanced toggle: then the name input";
    // On a text input the window's keyboard focus must move along with the position, or typed
    // letters would go to the root view.
    EXPECT_TRUE(f.h().window().is_focused(d.library_name_input.read().focus_handle));
    EXPECT_TRUE(in_view(f, "library-name-wrap"));
    // One local library: name input, new, rename, then switch, rename, remove; About after them.
    move(true, 20);
    // Twenty steps from 10 would reach 30, so the position is held at the last target, 16.
    EXPECT_EQ(d.settings_focus, 7u + 3u + 6u) << "the About button, and no further";
    EXPECT_TRUE(in_view(f, "settings-about"));
    EXPECT_TRUE(f.h().window().is_focused(d.focus));

    // The paste form opened from the keyboard: the device id input takes the keys.
    d.settings_focus = 8;
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::dispatch_command(desk, commands::CommandId::PlayOrOpen, cx); });
    EXPECT_TRUE(d.sync_paste_open);
    // Opening the form puts the device id input at 9, where the advanced toggle was before, and
    // the focus moves on to it.
    EXPECT_EQ(d.settings_focus, 9u);
    EXPECT_TRUE(f.h().window().is_focused(d.device_id_input.read().focus_handle));
    move(true);
    EXPECT_TRUE(f.h().window().is_focused(d.device_token_input.read().focus_handle));
    move(true);
    EXPECT_TRUE(f.h().window().is_focused(d.focus)) << "the connect button: the root view has the keys";
}

// The position alone decides whether an arrow changes a setting. From 1× at index 1 Right gives
// 1.25; position 8 lies past the seven rows, so the same key changes nothing.
TEST(SettingsFocus, ArrowsStepTheFocusedRowOnly) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::open_global_settings(desk, cx); });
    d.settings_focus = 1; // Default speed, 1× marked
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::step_global_setting(desk, true, cx); });
    EXPECT_DOUBLE_EQ(d.default_speed, 1.25);
    d.settings_focus = 8; // a Sync target: nothing
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::step_global_setting(desk, true, cx); });
    EXPECT_DOUBLE_EQ(d.default_speed, 1.25);
}
