/*
 * Checks the download rows and the files they point to, through queueing, starting, completing,
 * failing, verifying, removing and recovery after an interruption. A Fixture supplies a fresh
 * library and media folder; tests often set up a state with plain SQL, call one operation, then
 * read the row and the disk. The rule running through them is that a local path belongs to a ready
 * row and an error to a failed one. The recovery tests add which partial files may be deleted, and
 * the last test covers a database locked by another connection.
 */
#include "core/downloads/records.hpp"
#include "library.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using downloads::DownloadStatus;
using downloads_library::add_episode;
using test_support::TempDir;

// Member order matters: the store opens its file inside dir, and the constructor body needs the
// open store to add the episodes.
struct Fixture {
    TempDir dir;
    Store store = downloads_library::open_library(dir);
    // The folder is created first because canonical() fails on a missing path. Tests can then
    // compare stored paths directly with paths built from media.
    fs::path media = [&] {
        fs::create_directories(dir / "media");
        return fs::canonical(dir / "media");
    }();
    Fixture() {
        add_episode(store, "e1", "https://cdn.example/e1.mp3");
        add_episode(store, "e2", "https://cdn.example/e2.mp3");
        // This address has a scheme that start_download must refuse.
        add_episode(store, "bad", "ftp://cdn.example/bad.mp3");
    }
    // Unwraps only the result of the query; an empty optional means the episode has no downloads
    // row.
    std::optional<downloads::DownloadRecord> record(const std::string& id) { return *downloads::download_record(store, id); }
    // The default content is not empty, because an empty file is refused when a download
    // completes.
    fs::path file(const std::string& name, const std::string& bytes = "audio") {
        test_support::write_file(media / name, bytes);
        return media / name;
    }
    bool current(const std::string& id) {
        return *store.db().query_one<bool>("SELECT current FROM episodes WHERE id = ?1", id);
    }
};

TEST(DownloadStatusText, RoundTripsAndRefusesOthers) {
    for (auto s : {DownloadStatus::Pending, DownloadStatus::Downloading, DownloadStatus::Ready, DownloadStatus::Failed})
        EXPECT_EQ(*downloads::parse_status(downloads::status_text(s)), s);
    // Parsing is case-sensitive: the capital letter alone makes this text unknown.
    auto r = downloads::parse_status("Ready");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "unknown download status: Ready");
}

