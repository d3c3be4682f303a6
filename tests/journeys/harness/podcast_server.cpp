/*
 * Builds RSS feeds and sine-tone WAV files in memory and registers them as replies on a local
 * scripted HTTP server. Publishing a show makes or reuses the audio, registers a handler for it
 * that can answer byte ranges, then registers the feed that links to it. The handlers hold copies
 * of what they serve and share one mutex-guarded pace, so a change of pace also reaches shows
 * already published. Stopping destroys the server and, with it, its record of requests.
 */
#include "journeys/harness/podcast_server.hpp"

#include "support/temp_dir.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <stdexcept>

namespace journeys {

namespace {

// Escapes the four characters that could end a text or a double-quoted attribute. The input is
// walked once, so the ampersand of an entity just written is not escaped again.
std::string escape_xml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// "bytes=N-" or "bytes=N-M" of a body of `size` bytes; none for anything else.
std::optional<std::pair<std::size_t, std::size_t>> byte_range(const std::string& header, std::size_t size) {
    if (!header.starts_with("bytes=")) return std::nullopt;
    const auto dash = header.find('-', 6);
    if (dash == std::string::npos) return std::nullopt;
    try {
        // An empty start, as in "bytes=-500", makes stoull throw, so a suffix range ends in the
        // catch below and gives none.
        const std::size_t first = std::stoull(header.substr(6, dash - 6));
        std::size_t last = size ? size - 1 : 0;
        // The end is inclusive and cut to the last byte: of 1000 bytes, "bytes=200-" and
        // "bytes=200-5000" both give 200 to 999. A start of 1000 is refused on the next line.
        if (dash + 1 < header.size()) last = std::min<std::size_t>(last, std::stoull(header.substr(dash + 1)));
        if (first >= size || first > last) return std::nullopt;
        return std::pair{first, last};
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

PodcastServer::PodcastServer(std::filesystem::path scratch)
    : scratch_(std::move(scratch)), http_(std::make_unique<test_support::ScriptedServer>()) {
    // ffmpeg writes the tones into this folder and does not create it itself.
    std::filesystem::create_directories(scratch_);
    base_ = http_->url("");
}

// Gives the tone's WAV bytes from a cache keyed by length. The cache is static, so servers in one
// test process share it and ffmpeg runs once per length.
std::string PodcastServer::tone(int seconds) {
    static std::map<int, std::string> made;
    if (auto it = made.find(seconds); it != made.end()) return it->second;
    const auto path = scratch_ / fmt::format("tone-{}.wav", seconds);
    const std::string cmd = fmt::format(
        "ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=8000:duration={}' -ac 1 '{}'", seconds,
        path.string());
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the journey's audio");
    return made[seconds] = test_support::read_file(path);
}

// Registers the audio of the episodes first and the feed last, so a client that can fetch the feed
// finds its enclosures already served.
void PodcastServer::add_show(const std::string& slug, const std::string& title, const std::vector<EpisodeSpec>& episodes,
                             const std::string& description) {
    std::string items;
    int day = 28;
    for (const EpisodeSpec& e : episodes) {
        const std::string audio = tone(e.seconds);
        const std::string path = fmt::format("/{}/{}.wav", slug, e.guid);
        audio_[path] = audio;
        const std::string etag = fmt::format("\"{}-{}\"", e.guid, audio.size());
        // The audio and tag are captured by value because the handler outlives this loop. The pace
        // is a shared pointer, so the values are looked up anew at each request.
        http_->on(path, [audio, etag, pace = pace_](const test_support::HttpRequest& request) {
            test_support::HttpReply reply;
            {
                std::lock_guard lock(pace->mutex);
                reply.chunk_size = pace->piece;
                reply.chunk_delay = pace->delay;
            }
            reply.headers = {{"Content-Type", "audio/wav"}, {"Accept-Ranges", "bytes"}, {"ETag", etag}};
            // A range is served when the copy it continues is this one (If-Range), as a host does.
            const auto if_range = request.header("if-range");
            if (auto range = request.header("range"); range && (!if_range || *if_range == etag)) {
                // A range that cannot be read or met falls through to the whole body with the
                // reply's default status.
                if (auto r = byte_range(*range, audio.size())) {
                    reply.status = 206;
                    reply.headers.emplace_back("Content-Range",
                                               fmt::format("bytes {}-{}/{}", r->first, r->second, audio.size()));
                    // Both ends are inclusive, hence the added one: 200 to 999 is 800 bytes.
                    reply.body = audio.substr(r->first, r->second - r->first + 1);
                    return reply;
                }
            }
            reply.body = audio;
            return reply;
        });
        items += fmt::format(R"(
    <item>
      <title>{}</title>
      <guid isPermaLink="false">{}</guid>
      <pubDate>{:02} Nov 2026 08:00:00 GMT</pubDate>
      <itunes:duration>{}</itunes:duration>
      <description>{}</description>
      <enclosure url="{}" length="{}" type="audio/wav"/>
    </item>)",
                             escape_xml(e.title), escape_xml(e.guid), day, e.seconds,
                             escape_xml(e.notes.empty() ? "Notes of " + e.title + "." : e.notes), base_ + path,
                             audio.size());
        // Each episode is dated a day before the one listed above it, which keeps the list newest
        // first. The day stops at 1, so from the 28th episode on they share a date.
        day = std::max(1, day - 1);
    }
    // The items go in as they are: their texts were escaped above, and a second pass would turn
    // their tags into plain text.
    std::string doc = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd">
  <channel>
    <title>{}</title>
    <link>{}</link>
    <description>{}</description>
    <itunes:author>Journey Makers</itunes:author>{}
  </channel>
</rss>
)",
                                  escape_xml(title), base_ + "/" + slug, escape_xml(description), items);
    http_->on("/" + slug + ".xml", [doc, pace = pace_](const test_support::HttpRequest&) {
        auto reply = test_support::HttpReply::text(doc, "application/rss+xml");
        std::lock_guard lock(pace->mutex);
        reply.head_delay = pace->feed_delay;
        return reply;
    });
    // The handler took its own copy of the document, so this one can be moved away.
    feeds_.emplace_back(slug, std::move(doc));
}

std::string PodcastServer::feed_url(const std::string& slug) const { return base_ + "/" + slug + ".xml"; }

std::string PodcastServer::audio_url(const std::string& slug, const std::string& guid) const {
    return fmt::format("{}/{}/{}.wav", base_, slug, guid);
}

// The reference points into the server's own map; an unknown episode throws std::out_of_range.
const std::string& PodcastServer::audio(const std::string& slug, const std::string& guid) const {
    return audio_.at(fmt::format("/{}/{}.wav", slug, guid));
}

const std::string& PodcastServer::feed(const std::string& slug) const {
    for (const auto& [s, doc] : feeds_)
        if (s == slug) return doc;
    throw std::out_of_range("no show " + slug);
}

// The requests are recorded in the HTTP server, so after stop() the answer is 0; read the counts
// before it.
std::size_t PodcastServer::hits(const std::string& path) const { return http_ ? http_->requests_for(path).size() : 0; }

void PodcastServer::set_pace(std::size_t piece, std::chrono::milliseconds delay, std::chrono::milliseconds feed_delay) {
    std::lock_guard lock(pace_->mutex);
    pace_->piece = piece;
    pace_->delay = delay;
    pace_->feed_delay = feed_delay;
}

void PodcastServer::stop() { http_.reset(); }

} // namespace journeys
