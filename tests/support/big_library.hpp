#pragma once

// A large library as a long-time listener has one: 100 shows of 1,000 episodes with show notes
// of real size, stored through the feed store, with artwork files in the cache, play positions,
// a queue, saved episodes, downloads with files and a few failed refreshes. Header only, for
// programs that link the library layer.

#include "core/store/episodes.hpp"
#include "core/store/feed_store.hpp"
#include "support/sample_notes.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>

namespace test_support {

inline constexpr int big_library_shows = 100;
inline constexpr int big_library_episodes_per_show = 1000;

inline feed::ParsedFeed big_library_feed(int show, int episodes) {
    feed::ParsedFeed f;
    f.title = fmt::format("Show {:03}: conversations about things", show);
    f.description = "Weekly conversations.";
    f.author = "The Team";
    f.artwork_url = fmt::format("https://cdn.example.com/{}/show.jpg", show);
    for (int i = 0; i < episodes; ++i) {
        feed::ParsedEpisode e;
        e.publisher_id = fmt::format("urn:uuid:show-{}-episode-{:05}", show, i);
        e.title = fmt::format("Episode {}: a conversation", i);
        e.enclosure_url = fmt::format("https://cdn.example.com/{}/audio/{:05}.mp3", show, i);
        e.enclosure_type = "audio/mpeg";
        e.duration_ms = 3'600'000 + i;
        // Weekly, each show on its own weekday and hour, a few undated.
        const int day = i * 7 + show % 7;
        if (i % 250 != 7) {
            e.published_at = fmt::format("20{:02}-{:02}-{:02}T{:02}:00:00+00:00", 5 + day / 336, 1 + (day / 28) % 12,
                                         1 + day % 28, show % 24);
        }
        e.show_notes = test_support::sample_notes_html(i);
        // Every tenth show gives each episode its own picture.
        if (show % 10 == 0) e.artwork_url = fmt::format("https://cdn.example.com/{}/ep-{:05}.jpg", show, i);
        f.episodes.push_back(std::move(e));
    }
    return f;
}

// Stores the shows into `s` and adds what a listener did; files (artwork, downloads) go to
// `files`.
inline void fill_big_library(Store& s, const std::filesystem::path& files_dir, int shows = big_library_shows,
                             int per_show = big_library_episodes_per_show) {
    for (int show = 0; show < shows; ++show) {
        if (!store::store_feed(s, fmt::format("https://feeds.example.com/show-{}", show), big_library_feed(show, per_show))) {
            std::abort();
        }
    }
    const std::string files = files_dir.string();
    std::filesystem::create_directories(files);
    auto file = [&](const std::string& name, std::size_t bytes) {
        const std::string path = files + "/" + name;
        test_support::write_file(path, std::string(bytes, 'x'));
        return path;
    };
    auto& db = s.db();
    auto run = [&](const std::string& sql) {
        if (!db.exec(sql)) std::abort();
    };
    // Artwork: every show's picture, and the newest 50 episode pictures of the shows that have
    // them.
    for (int show = 0; show < shows; ++show) {
        const std::string url = fmt::format("https://cdn.example.com/{}/show.jpg", show);
        if (!db.execute("INSERT INTO artwork_cache (url, path) VALUES (?1, ?2)", url,
                        file(fmt::format("show-{}.jpg", show), 20'000))) {
            std::abort();
        }
        if (show % 10 != 0) continue;
        for (int i = std::max(0, per_show - 50); i < per_show; ++i) {
            const std::string ep = fmt::format("https://cdn.example.com/{}/ep-{:05}.jpg", show, i);
            if (!db.execute("INSERT INTO artwork_cache (url, path) VALUES (?1, ?2)", ep,
                            file(fmt::format("ep-{}-{}.jpg", show, i), 9'000))) {
                std::abort();
            }
        }
    }
    // What a listener did: most of the back catalogue played, the newest few of each show
    // current, 2,000 positions, a queue, saved episodes, downloads and failed refreshes.
    run("UPDATE episodes SET played = 1 WHERE rowid % 10 >= 3;"
        "UPDATE episodes SET current = 1 WHERE rowid % 50 < 2;"
        "INSERT INTO playback_checkpoints (episode_id, session_id, position_ms, updated_at)"
        " SELECT id, 's', 1000 + rowid, strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-01', '+' || rowid || ' seconds')"
        " FROM episodes WHERE rowid % 50 = 1;"
        "INSERT INTO queue_entries (id, episode_id, position)"
        " SELECT 'q' || rowid, id, rowid FROM episodes WHERE rowid % 2000 = 3;"
        "INSERT INTO saved_episodes (episode_id, saved_at)"
        " SELECT id, strftime('%Y-%m-%dT%H:%M:%fZ', '2024-02-01', '+' || rowid || ' minutes')"
        " FROM episodes WHERE rowid % 1000 = 5;"
        "INSERT INTO downloads (episode_id, status, error)"
        " SELECT id, CASE WHEN rowid % 3 = 0 THEN 'failed' ELSE 'pending' END,"
        " CASE WHEN rowid % 3 = 0 THEN 'connection failed' END FROM episodes WHERE rowid % 1000 = 9;"
        "UPDATE feed_refresh_state SET error = 'feed request failed with HTTP status 503'"
        " WHERE rowid % 20 = 0;");
    auto ready = *db.query_all<std::string>("SELECT id FROM episodes WHERE rowid % 500 = 11");
    for (const auto& id : ready) {
        if (!db.execute("INSERT INTO downloads (episode_id, status, local_path) VALUES (?1, 'ready', ?2)", id,
                        file("audio-" + id + ".mp3", 4096))) {
            std::abort();
        }
    }
}

// The library in a folder of its own.
struct BigLibrary {
    test_support::TempDir dir;
    std::filesystem::path db_path = dir / "big.sqlite";
    Store s = *Store::open(db_path);

    explicit BigLibrary(int shows = big_library_shows, int per_show = big_library_episodes_per_show) {
        fill_big_library(s, dir / "files", shows, per_show);
    }
};

} // namespace test_support