// Starting states are written with plain SQL, so a fault in one operation cannot hide behind
// another that prepared its row.
TEST(DownloadRecords, StateMachine) {
    // Each row: the state the episode is put in, the event, and the state that must follow.
    enum class From { None, Pending, Downloading, ReadyUsable, ReadyMissing, Failed };
    enum class Event { Queue, Start, Complete, Fail, Verify, Remove };
    struct Case {
        const char* name;
        From from;
        Event event;
        std::optional<DownloadStatus> to; // none: no row
        const char* error;                // nullptr: the event succeeds
    };
    const Case cases[] = {
        {"queue new", From::None, Event::Queue, DownloadStatus::Pending, nullptr},
        {"queue pending", From::Pending, Event::Queue, DownloadStatus::Pending, nullptr},
        {"queue failed", From::Failed, Event::Queue, DownloadStatus::Pending, nullptr},
        {"queue downloading", From::Downloading, Event::Queue, DownloadStatus::Pending, nullptr},
        {"queue ready usable keeps it", From::ReadyUsable, Event::Queue, DownloadStatus::Ready, nullptr},
        {"queue ready missing", From::ReadyMissing, Event::Queue, DownloadStatus::Pending, nullptr},
        {"start new", From::None, Event::Start, DownloadStatus::Downloading, nullptr},
        {"start pending", From::Pending, Event::Start, DownloadStatus::Downloading, nullptr},
        {"start failed", From::Failed, Event::Start, DownloadStatus::Downloading, nullptr},
        {"start ready", From::ReadyUsable, Event::Start, DownloadStatus::Downloading, nullptr},
        {"start twice", From::Downloading, Event::Start, DownloadStatus::Downloading,
         "this episode is already being downloaded"},
        {"complete from downloading", From::Downloading, Event::Complete, DownloadStatus::Ready, nullptr},
        {"complete from none", From::None, Event::Complete, DownloadStatus::Ready, nullptr},
        {"fail from downloading", From::Downloading, Event::Fail, DownloadStatus::Failed, nullptr},
        {"fail from ready", From::ReadyUsable, Event::Fail, DownloadStatus::Failed, nullptr},
        {"verify missing file", From::ReadyMissing, Event::Verify, DownloadStatus::Failed, nullptr},
        {"verify usable", From::ReadyUsable, Event::Verify, DownloadStatus::Ready, nullptr},
        {"remove failed", From::Failed, Event::Remove, std::nullopt, nullptr},
        {"remove ready", From::ReadyUsable, Event::Remove, std::nullopt, nullptr},
        {"remove downloading", From::Downloading, Event::Remove, DownloadStatus::Downloading,
         "cancel and join the active download before removing it"},
    };
    for (const auto& c : cases) {
        // A new library for each case keeps rows and files from leaking into the next one.
        Fixture f;
        // This file is on disk in all cases, but only the ReadyUsable row points to it.
        const fs::path kept = f.file("e1.mp3");
        auto& db = f.store.db();
        switch (c.from) {
        case From::None: break;
        case From::Pending: ASSERT_TRUE(db.execute("INSERT INTO downloads (episode_id, status) VALUES ('e1', 'pending')")); break;
        case From::Downloading:
            ASSERT_TRUE(db.execute("INSERT INTO downloads (episode_id, status) VALUES ('e1', 'downloading')"));
            break;
        case From::ReadyUsable:
            ASSERT_TRUE(db.execute("INSERT INTO downloads (episode_id, status, local_path) VALUES ('e1', 'ready', ?1)",
                                   kept.string()));
            break;
        // The row claims to be ready but names a file that was not created. Queueing must then
        // start over, while verifying must mark it failed.
        case From::ReadyMissing:
            ASSERT_TRUE(db.execute("INSERT INTO downloads (episode_id, status, local_path) VALUES ('e1', 'ready', ?1)",
                                   (f.media / "gone.mp3").string()));
            break;
        case From::Failed:
            ASSERT_TRUE(db.execute("INSERT INTO downloads (episode_id, status, error) VALUES ('e1', 'failed', 'x')"));
            break;
        }
        // Starts out as success, and Verify leaves it so: that event is judged by the row alone.
        Result<void> r;
        switch (c.event) {
        case Event::Queue: r = downloads::queue_download(f.store, "e1"); break;
        // Starting also returns the address to fetch. A failure is copied into r so that all
        // events share the checks below.
        case Event::Start: {
            auto s = downloads::start_download(f.store, "e1");
            if (s) EXPECT_EQ(*s, "https://cdn.example/e1.mp3") << c.name;
            else r = base::fail(s.error());
            break;
        }
        // A second file, apart from the one a ready row would already name.
        case Event::Complete: r = downloads::complete_download(f.store, "e1", f.file("new.mp3")); break;
        case Event::Fail: r = downloads::fail_download(f.store, "e1", "  boom \n"); break;
        case Event::Verify: (void)downloads::verify_ready_file(f.store, "e1"); break;
        case Event::Remove: {
            auto removed = downloads::remove_download(f.store, "e1");
            if (!removed) r = base::fail(removed.error());
            break;
        }
        }
        // A refused event must give this exact text, and the checks further down still run to show
        // that the row kept its state.
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().full(), c.error) << c.name;
        } else {
            EXPECT_TRUE(r) << c.name << ": " << r.error().full();
        }
        const auto rec = f.record("e1");
        // Stops here for a removed row, since the checks below read through the optional.
        if (!c.to) {
            EXPECT_FALSE(rec) << c.name;
            continue;
        }
        ASSERT_TRUE(rec) << c.name;
        EXPECT_EQ(rec->status, *c.to) << c.name;
        // The invariants every write keeps.
        EXPECT_EQ(rec->local_path.has_value(), rec->status == DownloadStatus::Ready) << c.name;
        // Together with the line above, this catches leftovers from the earlier state: failing a
        // ready row must drop its path, and restarting a failed one must drop its error.
        EXPECT_EQ(rec->error.has_value(), rec->status == DownloadStatus::Failed) << c.name;
    }
}

