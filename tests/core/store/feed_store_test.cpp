#include "core/store/feed_store.hpp"

#include "core/services/library_search.hpp"
#include "core/store/change_log.hpp"
#include "core/store/cleanup.hpp"
#include "core/store/library_lists.hpp"
#include "core/store/playback.hpp"
#include "feed/notes.hpp"
#include "support/held_feed_steps.hpp"
#include "support/sqlite_writes.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using feed::ParsedEpisode;
using feed::ParsedFeed;
using test_support::TempDir;

ParsedEpisode episode(std::string publisher_id, std::optional<std::string> date) {
    ParsedEpisode e;
    e.publisher_id = publisher_id;
    e.title = "Episode " + publisher_id;
    e.enclosure_url = "https://cdn.example.com/" + publisher_id + ".mp3";
    e.duration_ms = 60'000;
    e.published_at = std::move(date);
    e.show_notes = "<p>Notes of <b>" + publisher_id + "</b></p>";
    return e;
}

ParsedFeed show(std::vector<ParsedEpisode> episodes) {
    ParsedFeed f;
    f.title = "The Show";
    f.description = "About things";
    f.author = "Someone";
    f.artwork_url = "https://cdn.example.com/show.jpg";
    f.episodes = std::move(episodes);
    return f;
}

struct Library {
    TempDir dir;
    Store s = *Store::open(dir / "lib.sqlite");
    db::Connection& db() { return s.db(); }
    std::int64_t count(const char* sql) { return *db().query_one<std::int64_t>(sql); }
    std::int64_t flag(const char* column, const std::string& publisher_id) {
        return *db().query_one<std::int64_t>(std::string("SELECT ") + column + " FROM episodes WHERE publisher_id = ?1",
                                             publisher_id);
    }
    std::string id_of(const std::string& publisher_id) {
        return *db().query_one<std::string>("SELECT id FROM episodes WHERE publisher_id = ?1", publisher_id);
    }
};

const char* feed_url = "https://feeds.example.com/show";

TEST(StoreFeed, FirstImportKeepsOnlyTheNewestCurrent) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> dates;
        std::size_t current;
    };
    const Case cases[] = {
        {"dated and undated", {"2024-03-01T00:00:00+00:00", "2024-05-01T00:00:00+00:00", std::nullopt}, 1},
        {"all undated", {std::nullopt, std::nullopt, std::nullopt}, 2},
        {"two share the newest date", {"2024-05-01T00:00:00+00:00", "2024-01-01T00:00:00+00:00", "2024-05-01T00:00:00+00:00"}, 2},
        {"one episode", {std::nullopt}, 0},
    };
    for (const auto& c : cases) {
        Library lib;
        std::vector<ParsedEpisode> eps;
        for (std::size_t i = 0; i < c.dates.size(); ++i) eps.push_back(episode(std::to_string(i), c.dates[i]));
        auto r = store::store_feed(lib.s, feed_url, show(eps));
        ASSERT_TRUE(r) << c.name << ": " << r.error().full();
        EXPECT_FALSE(r->sync_state_error);
        for (std::size_t i = 0; i < c.dates.size(); ++i) {
            EXPECT_EQ(lib.flag("current", std::to_string(i)), i == c.current ? 1 : 0) << c.name << " #" << i;
        }
    }
}

TEST(StoreFeed, RestoreKeepsIdentitiesFlagsAndMeasuredDurations) {
    Library lib;
    auto first = show({episode("a", "2024-01-01T00:00:00+00:00"), episode("b", "2024-02-01T00:00:00+00:00"),
                       episode("c", "2024-03-01T00:00:00+00:00")});
    const std::string show_id = store::store_feed(lib.s, feed_url, first)->subscription_id;
    const std::string a = lib.id_of("a"), b = lib.id_of("b");
    ASSERT_TRUE(lib.db().exec("UPDATE episodes SET played = 1, measured_duration_ms = 61000 WHERE publisher_id = 'a';"
                              "UPDATE episodes SET measured_duration_ms = 62000 WHERE publisher_id = 'b';"
                              "UPDATE episodes SET current = 0 WHERE publisher_id = 'c';"));
    auto sync_a = *lib.db().query_one<std::string>("SELECT sync_id FROM episodes WHERE publisher_id = 'a'");
    EXPECT_EQ(sync_a, "https://feeds.example.com/show\x1e" "a");

    auto second = first;
    second.title = "The Show, renamed";
    second.episodes[1].enclosure_url = "https://cdn.example.com/b-v2.mp3"; // b moved
    second.episodes.erase(second.episodes.begin() + 2);                    // c left the feed
    second.episodes.push_back(episode("d", "2023-01-01T00:00:00+00:00"));  // old but new here
    auto again = store::store_feed(lib.s, feed_url, second);
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_EQ(again->subscription_id, show_id);
    EXPECT_EQ(lib.id_of("a"), a);
    EXPECT_EQ(lib.id_of("b"), b);
    EXPECT_EQ(*lib.db().query_one<std::string>("SELECT sync_id FROM episodes WHERE publisher_id = 'a'"), sync_a);
    EXPECT_EQ(lib.flag("played", "a"), 1);
    EXPECT_EQ(lib.flag("current", "a"), 0); // archived on the first import, and stays so
    EXPECT_EQ(lib.flag("current", "c"), 0);
    EXPECT_EQ(lib.flag("current", "d"), 1);
    EXPECT_EQ(lib.flag("measured_duration_ms", "a"), 61000);
    EXPECT_TRUE(lib.db().query_one<std::optional<std::int64_t>>(
                        "SELECT measured_duration_ms FROM episodes WHERE publisher_id = 'b'")
                    ->has_value() == false);
    EXPECT_EQ(lib.count("SELECT count(*) FROM episodes"), 4);
    EXPECT_EQ(*lib.db().query_one<std::string>("SELECT title FROM subscriptions"), "The Show, renamed");
    EXPECT_EQ(lib.count("SELECT count(*) FROM subscriptions"), 1);
    EXPECT_EQ(lib.count("SELECT count(*) FROM feed_refresh_state WHERE error IS NULL AND last_success_at IS NOT NULL"), 1);
}

