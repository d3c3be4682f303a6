// The sync tick: when the next run starts, as a table of (state, now); what a connection's answer
// does to the sync state (by its source and its sign-in), and what a run's result does (holds,
// unreachable series, the retry floor, shows queued for refresh, reloads).

#include "core/sync_client/sync_client.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/jobs/account_results.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/sync/sync_tick.hpp"

#include <gtest/gtest.h>

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::Instant;
using desktop::SyncSchedule;
using desktop::SyncScheduleState;
using desktop::testing::DesktopFixture;
using sync_client::SyncErrorKind;
using namespace std::chrono_literals;

namespace {

// The attempt matters for browser answers, which are matched against the current sign-in; pasted
// codes leave it at 0.
worker::ConnectResult failed(std::string text, worker::ConnectSource source, std::uint64_t attempt = 0) {
    return worker::ConnectResult{Error(std::move(text)), source, attempt};
}

// Without a retry delay the failure leaves the wait to the desktop, which RunResults expects to be
// 30 s.
worker::SyncResult failure(SyncErrorKind kind, std::optional<std::chrono::seconds> retry = std::nullopt) {
    worker::SyncResult r;
    r.failure = sync_client::SyncFailure{"it failed", retry, kind};
    return r;
}

desktop::BrowserSignIn sign_in(std::uint64_t attempt) {
    desktop::BrowserSignIn s;
    s.browser_url = "https://account.example/connect";
    s.attempt = attempt;
    return s;
}

} // namespace

TEST(SyncSchedule, Table) {
    const Instant now{std::chrono::seconds(10000)};
    // The base state can sync and started a run 1 s ago, so nothing is due yet; each case then
    // changes only the fields it is about. The instant is spelled out again because this lambda
    // captures nothing.
    auto with = [](auto f) {
        SyncScheduleState s;
        s.can_sync = true;
        s.started_at = Instant{std::chrono::seconds(10000)} - 1s;
        f(s);
        return s;
    };
    struct Case {
        const char* name;
        SyncScheduleState state;
        SyncSchedule expected;
    };
    // A missing token, a working run, a hold or a retry time still ahead each block a start,
    // whatever else is due. Otherwise a run starts when there was none before, when a change is at
    // least 3 s old, when the audio worker waits, or when the last start is 30 s back while
    // playing and 60 s back while idle. A retry time equal to now no longer blocks: with the last
    // start 90 s ago, the run starts. A change stamped 5 s ahead has a negative age and must not
    // count as old enough.
    const Case cases[] = {
        {"first run since start-up", with([](auto& s) { s.started_at.reset(); }), SyncSchedule::Start},
        {"no library has a token", with([](auto& s) { s.can_sync = false, s.started_at.reset(); }), SyncSchedule::Wait},
        {"a run is working", with([](auto& s) { s.running = true, s.started_at.reset(); }), SyncSchedule::Wait},
        {"held", with([](auto& s) { s.hold = true, s.started_at.reset(); }), SyncSchedule::Wait},
        {"a change 3 s old", with([&](auto& s) { s.change_at = now - 3s; }), SyncSchedule::Start},
        {"a change 2.9 s old", with([&](auto& s) { s.change_at = now - 2900ms; }), SyncSchedule::Wait},
        {"a change stamped later than now", with([&](auto& s) { s.change_at = now + 5s; }), SyncSchedule::Wait},
        {"playing: 30 s after the last start", with([&](auto& s) { s.playing = true, s.started_at = now - 30s; }),
         SyncSchedule::Start},
        {"playing: 29 s after", with([&](auto& s) { s.playing = true, s.started_at = now - 29s; }), SyncSchedule::Wait},
        {"idle: 30 s is not enough", with([&](auto& s) { s.started_at = now - 30s; }), SyncSchedule::Wait},
        {"idle: 60 s", with([&](auto& s) { s.started_at = now - 60s; }), SyncSchedule::Start},
        {"the retry time is a floor", with([&](auto& s) { s.started_at = now - 90s, s.retry_at = now + 1s; }),
         SyncSchedule::Wait},
        {"the retry time has passed", with([&](auto& s) { s.started_at = now - 90s, s.retry_at = now; }), SyncSchedule::Start},
        {"a passed retry alone starts nothing", with([&](auto& s) { s.started_at = now - 10s, s.retry_at = now - 5s; }),
         SyncSchedule::Wait},
        {"the audio worker waits", with([](auto& s) { s.gate_fired = true; }), SyncSchedule::Start},
        {"the audio worker waits, but held", with([](auto& s) { s.gate_fired = true, s.hold = true; }), SyncSchedule::Wait},
        {"the audio worker waits, before the retry", with([&](auto& s) { s.gate_fired = true, s.retry_at = now + 1s; }),
         SyncSchedule::Wait},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::sync_schedule(c.state, now), c.expected) << c.name;
}

