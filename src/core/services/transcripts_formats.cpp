/*
 * Turns the text of a transcript document into timed segments or one plain text. parse_body picks
 * the parser: WebVTT and SRT both split the text into blocks, read each block as a cue and clean
 * its lines, while JSON takes its times through seconds_to_ms. An unreadable cue or item is
 * skipped rather than failing the document, and parse_body makes an error of a document that
 * leaves nothing. Blocks and cues are slices of the input, so it must outlive them; finished
 * segments own their strings.
 */
#include "core/services/transcripts.hpp"

#include "base/json.hpp"
#include "base/numeric.hpp"
#include "base/unicode.hpp"
#include "feed/notes.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace transcripts {
namespace uc = base::unicode;

namespace {

std::string collapse_white_space(std::string_view text) {
    std::string out;
    for (auto piece : uc::split_white_space(text)) {
        if (!out.empty()) out.push_back(' ');
        out.append(piece);
    }
    return out;
}

// Stable, so that cues with the same start, such as two speakers at once, keep the order of the
// document.
void sort_by_start(std::vector<Segment>& segments) {
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Segment& a, const Segment& b) { return a.start_ms < b.start_ms; });
}

// One pass from left to right that does not look at replaced text again: turning "&amp;" into "&"
// makes "&amp;amp;" into "&amp;", not "&". `from` must not be empty, or pos would not advance and
// the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        auto hit = text.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

// Refuses signs and the empty string, so "-5" and the empty piece in "1::2" are stopped before
// they are parsed as numbers.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Cue {
    std::int64_t start_ms;
    std::int64_t end_ms;
    std::vector<std::string_view> text_lines;
};

// The timing stands on the first line, or on the second below an identifier such as an SRT number.
// The block must have at least one line, which split_blocks ensures. If the first line holds an
// arrow but does not parse, the second is not tried.
std::optional<Cue> read_cue(const std::vector<std::string_view>& block) {
    std::size_t timing = 0;
    if (block[0].find("-->") != std::string_view::npos) {
        timing = 0;
    } else if (block.size() > 1 && block[1].find("-->") != std::string_view::npos) {
        timing = 1;
    } else {
        return std::nullopt;
    }
    auto times = parse_cue_timing(block[timing]);
    if (!times) return std::nullopt;
    return Cue{times->first, times->second, {block.begin() + static_cast<std::ptrdiff_t>(timing) + 1, block.end()}};
}

// The name of a leading voice tag ("<v Joe>", "<v.loud Joe>").
std::optional<std::string> voice_speaker(const std::vector<std::string_view>& lines) {
    // Joining with a space lets a tag broken over two lines still be read: "<v" and "Joe>" become
    // "<v Joe>".
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) joined.push_back(' ');
        joined.append(lines[i]);
    }
    auto v = joined.find("<v");
    if (v == std::string::npos || v + 2 >= joined.size()) return std::nullopt;
    const char after = joined[v + 2];
    if (after != ' ' && after != '\t' && after != '.') return std::nullopt;
    auto close = joined.find('>', v + 2);
    if (close == std::string::npos) return std::nullopt;
    std::string_view inside = std::string_view(joined).substr(v + 2, close - v - 2);
    std::size_t pos = 0;
    bool found = false;
    // decode_at moves pos past the character it reads, so after the break pos stands just behind
    // the first white space. For "<v.loud Joe>" inside is ".loud Joe" and the rest from pos is
    // "Joe"; a tag with classes but no name has no white space and gives nullopt.
    while (pos < inside.size()) {
        std::size_t here = pos;
        char32_t c = uc::decode_at(inside, pos);
        (void)here;
        if (uc::is_white_space(c)) {
            found = true;
            break;
        }
    }
    if (!found) return std::nullopt;
    auto name = uc::trim(inside.substr(pos));
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

} // namespace

std::optional<std::int64_t> seconds_to_ms(const json::Value* value) {
    if (!value) return std::nullopt;
    double seconds = 0;
    if (value->is_number()) {
        seconds = *value->as_f64();
    } else if (const auto* s = value->as_string()) {
        auto t = uc::trim(*s);
        if (t.empty()) return std::nullopt;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), seconds);
        if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // from_chars accepts "inf" and "nan" as numbers, so such texts are turned away here.
    if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
    // 1.5 gives 1500 and 12.3456 gives 12346.
    return base::saturating_round<std::int64_t>(seconds * 1000.0);
}

// transcript_to_json stores these names in the library, so changing one would make transcripts
// stored under the old name unreadable.
std::string_view format_name(TranscriptFormat format) {
    switch (format) {
    case TranscriptFormat::webvtt: return "webvtt";
    case TranscriptFormat::srt: return "srt";
    case TranscriptFormat::json: return "json";
    case TranscriptFormat::html: return "html";
    case TranscriptFormat::plain: return "plain";
    }
    return "plain";
}

