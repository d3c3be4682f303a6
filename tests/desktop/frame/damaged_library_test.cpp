#include "desktop/desktop_fixture.hpp"

#include "core/libraries/libraries.hpp"
#include "core/store/damaged_files.hpp"
#include "core/store/feed_store.hpp"
#include "core/store/settings.hpp"
#include "core/store/playback.hpp"
#include "desktop/frame/library_load.hpp"
#include "desktop/playback/playback.hpp"
#include "player/player.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/shell/keys.hpp"
#include "desktop/settings/settings_persistence.hpp"
#include "desktop/sync/library_actions.hpp"
#include "support/bad_files.hpp"
#include "support/held_measuring.hpp"
#include "support/read_to_the_damage.hpp"
#include "support/big_library.hpp"
#include "support/sync_server.hpp"
#include "core/store/change_log.hpp"
#include "core/store/held_record.hpp"
#include "core/sync_client/sync_client.hpp"
#include "desktop/settings/settings_rows.hpp"
#include "desktop/sync/handoff.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

using desktop::testing::DesktopFixture;
namespace fs = std::filesystem;

constexpr int shows = 40;

std::string bytes_of(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? test_support::read_file(p) : std::string();
}

// A text of the panel as one line, wherever it wraps.
std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// A library of 40 shows, closed, then a copy of it kept aside as a backup, then 16 KiB of random
// bytes written into the middle of the file.
void damaged_library(DesktopFixture& f, const fs::path& backup) {
    fs::create_directories(f.db_path.parent_path());
    {
        auto s = Store::open(f.db_path);
        ASSERT_TRUE(s) << s.error().full();
        for (int show = 0; show < shows; ++show) {
            ASSERT_TRUE(store::store_feed(*s, fmt::format("https://feeds.example.com/show-{}", show),
                                          test_support::big_library_feed(show, 40)));
        }
    }
    fs::copy_file(f.db_path, backup);
    test_support::scribble_over_middle(f.db_path, 16 * 1024);
}

// The library of damaged_library whole again, its backup copied back over the scribbled file,
// for a test that damages it its own way; the backup's path.
fs::path whole_library_and_backup(DesktopFixture& f) {
    const fs::path backup = f.dir / "backup.sqlite";
    damaged_library(f, backup);
    if (!::testing::Test::HasFatalFailure()) fs::copy_file(backup, f.db_path, fs::copy_options::overwrite_existing);
    return backup;
}

// What only an empty library offers, and what writes.
constexpr const char* offers[] = {"empty-add-podcast",  "empty-import-opml", "sources-empty-add", "sources-empty-import",
                                  "toolbar-add-feed",   "import-opml",       "refresh-feeds",     "add-feed-input",
                                  "library-load-retry", "empty-continue-sources"};

TEST(DamagedLibrary, IsShownDamagedOffersNothingOfItsOwnAndTakesNoWrite) {
    DesktopFixture f;
    const fs::path backup = f.dir / "backup.sqlite";
    damaged_library(f, backup);
    auto registry = libraries::load_registry(f.db_path);
    ASSERT_TRUE(registry) << registry.error().full();
    auto other = libraries::create_library(*registry, "Other");
    ASSERT_TRUE(other) << other.error().full();
    const std::string scribbled = bytes_of(f.db_path);
    f.start();
    auto& d = f.d();
    f.poll();

    EXPECT_EQ(d.library_damage, std::optional<std::string>("database disk image is malformed"));
    EXPECT_EQ(d.status.error, fmt::format("Damaged library: {}: database disk image is malformed", f.db_path.string()));
    ASSERT_TRUE(f.h().exists("library-damaged"));
    // The path in pieces that end at its separators, where alone it may break.
    std::string pieces = f.db_path.string();
    for (std::size_t at = pieces.find('/'); at != std::string::npos && at + 1 < pieces.size(); at = pieces.find('/', at + 2))
        pieces.insert(at + 1, "\n");
    EXPECT_EQ(f.h().text("library-damaged-path"), pieces);
    EXPECT_EQ(f.h().text("library-damaged-reason"), "SQLite reports: database disk image is malformed");
    EXPECT_NE(f.h().text("library-damaged").find("restore the file from a backup"), std::string::npos);
    EXPECT_EQ(f.h().text("sidebar-shows-empty"), "Library damaged");
    for (const char* id : offers) EXPECT_FALSE(f.h().exists(id)) << id;
    // Whichever view is asked for, the pane stays on the damage.
    f.h().key("g");
    f.h().key("s");
    f.update([](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::open_add_feed(desk, cx); });
    EXPECT_TRUE(f.h().exists("library-damaged"));
    for (const char* id : offers) EXPECT_FALSE(f.h().exists(id)) << id;
    // The palette's and the keys' ways to add a show or import a file begin nothing, and say why.
    for (auto command : {commands::CommandId::AddShowByUrl, commands::CommandId::ImportOpml}) {
        d.status.notice.reset();
        f.update([&](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::dispatch_command(desk, command, cx); });
        EXPECT_FALSE(d.add_feed_open);
        EXPECT_TRUE(f.h().platform().dialog_titles.empty());
        EXPECT_EQ(d.status.notice, std::optional<std::string>(desktop::damaged_refusal_text));
    }

    // The window's own writes reach nothing.
    f.update([](desktop::Desktop& desk, desktop::DesktopCx& cx) {
        desktop::set_default_speed(desk, 1.5, cx);
        desktop::set_charts_country(desk, "de", cx);
    });
    f.poll();
    EXPECT_EQ(bytes_of(f.db_path), scribbled) << "not a byte of the damaged file changed";
    EXPECT_EQ(bytes_of(f.db_path.string() + "-wal"), std::string()) << "nor went into its log";
    EXPECT_TRUE(f.h().exists("library-damaged"));

    // Another library opens from here, and takes writes.
    f.h().click("library-damaged-open-other");
    EXPECT_TRUE(d.library_switcher_open);
    f.update([&](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::open_library(desk, other->id, cx); });
    EXPECT_EQ(d.library_id, other->id);
    EXPECT_FALSE(d.library_damage);
    EXPECT_FALSE(d.status.error) << d.status.error.value_or("");
    EXPECT_FALSE(f.h().exists("library-damaged"));
    EXPECT_EQ(f.h().text("sidebar-shows-empty"), "No subscriptions yet");
    f.update([](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::set_default_speed(desk, 1.5, cx); });
    EXPECT_EQ(*store::playback_speed(d.store), 1.5);
    EXPECT_EQ(bytes_of(f.db_path), scribbled);
}

