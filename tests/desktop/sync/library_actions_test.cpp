// The libraries of this device from the root view: switching (in order, to a library of the
// account only, refused by another holder), the page each library is left at, creating,
// renaming and the two-step removal, the sync summary lines, the quiet pairing and a pairing run
// that meets the window's own changes.

#include "core/libraries/libraries.hpp"
#include "core/libraries/library_lock.hpp"
#include "core/sync_client/sync_client.hpp"
#include "core/store/feed_store.hpp"
#include "core/store/store.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/frame/library_load.hpp"
#include "desktop/jobs/account_results.hpp"
#include "desktop/jobs/library_load.hpp"
#include "desktop/jobs/results.hpp"
#include "desktop/library/refresh.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/sync/library_actions.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "desktop/jobs/feed_refresh.hpp"
#include "desktop/jobs/library_close.hpp"
#include "desktop/jobs/spawn.hpp"
#include "support/another_process.hpp"
#include "support/held_feed_steps.hpp"
#include "support/held_step.hpp"
#include "support/http_server.hpp"
#include "support/numbered_feed.hpp"
#include "support/sqlite_writes.hpp"
#include "support/sync_server.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::View;
using desktop::testing::DesktopFixture;
using namespace std::chrono_literals;

namespace {

// The default library and the named others, created before the root view starts.
std::vector<libraries::LibraryEntry> with_libraries(DesktopFixture& f, std::initializer_list<const char*> names) {
    auto registry = *libraries::load_registry(f.db_path);
    std::vector<libraries::LibraryEntry> out{registry.libraries.front()};
    for (const char* name : names) out.push_back(*libraries::create_library(registry, name));
    return out;
}

void open(DesktopFixture& f, const std::string& id) {
    f.update([&](Desktop& d, DesktopCx& cx) { desktop::open_library(d, id, cx); });
}

void type_name(DesktopFixture& f, const std::string& text) {
    text_input::set_text(f.d().library_name_input, text);
    f.h().settle();
}

void remove(DesktopFixture& f, const std::string& id) {
    f.update([&](Desktop& d, DesktopCx& cx) { desktop::remove_library(d, id, cx); });
}

// The summary line the window holds for a library, or none.
std::optional<std::string> line_of(const Desktop& d, const std::string& id) {
    for (const auto& [library, text] : d.library_summaries) {
        if (library == id) return text;
    }
    return std::nullopt;
}

// The library in view signed in to the account of `server`, and the root view started: the
// start pairs the other libraries with the account.
::testing::AssertionResult start_pairing(DesktopFixture& f, test_support::SyncServer& server) {
    auto signed_in = sync_client::sign_in(f.library(), server.url(), server.issue_code(server.default_library()),
                                          sync_client::file_token_store(), f.db_path, "desk");
    if (!signed_in) return ::testing::AssertionFailure() << "sign in: " << signed_in.error().full();
    f.start();
    if (!f.d().pairing_running) return ::testing::AssertionFailure() << "the start ran no pairing";
    return ::testing::AssertionSuccess();
}

// The root view started on the default library beside "Work", the registry's writes recorded
// as jobs; the jobs of the start dropped.
std::vector<libraries::LibraryEntry> start_with_recorded_registry_writes(DesktopFixture& f) {
    f.registry_writes = DesktopFixture::RegistryWriteJobs::Recorded;
    auto libs = with_libraries(f, {"Work"});
    f.start();
    f.discard_jobs();
    return libs;
}

// The summary job's answer taken up.
void answer_summaries(DesktopFixture& f) {
    f.run_jobs();
    f.poll();
}

} // namespace

TEST(Libraries, SwitchToTheNextInRegistryOrder) {
    {
        DesktopFixture f;
        f.start();
        const std::string before = f.d().library_id;
        f.update([](Desktop& d, DesktopCx& cx) { desktop::switch_to_next_library(d, cx); });
        EXPECT_EQ(f.d().library_id, before) << "one library: nothing to switch to";
    }
    DesktopFixture f;
    auto libs = with_libraries(f, {"Work", "Kids"});
    f.start();
    auto& d = f.d();
    open(f, libs[2].id);
    ASSERT_EQ(d.library_id, libs[2].id);
    EXPECT_EQ(d.db_path, libs[2].path);
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::switch_to_next_library(desk, cx); });
    EXPECT_EQ(d.library_id, libs[0].id) << "wraps to the first";
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::switch_to_next_library(desk, cx); });
    EXPECT_EQ(d.library_id, libs[1].id);
    auto registry = *libraries::load_registry(f.db_path);
    EXPECT_EQ(registry.last_used, libs[1].id);

    d.library_switcher_open = true;
    open(f, libs[1].id);
    EXPECT_FALSE(d.library_switcher_open) << "opening the open library only closes the list";
    open(f, "no-such-library");
    EXPECT_EQ(d.library_id, libs[1].id);
    EXPECT_FALSE(d.status.error);
}

// The window's own connection is set up as at the start in every library it opens: read through
// the page cache, not mapped, and its commits, the user's edits, not waiting for the disk.
TEST(Libraries, TheWindowsConnectionIsSetUpInEveryLibraryItOpens) {
    DesktopFixture f;
    auto libs = with_libraries(f, {"Work"});
    f.start();
    auto& d = f.d();
    for (const auto& [when, id] : {std::pair{"at the start", libs[0].id}, {"after a switch", libs[1].id},
                                   {"after a switch back", libs[0].id}}) {
        open(f, id);
        ASSERT_EQ(d.library_id, id) << when;
        EXPECT_EQ(*d.store.db().query_one<std::int64_t>("PRAGMA synchronous"), 1) << when;
        EXPECT_EQ(*d.store.db().query_one<std::int64_t>("PRAGMA mmap_size"), 0) << when;
    }
}

