// The account operations of the Sync section on a real root view: a browser sign-in played by
// the test (it reads the address the desktop "opened" from ORBELWICK_OPEN_URL_LOG and calls the
// loopback listener back), cancelling and starting again, refused account addresses, pasted
// credentials good and bad, and turning sync off.

#include "core/libraries/libraries.hpp"
#include "core/sync_client/sync_client.hpp"
#include "desktop/browser_stand_in.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/sync/account.hpp"
#include "desktop/sync/library_actions.hpp"
#include "desktop/sync/sign_in.hpp"
#include "desktop/sync/sync_panel.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "support/sync_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::testing::DesktopFixture;
using desktop::testing::call_back;
using desktop::testing::credentials_for;
using desktop::testing::lines_of;
using desktop::testing::query_of;
using namespace std::chrono_literals;

namespace {

// Members are built top to bottom and destroyed in reverse, so this order matters: logs must exist
// before log is derived from it, and f goes away before the server and the log directory its
// environment points at.
struct SignInCase {
    test_support::SyncServer server;
    test_support::TempDir logs;
    std::filesystem::path log = logs / "opened.txt";
    DesktopFixture f;

    SignInCase(std::string account = "https://account.example/") {
        // The environment is filled before start(), so the desktop comes up with the log path, the
        // account address and this server's own URL already in place.
        f.env["ORBELWICK_OPEN_URL_LOG"] = log.string();
        f.env["ORBELWICK_ACCOUNT_URL"] = std::move(account);
        f.env["ORBELWICK_SYNC_SERVER"] = server.url();
        f.env["HOSTNAME"] = "ignored";
        f.start();
        // Jobs queued by the start itself are dropped, so the pending_jobs() counts in the tests
        // cover only what the test's own actions queue.
        f.discard_jobs();
    }
    void turn_on() { f.update([](Desktop& d, DesktopCx& cx) { desktop::turn_on_sync(d, cx); }); }
    void cancel() { f.update([](Desktop& d, DesktopCx& cx) { desktop::cancel_browser_sign_in(d, cx); }); }
    // Each pass polls, starts whatever jobs are queued by then, and only then tests done(), so a
    // result that is already in costs no sleep. With 400 passes of 10 ms it gives up after roughly
    // four seconds and returns false, which the callers assert on rather than hang.
    bool poll_until(const std::function<bool()>& done) {
        for (int i = 0; i < 400; ++i) {
            f.poll();
            f.start_jobs_on_threads();
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};


} // namespace

TEST(BrowserSignIn, TheBrowserComesBackAndTheDeviceIsConnected) {
    SignInCase c;
    c.turn_on();
    auto& d = c.f.d();
    EXPECT_TRUE(d.settings_open);
    EXPECT_EQ(d.settings_focus, desktop::sync_focus_offset(d));
    // Asserted, not expected, because browser_sign_in is dereferenced just below; the sync message
    // is printed to show why no sign-in began.
    ASSERT_TRUE(d.browser_sign_in) << d.sync_message.value_or("");
    const auto opened = lines_of(c.log);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], d.browser_sign_in->browser_url);
    // The configured account address ends in a slash, and the opened one still has a single slash
    // before "connect".
    EXPECT_TRUE(opened[0].starts_with("https://account.example/connect?device_name=")) << opened[0];
    const std::string query = query_of(opened[0]);
    EXPECT_EQ(account::query_value(query, "kind"), "desktop");
    const auto return_address = account::query_value(query, "return");
    const auto state = account::query_value(query, "state");
    ASSERT_TRUE(return_address && state);
    EXPECT_TRUE(return_address->starts_with("http://127.0.0.1:") && return_address->ends_with("/callback"));
    EXPECT_NE(query.find("return=http%3A%2F%2F127.0.0.1%3A"), std::string::npos) << "encoded in full";
    EXPECT_EQ(state->size(), 64u);
    ASSERT_EQ(c.f.pending_jobs(), 2u) << "the settings' summary lines, and the listener";
    // The listener waits for a request that this test sends itself, so it has to run beside the
    // test thread; run on this thread, it would wait for a call that comes only after it.
    c.f.start_jobs_on_threads();

