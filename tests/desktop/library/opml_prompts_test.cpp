/*
 * Drives the OPML export and import prompts through a platform whose dialog answers are set in
 * advance, then checks the status texts, the job count and the subscriptions. A prompt queues its
 * file work as a job; run_jobs carries it out and poll brings the answer back to the view, so
 * checks made before those calls see the state in between. Feeds to import come from a scripted
 * server. The last two tests put the import on a real thread with feeds that hold their answers,
 * to see that leaving the library or closing the window ends it without waiting.
 */
#include "desktop/library/opml_prompts.hpp"

#include "core/services/opml.hpp"
#include "core/sync_client/device_token.hpp"
#include "core/libraries/libraries.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/sync/library_actions.hpp"
#include "support/held_answers.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using desktop::testing::DesktopFixture;
using test_support::HttpReply;

TEST(OpmlPrompts, ExportAsksWhereAndReports) {
    DesktopFixture f;
    f.env["HOME"] = (f.dir / "home").string();
    f.exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('s1', 'https://feeds.example/a', 'Alpha')");
    f.start();
    auto& platform = f.h().platform();
    // Startup may have queued jobs of its own, so later checks compare with this count and not
    // with zero.
    const auto jobs = f.pending_jobs();

    platform.next_dialog_result = std::vector<fs::path>{}; // cancelled
    f.update([](auto& d, auto& cx) { desktop::prompt_export_opml(d, cx); });
    ASSERT_TRUE(platform.last_save);
    EXPECT_EQ(platform.last_save->suggested_name, "orbelwick-subscriptions.opml");
    // The directory offered comes from HOME in the fixture's environment, which is why that is set
    // before start.
    EXPECT_EQ(platform.last_save->directory, f.dir / "home");
    EXPECT_EQ(f.pending_jobs(), jobs);
    EXPECT_FALSE(f.d().status.notice);
    EXPECT_FALSE(f.d().status.error);

    const fs::path chosen = f.dir / "out.opml";
    platform.next_dialog_result = std::vector<fs::path>{chosen};
    f.update([](auto& d, auto& cx) { desktop::prompt_export_opml(d, cx); });
    EXPECT_FALSE(fs::exists(chosen)) << "the file is written off the UI thread";
    f.run_jobs();
    f.poll();
    EXPECT_EQ(f.d().status.notice, "Exported subscriptions to " + chosen.string() + ".");
    // Reading the file back through the parser checks what was exported without tying the test to
    // the exact XML layout.
    auto back = opml::parse_opml(test_support::read_file(chosen));
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_EQ(back->outlines.front().title, "Alpha");

    // A failing dialog answers within the same update and queues no work that must finish first,
    // so the error is checked without run_jobs or poll.
    platform.next_dialog_result = base::fail("portal went away");
    f.update([](auto& d, auto& cx) { desktop::prompt_export_opml(d, cx); });
    EXPECT_EQ(f.d().status.error, "Export OPML: portal went away");

    // From here a job gets no thread. That failure reaches the view through poll and is added on a
    // new line to the error still standing from the dialog, so the expected text holds both.
    f.refuse_threads();
    platform.next_dialog_result = std::vector<fs::path>{chosen};
    f.update([](auto& d, auto& cx) { desktop::prompt_export_opml(d, cx); });
    f.poll();
    EXPECT_EQ(f.d().status.error,
              "Export OPML: portal went away\nExport OPML: start worker thread: Resource temporarily unavailable");
}

