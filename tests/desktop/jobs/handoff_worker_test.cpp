// The handoff worker against the local sync server and a real library: state and reports,
// takeovers of local and remote episodes with their speed and start position, the feed fetched
// for an episode the library lacks, and how the worker ends (stop flag, closed channels, a
// signed-out device) with or without its last report.

#include "core/store/playback.hpp"
#include "core/store/settings.hpp"
#include "core/sync_client/sync_client.hpp"
#include "desktop/jobs/handoff_worker.hpp"
#include "fixtures.hpp"
#include "support/sync_server.hpp"

#include <gtest/gtest.h>

#include <thread>

using desktop::HandoffEvent;
using desktop::HandoffRequest;
using desktop::TakeoverTarget;
using sync_client::SyncErrorKind;
using namespace std::chrono_literals;

namespace {

// The key callback succeeds but holds no key, which is different from a failure to read one.
// Nothing outside the test is asked for a key.
sync_client::FileTokenStore plain_tokens() {
    return sync_client::FileTokenStore(
        [](bool) -> Result<std::optional<std::array<std::uint8_t, 32>>> { return std::optional<std::array<std::uint8_t, 32>>(); });
}

// Show 'a' has a speed override of 1.5 and 'b' has none, which tells the two speed rules apart.
// Show 'n' has no sync id, so its episode cannot be named to the server. An episode's identity
// joins the show's sync id and the publisher id with the character \x1e: 'a1' is the feed address
// of 'a', then \x1e, then 1.
constexpr const char* shows = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, sync_id) VALUES
      ('a', 'https://a.example/feed', 'Alpha', 'https://a.example/feed'),
      ('b', 'https://b.example/feed', 'Beta', 'https://b.example/feed'),
      ('n', 'https://n.example/feed', 'No sync id', NULL);
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current) VALUES
      ('a1', 'a', '1', 'Alpha one', 'https://a.example/1.mp3', '2024-01-01T00:00:00+00:00', '', '', 0, 1),
      ('b1', 'b', '1', 'Beta one', 'https://b.example/1.mp3', '2024-01-02T00:00:00+00:00', '', '', 0, 1),
      ('n1', 'n', '1', 'Unsynced', 'https://n.example/1.mp3', '2024-01-03T00:00:00+00:00', '', '', 0, 1);
    INSERT INTO subscription_settings (subscription_id, playback_speed) VALUES ('a', 1.5);
)sql";

// A signed-in device with everything the worker loop needs, and the test's ends of both channels.
// The thread works on context by reference, so it must be joined before the members go; the
// destructor sees to that.
struct Worker {
    test_support::SyncServer server;
    test_support::ScriptedServer feeds;
    jobs_test::Library library;
    sync_client::FileTokenStore tokens = plain_tokens();
    // Both ends are optional so that a test can reset one and so close its channel while the
    // worker runs.
    std::optional<base::Sender<HandoffRequest>> requests;
    std::optional<base::Receiver<HandoffEvent>> events;
    // The flag and the report slot are shared with the context, so a change made here is seen by
    // the worker.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<desktop::HandoffReportSlot> slot = std::make_shared<desktop::HandoffReportSlot>();
    std::optional<worker::HandoffContext> context;
    std::thread thread;

    // Order matters: signing in writes the configuration that check_configured then reads back as
    // the connection. Failures are thrown because gtest's fatal assertions cannot be used in a
    // constructor.
    Worker() {
        auto signed_in = sync_client::sign_in(library.store, server.url(), server.issue_code(server.default_library()),
                                              tokens, library.path, "desk");
        if (!signed_in) throw std::runtime_error(signed_in.error().full());
        auto done = library.store.db().exec(shows);
        if (!done) throw std::runtime_error(done.error().full());
        auto connection = sync_client::check_configured(library.store, tokens, library.path);
        // Two different failures: the check itself went wrong, or it worked and found no sync
        // configured.
        if (!connection || !*connection) throw std::runtime_error("not configured");
        auto [rtx, rrx] = base::make_channel<HandoffRequest>();
        auto [etx, erx] = base::make_channel<HandoffEvent>();
        requests = std::move(rtx);
        events = std::move(erx);
        // The worker gets the receiving end of the requests and the sending end of the events; the
        // opposite ends stay with the test.
        context.emplace(worker::HandoffContext{std::move(rrx), std::move(etx), **connection, library.path, stop, slot});
    }
    // Dropping the request sender first closes the channel, which ends a loop waiting on it;
    // joining before that would hang. The thread is not joinable when run() was never called or
    // the test has joined it already.
    ~Worker() {
        requests.reset();
        if (thread.joinable()) thread.join();
    }