    const auto creds = credentials_for(c.server);
    const std::string reply = call_back(*return_address, "device_id=" + creds.device_id + "&token=" + creds.token +
                                                             "&state=" + *state);
    EXPECT_NE(reply.find("Location: https://account.example/connected?device="), std::string::npos) << reply;
    // The browser has its reply before the desktop knows the outcome. The result is picked up by
    // polling, so the checks on d wait until has_token turns true.
    ASSERT_TRUE(c.poll_until([&] { return d.sync_status.has_token; }));
    EXPECT_FALSE(d.browser_sign_in);
    EXPECT_FALSE(d.sync_message);
    EXPECT_EQ(d.sync_status.device_id, creds.device_id);
    EXPECT_TRUE(d.settings_open);
    EXPECT_EQ(c.f.h().platform().activations, 1);
    EXPECT_EQ(desktop::sync_focus_targets(d).front(), desktop::SyncFocus::ManageAccount) << "the section shows sync on";
    // The browser reloads the page: the port still answers, with already_used.
    EXPECT_NE(call_back(*return_address, "device_id=x&token=y&state=z").find("reason=already_used"), std::string::npos);
}

TEST(BrowserSignIn, ACallbackWithoutItsStateChangesNothing) {
    SignInCase c;
    c.turn_on();
    auto& d = c.f.d();
    c.f.start_jobs_on_threads();
    const std::string query = query_of(lines_of(c.log).at(0));
    const auto return_address = *account::query_value(query, "return");
    const auto creds = credentials_for(c.server);
    // Both callbacks carry a real device ID and token, so only the state can be the reason for
    // refusal: the first leaves it out, the second sends one of the right length, 64 characters,
    // with the wrong value.
    for (const std::string& bad : {"device_id=" + creds.device_id + "&token=" + creds.token,
                                   "device_id=" + creds.device_id + "&token=" + creds.token + "&state=" + std::string(64, 'f')}) {
        const std::string reply = call_back(return_address, bad);
        EXPECT_NE(reply.find("/connect/failed?reason="), std::string::npos) << reply;
    }
    // Polling several times gives a wrongly accepted callback the chance to reach the desktop
    // before the checks that nothing changed.
    for (int i = 0; i < 10; ++i) c.f.poll();
    EXPECT_TRUE(d.browser_sign_in) << "the wait goes on";
    EXPECT_FALSE(sync_client::file_token_store().has_device_token(c.f.db_path));
    // The sign-in is still waiting at this point, so it is cancelled before the fixture is torn
    // down.
    c.cancel();
}

TEST(BrowserSignIn, CancelThenAgainGivesANewListener) {
    SignInCase c;
    c.turn_on();
    auto& d = c.f.d();
    c.f.start_jobs_on_threads();
    // Copied before cancelling, because browser_sign_in is empty afterwards and the flag could no
    // longer be reached through it.
    auto first_cancel = d.browser_sign_in->cancel;
    c.cancel();
    EXPECT_FALSE(d.browser_sign_in);
    EXPECT_TRUE(first_cancel->load());
    c.f.update([](Desktop& desk, DesktopCx& cx) { desktop::start_browser_sign_in(desk, cx); });
    ASSERT_TRUE(d.browser_sign_in);
    const auto opened = lines_of(c.log);
    // The log gains a line for each address opened, so the first sign-in is entry 0 and the second
    // is entry 1.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(account::query_value(query_of(opened[0]), "return"), account::query_value(query_of(opened[1]), "return"));
    EXPECT_NE(account::query_value(query_of(opened[0]), "state"), account::query_value(query_of(opened[1]), "state"));
    c.f.start_jobs_on_threads();
    // The first listener's "Cancelled." arrives and is dropped: the new sign-in waits on.
    for (int i = 0; i < 20; ++i) {
        c.f.poll();
        std::this_thread::sleep_for(10ms);
    }
    // About 200 ms of polling has passed. If the first listener's late result were taken for the
    // current sign-in, it would have cleared browser_sign_in or left a message by now.
    EXPECT_TRUE(d.browser_sign_in);
    EXPECT_FALSE(d.sync_message);
    c.cancel();
}

TEST(BrowserSignIn, AnAccountAddressThatIsRefusedOpensNothing) {
    // One case each for a query, a fragment, plain http to this host, and a scheme that is not
    // http at all. The address is fixed when the fixture starts, so every case needs a fresh
    // SignInCase.
    for (const char* account : {"https://account.example/?from=app", "https://account.example/#top", "http://account.example",
                                "ftp://account.example"}) {
        SignInCase c(account);
        c.turn_on();
        const Desktop& d = c.f.d();
        EXPECT_FALSE(d.browser_sign_in) << account;
        // A failed ASSERT returns from the whole test, so the remaining addresses would not be
        // tried.
        ASSERT_TRUE(d.sync_message) << account;
        EXPECT_EQ(c.f.pending_jobs(), 1u) << account << ": only the settings' summary lines, no listener";
        EXPECT_TRUE(lines_of(c.log).empty()) << account;
    }
    SignInCase query("https://account.example/?from=app");
    query.turn_on();
    EXPECT_EQ(query.f.d().sync_message, "account URL must not contain a query, fragment or control characters");
}