TEST(Libraries, EachLibraryKeepsItsPage) {
    DesktopFixture f;
    auto libs = with_libraries(f, {"Work", "Odd"});
    {
        auto registry = *libraries::load_registry(f.db_path);
        ASSERT_TRUE(libraries::update_registry(registry, [](libraries::LibraryRegistry& now) -> Result<void> {
            now.libraries[2].last_page = "Queue";
            return {};
        }));
    }
    f.start();
    auto& d = f.d();
    d.view = View::Queue;
    open(f, libs[1].id);
    EXPECT_EQ(d.view, View::Continue);
    EXPECT_EQ(d.registry.libraries[0].last_page, "queue");
    open(f, libs[0].id);
    EXPECT_EQ(d.view, View::Queue) << "back where it was left";
    open(f, libs[2].id);
    EXPECT_EQ(d.view, View::Continue) << "\"Queue\" is no page name";
}

// A switch writes the registry (where the user was in the library left, the last used library)
// on a worker: the file's sync to the disk, which beside a long write into another library takes
// from a few to hundreds of milliseconds, never holds the window. The window's copy has the
// changes at once and keeps them through a rename and a pairing run's read of the file before
// the worker writes, which writes them over what those saved.
TEST(Libraries, ASwitchWritesTheRegistryOnAWorker) {
    DesktopFixture f;
    const auto libs = start_with_recorded_registry_writes(f);
    auto& d = f.d();
    auto on_disk = [&] { return *libraries::load_registry(f.db_path); };
    d.view = View::Queue;
    open(f, libs[1].id);
    ASSERT_EQ(d.library_id, libs[1].id);
    EXPECT_EQ(on_disk().last_used, libs[0].id) << "the window's thread writes the registry";
    EXPECT_EQ(on_disk().libraries[0].last_page, std::nullopt);
    EXPECT_EQ(d.registry.last_used, libs[1].id);
    EXPECT_EQ(d.registry.libraries[0].last_page, "queue");

    f.update([&](Desktop& desk, DesktopCx& cx) { desktop::begin_rename_library(desk, libs[1].id, cx); });
    type_name(f, "Office");
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::rename_library(desk, cx); });
    ASSERT_EQ(d.registry.libraries[1].name, "Office");
    ASSERT_TRUE(d.pairing.sender().send(worker::PairingResult{}));
    f.poll();
    for (const char* after : {"a rename", "a pairing run"}) {
        SCOPED_TRACE(after);
        EXPECT_EQ(d.registry.last_used, libs[1].id);
        EXPECT_EQ(d.registry.libraries[0].last_page, "queue");
    }
    open(f, libs[0].id);
    EXPECT_EQ(d.view, View::Queue) << "back where it was left";

    f.run_jobs();
    f.poll();
    const auto written = on_disk();
    EXPECT_EQ(written.last_used, libs[0].id);
    EXPECT_EQ(written.libraries[0].last_page, "queue");
    EXPECT_EQ(written.libraries[1].last_page, "continue");
    EXPECT_EQ(written.libraries[1].name, "Office") << "the rename made meanwhile stays";
    EXPECT_FALSE(d.status.error);
}

// A registry write that fails says so on the status line under "Switch library", and writes
// nothing over a file that does not read; refused a thread, the changes wait for the end of
// the window, which writes them.
TEST(Libraries, ASwitchsRegistryWriteThatFailsSaysSoAndTheEndWritesWhatWaits) {
    DesktopFixture f;
    const auto libs = start_with_recorded_registry_writes(f);
    auto& d = f.d();
    const auto file = f.db_path.parent_path() / "libraries.json";
    const std::string registry_text = test_support::read_file(file);
    open(f, libs[1].id);
    test_support::write_file(file, "{ not a registry");
    f.run_jobs();
    f.poll();
    ASSERT_TRUE(d.status.error);
    EXPECT_TRUE(d.status.error->starts_with(fmt::format("Switch library: parse {}", file.string()))) << *d.status.error;
    EXPECT_EQ(test_support::read_file(file), "{ not a registry");
    EXPECT_EQ(d.library_id, libs[1].id);

    test_support::write_file(file, registry_text);
    d.status.error.reset();
    f.refuse_threads();
    open(f, libs[0].id);
    f.poll();
    ASSERT_TRUE(d.status.error);
    EXPECT_TRUE(d.status.error->starts_with("Switch library: start worker thread")) << *d.status.error;
    EXPECT_EQ(d.status.error->find("Switch library", 1), std::string::npos) << "one line for the switch: " << *d.status.error;
    EXPECT_EQ(libraries::load_registry(f.db_path)->libraries[1].last_page, std::nullopt) << "written without a thread";
    f.view() = desktop::DesktopView(); // the end of the window
    const auto at_the_end = *libraries::load_registry(f.db_path);
    EXPECT_EQ(at_the_end.last_used, libs[0].id);
    EXPECT_EQ(at_the_end.libraries[1].last_page, "continue");
}

// A library removed while a switch's registry changes for it are still on their way: what they
// would have written of it has nothing left to do, and says nothing; the registry ends as the
// switches and the removal left it.
TEST(Libraries, ASwitchsRegistryChangeForALibraryRemovedSinceSaysNothing) {
    DesktopFixture f;
    const auto libs = start_with_recorded_registry_writes(f);
    auto& d = f.d();
    open(f, libs[1].id);
    open(f, libs[0].id);
    remove(f, libs[1].id);
    type_name(f, "Work");
    remove(f, libs[1].id);
    ASSERT_EQ(d.registry.libraries.size(), 1u) << d.status.error.value_or("");
    f.run_jobs();
    f.poll();
    EXPECT_FALSE(d.status.error) << *d.status.error;
    const auto written = *libraries::load_registry(f.db_path);
    ASSERT_EQ(written.libraries.size(), 1u);
    EXPECT_EQ(written.last_used, libs[0].id);
    EXPECT_EQ(written.libraries[0].last_page, d.registry.libraries[0].last_page);
    EXPECT_TRUE(written.libraries[0].last_page) << "where the user was in the library left";
}

TEST(Libraries, ALibraryHeldByAnotherProcessIsNotOpened) {
    DesktopFixture f;
    auto libs = with_libraries(f, {"Work"});
    f.start();
    auto& d = f.d();
    auto held = libraries::lock_library(libs[1].path, "another app");
    ASSERT_TRUE(held);
    open(f, libs[1].id);
    EXPECT_EQ(d.library_id, libs[0].id);
    ASSERT_TRUE(d.status.error);
    EXPECT_EQ(*d.status.error, "Library \"" + libs[1].path.string() +
                                   "\" is already open in another app (pid " + std::to_string(::getpid()) +
                                   "). Close it first so both apps do not play audio or sync as the same device.");
}