    // Separate from the constructor so that a test can first change settings, fill the slot or
    // arrange a server fault without racing the worker.
    void run() {
        thread = std::thread([this] { worker::handoff_worker_loop(*context); });
    }
    // Sends one request and takes the next event as its answer, so no earlier event may be left
    // unread, and the request sender must still be held. A worker that stays silent for 20 seconds
    // fails the test by exception.
    HandoffEvent ask(HandoffRequest request) {
        requests->send(std::move(request));
        HandoffEvent event;
        if (events->recv_until(event, std::chrono::steady_clock::now() + 20s) != base::RecvStatus::Value)
            throw std::runtime_error("no event");
        return event;
    }
    // std::get throws if the worker answers with another kind of event, which fails the test as
    // well.
    HandoffEvent::TookOver take(TakeoverTarget target, std::uint64_t id = 1) {
        auto event = ask(HandoffRequest{HandoffRequest::Takeover{std::move(target), id}});
        return std::get<HandoffEvent::TookOver>(std::move(event.event));
    }
    // Signing in adds nothing to this count, so it starts at 0 and covers just what the worker
    // posts.
    std::size_t actions() const { return server.requests_for("/v1/actions").size(); }
    // Needs at least one posted action: back() on an empty list is undefined.
    std::string last_action() const { return server.requests_for("/v1/actions").back().body; }
};

// Local takes its fields in another order than this helper does. The speed matters only with
// keep_speed; otherwise the worker picks the show's or the global one.
TakeoverTarget local(std::string episode, bool keep_speed = false, double speed = 1.0, std::int64_t position = 0) {
    return TakeoverTarget{TakeoverTarget::Local{keep_speed, speed, std::move(episode), position}};
}

// What another device would report as playing. The identity is passed as it stands, so a test can
// also hand in a malformed one.
TakeoverTarget remote(std::string identity, std::uint64_t position = 120000, double speed = 1.0) {
    handoff::NowPlaying np;
    np.episode.identity = std::move(identity);
    np.position_ms = position;
    np.speed = speed;
    np.status = "playing";
    return TakeoverTarget{TakeoverTarget::Remote{std::move(np)}};
}

} // namespace

TEST(HandoffWorker, FetchesStateAndPostsReports) {
    Worker w;
    w.run();
    auto state = std::get<HandoffEvent::State>(w.ask(HandoffRequest{HandoffRequest::FetchState{}}).event);
    ASSERT_TRUE(state.outcome) << state.outcome.error().message;
    // Nobody has reported playback yet, so a successful state without an episode is the expected
    // answer, not an error.
    EXPECT_FALSE(state.outcome->now_playing);

    handoff::PlaybackPresence presence{"ep", "session-1", 4000, 1.25, true};
    auto reported = std::get<HandoffEvent::Reported>(w.ask(HandoffRequest{HandoffRequest::Report{presence}}).event);
    EXPECT_FALSE(reported.failure);
    EXPECT_NE(w.last_action().find("\"playback.report\""), std::string::npos);

    // Out of range, so the worker refuses the presence itself: the failure comes back in the event
    // and the count of posts stays at 1.
    presence.speed = 7;
    reported = std::get<HandoffEvent::Reported>(w.ask(HandoffRequest{HandoffRequest::Report{presence}}).event);
    ASSERT_TRUE(reported.failure);
    EXPECT_EQ(reported.failure->message, "invalid playback presence");
    EXPECT_EQ(w.actions(), 1u) << "a refused presence is not sent";
}

