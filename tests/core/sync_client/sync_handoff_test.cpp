/*
 * Tests what surrounds a sync pass: the device token file, handing playback from one device to
 * another, positions taken over from other devices, and the walk that enrols a device's remaining
 * libraries in an account. Each test runs against a local model server and temporary folders, and
 * reads back files, tables and recorded requests instead of trusting return values alone. The
 * pairing tests with threads share one pattern: stop the walk at a chosen step, do something else
 * with the libraries meanwhile, release the walk, join it, and only then assert. The step is held
 * by the server, by the key callback of the token store, or by an SQL trigger.
 */
#include "core/libraries/library_lock.hpp"
#include "core/store/damaged_files.hpp"
#include "core/store/feed_store.hpp"
#include "core/store/playback.hpp"
#include "core/sync_client/device_token.hpp"
#include "core/sync_client/handoff.hpp"
#include "core/sync_client/sync_client.hpp"
#include "core/sync_client/sync_pairing.hpp"
#include "core/sync_client/sync_positions.hpp"

#include "support/big_library.hpp"
#include "support/file_size_limit.hpp"
#include "support/held_step.hpp"
#include "support/sql_hook.hpp"
#include "support/sync_server.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

using test_support::SyncServer;
using test_support::TempDir;
namespace fs = std::filesystem;

using Key = std::array<std::uint8_t, 32>;

// The callback offers no key, and the store then writes the token as plain text, as the checks on
// the file's content below show.
sync_client::FileTokenStore plain_store() {
    return sync_client::FileTokenStore([](bool) { return std::optional<Key>(); });
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The suffix is added to the whole file name, so the extension stays and "my.lib.db" does not lose
// a part. A path that ends in a slash has no file name, and a fixed one is used.
TEST(DeviceToken, FilePaths) {
    EXPECT_EQ(sync_client::token_file_path("/data/library.sqlite"), fs::path("/data/library.sqlite.sync-token"));
    EXPECT_EQ(sync_client::token_file_path("/data/my.lib.db"), fs::path("/data/my.lib.db.sync-token"));
    EXPECT_EQ(sync_client::token_file_path("/data/"), fs::path("/data/orbelwick.sync-token"));
}

TEST(DeviceToken, AFullDiskKeepsTheOldTokenAndLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path db = dir / "lib.sqlite";
    auto tokens = plain_store();
    ASSERT_TRUE(tokens.install_device_token(db, "old-token"));
    // Declared outside the block so that the result outlives the size limit. The limit must end
    // before the checks, since it would also hit other writes of this process.
    Result<void> installed;
    {
        test_support::FileSizeLimit full_disk(0);
        installed = tokens.install_device_token(db, "new-token");
    }
    ASSERT_FALSE(installed);
    const fs::path file = sync_client::token_file_path(db);
    // The error names the temporary file: the new token is written beside the old one first, which
    // is why the old one survives a failed write.
    EXPECT_EQ(installed.error().full(),
              fmt::format("install device token file: write {}.tmp: File too large", file.string()));
    // The first star unwraps the result and the second the optional token.
    EXPECT_EQ(**tokens.load_device_token(db), "old-token");
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST(DeviceToken, PlainFormIsOwnerOnlyFromCreation) {
    TempDir dir;
    // The folder "deeper" does not exist yet, so the install has to create it.
    const fs::path db = dir / "deeper" / "lib.sqlite";
    auto tokens = plain_store();
    EXPECT_FALSE(tokens.has_device_token(db));
    ASSERT_TRUE(tokens.install_device_token(db, "first-token"));
    // The second install replaces an existing file, so the mode and content checked below are
    // those of a replacement too.
    ASSERT_TRUE(tokens.install_device_token(db, "secret-token"));
    const fs::path file = sync_client::token_file_path(db);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_all(file), "secret-token");
    EXPECT_EQ(**tokens.load_device_token(db), "secret-token");
    // Only a missing or blank file means no token. A file that holds something else is kept and
    // reported, never taken for a signed-out library.
    struct Row {
        const char* name;
        std::string content;
        std::optional<std::string> token;
        std::string error; // when loading fails
    };
    // The sealed row passes its length because the content begins with a zero byte, at which a
    // string built from the bare literal would end. Of the rows that load, the one with a line
    // break shows that surrounding white space is trimmed from the token.
    for (const Row& row : {Row{"blank", " \n\t ", std::nullopt, ""}, Row{"empty", "", std::nullopt, ""},
                           Row{"line break", "hand-written\n", "hand-written", ""},
                           Row{"not utf-8", "\xff\xfe", std::nullopt,
                               "the device token file does not hold text; sign in again"},
                           Row{"sealed but no key", std::string("\0OWKT1garbage-garbage-garbage-garbage", 36), std::nullopt,
                               "the key store holds no key for the device token; sign in again"}}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << row.content;
        auto loaded = tokens.load_device_token(db);
        if (row.error.empty()) {
            ASSERT_TRUE(loaded) << row.name << ": " << loaded.error().full();
            EXPECT_EQ(*loaded, row.token) << row.name;
        } else {
            ASSERT_FALSE(loaded) << row.name;
            EXPECT_EQ(loaded.error().full(), row.error) << row.name;
            // has_device_token answers with a plain bool, so a file that cannot be loaded looks
            // the same as no token; only loading tells why.
            EXPECT_FALSE(tokens.has_device_token(db)) << row.name;
        }
    }
    fs::remove(file);
    // A folder in the file's place is a read error and not a missing token.
    fs::create_directories(file);
    auto folder = tokens.load_device_token(db);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().full(), "read device token file: Is a directory");
    fs::remove(file);
    // The file is already gone when the first call runs, so both calls show that deleting a
    // missing token succeeds.
    ASSERT_TRUE(tokens.delete_device_token(db));
    ASSERT_TRUE(tokens.delete_device_token(db));
    EXPECT_FALSE(tokens.has_device_token(db));
}