// Shows added and a show renamed after the backup was taken, in the log only: the file is held
// damaged before anything checkpoints, so its -wal stays beside it.
constexpr int shows_after_backup = 11;
constexpr const char* renamed_after_backup = "Renamed after the backup";

void log_after_backup(const fs::path& db_path) {
    auto w = Store::open(db_path);
    ASSERT_TRUE(w) << w.error().full();
    ASSERT_TRUE(w->db().exec("PRAGMA wal_autocheckpoint = 0"));
    for (int show = shows; show < shows + shows_after_backup; ++show) {
        ASSERT_TRUE(store::store_feed(*w, fmt::format("https://feeds.example.com/show-{}", show),
                                      test_support::big_library_feed(show, 40)));
    }
    ASSERT_TRUE(w->db().execute("UPDATE subscriptions SET title = ?1 WHERE feed_url = 'https://feeds.example.com/show-0'",
                                renamed_after_backup));
    test_support::scribble_over_middle(db_path, 64 * 1024);
    // The log's connection meets the damage reading every row, and closes without copying the
    // log into the file.
    ASSERT_TRUE(test_support::read_to_the_damage(w->db()));
}

std::vector<fs::path> set_aside_logs(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".of-damaged-file-") != std::string::npos) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The check begun, to its answer: it begins once the held file's content is measured (on a thread
// of its own since the damage was met), which is waited for here.
void run_the_check(DesktopFixture& f) {
    if (f.d().library_held_file) (void)db::wait_until_measured(*f.d().library_held_file);
    f.poll();
    f.run_jobs();
    f.poll();
}

// Try again, as the user sees it: "Checking…" on the panel and the status line until the worker's
// check answers.
void try_again(DesktopFixture& f) {
    f.h().click("library-damaged-retry");
    ASSERT_TRUE(f.d().library_checking) << f.d().status.error.value_or("");
    EXPECT_EQ(f.h().text("library-damaged-finding"), desktop::checking_text);
    EXPECT_EQ(f.h().text("library-damaged-retry"), "Checking…");
    EXPECT_EQ(f.d().status.notice, std::optional<std::string>(desktop::checking_text));
    EXPECT_FALSE(f.d().status.error) << "one message at a time: " << f.d().status.error.value_or("");
    run_the_check(f);
    EXPECT_FALSE(f.d().library_checking);
}

TEST(DamagedLibrary, TryAgainReadsARestoredBackupAsItIsWithTheDamagedFilesLogSetAside) {
    struct Case {
        const char* name;
        bool in_place; // the backup copied over the damaged file (the same file) or put in its place
    };
    for (const Case& c : {Case{"copied over it", true}, Case{"put in its place", false}}) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        // The log is written over the whole file.
        const fs::path backup = whole_library_and_backup(f);
        log_after_backup(f.db_path);
        const std::string log = bytes_of(f.db_path.string() + "-wal");
        ASSERT_FALSE(log.empty());
        f.start();
        auto& d = f.d();
        ASSERT_TRUE(d.library_damage);

        // Try again on the file as it is: still damaged, still nothing written, the log in place.
        const std::string scribbled = bytes_of(f.db_path);
        try_again(f);
        EXPECT_TRUE(d.library_damage);
        EXPECT_TRUE(f.h().exists("library-damaged"));
        EXPECT_TRUE(f.h().text("library-damaged-finding").starts_with("Still damaged: ")) << f.h().text("library-damaged-finding");
        EXPECT_EQ(f.h().text("library-damaged-retry"), "Try again");
        EXPECT_TRUE(d.status.error && d.status.error->starts_with("Damaged library: ")) << d.status.error.value_or("");
        EXPECT_TRUE(bytes_of(f.db_path) == scribbled);
        EXPECT_TRUE(bytes_of(f.db_path.string() + "-wal") == log);
        EXPECT_TRUE(set_aside_logs(f.db_path.parent_path()).empty());

        if (c.in_place) {
            fs::copy_file(backup, f.db_path, fs::copy_options::overwrite_existing);
        } else {
            const fs::path copy = f.dir / "restored.sqlite";
            fs::copy_file(backup, copy);
            fs::rename(copy, f.db_path);
        }
        f.poll();
        EXPECT_TRUE(f.h().exists("library-damaged")) << "until the user tries again";
        try_again(f);
        EXPECT_FALSE(d.library_damage);
        EXPECT_FALSE(d.status.error) << d.status.error.value_or("");
        EXPECT_FALSE(f.h().exists("library-damaged"));
        EXPECT_EQ(d.subscriptions.size(), static_cast<std::size_t>(shows)) << "the backup's shows, and no more";
        for (const auto& sub : d.subscriptions) EXPECT_NE(sub.title, renamed_after_backup);
        EXPECT_EQ(d.view, desktop::View::Sources);

        // The damaged file's log is kept beside the file under a name that says whose it is.
        const auto kept = set_aside_logs(f.db_path.parent_path());
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_TRUE(kept[1].filename().string().starts_with("orbelwick.sqlite-wal.of-damaged-file-")) << kept[1];
        EXPECT_TRUE(bytes_of(kept[1]) == log);
        ASSERT_TRUE(d.status.notice);
        EXPECT_TRUE(d.status.notice->starts_with(desktop::whole_again_text)) << *d.status.notice;
        EXPECT_NE(d.status.notice->find(kept[1].filename().string()), std::string::npos) << *d.status.notice;
        EXPECT_NE(d.status.notice->find("kept beside it"), std::string::npos) << *d.status.notice;

        f.update([](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::set_default_speed(desk, 1.5, cx); });
        EXPECT_EQ(*store::playback_speed(d.store), 1.5);
        EXPECT_FALSE(d.status.error) << d.status.error.value_or("");
        auto check = d.store.db().query_one<std::string>("PRAGMA integrity_check");
        ASSERT_TRUE(check) << check.error().full();
        EXPECT_EQ(*check, "ok");
    }
}

// The page count of a file and the first page of one of its indexes, over which random bytes go.
void damage_index(const fs::path& db_path, const char* index) {
    std::int64_t root = 0;
    std::int64_t page_size = 0;
    {
        auto s = Store::open(db_path);
        ASSERT_TRUE(s) << s.error().full();
        root = *s->db().query_one<std::int64_t>("SELECT rootpage FROM sqlite_schema WHERE name = ?1", std::string(index));
        page_size = *s->db().query_one<std::int64_t>("PRAGMA page_size");
    }
    std::string bytes = test_support::read_file(db_path);
    const auto at = static_cast<std::size_t>((root - 1) * page_size);
    ASSERT_LT(at + 64, bytes.size());
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 64, '\xff');
    test_support::write_file(db_path, bytes);
}