TEST(OpmlPrompts, ImportRunsOnceAtATimeAndSummarises) {
    test_support::ScriptedServer server;
    server.on("/new.xml", HttpReply::text("<rss version=\"2.0\"><channel><title>New</title><item><title>One</title>"
                                          "<guid>1</guid><enclosure url=\"https://cdn.example/1.mp3\" type=\"audio/mpeg\"/>"
                                          "</item></channel></rss>",
                                          "application/rss+xml"));
    DesktopFixture f;
    f.start();
    auto& platform = f.h().platform();
    const fs::path file = f.dir / "in.opml";
    // No handler is set for /gone.xml, so the server answers it with 404 and that outline becomes
    // the failed one in the summary.
    test_support::write_file(file, opml::write_opml({{"New", server.url("/new.xml"), std::nullopt, std::nullopt},
                                                     {"Gone", server.url("/gone.xml"), std::nullopt, std::nullopt}}) );
    // Old messages are planted to show that starting an import clears the error and replaces the
    // notice.
    f.d().status.error = "an older failure";
    f.d().status.notice = "an older notice";
    const auto jobs = f.pending_jobs();
    // Two paths come back although the dialog asks for one. Only the first is used: the second
    // file is never written here, and the summary below counts just the two outlines of in.opml.
    platform.next_dialog_result = std::vector<fs::path>{file, f.dir / "ignored.opml"};
    f.update([](auto& d, auto& cx) { desktop::prompt_import_opml(d, cx); });
    EXPECT_EQ(platform.last_open->title, "Import subscriptions (OPML)");
    EXPECT_FALSE(platform.last_open->multiple);
    EXPECT_TRUE(f.d().opml_import_running);
    EXPECT_EQ(f.d().status.notice, "Importing subscriptions…");
    EXPECT_FALSE(f.d().status.error);
    // The whole import is a single job, however many feeds the file lists.
    EXPECT_EQ(f.pending_jobs(), jobs + 1);

    // A second file chosen meanwhile is dropped without a word.
    f.update([](auto& d, auto& cx) { desktop::prompt_import_opml(d, cx); });
    EXPECT_EQ(f.pending_jobs(), jobs + 1);
    EXPECT_EQ(f.d().status.notice, "Importing subscriptions…");

    f.run_jobs();
    f.poll();
    EXPECT_FALSE(f.d().opml_import_running);
    // New is fetched and subscribed, giving 1 added; Gone gets the 404, giving 1 failed, and its
    // title and reason end the notice. One failing feed does not keep the other from being added.
    EXPECT_EQ(f.d().status.notice, "Subscriptions: 1 added, 0 already subscribed, 1 failed."
                                   " First failure: Gone: feed request failed with HTTP status 404.");
    ASSERT_EQ(f.d().subscriptions.size(), 1u) << "the library in view is reloaded";
    EXPECT_EQ(f.d().subscriptions[0].title, "New");
    EXPECT_TRUE(f.d().artwork_covered_ids.empty());
}

TEST(OpmlPrompts, TheSummaryCountsOneSkippedOutlineInTheSingular) {
    test_support::ScriptedServer server;
    server.on("/new.xml", HttpReply::text("<rss version=\"2.0\"><channel><title>New</title><item><title>One</title>"
                                          "<enclosure url=\"https://cdn.example/1.mp3\" type=\"audio/mpeg\"/>"
                                          "</item></channel></rss>",
                                          "application/rss+xml"));
    // The number of bad outlines written to the file, and the sentence the summary must then end
    // with.
    struct Case {
        const char* name;
        int invalid;
        const char* skipped;
    } cases[] = {
        {"one", 1, " 1 duplicate or invalid outline skipped."},
        {"two", 2, " 2 duplicate or invalid outlines skipped."},
    };
    for (const auto& c : cases) {
        // A new fixture for each case starts with an empty library. With a shared one, the second
        // case would find the feed already subscribed and report 0 added.
        DesktopFixture f;
        f.start();
        std::string body = "<outline text=\"New\" type=\"rss\" xmlUrl=\"" + server.url("/new.xml") + "\"/>";
        // These outlines have an ftp address and no type, and they count as skipped, not as
        // failed. Numbering the addresses keeps them distinct: with two, they end in 0 and 1, so
        // the count of 2 does not rest on one repeating the other.
        for (int i = 0; i < c.invalid; ++i) body += "<outline text=\"Old\" xmlUrl=\"ftp://old.example/" + std::to_string(i) + "\"/>";
        const fs::path file = f.dir / "in.opml";
        test_support::write_file(file, "<opml version=\"2.0\"><head/><body>" + body + "</body></opml>");
        f.h().platform().next_dialog_result = std::vector<fs::path>{file};
        f.update([](auto& d, auto& cx) { desktop::prompt_import_opml(d, cx); });
        f.run_jobs();
        f.poll();
        EXPECT_EQ(f.d().status.notice, std::string("Subscriptions: 1 added, 0 already subscribed, 0 failed.") + c.skipped)
            << c.name;
    }
}

