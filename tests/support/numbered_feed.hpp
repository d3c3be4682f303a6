#pragma once

// A small parsed feed for the tests that store or preview one: numbered episodes, one a day from
// the first of January 2024, their audio on cdn.example. Header only, for programs that link the
// feed layer.

#include "feed/feed.hpp"

#include <fmt/format.h>

#include <string>

namespace test_support {

// "Episode 0" … "Episode {episodes - 1}" of a show titled `title`, publisher ids "p0" ….
inline feed::ParsedFeed numbered_feed(std::string title, int episodes) {
    feed::ParsedFeed f;
    f.title = std::move(title);
    for (int i = 0; i < episodes; ++i) {
        feed::ParsedEpisode e;
        e.publisher_id = fmt::format("p{}", i);
        e.title = fmt::format("Episode {}", i);
        e.enclosure_url = fmt::format("https://cdn.example/{}.mp3", i);
        e.published_at = fmt::format("2024-01-{:02}T00:00:00+00:00", i + 1);
        f.episodes.push_back(e);
    }
    return f;
}

} // namespace test_support