// A write that meets a damaged index the lists never read.
void write_into_the_index(const fs::path& db_path) {
    auto s = Store::open(db_path);
    ASSERT_TRUE(s) << s.error().full();
    auto wrote = s->db().exec("UPDATE episodes SET artwork_url = 'https://cdn.example.com/new.jpg'");
    ASSERT_FALSE(wrote);
    ASSERT_TRUE(db::damage_of(s->db())) << wrote.error().full();
}

TEST(DamagedLibrary, AReadOfTheListsNeverTakesADamagedIndexForWhole) {
    struct Case {
        const char* name;
        int episodes_per_show; // 40 × 160 is past the lists a worker reads
        bool switch_away_and_back;
    };
    for (const Case& c : {Case{"Try again", 40, false}, Case{"another library and back", 160, true}}) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        fs::create_directories(f.db_path.parent_path());
        {
            auto s = Store::open(f.db_path);
            ASSERT_TRUE(s) << s.error().full();
            for (int show = 0; show < shows; ++show) {
                ASSERT_TRUE(store::store_feed(*s, fmt::format("https://feeds.example.com/show-{}", show),
                                              test_support::big_library_feed(show, c.episodes_per_show)));
            }
        }
        auto registry = libraries::load_registry(f.db_path);
        ASSERT_TRUE(registry) << registry.error().full();
        auto other = libraries::create_library(*registry, "Other");
        ASSERT_TRUE(other) << other.error().full();
        damage_index(f.db_path, "episodes_artwork_url");
        f.start();
        f.run_jobs();
        f.poll();
        auto& d = f.d();
        ASSERT_FALSE(d.library_damage) << "the lists read whole";
        write_into_the_index(f.db_path);
        f.poll();
        ASSERT_TRUE(d.library_damage);
        const std::string damaged = bytes_of(f.db_path);

        if (c.switch_away_and_back) {
            const std::string first = d.library_id;
            f.update([&](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::open_library(desk, other->id, cx); });
            EXPECT_FALSE(d.library_damage);
            f.update([&](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::open_library(desk, first, cx); });
            EXPECT_TRUE(d.library_damage) << "known damaged at once";
            EXPECT_FALSE(d.library_loading) << "no worker reads the lists of a held file";
            EXPECT_TRUE(d.subscriptions.empty()) << "nor does the window keep those of the library left";
            f.run_jobs();
            f.poll();
        } else {
            try_again(f);
            EXPECT_TRUE(f.h().text("library-damaged-finding").starts_with("Still damaged: ")) << f.h().text("library-damaged-finding");
        }
        EXPECT_TRUE(d.library_damage) << "the lists read, and the file is still damaged";
        EXPECT_TRUE(f.h().exists("library-damaged"));
        f.update([](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::set_default_speed(desk, 1.5, cx); });
        auto refused = Store::open(f.db_path);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().has<db::HeldDamaged>()) << refused.error().full();
        auto s = Store::open(f.db_path, store::OpenOptions{.even_if_damaged = true});
        ASSERT_TRUE(s) << s.error().full();
        EXPECT_FALSE(s->db().exec("UPDATE episodes SET artwork_url = NULL")) << "still refused";
        { auto closing = std::move(*s); }
        f.poll();
        EXPECT_TRUE(bytes_of(f.db_path) == damaged) << "not a byte of the file changed";
    }
}

TEST(DamagedLibrary, AFileThatIsNotADatabaseOrLacksATableOpensTheWindowOnTheDamage) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        const char* reason;
    };
    const Case cases[] = {
        {"its first 100 bytes zeroed",
         [](const fs::path& p) {
             std::string bytes = test_support::read_file(p);
             std::fill_n(bytes.begin(), 100, '\0');
             test_support::write_file(p, bytes);
         },
         "file is not a database"},
        {"the episodes table dropped",
         [](const fs::path& p) {
             auto s = Store::open(p);
             ASSERT_TRUE(s) << s.error().full();
             ASSERT_TRUE(s->db().exec("PRAGMA foreign_keys = OFF; DROP TABLE episodes;"));
         },
         "no such table: episodes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        const fs::path backup = whole_library_and_backup(f);
        c.spoil(f.db_path);
        auto registry = libraries::load_registry(f.db_path);
        ASSERT_TRUE(registry) << registry.error().full();
        auto other = libraries::create_library(*registry, "Other");
        ASSERT_TRUE(other) << other.error().full();
        const std::string spoiled = bytes_of(f.db_path);
        f.start();
        auto& d = f.d();
        f.poll();
        EXPECT_EQ(d.library_damage, std::optional<std::string>(c.reason));
        ASSERT_TRUE(f.h().exists("library-damaged"));
        EXPECT_EQ(f.h().text("library-damaged-reason"), std::string("SQLite reports: ") + c.reason);
        EXPECT_EQ(d.status.error, fmt::format("Damaged library: {}: {}", f.db_path.string(), c.reason));
        for (const char* id : offers) EXPECT_FALSE(f.h().exists(id)) << id;
        f.update([](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::set_default_speed(desk, 1.5, cx); });

        // Another library opens from the panel; the damaged one stays as it was.
        f.h().click("library-damaged-open-other");
        f.update([&](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::open_library(desk, other->id, cx); });
        EXPECT_EQ(d.library_id, other->id);
        EXPECT_FALSE(d.library_damage);
        EXPECT_TRUE(bytes_of(f.db_path) == spoiled) << "not a byte of the file changed";
    }
}