TEST(DownloadRecords, QueueingAReadyEpisodeWritesNothing) {
    Fixture f;
    // Clears the flag on all episodes, so that any call which sets it shows up.
    ASSERT_TRUE(f.store.db().execute("UPDATE episodes SET current = 0"));
    ASSERT_TRUE(f.store.db().execute("INSERT INTO downloads (episode_id, status, local_path) VALUES ('e1', 'ready', ?1)",
                                     f.file("e1.mp3").string()));
    ASSERT_TRUE(downloads::queue_download(f.store, "e1"));
    EXPECT_FALSE(f.current("e1")) << "a ready episode is not made current";
    // The counterpart: e2 has no row yet, so queueing does write, and makes the episode current.
    ASSERT_TRUE(downloads::queue_download(f.store, "e2"));
    EXPECT_TRUE(f.current("e2"));

    auto unknown = downloads::queue_download(f.store, "nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "queue episode download (verify episode exists)");
}

// Covers an address with the wrong scheme and an episode that does not exist. Neither may leave
// anything behind.
TEST(DownloadRecords, StartChecksTheAddressAndWritesNothingOnFailure) {
    Fixture f;
    auto bad = downloads::start_download(f.store, "bad");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "only HTTP and HTTPS feed/media URLs are supported");
    EXPECT_FALSE(f.record("bad"));
    // An error return must not leave a transaction open on this connection, or later writes would
    // land inside it.
    EXPECT_FALSE(f.store.db().in_transaction());

    auto missing = downloads::start_download(f.store, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "episode nope not found");
    EXPECT_FALSE(f.store.db().in_transaction());
}

TEST(DownloadRecords, CompleteChecksTheFileAndReplacesAnOlderOne) {
    Fixture f;
    fs::create_directory(f.media / "folder.mp3");
    const fs::path empty = f.file("empty.mp3", "");
    // One path has no bytes and the other is a folder; both exist, so they share one message,
    // unlike the missing file below.
    for (const auto& bad : {empty, f.media / "folder.mp3"}) {
        auto r = downloads::complete_download(f.store, "e1", bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().full(), "refusing to mark empty or non-regular file ready: " + bad.string());
    }
    auto missing = downloads::complete_download(f.store, "e1", f.media / "missing.mp3");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "verify downloaded file " + (f.media / "missing.mp3").string());
    // After three refusals there is still no row: the file is checked before anything is recorded.
    EXPECT_FALSE(f.record("e1"));

    const fs::path first = f.file("first.mp3");
    ASSERT_TRUE(downloads::complete_download(f.store, "e1", first));
    // Completing deletes the file recorded before when a different one replaces it. Comparing the
    // paths as text would take "./first.mp3" for another file and delete the audio just recorded.
    ASSERT_TRUE(downloads::complete_download(f.store, "e1", f.media / "." / "first.mp3")) << "same file, other spelling";
    EXPECT_TRUE(fs::exists(first));
    const fs::path second = f.file("second.mp3");
    ASSERT_TRUE(downloads::complete_download(f.store, "e1", second));
    // Here the new path really is another file, so the old one goes and the row names the second.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(f.record("e1")->local_path, second);
}

TEST(DownloadRecords, FailStoresTrimmedTextOrADefault) {
    Fixture f;
    struct Case {
        const char* name;
        const char* message;
        const char* stored;
    };
    // The blank case includes U+3000, the ideographic space, so trimming has to handle more than
    // ASCII blanks. Text with nothing left gets the default, which keeps a failed row from having
    // an empty error.
    const Case cases[] = {{"trimmed", "  timed out\n", "timed out"}, {"empty", "", "Download failed"},
                          {"blank", " \t\u3000", "Download failed"}};
    for (const auto& c : cases) {
        // The first pass creates the row, as e1 has none; the later ones overwrite its error.
        ASSERT_TRUE(downloads::fail_download(f.store, "e1", c.message));
        EXPECT_EQ(f.record("e1")->error, c.stored) << c.name;
    }
}

TEST(DownloadRecords, VerifyMarksAMissingFileFailed) {
    Fixture f;
    const fs::path path = f.file("e1.mp3");
    ASSERT_TRUE(downloads::complete_download(f.store, "e1", path));
    EXPECT_EQ(*downloads::verify_ready_file(f.store, "e1"), path);
    fs::remove(path);
    // A missing file is an answer, not an error: the call succeeds with no path and turns the row
    // to failed on the way.
    EXPECT_EQ(*downloads::verify_ready_file(f.store, "e1"), std::nullopt);
    EXPECT_EQ(f.record("e1")->error, std::string(downloads::MISSING_FILE_TEXT));
    // An episode without a row gives the same empty answer.
    EXPECT_EQ(*downloads::verify_ready_file(f.store, "e2"), std::nullopt);
}