TEST(DeviceToken, EncryptedFormNeedsTheKey) {
    TempDir dir;
    const fs::path db = dir / "lib.sqlite";
    Key key{};
    key[0] = 7;
    // The callback refers to the local key, which must outlive the store.
    sync_client::FileTokenStore keyed([&](bool) { return std::optional<Key>(key); });
    ASSERT_TRUE(keyed.install_device_token(db, "secret-token"));
    const std::string raw = read_all(sync_client::token_file_path(db));
    // The token must not appear in the file's bytes as readable text.
    EXPECT_EQ(raw.find("secret-token"), std::string::npos);
    EXPECT_EQ(**keyed.load_device_token(db), "secret-token");
    // Another user's key, or none at all, reads nothing; a plain file still reads.
    Key other = key;
    // The keys differ in one byte, which is enough for loading to fail.
    other[0] = 8;
    sync_client::FileTokenStore foreign([&](bool) { return std::optional<Key>(other); });
    EXPECT_FALSE(foreign.load_device_token(db));
    EXPECT_FALSE(plain_store().load_device_token(db));
    // This install replaces the sealed file with a plain one. The store with a key reads it as
    // well, so the form is recognised from the file and not from whether a key exists.
    ASSERT_TRUE(plain_store().install_device_token(db, "plain"));
    EXPECT_EQ(**keyed.load_device_token(db), "plain");
}

// A signed-out library with one show and one episode. The members are initialised in this order
// and depend on it: the path needs the folder, and the store needs the path. Two of these hold the
// same show address, publisher id and local id "e1", so an episode on one device can be found on
// the other. The constructor uses EXPECT because a fatal assertion returns, which a constructor
// does not allow.
struct Library {
    TempDir dir;
    fs::path path = dir / "library.sqlite";
    Store s = *Store::open(path);
    sync_client::FileTokenStore tokens = plain_store();
    std::string show;
    Library() {
        show = *store::subscribe(s, "https://shows.example/feed.xml", "Show");
        EXPECT_TRUE(s.db().execute("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url)"
                                   " VALUES ('e1', ?1, 'guid-1', 'T', 'https://shows.example/a.mp3')",
                                   show));
    }
};