TEST(Libraries, AnAccountLibraryGetsALocalOne) {
    DesktopFixture f;
    with_libraries(f, {"Work"});
    {
        auto registry = *libraries::load_registry(f.db_path);
        ASSERT_TRUE(libraries::update_registry(registry, [](libraries::LibraryRegistry& now) -> Result<void> {
            now.server_only = {{"srv-family", "Family"}, {"srv-work", "work"}};
            return {};
        }));
    }
    f.start();
    auto& d = f.d();
    open(f, "srv-family");
    ASSERT_EQ(d.registry.libraries.size(), 3u);
    EXPECT_EQ(d.registry.libraries.back().name, "Family");
    EXPECT_EQ(d.registry.libraries.back().server_library_id, "srv-family");
    EXPECT_EQ(d.library_id, d.registry.libraries.back().id);
    ASSERT_EQ(d.registry.server_only.size(), 1u);

    const std::string before = d.library_id;
    open(f, "srv-work");
    EXPECT_EQ(d.library_id, before);
    EXPECT_EQ(d.status.error, "Create library: a library named work already exists on this device");
}

TEST(Libraries, CreateAndRename) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    type_name(f, "   ");
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::create_library(desk, cx); });
    EXPECT_EQ(d.status.error, "Create library: library names are 1 to 40 characters");
    type_name(f, "  Work  ");
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::create_library(desk, cx); });
    EXPECT_EQ(d.status.notice, "Library Work created.");
    EXPECT_FALSE(d.status.error) << "the success takes the failure before it off";
    EXPECT_EQ(d.library_name_input.read().content, "");
    answer_summaries(f);
    ASSERT_EQ(d.library_summaries.size(), 2u);
    EXPECT_EQ(d.library_summaries[1].second, "Not signed in");
    EXPECT_NE(d.library_id, d.registry.libraries[1].id) << "a new library is not opened";

    d.status.notice.reset();
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::rename_library(desk, cx); });
    EXPECT_FALSE(d.status.notice) << "no rename in progress: nothing";
    const std::string id = d.registry.libraries[1].id;
    f.update([&](Desktop& desk, DesktopCx& cx) { desktop::begin_rename_library(desk, id, cx); });
    EXPECT_EQ(d.library_name_input.read().content, "Work");
    type_name(f, "personal");
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::rename_library(desk, cx); });
    EXPECT_EQ(d.status.error, "Rename library: a library named personal already exists on this device");
    EXPECT_EQ(d.renaming_library, id) << "the rename stays in progress";
    type_name(f, "Office");
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::rename_library(desk, cx); });
    EXPECT_EQ(d.status.notice, "Library renamed.");
    EXPECT_FALSE(d.status.error) << d.status.error.value_or("");
    EXPECT_EQ(d.registry.libraries[1].name, "Office");
    EXPECT_FALSE(d.renaming_library);
}

TEST(Libraries, RemovalTakesTwoPressesAndTheTypedName) {
    DesktopFixture f;
    auto libs = with_libraries(f, {"A-lib", "B-name"});
    f.start();
    auto& d = f.d();
    remove(f, libs[1].id);
    remove(f, libs[2].id); // a first press on another library moves the pending removal
    EXPECT_EQ(d.removing_library, libs[2].id);
    EXPECT_EQ(d.status.notice,
              "Type the library name in the box and press Enter (or Remove again) to delete its file and downloads.");
    type_name(f, "wrong");
    remove(f, libs[2].id);
    EXPECT_EQ(d.status.error, "Remove library: type the library name to confirm removal");
    EXPECT_FALSE(d.removing_library);
    EXPECT_EQ(d.library_name_input.read().content, "wrong");

    remove(f, libs[2].id);
    EXPECT_EQ(d.removing_library, libs[2].id) << "a first press again";
    type_name(f, "  b-NAME ");
    remove(f, libs[2].id);
    EXPECT_FALSE(d.status.error) << d.status.error.value_or("");
    EXPECT_EQ(d.status.notice, "Library removed from this device.");
    EXPECT_EQ(d.registry.libraries.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(libs[2].path));

    remove(f, libs[0].id);
    type_name(f, "Personal");
    remove(f, libs[0].id);
    EXPECT_EQ(d.status.error, "Remove library: the original library cannot be removed from this device; rename it instead");
}

TEST(Libraries, RemovingTheOpenLibrarySwitchesAndStopsItsAudio) {
    DesktopFixture f;
    auto libs = with_libraries(f, {"Work"});
    f.start();
    auto& d = f.d();
    open(f, libs[1].id);
    ASSERT_EQ(d.library_id, libs[1].id);
    d.player_library_id = libs[1].id;
    ASSERT_TRUE(d.player);
    remove(f, libs[1].id);
    type_name(f, "work");
    remove(f, libs[1].id);
    EXPECT_FALSE(d.status.error) << d.status.error.value_or("");
    EXPECT_EQ(d.library_id, libs[0].id);
    EXPECT_EQ(d.db_path, libs[0].path);
    // The audio worker of the removed library stops; the one running now is the open library's.
    EXPECT_NE(d.player_library_id, std::optional<std::string>(libs[1].id));
    if (d.player) EXPECT_EQ(d.player_library_id, std::optional<std::string>(libs[0].id));
    EXPECT_FALSE(std::filesystem::exists(libs[1].path));
    ASSERT_EQ(d.registry.libraries.size(), 1u);
}

// What was made or deleted in some folders, each as "made {name}" or "deleted {name}", of the
// files whose names begin with one of `prefixes`.
class FolderWatch {
public:
    FolderWatch(const std::vector<std::filesystem::path>& folders, std::vector<std::string> prefixes)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), prefixes_(std::move(prefixes)) {
        for (const auto& folder : folders)
            EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO), 0);
    }
    ~FolderWatch() { ::close(fd_); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // What happened since the last call.
    std::vector<std::string> changes() {
        std::vector<std::string> seen;
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                const std::string name = event->len > 0 ? event->name : "";
                const bool watched = std::any_of(prefixes_.begin(), prefixes_.end(),
                                                 [&](const std::string& p) { return name.starts_with(p); });
                if (!watched) continue;
                seen.push_back(fmt::format("{} {}", event->mask & (IN_CREATE | IN_MOVED_TO) ? "made" : "deleted", name));
            }
        }
        return seen;
    }

