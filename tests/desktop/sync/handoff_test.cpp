// Playback handoff from the root view, against the local sync server with the handoff worker on
// a real thread: when this device's session is reported, another device's playback offered and
// continued here, a pause request obeyed, playback claimed, a signed-out account given up on, and
// the last report at quit. The report decisions on their own as a table.

#include "core/store/playback.hpp"
#include "core/sync_client/handoff.hpp"
#include "core/sync_client/sync_client.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/sync/handoff.hpp"
#include "support/sync_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::testing::DesktopFixture;
using namespace std::chrono_literals;

namespace {

// Loaded into the databases of both devices. The feed address and publisher ids are the same on
// each side, and the tests rely on that: a post about "a1" from one device has to lead to the row
// "a1" on the other.
constexpr const char* shows = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, sync_id) VALUES
      ('a', 'https://a.example/feed', 'Alpha', 'https://a.example/feed');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current) VALUES
      ('a1', 'a', '1', 'Alpha one', 'https://a.example/1.mp3', '2024-01-01T00:00:00+00:00', '', '', 0, 1),
      ('a2', 'a', '2', 'Alpha two', 'https://a.example/2.mp3', '2024-01-02T00:00:00+00:00', '', '', 0, 1);
)sql";

// Fields not set here keep their defaults, so a snapshot counts as playing unless a test pauses
// it, ends it or gives it an error message.
player::AudioSnapshot playing(std::string episode, std::int64_t position, bool paused = false) {
    player::AudioSnapshot s;
    s.episode_id = std::move(episode);
    s.position_ms = position;
    s.paused = paused;
    return s;
}

// Another device of the same account, with the same show.
struct OtherDevice {
    // Declared first because the path is built from it. Members are destroyed in reverse order, so
    // the directory outlives the store whose database lies in it.
    test_support::TempDir dir;
    std::filesystem::path path = dir / "other.sqlite";
    std::optional<Store> store;
    std::optional<sync_client::SyncConnection> connection;

    // The steps depend on each other: signing in ties the database to the account, the episodes
    // must exist before sessions can start on them, and the sync pass sends those sessions up. The
    // connection is taken last, from the configuration the sign-in left behind.
    OtherDevice(test_support::SyncServer& server, const std::string& name) {
        store.emplace(std::move(*Store::open(path)));
        // Both devices use this token store; what differs between them is the database path handed
        // over with it.
        auto& tokens = sync_client::file_token_store();
        EXPECT_TRUE(sync_client::sign_in(*store, server.url(), server.issue_code(server.default_library()), tokens, path, name));
        EXPECT_TRUE(store->db().exec(shows));
        // A checkpoint of each episode, pushed, so the account knows them.
        EXPECT_TRUE(store::start_playback_session(*store, "a1", "other-1", 1000, 1.0));
        EXPECT_TRUE(store::start_playback_session(*store, "a2", "other-2", 1000, 1.0));
        auto report = outbox::sync_pass(*store, tokens, path);
        EXPECT_FALSE(report.failure) << report.failure->message;
        connection = **sync_client::check_configured(*store, tokens, path);
    }
    // Posts name an episode by its handoff identity, not by the local id that the tests use.
    std::string episode_id(const char* local) { return (**handoff::episode_identity(*store, local)).id; }
    // With takeover set, the server also asks the session playing elsewhere to pause; without it
    // the post just announces this playback. The speed of 1.5 differs from the 1.0 of the
    // checkpoints, so a test that finds 1.5 knows it came from the post.
    void post(const char* local, std::string session, std::int64_t position, bool takeover, bool is_playing = true) {
        auto posted = handoff::post_action(*connection, {episode_id(local), std::move(session), position, 1.5, is_playing}, takeover);
        EXPECT_TRUE(posted) << posted.error().message;
    }
    std::optional<handoff::State> state() {
        auto s = handoff::fetch_state(*connection);
        if (!s) return std::nullopt;
        return *s;
    }
};