TEST(Handoff, IdentitiesStateAndActions) {
    SyncServer server;
    Library a, b;
    for (Library* l : {&a, &b}) {
        ASSERT_TRUE(sync_client::sign_in(l->s, server.url(), server.issue_code(server.default_library()), l->tokens,
                                         l->path, l == &a ? "Laptop" : "Desk"));
    }
    auto ref = **handoff::episode_identity(a.s, "e1");
    // The identity is the show's address and the publisher id with the control character 0x1e
    // between them. The hex escape ends at the "g" because that is no hex digit; a publisher id
    // starting with, say, "a" would be read into the escape.
    EXPECT_EQ(ref.identity, "https://shows.example/feed.xml\x1eguid-1");
    EXPECT_EQ(ref.id.size(), 64u);
    // The identity leads back to a local id in the other library, which is what makes it usable
    // across devices.
    EXPECT_EQ(**handoff::local_episode_for(b.s, ref.identity), "e1");
    // One star here: an identity without the separator is not an error, it just finds no episode.
    EXPECT_EQ(*handoff::local_episode_for(b.s, "no separator"), std::nullopt);

    auto ca = **sync_client::check_configured(a.s, a.tokens, a.path);
    auto cb = **sync_client::check_configured(b.s, b.tokens, b.path);
    // The fields are episode, session, position, speed and playing. An empty session id and a
    // speed of 3.01 are both refused, while the same call with a session and 1.25 goes through.
    EXPECT_FALSE(handoff::post_action(ca, {ref.id, "", 0, 1.0, true}, false));
    EXPECT_FALSE(handoff::post_action(ca, {ref.id, "s", 0, 3.01, true}, false));
    ASSERT_TRUE(handoff::post_action(ca, {ref.id, "sess-a", 5000, 1.25, true}, false));
    auto seen = *handoff::fetch_state(cb);
    ASSERT_TRUE(seen.now_playing);
    EXPECT_EQ(seen.now_playing->device.name, "Laptop");
    // Device b is asking, so the laptop's entry is not marked as the current device.
    EXPECT_FALSE(seen.now_playing->device.current);
    EXPECT_EQ(seen.now_playing->status, "playing");
    EXPECT_EQ(seen.now_playing->position_ms, 5000u);
    // The last argument makes this a takeover. Device b reports its own session as not playing,
    // and the state that a then fetches asks it to pause "sess-a", the session b took over from.
    ASSERT_TRUE(handoff::post_action(cb, {ref.id, "sess-b", 5000, 1.25, false}, true));
    auto paused = *handoff::fetch_state(ca);
    ASSERT_TRUE(paused.pause_request);
    EXPECT_EQ(paused.pause_request->session_id, "sess-a");
    EXPECT_EQ(paused.pause_request->by_device.name, "Desk");
    auto actions = server.requests_for("/v1/actions");
    EXPECT_NE(actions.back().body.find("\"type\":\"playback.takeover\""), std::string::npos);
    // A takeover leaves the playing field out of its body, although the action passed in has one.
    EXPECT_EQ(actions.back().body.find("\"playing\""), std::string::npos);
    EXPECT_NE(actions.front().body.find("\"library\":\"lib-1\""), std::string::npos);
    EXPECT_EQ(server.requests_for("/v1/state").back().target, "/v1/state?library=lib-1");

    struct Row {
        const char* name;
        const char* body;
        bool ok;
    };
    // Replies put in place of the server's own. An empty object is valid and means that nothing is
    // playing; a repeated key and a position of -5 are refused, since positions are unsigned.
    for (const Row& row : {Row{"empty object", "{}", true}, Row{"null", "null", false},
                           Row{"duplicate", "{\"now_playing\": null, \"now_playing\": null}", false},
                           Row{"array form", "[null, null]", true},
                           Row{"negative position",
                               "{\"now_playing\": {\"episode\": {\"id\":\"i\",\"identity\":\"x\",\"title\":\"t\"},"
                               "\"device\": {\"id\":\"d\",\"name\":\"n\",\"current\":false},\"session_id\":\"s\","
                               "\"status\":\"playing\",\"position_ms\":-5,\"speed\":1,\"updated_at_ms\":1}}",
                               false}}) {
        // The reply is set for the next request to this path, so it has to be set again for each
        // row.
        server.fail_next("/v1/state", test_support::HttpReply::text(row.body, "application/json"));
        auto r = handoff::fetch_state(cb);
        EXPECT_EQ(r.has_value(), row.ok) << row.name;
        if (!row.ok) {
            EXPECT_EQ(r.error().message, "invalid playback handoff state") << row.name;
        }
    }
}

TEST(SyncedPositions, OtherDevicesSessionsOnlyWhenNewer) {
    SyncServer server;
    Library a, b;
    for (Library* l : {&a, &b}) {
        ASSERT_TRUE(sync_client::sign_in(l->s, server.url(), server.issue_code(server.default_library()), l->tokens,
                                         l->path, "d"));
    }
    // Both devices settle with the account first, so that the baseline below is taken before any
    // session exists and is 0.
    ASSERT_FALSE(outbox::sync_pass(a.s, a.tokens, a.path).failure);
    ASSERT_FALSE(outbox::sync_pass(b.s, b.tokens, b.path).failure);
    const auto baseline = *outbox::latest_session_rank(b.s, "e1");
    EXPECT_EQ(baseline, 0u);
    ASSERT_TRUE(store::start_playback_session(a.s, "e1", "sess-a", 61000, 1.5));
    // The order matters: a has to push its session before b can pull it.
    ASSERT_FALSE(outbox::sync_pass(a.s, a.tokens, a.path).failure);
    ASSERT_FALSE(outbox::sync_pass(b.s, b.tokens, b.path).failure);
    auto synced = *outbox::synced_position_for_device(b.s, "e1", baseline);
    ASSERT_TRUE(synced);
    EXPECT_EQ(synced->position_ms, 61000);
    EXPECT_EQ(synced->speed, 1.5);
    // A session must rank above the given baseline. With its own rank as the baseline it is no
    // longer offered, so a position is not handed over twice.
    EXPECT_EQ(*outbox::synced_position_for_device(b.s, "e1", synced->rank), std::nullopt);
    // Its own device's session is never handed over.
    EXPECT_EQ(*outbox::synced_position_for_device(a.s, "e1", 0), std::nullopt);

    // The idle time has an exact threshold: 4999 ms gives no choice, 5000 ms does.
    EXPECT_EQ(*outbox::choose_synced_playback(b.s, {.idle_ms = 4999}), std::nullopt);
    auto chosen = *outbox::choose_synced_playback(b.s, {.idle_ms = 5000});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->first.id, "e1");
    // Passing back what was adopted last keeps the same session from being chosen again.
    EXPECT_EQ(*outbox::choose_synced_playback(b.s, {.idle_ms = 5000, .last_adopted = chosen->second}), std::nullopt);
    // A local checkpoint waiting to be pushed holds every synced choice back.
    ASSERT_TRUE(store::start_playback_session(b.s, "e1", "sess-b", 1000, 1.0));
    EXPECT_EQ(*outbox::choose_synced_playback(b.s, {}), std::nullopt);
}