// After a restore by renaming a copy into place, the audio worker plays from the restored file:
// the real worker, a downloaded tone through the null output.
TEST(DamagedLibrary, AfterTryAgainTheAudioWorkerSavesItsPositionIntoTheRestoredFile) {
    setenv("ORBELWICK_AUDIO_OUTPUT", "null", 1);
    DesktopFixture f;
    f.start_player = [](const fs::path& db, std::shared_ptr<player::SyncGate> gate) { return player::start(db, std::move(gate)); };
    const fs::path backup = f.dir / "backup.sqlite";
    damaged_library(f, backup);
    fs::create_directories(f.media_dir);
    const fs::path media = f.media_dir / "tone.wav";
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=8000:duration=120' '" +
                            media.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "ffmpeg makes the test audio";
    std::string episode;
    {
        auto s = Store::open(backup);
        ASSERT_TRUE(s) << s.error().full();
        episode = *s->db().query_one<std::string>("SELECT id FROM episodes ORDER BY id LIMIT 1");
        ASSERT_TRUE(s->db().execute("UPDATE episodes SET measured_duration_ms = 120000 WHERE id = ?1", episode));
        ASSERT_TRUE(s->db().execute("INSERT INTO downloads (episode_id, status, local_path) VALUES (?1, 'ready', ?2)", episode,
                                    media.string()));
    }
    f.start();
    auto& d = f.d();
    ASSERT_TRUE(d.library_damage);
    ASSERT_TRUE(d.player) << d.status.error.value_or("");

    const fs::path copy = f.dir / "restored.sqlite";
    fs::copy_file(backup, copy);
    fs::rename(copy, f.db_path);
    try_again(f);
    ASSERT_FALSE(d.library_damage) << f.h().text("library-damaged-finding");
    ASSERT_TRUE(d.player) << "the audio worker started again, on the restored file";

    f.update([&](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::play_from_position(desk, episode, 45000, cx); });
    // The worker plays in real time; each poll copies what it last published.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(d.audio.episode_id == episode && !d.audio.loading && d.audio.position_ms >= 45500) && !d.audio.message &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        f.poll();
    }
    ASSERT_EQ(d.audio.episode_id, std::optional<std::string>(episode)) << d.audio.message.value_or("");
    ASSERT_GE(d.audio.position_ms, 45500) << d.audio.message.value_or("");
    // Its last checkpoint as it ends.
    d.player->shutdown();
    EXPECT_FALSE(d.audio.message) << *d.audio.message;
    EXPECT_FALSE(d.status.error) << *d.status.error;
    auto restored = Store::open(f.db_path);
    ASSERT_TRUE(restored) << restored.error().full();
    auto position = store::checkpoint_position(*restored, episode);
    ASSERT_TRUE(position) << position.error().full();
    ASSERT_TRUE(*position) << "the position was saved into the restored file";
    EXPECT_GE(**position, 45000);
}


// A run of the program that left the library damaged with its last changes in the log, and
// ended: a forked child, so that the window started next knows of the damage only what that run
// left on the disk.
void a_run_left_the_damage(const fs::path& db_path) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        log_after_backup(db_path);
        const db::Standing standing = db::standing_of(db_path);
        const bool measured = standing.held && !db::wait_until_measured(*standing.held).digest.empty();
        ::_exit(::testing::Test::HasFailure() || !measured ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_FALSE(bytes_of(db_path.string() + "-wal").empty()) << "its last changes are in the log alone";
}

