/*
 * Runs load_chapters against a real store in a temporary folder and a scripted local HTTP server.
 * A linked publisher file is fetched and its outcome, good or bad, is kept as a row in
 * episode_chapters, which later calls read instead of asking the server again. When the link or
 * the audio file's rows give no chapters, the show notes are used. The tests age or overwrite rows
 * directly in the database to reach states that would otherwise take hours or a damaged store.
 */
#include "core/services/chapters.hpp"

#include "core/store/feed_store.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using test_support::HttpReply;
using test_support::ScriptedServer;
using test_support::TempDir;

// A store holding one show with one episode. Members are built in declaration order and destroyed
// in reverse, so dir must stay ahead of store: the folder has to exist before the database opens
// in it and outlast it.
struct Library {
    TempDir dir;
    Store store = *Store::open(dir / "lib.sqlite");
    // Kept after construction so that refresh can send the same feed again, with or without a
    // changed link.
    feed::ParsedFeed parsed;
    std::string episode_id;

    explicit Library(std::optional<std::string> chapters_url, std::string notes = "") {
        parsed.title = "Show";
        feed::ParsedEpisode e;
        e.publisher_id = "ep1";
        e.title = "Episode";
        e.enclosure_url = "https://cdn.example.com/ep1.mp3";
        // One hour in milliseconds, long enough for the 12:00 chapter in the notes to pass the
        // duration rule.
        e.duration_ms = 3'600'000;
        e.show_notes = std::move(notes);
        e.chapters_url = std::move(chapters_url);
        parsed.episodes.push_back(e);
        refresh();
        // The id comes from the store, so it is read back; with a single episode the query needs
        // no filter.
        episode_id = *store.db().query_one<std::string>("SELECT id FROM episodes");
    }
    // ASSERT_TRUE needs a function that returns void, so it can't stand in the constructor itself.
    // A failure leaves only this function, and the calling test runs on.
    void refresh() { ASSERT_TRUE(store::upsert_feed(store, "https://feeds.example.com/show", parsed)); }
    void set_link(std::optional<std::string> url) {
        parsed.episodes[0].chapters_url = std::move(url);
        refresh();
    }
    std::int64_t rows() { return *store.db().query_one<std::int64_t>("SELECT COUNT(*) FROM episode_chapters"); }
    // The outer dereference unwraps the query and the inner optional stands for a NULL column. A
    // feed row must exist when this is called.
    std::optional<std::string> error() {
        return *store.db().query_one<std::optional<std::string>>("SELECT error FROM episode_chapters WHERE source = 'feed'");
    }
    // The modifier is an SQLite one such as "-25 hours". It counts from now and not from the
    // stored time, so repeated calls don't add up.
    void age_feed_row(const char* modifier) {
        ASSERT_TRUE(store.db().execute(
            "UPDATE episode_chapters SET stored_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?1) WHERE source = 'feed'",
            modifier));
    }
};

const char* notes_with_times = "<p>00:00 Welcome<br>12:00 Topic</p>";
// The entries are out of order and the image is relative, so a correct result needs both the sort
// and a base address.
const char* good_file = R"({"version":"1.2.0","chapters":[{"startTime":30,"title":"Second"},{"startTime":0,"title":"First","img":"a.png"}]})";

TEST(LoadChapters, PublisherFileIsFetchedOnceAndCached) {
    ScriptedServer server;
    server.on("/old/c.json", HttpReply::redirect(301, "/new/c.json"));
    server.on("/new/c.json", HttpReply::text(good_file, "application/json"));
    // The notes hold chapters as well, so a result marked as feed proves that the publisher's file
    // goes first.
    Library lib(server.url("/old/c.json"), notes_with_times);
    auto first = chapters::load_chapters(lib.store, lib.episode_id);
    ASSERT_TRUE(first) << first.error().full();
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0].title, "First");
    EXPECT_EQ((*first)[0].image_url, server.url("/new/a.png")); // against the address reached
    EXPECT_EQ((*first)[0].source, chapters::ChapterSource::feed);
    lib.age_feed_row("-30 days"); // a success is used whatever its age
    auto second = chapters::load_chapters(lib.store, lib.episode_id);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(server.requests_for("/new/c.json").size(), 1u);
    // The row records the address given in the feed, not the one the redirect led to.
    EXPECT_EQ(*lib.store.db().query_one<std::string>("SELECT origin FROM episode_chapters"), server.url("/old/c.json"));

    // A refresh that keeps the address keeps the cache; a new address drops it.
    lib.refresh();
    EXPECT_EQ(lib.rows(), 1);
    server.on("/other.json", HttpReply::text(R"({"chapters":[{"startTime":1,"title":"Other"}]})"));
    lib.set_link(server.url("/other.json"));
    // The refresh itself drops the row; no load has run since the link changed.
    EXPECT_EQ(lib.rows(), 0);
    auto third = chapters::load_chapters(lib.store, lib.episode_id);
    ASSERT_TRUE(third);
    ASSERT_EQ(third->size(), 1u);
    EXPECT_EQ((*third)[0].title, "Other");
    lib.set_link(std::nullopt);
    EXPECT_EQ(lib.rows(), 0);
}

