/*
 * Runs the artwork cache against a real library in a temporary directory and a scripted local
 * server. A batch takes a page of artwork URLs, reuses or downloads their files, writes smaller
 * variants, and returns a cursor until no URLs are left. Database rows and files must agree
 * afterwards, so the tests check both, along with the queue through which replaced or unreferenced
 * files are deleted. Further tests cover a download that loses its reference, a commit that fails,
 * and the choice between episode and show artwork.
 */
#include "core/artwork/cache.hpp"
#include "core/artwork/variants.hpp"
#include "core/downloads/library.hpp"
#include "core/store/cleanup.hpp"
#include "fixtures.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using artwork::ArtworkBatchRequest;
using test_support::HttpReply;
using test_support::ScriptedServer;

// Fixture for the tests below. Member order matters: the directory comes first, so it exists
// before the store opens inside it and is removed only after the store is destroyed.
struct Cache {
    test_support::TempDir dir;
    Store store = downloads_library::open_library(dir);
    std::string media = (dir / "media").string();
    // The cache directory lies beside the media directory, not in it, although the batch call is
    // given only the media path.
    fs::path artwork_dir = dir / "artwork";
    ScriptedServer server;
    std::string png = artwork_fixtures::make_image(artwork::ArtworkFormat::Png, 300, 200);

