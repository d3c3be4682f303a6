/*
 * Runs the download and background refresh workers against a scripted HTTP server and library
 * databases on disk, then reads the records, the files and the request log to see what they did.
 * The workers report through a channel: a test makes it, starts a worker or calls its thread
 * function directly, and collects from the receiving end. After a direct call the message is
 * already waiting. DownloadLibrary is one library with queued episodes, Libraries a registry with
 * several. The refresh tests that fill a library close their store before the run and open it
 * afresh to look at the outcome.
 */
#include "desktop/jobs/downloads.hpp"

#include "core/downloads/records.hpp"
#include "core/store/feed_store.hpp"
#include "fixtures.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using test_support::HttpReply;
using test_support::ScriptedServer;
using worker::BackgroundRefreshDone;
using worker::DownloadResult;

struct DownloadLibrary : jobs_test::Library {
    // Can be built from dir because the base class is constructed before the members of this one.
    fs::path media = dir / "media";
    DownloadLibrary() {
        exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('show', 'https://feeds.example/show', 'Show')");
    }
    // Adds an episode and queues its download, so a record exists for status() to read. The ID
    // also serves as publisher ID and title.
    void episode(const std::string& id, const std::string& url) {
        exec("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url) VALUES (?1, 'show', ?1, ?1, ?2)",
             id, url);
        ASSERT_TRUE(downloads::queue_download(store, id));
    }
    // Only for an episode that was queued: both the result and the optional record inside it are
    // taken as present.
    downloads::DownloadStatus status(const std::string& id) { return (*downloads::download_record(store, id))->status; }
    worker::DownloadRequest request(const std::string& id, std::shared_ptr<downloads::DownloadProgressMap> progress) {
        return {path, id, media, std::move(progress), {}};
    }
};

