/*
 * Drives a sync run, the sign-in by code and the global settings directly on a desktop fixture,
 * then checks the state they leave and the number of queued jobs. The desktop tests throw away the
 * jobs that start-up queued, so a count of 0 or 1 speaks for the tested call alone. Those jobs are
 * counted but not executed; what a run does is tested apart, on hand-built jobs passed to the
 * worker functions.
 */
#include "desktop/sync/sync_start.hpp"

#include "desktop/desktop_fixture.hpp"
#include "desktop/jobs/sync_run.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/sync/sign_in.hpp"
#include "desktop/text_input/text_input_view.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::testing::DesktopFixture;

template <class F>
void run(DesktopFixture& f, F op) {
    f.update([&](Desktop& d, DesktopCx& cx) { op(d, cx); });
}

TEST(StartSync, NeedsASignedInLibraryAndRunsOneAtATime) {
    DesktopFixture f;
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    // The fixture's own library has no token at this point, so the call must leave both the
    // running flag and the queue untouched.
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::start_sync(d, cx); });
    EXPECT_FALSE(d.sync_running) << "no library has a device token";
    EXPECT_EQ(f.pending_jobs(), 0u);

    // Another library of the registry is signed in: the run covers every library.
    const auto other = f.dir / "other.sqlite";
    d.registry.libraries.push_back({.id = "other", .name = "Other", .path = other});
    ASSERT_TRUE(sync_client::file_token_store().install_device_token(other, "token"));
    // Stamped so that the reset by the next start can be seen.
    d.sync_change_at = d.now();
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::start_sync(d, cx); });
    EXPECT_TRUE(d.sync_running);
    EXPECT_EQ(d.sync_started_at, d.now());
    EXPECT_FALSE(d.sync_change_at) << "the run covers the pending changes";
    EXPECT_EQ(f.pending_jobs(), 1u);
    // The queued job has not run, so sync_running is still set and this second call must add
    // nothing: the count stays 1.
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::start_sync(d, cx); });
    EXPECT_EQ(f.pending_jobs(), 1u);
}

TEST(StartSync, ARunArmsTheGateAndSkipsLibrariesWithoutAToken) {
    test_support::TempDir dir;
    auto gate = player::sync_gate::make(true);
    gate->mark_pending();
    worker::SyncJob job;
    job.gate = gate;
    job.tokens = &sync_client::file_token_store();
    job.targets = {{dir / "missing" / "none.sqlite", false}, {dir / "open.sqlite", true}};
    auto result = worker::run_sync(job);
    EXPECT_FALSE(result.failure) << "the open library has no token: an empty report";
    auto [tx, rx] = base::make_channel<worker::SyncResult>();
    // Called on the test's own thread, so the result is already in the channel on return and
    // try_recv has nothing to wait for.
    worker::sync_thread(tx, job);
    EXPECT_TRUE(rx.try_recv());
    EXPECT_FALSE(gate->is_holding()) << "armed as synced";
}

TEST(StartSync, ALibraryRemovedDuringTheRunIsNotMadeAgain) {
    test_support::TempDir dir;
    const auto removed = dir / "removed.sqlite";
    worker::SyncJob job;
    job.tokens = &sync_client::file_token_store();
    // The first path is never created, which is what a run finds when a library goes away after
    // its targets were listed.
    job.targets = {{removed, false}, {dir / "open.sqlite", true}};
    (void)worker::run_sync(job);
    EXPECT_FALSE(std::filesystem::exists(removed));
}

TEST(SignInWithCode, TheCodeBoxIsEmptiedWhateverHappens) {
    struct Case {
        const char* server;
        const char* code;
        std::optional<std::string> message; // none: the sign-in starts
    } cases[] = {
        {"https://sync.example", "   ", "Enter a sign-in code."},
        {"not a server", "ABCD", std::nullopt /* checked below: the address error */},
        {"https://sync.example/", " ABCD ", std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh desktop for each case, so no message or connect_pending carries over from the
        // one before.
        DesktopFixture f;
        f.start();
        f.discard_jobs();
        auto& d = f.d();
        text_input::set_text(d.sync_server_input, c.server);
        text_input::set_text(d.sign_in_code_input, c.code);
        f.h().settle();
        run(f, [](Desktop& d, DesktopCx& cx) { desktop::sign_in_with_code(d, cx); });
        EXPECT_EQ(d.sign_in_code_input.read().content, "") << c.server;
        // Three blanks count as no code and queue nothing, while " ABCD " with blanks around it
        // starts a sign-in.
        if (c.message) {
            EXPECT_EQ(d.sync_message, c.message);
            EXPECT_EQ(f.pending_jobs(), 0u);
        } else if (std::string(c.server) == "not a server") {
            ASSERT_TRUE(d.sync_message);
            EXPECT_NE(d.sync_message->find("invalid server address"), std::string::npos) << *d.sync_message;
            EXPECT_EQ(f.pending_jobs(), 0u);
            EXPECT_FALSE(d.connect_pending);
        } else {
            EXPECT_TRUE(d.connect_pending);
            EXPECT_FALSE(d.sync_message);
            EXPECT_EQ(f.pending_jobs(), 1u);
        }
    }
}

TEST(OpenGlobalSettings, PairsOnlyWithADeviceToken) {
    DesktopFixture f;
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    // A leftover focus, so that the reset to 0 shows.
    d.settings_focus = 5;
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::open_global_settings(d, cx); });
    EXPECT_TRUE(d.settings_open);
    EXPECT_EQ(d.settings_focus, 0u);
    EXPECT_FALSE(d.pairing_running);
    EXPECT_TRUE(f.h().window().is_focused(d.focus));
}

} // namespace