    Cache() {
        HttpReply r;
        r.body = png;
        r.headers = {{"Content-Type", "image/png"}};
        // All twelve URLs serve the same image, so tests tell downloads apart by URL and never by
        // content.
        for (int i = 0; i < 12; ++i) server.on(fmt::format("/a{}.png", i), r);
        server.on("/missing.png", HttpReply::status_only(404));
    }
    std::string url(int i) const { return server.url(fmt::format("/a{}.png", i)); }
    // A failed assertion here returns from this helper alone; the calling test goes on. The id
    // also serves as the title.
    void add_show(const std::string& id, const std::optional<std::string>& artwork) {
        ASSERT_TRUE(store.db().execute("INSERT INTO subscriptions (id, feed_url, title, artwork_url) VALUES (?1, ?2, ?1, ?3)",
                                       id, "https://feeds.example/" + id, artwork));
    }
    // Passes no episode IDs, which makes it a pass over the artwork of shows.
    Result<artwork::ArtworkBatchOutcome> batch(std::uint32_t limit, std::optional<artwork::ArtworkCursor> cursor = {}) {
        return artwork::cache_artwork_batch(store, media, std::nullopt, ArtworkBatchRequest{std::move(cursor), limit});
    }
    // An empty result means the URL has no row. A failed query is not handled, as the outer result
    // is dereferenced directly.
    std::optional<std::string> cached(const std::string& url) {
        return *store.db().query_optional<std::string>("SELECT path FROM artwork_cache WHERE url = ?1", url);
    }
    std::int64_t count(const char* sql) { return *store.db().query_one<std::int64_t>(sql); }
    std::vector<std::string> files() {
        std::vector<std::string> out;
        // The directory may not exist before a first download, and iterating over it would throw.
        // Sorting makes the order independent of the file system.
        if (!fs::exists(artwork_dir)) return out;
        for (const auto& e : fs::directory_iterator(artwork_dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(ArtworkCachePass, LimitAndCursorScope) {
    Cache c;
    // The values just outside the range are refused. The two bounds themselves pass below, on a
    // library without artwork.
    for (std::uint32_t limit : {0u, 33u}) {
        auto r = c.batch(limit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().full(), "artwork batch limit must be between 1 and 32");
    }
    EXPECT_TRUE(c.batch(1));
    EXPECT_TRUE(c.batch(32));

    struct Case {
        const char* name;
        // No list stands for all shows. A cursor carries the scope it was made for, and the
        // episode IDs must match the call's in both content and order.
        std::optional<std::vector<std::string>> cursor_scope;
        std::optional<std::vector<std::string>> call_scope;
    };
    const Case cases[] = {
        {"all shows cursor, episode call", std::nullopt, std::vector<std::string>{"e1"}},
        {"episode cursor, all shows call", std::vector<std::string>{"e1"}, std::nullopt},
        {"one id differs", std::vector<std::string>{"e1", "e2"}, std::vector<std::string>{"e1", "e3"}},
        {"order differs", std::vector<std::string>{"e1", "e2"}, std::vector<std::string>{"e2", "e1"}},
    };
    for (const auto& k : cases) {
        artwork::ArtworkCursor cursor{.scope_episode_ids = k.cursor_scope};
        auto r = artwork::cache_artwork_batch(c.store, c.media, k.call_scope, ArtworkBatchRequest{cursor, 4});
        ASSERT_FALSE(r) << k.name;
        EXPECT_EQ(r.error().full(), "artwork cursor belongs to a different scope or episode-ID set") << k.name;
    }
    // All 257 IDs are the same, and the pass is still refused: the limit applies to the list as
    // given, before duplicates could be merged.
    std::vector<std::string> too_many(257, "e");
    auto r = artwork::cache_episode_artwork(c.store, c.media, too_many, ArtworkBatchRequest{std::nullopt, 4});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "at most 256 episode IDs per artwork pass");
}

TEST(ArtworkCachePass, PagesThroughUrlsThenCleansUp) {
    Cache c;
    // Twelve shows come to ten distinct URLs, since `twin` shares one and `bare` has none. With a
    // limit of 4 that makes pages of 4, 4 and 2.
    for (int i = 0; i < 10; ++i) c.add_show(fmt::format("s{}", i), c.url(i));
    c.add_show("twin", c.url(3)); // the same artwork: one download
    c.add_show("bare", std::nullopt);
    std::vector<std::uint32_t> handled;
    std::optional<artwork::ArtworkCursor> cursor;
    int calls = 0;
    std::uint32_t variants = 0;
    for (;;) {
        auto r = c.batch(4, cursor);
        ASSERT_TRUE(r) << r.error().full();
        ++calls;
        // The message is evaluated only when the check fails, so `front()` is not called on an
        // empty list.
        EXPECT_TRUE(r->failures.empty()) << r->failures.front().second;
        handled.push_back(r->downloaded + r->reused);
        variants += r->variants_written;
        if (!r->has_more) {
            EXPECT_FALSE(r->next_cursor);
            break;
        }
        ASSERT_TRUE(r->next_cursor);
        cursor = r->next_cursor;
        // Stops the test if the cursor fails to advance, which would otherwise repeat a page
        // forever.
        ASSERT_LT(calls, 10);
    }
    EXPECT_EQ(handled, (std::vector<std::uint32_t>{4, 4, 2}));
    // Ten images with two variants apiece.
    EXPECT_EQ(variants, 20u) << "300 x 200 pixels: the 128 and 256 variants";
    EXPECT_EQ(c.server.requests_for("/a3.png").size(), 1u);
    EXPECT_EQ(c.count("SELECT count(*) FROM artwork_cache"), 10);
    const auto path = *c.cached(c.url(0));
    // Stored paths are resolved ones, so the directory must be resolved too before comparing; a
    // temporary directory may be reached through a symbolic link.
    EXPECT_EQ(fs::path(path).parent_path(), fs::canonical(c.artwork_dir));
    EXPECT_EQ(fs::path(path).filename().string().size(), 36u + 4u);
    // Comparing inside EXPECT_TRUE keeps the image bytes out of a failure message.
    EXPECT_TRUE(test_support::read_file(path) == c.png);
    EXPECT_TRUE(fs::exists(artwork::variant_path(path, 128)));

    // A second pass finds every file valid and downloads nothing.
    auto again = c.batch(32);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->reused, 10u);
    EXPECT_EQ(again->downloaded, 0u);
    EXPECT_EQ(again->variants_written, 0u);
    EXPECT_FALSE(again->has_more);
    EXPECT_EQ(c.server.requests_for("/a3.png").size(), 1u);
}

TEST(ArtworkCachePass, ExactlyLimitUrlsRunsTheCleanupInTheSameCall) {
    Cache c;
    for (int i = 0; i < 4; ++i) c.add_show(fmt::format("s{}", i), c.url(i));
    ASSERT_TRUE(c.store.db().execute("INSERT INTO pending_file_deletions (path) VALUES (?1)", (c.dir / "old.png").string()));
    test_support::write_file(c.dir / "old.png", "x");
    auto r = c.batch(4);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->downloaded, 4u);
    // A full page does not by itself mean that more follows. The fourth URL is the last, so this
    // call must end the pass and also delete the queued file, as no further call is announced.
    EXPECT_FALSE(r->has_more);
    EXPECT_FALSE(r->next_cursor);
    EXPECT_FALSE(fs::exists(c.dir / "old.png"));
}

TEST(ArtworkCachePass, BrokenCacheFilesAreFetchedAgain) {
    struct Case {
        const char* name;
        std::string content; // empty with `missing`: no file at all
        bool missing;
    };
    const Case cases[] = {
        {"missing file", "", true},
        {"empty file", "", false},
        {"not an image", "hello", false},
        {"oversized", std::string(artwork::MAX_ARTWORK_BYTES + 1, '\x89'), false},
    };
    for (const auto& k : cases) {
        Cache c;
        c.add_show("s", c.url(0));
        fs::create_directories(c.artwork_dir);
        // The path can only be resolved once the directory exists, hence the creation first.
        const fs::path old = fs::canonical(c.artwork_dir) / "old.png";
        if (!k.missing) test_support::write_file(old, k.content);
        ASSERT_TRUE(c.store.db().execute("INSERT INTO artwork_cache (url, path) VALUES (?1, ?2)", c.url(0), old.string()));
        auto r = c.batch(8);
        ASSERT_TRUE(r) << k.name << ": " << r.error().full();
        EXPECT_EQ(r->downloaded, 1u) << k.name;
        const auto now = *c.cached(c.url(0));
        // The new download gets a name of its own instead of overwriting the old file, so deleting
        // the old path cannot remove the fresh image.
        EXPECT_NE(now, old.string()) << k.name;
        EXPECT_TRUE(test_support::read_file(now) == c.png) << k.name;
        // The old file was queued and the same call's cleanup page deleted it.
        EXPECT_FALSE(fs::exists(old)) << k.name;
        EXPECT_EQ(c.count("SELECT count(*) FROM pending_file_deletions"), 0) << k.name;
    }
}

TEST(ArtworkCachePass, ValidCachedFileIsKeptAndGetsItsVariants) {
    Cache c;
    c.add_show("s", c.url(0));
    fs::create_directories(c.artwork_dir);
    const fs::path kept = fs::canonical(c.artwork_dir) / "kept.png";
    test_support::write_file(kept, c.png);
    ASSERT_TRUE(c.store.db().execute("INSERT INTO artwork_cache (url, path) VALUES (?1, ?2)", c.url(0), kept.string()));
    auto r = c.batch(8);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reused, 1u);
    EXPECT_EQ(r->downloaded, 0u);
    // The row and file were placed by hand without variants. Reusing a file therefore includes
    // creating the variants it lacks, here from the local copy, as no request reaches the server.
    EXPECT_EQ(r->variants_written, 2u);
    EXPECT_TRUE(c.server.requests().empty());
}