private:
    int fd_;
    std::vector<std::string> prefixes_;
};

// A switch of library makes and deletes none of the libraries' files, nor waits for the disk on
// the window's thread: each library's write-ahead log and its index stay beside it between its
// uses, and the window's connection to the library left closes on a worker, which copies what
// was left of the log into the file first. Removing the open library
// still closes it at once, and removes it.
TEST(Libraries, ASwitchMakesOrDeletesNoFileOfALibraryAndClosesTheOneLeftOnAWorker) {
    test_support::count_sqlite_writes();
    DesktopFixture f;
    f.library_closes = DesktopFixture::JobsRun::Recorded;
    auto libs = with_libraries(f, {"Work"});
    f.start();
    auto& d = f.d();
    // Each library opened once before, the first one open.
    for (const auto* lib : {&libs[1], &libs[0]}) {
        open(f, lib->id);
        f.exec("CREATE TABLE kept (n INTEGER)");
        f.discard_jobs();
    }
    FolderWatch watch({libs[0].path.parent_path(), libs[1].path.parent_path()},
                      {libs[0].path.filename().string(), libs[1].path.filename().string()});
    for (const auto& [to, left] : {std::pair{&libs[1], &libs[0]}, {&libs[0], &libs[1]}}) {
        SCOPED_TRACE(to->name);
        // The window's last change in the library left is in its log alone.
        f.exec("INSERT INTO kept VALUES (1)");
        const auto before = test_support::sqlite_writes_of_this_thread();
        open(f, to->id);
        ASSERT_EQ(d.library_id, to->id);
        const auto after = test_support::sqlite_writes_of_this_thread();
        EXPECT_EQ(after.wal_syncs + after.database_syncs, before.wal_syncs + before.database_syncs)
            << "the window's thread waited for the disk";
        EXPECT_EQ(after.database_bytes, before.database_bytes) << "the window's thread copied the log";
        EXPECT_EQ(watch.changes(), std::vector<std::string>{});
        const auto jobs = f.pending_job_names();
        EXPECT_EQ(std::count(jobs.begin(), jobs.end(), worker::library_close_job), 1);
        const auto copied_before = test_support::sqlite_writes().database_bytes;
        f.run_jobs_on_a_thread();
        EXPECT_EQ(watch.changes(), std::vector<std::string>{}) << "nor did the close";
        EXPECT_GT(test_support::sqlite_writes().database_bytes, copied_before) << "the close copied the log into the file";
        // Copied whole, the log started over by the copy; its file keeps its size between uses.
        EXPECT_LE(std::filesystem::file_size(left->path.string() + "-wal"), static_cast<std::uintmax_t>(db::Connection::log_file_limit));
        EXPECT_TRUE(std::filesystem::exists(left->path.string() + "-shm"));
        EXPECT_EQ(*Store::open(left->path)->db().query_one<std::int64_t>("SELECT count(*) FROM kept"), 1);
    }

    ASSERT_EQ(d.library_id, libs[0].id);
    open(f, libs[1].id);
    f.discard_jobs();
    remove(f, libs[1].id);
    type_name(f, "work");
    remove(f, libs[1].id);
    EXPECT_FALSE(d.status.error) << d.status.error.value_or("");
    EXPECT_EQ(d.library_id, libs[0].id);
    EXPECT_FALSE(std::filesystem::exists(libs[1].path)) << "closed at once, and removed";
}

