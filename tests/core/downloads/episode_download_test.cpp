/*
 * Runs whole downloads against a scripted HTTP server and a real library database in a temporary
 * folder, then checks the row, the files and the requests that each run leaves behind. Most tests
 * go through run_episode_download, which takes a job naming the database, the episode and the
 * media folder. The last two call download_episode directly, with no database row involved, so
 * that the lock file alone decides the outcome. Rows are read back through a newly opened Store,
 * so the tests see what was written to the database file.
 */
#include "core/downloads/episode_download.hpp"
#include "library.hpp"
#include "support/held_answers.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using downloads::DownloadStatus;
using test_support::HttpReply;

// Members are built in order: the folder, the server and the body exist before the constructor
// body uses them. The store opened there is local to the constructor, so jobs and record() open
// the database file for themselves.
struct Library {
    test_support::TempDir dir;
    test_support::ScriptedServer server;
    // The body is 300,000 bytes and changes letter at 200,000, so a resume that skipped, repeated
    // or shifted bytes would not compare equal.
    std::string body = std::string(200'000, 'a') + std::string(100'000, 'b');
    Library() {
        auto store = downloads_library::open_library(dir);
        downloads_library::add_episode(store, "e1", server.url("/e1.mp3"));
        // The constructor scripts no answer for this path; the failure tests rely on the 404 that
        // results.
        downloads_library::add_episode(store, "e2", server.url("/missing.mp3"));
        HttpReply r;
        r.body = body;
        r.headers = {{"ETag", "\"1\""}};
        server.on("/e1.mp3", r);
    }
    // Each call makes a new progress map, so a test that looks at progress afterwards must keep
    // the job it ran.
    downloads::EpisodeDownload job(const std::string& id) {
        return {dir / "library.sqlite", id, dir / "media", std::make_shared<downloads::DownloadProgressMap>(), {}, {}};
    }
    // Unwraps twice, first the result and then the optional row, so call it only for an episode
    // that has a downloads row.
    downloads::DownloadRecord record(const std::string& id) {
        auto store = Store::open(dir / "library.sqlite");
        return **downloads::download_record(*store, id);
    }
};

TEST(EpisodeDownload, FetchesRecordsAndClearsProgress) {
    Library lib;
    auto job = lib.job("e1");
    auto r = downloads::run_episode_download(job);
    ASSERT_TRUE(r) << r.error().full();
    const auto rec = lib.record("e1");
    EXPECT_EQ(rec.status, DownloadStatus::Ready);
    ASSERT_TRUE(rec.local_path);
    EXPECT_EQ(rec.local_path->filename().string(), "e1.mp3");
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300,000 bytes.
    EXPECT_TRUE(test_support::read_file(*rec.local_path) == lib.body);
    EXPECT_FALSE(job.progress->get("e1")) << "the entry goes when the thread ends";
    auto store = Store::open(lib.dir / "library.sqlite");
    // The partial-files row outlives a successful download. Its path is built on the canonical
    // folder, so the expected value must be made canonical too, or a symlink in the temporary path
    // would break the match.
    EXPECT_EQ(*store->db().query_one<std::string>("SELECT part_path FROM download_partials WHERE episode_id = 'e1'"),
              (fs::canonical(lib.dir / "media") / ".e1.mp3.part").string());

    // A usable file is not fetched again.
    ASSERT_TRUE(downloads::run_episode_download(job));
    // Still one request after two runs: the second succeeded from the ready row and its file.
    EXPECT_EQ(lib.server.requests_for("/e1.mp3").size(), 1u);
}

