#pragma once

// Episode chapters from three sources, in this order: the publisher's chapters file that the
// feed links to (cached in the library, a failure retried after a day), chapters stored for the
// audio file, and timestamps in the show notes. Plus the question which chapter is playing.

#include "base/error.hpp"
#include "base/json.hpp"
#include "core/store/store.hpp"
#include "feed/feed.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chapters {

enum class ChapterSource { feed, file, notes };

std::string_view source_name(ChapterSource source);

struct Chapter {
    std::int64_t start_ms = 0;
    std::string title;
    std::optional<std::string> url;       // absolute http or https
    std::optional<std::string> image_url; // absolute http or https
    ChapterSource source = ChapterSource::feed;
    friend bool operator==(const Chapter&, const Chapter&) = default;
};

inline constexpr std::size_t max_chapters = 2000;
inline constexpr std::uint64_t max_chapters_file_bytes = 1024 * 1024;

// The stored JSON form of a list (column chapters_json).
std::string chapters_to_json(const std::vector<Chapter>& chapters);
[[nodiscard]] Result<std::vector<Chapter>> chapters_from_json(std::string_view text);

// A publisher chapters file: {"chapters": [{"startTime": 12.5, "title": ..., "url": ...,
// "img": ...}]}; links resolve against `final_url`, the address the file was read from.
[[nodiscard]] Result<std::vector<Chapter>> parse_chapters_file(std::string_view text, std::string_view final_url);
std::optional<std::string> resolve_link(const json::Value* value, const std::optional<std::string>& base);

// The notes' plain text lines joined with "\n"; a <br> or a line feed outside a tag ends a line.
std::string plain_note_lines(std::string_view html);

struct TimestampLine {
    std::int64_t start_ms = 0;
    std::string title;
    friend bool operator==(const TimestampLine&, const TimestampLine&) = default;
};

// A walk over the lines of a text that yields the lines shaped like "00:00 Intro",
// "(05:10) Interview" or "- 1:02:03 - Outro".
class TimestampLines {
public:
    explicit TimestampLines(std::string_view text) : text_(text) {}
    std::optional<TimestampLine> next();

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool done_ = false;
};

// One line read as a timestamp line, or nullopt.
std::optional<TimestampLine> read_timestamp_line(std::string_view line);
std::optional<TimestampLine> next_timestamp_line(TimestampLines& lines);

// Chapters from the notes' timestamp lines: at least two, strictly increasing, the first within
// five minutes, all before the duration when one is known.
std::vector<Chapter> chapters_from_notes(std::string_view lines, std::optional<std::int64_t> duration_ms);

struct ChapterPosition {
    std::optional<std::size_t> current;
    std::optional<std::int64_t> previous_start;
    std::optional<std::int64_t> next_start;
    friend bool operator==(const ChapterPosition&, const ChapterPosition&) = default;
};

// The chapter that contains the position, in logarithmic time over a list sorted by start.
ChapterPosition chapter_at(const std::vector<Chapter>& chapters, std::int64_t position_ms);

[[nodiscard]] Result<std::optional<std::string>> chapters_url(Store& store, std::string_view episode_id);
// The episode's chapters in ascending start order, possibly none. May fetch over the network.
[[nodiscard]] Result<std::vector<Chapter>> load_chapters(Store& store, std::string_view episode_id);

// The feed's chapter addresses: an unchanged address keeps its link and cached chapters, a
// changed or vanished one drops them. Runs inside the caller's transaction.
Result<void> store_links(Store& store, std::string_view subscription_id,
                         const std::vector<feed::ParsedEpisode>& episodes);

} // namespace chapters