TEST(SyncTick, FirstPollWithSyncOnStartsARun) {
    DesktopFixture f;
    // Installed before start, so the desktop comes up with a library that can sync; with no
    // earlier run to wait for, the first poll starts one at once.
    ASSERT_TRUE(sync_client::file_token_store().install_device_token(f.db_path, "token"));
    f.start();
    f.discard_jobs();
    f.poll();
    EXPECT_TRUE(f.d().sync_running);
    EXPECT_TRUE(f.d().sync_started_at);
    EXPECT_EQ(f.pending_jobs(), 1u);
}

TEST(SyncTick, ConnectionAnswers) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    // Takes the way of a real answer: into the channel, then picked up by the next poll.
    auto send = [&](worker::ConnectResult r) {
        d.connect_channel.sender().send(std::move(r));
        f.poll();
    };

    // A paste's failure: its guard goes, its whole chain shows.
    d.connect_pending = true;
    // The context added last comes first in the shown text, followed by the cause.
    send(worker::ConnectResult{Error("the sync server said no").context("enrol device"), worker::ConnectSource::Pasted, 0});
    EXPECT_FALSE(d.connect_pending);
    EXPECT_EQ(d.sync_message, "enrol device: the sync server said no");

    // A listener left behind answers while a paste runs and a new sign-in waits: nothing changes.
    d.connect_pending = true;
    d.sync_message.reset();
    // The waiting sign-in is attempt 2 and both answers below carry 1, so they are dropped:
    // neither ends the sign-in nor shows its text.
    d.browser_sign_in.emplace(sign_in(2));
    send(failed("Cancelled.", worker::ConnectSource::Browser, 1));
    send(failed("No answer from the browser within 10 minutes.", worker::ConnectSource::Browser, 1));
    EXPECT_TRUE(d.connect_pending) << "the paste still runs";
    ASSERT_TRUE(d.browser_sign_in);
    EXPECT_EQ(d.browser_sign_in->attempt, 2u);
    EXPECT_FALSE(d.sync_message);

    // The current sign-in gives up: it ends, its listener is told to stop, the text shows.
    auto cancel = d.browser_sign_in->cancel;
    send(failed("No answer from the browser within 10 minutes.", worker::ConnectSource::Browser, 2));
    EXPECT_FALSE(d.browser_sign_in);
    // Read through the copy taken before the answer, because the sign-in that held the flag is
    // gone by now.
    EXPECT_TRUE(cancel->load());
    EXPECT_EQ(d.sync_message, "No answer from the browser within 10 minutes.");
    // The guard belongs to the paste, so a browser answer leaves it set even when it ends the
    // current sign-in.
    EXPECT_TRUE(d.connect_pending);
}

TEST(SyncTick, AConnectionOpensTheSyncSection) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    // Each field gets a leftover value that a successful connection has to clear, so the checks
    // below can tell a reset from a field that was empty all along.
    d.sync_message = "old";
    d.sync_paste_open = true;
    d.turn_off_confirm = true;
    d.sync_hold = true;
    d.sync_failure = sync_client::SyncFailure{"x", std::nullopt, SyncErrorKind::Server};
    d.browser_sign_in.emplace(sign_in(1));
    // The answer carries no token, only the absence of an error. has_token turns true because the
    // status is read again and finds this one.
    ASSERT_TRUE(sync_client::file_token_store().install_device_token(f.db_path, "token"));
    f.discard_jobs();
    d.connect_channel.sender().send(worker::ConnectResult{std::nullopt, worker::ConnectSource::Browser, 1});
    f.poll();
    EXPECT_TRUE(d.sync_status.has_token);
    EXPECT_FALSE(d.sync_message);
    EXPECT_FALSE(d.sync_paste_open);
    EXPECT_FALSE(d.turn_off_confirm);
    EXPECT_FALSE(d.sync_hold);
    EXPECT_FALSE(d.sync_failure);
    EXPECT_FALSE(d.browser_sign_in);
    EXPECT_TRUE(d.settings_open);
    EXPECT_EQ(d.settings_focus, desktop::sync_focus_offset(d));
    EXPECT_TRUE(d.sync_running) << "a run starts";
    // A lower bound, since the connection may queue other jobs beside the run.
    EXPECT_GE(f.pending_jobs(), 1u);
    EXPECT_EQ(f.h().platform().activations, 1);
}