TEST(DownloadRecords, RemoveQueuesAndDeletesEveryFile) {
    Fixture f;
    const fs::path audio = f.file("e1.mp3");
    // These three exist on disk for e2. The partial paths recorded for e1 below were not created,
    // so removing e1 also shows that absent files do not make it fail.
    const fs::path part = f.file(".e2.mp3.part"), meta = f.file(".e2.mp3.resume.json"), lock = f.file(".e2.mp3.lock");
    ASSERT_TRUE(downloads::complete_download(f.store, "e1", audio));
    ASSERT_TRUE(downloads::record_partial_paths(f.store, "e1", (f.media / ".e1.mp3.part").string(),
                                                (f.media / ".e1.mp3.resume.json").string(), (f.media / ".e1.mp3.lock").string()));
    auto removed = downloads::remove_download(f.store, "e1");
    ASSERT_TRUE(removed) << removed.error().full();
    EXPECT_TRUE(*removed);
    EXPECT_FALSE(fs::exists(audio));

    // No downloads row, but a leftover partial-files row: its files still go.
    ASSERT_TRUE(downloads::record_partial_paths(f.store, "e2", part.string(), meta.string(), lock.string()));
    removed = downloads::remove_download(f.store, "e2");
    ASSERT_TRUE(removed) << removed.error().full();
    // The returned flag tells whether there was a downloads row, not whether files were deleted:
    // it is false here although three files go.
    EXPECT_FALSE(*removed);
    for (const auto& p : {part, meta, lock}) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_EQ(*f.store.db().query_one<std::int64_t>("SELECT count(*) FROM download_partials"), 0);
    // Deletions pass through a queue table, and nothing may remain in it once the files are gone.
    EXPECT_EQ(*f.store.db().query_one<std::int64_t>("SELECT count(*) FROM pending_file_deletions"), 0);
}

TEST(DownloadRecords, AllDownloadsKeepInsertionOrder) {
    Fixture f;
    // e2 goes in first on purpose, so that insertion order differs from the order of the ids.
    ASSERT_TRUE(downloads::fail_download(f.store, "e2", "x"));
    ASSERT_TRUE(downloads::queue_download(f.store, "e1"));
    ASSERT_TRUE(downloads::fail_download(f.store, "e2", "y")); // an update keeps its place
    auto all = downloads::all_downloads(f.store);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].episode_id, "e2");
    EXPECT_EQ((*all)[0].error, "y");
    EXPECT_EQ((*all)[1].episode_id, "e1");
}

TEST(DownloadRecovery, TouchesOnlyOurOwnPartialFiles) {
    Fixture f;
    // One row is interrupted and one is merely waiting; recovery may change only the first.
    ASSERT_TRUE(f.store.db().execute("INSERT INTO downloads (episode_id, status) VALUES ('e1', 'downloading'), ('e2', 'pending')"));
    // with_metadata writes the resume file beside the partial one, and kept says whether the
    // partial must still exist after recovery.
    struct Case {
        const char* name;
        std::string file;
        bool with_metadata;
        bool kept;
    };
    const Case cases[] = {
        {"own partial without metadata", ".e1.mp3.part", false, false},
        {"own partial with metadata", ".e2.mp3.part", true, true},
        {"own escaped stem", ".a_2fb.audio.part", false, false},
        {"user's file ending in .part", "holiday-video.part", false, true},
        {"user's dot file of another shape", ".config.part", false, true},
        {"user's dot file with an unknown extension", ".notes.txt.part", false, true},
        {"different letter case", ".e3.mp3.PART", false, true},
        {"recorded in download_partials", "odd name.part", false, false},
    };
    for (const auto& c : cases) {
        f.file(c.file);
        if (c.with_metadata) {
            fs::path m = f.media / c.file;
            // Only the last extension is replaced: ".e2.mp3.part" becomes ".e2.mp3.resume.json",
            // the name download_paths gives the metadata.
            m.replace_extension("resume.json");
            test_support::write_file(m, "{}");
        }
    }
    // A folder with the metadata's name does not count as metadata.
    f.file(".e4.mp3.part");
    fs::create_directory(f.media / ".e4.mp3.resume.json");
    // This name does not have the shape of our partial files, so its entry in the table is what
    // marks it as ours.
    ASSERT_TRUE(downloads::record_partial_paths(f.store, "e2", (f.media / "odd name.part").string(), "m", "l"));

    auto changed = downloads::recover_interrupted(f.store, f.media);
    ASSERT_TRUE(changed) << changed.error().full();
    // Counts changed rows, not files: four partial files are deleted in this run, yet the result
    // is 1 for e1.
    EXPECT_EQ(*changed, 1u);
    EXPECT_EQ(f.record("e1")->status, DownloadStatus::Failed);
    EXPECT_EQ(f.record("e1")->error, std::string(downloads::INTERRUPTED_TEXT));
    EXPECT_EQ(f.record("e2")->status, DownloadStatus::Pending);
    // The user's own files must survive even though their names end like ours, because the media
    // folder may hold more than downloads.
    for (const auto& c : cases) EXPECT_EQ(fs::exists(f.media / c.file), c.kept) << c.name;
    EXPECT_FALSE(fs::exists(f.media / ".e4.mp3.part"));
}