// The library left at a switch keeps no frame of its log beside its file: a backup restored in
// its place before it is opened again opens as the backup, whole, with nothing of the later log
// read over it.
TEST(Libraries, ABackupRestoredInPlaceOfTheLibraryLeftOpensAsItIs) {
    DesktopFixture f;
    f.library_closes = DesktopFixture::JobsRun::Recorded;
    auto libs = with_libraries(f, {"Work"});
    f.start();
    const std::filesystem::path backup = f.dir / "backup.sqlite";
    f.exec("CREATE TABLE kept (n INTEGER); INSERT INTO kept VALUES (1)");
    f.exec(fmt::format("VACUUM INTO '{}'", backup.string()));
    f.exec("CREATE TABLE later (n INTEGER); CREATE INDEX later_n ON later (n); INSERT INTO later VALUES (2)");
    f.discard_jobs();
    open(f, libs[1].id);
    f.run_jobs_on_a_thread();
    std::filesystem::copy_file(backup, libs[0].path, std::filesystem::copy_options::overwrite_existing);
    auto restored = Store::open(libs[0].path);
    ASSERT_TRUE(restored) << restored.error().full();
    EXPECT_EQ(*restored->db().query_one<std::string>("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(*restored->db().query_one<std::int64_t>("SELECT count(*) FROM sqlite_schema WHERE name = 'later'"), 0);
    EXPECT_EQ(*restored->db().query_one<std::int64_t>("SELECT count(*) FROM kept"), 1);
}

// The close of the library left, on its worker, keeps nobody out of the file while it copies the
// log and waits for the disk: a switch straight back to that library opens it and reads its lists
// meanwhile.
TEST(Libraries, ASwitchBackWhileTheLibraryLeftClosesDoesNotWaitForTheClose) {
    test_support::count_sqlite_writes();
    DesktopFixture f;
    f.library_closes = DesktopFixture::JobsRun::Recorded;
    auto libs = with_libraries(f, {"Work"});
    f.start();
    auto& d = f.d();
    f.exec("CREATE TABLE kept (n INTEGER); INSERT INTO kept VALUES (1)");
    f.discard_jobs();
    open(f, libs[1].id);
    const auto jobs = f.pending_job_names();
    ASSERT_EQ(std::count(jobs.begin(), jobs.end(), worker::library_close_job), 1);
    test_support::HeldStep held;
    std::atomic<bool> armed{true};
    test_support::on_database_write([&] {
        if (armed.exchange(false)) held.wait_here();
    });
    f.start_jobs_on_threads();
    ASSERT_TRUE(held.wait_held(1, 60s)) << "the close never copied the log";
    open(f, libs[0].id);
    EXPECT_EQ(d.library_id, libs[0].id);
    EXPECT_FALSE(d.status.error) << d.status.error.value_or("");
    EXPECT_EQ(*d.store.db().query_one<std::int64_t>("SELECT count(*) FROM kept"), 1);
    held.release();
    f.join_job_threads();
    test_support::on_database_write({});
}

// A worker of this process still writes into the open library (its hold stands for one) when the
// user removes it: the window switches away and says why nothing is removed yet; once the worker
// has ended, the removal goes through, lock files and all.
TEST(Libraries, ALibraryAWorkerStillWritesIntoIsRemovedOnceItEnds) {
    DesktopFixture f;
    auto libs = with_libraries(f, {"Work"});
    f.start();
    auto& d = f.d();
    open(f, libs[1].id);
    d.player_library_id.reset();
    auto worker = libraries::hold_library(libs[1].path, libraries::desktop_lock_owner, {.create = false});
    ASSERT_TRUE(worker) << worker.error().full();
    type_name(f, "work");
    remove(f, libs[1].id);
    remove(f, libs[1].id);
    EXPECT_EQ(d.library_id, libs[0].id);
    EXPECT_EQ(d.status.error, "Remove library: a refresh, import or download still writes into it; try again once it ends");
    EXPECT_FALSE(d.status.notice) << "the prompt for the name is answered";
    EXPECT_TRUE(std::filesystem::exists(libs[1].path));
    EXPECT_EQ(d.registry.libraries.size(), 2u);

    worker->reset();
    d.status.error.reset();
    remove(f, libs[1].id);
    remove(f, libs[1].id);
    EXPECT_FALSE(d.status.error) << d.status.error.value_or("");
    EXPECT_EQ(d.registry.libraries.size(), 1u);
    for (const char* suffix : {"", ".lock", ".lock.owner"})
        EXPECT_FALSE(std::filesystem::exists(libs[1].path.string() + suffix)) << suffix;
}

// The library in view is removed while its refresh waits for the feed: the refresh neither
// makes its file again (with the show in it) nor says anything in the library switched to.
TEST(Libraries, ALibraryRemovedWhileItsRefreshRunsIsNotMadeAgain) {
    test_support::ScriptedServer server;
    const std::string url = server.url("/feed.xml");
    server.on("/feed.xml", test_support::HttpReply::text(
                               "<rss version=\"2.0\"><channel><title>Show</title><item><title>A</title><guid>a</guid>"
                               "<enclosure url=\"https://cdn.example/a.mp3\" type=\"audio/mpeg\"/></item></channel></rss>",
                               "application/rss+xml"));
    DesktopFixture f;
    auto libs = with_libraries(f, {"Work"});
    {
        auto work = *Store::open(libs[1].path);
        feed::ParsedFeed show;
        show.title = "Show";
        ASSERT_TRUE(store::store_feed(work, url, show));
    }
    f.start();
    auto& d = f.d();
    open(f, libs[1].id);
    ASSERT_EQ(d.subscriptions.size(), 1u);
    f.discard_jobs();
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::refresh_all_feeds(desk, cx); });
    remove(f, libs[1].id);
    type_name(f, "Work");
    remove(f, libs[1].id);
    ASSERT_FALSE(d.status.error) << d.status.error.value_or("");
    ASSERT_EQ(d.library_id, libs[0].id);
    ASSERT_FALSE(std::filesystem::exists(libs[1].path));
    d.status.notice.reset();
    f.run_jobs();
    f.poll();
    EXPECT_EQ(server.requests_for("/feed.xml").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(libs[1].path)) << "the removed library is made again";
    EXPECT_EQ(d.refresh_outstanding, 0u);
    EXPECT_FALSE(d.status.error);
    EXPECT_FALSE(d.status.notice);
    EXPECT_TRUE(d.subscriptions.empty());
}