TEST(StoreFeed, TwoItemsWithOnePublisherIdShareARow) {
    Library lib;
    auto f = show({episode("x", "2024-01-01T00:00:00+00:00"), episode("x", "2024-02-01T00:00:00+00:00")});
    f.episodes[1].title = "Second copy";
    ASSERT_TRUE(store::store_feed(lib.s, feed_url, f));
    EXPECT_EQ(lib.count("SELECT count(*) FROM episodes"), 1);
    EXPECT_EQ(*lib.db().query_one<std::string>("SELECT title FROM episodes"), "Second copy");
    ASSERT_TRUE(store::store_feed(lib.s, feed_url, f));
    EXPECT_EQ(*lib.db().query_one<std::string>("SELECT title FROM episodes"), "Second copy");
}

TEST(StoreFeed, AnotherAddressOfTheSameShowAndTakenEpisodeIds) {
    Library lib;
    auto id = store::store_feed(lib.s, feed_url, show({episode("a", std::nullopt)}))->subscription_id;
    // Same normalised address (trailing slash): stored into the first show.
    auto again = store::store_feed(lib.s, std::string(feed_url) + "/", show({episode("a", std::nullopt), episode("b", std::nullopt)}));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->subscription_id, id);
    EXPECT_EQ(lib.count("SELECT count(*) FROM subscriptions"), 1);
    EXPECT_EQ(lib.count("SELECT count(*) FROM episodes"), 2);

    // An episode of another show already holds the joined id this one would get.
    ASSERT_TRUE(lib.db().exec("UPDATE episodes SET sync_id = 'https://other.example.com/feed\x1e" "z' WHERE publisher_id = 'b'"));
    auto other = store::store_feed(lib.s, "https://other.example.com/feed", show({episode("z", std::nullopt)}));
    ASSERT_TRUE(other) << other.error().full();
    EXPECT_EQ(*lib.db().query_one<std::optional<std::string>>(
                  "SELECT sync_id FROM episodes WHERE subscription_id = ?1", other->subscription_id),
              std::nullopt);
}

TEST(StoreFeed, NothingStaysWhenAnyPartFails) {
    struct Case {
        const char* name;
        const char* url;
        std::function<void(ParsedFeed&)> change;
    };
    const Case cases[] = {
        {"bad address", "ftp://feeds.example.com/show", [](ParsedFeed&) {}},
        {"bad show artwork", feed_url, [](ParsedFeed& f) { f.artwork_url = "javascript:alert(1)"; }},
        {"bad artwork on the last episode", feed_url,
         [](ParsedFeed& f) { f.episodes.back().artwork_url = "not an address"; }},
    };
    for (const auto& c : cases) {
        Library lib;
        std::vector<ParsedEpisode> eps;
        for (int i = 0; i < 20; ++i) eps.push_back(episode(std::to_string(i), std::nullopt));
        auto f = show(eps);
        c.change(f);
        auto r = store::store_feed(lib.s, c.url, f);
        EXPECT_FALSE(r) << c.name;
        EXPECT_FALSE(lib.db().in_transaction()) << c.name;
        EXPECT_EQ(lib.count("SELECT (SELECT count(*) FROM subscriptions) + (SELECT count(*) FROM episodes)"
                            " + (SELECT count(*) FROM feed_refresh_state)"),
                  0)
            << c.name;
    }
}

TEST(StoreFeed, ChapterAndTranscriptLinks) {
    Library lib;
    auto f = show({episode("a", std::nullopt), episode("b", std::nullopt)});
    f.episodes[0].chapters_url = "https://cdn.example.com/a.json";
    f.episodes[0].show_language = "en";
    f.episodes[0].transcript_links = {{"https://cdn.example.com/a.vtt", "text/vtt", "en", std::nullopt},
                                      {"https://cdn.example.com/a.srt", "application/x-subrip", std::nullopt, "captions"}};
    f.episodes[1].chapters_url = "https://cdn.example.com/b.json";
    ASSERT_TRUE(store::store_feed(lib.s, feed_url, f));
    const auto a = lib.id_of("a"), b = lib.id_of("b");
    ASSERT_TRUE(lib.db().execute("INSERT INTO episode_chapters (episode_id, source, origin, chapters_json) VALUES"
                                 " (?1, 'feed', 'https://cdn.example.com/a.json', '[]'), (?2, 'feed', 'https://cdn.example.com/b.json', '[]')",
                                 a, b));
    ASSERT_TRUE(lib.db().execute("INSERT INTO episode_transcripts (episode_id, url, transcript_json) VALUES"
                                 " (?1, 'https://cdn.example.com/a.vtt', '{}'), (?1, 'https://cdn.example.com/a.srt', '{}')",
                                 a));
    EXPECT_EQ(*lib.db().query_all<std::string>("SELECT url FROM episode_transcript_links WHERE episode_id = ?1 ORDER BY position", a),
              (std::vector<std::string>{"https://cdn.example.com/a.vtt", "https://cdn.example.com/a.srt"}));
    EXPECT_EQ(*lib.db().query_one<std::optional<std::string>>(
                  "SELECT show_language FROM episode_transcript_links WHERE episode_id = ?1 AND position = 0", a),
              "en");

    // Unchanged: everything cached stays.
    ASSERT_TRUE(store::store_feed(lib.s, feed_url, f));
    EXPECT_EQ(lib.count("SELECT count(*) FROM episode_chapters"), 2);
    EXPECT_EQ(lib.count("SELECT count(*) FROM episode_transcripts"), 2);

    // a's chapters move, b's vanish, a keeps only the srt transcript.
    f.episodes[0].chapters_url = "https://cdn.example.com/a2.json";
    f.episodes[1].chapters_url.reset();
    f.episodes[0].transcript_links.erase(f.episodes[0].transcript_links.begin());
    ASSERT_TRUE(store::store_feed(lib.s, feed_url, f));
    EXPECT_EQ(*lib.db().query_all<std::string>("SELECT url FROM episode_chapter_links"),
              (std::vector<std::string>{"https://cdn.example.com/a2.json"}));
    EXPECT_EQ(lib.count("SELECT count(*) FROM episode_chapters"), 0);
    EXPECT_EQ(*lib.db().query_all<std::string>("SELECT url FROM episode_transcripts"),
              (std::vector<std::string>{"https://cdn.example.com/a.srt"}));
    EXPECT_EQ(lib.count("SELECT count(*) FROM episode_transcript_links WHERE position = 0 AND rel = 'captions'"), 1);
}

