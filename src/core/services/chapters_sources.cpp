/*
 * Turns the raw sources of chapters into Chapter lists: show notes in HTML and a publisher's JSON
 * file. Notes are first flattened to plain lines, which TimestampLines walks one at a time through
 * read_timestamp_line, and chapters_from_notes then accepts or rejects the found lines as a whole.
 * The JSON path is more lenient: it skips unusable items, resolves their links, and sorts what is
 * left.
 */
#include "core/services/chapters.hpp"

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "core/services/transcripts.hpp"
#include "feed/notes.hpp"
#include "net/address.hpp"
#include "net/url.hpp"

#include <algorithm>

namespace chapters {
namespace uc = base::unicode;

namespace {

// Removes one marker, and only when a space follows: "- 1:02 Intro" becomes "1:02 Intro", while
// "-1:02" stays. The markers differ in byte length, hence the use of m.size().
std::string_view drop_list_marker(std::string_view line) {
    static constexpr std::string_view markers[] = {"-", "*", "\u2022", "\u00B7", "\u2013", "\u2014"};
    for (auto m : markers) {
        if (line.size() > m.size() && line.starts_with(m) && line[m.size()] == ' ')
            return uc::trim_start(line.substr(m.size() + 1));
    }
    return line;
}

bool is_separator(char32_t c) {
    return uc::is_white_space(c) || c == '-' || c == ':' || c == '|' || c == 0x2013 || c == 0x2014;
}

// Checks the length alone; that the characters are digits is ensured by the run that
// read_timestamp_line cuts out.
bool digits_of(std::string_view s, std::size_t lo, std::size_t hi) { return s.size() >= lo && s.size() <= hi; }

int two_digit(std::string_view s) { return (s[0] - '0') * 10 + (s[1] - '0'); }

// Has no overflow check and relies on the length checks in read_time, which let through three
// digits at most.
std::int64_t number(std::string_view s) {
    std::int64_t n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

// "m:ss", "mm:ss", "mmm:ss" or "h:mm:ss", "hh:mm:ss"; the run holds digits and colons only.
std::optional<std::int64_t> read_time(std::string_view run) {
    // Empty fields are kept, so "5:" yields "5" and "", and the length check then refuses it.
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    for (;;) {
        auto colon = run.find(':', pos);
        fields.push_back(run.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos));
        if (colon == std::string_view::npos) break;
        pos = colon + 1;
    }
    std::int64_t hours = 0, minutes = 0, seconds = 0;
    if (fields.size() == 2) {
        // With two fields the minutes may exceed 59: "90:15" is 5415000 ms.
        if (!digits_of(fields[0], 1, 3) || !digits_of(fields[1], 2, 2)) return std::nullopt;
        minutes = number(fields[0]);
        seconds = two_digit(fields[1]);
    } else if (fields.size() == 3) {
        // With three fields the minutes must stay below 60: "1:02:03" is 3723000 ms.
        if (!digits_of(fields[0], 1, 2) || !digits_of(fields[1], 2, 2) || !digits_of(fields[2], 2, 2))
            return std::nullopt;
        hours = number(fields[0]);
        minutes = two_digit(fields[1]);
        seconds = two_digit(fields[2]);
        if (minutes > 59) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (seconds > 59) return std::nullopt;
    return ((hours * 60 + minutes) * 60 + seconds) * 1000;
}

// Clock times ("10:30 pm") are not chapter marks.
bool looks_like_clock(std::string_view title) {
    // The word must be the whole title or be followed by a space, so "pm news" counts as a clock
    // time and "Amazing guests" does not.
    auto lower = uc::to_lower(title);
    for (std::string_view word : {"am", "pm", "a.m.", "p.m."}) {
        if (lower == word) return true;
        if (lower.size() > word.size() && lower.starts_with(word) && lower[word.size()] == ' ') return true;
    }
    return false;
}

} // namespace

std::optional<TimestampLine> read_timestamp_line(std::string_view line) {
    line = drop_list_marker(uc::trim_start(line));
    // Holds the bracket that must close the time, or 0 when none was opened.
    char close = 0;
    if (!line.empty() && (line[0] == '(' || line[0] == '[')) {
        close = line[0] == '(' ? ')' : ']';
        line.remove_prefix(1);
    }
    std::size_t run = 0;
    while (run < line.size() && ((line[run] >= '0' && line[run] <= '9') || line[run] == ':')) ++run;
    auto start = read_time(line.substr(0, run));
    if (!start) return std::nullopt;
    line.remove_prefix(run);
    if (close) {
        // The bracket has to follow the time directly; "(05:10 Interview" is no timestamp line.
        if (line.empty() || line[0] != close) return std::nullopt;
        line.remove_prefix(1);
    } else if (!line.empty() && (line[0] == ',' || line[0] == '.')) {
        // Refuses times that run on as a decimal or a list, such as "1:02.5".
        return std::nullopt;
    }
    std::size_t pos = 0, separators = 0;
    while (pos < line.size()) {
        // decode_at moves pos past the character, so its start is kept to go back to when it turns
        // out to belong to the title.
        std::size_t at = pos;
        char32_t c = uc::decode_at(line, pos);
        if (!is_separator(c)) {
            pos = at;
            break;
        }
        ++separators;
    }
    auto title = uc::trim(line.substr(pos));
    // Without brackets something must separate time and title: "05:10Intro" is refused,
    // "(05:10)Intro" is accepted.
    if (title.empty() || (!close && separators == 0)) return std::nullopt;
    if (looks_like_clock(title)) return std::nullopt;
    return TimestampLine{*start, std::string(title)};
}

// Skips lines that are no timestamp lines. done_ is set when no line feed is left, so the last
// line is still read and later calls return nullopt. The walk holds a view, so the text must
// outlive it.
std::optional<TimestampLine> TimestampLines::next() {
    while (!done_) {
        auto nl = text_.find('\n', pos_);
        std::string_view line = text_.substr(pos_, nl == std::string_view::npos ? std::string_view::npos : nl - pos_);
        if (nl == std::string_view::npos) {
            done_ = true;
        } else {
            pos_ = nl + 1;
        }
        if (auto hit = read_timestamp_line(line)) return hit;
    }
    return std::nullopt;
}

std::optional<TimestampLine> next_timestamp_line(TimestampLines& lines) { return lines.next(); }

// All or nothing: one line out of order or past the end rejects the whole list, since the times
// then probably do not mark chapters of this episode.
std::vector<Chapter> chapters_from_notes(std::string_view text, std::optional<std::int64_t> duration_ms) {
    std::vector<TimestampLine> found;
    TimestampLines lines(text);
    while (auto hit = lines.next()) found.push_back(std::move(*hit));
    if (found.size() < 2 || found.front().start_ms > 300000) return {};
    // Equal starts are rejected as well, which gives chapter_at distinct starts to search.
    for (std::size_t i = 1; i < found.size(); ++i)
        if (found[i].start_ms <= found[i - 1].start_ms) return {};
    // A duration of 0 or less is treated like an unknown one.
    if (duration_ms && *duration_ms > 0)
        for (const auto& f : found)
            if (f.start_ms >= *duration_ms) return {};
    std::vector<Chapter> out;
    // The cap comes after the checks, so lines beyond it can still reject the list.
    const std::size_t n = std::min(found.size(), max_chapters);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({found[i].start_ms, std::move(found[i].title), std::nullopt, std::nullopt, ChapterSource::notes});
    return out;
}

std::string plain_note_lines(std::string_view html) {
    // Offsets at which the HTML is cut, each piece converted on its own. "00:00 A<br>01:00 B"
    // gives the cuts 0, 7 and 18, so the pieces are "00:00 A" and "<br>01:00 B". Offset 0 is
    // already present, which is why breaks at index 0 are not added again.
    std::vector<std::size_t> cuts{0};
    bool in_tag = false;
    for (std::size_t i = 0; i < html.size(); ++i) {
        const char c = html[i];
        if (in_tag) {
            if (c == '>') in_tag = false;
            // Line feeds inside a tag, as between wrapped attributes, do not end a line of text.
            continue;
        }
        if (c == '\n') {
            if (i != 0) cuts.push_back(i);
        } else if (c == '<') {
            in_tag = true;
            if (i + 2 < html.size() + 0 && (html[i + 1] == 'b' || html[i + 1] == 'B') &&
                (html[i + 2] == 'r' || html[i + 2] == 'R') && i != 0)
                cuts.push_back(i);
        }
    }
    cuts.push_back(html.size());
    std::string out;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        // The converted piece can contain line breaks of its own, so it is split once more below;
        // blank lines are dropped.
        auto piece = notes::html_to_text(html.substr(cuts[k], cuts[k + 1] - cuts[k]));
        std::size_t pos = 0;
        for (;;) {
            auto nl = piece.find('\n', pos);
            std::string_view line =
                std::string_view(piece).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            line = uc::trim(line);
            if (!line.empty()) {
                if (!out.empty()) out.push_back('\n');
                out.append(line);
            }
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
    }
    return out;
}

// Gives nullopt for anything that does not end as an address feed::validate_url accepts. A missing
// or unreadable base is no error, but then only links that parse on their own resolve.
std::optional<std::string> resolve_link(const json::Value* value, const std::optional<std::string>& base) {
    if (!value || !value->is_string()) return std::nullopt;
    auto text = uc::trim(*value->as_string());
    if (text.empty()) return std::nullopt;
    std::optional<url::Url> base_url;
    if (base) {
        auto b = url::parse(*base);
        if (b) base_url = std::move(*b);
    }
    auto resolved = url::parse(text, base_url ? &*base_url : nullptr);
    if (!resolved) return std::nullopt;
    auto valid = feed::validate_url(resolved->href());
    if (!valid) return std::nullopt;
    return std::move(*valid);
}

// Fails only when the text is not JSON or has no chapters list; an item without a usable start is
// skipped, and a bad link costs just that link.
Result<std::vector<Chapter>> parse_chapters_file(std::string_view text, std::string_view final_url) {
    auto doc = json::parse(text);
    if (!doc) return base::fail(std::move(doc.error()).context("chapters file is not valid JSON"));
    const json::Value* list = doc->is_object() ? doc->find("chapters") : nullptr;
    if (!list || !list->is_array()) return base::fail("chapters file has no chapters list");
    std::optional<std::string> base;
    if (url::parse(final_url)) base = std::string(final_url);
    std::vector<Chapter> out;
    for (const auto& item : *list->as_array()) {
        if (!item.is_object()) continue;
        // An item with "toc" set to false is left out; one without the key is kept.
        if (const json::Value* toc = item.find("toc"); toc && toc->as_bool() == false) continue;
        auto start = transcripts::seconds_to_ms(item.find("startTime"));
        if (!start) continue;
        Chapter c;
        c.start_ms = *start;
        if (const json::Value* t = item.find("title"); t && t->is_string()) c.title = std::string(uc::trim(*t->as_string()));
        c.url = resolve_link(item.find("url"), base);
        c.image_url = resolve_link(item.find("img"), base);
        c.source = ChapterSource::feed;
        out.push_back(std::move(c));
    }
    // The file's order is not relied on, since chapter_at needs ascending starts. The stable sort
    // keeps chapters with equal starts in file order, and capping after it keeps the earliest
    // ones.
    std::stable_sort(out.begin(), out.end(), [](const Chapter& a, const Chapter& b) { return a.start_ms < b.start_ms; });
    if (out.size() > max_chapters) out.resize(max_chapters);
    return out;
}

} // namespace chapters