TEST(DownloadWorker, OneResultAndNoProgressLeftBehind) {
    ScriptedServer server;
    server.on("/e1.mp3", HttpReply::text(std::string(70'000, 'a'), "audio/mpeg"));
    DownloadLibrary lib;
    lib.episode("e1", server.url("/e1.mp3"));
    // The server has no script for this path and answers 404, which makes this the failing
    // download.
    lib.episode("e2", server.url("/e2.mp3"));
    auto progress = std::make_shared<downloads::DownloadProgressMap>();
    auto [tx, rx] = base::make_channel<DownloadResult>();
    ASSERT_TRUE(worker::start_download_thread(worker::spawn_thread, tx, lib.request("e1", progress)));
    ASSERT_TRUE(worker::start_download_thread(worker::spawn_thread, tx, lib.request("e2", progress)));
    auto results = jobs_test::receive(rx, 2);
    ASSERT_EQ(results.size(), 2u);
    std::map<std::string, std::optional<Error>> by_id;
    // The two threads may finish in either order, so results are looked up by episode and not by
    // position.
    for (auto& r : results) by_id[r.episode_id] = r.error;
    // Checked before the lookups below, because operator[] would add a missing episode with an
    // empty error, and that reads as a success.
    ASSERT_TRUE(by_id.contains("e1") && by_id.contains("e2"));
    EXPECT_FALSE(by_id["e1"]) << by_id["e1"]->full();
    ASSERT_TRUE(by_id["e2"]);
    EXPECT_EQ(by_id["e2"]->full(), "audio server returned HTTP 404");
    // Looked at right after the second result, so a worker has to clear its progress before it
    // sends.
    EXPECT_TRUE(progress->snapshot().empty());
    EXPECT_EQ(lib.status("e1"), downloads::DownloadStatus::Ready);
    EXPECT_EQ(lib.status("e2"), downloads::DownloadStatus::Failed);

    // A ready file is verified and kept: no second request.
    worker::download_thread(tx, lib.request("e1", progress));
    auto again = jobs_test::drain(rx);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_FALSE(again[0].error);
    EXPECT_EQ(server.requests_for("/e1.mp3").size(), 1u);
}

TEST(DownloadWorker, NoThreadIsADownloadErrorAndClearsTheProgress) {
    DownloadLibrary lib;
    lib.episode("e1", "https://cdn.example/e1.mp3");
    auto progress = std::make_shared<downloads::DownloadProgressMap>();
    // An entry is put there first, so that an empty map at the end shows it was removed and not
    // merely never added.
    progress->publish("e1", {100, 10});
    auto [tx, rx] = base::make_channel<DownloadResult>();
    ASSERT_FALSE(worker::start_download_thread(jobs_test::refuse, tx, lib.request("e1", progress)));
    auto results = jobs_test::drain(rx);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].episode_id, "e1");
    ASSERT_TRUE(results[0].error);
    EXPECT_EQ(results[0].error->full(), "start worker thread: Resource temporarily unavailable");
    EXPECT_TRUE(progress->snapshot().empty());
    EXPECT_EQ(lib.status("e1"), downloads::DownloadStatus::Pending) << "nothing was started";
}

// A registry with the library in view and two others, one of them with a database that is gone.
struct Libraries {
    test_support::TempDir dir;
    fs::path primary = dir / "orbelwick.sqlite";
    libraries::LibraryRegistry registry;
    libraries::LibraryEntry other, broken;

    // The primary database is created and closed before the registry is loaded from its path. Both
    // other libraries are then registered through that registry.
    Libraries() {
        { auto s = jobs_test::open_store(primary); }
        registry = *libraries::load_registry(primary);
        other = *libraries::create_library(registry, "Other");
        broken = *libraries::create_library(registry, "Broken");
        // With only the file deleted, opening might create a new database. A folder in its place
        // makes the open fail.
        fs::remove(broken.path);
        fs::create_directories(broken.path); // a folder where the database should be
    }
    Store open_other() { return jobs_test::open_store(other.path); }
};

TEST(BackgroundRefresh, StoresOtherLibrariesFeedsAndTwoPendingDownloads) {
    ScriptedServer server;
    server.on("/show.xml", jobs_test::rss_reply("Elsewhere", 3));
    // Three downloads are queued although a run takes two, so the third shows the limit.
    for (int i = 0; i < 3; ++i) server.on(fmt::format("/d{}.mp3", i), HttpReply::text("audio bytes", "audio/mpeg"));
    Libraries libs;
    {
        // The inner block closes this store before the worker opens the same database.
        Store s = libs.open_other();
        ASSERT_TRUE(store::subscribe(s, server.url("/show.xml"), "Elsewhere"));
        ASSERT_TRUE(store::subscribe(s, server.url("/missing.xml"), "Missing"));
        // The feed address of this subscription cannot be reached, so along with the missing feed
        // above there are two failing refreshes, and neither may leave an error behind.
        ASSERT_TRUE(s.db().execute("INSERT INTO subscriptions (id, feed_url, title) VALUES ('dl', 'https://x.example/f', 'D')"));
        for (int i = 0; i < 3; ++i) {
            const std::string id = fmt::format("d{}", i);
            ASSERT_TRUE(s.db().execute("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url) "
                                       "VALUES (?1, 'dl', ?1, ?1, ?2)",
                                       id, server.url("/" + id + ".mp3")));
            ASSERT_TRUE(downloads::queue_download(s, id));
        }
    }
    auto [tx, rx] = base::make_channel<BackgroundRefreshDone>();
    // The broken library comes first, so results in the other one prove that the run goes on after
    // a library it cannot open.
    worker::BackgroundRefreshRequest request{libs.primary, {libs.broken, libs.other}, {}};
    worker::background_refresh_thread(tx, request);
    EXPECT_EQ(jobs_test::drain(rx).size(), 1u);

    Store s = libs.open_other();
    EXPECT_EQ(*s.db().query_one<std::int64_t>("SELECT COUNT(*) FROM episodes e JOIN subscriptions sub ON "
                                              "sub.id = e.subscription_id WHERE sub.title = 'Elsewhere'"),
              3);
    EXPECT_EQ(*s.db().query_one<std::int64_t>("SELECT COUNT(*) FROM feed_refresh_state WHERE error IS NOT NULL"), 0)
        << "failures leave no trace";
    EXPECT_EQ((*downloads::download_record(s, "d0"))->status, downloads::DownloadStatus::Ready);
    EXPECT_EQ((*downloads::download_record(s, "d1"))->status, downloads::DownloadStatus::Ready);
    EXPECT_EQ((*downloads::download_record(s, "d2"))->status, downloads::DownloadStatus::Pending) << "waits for the next run";
    auto ready = *downloads::download_record(s, "d0");
    // Compared in canonical form, since the temporary folder may be reached through a symbolic
    // link. The file has to lie in the folder of its own library, not in that of the primary one.
    EXPECT_EQ(ready->local_path->parent_path(), fs::canonical(*libraries::media_dir_for(libs.registry, libs.other)));
}

TEST(BackgroundRefresh, ALibraryRemovedBeforeItsTurnIsNotMadeAgain) {
    ScriptedServer server;
    server.on("/show.xml", jobs_test::rss_reply("Elsewhere", 2));
    Libraries libs;
    {
        Store s = libs.open_other();
        ASSERT_TRUE(store::subscribe(s, server.url("/show.xml"), "Elsewhere"));
    }
    // The window started the run with its copy of the registry; the library went before the run
    // reached it.
    auto gone = *libraries::create_library(libs.registry, "Gone");
    // Asked while the library is still registered; after the removal the path is needed only to
    // see that nothing is there.
    const fs::path gone_media = *libraries::media_dir_for(libs.registry, gone);
    ASSERT_TRUE(libraries::remove_library(libs.registry, gone.id, "Gone", {}));
    ASSERT_FALSE(fs::exists(gone.path));

    auto [tx, rx] = base::make_channel<BackgroundRefreshDone>();
    // The request still lists the removed library, and ahead of the other, so the worker has to
    // find out by itself that it is gone and then carry on.
    worker::background_refresh_thread(tx, {libs.primary, {gone, libs.other}, {}});
    EXPECT_EQ(jobs_test::drain(rx).size(), 1u);
    // SQLite keeps the -wal and -shm files beside a database in WAL mode, so they too would betray
    // an open.
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_FALSE(fs::exists(gone.path.string() + suffix)) << "no database file made again" << suffix;
    EXPECT_FALSE(fs::exists(gone_media)) << "nor its downloads folder";
    Store s = libs.open_other();
    EXPECT_EQ(*s.db().query_one<std::int64_t>("SELECT COUNT(*) FROM episodes"), 2) << "the other library is refreshed";
}

TEST(BackgroundRefresh, AnUnreadableRegistryEndsAtOnce) {
    test_support::TempDir dir;
    // The registry is found beside the primary database. The entry passed below is well formed, so
    // only the unreadable registry can stop the run.
    test_support::write_file(dir / "libraries.json", "{ not json");
    auto [tx, rx] = base::make_channel<BackgroundRefreshDone>();
    libraries::LibraryEntry entry{"0b8f3a52-8d43-4bd5-9a3e-0e7d1b8f6c11", "Other", dir / "other.sqlite"};
    worker::background_refresh_thread(tx, {dir / "orbelwick.sqlite", {entry}, {}});
    EXPECT_EQ(jobs_test::drain(rx).size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "other.sqlite")) << "no library is touched";

    // The caller learns of the missing thread twice: from the return value and from the same
    // closing message that a finished run sends.
    ASSERT_FALSE(worker::start_background_refresh(jobs_test::refuse, tx, {dir / "orbelwick.sqlite", {entry}, {}}));
    EXPECT_EQ(jobs_test::drain(rx).size(), 1u) << "the end is announced even without a thread";
}

} // namespace
