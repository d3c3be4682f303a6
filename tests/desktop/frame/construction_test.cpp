/*
 * Starts the desktop in a fixture and checks the state that construction leaves behind: first
 * view, status messages, workers, sync gate, open library and input fields. A test first prepares
 * the world through the fixture, with SQL, files, registry entries, environment or injected
 * errors, then calls start(), then reads the desktop through d() and the drawn elements through
 * h(). That order matters, because construction reads its surroundings once and later changes
 * would not show in these checks. Table tests make a new fixture per case, so nothing carries over
 * from the case before.
 */
#include "desktop/desktop_fixture.hpp"

#include "core/libraries/libraries.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::View;
using desktop::testing::DesktopFixture;

// Three unplayed episodes in two shows and no playback checkpoint: enough for the library not to
// be empty, with nothing in progress.
constexpr const char* two_shows = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
      ('a', 'https://a.example/feed', 'Alpha', '', ''), ('b', 'https://b.example/feed', 'Beta', '', '');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current) VALUES
      ('a1', 'a', '1', 'Alpha one', 'https://a.example/1.mp3', '2024-01-01T00:00:00+00:00', '', '', 0, 1),
      ('a2', 'a', '2', 'Alpha two', 'https://a.example/2.mp3', '2024-02-01T00:00:00+00:00', '', '', 0, 1),
      ('b1', 'b', '1', 'Beta one', 'https://b.example/1.mp3', '2024-03-01T00:00:00+00:00', '', '', 0, 1);
)sql";

// With no shows to list, the desktop opens on the directory. The generation of 1 tells that the
// chart was asked for exactly once, and both status fields stay empty because an empty library is
// no failure.
TEST(Construction, EmptyLibraryOpensOnBrowseAndAsksForTheChart) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    EXPECT_EQ(d.view, View::Browse);
    EXPECT_EQ(d.chart_generation, 1u) << "the chart is requested";
    EXPECT_FALSE(d.status.error);
    EXPECT_FALSE(d.status.notice);
    EXPECT_TRUE(d.player) << "the audio worker started";
    EXPECT_EQ(d.player_library_id, d.library_id);
    EXPECT_EQ(d.media_controls_status, "Media controls registered.");
    EXPECT_EQ(d.media_dir, f.media_dir);
    // No device token is set in this fixture, so the gate is not enabled and has nothing to hold
    // back.
    EXPECT_FALSE(d.sync_gate->is_holding());
    EXPECT_EQ(d.browse_selection, 19u);
    EXPECT_EQ(d.directory_country, "us");
    EXPECT_FALSE(d.artwork_full_pass_wanted);
    EXPECT_EQ(f.pending_jobs(), 2u)
        << "only the chart and the clean-up of killed stores: construction starts no refresh and no sync";
    // The first frame shows the panes.
    EXPECT_TRUE(f.h().exists("sidebar"));
    EXPECT_TRUE(f.h().exists("main-pane"));
    EXPECT_FALSE(f.h().exists("player-bar")) << "nothing plays here and nothing is offered";
    EXPECT_TRUE(f.h().exists("status-bar"));
}

TEST(Construction, TheFirstFrameGivesTheRootViewTheKeyboard) {
    DesktopFixture f;
    f.start();
    EXPECT_TRUE(f.h().window().is_focused(f.d().focus)) << "shortcuts work before the first click";
}

// The view is chosen from what the library holds: no shows gives Browse, shows give Sources, and
// an episode in progress gives Continue. The rows therefore go in before start().
TEST(Construction, FirstViewFollowsTheLibrary) {
    {
        DesktopFixture f;
        f.exec(two_shows);
        f.start();
        EXPECT_EQ(f.d().view, View::Sources) << "shows but nothing in progress";
        EXPECT_EQ(f.d().subscriptions.size(), 2u);
        EXPECT_EQ(f.d().episodes.size(), 3u);
        EXPECT_TRUE(f.d().artwork_running) << "the pass over the shows' artwork started";
        EXPECT_FALSE(f.d().artwork_full_pass_wanted);
        EXPECT_TRUE(f.d().artwork_needs_pass_wanted) << "the episodes' pass follows it";
    }
    {
        DesktopFixture f;
        f.exec(two_shows);
        // A position of 5000 ms in an unplayed episode is what puts it in progress. The other two
        // episodes have no checkpoint, so the list and the count both come to one.
        f.exec("INSERT INTO playback_checkpoints (episode_id, session_id, position_ms, updated_at) VALUES "
               "('a1', 's', 5000, '2024-05-01T00:00:00.000Z');");
        f.start();
        EXPECT_EQ(f.d().view, View::Continue);
        ASSERT_EQ(f.d().episode_list.size(), 1u);
        EXPECT_EQ(f.d().selected_episode, "a1") << "the first row is selected";
        EXPECT_EQ(f.d().counts.in_progress, 1u);
    }
}