TEST(StoreFeed, ArtworkNoLongerNamedIsPrunedAndQueued) {
    Library lib;
    auto f = show({episode("a", std::nullopt)});
    ASSERT_TRUE(store::store_feed(lib.s, feed_url, f));
    ASSERT_TRUE(lib.db().exec("INSERT INTO artwork_cache (url, path) VALUES ('https://cdn.example.com/show.jpg', '/art/show.jpg')"));
    f.artwork_url = "https://cdn.example.com/show2.jpg";
    ASSERT_TRUE(store::store_feed(lib.s, feed_url, f));
    EXPECT_EQ(lib.count("SELECT count(*) FROM artwork_cache"), 0);
    EXPECT_EQ(*lib.db().query_all<std::string>("SELECT path FROM pending_file_deletions"),
              (std::vector<std::string>{"/art/show.jpg"}));
}

TEST(StoreFeed, CommittedStoreReportsAFailingStateApplication) {
    Library lib;
    ASSERT_TRUE(lib.db().exec("INSERT INTO sync_meta (key, value) VALUES ('device_id', 'dev-1')"));
    ASSERT_TRUE(lib.db().exec("INSERT INTO subscriptions (id, feed_url, title, sync_id) VALUES"
                              " ('s', 'https://feeds.example.com/show', 'Old', NULL)"));
    // The first store gives the show its sync id; the second one's application meets a corrupt state.
    auto r0 = store::store_feed(lib.s, feed_url, show({episode("a", std::nullopt)}));
    ASSERT_TRUE(r0) << r0.error().full();
    ASSERT_TRUE(lib.db().exec("INSERT OR REPLACE INTO sync_meta (key, value) VALUES ('state', 'garbage')"));
    auto r = store::store_feed(lib.s, feed_url, show({episode("a", std::nullopt)}));
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->subscription_id, "s");
    ASSERT_TRUE(r->sync_state_error);
    EXPECT_EQ(r->sync_state_error->message(), "apply synced state");
    EXPECT_EQ(lib.count("SELECT count(*) FROM episodes"), 1);
}

// Synced state can hold more of a show than its rows (another device's played marks, pulled
// before the feed was stored here): every commit a reader can see has the episodes the store
// adds with that state on them.
TEST(StoreFeed, NoReaderSeesTheNewEpisodesWithoutTheirSyncedState) {
    Library lib;
    ASSERT_TRUE(lib.db().exec("INSERT INTO sync_meta (key, value) VALUES ('device_id', 'dev-1')"));
    const ParsedFeed f = show({episode("a", "2024-01-01T00:00:00+00:00"), episode("b", "2024-02-01T00:00:00+00:00")});
    ASSERT_TRUE(store::store_feed(lib.s, feed_url, f));
    ASSERT_TRUE(store::set_played(lib.s, lib.id_of("a"), true));
    // The rows go, the state stays.
    ASSERT_TRUE(lib.db().exec("DELETE FROM episodes"));
    // Called by SQLite once each commit is in the log and its lock let go: what another
    // connection reads then is what any reader, or the file after a crash, holds.
    struct Watch {
        Store reader;
        std::vector<std::string> seen;
    } watch{*Store::open(lib.dir / "lib.sqlite"), {}};
    sqlite3_wal_hook(
        lib.db().handle(),
        [](void* arg, sqlite3*, const char*, int) {
            auto& w = *static_cast<Watch*>(arg);
            auto rows = w.reader.db().query_all<std::string, std::int64_t>(
                "SELECT publisher_id, played FROM episodes ORDER BY publisher_id");
            std::string line = rows ? std::string() : rows.error().full();
            if (rows) {
                for (const auto& [publisher, played] : *rows) line += fmt::format("{}={} ", publisher, played);
            }
            w.seen.push_back(std::move(line));
            return SQLITE_OK;
        },
        &watch);
    auto stored = store::store_feed(lib.s, feed_url, f);
    sqlite3_wal_hook(lib.db().handle(), nullptr, nullptr);
    ASSERT_TRUE(stored) << stored.error().full();
    EXPECT_FALSE(stored->sync_state_error);
    EXPECT_EQ(watch.seen, std::vector<std::string>{"a=1 b=0 "});
}