// The caller and the row must get the same text, so what is stored explains the failure as fully
// as the returned error.
TEST(EpisodeDownload, FailureIsRecordedWithTheWholeChain) {
    Library lib;
    auto r = downloads::run_episode_download(lib.job("e2"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "audio server returned HTTP 404");
    const auto rec = lib.record("e2");
    EXPECT_EQ(rec.status, DownloadStatus::Failed);
    EXPECT_EQ(rec.error, "audio server returned HTTP 404");
}

TEST(EpisodeDownload, AFailureThatCannotBeRecordedReportsBoth) {
    Library lib;
    {
        // The database refuses the failure's row, as a full disk refuses every write.
        auto store = Store::open(lib.dir / "library.sqlite");
        // The trigger matches only updates to 'failed', so the row can still become 'downloading'
        // and the run gets as far as the 404. RAISE(ABORT) undoes the refused statement and
        // supplies the text expected at the end of the error.
        ASSERT_TRUE(store->db().exec("CREATE TRIGGER refuse_failures BEFORE UPDATE ON downloads"
                                     " WHEN NEW.status = 'failed'"
                                     " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    }
    auto r = downloads::run_episode_download(lib.job("e2"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(),
              "audio server returned HTTP 404; and the failure could not be recorded: record failed download: "
              "database or disk is full");
}

TEST(EpisodeDownload, ARunningDownloadIsNotTouched) {
    Library lib;
    {
        auto store = Store::open(lib.dir / "library.sqlite");
        // Only the row says that a download is running; no lock is held, so the refusal has to
        // come from the row.
        ASSERT_TRUE(store->db().execute("INSERT INTO downloads (episode_id, status) VALUES ('e1', 'downloading')"));
    }
    auto r = downloads::run_episode_download(lib.job("e1"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "this episode is already being downloaded");
    // The refused run must not record its own error here, or it would mark the other download as
    // failed.
    EXPECT_EQ(lib.record("e1").status, DownloadStatus::Downloading);
    EXPECT_TRUE(lib.server.requests().empty());
}

TEST(EpisodeDownload, KilledMidwayResumesAfterRecovery) {
    Library lib;
    HttpReply cut;
    cut.body = lib.body;
    cut.headers = {{"ETag", "\"1\""}};
    // The cut falls halfway, inside the run of 'a', so the resumed half must begin with the
    // remaining 'a's before the 'b's.
    cut.reset_after = 150'000;
    HttpReply ranged;
    ranged.status = 206;
    ranged.headers = {{"ETag", "\"1\""}};
    bool first = true;
    lib.server.on("/e1.mp3", [&](const test_support::HttpRequest& req) {
        // exchange returns the old value and stores false: the first request gets the cut answer,
        // later ones go on to the range handling.
        if (std::exchange(first, false)) return cut;
        auto range = req.header("range");
        // A range is honoured only together with the ETag of the first answer. Otherwise the whole
        // body is sent, as a server does when the file has changed.
        if (!range || req.header("if-range") != "\"1\"") {
            HttpReply full;
            full.body = lib.body;
            return full;
        }
        // Skips the six characters of "bytes="; stoull then stops at the dash, so "bytes=150000-"
        // gives 150000.
        const auto from = std::stoull(range->substr(6));
        HttpReply r = ranged;
        // The last position is inclusive: resuming at 150000 gives "bytes 150000-299999/300000".
        r.headers.push_back({"Content-Range", fmt::format("bytes {}-{}/{}", from, lib.body.size() - 1, lib.body.size())});
        r.body = lib.body.substr(from);
        return r;
    });
    // The first run dies with its connection; the row it leaves says failed.
    EXPECT_FALSE(downloads::run_episode_download(lib.job("e1")));
    // As after a crash: the row still says downloading when the library opens again.
    {
        auto store = Store::open(lib.dir / "library.sqlite");
        // The error is cleared as well, because a row carries an error only while it is failed.
        ASSERT_TRUE(store->db().execute("UPDATE downloads SET status = 'downloading', error = NULL"));
        ASSERT_TRUE(downloads::recover_interrupted(*store, lib.dir / "media"));
    }
    EXPECT_EQ(lib.record("e1").error, std::string(downloads::INTERRUPTED_TEXT));
    EXPECT_TRUE(fs::exists(lib.dir / "media" / ".e1.mp3.part")) << "resumable parts survive recovery";
    auto r = downloads::run_episode_download(lib.job("e1"));
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_TRUE(test_support::read_file(*lib.record("e1").local_path) == lib.body);
    auto reqs = lib.server.requests_for("/e1.mp3");
    // Must stop the test on a mismatch, since the next line indexes the second request.
    ASSERT_EQ(reqs.size(), 2u);
    // A full second download would also produce the right file; the Range header is what shows
    // that the run resumed.
    EXPECT_TRUE(reqs[1].header("range"));
}

TEST(EpisodeDownload, TwoThreadsOfOneProcessNeverShareATransfer) {
    Library lib;
    // The first holds its lock from before its request until its body is in: its answer is held
    // while the second tries.
    test_support::HeldAnswers held;
    HttpReply reply;
    reply.body = lib.body;
    lib.server.on("/e1.mp3", held.handler(reply));
    // Bypass the row guard so that only the lock file stands between the two.
    const fs::path media = lib.dir / "media";
    const std::string url = lib.server.url("/e1.mp3");
    // Starts as a failure, so the test cannot pass on a value that the thread did not write.
    Result<fs::path> a = base::fail("not run");
    std::thread first([&] { a = downloads::download_episode(media, "e1", url, std::nullopt); });
    // Once the server holds an answer, the first transfer has sent its request and so already has
    // its lock. The result is kept for later: an ASSERT here could return with the thread
    // unjoined, which terminates the program.
    const bool first_held = held.wait_held(1, std::chrono::seconds(60));
    // A second transfer that did not stop at the lock would wait for the held answer: it is
    // given a minute.
    auto second = std::async(std::launch::async, [&] { return downloads::download_episode(media, "e1", url, std::nullopt); });
    const bool refused_while_held = second.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Must come before get() and join(): the first transfer cannot end while its answer is held,
    // nor could a second one that got past the lock.
    held.release();
    const auto b = second.get();
    first.join();
    ASSERT_TRUE(first_held) << "the first transfer never asked for the audio";
    EXPECT_TRUE(refused_while_held) << "the second transfer waits for the first";
    EXPECT_TRUE(a) << a.error().full();
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), "this episode is already being downloaded");
    EXPECT_EQ(lib.server.requests_for("/e1.mp3").size(), 1u);
}

TEST(EpisodeDownload, OnlyAHeldLockSaysTheEpisodeIsBeingDownloaded) {
    Library lib;
    const fs::path media = lib.dir / "media";
    // Something the transfer cannot open where its lock file goes, as in a read-only folder.
    const fs::path lock = media / ".e1.mp3.lock";
    // A directory at the lock path makes the open itself fail. That must be reported as it is, not
    // as an episode already being downloaded.
    fs::create_directories(lock);
    auto r = downloads::download_episode(media, "e1", lib.server.url("/e1.mp3"), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(),
              fmt::format("open download lock file {}: Is a directory", fs::canonical(lock).string()));
    EXPECT_TRUE(lib.server.requests().empty());
}

} // namespace
