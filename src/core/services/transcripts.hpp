#pragma once

// Episode transcripts: the five document formats and their parsers, the links a feed gives per
// episode, and loading the best link on demand with the result (or the failure) kept in the
// library so that the next request needs no network.

#include "base/error.hpp"
#include "base/json.hpp"
#include "core/store/store.hpp"
#include "feed/feed.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace transcripts {

// A time in seconds as a JSON number or a decimal text, in milliseconds (halves away from zero,
// capped at the largest 64-bit value); nullopt when missing, of another type, negative or not
// finite. Chapter files use the same rule.
std::optional<std::int64_t> seconds_to_ms(const json::Value* value);

enum class TranscriptFormat { webvtt, srt, json, html, plain };

std::string_view format_name(TranscriptFormat format);
std::optional<TranscriptFormat> format_from_name(std::string_view name);

struct Segment {
    std::int64_t start_ms = 0;
    std::optional<std::int64_t> end_ms;
    std::optional<std::string> speaker; // never empty when present
    std::string text;                   // never empty, white space collapsed
    friend bool operator==(const Segment&, const Segment&) = default;
};

struct TranscriptBody {
    struct Segments {
        std::vector<Segment> segments;
        friend bool operator==(const Segments&, const Segments&) = default;
    };
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    std::variant<Segments, Text> value;
    friend bool operator==(const TranscriptBody&, const TranscriptBody&) = default;
};

// The parser of the format; an empty list of segments or an empty text is an error.
[[nodiscard]] Result<TranscriptBody> parse_body(TranscriptFormat format, std::string_view text);
[[nodiscard]] Result<std::vector<Segment>> parse_json(std::string_view text);
[[nodiscard]] Result<std::vector<Segment>> parse_webvtt(std::string_view text);
std::vector<Segment> parse_srt(std::string_view text);

// The runs of non-blank lines, each line a slice of `text` without its trailing "\r"s.
std::vector<std::vector<std::string_view>> split_blocks(std::string_view text);
// "start --> end [settings]" of a cue.
std::optional<std::pair<std::int64_t, std::int64_t>> parse_cue_timing(std::string_view line);
// "[h:]mm:ss[.fff]" (or a comma before the fraction) in milliseconds.
std::optional<std::int64_t> parse_timestamp(std::string_view text);
// The lines joined, markup removed, the common references decoded, white space collapsed.
std::string clean_cue_text(const std::vector<std::string_view>& lines);

// One link of an episode as stored, with the stored failure of its last fetch.
struct StoredTranscriptLink {
    std::string url;
    std::string mime_type;
    std::optional<std::string> language;
    std::optional<std::string> rel;
    std::optional<std::string> error;
    std::optional<TranscriptFormat> format;
    friend bool operator==(const StoredTranscriptLink&, const StoredTranscriptLink&) = default;
};

struct Transcript {
    std::string url;
    TranscriptFormat format = TranscriptFormat::plain;
    std::optional<std::string> language;
    TranscriptBody body;
    friend bool operator==(const Transcript&, const Transcript&) = default;
};

// The stored JSON form of a transcript.
std::string transcript_to_json(const Transcript& transcript);
[[nodiscard]] Result<Transcript> transcript_from_json(std::string_view text);

// The format a link declares by its media type, else by the extension of its URL's path.
std::optional<TranscriptFormat> detect_format(std::string_view media_type, std::string_view url);

[[nodiscard]] Result<bool> has_links(Store& store, std::string_view episode_id);
// The episode's links in the order they are tried: timed formats first, then text, then
// unknown; within one, a language other than the show's last; otherwise feed order.
[[nodiscard]] Result<std::vector<StoredTranscriptLink>> list_links(Store& store, std::string_view episode_id);
// The first link that gives a transcript, from the library or fetched now; nullopt when none
// does. Failed links are retried at most once a day.
[[nodiscard]] Result<std::optional<Transcript>> load_transcript(Store& store, std::string_view episode_id);

inline constexpr std::uint64_t max_transcript_bytes = 10 * 1024 * 1024;

// The feed's transcript links in feed order; fetched transcripts of addresses no longer linked
// go. Runs inside the caller's transaction.
Result<void> store_links(Store& store, std::string_view subscription_id,
                         const std::vector<feed::ParsedEpisode>& episodes);

} // namespace transcripts
