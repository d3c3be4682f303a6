#pragma once

// A journey with a podcast host and the desktop's file chooser at hand, and the step that
// subscribes the way a user with an OPML file does: the file picked in the chooser, the import
// run from its shortcut, and its summary waited for in the status bar.

#include "journeys/harness/file_chooser.hpp"
#include "journeys/harness/journey.hpp"
#include "journeys/harness/podcast_server.hpp"

#include <fmt/format.h>

#include <fstream>

namespace journeys {

class LibraryJourney : public Journey {
protected:
    LibraryJourney() : host(root() / "host"), chooser(bus_address()) {}

    // An OPML file listing the feeds, in the journey's folder.
    fs::path opml_file(const std::vector<std::string>& feed_urls, const std::string& name = "shows.opml") {
        const fs::path file = root() / name;
        std::ofstream out(file);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\"><head><title>Shows</title></head><body>\n";
        for (const auto& url : feed_urls) out << fmt::format("  <outline type=\"rss\" text=\"show\" xmlUrl=\"{}\"/>\n", url);
        out << "</body></opml>\n";
        return file;
    }

    // Subscribes the running instance to the host's shows through an OPML import, into the
    // library open in it (`db`, when that is not the instance's first).
    ::testing::AssertionResult subscribe(App& a, const std::vector<std::string>& slugs,
                                         const std::optional<fs::path>& db = std::nullopt) {
        std::vector<std::string> urls;
        for (const auto& slug : slugs) urls.push_back(host.feed_url(slug));
        chooser.pick(opml_file(urls, a.name + "-shows.opml"));
        const LibraryFile open_library(db.value_or(a.db));
        const auto before = open_library.count("SELECT count(*) FROM subscriptions");
        press(a, "ctrl+shift+i");
        return wait_until(a, "the shows are subscribed", [&] {
            return open_library.count("SELECT count(*) FROM subscriptions") == std::max<std::int64_t>(0, before) +
                                                                                    static_cast<std::int64_t>(slugs.size()) &&
                   shows(a, fmt::format("{} added", slugs.size()));
        });
    }

    PodcastServer host;
    FileChooser chooser;
};

} // namespace journeys