struct Signed {
    // Declared before the fixture and so destroyed after it: the application still has its server
    // while it is being taken down.
    test_support::SyncServer server;
    DesktopFixture f;

    explicit Signed(const std::string& name = "desk") {
        f.exec(shows);
        // Signing in comes before start(), so the application finds the account already configured
        // when it starts.
        EXPECT_TRUE(sync_client::sign_in(f.library(), server.url(), server.issue_code(server.default_library()),
                                         sync_client::file_token_store(), f.db_path, name));
        f.start();
    }
    // Polls (200 ms of the manual clock each, the jobs on threads) until the condition holds.
    bool poll_until(const std::function<bool()>& done, int polls = 400) {
        // 400 polls are 80 seconds of the manual clock but at least 2 seconds of real time.
        // Intervals of the application pass quickly this way, while the threads still get time to
        // run.
        for (int i = 0; i < polls; ++i) {
            f.poll();
            // A poll may queue new jobs, so they are started in every round. What they bring back
            // usually shows in a later one.
            f.start_jobs_on_threads();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    std::vector<std::string> reports() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests_for("/v1/actions")) out.push_back(r.body);
        return out;
    }
    // Asking uses the commands up: the pause test finds a Pause through this function and later
    // expects none. Commands of other kinds seen on the way are gone for later calls too.
    bool has_command(player::PlayerCommand::Kind kind) {
        for (const auto& c : f.player_commands()) {
            if (c.kind == kind) return true;
        }
        return false;
    }
};

// The report bodies are searched as plain text, so the expected parts depend on JSON written
// without blanks after the colon.
bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

} // namespace

TEST(HandoffReport, Decisions) {
    using desktop::ReportDecision;
    // The "now" of every row. It lies well above zero, so that the earlier times, down to 60
    // seconds before, stay positive.
    const desktop::Instant t0{std::chrono::seconds(1000)};
    struct Case {
        const char* name;
        // Whether the last report said "playing". A difference between this and the present state
        // makes a report go at once, whatever its age.
        bool reported_playing;
        player::AudioSnapshot now;
        std::optional<player::AudioSnapshot> last;
        std::optional<desktop::Instant> reported_at;
        bool report_failed;
        bool send;
        bool playing;
    };
    player::AudioSnapshot moved = playing("e", 5000);
    moved.seek_count = 3;
    // Not marked as paused, so only the ended flag can make the decision say "not playing". The
    // same goes for the error message below.
    player::AudioSnapshot ended = playing("e", 5000);
    ended.ended = true;
    player::AudioSnapshot failed = playing("e", 5000);
    failed.message = "No audio output device";
    // While playing goes on, a report is due 10 seconds after the last: 4 seconds is too early, 10
    // is enough. A paused session stays silent even after 60 seconds, unless its last report
    // failed, and then the same 10 seconds separate the tries. The last row puts the report 5
    // seconds ahead of now; the negative age must not be taken for a long one.
    const Case cases[] = {
        {"first report of a session", false, playing("e", 0), std::nullopt, std::nullopt, false, true, true},
        {"playing, reported 4 s ago", true, playing("e", 4000), playing("e", 0), t0 - 4s, false, false, true},
        {"playing, reported 10 s ago", true, playing("e", 10000), playing("e", 0), t0 - 10s, false, true, true},
        {"a seek while playing goes at once", true, moved, playing("e", 0), t0 - 1s, false, true, true},
        {"pausing goes at once", true, playing("e", 5000, true), playing("e", 5000), t0 - 1s, false, true, false},
        {"paused again is not reported", false, playing("e", 5000, true), playing("e", 5000, true), t0 - 60s, false, false,
         false},
        {"paused after a failed report: retried", false, playing("e", 5000, true), playing("e", 5000, true), t0 - 11s, true,
         true, false},
        {"... but not within 10 s", false, playing("e", 5000, true), playing("e", 5000, true), t0 - 3s, true, false, false},
        {"resuming goes at once", false, playing("e", 5000), playing("e", 5000, true), t0 - 1s, false, true, true},
        {"an ended episode is not playing", true, ended, playing("e", 4000), t0 - 1s, false, true, false},
        {"an error is not playing", true, failed, playing("e", 4000), t0 - 1s, false, true, false},
        {"a report stamped later than now counts as recent", true, playing("e", 4000), playing("e", 4000), t0 + 5s, false,
         false, true},
    };
    for (const auto& c : cases) {
        const ReportDecision out = desktop::decide_report(c.reported_playing, c.now, c.last, c.reported_at, c.report_failed, t0);
        EXPECT_EQ(out.send, c.send) << c.name;
        EXPECT_EQ(out.playing, c.playing) << c.name;
    }
}