TEST(ArtworkCachePass, FailedUrlsAreListedAndLeaveTheirRows) {
    Cache c;
    const std::string missing = c.server.url("/missing.png");
    c.add_show("a", missing);
    c.add_show("b", c.url(1));
    // Refused for its scheme, with no server involved.
    c.add_show("c", "ftp://127.0.0.1/x.png");
    fs::create_directories(c.artwork_dir);
    const fs::path old = fs::canonical(c.artwork_dir) / "old.png";
    test_support::write_file(old, "not an image");
    // The existing row points at an unusable file, which forces a download attempt that then ends
    // in a 404.
    ASSERT_TRUE(c.store.db().execute("INSERT INTO artwork_cache (url, path) VALUES (?1, ?2)", missing, old.string()));
    auto first = c.batch(1);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->failures.size(), 1u);
    EXPECT_EQ(first->failures[0].first, "ftp://127.0.0.1/x.png");
    EXPECT_EQ(first->failures[0].second, "only HTTP and HTTPS feed/media URLs are supported");
    // URLs go in text order: ftp..., http://...a1.png, http://...missing.png.
    auto second = c.batch(1, first->next_cursor);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->failures.empty());
    EXPECT_EQ(second->downloaded, 1u);
    auto third = c.batch(1, second->next_cursor);
    ASSERT_TRUE(third);
    ASSERT_EQ(third->failures.size(), 1u);
    EXPECT_EQ(third->failures[0].first, missing);
    EXPECT_EQ(third->failures[0].second, "download artwork: server returned HTTP 404");
    EXPECT_EQ(*c.cached(missing), old.string()) << "the old row and file stay";
    EXPECT_TRUE(fs::exists(old));
}