TEST(RefreshFeed, UpdatesAShowStillThereAndAddsNone) {
    struct Case {
        const char* name;
        bool subscribed;
        bool unsubscribed; // after the refresh's fetch began
        bool stored;
    };
    const Case cases[] = {
        {"still subscribed", true, false, true},
        {"unsubscribed meanwhile", true, true, false},
        {"never subscribed", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        ASSERT_TRUE(lib.db().exec("INSERT INTO sync_meta (key, value) VALUES ('device_id', 'dev-1')"));
        if (c.subscribed) {
            auto first = store::store_feed(lib.s, feed_url, show({episode("a", std::nullopt)}));
            ASSERT_TRUE(first) << first.error().full();
            if (c.unsubscribed) ASSERT_TRUE(store::unsubscribe(lib.s, first->subscription_id));
        }
        const std::int64_t ops = lib.count("SELECT count(*) FROM sync_outbox");
        auto r = store::refresh_feed(lib.s, feed_url, show({episode("a", std::nullopt), episode("b", std::nullopt)}));
        ASSERT_TRUE(r) << r.error().full();
        EXPECT_EQ(r->has_value(), c.stored);
        EXPECT_EQ(lib.count("SELECT count(*) FROM subscriptions"), c.stored ? 1 : 0);
        EXPECT_EQ(lib.count("SELECT count(*) FROM episodes"), c.stored ? 2 : 0);
        if (!c.stored) {
            EXPECT_EQ(lib.count("SELECT count(*) FROM feed_refresh_state"), 0);
            EXPECT_EQ(lib.count("SELECT count(*) FROM sync_outbox"), ops) << "no subscription recorded for sync";
        }
    }
}

TEST(StoreFeed, LongFeedNotesAndAnUnchangedRestoreThatWritesNoEpisode) {
    Library lib;
    std::vector<ParsedEpisode> eps;
    for (int i = 0; i < 400; ++i) {
        auto e = episode(fmt::format("{:03}", i), fmt::format("2024-01-01T00:{:02}:{:02}+00:00", i / 60, i % 60));
        e.show_notes = fmt::format("<p>Part {} of <a href=\"https://x.example/{}\">the series</a></p><ul><li>é {}</li></ul>", i, i, i);
        eps.push_back(std::move(e));
    }
    const auto f = show(eps);
    ASSERT_TRUE(store::store_feed(lib.s, feed_url, f));
    auto rows = *lib.db().query_all<std::string, std::string, std::string>(
        "SELECT show_notes, summary, notes_text FROM episodes");
    ASSERT_EQ(rows.size(), 400u);
    for (const auto& [html, summary, text] : rows) {
        ASSERT_EQ(summary, notes::html_to_summary(html));
        ASSERT_EQ(text, notes::html_to_text(html));
    }
    EXPECT_EQ(lib.count("SELECT count(*) FROM episodes WHERE current = 1"), 1);
    ASSERT_TRUE(lib.db().exec("CREATE TEMP TABLE writes (n INTEGER);"
                              "CREATE TEMP TRIGGER count_updates AFTER UPDATE ON episodes BEGIN INSERT INTO writes VALUES (1); END;"
                              "CREATE TEMP TRIGGER count_inserts AFTER INSERT ON episodes BEGIN INSERT INTO writes VALUES (1); END;"));
    ASSERT_TRUE(store::store_feed(lib.s, feed_url, f));
    EXPECT_EQ(lib.count("SELECT count(*) FROM temp.writes"), 0);
    auto changed = f;
    changed.episodes[7].title = "Retitled";
    ASSERT_TRUE(store::store_feed(lib.s, feed_url, changed));
    EXPECT_EQ(lib.count("SELECT count(*) FROM temp.writes"), 1);
    EXPECT_EQ(*lib.db().query_one<std::string>("SELECT title FROM episodes WHERE publisher_id = '007'"), "Retitled");
}

// The show's row is written only when the feed brings something new for it: a reader that
// keeps the show list (the window's) reads every show again after a change of that table.
TEST(StoreFeed, AShowRowIsWrittenOnlyWhenItChanges) {
    struct Case {
        const char* name;
        std::function<void(ParsedFeed&)> change;
        int writes;
    };
    const Case cases[] = {
        {"the same feed", [](ParsedFeed&) {}, 0},
        {"a new episode", [](ParsedFeed& f) { f.episodes.push_back(episode("c", std::nullopt)); }, 0},
        {"another title", [](ParsedFeed& f) { f.title = "Renamed"; }, 1},
        {"no artwork any more", [](ParsedFeed& f) { f.artwork_url.reset(); }, 1},
        {"another description", [](ParsedFeed& f) { f.description = "New words"; }, 1},
        {"another author", [](ParsedFeed& f) { f.author = "Someone else"; }, 1},
    };
    for (const auto& c : cases) {
        Library lib;
        const auto f = show({episode("a", std::nullopt), episode("b", std::nullopt)});
        ASSERT_TRUE(store::store_feed(lib.s, feed_url, f));
        ASSERT_TRUE(lib.db().exec("CREATE TEMP TABLE writes (n INTEGER);"
                                  "CREATE TEMP TRIGGER count_updates AFTER UPDATE ON subscriptions BEGIN INSERT INTO writes VALUES (1); END;"));
        auto changed = f;
        c.change(changed);
        ASSERT_TRUE(store::store_feed(lib.s, feed_url, changed)) << c.name;
        EXPECT_EQ(lib.count("SELECT count(*) FROM temp.writes"), c.writes) << c.name;
        EXPECT_EQ(*lib.db().query_one<std::string>("SELECT title FROM subscriptions"), changed.title) << c.name;
        EXPECT_EQ(*lib.db().query_one<std::optional<std::string>>("SELECT artwork_url FROM subscriptions"),
                  changed.artwork_url)
            << c.name;
    }
}

// A show new to the library, long enough to be stored in steps: links, episode pictures and a
// repeated publisher id among its episodes.
ParsedFeed long_show(int episodes) {
    std::vector<ParsedEpisode> eps;
    for (int i = 0; i < episodes; ++i) {
        auto e = episode(fmt::format("long-{:05}", i), fmt::format("2020-01-01T00:00:{:02}+00:00", i % 60));
        if (i % 3 == 0) e.chapters_url = fmt::format("https://cdn.example.com/{}.json", i);
        if (i % 4 == 0) e.transcript_links = {{fmt::format("https://cdn.example.com/{}.vtt", i), "text/vtt", "en", std::nullopt}};
        if (i % 5 == 0) e.artwork_url = fmt::format("https://cdn.example.com/{}.jpg", i);
        eps.push_back(std::move(e));
    }
    eps.push_back(eps[7]);
    eps.back().title = "The second item of a repeated id";
    return show(std::move(eps));
}
const char* long_feed_url = "https://feeds.example.com/long";

// Everything a stored feed writes, without the random ids.
std::vector<std::string> stored_rows(Library& lib) {
    return *lib.db().query_all<std::string>(
        "SELECT s.feed_url || '|' || s.title || '|' || IFNULL(s.artwork_url, '') || '|' || IFNULL(s.sync_id, '')"
        " || '|' || e.publisher_id || '|' || e.title || '|' || e.current || '|' || e.played || '|' || e.summary"
        " || '|' || e.notes_text || '|' || IFNULL(e.artwork_url, '') || '|' || IFNULL(e.sync_id, '')"
        " || '|' || IFNULL((SELECT url FROM episode_chapter_links WHERE episode_id = e.id), '')"
        " || '|' || IFNULL((SELECT group_concat(url) FROM episode_transcript_links WHERE episode_id = e.id), '')"
        " || '|' || (SELECT count(*) FROM feed_refresh_state WHERE subscription_id = s.id)"
        " FROM episodes e JOIN subscriptions s ON s.id = e.subscription_id ORDER BY e.publisher_id");
}

TEST(StoreFeed, StepsStoreWhatOneTransactionStores) {
    const auto f = long_show(450);
    ASSERT_GT(f.episodes.size(), store::stepped_store_episodes);
    Library stepped, whole;
    ASSERT_TRUE(store::store_feed(stepped.s, long_feed_url, f));
    {
        // Inside a transaction the feed is one step of it.
        auto tx = *db::Transaction::immediate(whole.db());
        ASSERT_TRUE(store::store_feed(whole.s, long_feed_url, f));
        ASSERT_TRUE(tx.commit());
    }
    const auto rows = stored_rows(stepped);
    EXPECT_EQ(rows.size(), 450u);
    EXPECT_EQ(rows, stored_rows(whole));
    EXPECT_EQ(stepped.count("SELECT count(*) FROM subscriptions"), 1);
    // Stored again, it is a show the library holds: the same rows, nothing written in steps.
    ASSERT_TRUE(store::store_feed(stepped.s, long_feed_url, f));
    EXPECT_EQ(stored_rows(stepped), rows);
    EXPECT_EQ(stepped.count("SELECT count(*) FROM subscriptions"), 1);
}

// The steps of a long new feed neither wait for the disk nor copy the log into the file one by
// one, which cost a large library twice the time and four times the bytes of one transaction: the
// log is synced once the last step is committed and copied into the file once, and the store
// returns with everything it committed on the disk.
TEST(StoreFeed, ALongNewFeedWaitsForTheDiskOnceAtItsEnd) {
    test_support::count_sqlite_writes();
    Library lib;
    const auto commits_before = lib.db().change_log()->generation();
    const auto before = test_support::sqlite_writes();
    auto stored = store::store_feed(lib.s, long_feed_url, long_show(1200));
    ASSERT_TRUE(stored) << stored.error().full();
    const auto after = test_support::sqlite_writes();
    ASSERT_GE(lib.db().change_log()->generation() - commits_before, 3u) << "stored in steps";
    EXPECT_LE(after.wal_syncs - before.wal_syncs, 3u) << "the log synced at the end, by its checkpoint and as it starts over only";
    EXPECT_EQ(after.database_syncs - before.database_syncs, 1u) << "the log copied into the file once";
    EXPECT_EQ(after.wal_unsynced_bytes, 0u) << "the feed is on the disk";
    EXPECT_EQ(lib.count("SELECT count(*) FROM episodes"), 1200);
    EXPECT_EQ(lib.count("PRAGMA synchronous"), 2) << "later commits wait for the disk again";
}

// What readers see of the library: shows, listed episodes, search hits.
struct Seen {
    std::int64_t shows = 0;
    std::size_t listed = 0;
    std::size_t found = 0;
};
Seen seen(Store& s) {
    Seen out;
    out.shows = *s.db().query_one<std::int64_t>("SELECT count(*) FROM subscriptions");
    store::LibraryLists lists;
    EXPECT_TRUE(lists.refresh(s));
    out.listed = lists.size();
    auto hits = library_search::search_episodes(s, "long", 100);
    EXPECT_TRUE(hits);
    out.found = hits ? hits->size() : 0;
    return out;
}

// A write of another connection (the window's) gets in between the steps of a long first store,
// which a store in one transaction would hold up to its end; and the feed stays unseen until its
// last step. The store is held between two of its steps, where the test's write takes the lock.
TEST(StoreFeed, AnotherWriterGetsInBetweenTheStepsOfALongNewFeed) {
    Library lib;
    ASSERT_TRUE(store::store_feed(lib.s, feed_url, show({episode("mine", std::nullopt)})));
    const auto mine = lib.id_of("mine");
    const auto f = long_show(1200);
    auto long_rows = [&] { return lib.count("SELECT count(*) FROM episodes WHERE publisher_id LIKE 'long-%'"); };

    // Kept from before, as the window keeps its lists: each refresh reads what commits changed.
    store::LibraryLists kept;
    ASSERT_TRUE(kept.refresh(lib.s));

    test_support::HeldFeedSteps between;
    Result<store::StoreFeedOutcome> stored = base::fail("not run");
    std::thread worker([&] {
        auto s = Store::open(lib.dir / "lib.sqlite");
        if (s) stored = store::store_feed(*s, long_feed_url, f);
    });
    const bool held = between.wait_held(1, std::chrono::seconds(60));
    auto write_between_the_steps = [&] {
        ASSERT_TRUE(held) << "the store never stood between two steps";
        auto tx = db::Transaction::immediate(lib.db());
        ASSERT_TRUE(tx) << tx.error().full();
        EXPECT_GT(long_rows(), 0);
        const Seen now = seen(lib.s);
        EXPECT_EQ(now.shows, 1);
        EXPECT_EQ(now.listed, 1u);
        EXPECT_EQ(now.found, 0u);
        ASSERT_TRUE(kept.refresh(lib.s));
        EXPECT_EQ(kept.size(), 1u);
        ASSERT_TRUE(store::set_played(lib.s, mine, true));
        ASSERT_TRUE(tx->commit());
    };
    write_between_the_steps();
    between.release();
    worker.join();
    ASSERT_TRUE(stored) << stored.error().full();
    EXPECT_EQ(lib.flag("played", "mine"), 1);
    const Seen after = seen(lib.s);
    EXPECT_EQ(after.shows, 2);
    EXPECT_EQ(after.listed, 1201u);
    EXPECT_EQ(after.found, 100u);
    ASSERT_TRUE(kept.refresh(lib.s));
    EXPECT_EQ(kept.size(), 1201u);
    EXPECT_EQ(kept.show_rows(stored->subscription_id).size(), 1200u);
    EXPECT_EQ(kept.unplayed_count(stored->subscription_id), 1u);
    EXPECT_EQ(lib.count("SELECT count(*) FROM episodes WHERE current = 1 AND publisher_id LIKE 'long-%'"), 1);
}

// A first store of `f` in steps into the library at `path` by a forked process, killed while it
// stands between two of its steps (some episodes committed, the show's row not written), which it
// tells through a pipe. A store that ends, or fails, before it gets there is no kill in the steps.
::testing::AssertionResult kill_in_the_steps(Store& s, const std::filesystem::path& path, const ParsedFeed& f) {
    int between[2];
    if (pipe(between) != 0) return ::testing::AssertionFailure() << "pipe";
    const pid_t child = fork();
    if (child < 0) return ::testing::AssertionFailure() << "fork";
    if (child == 0) {
        close(between[0]);
        store::set_between_feed_steps([fd = between[1]] {
            (void)!write(fd, "b", 1);
            for (;;) pause();
        });
        auto mine = Store::open(path);
        if (mine) (void)store::store_feed(*mine, long_feed_url, f);
        _exit(0);
    }
    close(between[1]);
    // The child's end closes as it exits: a store that ends without standing between two steps
    // reads as no byte.
    pollfd told{between[0], POLLIN, 0};
    char byte = 0;
    const bool stood = poll(&told, 1, 60'000) == 1 && read(between[0], &byte, 1) == 1;
    close(between[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!stood) return ::testing::AssertionFailure() << "the store never stood between two steps: " << status;
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
        return ::testing::AssertionFailure() << "the store ended before its kill: " << status;
    const auto shows = *s.db().query_one<std::int64_t>("SELECT count(*) FROM subscriptions WHERE feed_url = ?1",
                                                       long_feed_url);
    if (shows != 0) return ::testing::AssertionFailure() << "the show's row was written before the kill";
    const auto rows =
        *s.db().query_one<std::int64_t>("SELECT count(*) FROM episodes WHERE publisher_id LIKE 'long-%'");
    if (rows == 0) return ::testing::AssertionFailure() << "no step was committed before the kill";
    return ::testing::AssertionSuccess();
}

// A kill between the steps leaves no show and nothing any reader shows; the rows it leaves are
// discarded, and the feed stored again is whole.
TEST(StoreFeed, AKilledLongStoreLeavesNoPartOfTheFeed) {
    TempDir dir;
    const auto path = dir / "lib.sqlite";
    Store s = *Store::open(path);
    ASSERT_TRUE(store::store_feed(s, feed_url, show({episode("mine", std::nullopt)})));
    const auto f = long_show(1200);
    auto long_rows = [&] {
        return *s.db().query_one<std::int64_t>("SELECT count(*) FROM episodes WHERE publisher_id LIKE 'long-%'");
    };
    ASSERT_TRUE(kill_in_the_steps(s, path, f));
    EXPECT_GT(long_rows(), 0);
    Store again = *Store::open(path);
    const Seen killed = seen(again);
    EXPECT_EQ(killed.shows, 1);
    EXPECT_EQ(killed.listed, 1u);
    EXPECT_EQ(killed.found, 0u);

    ASSERT_TRUE(store::discard_unfinished_feeds(again));
    EXPECT_EQ(long_rows(), 0);
    EXPECT_EQ(*again.db().query_one<std::int64_t>("SELECT count(*) FROM episode_chapter_links"), 0);
    ASSERT_TRUE(store::store_feed(again, long_feed_url, f));
    EXPECT_EQ(long_rows(), 1200);
    EXPECT_EQ(seen(again).listed, 1201u);
}

// The rows a killed store left hold none of the feed's episode identities: the same show added
// again before they are discarded (a short feed, stored in one transaction) gets every one, so
// that its refresh with nothing new writes no row; the discard then leaves its episodes alone.
TEST(StoreFeed, TheLeftoversOfAKilledStoreHoldNoIdentity) {
    TempDir dir;
    const auto path = dir / "lib.sqlite";
    Store s = *Store::open(path);
    ASSERT_TRUE(kill_in_the_steps(s, path, long_show(1200)));
    auto count = [&](const char* sql) { return *s.db().query_one<std::int64_t>(sql); };
    const char* leftovers_with_identities =
        "SELECT count(*) FROM episodes WHERE sync_id IS NOT NULL AND subscription_id NOT IN (SELECT id FROM subscriptions)";
    ASSERT_GT(count(leftovers_with_identities), 0);

    auto again = long_show(30);
    again.episodes.pop_back(); // no repeated id: 30 distinct episodes
    ASSERT_LT(again.episodes.size(), store::stepped_store_episodes);
    ASSERT_TRUE(store::store_feed(s, long_feed_url, again));
    EXPECT_EQ(count("SELECT count(*) FROM episodes e JOIN subscriptions s ON s.id = e.subscription_id"), 30);
    EXPECT_EQ(count("SELECT count(*) FROM episodes e JOIN subscriptions s ON s.id = e.subscription_id"
                    " WHERE e.sync_id IS NULL"),
              0);
    for (const auto& ep : again.episodes) {
        EXPECT_TRUE(*store::episode_sync_id_taken(s, feed::episode_sync_id(long_feed_url, ep.publisher_id), "another",
                                                  ep.publisher_id))
            << ep.publisher_id << ": the show's identity is taken for any other show";
    }

    ASSERT_TRUE(s.db().exec("CREATE TEMP TABLE writes (n INTEGER);"
                            "CREATE TEMP TRIGGER count_updates AFTER UPDATE ON episodes BEGIN INSERT INTO writes VALUES (1); END;"
                            "CREATE TEMP TRIGGER count_inserts AFTER INSERT ON episodes BEGIN INSERT INTO writes VALUES (1); END;"));
    ASSERT_TRUE(store::refresh_feed(s, long_feed_url, again));
    EXPECT_EQ(count("SELECT count(*) FROM temp.writes"), 0);

    ASSERT_TRUE(store::discard_unfinished_feeds(s));
    EXPECT_EQ(count("SELECT count(*) FROM episodes WHERE subscription_id NOT IN (SELECT id FROM subscriptions)"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM episodes WHERE sync_id IS NOT NULL"), 30);
}

// What stores killed in their steps left, as they have always left it (no mark of its own):
// `per_show` episodes under each of these show ids, which have no show row; every third episode
// with a chapter link, the first of each show queued.
void leave_leftovers(Store& s, const std::vector<std::string>& shows, int per_show) {
    auto& db = s.db();
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys = OFF"));
    for (const auto& show : shows) {
        ASSERT_TRUE(db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?2)"
            " INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, show_notes)"
            " SELECT 'left-' || ?1 || '-' || i, ?1, 'p' || i, 'Left', 'https://cdn.example.com/left.mp3', '' FROM n",
            show, per_show));
        ASSERT_TRUE(db.execute("INSERT INTO episode_chapter_links (episode_id, url)"
                               " SELECT id, 'https://cdn.example.com/' || id || '.json' FROM episodes"
                               " WHERE subscription_id = ?1 AND rowid % 3 = 0",
                               show));
        ASSERT_TRUE(db.execute("INSERT INTO queue_entries (id, episode_id, position)"
                               " VALUES ('q-' || ?1, 'left-' || ?1 || '-0', (SELECT count(*) FROM queue_entries))",
                               show));
    }
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys = ON"));
}

const char* leftover_rows = "SELECT count(*) FROM episodes WHERE subscription_id NOT IN (SELECT id FROM subscriptions)";

// The look for leftovers reads the index of the episodes' shows, a seek a show, not every
// episode: in a library of three shows and 20,000 episodes it reads a handful of pages, where
// reading the index through reads hundreds. Leftovers under show ids before, between and after
// the shows' own in that index are all found, and go with what hangs on them; the shows' own
// episodes and queue stay.
TEST(DiscardUnfinishedFeeds, TheLookReadsAFewPagesAndFindsEveryLeftover) {
    TempDir dir;
    const auto path = dir / "lib.sqlite";
    {
        Store s = *Store::open(path);
        ASSERT_TRUE(s.db().exec(
            "INSERT INTO subscriptions (id, feed_url, title) VALUES ('show-0', 'https://feeds.example.com/0', 'Zero'),"
            " ('show-1', 'https://feeds.example.com/1', 'One'), ('show-2', 'https://feeds.example.com/2', 'Two');"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 20000)"
            " INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, show_notes)"
            " SELECT 'e' || i, 'show-' || (i % 3), 'urn:uuid:episode-of-a-long-running-show-' || i, 'Episode',"
            " 'https://cdn.example.com/' || i || '.mp3', printf('%.400c', 'n') FROM n;"
            "INSERT INTO queue_entries (id, episode_id, position) VALUES ('q-own', 'e5', 0);"));
    }
    // The pages a connection of its own reads from the file (not mapped) for `what`.
    auto pages_read = [&](const std::function<void(Store&)>& what) {
        Store fresh = *Store::open(path);
        EXPECT_TRUE(fresh.db().exec("PRAGMA mmap_size = 0"));
        int now = 0, most = 0;
        sqlite3_db_status(fresh.db().handle(), SQLITE_DBSTATUS_CACHE_MISS, &now, &most, 1);
        what(fresh);
        sqlite3_db_status(fresh.db().handle(), SQLITE_DBSTATUS_CACHE_MISS, &now, &most, 0);
        return now;
    };
    const int index_pages = pages_read([](Store& s) {
        ASSERT_EQ(*s.db().query_one<std::int64_t>("SELECT count(DISTINCT subscription_id) FROM episodes"), 3);
    });
    ASSERT_GT(index_pages, 200) << "the index read through";
    const int looked = pages_read([](Store& s) { ASSERT_TRUE(store::discard_unfinished_feeds(s)); });
    EXPECT_LT(looked, 20) << "the look at a library without leftovers";

    Store s = *Store::open(path);
    leave_leftovers(s, {"", "show-0-killed", "show-1x", "zz-killed"}, 150);
    ASSERT_EQ(*s.db().query_one<std::int64_t>(leftover_rows), 600);
    ASSERT_TRUE(store::discard_unfinished_feeds(s));
    EXPECT_EQ(*s.db().query_one<std::int64_t>(leftover_rows), 0);
    EXPECT_EQ(*s.db().query_one<std::int64_t>("SELECT count(*) FROM episode_chapter_links"), 0);
    EXPECT_EQ(*s.db().query_all<std::string>("SELECT id FROM queue_entries"), std::vector<std::string>{"q-own"});
    EXPECT_EQ(*s.db().query_one<std::int64_t>("SELECT position FROM queue_entries"), 0);
    EXPECT_EQ(*s.db().query_one<std::int64_t>("SELECT count(*) FROM episodes"), 20000);
}

// The discard's steps do not wait for the disk one by one, which held a window's write behind
// each for as long as the disk took: the log is synced once, at the end, and everything the
// discard committed is on the disk when it returns.
TEST(DiscardUnfinishedFeeds, TheStepsWaitForTheDiskOnceAtTheEnd) {
    test_support::count_sqlite_writes();
    Library lib;
    leave_leftovers(lib.s, {"killed-a", "killed-b"}, 800);
    const auto commits_before = lib.db().change_log()->generation();
    const auto before = test_support::sqlite_writes();
    ASSERT_TRUE(store::discard_unfinished_feeds(lib.s));
    const auto after = test_support::sqlite_writes();
    EXPECT_EQ(lib.count(leftover_rows), 0);
    ASSERT_GE(lib.db().change_log()->generation() - commits_before, 3u) << "deleted in steps";
    EXPECT_LE(after.wal_syncs - before.wal_syncs, 3u) << "the log synced at the end, by its checkpoint and as it starts over only";
    EXPECT_EQ(after.wal_unsynced_bytes, 0u) << "the discard is on the disk";
    EXPECT_EQ(lib.count("PRAGMA synchronous"), 2) << "later commits wait for the disk again";
}

// The statements of a connection that look for leftovers.
int looks_for_leftovers(sqlite3* db, const std::function<void()>& what) {
    int looks = 0;
    sqlite3_trace_v2(
        db, SQLITE_TRACE_STMT,
        [](unsigned, void* count, void*, void* sql) {
            if (std::strstr(static_cast<const char*>(sql), "min(subscription_id)")) ++*static_cast<int*>(count);
            return 0;
        },
        &looks);
    what();
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    return looks;
}

// The look is made once: a first store in steps after the library's opening has looked (the
// window's clean-up, on another connection) looks no more, and one before any looks itself.
TEST(DiscardUnfinishedFeeds, AFirstStoreInStepsLooksOnlyWhereNoLookWasMade) {
    // Both files live to the end: a file made after another was deleted may get its inode, by
    // which this process knows a file.
    TempDir dirs[2];
    for (const bool opened_first : {true, false}) {
        SCOPED_TRACE(opened_first ? "after the opening's look" : "before any look");
        const auto path = dirs[opened_first ? 0 : 1] / "lib.sqlite";
        Store opening = *Store::open(path);
        if (opened_first) {
            EXPECT_EQ(looks_for_leftovers(opening.db().handle(),
                                          [&] { ASSERT_TRUE(store::discard_unfinished_feeds(opening)); }),
                      1);
        }
        Store storing = *Store::open(path);
        EXPECT_EQ(looks_for_leftovers(storing.db().handle(),
                                      [&] { ASSERT_TRUE(store::store_feed(storing, long_feed_url, long_show(100))); }),
                  opened_first ? 0 : 1);
        EXPECT_EQ(looks_for_leftovers(storing.db().handle(), [&] {
                      ASSERT_TRUE(store::store_feed(storing, "https://feeds.example.com/other", long_show(100)));
                  }),
                  0)
            << "a second store looks again";
    }
}

TEST(Subscribe, AddsFindsOrRefuses) {
    Library lib;
    for (const char* blank : {"", "   ", "\u3000"}) {
        auto r = store::subscribe(lib.s, blank, "Title");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().full(), "feed URL and title must not be empty");
        EXPECT_FALSE(store::subscribe(lib.s, feed_url, blank));
    }
    auto id = store::subscribe(lib.s, feed_url, "Title");
    ASSERT_TRUE(id) << id.error().full();
    EXPECT_EQ(*lib.db().query_one<std::optional<std::string>>("SELECT sync_id FROM subscriptions"),
              "https://feeds.example.com/show");
    EXPECT_EQ(*store::subscribe(lib.s, feed_url, "Other title"), *id);
    // Another spelling of the same show's address finds that show instead of an empty twin.
    EXPECT_EQ(*store::subscribe(lib.s, std::string(feed_url) + "/", "Twin"), *id);
    EXPECT_EQ(lib.count("SELECT count(*) FROM subscriptions"), 1);
    EXPECT_EQ(*lib.db().query_one<std::string>("SELECT title FROM subscriptions"), "Title");

    // An address without a normal form is kept without an identity.
    auto odd = store::subscribe(lib.s, "not really an address", "Odd");
    ASSERT_TRUE(odd);
    EXPECT_EQ(*lib.db().query_one<std::optional<std::string>>("SELECT sync_id FROM subscriptions WHERE id = ?1", *odd),
              std::nullopt);

    // The first store after subscribing is a first import.
    auto stored = store::store_feed(lib.s, feed_url, show({episode("1", "2024-01-01T00:00:00+00:00"), episode("2", "2024-02-01T00:00:00+00:00")}));
    EXPECT_EQ(stored->subscription_id, *id);
    EXPECT_EQ(lib.flag("current", "1"), 0);
    EXPECT_EQ(lib.flag("current", "2"), 1);
}

} // namespace
