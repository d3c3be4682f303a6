#include "desktop/library/artwork.hpp"

#include "desktop/desktop_fixture.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::View;
using desktop::testing::DesktopFixture;

TEST(ArtworkNeeds, PriorityOrderEachOnceAtMost256) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    EXPECT_TRUE(desktop::artwork_needs(d).empty());
    d.artwork_full_pass_wanted = false;
    d.artwork_needs_pass_wanted = true;
    f.discard_jobs();
    desktop::start_artwork_caching(d);
    EXPECT_FALSE(d.artwork_needs_pass_wanted) << "the request is dropped";
    EXPECT_FALSE(d.artwork_running);
    EXPECT_EQ(f.pending_jobs(), 0u);

    d.selected_episode = "x";
    d.audio.episode_id = "x";
    d.queue_ids = {"x", "q"};
    d.saved_ids = {"x", "", "s"};
    EXPECT_EQ(desktop::artwork_needs(d), (std::vector<std::string>{"x", "q", "s"}));

    d.selected_episode.reset();
    d.audio.episode_id.reset();
    d.queue_ids.clear();
    for (int i = 0; i < 300; ++i) d.queue_ids.push_back(fmt::format("q{}", i));
    auto needs = desktop::artwork_needs(d);
    ASSERT_EQ(needs.size(), 256u);
    EXPECT_EQ(needs.back(), "q255");
}

TEST(ArtworkNeeds, ALibraryWithoutShowsAsksForNothing) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    f.discard_jobs();
    d.selected_episode = "x";
    desktop::queue_missing_artwork(d);
    EXPECT_FALSE(d.artwork_needs_pass_wanted);
    EXPECT_EQ(f.pending_jobs(), 0u);
}

TEST(ArtworkPasses, AFullPassFirstThenTheEpisodesUntilCovered) {
    DesktopFixture f;
    f.exec("INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES ('s', 'https://s.example/feed', 'Show', '', '');"
           "INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current) VALUES "
           "('e1', 's', '1', 'One', 'https://s.example/1.mp3', '2024-01-01T00:00:00+00:00', '', '', 0, 1);"
           "INSERT INTO queue_entries (id, episode_id, position) VALUES ('q', 'e1', 0);");
    f.start();
    auto& d = f.d();
    ASSERT_TRUE(d.artwork_running) << "construction starts the pass over every show";
    f.discard_jobs();
    d.artwork_cache.sender().send({std::nullopt, artwork::ArtworkBatchOutcome{}, d.db_path});
    f.poll();
    EXPECT_TRUE(d.artwork_running) << "then the episodes' pass";
    EXPECT_EQ(f.pending_jobs(), 1u);
    d.artwork_cache.sender().send({std::vector<std::string>{"e1"}, artwork::ArtworkBatchOutcome{}, d.db_path});
    f.poll();
    EXPECT_TRUE(d.artwork_covered_ids.contains("e1"));
    f.discard_jobs();
    f.update([](Desktop& d, DesktopCx&) { desktop::queue_missing_artwork(d); });
    EXPECT_EQ(f.pending_jobs(), 0u) << "everything needed is covered";
}

TEST(ArtworkPreviews, PixelSizesAndFilesAlreadyThere) {
    EXPECT_EQ(desktop::preview_pixel_size(40, 1.5f), 60u);
    EXPECT_EQ(desktop::preview_pixel_size(40, 0), 40u);
    EXPECT_EQ(desktop::preview_pixel_size(40, NAN), 40u);
    EXPECT_EQ(desktop::preview_pixel_size(NAN, 1), 1u);
    EXPECT_EQ(desktop::preview_pixel_size(0.2f, 1), 1u);
    EXPECT_EQ(desktop::preview_pixel_size(1e12f, 1), UINT32_MAX);

    DesktopFixture f;
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    std::filesystem::create_directories(f.dir / "previews");
    const auto kept = f.dir / "previews" / "kept.png";
    std::ofstream(kept) << "png";
    d.artwork_preview_files["https://a.example/kept.jpg"] = kept;
    d.artwork_preview_files["https://a.example/deleted.jpg"] = f.dir / "previews" / "gone.png";
    desktop::search_artwork_previews(d, {"https://a.example/kept.jpg"}, 44);
    EXPECT_EQ(f.pending_jobs(), 0u) << "its preview file exists";
    desktop::search_artwork_previews(d, {"https://a.example/deleted.jpg"}, 44);
    EXPECT_EQ(f.pending_jobs(), 4u) << "fetched again, by four workers however few addresses";
}

} // namespace