TEST(Pairing, EveryLocalLibraryJoinsTheAccount) {
    SyncServer server;
    // In lower case, while the local library is "Family": the match by name ignores case.
    const std::string family = server.add_library("family");
    TempDir dir;
    auto registry = *libraries::load_registry(dir / "main.sqlite");
    auto second = *libraries::create_library(registry, "Family");
    auto third = *libraries::create_library(registry, "Work");
    auto tokens = plain_store();
    // Only the default library is signed in.
    {
        auto store = *Store::open(dir / "main.sqlite");
        ASSERT_TRUE(
            sync_client::sign_in(store, server.url(), server.issue_code(server.default_library()), tokens,
                                 dir / "main.sqlite", "pc"));
    }
    // Read again after the sign-in, so the walk starts from what is on disk. The count of three is
    // the main library and the two created above.
    registry = *libraries::load_registry(dir / "main.sqlite");
    ASSERT_EQ(registry.libraries.size(), 3u);
    auto unbound = sync_client::join_signed_in_library(registry, server.url(), "pc", tokens);
    ASSERT_TRUE(unbound) << unbound.error().full();
    // The account's two libraries both found a local partner, so none is left to return.
    EXPECT_TRUE(unbound->empty());
    // The checks use a fresh load, which shows that the bindings were saved and not only set in
    // the walk's own copy.
    auto reloaded = *libraries::load_registry(dir / "main.sqlite");
    std::vector<std::optional<std::string>> bound;
    for (const auto& e : reloaded.libraries) {
        bound.push_back(e.server_library_id);
        EXPECT_TRUE(tokens.has_device_token(e.path)) << e.name;
    }
    // "Family" takes the account's "family" by name; "Work" gets a new server library.
    EXPECT_EQ(bound[0], std::optional<std::string>(server.default_library()));
    EXPECT_EQ(bound[1], std::optional<std::string>(family));
    ASSERT_TRUE(bound[2]);
    EXPECT_NE(*bound[2], family);
    EXPECT_NE(*bound[2], server.default_library());
    (void)second;
    (void)third;

    // Without any signed-in library the walk stops at once.
    TempDir empty;
    // This registry lies in an empty folder, so it holds no library with a token from which the
    // walk could reach the account.
    auto none = sync_client::join_signed_in_library(*libraries::load_registry(empty / "main.sqlite"), server.url(),
                                                    "pc", tokens);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no library on this device is signed in; sign in once first");
}