TEST(PastedCredentials, BadInputKeepsTheTextsAndStartsNothing) {
    SignInCase c;
    auto& d = c.f.d();
    const std::string long_token(8193, 't');
    // The name is printed with each failed check, since the texts themselves may be empty, very
    // long or unprintable. The two length cases show only that 8193 and 513 characters are
    // refused, not where the limits lie.
    struct Case {
        const char* name;
        std::string id;
        std::string token;
    } cases[] = {
        {"nothing", "", ""},
        {"a blank inside the id", "dev 1", "token"},
        {"a line break inside the token", "dev-1", "tok\nen"},
        {"a tab", "dev\t1", "token"},
        {"control garbage", "dev-1", "tok\x01\x02"},
        {"a token too long", "dev-1", long_token},
        {"an id too long", std::string(513, 'd'), "token"},
    };
    for (const auto& k : cases) {
        text_input::set_text(d.device_id_input, k.id);
        text_input::set_text(d.device_token_input, k.token);
        c.f.h().settle();
        c.f.update([](Desktop& desk, DesktopCx& cx) { desktop::connect_with_pasted_token(desk, cx); });
        EXPECT_EQ(d.sync_message, "Copy both the device ID and the device token from your account page.") << k.name;
        // Both boxes keep exactly what was pasted, so the user can correct it instead of copying
        // it again.
        EXPECT_EQ(d.device_id_input.read().content, k.id) << k.name;
        EXPECT_EQ(d.device_token_input.read().content, k.token) << k.name;
        EXPECT_FALSE(d.connect_pending) << k.name;
        // No job means the input was turned down locally, before the server was asked. Zero is the
        // right count here because the constructor discarded the start's jobs and turn_on() was
        // never called.
        EXPECT_EQ(c.f.pending_jobs(), 0u) << k.name;
    }
}

TEST(PastedCredentials, ATokenTheServerRefusesWritesNothing) {
    SignInCase c;
    auto& d = c.f.d();
    // Blanks around the ID and a trailing line break on the token do not count as bad input: the
    // attempt goes ahead, unlike "dev 1" or "tok\nen", where the blank or break is inside.
    text_input::set_text(d.device_id_input, "  dev-404  ");
    text_input::set_text(d.device_token_input, "forged-token\n");
    c.f.h().settle();
    c.f.update([](Desktop& desk, DesktopCx& cx) { desktop::connect_with_pasted_token(desk, cx); });
    EXPECT_TRUE(d.connect_pending);
    EXPECT_EQ(d.device_token_input.read().content, "") << "the token leaves the box at once";
    // Only the token box is emptied; the ID stays as typed, outer blanks included.
    EXPECT_EQ(d.device_id_input.read().content, "  dev-404  ");
    c.f.run_jobs();
    c.f.poll();
    EXPECT_FALSE(d.connect_pending);
    EXPECT_EQ(d.sync_message, "The sync server did not accept this device. Turn on sync again, or copy the device ID and "
                              "token from your account page again.");
    EXPECT_FALSE(sync_client::file_token_store().has_device_token(c.f.db_path));
    EXPECT_FALSE(d.sync_status.device_id);
}

TEST(PastedCredentials, GoodOnesConnect) {
    SignInCase c;
    auto& d = c.f.d();
    const auto creds = credentials_for(c.server);
    c.f.update([](Desktop& desk, DesktopCx& cx) { desktop::toggle_sync_paste(desk, cx); });
    EXPECT_TRUE(d.sync_paste_open);
    const auto targets = desktop::sync_focus_targets(d);
    ASSERT_GT(d.settings_focus, 0u);
    // settings_focus counts across the whole settings dialog, so the section's offset is
    // subtracted to index its own targets. With an offset of 5 and a focus of 7, for example, this
    // reads targets.at(2); at() throws if the focus lies outside the section.
    EXPECT_EQ(targets.at(d.settings_focus - desktop::sync_focus_offset(d)), desktop::SyncFocus::DeviceIdInput);
    text_input::set_text(d.device_id_input, creds.device_id);
    text_input::set_text(d.device_token_input, " " + creds.token + " ");
    c.f.h().settle();
    c.f.update([](Desktop& desk, DesktopCx& cx) { desktop::connect_with_pasted_token(desk, cx); });
    c.f.run_jobs();
    c.f.poll();
    EXPECT_TRUE(d.sync_status.has_token);
    EXPECT_FALSE(d.sync_paste_open) << "a connection closes the form";
    EXPECT_EQ(d.sync_status.library_id, c.server.default_library());
}