// The library the program started on, left for another: the audio worker started with the
// window has nothing to play there and gives way to one for the library opened, so another
// process gets the library at once; one with an episode loaded from it plays on, and keeps it
// locked.
TEST(Libraries, TheLibraryLeftIsHeldOnlyWhileTheAudioWorkerPlaysFromIt) {
    struct Case {
        const char* name;
        bool loaded;
        test_support::OtherProcess other;
    };
    const Case cases[] = {
        {"nothing loaded", false, test_support::OtherProcess::GotTheLibrary},
        {"an episode loaded", true, test_support::OtherProcess::RefusedNamingThis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        auto libs = with_libraries(f, {"Work"});
        f.start();
        auto& d = f.d();
        ASSERT_TRUE(d.player);
        ASSERT_EQ(d.player_library_id, std::optional<std::string>(libs[0].id));
        if (c.loaded) d.audio.episode_id = "e1";
        open(f, libs[1].id);
        f.poll();
        EXPECT_EQ(test_support::another_process_opens(libs[0].path), c.other);
        EXPECT_TRUE(d.player);
        EXPECT_EQ(d.player_library_id, std::optional<std::string>(c.loaded ? libs[0].id : libs[1].id));
    }
}

// The window leaves a library while a worker stores a 3,000-episode feed new to it in steps
// (held between two of its steps): the library stays locked until the store ends,
// so another process is refused, naming this one, instead of taking the library and deleting the
// rows of the store as a killed one's; once the store has answered, the other process gets the
// library, and its clean-up leaves the whole show.
TEST(Libraries, ALibraryLeftWhileAWorkerWritesStaysLockedUntilTheWorkerEnds) {
    using test_support::OtherProcess;
    DesktopFixture f;
    auto libs = with_libraries(f, {"Work"});
    f.start();
    auto& d = f.d();
    f.discard_jobs();
    d.player_library_id.reset(); // no audio worker plays from the library, which would keep it locked
    const auto feed = test_support::numbered_feed("Long", 3000);
    test_support::HeldFeedSteps between;
    auto [sender, answers] = base::make_channel<worker::FeedRefreshResult>();
    ASSERT_TRUE(worker::start_feed_store(worker::spawn_thread, sender, libs[0].path, "https://feeds.example/long", feed));

    Store probe = *Store::open(libs[0].path);
    auto episodes = [&] { return *probe.db().query_one<std::int64_t>("SELECT count(*) FROM episodes"); };
    ASSERT_TRUE(between.wait_held(1, std::chrono::seconds(60))) << "the store never stood between two steps";
    ASSERT_GT(episodes(), 0);
    ASSERT_EQ(*probe.db().query_one<std::int64_t>(
                  "SELECT count(*) FROM subscriptions WHERE feed_url = 'https://feeds.example/long'"),
              0);
    open(f, libs[1].id);
    ASSERT_EQ(d.library_id, libs[1].id);
    EXPECT_EQ(test_support::another_process_opens(libs[0].path), OtherProcess::RefusedNamingThis);
    between.release();
    worker::FeedRefreshResult stored;
    ASSERT_EQ(answers.recv(stored), base::RecvStatus::Value);
    ASSERT_TRUE(stored.outcome) << stored.outcome.error().full();
    const auto cleaned_up = [&] {
        auto other = Store::open(libs[0].path, store::OpenOptions{.create = false});
        return other && store::discard_unfinished_feeds(*other);
    };
    EXPECT_EQ(test_support::another_process_opens(libs[0].path, cleaned_up), OtherProcess::GotTheLibrary);

    open(f, libs[0].id);
    ASSERT_EQ(d.library_id, libs[0].id);
    ASSERT_EQ(d.subscriptions.size(), 1u);
    EXPECT_EQ(episodes(), 3000);
    EXPECT_EQ(d.episodes.show_rows(stored.outcome->subscription_id).size(), 3000u);
    EXPECT_EQ(d.episodes.unplayed_count(stored.outcome->subscription_id), 1u);
}

// What a store killed in its steps left (episodes of a show whose row never came, which held
// the feed's identities) is deleted when a library is opened, at start and on a switch: on a
// worker, never on the window's thread.
TEST(Libraries, AKilledStoresLeftoversGoWhenTheLibraryIsOpened) {
    DesktopFixture f;
    auto libs = with_libraries(f, {"Work"});
    auto leave_leftovers = [](const std::filesystem::path& path, int rows) {
        auto s = *Store::open(path);
        ASSERT_TRUE(s.db().exec("PRAGMA foreign_keys = OFF"));
        for (int i = 0; i < rows; ++i) {
            ASSERT_TRUE(s.db().execute(
                "INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, show_notes, sync_id)"
                " VALUES (?1, 'killed-show', ?2, 'Left', 'https://cdn.example/left.mp3', '', ?3)",
                fmt::format("left-{}", i), fmt::format("p{}", i), fmt::format("https://feeds.example/long#p{}", i)));
        }
    };
    const char* leftovers = "SELECT count(*) FROM episodes WHERE subscription_id NOT IN (SELECT id FROM subscriptions)";
    leave_leftovers(f.db_path, 250);
    leave_leftovers(libs[1].path, 250);
    f.start();
    auto& d = f.d();
    EXPECT_EQ(*d.store.db().query_one<std::int64_t>(leftovers), 250) << "the window's thread deletes nothing";
    f.run_jobs();
    EXPECT_EQ(*d.store.db().query_one<std::int64_t>(leftovers), 0) << "at start";

    open(f, libs[1].id);
    ASSERT_EQ(d.library_id, libs[1].id);
    EXPECT_EQ(*d.store.db().query_one<std::int64_t>(leftovers), 250);
    f.run_jobs();
    EXPECT_EQ(*d.store.db().query_one<std::int64_t>(leftovers), 0) << "on a switch";
}

// Personal's lists could not be read; Work reads fine and says nothing of Personal's failure.
TEST(Libraries, ALoadErrorStaysWithItsLibrary) {
    DesktopFixture f;
    auto libs = with_libraries(f, {"Work"});
    f.exec(fmt::format(R"sql(
        INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
          ('a', 'https://a.example/feed', 'Alpha', '', '');
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {})
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, played, current)
        SELECT 'e' || i, 'a', 'p' || i, 'Episode ' || i, 'https://a.example/' || i || '.mp3',
               '2024-01-01T00:00:00+00:00', 0, 1 FROM n;
    )sql", desktop::background_load_rows + 1));
    f.start();
    auto& d = f.d();
    ASSERT_TRUE(d.library_loading);
    for (int read = 0; read < 2; ++read) {
        f.discard_jobs();
        ASSERT_TRUE(d.library_load.sender().send(
            worker::LibraryLoadResult{base::fail(Error("disk I/O error")), {}, {}, d.db_path}));
        f.poll();
    }
    ASSERT_TRUE(d.library_load_error);
    ASSERT_EQ(f.h().text("sidebar-shows-empty"), "Shows not read");

    open(f, libs[1].id);
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::show_view(desk, View::Sources, std::nullopt, cx); });
    EXPECT_FALSE(d.library_load_error);
    EXPECT_EQ(d.library_load_failures, 0u);
    EXPECT_EQ(f.h().text("sidebar-shows-empty"), "No subscriptions yet");
    EXPECT_TRUE(f.h().exists("add-feed-form"));
    EXPECT_FALSE(f.h().exists("library-load-retry"));
}

// Personal and Work are both large enough to be read on a worker. Personal's read is still on
// its way when the user opens Work: its lists are not taken for Work's, whose own read is.
TEST(Libraries, TheListsOfALibraryLeftWhileItLoadedStayWithIt) {
    DesktopFixture f;
    auto libs = with_libraries(f, {"Work"});
    auto seed = [](const std::string& show, const std::string& title) {
        return fmt::format(R"sql(
            INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
              ('{0}', 'https://{0}.example/feed', '{1}', '', '');
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {2})
            INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, played, current)
            SELECT '{0}' || i, '{0}', 'p' || i, '{1} ' || i, 'https://{0}.example/' || i || '.mp3',
                   '2024-01-01T00:00:00+00:00', 0, 1 FROM n;
        )sql", show, title, desktop::background_load_rows + 1);
    };
    f.exec(seed("personal", "Personal episode"));
    {
        auto work = Store::open(libs[1].path);
        ASSERT_TRUE(work) << work.error().full();
        ASSERT_TRUE(work->db().exec(seed("work", "Work episode")));
    }
    f.start();
    auto& d = f.d();
    ASSERT_TRUE(d.library_loading);
    // Personal's read answers only once Work has opened and started a read of its own.
    f.discard_jobs();
    auto personal = worker::load_library_lists(libs[0].path, desktop::in_progress_limit);
    open(f, libs[1].id);
    ASSERT_EQ(d.library_id, libs[1].id);
    ASSERT_TRUE(d.library_loading);
    ASSERT_TRUE(d.library_load.sender().send(std::move(personal)));
    f.poll();
    EXPECT_TRUE(d.library_loading) << "Personal's lists were taken for Work's";
    EXPECT_TRUE(d.episodes.empty());
    f.run_jobs();
    f.poll();
    ASSERT_FALSE(d.library_loading);
    ASSERT_EQ(d.episodes.size(), desktop::background_load_rows + 1);
    for (const auto& row : d.episodes)
        ASSERT_EQ(row.subscription_id, "work") << "an episode of the library left: " << row.title;
}

