/*
 * Runs the sync client over HTTP against a test server, with one library file per simulated
 * device. A device signs in with a code issued by the server; a pass then pushes its outbox, pulls
 * the operations of others and mirrors the merged state into its tables. Faulty replies are queued
 * with fail_next and hit the next request to a path, so a test must first arrange which request
 * that will be. The recurring check is that a failed pass loses nothing: after later passes the
 * devices hold equal state texts and empty outboxes.
 */
#include "core/services/queue.hpp"
#include "core/store/feed_store.hpp"
#include "core/store/playback.hpp"
#include "core/store/settings.hpp"
#include "core/sync_client/outbox.hpp"
#include "core/sync_client/sync_client.hpp"
#include "sync/sync_json.hpp"

#include "support/sync_server.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using sync_client::SyncErrorKind;
using test_support::HttpReply;
using test_support::SyncServer;
using test_support::TempDir;
namespace state = sync_model::state;

// The address also serves as the show's sync id, which is why keys such as {feed, "guid-3"} name
// an episode on any of the devices.
constexpr const char* feed = "https://shows.example/feed.xml";

// One device: its own library file, plain token files (no key store in tests).
struct Client {
    // Later members depend on earlier ones: the path lies in the directory, the store opens the
    // path. Keep this order, which also closes the store before the directory is removed.
    TempDir dir;
    std::filesystem::path path = dir / "library.sqlite";
    Store s = *Store::open(path);
    // The callback stands in for the key store and yields no key, so tokens are stored without
    // encryption.
    sync_client::FileTokenStore tokens{[](bool) { return std::optional<std::array<std::uint8_t, 32>>(); }};
    std::string show;

    // Passing false gives a device that has never heard of the show, as needed for missing shows
    // and for joining by snapshot.
    explicit Client(bool with_show = true) {
        if (with_show) add_show();
    }
    // Usually runs before sign_in, when there is no device id and so no operation is recorded. The
    // show still reaches the server, because existing content is recorded after enrolment.
    void add_show() {
        show = *store::subscribe(s, feed, "The Show");
        // Row ids and publisher ids are the same on each device. The publisher ids make the sync
        // keys match; the row ids let tests compare table contents directly.
        for (int i = 1; i <= 4; ++i) {
            EXPECT_TRUE(s.db().execute("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url)"
                                       " VALUES (?1, ?2, ?3, 'T', 'https://shows.example/a.mp3')",
                                       fmt::format("e{}", i), show, fmt::format("guid-{}", i)));
        }
    }
    // Without a library name the device joins the server's default library, which is how several
    // clients come to share one log.
    void sign_in(SyncServer& server, const std::string& library = "") {
        auto code = server.issue_code(library.empty() ? server.default_library() : library);
        auto device = sync_client::sign_in(s, server.url(), code, tokens, path, "device");
        ASSERT_TRUE(device) << device.error().full();
    }
    // The time-out of 2 seconds is tied to the slow reply in FaultsLoseNothing, which waits 3
    // seconds. Raising it past that would turn the time-out into a success.
    sync_client::SyncPassReport pass() {
        return outbox::sync_pass(s, tokens, path, {.timeout = std::chrono::milliseconds(2000)});
    }
    // A failure ends only this helper, not the calling test, which goes on with whatever state the
    // devices have.
    void pass_ok() {
        auto report = pass();
        ASSERT_FALSE(report.failure) << report.failure->message;
    }
    state::State merged() { return *outbox::load_state(s); }
    // The stored text: equal states write equal texts.
    std::string merged_text() { return sync_json::state_to_text(merged()); }
    template <class T>
    std::vector<T> column(const char* sql) {
        return *s.db().query_all<T>(sql);
    }
};

// One round is not enough: with a and b, the first pass of a runs before b has pushed, so a can
// take b's operations only in the second round.
void converge(std::vector<Client*> clients) {
    for (int round = 0; round < 2; ++round) {
        for (auto* c : clients) c->pass_ok();
    }
}

