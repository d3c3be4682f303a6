#pragma once

// The public podcast directory for journeys, on 127.0.0.1: a show search that answers the shows
// whose name or artist holds the searched words, and the top chart with the lookup of its feed
// addresses. Give it to the program through ORBELWICK_DIRECTORY_URL:
//
//     DirectoryServer directory;
//     directory.add({"101", "Harbour Hour", "Dock Folk", host.feed_url("hour")});
//     a.env["ORBELWICK_DIRECTORY_URL"] = directory.url();

#include "support/http_server.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace journeys {

struct ListedShow {
    std::string id; // the directory's number of the show
    std::string name;
    std::string artist;
    std::string feed_url;
    std::string genre = "Leisure";
    int episodes = 1;
    bool in_chart = true; // also one of the top podcasts, in the order added
};

class DirectoryServer {
public:
    DirectoryServer();

    void add(ListedShow show);
    std::string url() const { return http_.url(""); }
    // The searched terms so far, as the program sent them (decoded).
    std::vector<std::string> searches() const;
    test_support::ScriptedServer& http() { return http_; }

private:
    struct Listing {
        std::mutex mutex;
        std::vector<ListedShow> shows;
    };

    test_support::ScriptedServer http_;
    std::shared_ptr<Listing> listing_ = std::make_shared<Listing>();
};

} // namespace journeys
