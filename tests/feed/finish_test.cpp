/*
 * Checks what feed::finish_feed makes of a parsed feed: the order of the episodes, the shorter
 * latest list, the count, the copied fields and the summary drawn from the show notes. Both tests
 * build their input with episode() and compare results by title, so titles within one feed have to
 * be distinct.
 */
#include "feed/feed.hpp"

#include <gtest/gtest.h>

namespace {

// The title also makes the enclosure address and the publisher id, so episodes with different
// titles differ in all three. It is copied rather than moved because the later lines still read
// it.
feed::ParsedEpisode episode(std::string title, std::optional<std::string> published_at, std::string notes = "") {
    feed::ParsedEpisode e;
    e.title = title;
    e.enclosure_url = "https://e.com/" + title + ".mp3";
    e.publisher_id = title;
    e.published_at = std::move(published_at);
    e.show_notes = std::move(notes);
    e.duration_ms = 1000;
    return e;
}

std::vector<std::string> titles(const std::vector<feed::PreviewEpisode>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.title);
    return out;
}

TEST(FeedFinish, OrdersNewestFirstWithUndatedLast) {
    using T = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<feed::ParsedEpisode> episodes;
        T order;
    } cases[] = {
        {"no dates keep document order", {episode("a", {}), episode("b", {}), episode("c", {})}, {"a", "b", "c"}},
        {"dated first, newest first, undated in document order",
         {episode("u1", {}), episode("old", "2020-01-01T00:00:00+00:00"), episode("u2", {}),
          episode("new", "2024-01-01T00:00:00+00:00")},
         {"new", "old", "u1", "u2"}},
        {"equal dates keep document order",
         {episode("x", "2024-01-01T00:00:00+00:00"), episode("y", "2024-01-01T00:00:00+00:00")}, {"x", "y"}},
        {"fraction sorts after whole second",
         {episode("whole", "2024-03-05T14:30:00+00:00"), episode("frac", "2024-03-05T14:30:00.250+00:00")},
         {"frac", "whole"}},
    };
    for (auto& c : cases) {
        feed::ParsedFeed f;
        f.title = "S";
        f.episodes = c.episodes;
        auto p = feed::finish_feed(f);
        // No case has more than four episodes, so the latest list, which the next test shows
        // stopping at ten, must hold the same titles as the full list.
        EXPECT_EQ(titles(p.episodes), c.order) << c.name;
        EXPECT_EQ(titles(p.latest), c.order) << c.name;
        EXPECT_EQ(p.episode_count, c.episodes.size()) << c.name;
    }
}

TEST(FeedFinish, CopiesFieldsSummarisesAndKeepsTenLatest) {
    feed::ParsedFeed f;
    f.title = "Show";
    f.author = "Ann";
    f.description = "About";
    f.artwork_url = "https://e.com/a.jpg";
    // Seconds run from 10 to 34, so each stamp has two digits and its own time. Episode 124 is
    // newest and comes first, episode 100 is oldest and comes last. Only episode 100 has notes,
    // which is why its summary is looked for at the back.
    for (int i = 0; i < 25; ++i) {
        f.episodes.push_back(episode(std::to_string(100 + i), "2024-01-01T00:00:" + std::to_string(10 + i) + "+00:00",
                                     i == 0 ? "<p>One</p><p>Two &amp; more</p>" : ""));
    }
    auto p = feed::finish_feed(f);
    EXPECT_EQ(p.title, "Show");
    EXPECT_EQ(p.author, "Ann");
    EXPECT_EQ(p.description, "About");
    EXPECT_EQ(p.artwork_url, "https://e.com/a.jpg");
    EXPECT_EQ(p.episode_count, 25u);
    ASSERT_EQ(p.episodes.size(), 25u);
    ASSERT_EQ(p.latest.size(), 10u);
    EXPECT_EQ(p.episodes.front().title, "124");
    EXPECT_EQ(p.episodes.back().title, "100");
    EXPECT_EQ(p.episodes.back().summary, "One Two & more");
    EXPECT_EQ(p.episodes.front().summary, "");
    EXPECT_EQ(p.latest[9], p.episodes[9]);
    EXPECT_EQ(p.episodes.back().enclosure_url, "https://e.com/100.mp3");
    EXPECT_EQ(p.episodes.back().duration_ms, 1000);
    EXPECT_EQ(p.episodes.back().published_at, "2024-01-01T00:00:10+00:00");
}

} // namespace