TEST(HandoffWorker, LocalTakeoverSpeedAndStart) {
    struct Case {
        const char* name;
        const char* episode;
        bool keep_speed;
        double given_speed;
        std::int64_t position;
        std::optional<std::int64_t> saved;
        double speed;
        std::int64_t start;
    };
    // The start is the largest of 0, the given position and the saved one: -300 gives 0, 120000
    // with 600000 saved gives 600000, and 120000 with 60000 saved stays 120000. In the first row
    // the given 2.0 is ignored without keep_speed, and the show's 1.5 beats the global 1.25.
    const Case cases[] = {
        {"the show's override wins over the default", "a1", false, 2.0, 0, std::nullopt, 1.5, 0},
        {"no override: the global default", "b1", false, 2.0, 0, std::nullopt, 1.25, 0},
        {"keep_speed: the given speed", "a1", true, 2.0, 5000, std::nullopt, 2.0, 5000},
        {"a negative position starts at 0", "b1", true, 1.0, -300, std::nullopt, 1.0, 0},
        {"a later saved position wins", "b1", true, 1.0, 120000, 600000, 1.0, 600000},
        {"an earlier saved position does not", "b1", true, 1.0, 120000, 60000, 1.0, 120000},
    };
    for (const auto& c : cases) {
        // A fresh worker and library per case, since a takeover or a saved position from one row
        // could alter the start of the next.
        Worker w;
        ASSERT_TRUE(store::set_playback_speed(w.library.store, 1.25));
        // An earlier session is what leaves a saved position behind. It is stored before the
        // worker starts, so the takeover is sure to see it.
        if (c.saved) ASSERT_TRUE(store::start_playback_session(w.library.store, c.episode, "earlier", *c.saved, 1.0));
        w.run();
        auto took = w.take(local(c.episode, c.keep_speed, c.given_speed, c.position), 9);
        ASSERT_TRUE(took.outcome) << c.name << ": " << took.outcome.error().message;
        EXPECT_EQ(took.request_id, 9u);
        const auto& [row, presence] = *took.outcome;
        EXPECT_EQ(row.id, c.episode) << c.name;
        EXPECT_DOUBLE_EQ(presence.speed, c.speed) << c.name;
        EXPECT_EQ(presence.position_ms, c.start) << c.name;
        EXPECT_TRUE(presence.playing);
        EXPECT_EQ(presence.session_id.size(), 36u);
        EXPECT_NE(w.last_action().find("\"playback.takeover\""), std::string::npos) << c.name;
    }
}

TEST(HandoffWorker, TakeoverFailuresWithoutAPost) {
    Worker w;
    w.run();
    struct Case {
        const char* name;
        TakeoverTarget target;
        const char* message;
    };
    // The literal is split after \x1e because a hex escape takes in every hex digit that follows:
    // written together, the 1 would become part of the escape. The last row names an episode the
    // library has, so the speed of 3.5 is what fails it.
    const Case cases[] = {
        {"an episode the library lost", local("gone"), "episode is no longer available"},
        {"an episode without a sync identity", local("n1"), "episode is not synced"},
        {"an identity without its separator", remote("no separator here"), "invalid episode identity"},
        {"the other device's speed is out of range", remote("https://a.example/feed\x1e" "1", 1000, 3.5),
         "invalid playback presence"},
    };
    // One worker serves all the rows, so a failed takeover must leave the loop running. The
    // changing id shows that a failure also carries the id of its own request.
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        auto took = w.take(c.target, ++id);
        EXPECT_EQ(took.request_id, id);
        ASSERT_FALSE(took.outcome) << c.name;
        EXPECT_EQ(took.outcome.error().message, c.message) << c.name;
        // These failures arise on this device without any post, yet they are reported under the
        // kind Server and not as a network failure or a sign-out.
        EXPECT_EQ(took.outcome.error().kind, SyncErrorKind::Server) << c.name;
    }
    EXPECT_EQ(w.actions(), 0u);
    EXPECT_TRUE(w.feeds.requests().empty());
}