// Start failures rank by order, not by number: when audio and downloads both fail, the audio
// message stays and the downloads one is dropped. A failed load outranks them, since without its
// lists the desktop has little to show.
TEST(Construction, OnlyTheFirstStartFailureIsShownAndALoadFailureReplacesIt) {
    struct Case {
        const char* name;
        bool player_fails;
        bool media_dir_fails;
        bool load_fails;
        std::optional<std::string> want;
    } cases[] = {
        {"all well", false, false, false, std::nullopt},
        {"audio", true, false, false, "Audio unavailable: no audio device"},
        {"downloads", false, true, false, "Downloads unavailable: no home folder"},
        {"audio and downloads", true, true, false, "Audio unavailable: no audio device"},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        if (c.player_fails) f.player_error = Error("no audio device");
        if (c.media_dir_fails) f.media_dir_error = Error("no home folder");
        f.start();
        EXPECT_EQ(f.d().status.error, c.want) << c.name;
        // The player depends on the audio device alone: a missing downloads folder leaves it
        // running.
        EXPECT_EQ(f.d().player.has_value(), !c.player_fails) << c.name;
        EXPECT_FALSE(f.d().status.notice) << c.name;
    }
    DesktopFixture f;
    // The audio failure is injected as well, so that there is an earlier message for the load
    // failure to replace.
    f.player_error = Error("no audio device");
    // A column the lists read is gone: the file itself is whole (no table is missing), so this is
    // a failure to load, not damage.
    f.exec("ALTER TABLE saved_episodes RENAME COLUMN saved_at TO kept_at;");
    f.start();
    ASSERT_TRUE(f.d().status.error);
    // Just the prefix is compared, because the rest of the message comes from the database.
    EXPECT_TRUE(f.d().status.error->starts_with("Load library: ")) << *f.d().status.error;
    EXPECT_EQ(f.d().status.error->find("Audio unavailable"), std::string::npos);
}

// Missing media controls do not stop playback, so the reason goes into their own status text and
// the error line stays free for failures the user must act on.
TEST(Construction, MediaControlsThatCannotStartAreDescribedNotReported) {
    DesktopFixture f;
    f.media_controls_error = Error("no session bus");
    f.start();
    EXPECT_EQ(f.d().media_controls_status, "Media controls unavailable: no session bus");
    EXPECT_FALSE(f.d().media_controls);
    EXPECT_FALSE(f.d().status.error);
}