TEST(Handoff, WithoutSyncNoWorkerRuns) {
    DesktopFixture f;
    f.exec(shows);
    f.start();
    // The start queues jobs of its own. They are dropped so that the count below covers only what
    // the poll adds.
    f.discard_jobs();
    f.poll();
    EXPECT_FALSE(f.d().handoff.worker);
    EXPECT_EQ(f.pending_jobs(), 0u);
    EXPECT_EQ(desktop::handoff_offer(f.d()), nullptr);
}

TEST(Handoff, ReportsThisDevicesSession) {
    Signed s;
    s.f.publish(playing("a1", 5000));
    // Must hold before going on, as back() on an empty list of reports is undefined.
    ASSERT_TRUE(s.poll_until([&] { return !s.reports().empty(); }));
    EXPECT_TRUE(contains(s.reports().back(), "\"playing\":true"));
    EXPECT_TRUE(contains(s.reports().back(), "\"position_ms\":5000"));

    s.f.publish(playing("a1", 6000, true));
    ASSERT_TRUE(s.poll_until([&] { return contains(s.reports().back(), "\"playing\":false"); }));
    const std::size_t paused_reports = s.reports().size();
    // Twice the 10-second interval at which a playing session would be reported again.
    for (int i = 0; i < 100; ++i) s.f.poll(); // 20 s
    // Real time for a report sent by mistake to reach the server; the manual clock alone would not
    // give the worker's thread a chance to run.
    std::this_thread::sleep_for(100ms);
    s.f.poll();
    EXPECT_EQ(s.reports().size(), paused_reports) << "a paused session is reported once";

    // Another episode: a new session, the old one ended.
    s.f.publish(playing("a2", 0));
    // Two more reports, one that ends the session of "a1" and one that starts the session of "a2".
    ASSERT_TRUE(s.poll_until([&] { return s.reports().size() >= paused_reports + 2; }));
    std::string first_session;
    ASSERT_TRUE(s.f.d().handoff.session);
    EXPECT_EQ(s.f.d().handoff.session->local_episode_id, "a2");
}

TEST(Handoff, OffersAndContinuesAnotherDevicesPlayback) {
    Signed s;
    OtherDevice other(s.server, "phone");
    // Posted without a takeover, so it leads to an offer here and not to a pause.
    other.post("a1", "their-session", 321000, false);
    ASSERT_TRUE(s.poll_until([&] { return desktop::handoff_offer(s.f.d()) != nullptr; }));
    const handoff::NowPlaying* offer = desktop::handoff_offer(s.f.d());
    EXPECT_EQ(offer->device.name, "phone");
    EXPECT_EQ(offer->position_ms, 321000u);

    s.f.update([](Desktop& d, DesktopCx& cx) { desktop::continue_here(d, cx); });
    EXPECT_EQ(s.f.d().status.notice, "Continuing here…");
    EXPECT_EQ(desktop::handoff_offer(s.f.d()), nullptr) << "no offer while the takeover is on its way";
    // Kept outside the loop because a command is handed out once; a second call to
    // player_commands() would not return it again.
    std::optional<player::PlayerCommand> adopt;
    ASSERT_TRUE(s.poll_until([&] {
        for (auto& c : s.f.player_commands())
            if (c.kind == player::PlayerCommand::Kind::Adopt) adopt = std::move(c);
        return adopt.has_value();
    }));
    // The post carried the shared identity of the episode, and it has to be resolved to the row in
    // this device's own library.
    EXPECT_EQ(adopt->row->id, "a1");
    EXPECT_EQ(adopt->position_ms, 321000);
    EXPECT_DOUBLE_EQ(adopt->speed, 1.5);
    EXPECT_FALSE(s.f.d().status.notice) << "the progress notice goes";
    auto theirs = other.state();
    ASSERT_TRUE(theirs && theirs->pause_request);
    // The request names the session and not just the device, so a session started there later
    // would not be paused by it.
    EXPECT_EQ(theirs->pause_request->session_id, "their-session") << "the other device is asked to pause";
}