TEST(HandoffWorker, ATakeoverInALibraryRemovedMeanwhileFailsWithoutMakingItAgain) {
    Worker w;
    w.run();
    // SQLite in WAL mode keeps -wal and -shm files beside the database, so all three go, as when a
    // library is removed. The worker is already running; its takeover then has to fail at opening
    // the path instead of creating an empty library there.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(w.library.path.string() + suffix);
    auto took = w.take(local("a1"));
    ASSERT_FALSE(took.outcome);
    EXPECT_TRUE(took.outcome.error().message.starts_with("open podcast database: ")) << took.outcome.error().message;
    EXPECT_EQ(took.outcome.error().kind, SyncErrorKind::Server);
    EXPECT_FALSE(std::filesystem::exists(w.library.path));
    EXPECT_EQ(w.actions(), 0u);
}

TEST(HandoffWorker, RemoteTakeoverFetchesAMissingShow) {
    Worker w;
    w.feeds.on("/gamma.xml", jobs_test::rss_reply("Gamma", 2));
    w.run();

    // The identity leads to 'a1' in the library. The other device's 1.75 is kept although the show
    // has an override of 1.5, so playback goes on at the speed it had there.
    auto in_library = w.take(remote("https://a.example/feed\x1e" "1", 120000, 1.75));
    ASSERT_TRUE(in_library.outcome) << in_library.outcome.error().message;
    EXPECT_EQ(in_library.outcome->first.id, "a1");
    EXPECT_DOUBLE_EQ(in_library.outcome->second.speed, 1.75);
    EXPECT_EQ(in_library.outcome->second.position_ms, 120000);
    EXPECT_TRUE(w.feeds.requests().empty()) << "no feed is fetched for an episode the library has";

    const std::string feed = w.feeds.url("/gamma.xml");
    // The part before \x1e is also the address the missing show is fetched from. rss() gives item
    // 1 the guid "Gamma-1" and the title "Gamma 1", so the second of the two episodes is the one
    // taken over.
    auto fetched = w.take(remote(feed + "\x1e" "Gamma-1", 30000), 2);
    ASSERT_TRUE(fetched.outcome) << fetched.outcome.error().message;
    EXPECT_EQ(fetched.outcome->first.title, "Gamma 1");
    EXPECT_EQ(w.feeds.requests_for("/gamma.xml").size(), 1u);

    // The feed has the items 0 and 1 only, so "Gamma-9" cannot be found. That fails the takeover
    // but does not undo the show stored by the one before.
    auto dropped = w.take(remote(feed + "\x1e" "Gamma-9"), 3);
    ASSERT_FALSE(dropped.outcome);
    EXPECT_EQ(dropped.outcome.error().message, "episode is no longer in its feed");
    EXPECT_EQ(w.library.count("SELECT COUNT(*) FROM subscriptions WHERE feed_url = '" + feed + "'"), 1)
        << "the show stays stored";
}

TEST(HandoffWorker, TakeoversAreServedInOrderWithTheirIds) {
    Worker w;
    w.run();
    // Both requests are queued before any event is read; ask() would wait for the first answer and
    // so never have two pending.
    w.requests->send(HandoffRequest{HandoffRequest::Takeover{local("a1"), 4}});
    w.requests->send(HandoffRequest{HandoffRequest::Takeover{local("b1"), 5}});
    auto events = jobs_test::receive(*w.events, 2);
    ASSERT_EQ(events.size(), 2u);
    auto first = std::get<HandoffEvent::TookOver>(events[0].event);
    auto second = std::get<HandoffEvent::TookOver>(events[1].event);
    EXPECT_EQ(first.request_id, 4u);
    EXPECT_EQ(first.outcome->first.id, "a1");
    EXPECT_EQ(second.request_id, 5u);
    EXPECT_EQ(second.outcome->first.id, "b1");
}

TEST(HandoffWorker, ACancelledTakeoverPostsNothing) {
    Worker w;
    w.stop->store(true);
    // Called directly on the test's thread, with the flag set beforehand, so the cancelled state
    // is certain when the takeover begins and no loop is involved.
    auto took = worker::serve_takeover(*w.context, local("a1"), 3);
    ASSERT_FALSE(took.outcome);
    EXPECT_EQ(took.outcome.error().message, "handoff cancelled");
    EXPECT_EQ(w.actions(), 0u);
}