// The walk writes into a library (its enrolment clears the operation log, resets the cursor and
// runs the backfills) only under this process's hold: one that another process holds, or one held
// damaged, is passed over untouched, and the others join.
TEST(Pairing, AWalkPassesOverALibraryItCannotHold) {
    struct Case {
        const char* name;
        // Puts the library in the state under test and returns what must stay alive for it to
        // last: the lock in the first case. The damage is recorded through the database, so the
        // second case returns nothing to keep.
        std::function<std::optional<libraries::LibraryLock>(const fs::path&)> keep;
    };
    const Case cases[] = {
        {"held by another process",
         [](const fs::path& path) {
             // A lock of its own, as another process's would be: this process's hold is refused.
             auto other = libraries::lock_library(path, "another app");
             EXPECT_TRUE(other) << other.error().full();
             return other ? std::optional<libraries::LibraryLock>(std::move(*other)) : std::nullopt;
         }},
        {"held damaged",
         [](const fs::path& path) {
             auto s = *Store::open(path);
             db::hold_damage(s.db(), "row 3 missing from index");
             return std::optional<libraries::LibraryLock>();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncServer server;
        TempDir dir;
        const fs::path main = dir / "main.sqlite";
        auto registry = *libraries::load_registry(main);
        const auto kept = *libraries::create_library(registry, "Work");
        const auto held = *libraries::create_library(registry, "Held");
        auto tokens = plain_store();
        {
            auto store = *Store::open(main);
            ASSERT_TRUE(sync_client::sign_in(store, server.url(), server.issue_code(server.default_library()), tokens, main, "pc"));
        }
        {
            // Its own operations waiting to be pushed, which an enrolment would clear.
            auto store = *Store::open(held.path);
            // Written before the snapshot below, so that the row belongs to the content that must
            // not change.
            ASSERT_TRUE(store.db().exec("INSERT INTO sync_meta (key, value) VALUES ('kept_by_its_holder', '1')"));
        }
        registry = *libraries::load_registry(main);
        // Kept until the end of the loop body; dropping it earlier would release the lock before
        // the walk runs.
        const auto keeper = c.keep(held.path);
        // Taken after the keep step, because marking the damage may itself write to the library.
        const std::string before = test_support::read_file(held.path);
        // SQLite in WAL mode writes to the log file first, so an unchanged database file alone
        // would not show that nothing was written. A missing log counts as empty.
        const std::string log_before = fs::exists(held.path.string() + "-wal") ? test_support::read_file(held.path.string() + "-wal") : "";

        auto paired = sync_client::join_signed_in_library(registry, server.url(), "pc", tokens);
        ASSERT_TRUE(paired) << paired.error().full();
        EXPECT_TRUE(tokens.has_device_token(kept.path)) << "the others join";
        EXPECT_FALSE(tokens.has_device_token(held.path)) << "enrolled behind its holder's back";
        // Comparing inside EXPECT_TRUE keeps the bytes of a whole database out of the failure
        // output.
        EXPECT_TRUE(test_support::read_file(held.path) == before) << "written behind its holder's back";
        const std::string log_after = fs::exists(held.path.string() + "-wal") ? test_support::read_file(held.path.string() + "-wal") : "";
        EXPECT_TRUE(log_after == log_before) << "written behind its holder's back";
    }
}

// Where a test holds the pairing's walk: a request to the account's server, the key store asked
// for the key that seals a token file, or the first operation an enrolment's backfill writes.
enum class HeldAt { Request, KeyStore, Backfill };

// A token store of plain files whose key store, once `armed`, is held at every request for a key
// to seal a token with (each install of a token file).
sync_client::FileTokenStore key_store(const bool& armed, test_support::HeldStep& held) {
    // Both arguments are captured by reference, so arming the store later still takes effect, and
    // both must outlive it. Requests without the create flag pass through, so loading a token is
    // not held.
    return sync_client::FileTokenStore([&armed, &held](bool create) -> Result<std::optional<Key>> {
        if (armed && create) held.wait_here();
        return std::optional<Key>();
    });
}

// Holds the enrolment of the library at `path` inside the transaction of its backfills, once the
// structural one is written.
void hold_backfill(const fs::path& path, test_support::HeldStep& held) {
    // The hook refers to the caller's step, so the caller has to clear it before that step goes
    // out of scope.
    test_support::set_sql_hook([&held] { held.wait_here(); });
    auto store = *Store::open(path);
    // The trigger is stored in the database file, so it remains after this connection closes and
    // fires on the walk's own connection, inside the transaction that inserts the row.
    ASSERT_TRUE(store.db().exec("CREATE TRIGGER hold_backfill AFTER INSERT ON sync_meta"
                                " WHEN NEW.key = 'structural_backfill' BEGIN SELECT test_hook(); END"));
}

// Holds the walk's enrolment of the library at `path` where `at` says; a held request is the
// server's to hold.
void hold_enrolment(HeldAt at, const fs::path& path, bool& armed, test_support::HeldStep& held) {
    if (at == HeldAt::Backfill) hold_backfill(path, held);
    // Set only here, after the tests have signed the main library in through the same token store.
    // Arming earlier would stop that sign-in's own token install, with nobody to release it.
    armed = at == HeldAt::KeyStore;
}

// Signs the library at `path` in to the account's default library.
Result<std::string> sign_in_default(SyncServer& server, const fs::path& path, sync_client::DeviceTokenStore& tokens) {
    auto store = TRY(Store::open(path));
    return sync_client::sign_in(store, server.url(), server.issue_code(server.default_library()), tokens, path, "pc");
}

// A removal while the walk writes into the library itself (it enrols it) is refused, as for a
// refresh: the walk holds the library; once it has ended, the removal takes the library whole.
TEST(Pairing, ALibraryRemovedDuringTheWalkIsNeitherMadeAgainNorEnrolled) {
    // One row per moment at which "Gone" can disappear. A row with neither a held request nor
    // another held step removes it before the walk starts; the others remove it while the walk
    // stands still.
    struct Case {
        const char* name;
        HeldAt at;
        const char* held; // the request the walk waits in while "Gone" is removed; null: removed before
        bool files_only;  // only its files are gone: another process is removing it
        bool gone_first;  // "Gone" comes before "Kept": the held step is its own, and the walk holds it
        std::vector<std::string> listed_after;
    };
    const Case cases[] = {
        {"removed while the account lists its libraries", HeldAt::Request, "/v1/libraries", false, false,
         {"Personal", "Kept"}},
        {"removed while an earlier library enrols", HeldAt::Request, "/v1/devices/sibling", false, false,
         {"Personal", "Kept"}},
        {"its files gone, still listed", HeldAt::Request, nullptr, true, false, {"Personal", "Kept", "Gone"}},
        {"removed while its own code is asked for", HeldAt::Request, "/v1/devices/sibling", false, true,
         {"Personal", "Kept"}},
        {"removed while its own code is redeemed", HeldAt::Request, "/v1/devices", false, true, {"Personal", "Kept"}},
        {"removed while its backfill runs", HeldAt::Backfill, nullptr, false, true, {"Personal", "Kept"}},
        {"removed while the key store seals its token", HeldAt::KeyStore, nullptr, false, true, {"Personal", "Kept"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncServer server;
        test_support::HeldStep held;
        bool armed = false;
        TempDir dir;
        const fs::path main = dir / "main.sqlite";
        auto registry = *libraries::load_registry(main);
        // The creation order is the order of the walk, so it decides whether "Gone" or "Kept" is
        // being enrolled when the step is held.
        const auto first = libraries::create_library(registry, c.gone_first ? "Gone" : "Kept");
        const auto second = libraries::create_library(registry, c.gone_first ? "Kept" : "Gone");
        ASSERT_TRUE(first && second) << (first ? second : first).error().full();
        const auto& kept = c.gone_first ? *second : *first;
        const auto& gone = c.gone_first ? *first : *second;
        auto tokens = key_store(armed, held);
        ASSERT_TRUE(sign_in_default(server, main, tokens));
        registry = *libraries::load_registry(main);
        hold_enrolment(c.at, gone.path, armed, held);

        auto remove = [&]() -> Result<void> {
            if (c.files_only) {
                // The log and shared memory files go with the database, while the registry still
                // lists the library.
                for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(gone.path.string() + suffix);
                return {};
            }
            // The window's own copy removes the library.
            auto window = *libraries::load_registry(main);
            return libraries::remove_library(window, gone.id, "Gone",
                                             [&](const fs::path& p) { return tokens.delete_device_token(p); });
        };
        // Starts as a failure, so a walk that never assigned its result cannot pass for a success.
        Result<std::vector<sync_client::ServerLibrary>> paired = base::fail("not run");
        Result<void> removed;
        if (c.held || c.at != HeldAt::Request) {
            // The hold is set before the thread starts, or the request could slip through first.
            if (c.held) server.hold(c.held);
            std::thread walk([&] { paired = sync_client::join_signed_in_library(registry, server.url(), "pc", tokens); });
            const bool walk_held = c.held ? server.wait_held(c.held, std::chrono::seconds(60))
                                          : held.wait_held(1, std::chrono::seconds(60));
            // A removal waiting for the held walk would wait for ever: it is given a minute.
            auto removing = std::async(std::launch::async, remove);
            const bool removed_while_held = removing.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            // Both kinds of hold are released before the removal's result is fetched. If the
            // removal does wait for the walk, fetching first would block for ever.
            if (c.held) server.release(c.held);
            held.release();
            removed = removing.get();
            walk.join();
            // Asserted only after the join: a fatal assertion returns, and destroying a thread
            // that is still joinable ends the whole process.
            ASSERT_TRUE(walk_held);
            EXPECT_TRUE(removed_while_held) << "the removal waits for the walk";
            // When "Gone" is first, the walk was inside it and held its lock, so the removal is
            // expected to fail with the lock error. The second try comes after the join, when the
            // hold has ended.
            if (c.gone_first && !c.files_only) {
                ASSERT_FALSE(removed) << "removed under the walk's hold";
                EXPECT_TRUE(removed.error().has<libraries::LibraryLockError>()) << removed.error().full();
                removed = remove();
            }
        } else {
            removed = remove();
            paired = sync_client::join_signed_in_library(registry, server.url(), "pc", tokens);
        }
        // Cleared before the held step, which the hook refers to, goes out of scope with this row.
        test_support::set_sql_hook({});
        ASSERT_TRUE(removed) << removed.error().full();
        ASSERT_TRUE(paired) << paired.error().full();

        EXPECT_FALSE(fs::exists(gone.path)) << "the removed library's database is made again";
        EXPECT_FALSE(tokens.has_device_token(gone.path)) << "the removed library is enrolled";
        // Removed before its turn, it is never named to the account (its own request, in the
        // other rows, was on its way already).
        if (!c.gone_first) {
            for (const auto& request : server.requests_for("/v1/devices/sibling")) {
                EXPECT_EQ(request.body.find("Gone"), std::string::npos) << request.body;
            }
        }
        EXPECT_TRUE(tokens.has_device_token(kept.path)) << "the other library still joins";
        std::vector<std::string> names;
        const auto on_disk = *libraries::load_registry(main);
        for (const auto& e : on_disk.libraries) names.push_back(e.name);
        // The names are compared in registry order. The row that deletes only the files keeps
        // "Gone" in the list, since the walk does not tidy the registry.
        EXPECT_EQ(names, c.listed_after);
    }
}

// The window writes the registry on every library switch, create, rename and remove; a library
// being enrolled meanwhile keeps none of them waiting, held in the backfills of its 20,000
// episodes or in the key store's answer for its token file (which may wait on an unlock prompt).
TEST(Pairing, TheWindowWritesTheRegistryWhileALibraryEnrols) {
    // Built once, before the cases, and copied where a case needs it.
    TempDir made;
    const fs::path big_file = made / "big.sqlite";
    {
        // A long-time listener's library: twenty shows of 1,000 episodes (one stored, then
        // copied under new ids, which is quicker), most played, a few current, positions and a
        // queue.
        auto store = *Store::open(big_file);
        ASSERT_TRUE(store::store_feed(store, "https://feeds.example.com/show-0", test_support::big_library_feed(0, 1000)));
        // The temporary tables serve as a template: each round of the loop rewrites the ids in
        // them and inserts the result. They belong to this connection and do not end up in the
        // file.
        ASSERT_TRUE(store.db().exec(
            "CREATE TEMP TABLE show AS SELECT * FROM subscriptions;"
            "CREATE TEMP TABLE show_episodes AS SELECT * FROM episodes;"));
        for (int show = 1; show < 20; ++show) {
            const std::string id = fmt::format("show-{}", show);
            ASSERT_TRUE(store.db().execute(
                "UPDATE show SET id = ?1, feed_url = 'https://feeds.example.com/' || ?1, sync_id = ?1 || '-sync',"
                " title = 'Show ' || ?1",
                id));
            // The row number keeps ids apart within a show and the show id keeps them apart
            // between shows: the first episode of the second show becomes "show-1-1".
            ASSERT_TRUE(store.db().execute("UPDATE show_episodes SET id = ?1 || '-' || rowid, subscription_id = ?1,"
                                           " sync_id = ?1 || '-' || rowid || '-sync'",
                                           id));
            ASSERT_TRUE(store.db().exec("INSERT INTO subscriptions SELECT * FROM show;"
                                        "INSERT INTO episodes SELECT * FROM show_episodes;"));
        }
        // With row numbers 1 to 20,000 this marks 14,000 episodes played, sets current on 800, and
        // makes 400 checkpoints and 10 queue entries. The final checkpoint moves the log into the
        // main file, which is the only file copied later.
        ASSERT_TRUE(store.db().exec(
            "UPDATE episodes SET played = 1 WHERE rowid % 10 >= 3;"
            "UPDATE episodes SET current = 1 WHERE rowid % 50 < 2;"
            "INSERT INTO playback_checkpoints (episode_id, session_id, position_ms, updated_at)"
            " SELECT id, 's', 1000 + rowid, strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-01', '+' || rowid || ' seconds')"
            " FROM episodes WHERE rowid % 50 = 1;"
            "INSERT INTO queue_entries (id, episode_id, position) SELECT 'q' || rowid, id, rowid FROM episodes"
            " WHERE rowid % 2000 = 3;"
            "PRAGMA wal_checkpoint(TRUNCATE)"));
        ASSERT_EQ(*store.db().query_one<std::int64_t>("SELECT count(*) FROM episodes"), 20'000);
    }
    struct Case {
        const char* name;
        HeldAt at;
        bool big; // the 20,000 episodes, else an empty library
    };
    for (const Case& c : {Case{"held in the backfill of 20,000 episodes", HeldAt::Backfill, true},
                          Case{"held in the key store", HeldAt::KeyStore, false}}) {
        SCOPED_TRACE(c.name);
        SyncServer server;
        test_support::HeldStep held;
        bool armed = false;
        TempDir dir;
        const fs::path main = dir / "main.sqlite";
        auto registry = *libraries::load_registry(main);
        const auto big = *libraries::create_library(registry, "Big");
        // Replaces the new, empty database. It has to come before hold_enrolment, whose trigger
        // would be lost with the overwritten file.
        if (c.big) fs::copy_file(big_file, big.path, fs::copy_options::overwrite_existing);
        auto tokens = key_store(armed, held);
        ASSERT_TRUE(sign_in_default(server, main, tokens));
        registry = *libraries::load_registry(main);
        hold_enrolment(c.at, big.path, armed, held);

        Result<std::vector<sync_client::ServerLibrary>> paired = base::fail("not run");
        std::thread walk([&] { paired = sync_client::join_signed_in_library(registry, server.url(), "pc", tokens); });
        const bool walk_held = held.wait_held(1, std::chrono::seconds(120));
        // What the window does on its own thread meanwhile: a switch, a new library, a rename and
        // a removal. Each waiting for the walk would wait for ever: they are given a minute.
        auto writing = std::async(std::launch::async, [&]() -> Result<void> {
            // A registry copy of its own, as the walk is using the other one on its thread.
            auto window = *libraries::load_registry(main);
            TRY(window.set_last_used(big.id));
            const auto fresh = TRY(libraries::create_library(window, "Fresh"));
            TRY(libraries::rename_library(window, big.id, "Big renamed"));
            TRY(libraries::remove_library(window, fresh.id, "Fresh",
                                          [&](const fs::path& p) { return tokens.delete_device_token(p); }));
            return {};
        });
        const bool written_while_held = writing.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        // Released before the writer's result is fetched, so that a writer stuck behind the walk
        // can still finish and the test can report it.
        held.release();
        const auto written = writing.get();
        walk.join();
        test_support::set_sql_hook({});
        // The assertions wait until the thread is joined, for a return with a joinable thread
        // would end the process.
        ASSERT_TRUE(walk_held);
        EXPECT_TRUE(written_while_held) << "the window's registry writes wait for the enrolment";
        ASSERT_TRUE(written) << written.error().full();
        ASSERT_TRUE(paired) << paired.error().full();

        EXPECT_TRUE(tokens.has_device_token(big.path)) << "the library still joins";
        if (c.big) {
            auto store = *Store::open(big.path);
            // There are 400 checkpoints, so more than 400 waiting operations means that something
            // besides the positions was queued as well.
            EXPECT_GT(*store.db().query_one<std::int64_t>("SELECT count(*) FROM sync_outbox"), 400)
                << "the positions and flags of its episodes are told to the account";
        }
        const auto on_disk = *libraries::load_registry(main);
        ASSERT_EQ(on_disk.libraries.size(), 2u);
        // "Fresh" was made and removed again, which leaves the main library and this one. The
        // walk's registry copy dates from before the rename, so the new name and the binding both
        // being present shows that neither writer undid the other's change.
        EXPECT_EQ(on_disk.libraries[1].name, "Big renamed");
        EXPECT_TRUE(on_disk.libraries[1].server_library_id) << "the enrolled library is bound";
        EXPECT_EQ(on_disk.last_used, big.id);
    }
}

TEST(Pairing, ATokenGoesOnlyToTheServerThatIssuedIt) {
    SyncServer other;   // the first library of the registry is signed in here
    SyncServer account; // the library in view is signed in here
    TempDir dir;
    auto registry = *libraries::load_registry(dir / "main.sqlite");
    auto second = *libraries::create_library(registry, "Second");
    auto third = *libraries::create_library(registry, "Third");
    auto tokens = plain_store();
    // Signs a library in to the given server's default library. The two calls below use different
    // servers, which leaves "Third" as the one library without a token.
    auto sign_in = [&](SyncServer& server, const fs::path& path) {
        auto store = *Store::open(path);
        ASSERT_TRUE(sync_client::sign_in(store, server.url(), server.issue_code(server.default_library()), tokens, path,
                                         "pc"));
    };
    // Codes used up in advance move this server's numbering on, so that the two servers do not
    // hand out equal tokens. The check below confirms it; with equal tokens the search through the
    // requests could not tell whose token was sent.
    for (int i = 0; i < 5; ++i) (void)other.issue_code(other.default_library()); // tokens of its own numbering
    sign_in(other, dir / "main.sqlite");
    sign_in(account, second.path);
    const std::string other_token = **tokens.load_device_token(dir / "main.sqlite");
    ASSERT_NE(other_token, **tokens.load_device_token(second.path));

    auto paired = sync_client::join_signed_in_library(registry, account.url(), "pc", tokens);
    ASSERT_TRUE(paired) << paired.error().full();
    // Looks at all requests the account's server received, since the other server's token could be
    // sent with any of them.
    for (const auto& request : account.requests()) {
        EXPECT_NE(request.header("authorization"), std::optional<std::string>("Bearer " + other_token)) << request.line();
    }
    EXPECT_TRUE(tokens.has_device_token(third.path)) << "the unsigned library joins the account asked for";
    auto reloaded = *libraries::load_registry(dir / "main.sqlite");
    // The first library has a token, but for another server, so the walk must neither bind it nor
    // enrol it anew. Its token is compared at the end to show that it was not replaced.
    EXPECT_EQ(reloaded.libraries[0].server_library_id, std::nullopt) << "another server's library is not bound";
    EXPECT_EQ(reloaded.libraries[1].server_library_id, std::optional<std::string>(account.default_library()));
    EXPECT_EQ(**tokens.load_device_token(dir / "main.sqlite"), other_token);
}

} // namespace