TEST(DownloadRecovery, SparesAPartialWhoseTransferHoldsItsLock) {
    Fixture f;
    const fs::path part = f.file(".e1.mp3.part");
    // Created empty and unlocked; the lock taken below is what protects the partial, not the
    // presence of this file.
    const fs::path lock = f.file(".e1.mp3.lock", "");
    int fd = ::open(lock.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // flock locks belong to the open file, not to the process, so recovery meets this one when it
    // opens the lock file itself, even in the same process. LOCK_NB makes the setup fail at once
    // instead of hanging.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(downloads::recover_interrupted(f.store, f.media));
    EXPECT_TRUE(fs::exists(part));
    ::close(fd);
    // Closing the descriptor released the lock, so the same partial now counts as abandoned.
    ASSERT_TRUE(downloads::recover_interrupted(f.store, f.media));
    EXPECT_FALSE(fs::exists(part));
}

TEST(DownloadRecovery, WithoutAFolderOnlyRowsChange) {
    Fixture f;
    const fs::path part = f.file(".e1.mp3.part");
    ASSERT_TRUE(f.store.db().execute("INSERT INTO downloads (episode_id, status) VALUES ('e1', 'downloading')"));
    // Without a folder the interrupted row is still counted and changed, but the partial file,
    // which has no metadata, stays.
    EXPECT_EQ(*downloads::recover_interrupted(f.store, std::nullopt), 1u);
    EXPECT_TRUE(fs::exists(part));
    // A folder that does not exist is no error. The count is 0 because the call above already
    // moved the row out of downloading.
    EXPECT_EQ(*downloads::recover_interrupted(f.store, f.media / "missing"), 0u);
}

TEST(DownloadFinish, BusyDatabaseKeepsTheFileAndRetries) {
    Fixture f;
    const fs::path audio = f.file("e1.mp3", std::string(1000, 'a'));
    // Another connection holds the write lock for a moment.
    auto other = Store::open(f.dir / "library.sqlite");
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->db().exec("PRAGMA busy_timeout = 0"));
    // A short wait inside SQLite makes each attempt give up quickly, so success has to come from
    // the retries of finish_download.
    ASSERT_TRUE(f.store.db().exec("PRAGMA busy_timeout = 10"));
    // IMMEDIATE takes the write lock at once, without having to write anything.
    ASSERT_TRUE(other->db().exec("BEGIN IMMEDIATE"));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        (void)other->db().exec("COMMIT");
    });
    // The lock is held for about 150 ms. Even if the pause stayed at 20 ms, the 19 gaps between 20
    // attempts would add up to 380 ms, enough to outlast it.
    auto r = downloads::finish_download(f.store, "e1", audio, {.attempts = 20, .first_backoff_ms = 20});
    // Joined before the first ASSERT, since returning with a joinable thread would terminate the
    // program.
    release.join();
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_TRUE(fs::exists(audio));
    EXPECT_EQ(f.record("e1")->status, DownloadStatus::Ready);

    // When the lock outlasts every attempt the error comes back and the file stays.
    const fs::path second = f.file("e2.mp3", std::string(1000, 'b'));
    ASSERT_TRUE(other->db().exec("BEGIN IMMEDIATE"));
    // This thread commits only after the call returns, so both attempts meet the lock and the
    // error is certain.
    auto busy = downloads::finish_download(f.store, "e2", second, {.attempts = 2, .first_backoff_ms = 1});
    ASSERT_TRUE(other->db().exec("COMMIT"));
    ASSERT_FALSE(busy);
    // A busy database says nothing against the audio, so the finished file is kept for a later
    // try.
    EXPECT_TRUE(fs::exists(second));

    // A refused file is still deleted.
    const fs::path empty = f.file("empty.mp3", "");
    // The lock is gone by now; the refusal concerns the file itself, and trying again could not
    // make an empty file usable.
    EXPECT_FALSE(downloads::finish_download(f.store, "e2", empty));
    EXPECT_FALSE(fs::exists(empty));
}

} // namespace