TEST(OpmlPrompts, AFailedImportSaysWhyAndAllowsTheNext) {
    DesktopFixture f;
    f.start();
    auto& platform = f.h().platform();
    const fs::path file = f.dir / "feed.xml";
    // This is well-formed XML but has an rss root, so the import fails as a whole and reports an
    // error where a summary would otherwise stand.
    test_support::write_file(file, "<rss version=\"2.0\"><channel><title>A feed</title></channel></rss>");
    platform.next_dialog_result = std::vector<fs::path>{file};
    f.update([](auto& d, auto& cx) { desktop::prompt_import_opml(d, cx); });
    f.run_jobs();
    f.poll();
    EXPECT_EQ(f.d().status.error, "Import OPML: expected an OPML document, not a feed or HTML page");
    EXPECT_FALSE(f.d().status.notice) << "no longer importing";
    EXPECT_FALSE(f.d().opml_import_running);

    // No thread for the job: its error, and the import is not left running.
    f.d().status.error.reset();
    f.refuse_threads();
    f.update([](auto& d, auto& cx) { desktop::prompt_import_opml(d, cx); });
    f.poll();
    EXPECT_FALSE(f.d().opml_import_running);
    EXPECT_EQ(f.d().status.error, "Import OPML: start worker thread: Resource temporarily unavailable");
    EXPECT_FALSE(f.d().status.notice);

    // A dialog that answers later, after the user cancelled, changes nothing.
    platform.hold_dialogs = true;
    f.update([](auto& d, auto& cx) { desktop::prompt_import_opml(d, cx); });
    platform.answer_dialog(std::vector<fs::path>{});
    f.poll();
    EXPECT_FALSE(f.d().opml_import_running);
}

} // namespace

namespace {

// The mark is sync_change_at. It is set when the import added a subscription and the library has a
// device token, and stays empty when the file brought nothing new or there is no token.
TEST(OpmlPrompts, AnImportThatSubscribesOnASyncedLibraryMarksALocalChange) {
    test_support::ScriptedServer server;
    server.on("/new.xml", HttpReply::text("<rss version=\"2.0\"><channel><title>New</title><item><title>One</title>"
                                          "<guid>1</guid><enclosure url=\"https://cdn.example/1.mp3\" type=\"audio/mpeg\"/>"
                                          "</item></channel></rss>",
                                          "application/rss+xml"));
    struct Case {
        const char* name;
        bool token;
        bool subscribed_before; // the file adds nothing new
        bool marked;
    };
    for (const Case& c : {Case{"synced, a show added", true, false, true}, Case{"synced, nothing added", true, true, false},
                          Case{"not synced", false, false, false}}) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        // The row has the same address as the outline in the file, so the import finds it already
        // subscribed and changes nothing.
        if (c.subscribed_before)
            f.exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('s1', '" + server.url("/new.xml") + "', 'New')");
        // The token is stored under the database path and must be in place before start for the
        // library to be a synced one from the outset.
        if (c.token) ASSERT_TRUE(sync_client::file_token_store().install_device_token(f.db_path, "device-token"));
        f.start();
        f.d().sync_running = true; // a run is working: the tick starts no other, which would take the mark
        const fs::path file = f.dir / "in.opml";
        test_support::write_file(file, opml::write_opml({{"New", server.url("/new.xml"), std::nullopt, std::nullopt}}));
        f.h().platform().next_dialog_result = std::vector<fs::path>{file};
        f.update([](auto& d, auto& cx) { desktop::prompt_import_opml(d, cx); });
        f.run_jobs();
        f.poll();
        EXPECT_FALSE(f.d().opml_import_running);
        // On a mismatch the import's notice is printed, since its counts tell whether the feed was
        // added at all.
        EXPECT_EQ(f.d().sync_change_at.has_value(), c.marked) << f.d().status.notice.value_or("");
    }
}

} // namespace

