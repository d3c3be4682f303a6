#pragma once

// Small feeds of numbered episodes for the tests and benchmarks that store, preview or fetch
// one: parsed, or as the RSS text a local server sends. Header only, for programs that link the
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

// The RSS text of "Feed {n}": five episodes with guids "f{n}-e0" … and short notes.
inline std::string small_rss_feed(int n) {
    std::string items;
    for (int i = 0; i < 5; ++i)
        items += fmt::format("<item><title>Episode {1}</title><guid>f{0}-e{1}</guid>"
                             "<enclosure url=\"https://cdn.example.com/f{0}/{1}.mp3\" type=\"audio/mpeg\" length=\"1\"/>"
                             "<description>&lt;p&gt;Notes of episode {1}&lt;/p&gt;</description></item>",
                             n, i);
    return fmt::format("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed {}</title>{}</channel></rss>",
                       n, items);
}

} // namespace test_support
