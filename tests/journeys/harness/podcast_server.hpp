#pragma once

// A podcast host on 127.0.0.1 for journeys: feeds in RSS with episodes whose audio is a sine
// tone made once by ffmpeg and served as WAV (with byte ranges, so that downloads can resume).
//
//     PodcastServer host;
//     host.add_show("radio", "Journey Radio", {{"ep-1", "First Light", 120}});
//     // the feed is host.feed_url("radio")

#include "support/http_server.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace journeys {

struct EpisodeSpec {
    std::string guid;
    std::string title;
    int seconds = 60;
    std::string notes = "";
};

class PodcastServer {
public:
    explicit PodcastServer(std::filesystem::path scratch);

    // Publishes a show at /<slug>.xml; its episodes' audio at /<slug>/<guid>.wav, newest first
    // in the order given.
    void add_show(const std::string& slug, const std::string& title, const std::vector<EpisodeSpec>& episodes,
                  const std::string& description = "A show made for the journeys.");
    std::string feed_url(const std::string& slug) const;
    std::string audio_url(const std::string& slug, const std::string& guid) const;
    // The audio bytes of an episode, as served.
    const std::string& audio(const std::string& slug, const std::string& guid) const;
    // The feed document of a show, as served.
    const std::string& feed(const std::string& slug) const;
    // How many requests asked for a path so far.
    std::size_t hits(const std::string& path) const;

    // Audio from now on goes out in pieces of `piece` bytes, `delay` apart (0: all at once), and
    // feeds answer only after `feed_delay`: slow enough to stop the program in the middle.
    void set_pace(std::size_t piece, std::chrono::milliseconds delay, std::chrono::milliseconds feed_delay = {});

    // Stops answering: from now on every connection is refused, as when the host is down.
    void stop();

    test_support::ScriptedServer& http() { return *http_; }

private:
    struct Pace {
        std::mutex mutex;
        std::size_t piece = 0;
        std::chrono::milliseconds delay{0};
        std::chrono::milliseconds feed_delay{0};
    };

    std::string tone(int seconds); // WAV bytes

    std::filesystem::path scratch_;
    std::unique_ptr<test_support::ScriptedServer> http_;
    std::string base_;
    std::vector<std::pair<std::string, std::string>> feeds_;
    std::map<std::string, std::string> audio_; // by path
    std::shared_ptr<Pace> pace_ = std::make_shared<Pace>();
};

} // namespace journeys