// Whitespace around the word is ignored, so a file ending in a newline still folds the group, but
// case counts: "Collapsed" leaves it open. Other words and a missing file leave it open too.
TEST(Construction, CaughtUpGroupFoldsOnlyOnTheExactWord) {
    struct Case {
        std::optional<std::string> file;
        bool folded;
    } cases[] = {{"collapsed\n", true}, {"  collapsed  ", true}, {"Collapsed", false}, {"expanded", false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        DesktopFixture f;
        // The file is written before start(), when the library's folder may not exist yet.
        std::filesystem::create_directories(f.db_path.parent_path());
        if (c.file) test_support::write_file(f.db_path.parent_path() / "sidebar-caught-up", *c.file);
        f.start();
        EXPECT_EQ(f.d().caught_up_collapsed, c.folded) << c.file.value_or("(no file)");
        EXPECT_EQ(f.d().theme_path, f.db_path.parent_path() / "theme");
    }
}

// The stored address becomes the content of the input, while the placeholder stays the example
// address. An address alone does not sign the device in: without a token there is nothing to bind.
TEST(Construction, StoredServerAddressFillsTheServerInputAndATokenEnablesTheGate) {
    DesktopFixture f;
    f.exec("INSERT INTO sync_meta (key, value) VALUES ('server_url', 'https://sync.example.org');");
    f.start();
    EXPECT_EQ(f.d().sync_server_input.read().content, "https://sync.example.org");
    EXPECT_EQ(f.d().sync_server_input.read().placeholder, "https://sync.example.com");
    EXPECT_FALSE(f.d().sync_status.has_token);
    EXPECT_FALSE(f.d().libraries_bound);
}

// Binding needs both halves. A server library without a token leaves the gate open and the
// libraries unbound; a token without a server library makes the gate hold but binds nothing; the
// two together hold and bind.
TEST(Construction, ATokenEnablesTheGateAndBindsWhenEveryLibraryHasItsServerLibrary) {
    struct Case {
        std::optional<std::string> token;
        bool server_library;
        bool holding;
        bool bound;
    } cases[] = {{std::nullopt, true, false, false}, {"token", false, true, false}, {"token", true, true, true}};
    for (const auto& c : cases) {
        DesktopFixture f;
        f.device_token = c.token;
        if (c.server_library) {
            // Opening the library first gives the registry the entry that front() below relies on.
            // Its server id has to be stored before start(), which works out whether the libraries
            // are bound.
            f.library();
            auto registry = libraries::load_registry(f.db_path);
            ASSERT_TRUE(registry) << registry.error().full();
            ASSERT_TRUE(registry->set_server_library_id(registry->libraries.front().id, "server-lib"));
        }
        f.start();
        EXPECT_EQ(f.d().sync_status.has_token, c.token.has_value());
        EXPECT_EQ(f.d().sync_gate->is_holding(), c.holding) << "an enabled gate holds until a sync pass";
        EXPECT_EQ(f.d().libraries_bound, c.bound);
        EXPECT_FALSE(f.d().sync_running) << "no sync pass at start";
    }
}

// Both outcomes are tried with two libraries listed, so that opening the default database by habit
// would fail the first round.
TEST(Construction, TheOpenLibraryIsTheOneStartUpOpened) {
    // The registry's last-used library, whichever the default database is; the first listed
    // when last-used names none.
    for (bool second_last_used : {true, false}) {
        DesktopFixture f;
        f.library();
        auto registry = libraries::load_registry(f.db_path);
        ASSERT_TRUE(registry);
        auto second = libraries::create_library(*registry, "Second");
        ASSERT_TRUE(second) << second.error().full();
        // The change goes through update_registry rather than to the local copy alone, so that
        // start() finds it when it loads the registry.
        ASSERT_TRUE(libraries::update_registry(*registry, [&](libraries::LibraryRegistry& now) -> Result<void> {
            now.last_used = second_last_used ? second->id : "no-such-library";
            return {};
        }));
        f.start();
        const auto& want = second_last_used ? *second : registry->libraries.front();
        EXPECT_EQ(f.d().library_id, want.id);
        EXPECT_EQ(f.d().player_library_id, want.id);
        EXPECT_TRUE(libraries::same_path(f.d().db_path, want.path)) << f.d().db_path;
        // In the second round last_used began as an id that no library has; start-up replaces it
        // with the id of the library it opened.
        EXPECT_EQ(f.d().registry.last_used, want.id);
    }
}

// The table holds pointers to the desktop's own inputs, so they are valid as long as the fixture
// is. Masked are the two inputs that take a secret, the sign-in code and the device token;
// frameless are the search field and the palette.
TEST(Construction, TheEightInputsHaveTheirPlaceholdersAndFlags) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    struct Case {
        const desktop::InputView* input;
        const char* placeholder;
        bool masked;
        bool frameless;
    } cases[] = {
        {&d.add_feed_input, "Podcast RSS feed URL (https://…)", false, false},
        {&d.search_input, "Search podcasts…", false, true},
        {&d.palette_input, "Type a command, show, or episode…", false, true},
        {&d.library_name_input, "New library name", false, false},
        {&d.sync_server_input, "https://sync.example.com", false, false},
        {&d.sign_in_code_input, "Sign-in code", true, false},
        {&d.device_token_input, "Device token from your account page", true, false},
        {&d.device_id_input, "Device ID", false, false},
    };
    for (const auto& c : cases) {
        // Checked before the reads below, which need an input that exists; the assertion ends the
        // test instead of reading an empty handle.
        ASSERT_TRUE(*c.input) << c.placeholder;
        EXPECT_EQ(c.input->read().placeholder, c.placeholder);
        EXPECT_EQ(c.input->read().masked, c.masked) << c.placeholder;
        EXPECT_EQ(c.input->read().frameless, c.frameless) << c.placeholder;
        // The server input is exempt because construction may fill it from the stored settings;
        // the others start empty.
        EXPECT_TRUE(c.input->read().content.empty() || c.input == &d.sync_server_input);
    }
}

// The variable is set before start(), since the opener is chosen during construction. With it,
// addresses go to the log and the fixture's own opener sees none; without it, that opener gets
// them.
TEST(Construction, OpenUrlLogWritesTheAddressInsteadOfOpeningIt) {
    {
        DesktopFixture f;
        const auto log = f.dir / "opened.txt";
        f.env["ORBELWICK_OPEN_URL_LOG"] = log.string();
        f.start();
        f.d().url_opener("https://account.example/page");
        f.d().url_opener("https://account.example/other");
        // The second call appends, so both addresses remain, one to a line in the order they were
        // opened.
        EXPECT_EQ(test_support::read_file(log), "https://account.example/page\nhttps://account.example/other\n");
        EXPECT_TRUE(f.opened_urls().empty());
    }
    {
        DesktopFixture f;
        f.start();
        f.d().url_opener("https://account.example/page");
        EXPECT_EQ(f.opened_urls(), (std::vector<std::string>{"https://account.example/page"}));
    }
}

} // namespace