bool names_a_job(DesktopFixture& f, std::string_view name) {
    const auto names = f.pending_job_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The library read as the backup it is: its shows and no more, no change of the log after it,
// the file whole, and writes on.
void expect_the_backup(DesktopFixture& f) {
    auto& d = f.d();
    EXPECT_FALSE(d.library_damage) << f.h().text("library-damaged-finding");
    EXPECT_FALSE(d.status.error) << d.status.error.value_or("");
    EXPECT_FALSE(f.h().exists("library-damaged"));
    EXPECT_EQ(d.subscriptions.size(), static_cast<std::size_t>(shows)) << "the backup's shows, and no more";
    for (const auto& sub : d.subscriptions) EXPECT_NE(sub.title, renamed_after_backup);
    f.update([](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::set_default_speed(desk, 1.5, cx); });
    EXPECT_EQ(*store::playback_speed(d.store), 1.5);
    EXPECT_EQ(*d.store.db().query_one<std::string>("PRAGMA integrity_check"), "ok");
}

// The damaged file's log, kept beside the file and named on the status line.
void expect_the_log_kept(DesktopFixture& f, const std::string& log) {
    const auto kept = set_aside_logs(f.db_path.parent_path());
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(kept[1].filename().string().starts_with("orbelwick.sqlite-wal.of-damaged-file-")) << kept[1];
    EXPECT_TRUE(bytes_of(kept[1]) == log);
    ASSERT_TRUE(f.d().status.notice);
    EXPECT_NE(f.d().status.notice->find(kept[1].filename().string()), std::string::npos) << *f.d().status.notice;
}

// A backup restored while the program is closed: the next start checks the file before anything
// opens it, the damaged file's log set aside first, and opens the backup as it is. Nothing
// restored, it opens on the damage, known from the run before.
TEST(DamagedLibrary, ARestoreWhileTheProgramIsClosedOpensTheBackupAsItIs) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& path, const fs::path& backup)> restore;
    };
    const Case cases[] = {
        {"nothing restored", {}},
        {"the backup copied over it",
         [](const fs::path& path, const fs::path& backup) { fs::copy_file(backup, path, fs::copy_options::overwrite_existing); }},
        {"the backup put in its place",
         [](const fs::path& path, const fs::path& backup) {
             const fs::path copy = path.parent_path() / "restored.sqlite";
             fs::copy_file(backup, copy);
             fs::rename(copy, path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        const fs::path backup = whole_library_and_backup(f);
        a_run_left_the_damage(f.db_path);
        const std::string log = bytes_of(f.db_path.string() + "-wal");
        if (c.restore) c.restore(f.db_path, backup);
        const std::string file = bytes_of(f.db_path);

        f.start();
        auto& d = f.d();
        if (!c.restore) {
            EXPECT_EQ(d.library_damage, std::optional<std::string>("database disk image is malformed"));
            EXPECT_FALSE(d.library_checking);
            EXPECT_TRUE(f.h().exists("library-damaged"));
            EXPECT_TRUE(d.subscriptions.empty());
            EXPECT_FALSE(names_a_job(f, "artwork pass"));
            EXPECT_FALSE(names_a_job(f, "unfinished store cleanup"));
            f.discard_jobs();
            { auto closing = std::move(d.store); }
            EXPECT_TRUE(bytes_of(f.db_path) == file) << "not a byte of the file changed";
            EXPECT_TRUE(bytes_of(f.db_path.string() + "-wal") == log);
            continue;
        }
        // Checked before anything opens it: the panel says so, and no other job is begun on it.
        // SQLite has said nothing yet of the file there now: the damage known is the earlier
        // file's, which the panel does not name.
        EXPECT_TRUE(d.library_checking);
        EXPECT_EQ(f.h().text("library-damaged-heading"), "Another file was found in the damaged file's place");
        EXPECT_EQ(one_line(f.h().text("library-damaged-reason")),
                  "The file found damaged here earlier has been replaced. The file there now is checked before it opens.");
        EXPECT_EQ(f.h().text("library-damaged").find("SQLite reports"), std::string::npos) << f.h().text("library-damaged");
        EXPECT_EQ(f.h().text("library-damaged").find("is damaged"), std::string::npos) << f.h().text("library-damaged");
        EXPECT_EQ(f.h().text("library-damaged-finding"), desktop::checking_text);
        EXPECT_EQ(d.status.notice, std::optional<std::string>(desktop::checking_text));
        EXPECT_TRUE(names_a_job(f, "library check"));
        EXPECT_FALSE(names_a_job(f, "artwork pass"));
        EXPECT_FALSE(names_a_job(f, "unfinished store cleanup"));
        run_the_check(f);
        EXPECT_FALSE(d.library_checking);
        expect_the_backup(f);
        expect_the_log_kept(f, log);
        EXPECT_FALSE(*db::read_record(f.db_path)) << "nothing of the damage is known any more";
    }
}

// The damaged file deleted by hand, while the program is closed or while it shows the damage (and
// the user switches away and back): the program makes a new, empty library in its place, which
// opens as new, with no check and no word of a file read whole; the damaged file's log is kept
// beside it, and the new library takes writes.
TEST(DamagedLibrary, ANewLibraryInTheDeletedFilesPlaceOpensAsNew) {
    for (const bool while_running : {false, true}) {
        SCOPED_TRACE(while_running ? "deleted while the program runs" : "deleted while the program is closed");
        DesktopFixture f;
        whole_library_and_backup(f);
        auto registry = libraries::load_registry(f.db_path);
        ASSERT_TRUE(registry) << registry.error().full();
        auto other = libraries::create_library(*registry, "Other");
        ASSERT_TRUE(other) << other.error().full();
        std::string log;
        if (while_running) {
            log_after_backup(f.db_path);
            log = bytes_of(f.db_path.string() + "-wal");
            f.start();
            ASSERT_TRUE(f.d().library_damage);
            fs::remove(f.db_path);
            const std::string first = f.d().library_id;
            f.update([&](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::open_library(desk, other->id, cx); });
            f.update([&](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::open_library(desk, first, cx); });
        } else {
            a_run_left_the_damage(f.db_path);
            log = bytes_of(f.db_path.string() + "-wal");
            fs::remove(f.db_path);
            f.start();
        }
        auto& d = f.d();
        EXPECT_FALSE(d.library_checking);
        EXPECT_FALSE(names_a_job(f, "library check"));
        f.run_jobs();
        f.poll();
        EXPECT_FALSE(d.library_damage) << *d.library_damage;
        EXPECT_FALSE(f.h().exists("library-damaged"));
        EXPECT_FALSE(d.status.notice) << *d.status.notice;
        EXPECT_FALSE(d.status.error) << *d.status.error;
        EXPECT_TRUE(d.subscriptions.empty());
        const auto kept = set_aside_logs(f.db_path.parent_path());
        ASSERT_FALSE(kept.empty());
        EXPECT_TRUE(bytes_of(kept.back()) == log) << "the damaged file's log is kept";
        f.update([](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::set_level_speech(desk, true, cx); });
        EXPECT_FALSE(d.status.error) << *d.status.error;
        EXPECT_TRUE(d.level_speech);
    }
}

// A backup renamed into place while the window shows the damage: a job that opens the path before
// Try again (the sync pass, the artwork pass, a refresh) is refused, and reads nothing of the
// file, nor copies the damaged file's log into it; a switch to another library and back checks
// it as Try again does.
TEST(DamagedLibrary, AFileRenamedIntoPlaceWhileTheProgramRunsIsCheckedBeforeItOpens) {
    for (const bool switch_back : {false, true}) {
        SCOPED_TRACE(switch_back ? "another library and back" : "Try again after a job's opening");
        DesktopFixture f;
        const fs::path backup = whole_library_and_backup(f);
        log_after_backup(f.db_path);
        const std::string log = bytes_of(f.db_path.string() + "-wal");
        auto registry = libraries::load_registry(f.db_path);
        ASSERT_TRUE(registry) << registry.error().full();
        auto other = libraries::create_library(*registry, "Other");
        ASSERT_TRUE(other) << other.error().full();
        f.start();
        auto& d = f.d();
        ASSERT_TRUE(d.library_damage);
        const std::string first = d.library_id;

        if (switch_back)
            f.update([&](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::open_library(desk, other->id, cx); });
        const fs::path copy = f.dir / "restored.sqlite";
        fs::copy_file(backup, copy);
        fs::rename(copy, f.db_path);
        const std::string restored = bytes_of(f.db_path);

        for (const bool shown : {false, true}) {
            auto opened = Store::open(f.db_path, store::OpenOptions{.create = false, .even_if_damaged = shown});
            ASSERT_FALSE(opened) << "opened before it was checked";
            EXPECT_TRUE(opened.error().has<db::NotChecked>()) << opened.error().full();
        }
        EXPECT_TRUE(bytes_of(f.db_path) == restored);
        EXPECT_TRUE(bytes_of(f.db_path.string() + "-wal") == log);

        if (switch_back) {
            f.update([&](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::open_library(desk, first, cx); });
            EXPECT_TRUE(d.library_checking) << "checked before it opens";
            EXPECT_TRUE(f.h().exists("library-damaged"));
            run_the_check(f);
        } else {
            try_again(f);
        }
        expect_the_backup(f);
        expect_the_log_kept(f, log);
    }
}

// A backup kept as a copy of the library's folder, the file and its own log: restored, it is read
// with that log, which stays where it is; only a log written for the damaged file is set aside.
TEST(DamagedLibrary, ABackupRestoredWithItsOwnLogIsReadWithIt) {
    constexpr const char* renamed_in_backup = "Renamed in the backup's own log";
    for (const bool log_copied_over : {true, false}) {
        SCOPED_TRACE(log_copied_over ? "its log copied over the damaged file's" : "its log put in place");
        DesktopFixture f;
        const fs::path first_backup = f.dir / "first.sqlite";
        damaged_library(f, first_backup);
        fs::copy_file(first_backup, f.db_path, fs::copy_options::overwrite_existing);
        // The folder copied while the library was open: one show more and a rename in its log.
        const fs::path folder = f.dir / "backup";
        fs::create_directories(folder);
        {
            auto w = Store::open(f.db_path);
            ASSERT_TRUE(w) << w.error().full();
            ASSERT_TRUE(w->db().exec("PRAGMA wal_autocheckpoint = 0"));
            ASSERT_TRUE(store::store_feed(*w, "https://feeds.example.com/show-in-backup", test_support::big_library_feed(99, 40)));
            ASSERT_TRUE(w->db().execute("UPDATE subscriptions SET title = ?1 WHERE feed_url = 'https://feeds.example.com/show-1'",
                                        renamed_in_backup));
            fs::copy_file(f.db_path, folder / "orbelwick.sqlite");
            fs::copy_file(f.db_path.string() + "-wal", folder / "orbelwick.sqlite-wal");
        }
        log_after_backup(f.db_path);
        f.start();
        auto& d = f.d();
        ASSERT_TRUE(d.library_damage);

        fs::copy_file(folder / "orbelwick.sqlite", f.db_path, fs::copy_options::overwrite_existing);
        const fs::path wal = f.db_path.string() + "-wal";
        if (log_copied_over) {
            fs::copy_file(folder / "orbelwick.sqlite-wal", wal, fs::copy_options::overwrite_existing);
        } else {
            const fs::path copy = f.dir / "wal-copy";
            fs::copy_file(folder / "orbelwick.sqlite-wal", copy);
            fs::rename(copy, wal);
        }
        try_again(f);
        EXPECT_FALSE(d.library_damage) << f.h().text("library-damaged-finding");
        EXPECT_EQ(d.subscriptions.size(), static_cast<std::size_t>(shows + 1)) << "the backup's shows, its log's too";
        EXPECT_TRUE(std::any_of(d.subscriptions.begin(), d.subscriptions.end(),
                                [&](const auto& sub) { return sub.title == renamed_in_backup; }));
        for (const auto& sub : d.subscriptions) EXPECT_NE(sub.title, renamed_after_backup);
        EXPECT_TRUE(set_aside_logs(f.db_path.parent_path()).empty()) << "the backup's own log is not the damaged file's";
        EXPECT_EQ(d.status.notice, std::optional<std::string>(desktop::whole_again_text));
    }
}

// A change of the file's times or mode restores nothing: Try again keeps its log, the user's
// last changes, where it is, and the file is still damaged.
TEST(DamagedLibrary, ATouchOrAChangeOfModeIsNoRestore) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
    };
    const Case cases[] = {
        {"touch", [](const fs::path& p) { ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), nullptr, 0), 0); }},
        {"chmod 600", [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        const fs::path backup = whole_library_and_backup(f);
        log_after_backup(f.db_path);
        const std::string log = bytes_of(f.db_path.string() + "-wal");
        f.start();
        auto& d = f.d();
        ASSERT_TRUE(d.library_damage);
        c.change(f.db_path);
        try_again(f);
        EXPECT_TRUE(d.library_damage);
        EXPECT_TRUE(f.h().text("library-damaged-finding").starts_with("Still damaged: ")) << f.h().text("library-damaged-finding");
        EXPECT_TRUE(bytes_of(f.db_path.string() + "-wal") == log) << "the log stays beside its file";
        EXPECT_TRUE(set_aside_logs(f.db_path.parent_path()).empty());
    }
}

