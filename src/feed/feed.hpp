#pragma once

// The parsed form of one podcast feed (RSS 2.0 or Atom, with the iTunes and Podcasting 2.0
// extensions) and the operations that make and finish it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace feed {

// One podcast transcript element of an item.
struct TranscriptLink {
    std::string url;                     // absolute, passed by validate_url
    std::string mime_type;               // normalised type attribute; empty when absent
    std::optional<std::string> language; // trimmed; absent when missing or empty
    std::optional<std::string> rel;      // trimmed; absent when missing or empty

    bool operator==(const TranscriptLink&) const = default;
};

// One playable item of a feed.
struct ParsedEpisode {
    std::string publisher_id;                  // last guid/id, trimmed; else the enclosure address
    std::string title;                         // trimmed, never empty
    std::string enclosure_url;                 // absolute audio address, never empty
    std::optional<std::string> enclosure_type; // normalised media type
    std::optional<std::int64_t> duration_ms;   // never negative
    std::optional<std::string> published_at;   // RFC 3339 in UTC, "+00:00", fraction only when set
    std::string show_notes;                    // as published (usually HTML), trimmed
    std::optional<std::string> artwork_url;
    std::optional<std::string> chapters_url;
    std::vector<TranscriptLink> transcript_links; // at most 16, distinct addresses, document order
    std::optional<std::string> show_language;     // the show's language, copied onto every episode

    bool operator==(const ParsedEpisode&) const = default;
};

// One fetched feed with its playable episodes.
struct ParsedFeed {
    std::string title;       // trimmed, never empty
    std::string description; // plain text; may be empty
    std::string author;      // white space collapsed; may be empty
    std::vector<ParsedEpisode> episodes; // document order; never empty in a returned feed
    std::optional<std::string> artwork_url;
    std::uint64_t skipped_items = 0; // items dropped for an empty title or no usable enclosure

    bool operator==(const ParsedFeed&) const = default;
};

// One episode of a show preview.
struct PreviewEpisode {
    std::optional<std::int64_t> duration_ms;
    std::string title;
    std::string enclosure_url;
    std::string summary; // one-line summary of the notes, at most 240 characters
    std::optional<std::string> published_at;

    bool operator==(const PreviewEpisode&) const = default;
};

// The compact form of a show that is not subscribed.
struct FeedPreview {
    std::string title;
    std::string author;
    std::string description;
    std::vector<PreviewEpisode> latest;   // the first ten of `episodes`
    std::vector<PreviewEpisode> episodes; // newest first, undated last
    std::optional<std::string> artwork_url;
    std::uint64_t episode_count = 0;

    bool operator==(const FeedPreview&) const = default;
};

// Largest feed text accepted (10 MiB).
inline constexpr std::size_t max_feed_bytes = 10 * 1024 * 1024;

// Parses one feed text; `base_url` is the address that finally answered, against which
// relative addresses resolve.
[[nodiscard]] Result<ParsedFeed> parse_feed(std::string_view text, std::string_view base_url);

// The preview of a parsed feed: episodes newest first, with their summaries.
FeedPreview finish_feed(const ParsedFeed& parsed);

// Show sync id, U+001E, publisher id.
std::string episode_sync_id(std::string_view show_sync_id, std::string_view publisher_id);

// Duration text ("3600", "1:30", "1:02:03", "90.5") in milliseconds; nullopt when unusable.
std::optional<std::int64_t> parse_duration(std::string_view text);

} // namespace feed