// A failed fetch is not an error for the caller, who gets the notes instead. The message is stored
// and holds off new requests: none at 23 hours, one at 25.
TEST(LoadChapters, FailureIsRecordedAndRetriedAfterADay) {
    ScriptedServer server;
    // Valid JSON of the wrong shape, so the failure comes from the chapters parser and not from
    // the request.
    server.on("/c.json", HttpReply::text("[1, 2]", "application/json"));
    Library lib(server.url("/c.json"), notes_with_times);
    auto first = chapters::load_chapters(lib.store, lib.episode_id);
    ASSERT_TRUE(first) << first.error().full();
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0].source, chapters::ChapterSource::notes);
    EXPECT_EQ(lib.error(), "chapters file has no chapters list");
    EXPECT_EQ(*lib.store.db().query_one<std::optional<std::string>>("SELECT chapters_json FROM episode_chapters"),
              std::nullopt);

    lib.age_feed_row("-23 hours");
    ASSERT_TRUE(chapters::load_chapters(lib.store, lib.episode_id));
    EXPECT_EQ(server.requests_for("/c.json").size(), 1u);

    lib.age_feed_row("-25 hours");
    // A different failure this time, so the changed message below shows that the retry replaced
    // the stored row.
    server.on("/c.json", HttpReply::status_only(404));
    ASSERT_TRUE(chapters::load_chapters(lib.store, lib.episode_id));
    EXPECT_EQ(server.requests_for("/c.json").size(), 2u);
    EXPECT_EQ(lib.error(), "chapters request failed with HTTP status 404");
}

// An empty chapter list is a success and is stored as "[]", where a failure stores NULL. It still
// yields no chapters, so the notes answer, and the second load makes no request.
TEST(LoadChapters, EmptyFileFallsBackWithoutRefetching) {
    ScriptedServer server;
    server.on("/c.json", HttpReply::text(R"({"chapters":[]})"));
    Library lib(server.url("/c.json"), notes_with_times);
    auto first = chapters::load_chapters(lib.store, lib.episode_id);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 2u);
    EXPECT_EQ(*lib.store.db().query_one<std::optional<std::string>>("SELECT chapters_json FROM episode_chapters"), "[]");
    ASSERT_TRUE(chapters::load_chapters(lib.store, lib.episode_id));
    EXPECT_EQ(server.requests_for("/c.json").size(), 1u);
}

TEST(LoadChapters, AudioFileRowsThenNotes) {
    Library lib(std::nullopt, notes_with_times);
    // Stored order is kept as it is.
    ASSERT_TRUE(lib.store.db().execute(
        "INSERT INTO episode_chapters (episode_id, source, origin, chapters_json) VALUES (?1, 'file', 'mpv', ?2)",
        lib.episode_id,
        R"([{"start_ms":9,"title":"B","source":"file"},{"start_ms":1,"title":"A","source":"file"}])"));
    auto from_file = chapters::load_chapters(lib.store, lib.episode_id);
    ASSERT_TRUE(from_file);
    ASSERT_EQ(from_file->size(), 2u);
    EXPECT_EQ((*from_file)[0].title, "B");

    // Stored text that can't be read makes the load fail, without falling back to the notes. An
    // empty list, tried next, does fall back.
    ASSERT_TRUE(lib.store.db().execute("UPDATE episode_chapters SET chapters_json = 'nonsense'"));
    EXPECT_FALSE(chapters::load_chapters(lib.store, lib.episode_id));

    ASSERT_TRUE(lib.store.db().execute("UPDATE episode_chapters SET chapters_json = '[]'"));
    auto from_notes = chapters::load_chapters(lib.store, lib.episode_id);
    ASSERT_TRUE(from_notes);
    ASSERT_EQ(from_notes->size(), 2u);
    EXPECT_EQ((*from_notes)[1].start_ms, 12 * 60000);

    auto missing = chapters::load_chapters(lib.store, "no-such-episode");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "episode not found");
}

TEST(LoadChapters, BadLinkAddressIsRecordedLikeAFetchFailure) {
    Library lib(std::nullopt, "");
    // The episode is created without a link, so the row goes straight into the link table. No
    // server is needed, because the address is refused for its scheme. With empty notes the load
    // succeeds with an empty list.
    ASSERT_TRUE(lib.store.db().execute("INSERT INTO episode_chapter_links (episode_id, url) VALUES (?1, 'ftp://x/c.json')",
                                       lib.episode_id));
    auto list = chapters::load_chapters(lib.store, lib.episode_id);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(lib.error(), "only HTTP and HTTPS feed/media URLs are supported");
}

} // namespace