// Try again on a signed-in library: the handoff, which had the library open, does not open it
// again while the check runs, so the check is not kept waiting for it, and reads the backup.
TEST(DamagedLibrary, TryAgainOnASignedInLibraryReadsTheFileWithNothingElseOpen) {
    test_support::SyncServer server;
    DesktopFixture f;
    const fs::path backup = whole_library_and_backup(f);
    {
        auto s = Store::open(f.db_path);
        ASSERT_TRUE(s) << s.error().full();
        ASSERT_TRUE(sync_client::sign_in(*s, server.url(), server.issue_code(server.default_library()),
                                         sync_client::file_token_store(), f.db_path, "desk"));
    }
    fs::copy_file(f.db_path, backup, fs::copy_options::overwrite_existing);
    log_after_backup(f.db_path);
    f.start();
    auto& d = f.d();
    ASSERT_TRUE(d.library_damage);
    ASSERT_TRUE(d.sync_status.has_token);
    fs::copy_file(backup, f.db_path, fs::copy_options::overwrite_existing);
    f.discard_jobs(); // the chart the empty window asked for would reach the network
    // Its content measured, so that the check begins at once.
    ASSERT_TRUE(d.library_held_file);
    (void)db::wait_until_measured(*d.library_held_file);

    f.h().click("library-damaged-retry");
    ASSERT_TRUE(d.library_checking);
    // The polls while the check runs: the handoff's and the sync's steps find the library being
    // checked.
    f.poll();
    f.advance(std::chrono::seconds(61));
    EXPECT_FALSE(d.handoff.store && libraries::same_path(d.handoff.store->first, f.db_path))
        << "the handoff opened the library under the check";
    // Nothing but the check was begun on it (the handoff's worker, an artwork pass).
    for (const auto& name : f.pending_job_names()) ASSERT_TRUE(name == "library check" || name == "sync pass") << name;
    f.run_jobs();
    f.poll();
    EXPECT_FALSE(d.library_checking);
    EXPECT_FALSE(d.library_damage) << (f.h().exists("library-damaged-finding") ? f.h().text("library-damaged-finding") : "");
    EXPECT_EQ(d.subscriptions.size(), static_cast<std::size_t>(shows));
}

// The default library of three shows, one episode in progress and one queued, beside a library
// "Work" whose file is not a database (its header zeroed); Work's entry.
libraries::LibraryEntry beside_a_file_that_is_not_a_database(DesktopFixture& f) {
    fs::create_directories(f.db_path.parent_path());
    {
        auto s = Store::open(f.db_path);
        EXPECT_TRUE(s) << s.error().full();
        if (!s) return {};
        for (int show = 0; show < 3; ++show) {
            EXPECT_TRUE(store::store_feed(*s, fmt::format("https://feeds.example.com/show-{}", show),
                                          test_support::big_library_feed(show, 4)));
        }
        EXPECT_TRUE(s->db().exec("UPDATE episodes SET current = 1, played = 0;"
                                 "INSERT INTO playback_checkpoints (episode_id, session_id, position_ms) "
                                 "SELECT id, 'x', 60000 FROM episodes ORDER BY id LIMIT 1;"
                                 "INSERT INTO queue_entries (id, episode_id, position) SELECT 'q', id, 0 FROM episodes "
                                 "ORDER BY id DESC LIMIT 1;"));
    }
    auto registry = libraries::load_registry(f.db_path);
    EXPECT_TRUE(registry) << registry.error().full();
    if (!registry) return {};
    auto work = libraries::create_library(*registry, "Work");
    EXPECT_TRUE(work) << work.error().full();
    if (!work) return {};
    std::string bytes = test_support::read_file(work->path);
    std::fill_n(bytes.begin(), 100, '\0');
    test_support::write_file(work->path, bytes);
    return *work;
}