// Searches by way of format_name, so the two cannot disagree, but a new format must be added to
// this list to be read back.
std::optional<TranscriptFormat> format_from_name(std::string_view name) {
    for (auto f : {TranscriptFormat::webvtt, TranscriptFormat::srt, TranscriptFormat::json, TranscriptFormat::html,
                   TranscriptFormat::plain})
        if (format_name(f) == name) return f;
    return std::nullopt;
}

std::vector<std::vector<std::string_view>> split_blocks(std::string_view text) {
    std::vector<std::vector<std::string_view>> blocks;
    std::vector<std::string_view> current;
    std::size_t pos = 0;
    for (;;) {
        auto nl = text.find('\n', pos);
        // substr at a pos equal to the size is valid and gives an empty line, so empty text and
        // text ending in a newline need no special case.
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (uc::is_blank(line)) {
            if (!current.empty()) blocks.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(line);
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    if (!current.empty()) blocks.push_back(std::move(current));
    return blocks;
}

std::optional<std::int64_t> parse_timestamp(std::string_view raw) {
    std::string_view text = uc::trim(raw);
    std::int64_t fraction = 0;
    auto sep = text.find_first_of(".,");
    std::string_view main = text;
    if (sep != std::string_view::npos) {
        auto frac = text.substr(sep + 1);
        if (frac.size() < 1 || frac.size() > 3 || !all_digits(frac)) return std::nullopt;
        fraction = *base::parse_int64(frac);
        // Digits count from the left: ".5" is 500 ms and ".05" is 50 ms.
        if (frac.size() == 1) fraction *= 100;
        if (frac.size() == 2) fraction *= 10;
        main = text.substr(0, sep);
    }
    std::vector<std::int64_t> pieces;
    std::size_t pos = 0;
    for (;;) {
        auto colon = main.find(':', pos);
        auto piece = main.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
        if (!all_digits(piece)) return std::nullopt;
        // A piece too large for 64 bits is refused here, while one that fits but overflows in
        // milliseconds is capped further down.
        auto n = base::parse_int64(piece);
        if (!n) return std::nullopt;
        pieces.push_back(*n);
        if (colon == std::string_view::npos) break;
        pos = colon + 1;
    }
    std::int64_t hours = 0, minutes = 0, seconds = 0;
    if (pieces.size() == 3) {
        hours = pieces[0];
        minutes = pieces[1];
        seconds = pieces[2];
    } else if (pieces.size() == 2) {
        minutes = pieces[0];
        seconds = pieces[1];
    } else {
        return std::nullopt;
    }
    // This holds without hours too: "75:00" is refused and has to be written "1:15:00".
    if (minutes >= 60 || seconds >= 60) return std::nullopt;
    // Hour counts beyond the 64-bit millisecond range saturate rather than wrap.
    std::int64_t total = base::saturating_mul(hours, 60);
    // For "01:02:03.5": 1 * 60 + 2 = 62 minutes, 62 * 60 + 3 = 3723 seconds, and 3723 * 1000 plus
    // the fraction 500 gives 3723500.
    total = base::saturating_mul(base::saturating_add(total, minutes), 60);
    total = base::saturating_mul(base::saturating_add(total, seconds), 1000);
    return base::saturating_add(total, fraction);
}

std::optional<std::pair<std::int64_t, std::int64_t>> parse_cue_timing(std::string_view line) {
    auto arrow = line.find("-->");
    if (arrow == std::string_view::npos) return std::nullopt;
    auto start = parse_timestamp(line.substr(0, arrow));
    auto rest = uc::trim_start(line.substr(arrow + 3));
    std::size_t pos = 0, end = 0;
    // Ends the time at the first white space, so that settings such as "align:start" are left out.
    // `end` trails pos because pos has already moved past the white space when the loop stops.
    while (pos < rest.size()) {
        std::size_t here = pos;
        if (uc::is_white_space(uc::decode_at(rest, pos))) break;
        end = pos;
        (void)here;
    }
    if (end == 0) return std::nullopt;
    auto finish = parse_timestamp(rest.substr(0, end));
    if (!start || !finish) return std::nullopt;
    return std::pair{*start, *finish};
}

std::string clean_cue_text(const std::vector<std::string_view>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) joined.push_back(' ');
        joined.append(lines[i]);
    }
    std::string text;
    text.reserve(joined.size());
    // Tags go before the references are decoded, so "&lt;b&gt;" ends as the visible text "<b>"
    // instead of being removed as a tag.
    bool in_tag = false;
    for (char c : joined) {
        if (in_tag) {
            if (c == '>') in_tag = false;
        } else if (c == '<') {
            in_tag = true;
        } else {
            text.push_back(c);
        }
    }
    // "&amp;" goes last so that an escaped reference stays literal text.
    static constexpr std::pair<std::string_view, std::string_view> references[] = {
        {"&lt;", "<"},     {"&gt;", ">"},     {"&nbsp;", " "}, {"&lrm;", ""},
        {"&rlm;", ""},     {"&quot;", "\""},  {"&#39;", "'"},  {"&amp;", "&"},
    };
    for (auto [from, to] : references)
        if (text.find(from) != std::string::npos) replace_all(text, from, to);
    // Has to come last: "&nbsp;" has become a plain space by now and may stand next to others.
    return collapse_white_space(text);
}