TEST(Handoff, ObeysAPauseRequestForItsSessionOnce) {
    Signed s;
    // The blanks around and inside the name are deliberate: the notice below must show it trimmed,
    // with the inner run reduced to one blank.
    OtherDevice other(s.server, "  Other \t phone  ");
    s.f.publish(playing("a1", 5000));
    // A takeover can only pause a session the server knows, so this device's first report has to
    // arrive before the other device posts.
    ASSERT_TRUE(s.poll_until([&] { return !s.reports().empty() && s.f.d().audio.episode_id; }));
    other.post("a1", "phone-session", 5000, true);
    ASSERT_TRUE(s.poll_until([&] { return s.has_command(player::PlayerCommand::Kind::Pause); }));
    EXPECT_EQ(s.f.d().status.notice, "Paused: now playing on Other phone");

    // The user resumes here; the same request is still in the state and is not obeyed again.
    s.f.update([](Desktop& d, DesktopCx&) { d.status.notice.reset(); });
    // 12 seconds of the manual clock, with short real pauses so that the worker can fetch the
    // state, old request included, again.
    for (int i = 0; i < 60; ++i) {
        s.f.poll();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_FALSE(s.has_command(player::PlayerCommand::Kind::Pause));
}

TEST(Handoff, ClaimsPlaybackOnlyFromADeviceThatPlays) {
    Signed s;
    OtherDevice other(s.server, "phone");
    other.post("a1", "phone-session", 5000, false, false); // "recent", not playing
    ASSERT_TRUE(s.poll_until([&] { return s.f.d().handoff.now_playing.has_value(); }));
    // Starts as true, so the false expected below must come from the call.
    bool claimed = true;
    // The episode asked for is "a2" while the phone has "a1": what matters for a claim is whether
    // the other device plays, not what it plays.
    s.f.update([&](Desktop& d, DesktopCx& cx) { claimed = desktop::claim_playback_for(d, "a2", d.db_path, cx); });
    EXPECT_FALSE(claimed);
    EXPECT_FALSE(s.f.d().handoff.pending);

    other.post("a1", "phone-session", 6000, false, true);
    // now_playing is already filled from the first post, so the wait has to look at the status to
    // be sure the second one has arrived.
    ASSERT_TRUE(s.poll_until([&] {
        const auto& np = s.f.d().handoff.now_playing;
        return np && np->status == "playing";
    }));
    s.f.update([&](Desktop& d, DesktopCx& cx) { claimed = desktop::claim_playback_for(d, "a2", d.db_path, cx); });
    EXPECT_TRUE(claimed);
    const auto pending = s.f.d().handoff.pending;
    ASSERT_TRUE(pending);
    // A claim ends like an accepted offer, with an Adopt command to the player, and the pending
    // entry is cleared with it.
    EXPECT_TRUE(s.poll_until([&] { return s.has_command(player::PlayerCommand::Kind::Adopt); }));
    EXPECT_FALSE(s.f.d().handoff.pending);
}

TEST(Handoff, ASignedOutDeviceIsGivenUpOn) {
    Signed s;
    // Waits for a worker that has asked for the state at least once and for the first sync to be
    // finished. A pass still running could otherwise meet the revoked token before the handoff
    // worker does.
    ASSERT_TRUE(s.poll_until([&] {
        const Desktop& d = s.f.d();
        return d.handoff.worker && !s.server.requests_for("/v1/state").empty() && d.sync_succeeded_at && !d.sync_running &&
               !d.pairing_running;
    }));
    // No sync runs from here on: a signed-out pass would take the token, and with it the handoff.
    s.f.d().sync_hold = true;
    s.server.revoke_token(s.f.d().handoff.worker->connection->token);
    ASSERT_TRUE(s.poll_until([&] { return s.f.d().handoff.refused.has_value(); }));
    EXPECT_FALSE(s.f.d().handoff.worker);
    // Counted once the worker is gone, so any further request would have to come from a new one.
    const std::size_t asked = s.server.requests_for("/v1/state").size();
    // 10 seconds of the manual clock, in which each poll has the chance to start another worker.
    for (int i = 0; i < 50; ++i) s.f.poll();
    EXPECT_FALSE(s.f.d().handoff.worker) << "no worker for the refused configuration";
    EXPECT_EQ(s.server.requests_for("/v1/state").size(), asked);
}

TEST(Handoff, TheLastReportAtQuit) {
    Signed s;
    s.f.publish(playing("a1", 7000));
    ASSERT_TRUE(s.poll_until([&] { return !s.reports().empty(); }));
    // Not waited for: the report at quit has to take this newer position instead of repeating the
    // 7000 already sent.
    s.f.publish(playing("a1", 9000));
    std::optional<std::thread> report;
    s.f.update([&](Desktop& d, DesktopCx&) { report = desktop::report_playback_at_quit(d); });
    ASSERT_TRUE(report);
    EXPECT_FALSE(s.f.d().player) << "the report thread has the audio worker";
    EXPECT_FALSE(s.f.d().handoff.worker);
    // The thread owns the audio worker by now, so its commands and the last report are complete
    // only after the join.
    report->join();
    std::vector<player::PlayerCommand::Kind> kinds;
    for (const auto& c : s.f.player_commands()) kinds.push_back(c.kind);
    using K = player::PlayerCommand::Kind;
    // Guards the two indexed reads that follow.
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[0], K::Pause) << "playing: paused first";
    EXPECT_EQ(kinds[1], K::Shutdown) << "then the audio worker is shut down";
    const std::string last = s.reports().back();
    // Playback was paused before the report, so the account sees a stopped session at its final
    // position.
    EXPECT_TRUE(contains(last, "\"playing\":false"));
    EXPECT_TRUE(contains(last, "\"position_ms\":9000"));
    std::optional<std::thread> again;
    s.f.update([&](Desktop& d, DesktopCx&) { again = desktop::report_playback_at_quit(d); });
    EXPECT_FALSE(again) << "one report at most";
}

TEST(Handoff, TheQuitReportNeverWaitsLongForTheServer) {
    Signed s;
    s.f.publish(playing("a1", 7000, true));
    ASSERT_TRUE(s.poll_until([&] { return !s.reports().empty(); }));
    test_support::HttpReply slow = test_support::HttpReply::text("{}", "application/json");
    // Twice as long as the wait below, so a report that waited for the answer would fail the test.
    slow.head_delay = 20s;
    // Set after the first report has arrived, and the session is paused, so the next action the
    // server sees is the one sent at quit.
    s.server.fail_next("/v1/actions", slow);
    std::optional<std::thread> report;
    s.f.update([&](Desktop& d, DesktopCx&) { report = desktop::report_playback_at_quit(d); });
    ASSERT_TRUE(report);
    // A thread's join has no time limit, so it runs in a task whose future can be waited on for a
    // limited time. The future's destructor waits for the join to finish, so the report thread
    // never outlives the objects it uses, even when the expectation fails.
    auto done = std::async(std::launch::async, [&] { report->join(); });
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready) << "the report gives up on a server that does not answer";
}
