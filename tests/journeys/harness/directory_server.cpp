/*
 * Answers podcast searches, chart requests and id lookups over HTTP from one list of shows held in
 * memory. The constructor registers a handler for each of the three addresses, and add() grows the
 * list. Handlers read it at request time under the same mutex, so a show added later appears in
 * the next answer. searches() keeps no record of its own: it takes the terms from the requests the
 * HTTP server has noted.
 */
#include "journeys/harness/directory_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace journeys {

namespace {

// Quotes a text for JSON: Say "hi" becomes "Say \"hi\"". Control characters pass through as they
// are, so the texts given must hold none.
std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The value of one member of a query ("term=harbour+hour"), decoded.
std::string query_value(const std::string& target, const std::string& name) {
    // An address without a query, a missing name and an empty value all give the same empty
    // string.
    const auto q = target.find('?');
    if (q == std::string::npos) return {};
    std::size_t at = q + 1;
    while (at <= target.size()) {
        std::size_t end = target.find('&', at);
        if (end == std::string::npos) end = target.size();
        const std::string pair = target.substr(at, end - at);
        // The "=" is part of the comparison, so that asking for "id" does not take the value of
        // "idx=5".
        if (pair.starts_with(name + "=")) {
            std::string out;
            const std::string raw = pair.substr(name.size() + 1);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '+') {
                    out.push_back(' ');
                } else if (raw[i] == '%' && i + 2 < raw.size()) {
                    // Decoding goes byte by byte: "%C3%A9" gives the two bytes C3 A9, which
                    // together are one UTF-8 letter.
                    out.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
                    i += 2;
                } else {
                    out.push_back(raw[i]);
                }
            }
            return out;
        }
        at = end + 1;
    }
    return {};
}

std::string result_of(const ListedShow& s) {
    // The id goes in without quotes, as a JSON number, so a show's id must consist of digits.
    return fmt::format(R"({{"collectionId":{},"collectionName":{},"artistName":{},"feedUrl":{},"primaryGenreName":{},"trackCount":{}}})",
                       s.id, json_text(s.name), json_text(s.artist), json_text(s.feed_url), json_text(s.genre), s.episodes);
}

} // namespace

DirectoryServer::DirectoryServer() {
    // The handlers hold their own share of the listing. The member listing_ is destroyed before
    // http_, and a request answered in between still finds the list and its mutex.
    auto listing = listing_;
    http_.on("/search", [listing](const test_support::HttpRequest& request) {
        const std::string term = lower(query_value(request.target, "term"));
        std::string results;
        int count = 0;
        std::lock_guard lock(listing->mutex);
        for (const ListedShow& s : listing->shows) {
            // The term is looked for as one run of characters across name and artist: "hour dock"
            // finds Harbour Hour by Dock Folk, "dock hour" does not. An empty term finds every
            // show.
            if (lower(s.name + " " + s.artist).find(term) == std::string::npos) continue;
            if (count++) results += ",";
            results += result_of(s);
        }
        return test_support::HttpReply::text(fmt::format(R"({{"resultCount":{},"results":[{}]}})", count, results),
                                             "application/json");
    });
    http_.on("/us/rss/toppodcasts/limit=50/json", [listing](const test_support::HttpRequest&) {
        std::string entries;
        std::lock_guard lock(listing->mutex);
        for (const ListedShow& s : listing->shows) {
            if (!s.in_chart) continue;
            if (!entries.empty()) entries += ",";
            entries += fmt::format(R"({{"im:name":{{"label":{}}},"im:artist":{{"label":{}}},"summary":{{"label":{}}},)"
                                   R"("category":{{"attributes":{{"label":{}}}}},"id":{{"attributes":{{"im:id":{}}}}}}})",
                                   json_text(s.name), json_text(s.artist), json_text("A show of " + s.artist + "."),
                                   json_text(s.genre), json_text(s.id));
        }
        return test_support::HttpReply::text(fmt::format(R"({{"feed":{{"entry":[{}]}}}})", entries), "application/json");
    });
    http_.on("/lookup", [listing](const test_support::HttpRequest& request) {
        // Commas around both the list and each id make the match exact: in ",101,202," the id 101
        // is found, while 10 is not.
        const std::string ids = "," + query_value(request.target, "id") + ",";
        std::string results;
        int count = 0;
        std::lock_guard lock(listing->mutex);
        for (const ListedShow& s : listing->shows) {
            if (ids.find("," + s.id + ",") == std::string::npos) continue;
            if (count++) results += ",";
            results += result_of(s);
        }
        return test_support::HttpReply::text(fmt::format(R"({{"resultCount":{},"results":[{}]}})", count, results),
                                             "application/json");
    });
}

void DirectoryServer::add(ListedShow show) {
    std::lock_guard lock(listing_->mutex);
    listing_->shows.push_back(std::move(show));
}

std::vector<std::string> DirectoryServer::searches() const {
    std::vector<std::string> out;
    for (const auto& r : http_.requests_for("/search")) out.push_back(query_value(r.target, "term"));
    return out;
}

} // namespace journeys