Result<std::vector<Segment>> parse_webvtt(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    auto nl = text.find('\n');
    std::string_view first = text.substr(0, nl);
    if (nl != std::string_view::npos && first.ends_with('\r')) first.remove_suffix(1);
    const bool header_ok =
        first == "WEBVTT" || (first.starts_with("WEBVTT") && first.size() > 6 && (first[6] == ' ' || first[6] == '\t'));
    if (!header_ok) return base::fail("not a WebVTT file (missing WEBVTT header)");
    auto blocks = split_blocks(text);
    std::vector<Segment> segments;
    // Block 0 is the header with any lines up to the first blank one. It exists because the header
    // line was just found not to be blank.
    for (std::size_t b = 1; b < blocks.size(); ++b) {
        const auto& block = blocks[b];
        const auto head = block[0];
        // This test has to come before read_cue, since a comment block with "-->" in its first two
        // lines could otherwise pass for a cue. The keyword must be the whole line or be followed
        // by a space, so "NOTES" does not count.
        bool keyword = false;
        for (std::string_view word : {"NOTE", "STYLE", "REGION"})
            if (head == word || (head.starts_with(word) && head.size() > word.size() && head[word.size()] == ' '))
                keyword = true;
        if (keyword) continue;
        auto cue = read_cue(block);
        if (!cue) continue;
        auto cleaned = clean_cue_text(cue->text_lines);
        if (cleaned.empty()) continue;
        // The speaker comes from the raw lines, as cleaning has removed the voice tag from the
        // text.
        segments.push_back({cue->start_ms, cue->end_ms, voice_speaker(cue->text_lines), std::move(cleaned)});
    }
    sort_by_start(segments);
    return segments;
}

// No header is required: blocks that do not read as cues are passed over, so unrelated text gives
// an empty list, not an error.
std::vector<Segment> parse_srt(std::string_view text) {
    std::vector<Segment> segments;
    for (const auto& block : split_blocks(text)) {
        auto cue = read_cue(block);
        if (!cue) continue;
        auto cleaned = clean_cue_text(cue->text_lines);
        if (cleaned.empty()) continue;
        segments.push_back({cue->start_ms, cue->end_ms, std::nullopt, std::move(cleaned)});
    }
    sort_by_start(segments);
    return segments;
}

// Fails only for invalid JSON or a missing "segments" list. An item without a usable start or text
// is skipped, while an unusable end time or speaker just leaves that field unset.
Result<std::vector<Segment>> parse_json(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return base::fail(std::move(doc.error()).context("transcript is not valid JSON"));
    const json::Value* list = doc->is_object() ? doc->find("segments") : nullptr;
    if (!list || !list->is_array()) return base::fail("JSON transcript has no segments list");
    std::vector<Segment> segments;
    for (const auto& item : *list->as_array()) {
        if (!item.is_object()) continue;
        auto start = seconds_to_ms(item.find("startTime"));
        if (!start) continue;
        const json::Value* body = item.find("body");
        std::string words = body && body->is_string() ? collapse_white_space(*body->as_string()) : std::string();
        if (words.empty()) continue;
        Segment s;
        s.start_ms = *start;
        s.end_ms = seconds_to_ms(item.find("endTime"));
        if (const json::Value* sp = item.find("speaker"); sp && sp->is_string()) {
            auto name = uc::trim(*sp->as_string());
            if (!name.empty()) s.speaker = std::string(name);
        }
        s.text = std::move(words);
        segments.push_back(std::move(s));
    }
    sort_by_start(segments);
    return segments;
}

Result<TranscriptBody> parse_body(TranscriptFormat format, std::string_view text) {
    std::vector<Segment> segments;
    switch (format) {
    case TranscriptFormat::webvtt: segments = TRY(parse_webvtt(text)); break;
    case TranscriptFormat::srt: segments = parse_srt(text); break;
    case TranscriptFormat::json: segments = TRY(parse_json(text)); break;
    case TranscriptFormat::html:
    case TranscriptFormat::plain: {
        // Plain documents go through the HTML conversion too: references and stray markup in
        // them are read as HTML.
        auto plain = std::string(uc::trim(notes::html_to_text(text)));
        if (plain.empty()) return base::fail("transcript is empty");
        return TranscriptBody{TranscriptBody::Text{std::move(plain)}};
    }
    }
    // A WebVTT header or JSON list without usable entries passes its own parser and is refused
    // here, so that load_transcript records a failure and goes on to the next link.
    if (segments.empty()) return base::fail("transcript has no timed segments");
    return TranscriptBody{TranscriptBody::Segments{std::move(segments)}};
}

} // namespace transcripts