TEST(Libraries, SyncSummaries) {
    DesktopFixture f;
    auto libs = with_libraries(f, {"Signed", "Broken"});
    ASSERT_TRUE(sync_client::file_token_store().install_device_token(libs[1].path, "token"));
    std::filesystem::remove(libs[2].path);
    std::filesystem::create_directories(libs[2].path); // a folder where the database should be
    f.start();
    f.discard_jobs();
    f.update([](Desktop& d, DesktopCx&) { desktop::refresh_sync_summary(d); });
    answer_summaries(f);
    const auto& s = f.d().library_summaries;
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], (std::pair<std::string, std::string>{libs[0].id, "Not signed in"}));
    EXPECT_EQ(s[1].second, "Signed in · server library paired · 0 pending");
    EXPECT_TRUE(s[2].second.starts_with("Unavailable: ")) << s[2].second;
}

TEST(Libraries, SummaryLinesAreWorkedOutOffTheWindowThread) {
    namespace fs = std::filesystem;
    using Libs = std::vector<libraries::LibraryEntry>;
    struct Case {
        const char* name;
        std::function<void(DesktopFixture&, const Libs&)> act;
    };
    const Case cases[] = {
        {"opening the settings",
         [](DesktopFixture& f, const Libs&) {
             f.update([](Desktop& d, DesktopCx& cx) { desktop::open_global_settings(d, cx); });
         }},
        {"creating a library",
         [](DesktopFixture& f, const Libs&) {
             type_name(f, "Fresh");
             f.update([](Desktop& d, DesktopCx& cx) { desktop::create_library(d, cx); });
         }},
        {"removing a library",
         [](DesktopFixture& f, const Libs& libs) {
             remove(f, libs[3].id);
             type_name(f, "Spare");
             remove(f, libs[3].id);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        const auto libs = with_libraries(f, {"Signed", "Gone", "Spare"});
        ASSERT_TRUE(sync_client::file_token_store().install_device_token(libs[1].path, "token"));
        f.start();
        f.discard_jobs();
        auto& d = f.d();
        // The registry still lists a library whose file went: a database opened by the window
        // (or a creating open anywhere) would make it again.
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(libs[2].path.string() + suffix);
        const std::vector<std::pair<std::string, std::string>> earlier{{libs[0].id, "Earlier line"}};
        d.library_summaries = earlier;

        c.act(f, libs);
        EXPECT_FALSE(d.status.error) << *d.status.error;
        EXPECT_FALSE(fs::exists(libs[2].path)) << "the window opened a library's database";
        EXPECT_EQ(d.library_summaries, earlier) << "the lines shown stay until the job answers";
        ASSERT_EQ(f.pending_jobs(), 1u);

        answer_summaries(f);
        EXPECT_FALSE(fs::exists(libs[2].path)) << "the job made the library again";
        EXPECT_FALSE(d.summaries_running);
        EXPECT_EQ(line_of(d, libs[0].id), "Not signed in");
        EXPECT_EQ(line_of(d, libs[1].id), "Signed in · server library paired · 0 pending");
        EXPECT_TRUE(line_of(d, libs[2].id).value_or("").starts_with("Unavailable: open podcast database: "))
            << line_of(d, libs[2].id).value_or("no line");
        for (const auto& entry : d.registry.libraries) EXPECT_TRUE(line_of(d, entry.id)) << entry.name;
    }
}

TEST(Libraries, SummariesAskedForWhileAJobRunsFollowIt) {
    DesktopFixture f;
    const auto libs = with_libraries(f, {"Second"});
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    f.update([](Desktop& desk, DesktopCx&) { desktop::refresh_sync_summary(desk); });
    ASSERT_TRUE(d.summaries_running);
    // A library made and a pairing run answered before the first job did: both ask again.
    type_name(f, "Third");
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::create_library(desk, cx); });
    EXPECT_EQ(f.pending_jobs(), 1u) << "one job at a time";
    const std::string third = d.registry.libraries.back().id;

    answer_summaries(f);
    EXPECT_EQ(line_of(d, libs[1].id), "Not signed in");
    EXPECT_TRUE(d.summaries_running) << "the second ask starts the next job";
    ASSERT_EQ(f.pending_jobs(), 1u);
    d.pairing_running = true;
    d.pairing.sender().send(worker::PairingResult{std::nullopt, {{libs[1].id, "Signed in · server library B · 0 pending"}}});
    answer_summaries(f);
    EXPECT_EQ(line_of(d, third), "Not signed in");
    EXPECT_TRUE(d.summaries_running) << "the pairing run's result asks again, after the job it may have overtaken";
    answer_summaries(f);
    EXPECT_FALSE(d.summaries_running);
    EXPECT_EQ(f.pending_jobs(), 0u);
}

TEST(Libraries, WithoutAThreadTheSummaryLinesStay) {
    DesktopFixture f;
    const auto libs = with_libraries(f, {"Second"});
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    d.library_summaries = {{libs[1].id, "Not signed in"}};
    f.refuse_threads();
    f.update([](Desktop& desk, DesktopCx& cx) { desktop::open_global_settings(desk, cx); });
    f.poll();
    EXPECT_FALSE(d.summaries_running) << "a later ask starts a job again";
    EXPECT_EQ(d.library_summaries, (std::vector<std::pair<std::string, std::string>>{{libs[1].id, "Not signed in"}}));
    EXPECT_FALSE(d.status.error);
}