TEST(SignInCode, ACodeTheServerRefusesWritesNothing) {
    SignInCase c;
    auto& d = c.f.d();
    // A code that is too short, one that is too long, and one with a line break in the middle; all
    // three go through the same pending state and end in the same kind of message.
    for (const char* code : {"12", "not a code at all, far too long for one", "ABCD\nEFGH"}) {
        c.f.update([&](Desktop& desk, DesktopCx& cx) {
            text_input::set_text(desk.sync_server_input, c.server.url());
            text_input::set_text(desk.sign_in_code_input, code);
            desktop::sign_in_with_code(desk, cx);
        });
        ASSERT_TRUE(d.connect_pending) << code;
        ASSERT_TRUE(c.poll_until([&] { return !d.connect_pending; })) << code;
        ASSERT_TRUE(d.sync_message) << code;
        EXPECT_NE(d.sync_message->find("sign-in failed"), std::string::npos) << *d.sync_message;
        EXPECT_FALSE(d.sync_status.has_token) << code;
        auto token = sync_client::file_token_store().load_device_token(c.f.db_path);
        // Two layers are checked: the outer value says the store could be read, the inner one that
        // it holds no token. Without this assert, a failed read could not be told from an absent
        // token.
        ASSERT_TRUE(token);
        EXPECT_FALSE(*token) << "no token file for a refused code";
        EXPECT_EQ(d.sign_in_code_input.read().content, "") << "the code box is emptied";
    }
}

// This test uses DesktopFixture directly, since it needs neither a server nor a browser. The
// libraries and tokens are written in an inner block before start(), so the desktop finds them in
// place and comes up with has_token set.
TEST(TurnOffSync, TwoStepsWithChangesWaitingAndEveryLibrarysTokenGoes) {
    DesktopFixture f;
    {
        auto registry = *libraries::load_registry(f.db_path);
        auto work = *libraries::create_library(registry, "Work");
        auto garbled = *libraries::create_library(registry, "Garbled");
        // A library whose database no longer opens: its token still goes, its file stays as it is.
        std::filesystem::remove(garbled.path);
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before anything else touches the file.
        std::ofstream(garbled.path) << "not a database";
        for (const auto& path : {f.db_path, work.path, garbled.path})
            ASSERT_TRUE(sync_client::file_token_store().install_device_token(path, "token"));
    }
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    ASSERT_TRUE(d.sync_status.has_token);
    // The count is set by hand instead of making real changes. Being above zero, it turns the
    // first press into a question, which must leave the token where it is.
    d.sync_status.pending = 3;
    d.sync_hold = true;
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::turn_off_sync(desk, cx); });
    EXPECT_TRUE(d.turn_off_confirm) << "changes wait: a second press is needed";
    EXPECT_TRUE(sync_client::file_token_store().has_device_token(f.db_path));

    f.update([](Desktop& desk, DesktopCx& cx) { desktop::turn_off_sync(desk, cx); });
    EXPECT_FALSE(d.turn_off_confirm);
    EXPECT_FALSE(d.sync_status.has_token);
    EXPECT_FALSE(d.sync_hold);
    EXPECT_EQ(d.settings_focus, desktop::sync_focus_offset(d));
    for (const auto& library : d.registry.libraries)
        EXPECT_FALSE(sync_client::file_token_store().has_device_token(library.path)) << library.name;
    // back() relies on the garbled library being last in the registry, as it was created last;
    // adding another after it would make this read the wrong file.
    std::ifstream garbled(d.registry.libraries.back().path);
    std::string content((std::istreambuf_iterator<char>(garbled)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "not a database") << "not opened, not migrated";
    EXPECT_FALSE(d.status.error) << d.status.error.value_or("");
    f.run_jobs();
    f.poll();
    // Three summaries: the fixture's own library, "Work" and "Garbled". The unreadable one still
    // gets its entry.
    ASSERT_EQ(d.library_summaries.size(), 3u);
    EXPECT_EQ(d.library_summaries[0].second, "Not signed in");
}