// A switch to a library whose file is not a database shows that library, as damaged: none of the
// lists of the library left, no job begun on it, and the damage's message alone; a write asked
// for says the library is damaged.
TEST(DamagedLibrary, ASwitchToAFileThatIsNotADatabaseShowsItsDamageAlone) {
    DesktopFixture f;
    const auto work = beside_a_file_that_is_not_a_database(f);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    f.start();
    auto& d = f.d();
    const std::string personal = d.library_id;
    ASSERT_EQ(d.subscriptions.size(), 3u);
    f.discard_jobs();
    const std::string damage = fmt::format("Damaged library: {}: file is not a database", work.path.string());

    for (int visit = 0; visit < 2; ++visit) {
        SCOPED_TRACE(visit == 0 ? "the first switch" : "away and back");
        if (visit == 1) {
            f.update([&](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::open_library(desk, personal, cx); });
            ASSERT_EQ(d.subscriptions.size(), 3u);
            f.run_jobs();
            f.poll();
            f.discard_jobs();
        }
        f.update([&](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::open_library(desk, work.id, cx); });
        EXPECT_EQ(d.library_id, work.id);
        EXPECT_EQ(d.library_damage, std::optional<std::string>("file is not a database"));
        EXPECT_TRUE(f.h().exists("library-damaged"));
        EXPECT_TRUE(d.subscriptions.empty()) << "the shows of the library left";
        EXPECT_EQ(f.h().text("sidebar-shows-empty"), "Library damaged");
        EXPECT_FALSE(names_a_job(f, "artwork pass"));
        EXPECT_FALSE(names_a_job(f, "unfinished store cleanup"));
        f.run_jobs();
        f.poll();
        EXPECT_EQ(d.status.error, std::optional<std::string>(damage)) << "the damage's own message alone";
    }

    // A write asked for here says why it was refused.
    f.update([](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::set_level_speech(desk, true, cx); });
    ASSERT_TRUE(d.status.error);
    EXPECT_NE(d.status.error->find(fmt::format("Save speech levelling: {}", db::refused_write_text)), std::string::npos)
        << *d.status.error;
}

// From whatever view a switch to a file that is not a database leaves, the damaged panel spans
// the pane, with no detail pane beside it: a list that had one, a show page, the narrow detail
// page that covered the list.
TEST(DamagedLibrary, TheDamagedPanelSpansThePaneFromEveryView) {
    using desktop::Desktop;
    using desktop::DesktopCx;
    using desktop::View;
    struct Case {
        const char* name;
        ui::Size size;
        std::function<void(Desktop&, DesktopCx&)> go;
    };
    const ui::Size wide{1440, 900}, narrow{760, 640};
    auto view = [](View v) { return [v](Desktop& d, DesktopCx& cx) { desktop::show_view(d, v, std::nullopt, cx); }; };
    auto show_page = [](Desktop& d, DesktopCx& cx) { desktop::show_view(d, View::Sources, d.subscriptions.front().id, cx); };
    const std::vector<Case> cases = {
        {"Continue", wide, view(View::Continue)},
        {"the queue", wide, view(View::Queue)},
        {"a show page", wide, show_page},
        {"the Sources grid", wide, view(View::Sources)},
        {"Continue, narrow", narrow, view(View::Continue)},
        {"the detail page, narrow", narrow,
         [](Desktop& d, DesktopCx& cx) {
             desktop::show_view(d, View::Continue, std::nullopt, cx);
             d.compact_detail_open = true;
             d.focus_pane = desktop::PaneFocus::Detail;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFixture f(c.size);
        const auto work = beside_a_file_that_is_not_a_database(f);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        f.start();
        f.discard_jobs();
        f.update(c.go);
        ASSERT_EQ(f.d().view == View::Sources && !f.d().active_source, f.d().episode_list.empty());
        f.update([&](Desktop& d, DesktopCx& cx) { desktop::open_library(d, work.id, cx); });
        f.discard_jobs();
        ASSERT_TRUE(f.d().library_damage);
        ASSERT_TRUE(f.h().exists("library-damaged"));
        EXPECT_FALSE(f.h().exists("detail-pane")) << f.h().text("detail-pane");
        const auto pane = f.h().bounds("main-pane");
        EXPECT_NEAR(pane.right(), f.h().window().viewport_size().width, 0.5f) << "the pane spans the window's width";
    }
}

// What sync tools do to a file: a copy of it with its times (cp -p), renamed over it. The same
// content under another inode.
void copy_of_its_own_bytes_renamed_over(const fs::path& path) {
    const fs::path copy = path.parent_path() / "synced.sqlite";
    fs::copy_file(path, copy);
    struct stat as {};
    ASSERT_EQ(::stat(path.c_str(), &as), 0);
    const struct timespec times[2] = {as.st_atim, as.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
    fs::rename(copy, path);
}

// The damaged file's own bytes under a new inode are no restore: its content tells, and its log
// (the user's last changes) stays beside it, at Try again and at the next start alike.
TEST(DamagedLibrary, TheDamagedFilesOwnBytesUnderANewInodeKeepTheirLog) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "at the next start" : "at Try again");
        DesktopFixture f;
        const fs::path backup = whole_library_and_backup(f);
        if (restart) {
            a_run_left_the_damage(f.db_path);
            copy_of_its_own_bytes_renamed_over(f.db_path);
        } else {
            log_after_backup(f.db_path);
        }
        const std::string log = bytes_of(f.db_path.string() + "-wal");
        ASSERT_FALSE(log.empty());
        f.start();
        auto& d = f.d();
        ASSERT_TRUE(d.library_damage);
        if (restart) {
            ASSERT_TRUE(d.library_checking) << "a file of another inode is checked before it opens";
            run_the_check(f);
        } else {
            ASSERT_TRUE(d.library_held_file);
            (void)db::wait_until_measured(*d.library_held_file);
            copy_of_its_own_bytes_renamed_over(f.db_path);
            try_again(f);
        }
        EXPECT_FALSE(d.library_checking);
        EXPECT_TRUE(d.library_damage);
        EXPECT_EQ(f.h().text("library-damaged-finding"), "Still damaged: SQLite checked the file again and finds it so.");
        EXPECT_TRUE(bytes_of(f.db_path.string() + "-wal") == log) << "the log stays beside its file";
        EXPECT_TRUE(set_aside_logs(f.db_path.parent_path()).empty());
        // What is known now names the file at the path, and its log.
        auto record = db::read_record(f.db_path);
        ASSERT_TRUE(record && *record) << (record ? "no record" : record.error().full());
        EXPECT_EQ((*record)->file.key, db::file_key(f.db_path.string()));
        EXPECT_EQ((*record)->file.log, db::log_identity(f.db_path));
    }
}