namespace {

// Twelve feeds whose server holds every request until the test lets them go.
struct HeldFeeds {
    test_support::ScriptedServer server;
    test_support::HeldAnswers held;
    test_support::TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    fs::path file = dir / "slow.opml";
    HeldFeeds() {
        std::vector<opml::OpmlOutline> outlines;
        for (int i = 0; i < 12; ++i) {
            const std::string path = fmt::format("/slow-{}.xml", i);
            // The reply is wrapped by the held handler, so each request stays open until
            // held.release() is called.
            server.on(path, held.handler(HttpReply::text("<rss version=\"2.0\"><channel><title>Slow</title>"
                                                         "</channel></rss>",
                                                         "application/rss+xml")));
            outlines.push_back(opml::OpmlOutline{fmt::format("Slow {}", i), server.url(path), std::nullopt, std::nullopt});
        }
        test_support::write_file(file, opml::write_opml(outlines));
    }
};

// Polls the root view until the import has answered, for at most `limit` of real time: its
// answer comes over a channel from the job's own thread.
bool import_answered(DesktopFixture& f, std::chrono::milliseconds limit) {
    // Returns true at once if no import is running. The deadline is checked before each poll, so
    // an import that never answers yields false and does not hang the test.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (f.d().opml_import_running) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
        f.poll();
    }
    return true;
}

// Leaving the library stops its import: the feeds in flight are not waited for, and the answer,
// which is the left library's, shows nothing in the one now open.
TEST(OpmlPrompts, LeavingTheLibraryStopsItsImport) {
    HeldFeeds feeds;
    DesktopFixture f;
    // The second library is created before start, so that the desktop finds it in the registry and
    // open_library can switch to it by id.
    auto registry = *libraries::load_registry(f.db_path);
    const auto other = *libraries::create_library(registry, "Other");
    f.start();
    // Startup's jobs are finished here on the test's own thread, before queued jobs move to
    // threads of their own.
    f.run_jobs();
    f.poll();
    f.h().platform().next_dialog_result = std::vector<fs::path>{feeds.file};
    f.update([](auto& d, auto& cx) { desktop::prompt_import_opml(d, cx); });
    // run_jobs would not do here: it would carry out the import within the call, and the import
    // would sit waiting for feeds that only this test can release.
    f.start_jobs_on_threads();
    // Five held requests prove that the import is in the middle of its fetches. Without this wait
    // the library could change before the first request went out, and the test would show nothing.
    ASSERT_TRUE(feeds.held.wait_held(5, std::chrono::seconds(10)));

    f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) { desktop::open_library(d, other.id, cx); });
    ASSERT_EQ(f.d().library_id, other.id);
    // Generous: the held feeds answer only when released below.
    EXPECT_TRUE(import_answered(f, std::chrono::seconds(20))) << "the import waited for the feeds in flight";
    feeds.held.release();
    // The library now open must show neither an error from the old import nor its running notice,
    // and it has no subscriptions of its own.
    EXPECT_FALSE(f.d().status.error) << *f.d().status.error;
    EXPECT_NE(f.d().status.notice, "Importing subscriptions…");
    EXPECT_TRUE(f.d().subscriptions.empty());
}

// Closing the window stops the import too: the job's thread ends while the feeds are still held.
TEST(OpmlPrompts, ClosingTheWindowStopsTheImport) {
    HeldFeeds feeds;
    // The mutex guards closed, which the main thread sets once the fixture is gone.
    // released_by_watch is written by the watch thread and read only after join.
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    bool released_by_watch = false;
    // Lets the held feeds go should the import wait for them, so that the test ends either way.
    std::thread watch([&] {
        std::unique_lock lock(mutex);
        // The predicate is tested before waiting, so a notify that comes early is not lost. The
        // result is false only if 20 seconds pass with closed still unset.
        if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return closed; })) {
            released_by_watch = true;
            feeds.held.release();
        }
    });
    {
        DesktopFixture f;
        f.start();
        f.run_jobs();
        f.poll();
        f.h().platform().next_dialog_result = std::vector<fs::path>{feeds.file};
        f.update([](auto& d, auto& cx) { desktop::prompt_import_opml(d, cx); });
        f.start_jobs_on_threads();
        // This must be EXPECT and not ASSERT: returning early would destroy the watch thread while
        // it is still joinable, which terminates the program.
        EXPECT_TRUE(feeds.held.wait_held(5, std::chrono::seconds(10)));
    } // the root view goes, then the fixture joins the job's thread
    {
        std::lock_guard lock(mutex);
        closed = true;
    }
    changed.notify_all();
    watch.join();
    EXPECT_FALSE(released_by_watch) << "the import waited for the feeds in flight";
    // Requests the server still holds are let go before feeds is destroyed. It comes after the
    // check, so it cannot be what ended the import.
    feeds.held.release();
}

} // namespace
