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
#include "support/big_library.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <gtest/gtest.h>

namespace {

using desktop::testing::DesktopFixture;
namespace fs = std::filesystem;

constexpr int shows = 40;

std::string bytes_of(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? test_support::read_file(p) : std::string();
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
    const auto tables = *w->db().query_all<std::string>("SELECT name FROM sqlite_schema WHERE type = 'table'");
    for (const auto& table : tables) {
        auto st = w->db().prepare(fmt::format("SELECT * FROM \"{}\"", table));
        if (!st) break;
        while (true) {
            auto row = st->step();
            if (!row || !*row) break;
        }
        if (db::damage_of(w->db())) break;
    }
    ASSERT_TRUE(db::damage_of(w->db()));
}

std::vector<fs::path> set_aside_logs(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".of-damaged-file-") != std::string::npos) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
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
    f.run_jobs();
    f.poll();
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
        const fs::path backup = f.dir / "backup.sqlite";
        damaged_library(f, backup);
        // damaged_library scribbled the file already; the log is written over a clean copy.
        fs::copy_file(backup, f.db_path, fs::copy_options::overwrite_existing);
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
            EXPECT_TRUE(d.library_loading) << "a large library's lists are read on a worker";
            f.run_jobs();
            f.poll();
            EXPECT_FALSE(d.library_loading);
        } else {
            try_again(f);
            EXPECT_TRUE(f.h().text("library-damaged-finding").starts_with("Still damaged: ")) << f.h().text("library-damaged-finding");
        }
        EXPECT_TRUE(d.library_damage) << "the lists read, and the file is still damaged";
        EXPECT_TRUE(f.h().exists("library-damaged"));
        f.update([](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::set_default_speed(desk, 1.5, cx); });
        auto s = Store::open(f.db_path);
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
        const fs::path backup = f.dir / "backup.sqlite";
        damaged_library(f, backup);
        fs::copy_file(backup, f.db_path, fs::copy_options::overwrite_existing);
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

} // namespace