TEST(HandoffWorker, ANetworkFailureOfTheTakeoverReleasesTheSession) {
    Worker w;
    // Set before the worker starts, so it hits the takeover, the first action posted.
    w.server.lose_next("/v1/actions"); // the server acts, the answer is lost
    w.run();
    auto took = w.take(local("a1"));
    ASSERT_FALSE(took.outcome);
    EXPECT_EQ(took.outcome.error().kind, SyncErrorKind::Network);
    // With the answer lost, the worker cannot know whether the server gave it the session, so it
    // also posts a report that it is not playing. The takeover and that report make two. The count
    // is read as soon as the event arrives, so the release has to be posted before the event is
    // sent.
    ASSERT_EQ(w.actions(), 2u);
    EXPECT_NE(w.last_action().find("\"playback.report\""), std::string::npos);
    EXPECT_NE(w.last_action().find("\"playing\":false"), std::string::npos);
}

// Each case ends the loop in its own way, then the posts are counted. The presence left in the
// slot is the last report: it goes out once on every end but the signed-out one, where the server
// no longer accepts the device.
TEST(HandoffWorker, StopsAtTheWakeUpAndPostsTheLastReport) {
    struct Case {
        const char* name;
        std::function<void(Worker&)> end;
        bool reports;
    };
    const Case cases[] = {
        {"stop flag, then the wake-up",
         [](Worker& w) {
             // The flag alone does not wake a worker that waits for a request, hence the message.
             // The flag comes first: the other way round, the worker could serve the request and
             // go back to waiting without having seen it.
             w.stop->store(true);
             w.requests->send(HandoffRequest{HandoffRequest::FetchState{}});
         },
         true},
        {"the root view dropped its end of the requests", [](Worker& w) { w.requests.reset(); }, true},
        {"the root view dropped its end of the events",
         [](Worker& w) {
             // A closed event channel does not wake the worker either; the request gives it a
             // reason to run and find that nobody listens.
             w.events.reset();
             w.requests->send(HandoffRequest{HandoffRequest::FetchState{}});
         },
         true},
        {"a signed-out device",
         [](Worker& w) {
             // Revoked on the server only, so the worker still holds the token and learns of the
             // sign-out from the answer to its first request.
             w.server.revoke_token(w.context->connection.token);
             w.requests->send(HandoffRequest{HandoffRequest::FetchState{}});
             w.requests->send(HandoffRequest{HandoffRequest::FetchState{}}); // never served
         },
         false},
    };
    for (const auto& c : cases) {
        Worker w;
        {
            // The inner block releases the mutex before the worker starts, so the lock cannot
            // stand in the way of its last report.
            std::lock_guard lock(w.slot->mutex);
            w.slot->presence = handoff::PlaybackPresence{"ep", "session-9", 42000, 1.0, false};
        }
        w.run();
        c.end(w);
        // After the join the worker can post nothing more, so the counts below are final. It also
        // leaves the destructor with no thread to wait for.
        w.thread.join();
        EXPECT_EQ(w.actions(), c.reports ? 1u : 0u) << c.name;
        if (c.reports) EXPECT_NE(w.last_action().find("\"position_ms\":42000"), std::string::npos) << c.name;
        if (!c.reports) {
            EXPECT_EQ(w.server.requests_for("/v1/state").size(), 1u) << c.name << ": the second request is not served";
            HandoffEvent event;
            // The worker has ended, but the event it sent before is still queued, so a look
            // without waiting is enough. The device is told why its worker stopped.
            ASSERT_EQ(w.events->try_recv(event), base::RecvStatus::Value) << c.name;
            auto& state = std::get<HandoffEvent::State>(event.event);
            ASSERT_FALSE(state.outcome);
            EXPECT_EQ(state.outcome.error().kind, SyncErrorKind::SignedOut);
        }
    }
}