TEST(Libraries, AQuietPairingFailsWithoutATrace) {
    for (const bool quiet : {true, false}) {
        DesktopFixture f;
        f.start();
        auto& d = f.d();
        d.pairing_running = true;
        d.libraries_bound = quiet;
        d.pairing.sender().send(worker::PairingResult{Error("no library on this device is signed in; sign in once first")});
        f.poll();
        EXPECT_FALSE(d.pairing_running);
        EXPECT_FALSE(d.libraries_bound);
        if (quiet)
            EXPECT_FALSE(d.status.error);
        else
            EXPECT_EQ(d.status.error, "Pair libraries: no library on this device is signed in; sign in once first");
    }
}

TEST(Libraries, APairingResultIsTakenUpWithoutOpeningADatabase) {
    namespace fs = std::filesystem;
    DesktopFixture f;
    const auto libs = with_libraries(f, {"Second"});
    f.start();
    auto& d = f.d();
    // Meanwhile the run bound the library in view.
    auto registry = *libraries::load_registry(f.db_path);
    ASSERT_TRUE(registry.set_server_library_id(libs[0].id, "server-library"));
    // A database opened now would be made again: the other library's file is gone, and the shared
    // artwork folder of the older layout has a load of the registry open every other library.
    fs::create_directories(f.db_path.parent_path() / "libraries" / "artwork");
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(libs[1].path.string() + suffix);
    // The window made a library of its own after the run had read the registry.
    d.library_summaries = {{libs[1].id, "Not signed in"}, {"made-meanwhile", "Not signed in"}};

    d.pairing_running = true;
    d.pairing.sender().send(worker::PairingResult{
        std::nullopt,
        {{libs[0].id, "Signed in · server library Main · 0 pending"}, {libs[1].id, "Signed in · server library B · 0 pending"}}});
    f.poll();
    EXPECT_FALSE(d.pairing_running);
    EXPECT_FALSE(fs::exists(libs[1].path)) << "the window opened a library's database";
    EXPECT_EQ(d.registry.libraries.front().server_library_id, "server-library");
    EXPECT_EQ(d.library_summaries, (std::vector<std::pair<std::string, std::string>>{
                                       {libs[0].id, "Signed in · server library Main · 0 pending"},
                                       {libs[1].id, "Signed in · server library B · 0 pending"},
                                       {"made-meanwhile", "Not signed in"}}));
    EXPECT_FALSE(d.status.error);
}

TEST(Libraries, APairingRunMovesTheOlderLayoutAndSendsTheSummaries) {
    namespace fs = std::filesystem;
    test_support::SyncServer server;
    DesktopFixture f;
    const auto libs = with_libraries(f, {"Second"});
    ASSERT_TRUE(start_pairing(f, server));
    // An older layout left "Second"'s artwork in the folder all libraries shared.
    const fs::path folder = f.db_path.parent_path() / "libraries";
    const fs::path shared = folder / "artwork";
    fs::create_directories(shared);
    test_support::write_file(shared / "abc.jpg", "jpg");
    {
        auto second = *Store::open(libs[1].path);
        ASSERT_TRUE(second.db().execute("INSERT INTO artwork_cache (url, path) VALUES ('https://a', ?1)",
                                        (shared / "abc.jpg").string()));
    }

    f.start_jobs_on_threads();
    for (int i = 0; i < 600 && f.d().pairing_running; ++i) {
        f.poll();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(f.d().pairing_running);
    EXPECT_FALSE(f.d().status.error) << *f.d().status.error;
    EXPECT_FALSE(fs::exists(shared));
    EXPECT_EQ(*Store::open(libs[1].path)->db().query_one<std::string>("SELECT path FROM artwork_cache"),
              (folder / libs[1].id / "artwork" / "abc.jpg").string());
    ASSERT_EQ(f.d().registry.libraries.size(), 2u);
    for (const auto& entry : f.d().registry.libraries) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(entry.server_library_id) << "bound by the run";
        const std::string line = line_of(f.d(), entry.id).value_or("");
        EXPECT_TRUE(line.starts_with("Signed in · server library ")) << line;
    }
}

TEST(Libraries, ALibraryCreatedWhilePairingRunsOutlivesTheRun) {
    test_support::SyncServer server;
    DesktopFixture f;
    const auto libs = with_libraries(f, {"Second"});
    // The library in view is signed in, so the start pairs the others; "Second" is not yet.
    ASSERT_TRUE(start_pairing(f, server));

    // The run binds the signed-in library, then asks the account for "Second"'s sign-in code:
    // held there, between its two binds.
    server.hold("/v1/devices/sibling");
    f.start_jobs_on_threads();
    ASSERT_TRUE(server.wait_held("/v1/devices/sibling", 60s));
    ASSERT_TRUE(libraries::load_registry(f.db_path)->libraries[0].server_library_id) << "the first bind is saved";
    type_name(f, "Third");
    f.update([](Desktop& d, DesktopCx& cx) { desktop::create_library(d, cx); });
    ASSERT_EQ(f.d().status.notice, "Library Third created.");

    server.release("/v1/devices/sibling");
    for (int i = 0; i < 600 && f.d().pairing_running; ++i) {
        f.poll();
        f.start_jobs_on_threads();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(f.d().pairing_running);
    EXPECT_FALSE(f.d().status.error) << *f.d().status.error;
    const auto on_disk = *libraries::load_registry(f.db_path);
    const libraries::LibraryRegistry& in_window = f.d().registry;
    for (const auto* registry : {&on_disk, &in_window}) {
        SCOPED_TRACE(registry == &on_disk ? "on disk" : "in the window");
        std::vector<std::string> names;
        for (const auto& e : registry->libraries) names.push_back(e.name);
        EXPECT_EQ(names, (std::vector<std::string>{"Personal", "Second", "Third"}));
        ASSERT_EQ(registry->libraries.size(), 3u);
        EXPECT_TRUE(registry->libraries[0].server_library_id);
        EXPECT_TRUE(registry->libraries[1].server_library_id) << "the run's second bind";
    }
    (void)libs;
}