TEST(SyncClient, ThreeDevicesConvergeAndMirror) {
    SyncServer server;
    Client a, b, c;
    a.sign_in(server);
    b.sign_in(server);
    c.sign_in(server);
    converge({&a, &b, &c});

    ASSERT_TRUE(store::set_played(a.s, "e1", true));
    ASSERT_TRUE(store::set_subscription_settings(a.s, a.show, {.playback_speed = 1.5, .pinned = true}));
    ASSERT_TRUE(store::start_playback_session(a.s, "e2", "sess-a", 42000, 1.5));
    // The queue of b grows to e2, e3, e4. Moving e4 to the front gives e4, e2, e3, and removing e3
    // leaves e4, e2, which all three devices must show.
    ASSERT_TRUE(queue::add(b.s, "e2"));
    ASSERT_TRUE(queue::add(b.s, "e3"));
    ASSERT_TRUE(queue::add(b.s, "e4"));
    ASSERT_TRUE(queue::move_entry(b.s, "e4", 0));
    ASSERT_TRUE(queue::remove(b.s, "e3"));
    ASSERT_TRUE(store::set_current(c.s, "e4", false));
    converge({&a, &b, &c});

    // State texts are compared as well as tables, since a table could look right while the states
    // behind it differ and diverge later.
    const auto reference = a.merged_text();
    for (Client* client : {&a, &b, &c}) {
        EXPECT_EQ(client->merged_text(), reference);
        EXPECT_EQ(client->column<std::string>("SELECT episode_id FROM queue_entries ORDER BY position"),
                  (std::vector<std::string>{"e4", "e2"}));
        EXPECT_EQ(client->column<std::string>("SELECT id FROM episodes WHERE played = 1"),
                  (std::vector<std::string>{"e1"}));
        EXPECT_EQ(client->column<bool>("SELECT current FROM episodes WHERE id = 'e4'"), (std::vector<bool>{false}));
        EXPECT_EQ(client->column<std::int64_t>("SELECT position_ms FROM playback_checkpoints WHERE episode_id = 'e2'"),
                  (std::vector<std::int64_t>{42000}));
        auto settings = *store::subscription_settings(client->s, client->show);
        EXPECT_EQ(settings.playback_speed, 1.5);
        EXPECT_EQ(settings.pinned, true);
        EXPECT_EQ(*outbox::outbox_count(client->s), 0u);
    }
    // The server merges the same operations by itself and has to reach the same text as the
    // devices.
    EXPECT_EQ(sync_json::state_to_text(server.state(server.default_library())), reference);
}

TEST(SyncClient, MissingShowsAreReportedAfterAPass) {
    SyncServer server;
    Client a;
    Client b(false);
    a.sign_in(server);
    b.sign_in(server);
    a.pass_ok();
    // A show known to the state but absent from the library is reported, not treated as a failure.
    // The pair holds the show's sync id and its title, enough to let the caller fetch it.
    auto report = b.pass();
    ASSERT_FALSE(report.failure);
    ASSERT_EQ(report.missing_shows.size(), 1u);
    EXPECT_EQ(report.missing_shows[0].second, "The Show");
    // Once the show is stored, its episodes take the synced state.
    ASSERT_TRUE(store::set_played(a.s, "e3", true));
    a.pass_ok();
    b.add_show();
    b.pass_ok();
    EXPECT_TRUE(state::played_flag(b.merged(), {report.missing_shows[0].first, "guid-3"}));
}

// The name does more than label a trace: the test loop looks for the prefix "pull" to decide which
// request the reply should hit.
struct Fault {
    const char* name;
    const char* path;
    HttpReply reply;
    SyncErrorKind kind;
};

// Declares the body as JSON whatever it holds, so a client cannot sort out bad answers by content
// type alone.
HttpReply with_body(int status, std::string body) {
    HttpReply r = HttpReply::text(std::move(body), "application/json");
    r.status = status;
    return r;
}