TEST(ArtworkCachePass, UrlDroppedWhileDownloadingIsSkipped) {
    Cache c;
    c.add_show("s", c.url(5));
    // The feed refresh that removes the artwork runs on another connection mid-download.
    c.server.on("/a5.png", [&](const test_support::HttpRequest&) {
        // A second connection can write only if the batch holds no write lock while it downloads.
        // An error here is ignored, but the artwork would then stay referenced and the skip
        // expected below would not happen.
        auto other = Store::open(c.dir / "library.sqlite");
        if (other) (void)other->db().execute("UPDATE subscriptions SET artwork_url = NULL");
        HttpReply r;
        r.body = c.png;
        return r;
    });
    auto r = c.batch(8);
    ASSERT_TRUE(r) << r.error().full();
    // Losing the reference counts as a skip, not as a failure. The check must come after the
    // download, and neither a row nor a file may remain.
    EXPECT_EQ(r->skipped, 1u);
    EXPECT_EQ(r->downloaded, 0u);
    EXPECT_EQ(c.count("SELECT count(*) FROM artwork_cache"), 0);
    EXPECT_TRUE(c.files().empty()) << c.files().front();
}

TEST(ArtworkCachePass, FileOfAFailedCommitIsNotLeftBehind) {
    Cache c;
    c.add_show("s", c.url(0));
    // A deferred constraint that only the commit checks makes the commit itself fail.
    ASSERT_TRUE(c.store.db().exec(
        "CREATE TABLE parent (id TEXT PRIMARY KEY);"
        "CREATE TABLE child (parent_id TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
        "CREATE TRIGGER artwork_commit_fails AFTER INSERT ON artwork_cache BEGIN INSERT INTO child VALUES ('none'); END;"));
    // The trigger's child row names a parent that does not exist. Because the constraint is
    // deferred, the insert into the cache succeeds and the error appears only at the commit, when
    // the image file may already be in place.
    auto r = c.batch(8);
    // The call as a whole succeeds; the error is recorded against its URL.
    ASSERT_TRUE(r) << r.error().full();
    ASSERT_EQ(r->failures.size(), 1u);
    EXPECT_NE(r->failures[0].second.find("FOREIGN KEY"), std::string::npos) << r->failures[0].second;
    EXPECT_EQ(r->downloaded, 0u);
    EXPECT_EQ(c.count("SELECT count(*) FROM artwork_cache"), 0);
    EXPECT_TRUE(c.files().empty()) << c.files().front();
    // SQLite keeps a transaction open when a deferred constraint makes its commit fail, so it has
    // to be rolled back explicitly or later work on this connection would run inside it.
    EXPECT_FALSE(c.store.db().in_transaction());
}

