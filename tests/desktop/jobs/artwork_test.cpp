/*
 * Checks the two artwork jobs: workers that fetch previews from a shared queue of addresses, and
 * the job that caches one page of artwork for a library. A scripted server gives the images and
 * counts the requests, and results come back over a channel. Jobs run in place on the calling
 * thread where the test needs a fixed order, and once on real threads.
 */
#include "desktop/jobs/artwork.hpp"

#include "core/artwork/image.hpp"
#include "fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <set>

namespace {

namespace fs = std::filesystem;
using test_support::HttpReply;
using test_support::ScriptedServer;
using worker::ArtworkCacheResult;
using worker::ArtworkPreviewResult;

// Makes a plain grey square with three bytes per pixel and encodes it as PNG; a size of 8 takes 8
// * 8 * 3 = 192 bytes. Any failure throws, which ends the calling test.
std::string png(int size) {
    // The library must be started before the first vips call below.
    if (!artwork::image::ensure_started()) throw std::runtime_error("vips");
    std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * size * 3, 0x80);
    VipsImage* img = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), size, size, 3, VIPS_FORMAT_UCHAR);
    // Takes ownership at once, so the image is freed on the error path as well. Its pixels are a
    // copy and do not depend on the vector.
    artwork::image::ImagePtr owned(img);
    auto encoded = artwork::image::encode(*img, artwork::ArtworkFormat::Png);
    if (!encoded) throw std::runtime_error(encoded.error().full());
    return *encoded;
}

HttpReply image_reply(int size) {
    HttpReply r = HttpReply::text(png(size), "image/png");
    return r;
}

TEST(ArtworkPreviews, SizeInTheAddress) {
    struct Case {
        const char* name;
        std::string url;
        std::uint32_t pixels;
        std::string fetched;
    };
    // The limit lies at 200 pixels: a tile of that size gets the 200x200 address, while 201 keeps
    // the larger one. Every occurrence of the size in the address is replaced, and an address
    // without one passes unchanged.
    const Case cases[] = {
        {"small tile", "https://img.example/a/600x600bb.jpg", 200, "https://img.example/a/200x200bb.jpg"},
        {"large tile", "https://img.example/a/600x600bb.jpg", 201, "https://img.example/a/600x600bb.jpg"},
        {"twice", "https://img.example/600x600bb./x/600x600bb.png", 88, "https://img.example/200x200bb./x/200x200bb.png"},
        {"no size", "https://img.example/cover.jpg", 40, "https://img.example/cover.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(worker::preview_url_for_size(c.url, c.pixels), c.fetched) << c.name;
}

TEST(ArtworkPreviews, FourWorkersShareTheQueueAndFailuresSendNothing) {
    ScriptedServer server;
    server.on("/a/200x200bb.png", image_reply(8));
    server.on("/b.png", image_reply(9));
    server.on("/c.png", HttpReply::text("not an image", "image/png"));
    test_support::TempDir dir;
    const fs::path media = dir / "media";
    fs::create_directories(media);
    const std::vector<std::string> urls = {server.url("/a/600x600bb.png"), server.url("/b.png"), server.url("/c.png"),
                                           server.url("/missing.png")};
    auto [tx, rx] = base::make_channel<ArtworkPreviewResult>();
    int spawned = 0;
    // Counts the workers and runs each to its end before the next starts, so the first one may
    // empty the queue while the others still have to be started.
    worker::Spawner count_and_run = [&](worker::Job job) {
        ++spawned;
        return jobs_test::run_in_place(std::move(job));
    };
    ASSERT_TRUE(worker::start_artwork_previews(count_and_run, tx, media, urls, 120));
    EXPECT_EQ(spawned, 4);
    auto results = jobs_test::drain(rx);
    // Four addresses give two results. The reply that is no image and the missing file send
    // nothing at all, so a receiver cannot count on one result per address.
    ASSERT_EQ(results.size(), 2u);
    std::set<std::string> sent;
    for (const auto& r : results) {
        sent.insert(r.url);
        EXPECT_TRUE(fs::is_regular_file(r.path)) << r.path;
        EXPECT_EQ(r.path.parent_path().filename(), "artwork-previews");
    }
    // The first image was fetched from its 200x200 address, yet the result carries the 600x600
    // one, which is what the receiver asked for and can match.
    EXPECT_EQ(sent, (std::set<std::string>{urls[0], urls[1]})) << "filed under the address as queued";
    for (const auto& path : {"/a/200x200bb.png", "/b.png", "/c.png", "/missing.png"})
        EXPECT_EQ(server.requests_for(path).size(), 1u) << path << ": each address is taken by one worker";

    // Real threads: all four start even for one address; the others find nothing to do.
    ASSERT_TRUE(worker::start_artwork_previews(worker::spawn_thread, tx, media, {server.url("/b.png")}, 300));
    // Waits for one result, since the real threads may still be running when the start returns.
    auto threaded = jobs_test::receive(rx, 1);
    ASSERT_EQ(threaded.size(), 1u);
    // The earlier run asked for 120 pixels and this one for 300. The address holds no size, so
    // both lead to the same file and no second request is made.
    EXPECT_EQ(server.requests_for("/b.png").size(), 1u) << "the existing preview is reused";
}

TEST(ArtworkCacheWorker, APageOrTheErrorWithItsEpisodeIds) {
    ScriptedServer server;
    server.on("/show.png", image_reply(16));
    jobs_test::Library lib;
    lib.exec("INSERT INTO subscriptions (id, feed_url, title, artwork_url) VALUES ('s', 'https://f.example/s', 'S', ?1)",
             server.url("/show.png"));
    const fs::path media = lib.dir / "media";
    fs::create_directories(media);

    worker::ArtworkCacheRequest request{lib.path, media, std::nullopt, {std::nullopt, worker::artwork_page_size}};
    auto page = worker::cache_artwork_page(request);
    // The request named no episodes, so the result carries none either.
    EXPECT_FALSE(page.episode_ids);
    ASSERT_TRUE(page.outcome) << page.outcome.error().full();
    EXPECT_EQ(page.outcome->downloaded, 1u);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM artwork_cache"), 1);

    // Deliberately not in sorted order, so a result that sorted the ids would be noticed.
    const std::vector<std::string> ids = {"e2", "e1"};
    auto [tx, rx] = base::make_channel<ArtworkCacheResult>();
    ASSERT_TRUE(worker::start_artwork_cache(jobs_test::run_in_place, tx,
                                            {lib.dir / "gone" / "db.sqlite", media, ids, {std::nullopt, 8}}));
    // When no thread can be started, the caller gets the error and a result is sent over the
    // channel as well, so whoever waits for these episode ids still hears of the failure.
    ASSERT_FALSE(worker::start_artwork_cache(jobs_test::refuse, tx, {lib.path, media, ids, {std::nullopt, 8}}));
    auto results = jobs_test::drain(rx);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) {
        EXPECT_EQ(r.episode_ids, ids) << "moved back unchanged";
        EXPECT_FALSE(r.outcome);
    }
    // The first result comes from the job itself, which ran and found no library at that path; the
    // second comes from the refused start.
    EXPECT_EQ(results[0].outcome.error().full(), fmt::format("the library \"{}\" is gone", (lib.dir / "gone" / "db.sqlite").string()));
    EXPECT_EQ(results[1].outcome.error().full(), "start worker thread: Resource temporarily unavailable");
}

} // namespace