TEST(SyncClient, FaultsLoseNothing) {
    // Announces 400 bytes but sends 16. The part received is valid JSON with a plausible ack, so
    // the client must notice the short body before it believes the content.
    HttpReply truncated = with_body(200, "{\"acked_seq\": 3}");
    truncated.content_length = 400;
    HttpReply slow = with_body(200, "{}");
    slow.head_delay = std::chrono::milliseconds(3000);
    // At 5 MiB the body exceeds the 4 MiB that the client accepts in an answer.
    HttpReply oversized = with_body(200, "[" + std::string(5 * 1024 * 1024, ' ') + "]");
    HttpReply reset = with_body(200, "{\"ops\": [], \"next\": 1, \"more\": false}");
    const HttpReply portal = HttpReply::text("<html>sign in to the network</html>", "text/html");
    // The body itself is a sound pull answer; the fault is that the connection breaks part-way
    // through.
    reset.reset_after = 5;
    // A broken transport counts as Network, while an answer that arrives but cannot be used counts
    // as Server. Two error codes have kinds of their own. The redirect points at another port and
    // is still reported as Server, so it is taken as an answer and not followed.
    const Fault faults[] = {
        {"push 503", "/v1/ops", SyncServer::error_reply(503, "unavailable", "try later"), SyncErrorKind::Server},
        {"push time-out", "/v1/ops", slow, SyncErrorKind::Network},
        {"push truncated", "/v1/ops", truncated, SyncErrorKind::Network},
        {"push wrong device", "/v1/ops", SyncServer::error_reply(400, "wrong_device", "no"), SyncErrorKind::WrongDevice},
        {"push sequence reuse", "/v1/ops", SyncServer::error_reply(409, "sequence_reuse", "no"),
         SyncErrorKind::SequenceReuse},
        {"push redirect", "/v1/ops", HttpReply::redirect(307, "http://127.0.0.1:1/v1/ops"), SyncErrorKind::Server},
        {"pull reset", "/v1/ops", reset, SyncErrorKind::Network},
        {"pull oversized", "/v1/ops", oversized, SyncErrorKind::Server},
        // What a captive portal or a broken proxy answers with status 200.
        {"push html", "/v1/ops", portal, SyncErrorKind::Server},
        {"push null", "/v1/ops", with_body(200, "null"), SyncErrorKind::Server},
        {"pull html", "/v1/ops", portal, SyncErrorKind::Server},
        {"pull null", "/v1/ops", with_body(200, "null"), SyncErrorKind::Server},
        {"pull empty", "/v1/ops", with_body(200, ""), SyncErrorKind::Server},
        {"pull garbage", "/v1/ops", with_body(200, "{\"ops\": [{\"id\""), SyncErrorKind::Server},
        {"pull array", "/v1/ops", with_body(200, "[]"), SyncErrorKind::Server},
    };
    // Server and clients are new for each row, so no queued reply, failure count or log entry
    // carries over to the next fault.
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        SyncServer server;
        Client a, b;
        a.sign_in(server);
        b.sign_in(server);
        converge({&a, &b});
        ASSERT_TRUE(store::set_played(a.s, "e1", true));
        ASSERT_TRUE(queue::add(a.s, "e2"));
        ASSERT_TRUE(store::set_played(b.s, "e4", true));
        b.pass_ok();
        // Pushes and pulls use the same path, and a pass with an empty outbox begins with its
        // pull. So a first sends what it has, and b then adds e3 to give the faulty pull something
        // to miss.
        if (std::string_view(fault.name).starts_with("pull")) {
            // Let a's push through, fault its pull.
            server.fail_next("/v1/ops", SyncServer::error_reply(503, "x", "y"), 0);
            a.pass_ok();
            ASSERT_TRUE(store::set_played(b.s, "e3", true));
            b.pass_ok();
        }
        server.fail_next(fault.path, fault.reply);
        auto failed = a.pass();
        ASSERT_TRUE(failed.failure);
        EXPECT_EQ(failed.failure->kind, fault.kind) << failed.failure->message;
        // The passes before this one succeeded, so this is the first failure in a row and gets the
        // shortest wait.
        EXPECT_EQ(failed.failure->retry_after, std::chrono::seconds(5));
        converge({&a, &b});
        EXPECT_EQ(a.merged_text(), b.merged_text());
        EXPECT_EQ(a.column<std::string>("SELECT id FROM episodes WHERE played = 1 ORDER BY id"),
                  b.column<std::string>("SELECT id FROM episodes WHERE played = 1 ORDER BY id"));
        // Finding e2 exactly once shows that sending the queue operation again after a failed push
        // does not add a second entry.
        EXPECT_EQ(b.column<std::string>("SELECT episode_id FROM queue_entries"), (std::vector<std::string>{"e2"}));
        EXPECT_EQ(*outbox::outbox_count(a.s), 0u);
    }
}