TEST(SyncTick, RunResults) {
    DesktopFixture f;
    // Present before start, so the desktop already knows this feed as a subscription when the
    // results name it.
    f.exec(R"sql(INSERT INTO subscriptions (id, feed_url, title) VALUES ('a', 'https://a.example/feed', 'A');)sql");
    f.start();
    auto& d = f.d();
    auto send = [&](worker::SyncResult r) {
        // Set as if a run were working, so that each result can be seen to end it.
        d.sync_running = true;
        d.sync_channel.sender().send(std::move(r));
        f.poll();
    };
    (void)f.player_commands();

    // Three network failures in a row keep the first instant; another kind ends the series.
    send(failure(SyncErrorKind::Network, 5s));
    const auto first = d.sync_unreachable_since;
    ASSERT_TRUE(first);
    EXPECT_EQ(d.sync_retry_at, d.now() + 5s);
    EXPECT_FALSE(d.sync_running);
    // The clock moves between failures; if a later one overwrote the first instant, the comparison
    // below would differ by 1 or 2 s.
    f.advance(1s);
    send(failure(SyncErrorKind::Network));
    f.advance(1s);
    send(failure(SyncErrorKind::Network));
    EXPECT_EQ(d.sync_unreachable_since, first);
    EXPECT_EQ(d.sync_retry_at, d.now() + 30s) << "no delay given: 30 s";
    // An answer from the server, even a failure, shows it was reached: the unreachable series
    // ends, and this kind sets no hold.
    send(failure(SyncErrorKind::Server));
    EXPECT_FALSE(d.sync_unreachable_since);
    EXPECT_FALSE(d.sync_hold);

    // A failure that needs the user holds every automatic run.
    for (auto kind : {SyncErrorKind::SignedOut, SyncErrorKind::UpdateRequired, SyncErrorKind::SequenceReuse,
                      SyncErrorKind::WrongDevice}) {
        // The 5 s delay is given on purpose: a hold is set even when the failure names a retry
        // time.
        send(failure(kind, 5s));
        EXPECT_TRUE(d.sync_hold);
        ASSERT_TRUE(d.sync_failure);
        EXPECT_EQ(d.sync_failure->kind, kind);
    }

    // A success clears it all; shows that arrived by sync are queued once.
    worker::SyncResult ok;
    // Of three entries one feed is queued: A is subscribed already, and the second B repeats the
    // first.
    ok.missing_shows = {{"https://a.example/feed", "A"}, {"https://b.example/feed", "B"}, {"https://b.example/feed", "B"}};
    send(ok);
    EXPECT_TRUE(d.sync_succeeded_at);
    EXPECT_FALSE(d.sync_hold);
    EXPECT_FALSE(d.sync_failure);
    EXPECT_FALSE(d.sync_retry_at);
    EXPECT_TRUE(d.sync_queued_feeds.contains("https://b.example/feed"));
    EXPECT_FALSE(d.sync_queued_feeds.contains("https://a.example/feed")) << "already a subscription";
    worker::SyncResult again;
    again.missing_shows = {{"https://b.example/feed", "B"}, {"https://c.example/feed", "C"}};
    // C counts as being refreshed, and B is still queued from the result before, so the queue must
    // stay at one entry.
    d.feeds_in_flight.insert("https://c.example/feed");
    send(again);
    EXPECT_EQ(d.sync_queued_feeds.size(), 1u) << "queued or refreshing already";

    bool refreshed = false;
    // Other commands may stand beside it, so the whole list is searched for a Refresh.
    for (const auto& c : f.player_commands()) refreshed |= c.kind == player::PlayerCommand::Kind::Refresh;
    EXPECT_TRUE(refreshed) << "the audio worker re-reads the synced state";

    // With operations applied the library is read again and a full artwork pass is asked for.
    d.artwork_covered_ids.insert("x");
    worker::SyncResult applied;
    // A count above zero is what sets this result apart from the successes before it, which
    // applied no operations.
    applied.applied = 3;
    send(applied);
    EXPECT_TRUE(d.artwork_covered_ids.empty());
}