// A large library's content takes long to read (16 GiB at some 1 GB/s from the page cache, longer
// from a cold disk): while it is read, a Try again after the file was touched waits for it,
// however long, "Checking the library's file…" on the panel, and decides by it once it is read.
TEST(DamagedLibrary, TheCheckWaitsForTheHeldFilesDigestHoweverLongItTakes) {
    DesktopFixture f;
    const fs::path backup = whole_library_and_backup(f);
    test_support::HeldMeasuring measuring(f.db_path);
    log_after_backup(f.db_path);
    const std::string log = bytes_of(f.db_path.string() + "-wal");
    ASSERT_TRUE(measuring.wait_held(std::chrono::seconds(60)));
    f.start();
    auto& d = f.d();
    ASSERT_TRUE(d.library_damage);
    ASSERT_EQ(::utimensat(AT_FDCWD, f.db_path.c_str(), nullptr, 0), 0);

    f.h().click("library-damaged-retry");
    for (int minute = 0; minute < 3; ++minute) {
        f.advance(std::chrono::minutes(1));
        EXPECT_TRUE(d.library_checking);
        EXPECT_EQ(f.h().text("library-damaged-finding"), desktop::checking_text);
        EXPECT_EQ(f.h().text("library-damaged-retry"), "Checking…");
        EXPECT_FALSE(names_a_job(f, "library check")) << "begun before the digest is read";
    }
    measuring.release();
    ASSERT_TRUE(measuring.wait_done(std::chrono::seconds(60)));
    f.poll();
    EXPECT_TRUE(names_a_job(f, "library check"));
    f.run_jobs();
    f.poll();
    EXPECT_FALSE(d.library_checking);
    EXPECT_EQ(f.h().text("library-damaged-finding"), "Still damaged: SQLite checked the file again and finds it so.");
    EXPECT_TRUE(bytes_of(f.db_path.string() + "-wal") == log) << "a touch restores nothing: the log stays";
    EXPECT_TRUE(set_aside_logs(f.db_path.parent_path()).empty());
}

// A record that cannot be written (a folder in its place) is named on the panel, with what the
// user does before restoring a backup, which would otherwise be read with the damaged file's log
// at the next start.
TEST(DamagedLibrary, ARecordThatCannotBeWrittenIsNamedWithWhatToDoBeforeARestore) {
    DesktopFixture f;
    const fs::path backup = whole_library_and_backup(f);
    fs::create_directories(db::record_path(f.db_path) / "in-the-way");
    log_after_backup(f.db_path);
    f.start();
    auto& d = f.d();
    ASSERT_TRUE(d.library_damage);
    ASSERT_TRUE(d.library_held_file);
    (void)db::wait_until_measured(*d.library_held_file);
    f.poll();
    ASSERT_TRUE(f.h().exists("library-damaged-record"));
    const std::string said = one_line(f.h().text("library-damaged-record"));
    EXPECT_NE(said.find("could not be written beside the library"), std::string::npos) << said;
    // The path, wherever the panel breaks it.
    std::string unbroken = f.h().text("library-damaged-record");
    std::erase_if(unbroken, [](char c) { return c == '\n' || c == ' '; });
    EXPECT_NE(unbroken.find(db::record_path(f.db_path).string()), std::string::npos) << said;
    EXPECT_NE(said.find("Restore a backup only while this program is open, or first move orbelwick.sqlite-wal and "
                        "orbelwick.sqlite-shm out of the folder"),
              std::string::npos)
        << said;

    // Written once the folder is gone: the panel says no more of it.
    fs::remove_all(db::record_path(f.db_path));
    try_again(f);
    EXPECT_TRUE(d.library_damage);
    EXPECT_TRUE(*db::read_record(f.db_path));
    EXPECT_FALSE(f.h().exists("library-damaged-record"));
}

// With a record that cannot be read, the log beside a restored backup is of unknown origin: the
// backup read damaged with it and whole without it opens whole, the log set aside and named.
TEST(DamagedLibrary, WithARecordThatCannotBeReadARestoredBackupOpensWithoutTheStaleLog) {
    struct Case {
        const char* name;
        std::string record;
    };
    const Case cases[] = {
        {"an empty record", ""},
        {"a record of garbage", "orbelwick damaged file 1\nfile garbage\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        const fs::path backup = whole_library_and_backup(f);
        {
            // Changes since the backup copied into the file, so that the damaged file's log (its
            // later changes) is not one the backup reads whole.
            auto s = Store::open(f.db_path);
            ASSERT_TRUE(s) << s.error().full();
            for (int show = 100; show < 105; ++show) {
                ASSERT_TRUE(store::store_feed(*s, fmt::format("https://feeds.example.com/show-{}", show),
                                              test_support::big_library_feed(show, 40)));
            }
        }
        a_run_left_the_damage(f.db_path);
        const std::string log = bytes_of(f.db_path.string() + "-wal");
        test_support::write_file(db::record_path(f.db_path), c.record);
        fs::copy_file(backup, f.db_path, fs::copy_options::overwrite_existing);

        f.start();
        auto& d = f.d();
        EXPECT_TRUE(d.library_checking);
        run_the_check(f);
        EXPECT_FALSE(d.library_checking);
        expect_the_backup(f);
        expect_the_log_kept(f, log);
        ASSERT_TRUE(d.status.notice);
        EXPECT_TRUE(d.status.notice->starts_with(desktop::whole_again_text)) << *d.status.notice;
        EXPECT_FALSE(*db::read_record(f.db_path)) << "nothing of the damage is known any more";
    }
}

} // namespace