TEST(SyncClient, FaultyPagingEnds) {
    struct Row {
        const char* name;
        HttpReply reply;
        int times;
    };
    // The replies are repeated 1000 times, in effect for ever. Each one asks the client to go on
    // without moving it forward: no next cursor, a snapshot demanded again and again, or a next
    // that is given twice.
    const Row rows[] = {
        {"more without next", with_body(200, "{\"ops\": [], \"more\": true}"), 1000},
        {"snapshot required for ever", SyncServer::error_reply(410, "snapshot_required", "old"), 1000},
        {"duplicate members", with_body(200, "{\"ops\": [], \"next\": 0, \"next\": 0, \"more\": true}"), 1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SyncServer server;
        Client a;
        a.sign_in(server);
        a.pass_ok();
        server.fail_next("/v1/ops", row.reply, row.times);
        // Pushes go through the same path; leave nothing to push.
        auto report = a.pass();
        ASSERT_TRUE(report.failure);
        EXPECT_EQ(report.failure->kind, SyncErrorKind::Server);
        // The bound is loose. It only has to tell a client that gives up after a few requests from
        // one that loops until the queued replies run out.
        EXPECT_LT(server.requests_for("/v1/ops").size(), 20u);
    }
}

TEST(SyncClient, SnapshotRequiredThenCatchUp) {
    SyncServer server;
    Client a, b;
    a.sign_in(server);
    a.pass_ok();
    ASSERT_TRUE(store::set_played(a.s, "e2", true));
    a.pass_ok();
    // After compaction the log can no longer be read from its start. The new device b begins at
    // cursor 0 and therefore has to load the snapshot first.
    server.compact();
    b.sign_in(server);
    b.pass_ok();
    EXPECT_FALSE(server.requests_for("/v1/snapshot").empty());
    // b had the show before it signed in and pushes operations of its own, so a needs one more
    // pass before the two texts can be equal.
    a.pass_ok();
    EXPECT_EQ(b.merged_text(), a.merged_text());
    EXPECT_EQ(b.column<bool>("SELECT played FROM episodes WHERE id = 'e2'"), (std::vector<bool>{true}));
}

// An answer of status 2xx that is not what the client reads is no answer: the pass fails and
// keeps what it had, the outbox and the cursor, and the next pass sends and takes everything.
TEST(SyncClient, AnswersOfTheWrongShapeFailThePassAndMoveNothing) {
    // Names the request whose answer is spoilt. It decides which device runs the faulty pass, what
    // is sent beforehand and which path gets the reply.
    enum class Step { Push, Pull, Snapshot };
    struct Row {
        const char* name;
        Step step;
        HttpReply reply;
        std::string text; // "{top}" stands for the highest seq pushed, "{cursor}" for the cursor
    };
    const std::string push = "the sync server's answer to the push held ";
    const std::string pull = "the sync server's answer to the pull held ";
    const std::string snapshot = "the sync server's answer to the snapshot held ";
    // The messages name the member, what it held and what was expected. Two rows have the right
    // type but an impossible value: an ack of 999 would mark unsent operations as delivered, and a
    // next of 0 would move the cursor back. In rows with a next of 100 and another member missing
    // or wrong, taking the cursor before checking the rest would skip operations.
    const Row rows[] = {
        {"ack beyond what was pushed", Step::Push, with_body(200, "{\"acked_seq\": 999}"),
         push + "\"acked_seq\" 999, above the highest seq pushed ({top})"},
        {"negative ack", Step::Push, with_body(200, "{\"acked_seq\": -1}"),
         push + "\"acked_seq\" as integer `-1`, expected an unsigned integer"},
        {"ack too large for an integer", Step::Push, with_body(200, "{\"acked_seq\": 1e30}"),
         push + "\"acked_seq\" as floating point `1e+30`, expected an unsigned integer"},
        {"fractional ack", Step::Push, with_body(200, "{\"acked_seq\": 1.5}"),
         push + "\"acked_seq\" as floating point `1.5`, expected an unsigned integer"},
        {"ack as text", Step::Push, with_body(200, "{\"acked_seq\": \"2\"}"),
         push + "\"acked_seq\" as a text, expected an unsigned integer"},
        {"no ack", Step::Push, with_body(200, "{}"), push + "no \"acked_seq\""},
        {"ops as text", Step::Pull, with_body(200, "{\"ops\": \"x\", \"next\": \"abc\", \"more\": true}"),
         pull + "\"ops\" as a text, expected a list"},
        {"no ops", Step::Pull, with_body(200, "{\"next\": 100, \"more\": false}"), pull + "no \"ops\""},
        {"next as text", Step::Pull, with_body(200, "{\"ops\": [], \"next\": \"abc\", \"more\": false}"),
         pull + "\"next\" as a text, expected an unsigned integer"},
        {"negative next", Step::Pull, with_body(200, "{\"ops\": [], \"next\": -1, \"more\": false}"),
         pull + "\"next\" as integer `-1`, expected an unsigned integer"},
        {"next below the cursor", Step::Pull, with_body(200, "{\"ops\": [], \"next\": 0, \"more\": false}"),
         pull + "\"next\" 0 below the cursor {cursor}"},
        {"no more", Step::Pull, with_body(200, "{\"ops\": [], \"next\": 100}"), pull + "no \"more\""},
        {"more as text", Step::Pull, with_body(200, "{\"ops\": [], \"next\": 100, \"more\": \"false\"}"),
         pull + "\"more\" as a text, expected true or false"},
        {"snapshot garbage", Step::Snapshot, with_body(200, "{\"cursor\": 1, \"sta"), snapshot + "no JSON"},
        {"snapshot html", Step::Snapshot, HttpReply::text("<html>sign in to the network</html>", "text/html"),
         snapshot + "no JSON"},
        {"snapshot oversized", Step::Snapshot,
         with_body(200, "{\"cursor\": 1, \"pad\": \"" + std::string(5 * 1024 * 1024, 'x') + "\"}"),
         snapshot + "more than 4 MiB"},
        {"snapshot empty", Step::Snapshot, with_body(200, ""), snapshot + "nothing"},
        {"snapshot list", Step::Snapshot, with_body(200, "[]"), snapshot + "JSON that is no object"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SyncServer server;
        Client a, b;
        a.sign_in(server);
        b.sign_in(server);
        a.pass_ok();
        b.pass_ok();
        // a has operations to push; b has one for a to pull.
        ASSERT_TRUE(store::set_played(a.s, "e1", true));
        ASSERT_TRUE(queue::add(a.s, "e2"));
        ASSERT_TRUE(store::set_played(b.s, "e4", true));
        b.pass_ok();
        // Built only for snapshot rows, since a device that has already synced continues from its
        // cursor and would not ask for a snapshot. It has no show, so it brings no content of its
        // own.
        std::optional<Client> fresh;
        if (row.step == Step::Snapshot) fresh.emplace(false);
        Client& device = fresh ? *fresh : a;
        // For a pull or snapshot row, e3 is marked played on b after a has sent its changes. This
        // is the extra operation that the expected list at the end accounts for.
        if (row.step != Step::Push) {
            // Let a's push through: the first request of a's faulty pass is its pull.
            a.pass_ok();
            ASSERT_TRUE(store::set_played(b.s, "e3", true));
            b.pass_ok();
        }
        // Compaction has to wait until both devices have pushed, so that the snapshot holds their
        // operations, and has to precede the first pass of the new device.
        if (row.step == Step::Snapshot) {
            // A device that joins a compacted log starts from a snapshot.
            server.compact();
            fresh->sign_in(server);
        }
        // Measured after sign-in and right before the faulty pass, so a difference later can come
        // from that pass alone.
        const auto outbox_before = *outbox::outbox_count(device.s);
        const auto cursor_before = *outbox::read_cursor(device.s);
        const auto state_before = device.merged_text();
        const auto log_before = server.log_size(server.default_library());
        // An empty outbox gives 0 instead of null. For push rows this is the highest seq sent,
        // which the message about the ack of 999 quotes.
        const auto top = device.column<std::int64_t>("SELECT coalesce(max(seq), 0) FROM sync_outbox").at(0);
        // With nothing waiting to be sent, the later check that the outbox is unchanged would
        // prove nothing.
        if (row.step == Step::Push) ASSERT_GT(outbox_before, 0u);

        server.fail_next(row.step == Step::Snapshot ? "/v1/snapshot" : "/v1/ops", row.reply);
        auto failed = device.pass();
        // Reported without ending the test, so the remaining rows still run; going on with this
        // row would read a failure that is not there.
        if (!failed.failure) {
            ADD_FAILURE() << "a pass that took nothing must not count as done";
            continue;
        }
        EXPECT_EQ(failed.failure->kind, SyncErrorKind::Server);
        std::string text = row.text;
        // The values depend on the run and are filled in here; 5 and 8 are the lengths of the two
        // placeholders.
        if (auto at = text.find("{top}"); at != std::string::npos) text.replace(at, 5, std::to_string(top));
        if (auto at = text.find("{cursor}"); at != std::string::npos) text.replace(at, 8, std::to_string(cursor_before));
        EXPECT_EQ(failed.failure->message, text);
        EXPECT_EQ(*outbox::outbox_count(device.s), outbox_before) << "every operation stays to be sent";
        EXPECT_EQ(*outbox::read_cursor(device.s), cursor_before);
        EXPECT_EQ(device.merged_text(), state_before);
        // The queued reply is given in place of handling the request, so the server took nothing
        // from the failed push. The next pass delivers those operations for the first time.
        EXPECT_EQ(server.log_size(server.default_library()), log_before);

        // The next pass with a sound server sends and takes all of it.
        device.pass_ok();
        b.pass_ok();
        EXPECT_EQ(*outbox::outbox_count(device.s), 0u);
        EXPECT_EQ(device.merged_text(), b.merged_text());
        // e1 was marked on a and e4 on b in all rows, e3 on b in those that fault a pull or a
        // snapshot. The check reads b's tables because the joining device has no episodes to mark.
        const std::vector<std::string> played =
            row.step == Step::Push ? std::vector<std::string>{"e1", "e4"} : std::vector<std::string>{"e1", "e3", "e4"};
        EXPECT_EQ(b.column<std::string>("SELECT id FROM episodes WHERE played = 1 ORDER BY id"), played);
        EXPECT_EQ(b.column<std::string>("SELECT episode_id FROM queue_entries"), (std::vector<std::string>{"e2"}));
    }
}

TEST(SyncClient, PassBookkeeping) {
    SyncServer server;
    Client a;
    // Not enrolled.
    auto report = a.pass();
    ASSERT_TRUE(report.failure);
    EXPECT_EQ(report.failure->kind, SyncErrorKind::NotEnrolled);
    // The stored error is the name of the kind, a colon and the message.
    EXPECT_EQ(*outbox::meta_get(a.s, "sync_last_error"),
              std::optional<std::string>("NotEnrolled: no device identity enrolled"));
    a.sign_in(server);
    // The wait starts at 5 seconds and doubles with each failure in a row: 5, 10, 20, 40, 80, 160.
    // The next would be 320 and is capped at 300, where it stays.
    const std::int64_t expected[] = {5, 10, 20, 40, 80, 160, 300, 300};
    // Eight replies for eight passes: a failing pass must stop at its first bad answer, or the
    // replies would run out before the loop ends.
    server.fail_next("/v1/ops", SyncServer::error_reply(500, "boom", "down"), 8);
    // The pass before enrolment failed as well. Setting the count to 0 makes the series start at 5
    // seconds whatever that failure left behind.
    ASSERT_TRUE(outbox::meta_set(a.s, "sync_fail_count", "0"));
    for (std::int64_t seconds : expected) {
        auto r = a.pass();
        ASSERT_TRUE(r.failure);
        EXPECT_EQ(r.failure->retry_after, std::chrono::seconds(seconds));
        EXPECT_EQ(r.failure->message, "down (boom, HTTP 500)");
    }
    // The queued replies are used up, so this pass succeeds and has to clear the stored error that
    // status reports.
    a.pass_ok();
    auto s = *sync_client::status(a.s, a.tokens, a.path);
    EXPECT_FALSE(s.last_error);
    EXPECT_TRUE(s.has_token);
    // A revoked token signs the library out and deletes its token file.
    auto token = **a.tokens.load_device_token(a.path);
    server.revoke_token(token);
    auto out = a.pass();
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->kind, SyncErrorKind::SignedOut);
    EXPECT_FALSE(a.tokens.has_device_token(a.path));
    // With the token file gone the pass fails with a message of its own that tells the user what
    // to do.
    EXPECT_EQ(a.pass().failure->message, "no device token; sign in again");
    // The token never shows in what the library stores.
    EXPECT_EQ(a.s.db().query_one<std::int64_t>("SELECT count(*) FROM sync_meta WHERE instr(value, ?1) > 0", token),
              0);
}

TEST(SyncClient, ATokenThatCannotBeReadStaysAndThePassSaysWhy) {
    using Key = std::array<std::uint8_t, 32>;
    // Down means the key store gives no answer, WithoutTheKey that it answers but has no key. The
    // user can wait out the first but has to sign in again for the second, so the messages differ.
    enum class KeyStore { Up, Down, WithoutTheKey, OtherKey };
    struct Row {
        const char* name;
        KeyStore key_store;
        std::string text;
    };
    const Row rows[] = {
        {"key store down", KeyStore::Down,
         "the key store is not available, so the device token cannot be read: no answer on the session bus"},
        {"key store without the key", KeyStore::WithoutTheKey,
         "the key store holds no key for the device token; sign in again"},
        {"another key", KeyStore::OtherKey, "the device token cannot be decrypted with this user's key; sign in again"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SyncServer server;
        Client a;
        KeyStore mode = KeyStore::Up;
        // The callback holds a reference to mode, so changing the variable changes what the key
        // store answers without replacing the token store. It is installed before sign_in, while
        // the mode is Up, so that the token is sealed with the key.
        a.tokens = sync_client::FileTokenStore([&](bool) -> Result<std::optional<Key>> {
            Key key{};
            key[0] = 1;
            switch (mode) {
            case KeyStore::Up: return std::optional(key);
            case KeyStore::Down: return base::fail("no answer on the session bus");
            case KeyStore::WithoutTheKey: return std::optional<Key>();
            // A key that differs in one byte is a valid answer from the key store, but it does not
            // open the file sealed at sign-in.
            case KeyStore::OtherKey: key[0] = 2; return std::optional(key);
            }
            return std::optional<Key>();
        });
        a.sign_in(server);
        a.pass_ok();
        const auto file = sync_client::token_file_path(a.path);
        const std::string sealed = test_support::read_file(file);
        mode = row.key_store;
        auto report = a.pass();
        ASSERT_TRUE(report.failure);
        // The kind must not be SignedOut, which goes with deleting the token file. An unreadable
        // token may become readable again.
        EXPECT_EQ(report.failure->kind, SyncErrorKind::Server);
        EXPECT_EQ(report.failure->message, row.text);
        EXPECT_EQ(report.failure->retry_after, std::chrono::seconds(5));
        EXPECT_EQ(test_support::read_file(file), sealed) << "the token file stays as it was";
        // The unchanged file and the returning key are enough for the next pass to succeed, with
        // no new sign-in.
        mode = KeyStore::Up;
        a.pass_ok();
    }
}

TEST(SyncClient, ReEnrolmentWithAnotherIdentityStartsClean) {
    SyncServer first;
    SyncServer second;
    Client a, b;
    a.sign_in(first);
    ASSERT_TRUE(store::set_played(a.s, "e1", true));
    a.pass_ok();
    // Another account whose log already holds operations of another device.
    b.sign_in(second);
    ASSERT_TRUE(store::set_played(b.s, "e3", true));
    b.pass_ok();
    // A cursor above 0 is needed here, otherwise the reset checked after the second sign-in could
    // not be told from a cursor that never moved.
    const auto first_cursor = *outbox::read_cursor(a.s);
    ASSERT_GT(first_cursor, 0u);
    a.sign_in(second);
    // Cursors count positions in one server's log. Keeping the old one would make a skip the
    // operations at the start of the second log, such as b's played write.
    EXPECT_EQ(*outbox::read_cursor(a.s), 0u);
    // This mark goes back to 0 as well, so that episodes already marked played are sent again to
    // the new account; guid-1 in b's state below shows that they are.
    EXPECT_EQ(*outbox::meta_get(a.s, "played_rowid"), std::optional<std::string>("0"));
    // The first pass sends a's content and takes b's, the second brings it to b, and the third
    // lets a catch up with what b may have sent.
    a.pass_ok();
    b.pass_ok();
    a.pass_ok();
    // Nothing of the new account was skipped, and the library's own content reached it.
    EXPECT_TRUE(state::played_flag(a.merged(), {feed, "guid-3"}));
    EXPECT_TRUE(state::played_flag(b.merged(), {feed, "guid-1"}));
    EXPECT_EQ(a.merged_text(), b.merged_text());
}

// Without a kind the request is expected to succeed, and an empty text means that the message is
// not checked.
TEST(SyncClient, RequestFraming) {
    SyncServer server;
    struct Row {
        const char* name;
        HttpReply reply;
        std::optional<SyncErrorKind> kind;
        std::string text;
    };
    // The rows settle what wins when status and code disagree. Status 401 means signed out even
    // with the code wrong_device, but the code sequence_reuse beats status 413. Codes are matched
    // by exact case, so "Unauthorized" with status 500 is an ordinary server error. A body that is
    // not JSON leaves a message with just the status.
    const Row rows[] = {
        {"empty 200", with_body(200, ""), std::nullopt, ""},
        {"404 bare", with_body(404, ""), SyncErrorKind::Server, "sync server error (HTTP 404)"},
        {"502 from a proxy", with_body(502, "<html>bad gateway</html>"), SyncErrorKind::Server,
         "sync server error (HTTP 502)"},
        {"401 wrong device", SyncServer::error_reply(401, "wrong_device", "m"), SyncErrorKind::SignedOut, ""},
        {"schema", SyncServer::error_reply(400, "unsupported_schema", "update"), SyncErrorKind::UpdateRequired,
         "update (unsupported_schema, HTTP 400)"},
        {"413", SyncServer::error_reply(413, "x", "big"), SyncErrorKind::PayloadTooLarge, ""},
        {"413 reuse", SyncServer::error_reply(413, "sequence_reuse", "m"), SyncErrorKind::SequenceReuse, ""},
        {"case", SyncServer::error_reply(500, "Unauthorized", "m"), SyncErrorKind::Server, ""},
        {"redirect", HttpReply::redirect(302, "/elsewhere"), SyncErrorKind::Server, ""},
    };
    const sync_client::SyncClient client(server.url(), std::chrono::milliseconds(2000));
    for (const Row& row : rows) {
        server.fail_next("/v1/libraries", row.reply);
        auto r = sync_client::request(client, "GET", "/v1/libraries", std::string("t"));
        if (!row.kind) {
            ASSERT_TRUE(r) << row.name;
            // At this level an empty answer with status 200 is valid and reads as JSON null; it is
            // the sync pass that insists on content.
            EXPECT_TRUE(r->is_null()) << row.name;
            continue;
        }
        ASSERT_FALSE(r) << row.name;
        EXPECT_EQ(r.error().kind, *row.kind) << row.name;
        if (!row.text.empty()) {
            EXPECT_EQ(r.error().message, row.text) << row.name;
        }
    }
    // The call passes neither token nor body and is expected to fail. What matters is the request
    // that was sent: a POST without fields still carries "{}" and the JSON content type, while the
    // GET requests above have no content type.
    ASSERT_TRUE(sync_client::request(client, "POST", "/v1/devices", std::nullopt).error().message.size());
    auto posted = server.requests_for("/v1/devices").back();
    EXPECT_EQ(posted.body, "{}");
    EXPECT_EQ(posted.header("content-type"), std::optional<std::string>("application/json"));
    EXPECT_FALSE(server.requests_for("/v1/libraries").back().header("content-type"));
}

// Both variables are cleared first so that the caller's environment cannot sway the result, and
// again at the end because the environment is shared with later tests in the process.
TEST(SyncClient, DefaultServerAddressComesFromTheEnvironment) {
    ::unsetenv("ORBELWICK_SYNC_SERVER");
    ::unsetenv("ORBELWICK_ACCOUNT_URL");
    EXPECT_EQ(sync_client::default_server_address(), "https://sync.example.invalid");
    ::setenv("ORBELWICK_ACCOUNT_URL", "https://account.example", 1);
    EXPECT_EQ(sync_client::default_server_address(), "https://account.example");
    ::setenv("ORBELWICK_SYNC_SERVER", " https://sync.example ", 1);
    // With both variables set the sync server wins over the account address, and the spaces around
    // its value are removed.
    EXPECT_EQ(sync_client::default_server_address(), "https://sync.example");
    ::unsetenv("ORBELWICK_SYNC_SERVER");
    ::unsetenv("ORBELWICK_ACCOUNT_URL");
}

TEST(SyncClient, ServerAddresses) {
    struct Row {
        const char* input;
        const char* result; // empty: refused
        const char* error;
    };
    for (const Row& row : {Row{"  https://localhost:8443///  ", "https://localhost:8443", ""},
                           Row{"http://127.0.0.1:9000", "http://127.0.0.1:9000", ""},
                           Row{"http://[::1]/", "http://[::1]", ""}, Row{"http://LOCALHOST", "http://localhost", ""},
                           Row{"https://localhost/sync/", "https://localhost/sync", ""},
                           Row{"http://127.0.0.2", "", "refusing a plain http:// server address except on loopback"},
                           Row{"ftp://localhost", "", "server address must be https (got ftp)"},
                           Row{"localhost:8443", "", "server address must be https (got localhost)"},
                           Row{"", "", "invalid server address"}}) {
        auto r = sync_client::validate_server_address(row.input);
        // Tests the first character: an empty result string marks an address that has to be
        // refused.
        if (*row.result) {
            ASSERT_TRUE(r) << row.input;
            EXPECT_EQ(*r, row.result);
        } else {
            ASSERT_FALSE(r) << row.input;
            EXPECT_EQ(r.error().message(), row.error);
        }
    }
}

} // namespace