TEST(ArtworkCachePass, EpisodePassesJudgeByTheirOwnEpisodes) {
    Cache c;
    downloads_library::add_episode(c.store, "e1", "https://cdn.example/e1.mp3");
    downloads_library::add_episode(c.store, "e2", "https://cdn.example/e2.mp3");
    downloads_library::add_episode(c.store, "e3", "https://cdn.example/e3.mp3");
    ASSERT_TRUE(c.store.db().execute("UPDATE episodes SET artwork_url = ?1 WHERE id IN ('e1', 'e2')", c.url(7)));
    ASSERT_TRUE(c.store.db().execute("UPDATE episodes SET artwork_url = ?1 WHERE id = 'e3'", c.url(8)));
    // The repeated ID is accepted, and e1 and e2 share one URL, so there is a single download. The
    // artwork of e3 lies outside the list and is left alone.
    auto r = artwork::cache_episode_artwork(c.store, c.media, {"e2", "e1", "e2"}, ArtworkBatchRequest{std::nullopt, 8});
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->downloaded, 1u);
    EXPECT_TRUE(c.cached(c.url(7)));
    EXPECT_FALSE(c.cached(c.url(8)));

    // The same URL is judged three ways: e1 uses it, e3 does not, and no show does.
    EXPECT_TRUE(*artwork::still_referenced(std::vector<std::string>{"e1"}, c.store, c.url(7)));
    EXPECT_FALSE(*artwork::still_referenced(std::vector<std::string>{"e3"}, c.store, c.url(7)));
    EXPECT_FALSE(*artwork::still_referenced(std::nullopt, c.store, c.url(7))) << "shows are judged by shows";
}

TEST(ArtworkPrune, UnreferencedRowsQueueTheirFilesUntilCleanup) {
    Cache c;
    c.add_show("s", c.url(0));
    c.add_show("t", c.url(1));
    ASSERT_TRUE(c.batch(8));
    const auto gone = *c.cached(c.url(0));
    ASSERT_TRUE(fs::exists(artwork::variant_path(gone, 128)));
    ASSERT_TRUE(c.store.db().execute("UPDATE subscriptions SET artwork_url = NULL WHERE id = 's'"));
    // Pruning runs inside a transaction, so removing the row and queueing its file take effect
    // together.
    ASSERT_TRUE(db::with_immediate(c.store.db(), [&] { return artwork::prune_unreferenced(c.store); }));
    EXPECT_FALSE(c.cached(c.url(0)));
    EXPECT_TRUE(c.cached(c.url(1)));
    // Only the main file is queued, with no entries for its variants. The cleanup must find those
    // from the main path, which the loop at the end checks for all sizes.
    EXPECT_EQ(*c.store.db().query_one<std::string>("SELECT path FROM pending_file_deletions"), gone);
    EXPECT_TRUE(fs::exists(gone)) << "pruning touches no file";

    auto page = store::process_pending_file_deletions_page(c.store, 8, std::nullopt);
    ASSERT_TRUE(page);
    EXPECT_FALSE(fs::exists(gone));
    for (auto n : artwork::ARTWORK_VARIANT_SIZES) EXPECT_FALSE(fs::exists(artwork::variant_path(gone, n)));
}

TEST(ArtworkPick, EpisodeArtworkBeforeTheShows) {
    test_support::TempDir dir;
    // These contents are no images. Picking accepts a file that exists and is not empty without
    // looking at its signature, while the validity check further down refuses the same file.
    test_support::write_file(dir / "episode.png", "x");
    test_support::write_file(dir / "show.png", "y");
    test_support::write_file(dir / "empty.png", "");
    const auto ep = (dir / "episode.png").string(), show = (dir / "show.png").string(), empty = (dir / "empty.png").string();
    const auto canon = [](const std::string& p) { return fs::canonical(p).string(); };
    EXPECT_EQ(artwork::pick_cached_artwork(ep, show), canon(ep));
    // An empty episode file counts as absent, so the show's artwork is used. With no show either,
    // the result is empty.
    EXPECT_EQ(artwork::pick_cached_artwork(empty, show), canon(show));
    EXPECT_EQ(artwork::pick_cached_artwork(std::nullopt, show), canon(show));
    EXPECT_EQ(artwork::pick_cached_artwork(empty, std::nullopt), std::nullopt);

    test_support::write_file(dir / "real.png", artwork_fixtures::make_image(artwork::ArtworkFormat::Png, 2, 2));
    EXPECT_TRUE(artwork::cached_file_is_valid((dir / "real.png").string()));
    EXPECT_FALSE(artwork::cached_file_is_valid(ep)) << "no image signature";
    EXPECT_FALSE(artwork::cached_file_is_valid(empty));
}

} // namespace
