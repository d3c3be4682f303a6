/*
 * Turns an episode's notes into lines ready to draw, with clickable ranges, and keeps the last few
 * results. prepare_notes and prepare_notes_start both go through prepared_lines, which parses the
 * HTML, has build_notes_line join and scan the runs of each line, and cuts long lines into pieces.
 * notes_line_span goes the other way and gathers a stretch of a line from its pieces. Offsets
 * count bytes, and the ranges and targets of a line must stay parallel. NotesCache hands out
 * shared read-only results, so notes a caller still holds outlive their eviction.
 */
#include "desktop/detail/show_notes.hpp"

#include "base/unicode.hpp"
#include "desktop/detail/long_paragraphs.hpp"
#include "ui/display_text.hpp"

#include <algorithm>
#include <cstring>

namespace detail_media {

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A clock time "12:34" must not be the tail of a longer token: "x1:23", "1.2:30", "a/1:23".
constexpr bool glues_before(char c) { return is_alnum(c) || c == ',' || c == '.' || c == '/' || c == ':'; }

// "am", "pm", "a.m", "p.m" after the time make it a time of day, not a moment in the episode.
bool is_time_of_day(std::string_view rest) {
    // Does not check the index, so each use below comes after a test of the size.
    auto lower = [&](std::size_t i) { return base::unicode::ascii_lower(rest[i]); };
    if (rest.size() >= 2) {
        const bool meridiem = (lower(0) == 'a' || lower(0) == 'p') && lower(1) == 'm';
        // The letter after the "m" decides: "12:30 am" is a time of day, but in "12:30 amazing" an
        // "a" follows and the timestamp stands.
        if (meridiem && (rest.size() == 2 || !is_alnum(rest[2]))) return true;
    }
    if (rest.size() > 2) {
        const bool dotted = (lower(0) == 'a' || lower(0) == 'p') && rest[1] == '.' && lower(2) == 'm';
        if (dotted && (rest.size() == 3 || !is_alnum(rest[3]))) return true;
    }
    return false;
}

// Expects digits only, which clock_value's callers ensure; max_len also keeps the sum far from
// overflow. An empty part, as in "1::30", fails min_len.
std::optional<int> digits_value(std::string_view part, std::size_t min_len, std::size_t max_len) {
    if (part.size() < min_len || part.size() > max_len) return std::nullopt;
    int v = 0;
    for (char c : part) v = v * 10 + (c - '0');
    return v;
}

// "M:SS" or "H:MM:SS" in milliseconds; the run holds only digits and inner colons.
std::optional<std::int64_t> clock_value(std::string_view run) {
    std::string_view parts[3];
    std::size_t count = 0;
    std::size_t from = 0;
    for (;;) {
        std::size_t colon = run.find(':', from);
        // Tested before the store below, so that a fourth part is never written past the end of
        // the array.
        if (count == 3) return std::nullopt; // four parts or more
        parts[count++] = run.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from);
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    // The hour starts as 0 rather than empty, so that the two-part form passes the check for
    // missing parts below.
    std::optional<int> h = 0, m, s;
    if (count == 2) {
        m = digits_value(parts[0], 1, 3);
        s = digits_value(parts[1], 2, 2);
    } else if (count == 3) {
        h = digits_value(parts[0], 1, 2);
        m = digits_value(parts[1], 2, 2);
        s = digits_value(parts[2], 2, 2);
    } else {
        return std::nullopt;
    }
    if (!h || !m || !s) return std::nullopt;
    if (*s > 59) return std::nullopt;
    // Without an hour (or with hour 0) long minute counts stand: "75:30", "0:75:00".
    if (*m > 59 && *h > 0) return std::nullopt;
    // For example "1:02:03" gives (1 * 60 + 2) * 60 + 3 = 3723 seconds, so 3723000.
    return ((static_cast<std::int64_t>(*h) * 60 + *m) * 60 + *s) * 1000;
}

} // namespace

std::vector<Timestamp> find_timestamps(std::string_view text, std::optional<std::int64_t> duration_ms) {
    std::vector<Timestamp> out;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (!is_digit(text[i])) {
            // Jump to the next digit at once: long notes are mostly words.
            std::size_t next = i + 1;
            while (next < n && !is_digit(text[next])) ++next;
            i = next;
            continue;
        }
        // One step is enough to refuse the whole token: in "x1:23" the 1 follows a letter, the 2 a
        // colon and the 3 a digit, so none of them can start a time.
        if (i > 0 && glues_before(text[i - 1])) {
            ++i;
            continue;
        }
        std::size_t run_end = i;
        while (run_end < n && (is_digit(text[run_end]) || text[run_end] == ':')) ++run_end;
        // Closing colons are punctuation: "12:34: Intro" yields "12:34". The run starts with a
        // digit, so it never shrinks to nothing.
        std::size_t end = run_end;
        while (end > i && text[end - 1] == ':') --end;
        const std::size_t resume = std::max(i + 1, end);

        // Only the am/pm test skips white space, so "12:30 pm" and "12:30pm" are both refused; the
        // tests below look at the byte directly after the time.
        const std::string_view rest = base::unicode::trim_start(text.substr(end));
        bool refused = is_time_of_day(rest);
        if (!refused && end < n) {
            const char after = text[end];
            if (is_alnum(after)) refused = true;
            // A full stop or comma ends a sentence after "12:34." but continues a number in
            // "12:34.5".
            if ((after == '.' || after == ',') && end + 1 < n && is_digit(text[end + 1])) refused = true;
        }
        if (!refused) {
            if (auto position = clock_value(text.substr(i, end - i))) {
                // A moment exactly at the duration is kept, and a missing or zero duration sets no
                // limit.
                const bool beyond = duration_ms && *duration_ms > 0 && *duration_ms < *position;
                if (!beyond) out.push_back({i, end, *position});
            }
        }
        i = resume;
    }
    return out;
}

NotesLineModel build_notes_line(const notes::NotesLine& line, std::optional<std::int64_t> duration_ms) {
    NotesLineModel model;
    model.list_item = line.list_item;
    std::size_t length = 0;
    // Counts the runs before cleaning, so it only sizes the reservation; the offsets below come
    // from the cleaned text.
    for (const notes::NotesRun& run : line.runs) length += run.text().size();
    model.text.reserve(length);
    for (const notes::NotesRun& run : line.runs) {
        const std::size_t base = model.text.size();
        // The runs are drawn as they are joined here, so they are cleaned here, before the ranges
        // are counted: no control drawn as a box, no override turning a price around.
        if (const auto* link = std::get_if<notes::NotesRun::Link>(&run.value)) {
            model.text += ui::display_paragraphs(link->text);
            // Cleaning may leave nothing of a link's text, and an empty range could not be
            // clicked.
            if (model.text.size() == base) continue;
            model.ranges.emplace_back(base, model.text.size());
            model.targets.push_back({NotesTarget::Kind::Open, link->href, 0});
            continue;
        }
        const std::string text = ui::display_paragraphs(std::get<notes::NotesRun::Text>(run.value).text);
        model.text += text;
        // The scan sees one run at a time, so its offsets start at the run and are moved by
        // `base`: "at 1:23" joined at byte 10 gives 3 to 7, stored as 13 to 17.
        for (const Timestamp& ts : find_timestamps(text, duration_ms)) {
            model.ranges.emplace_back(base + ts.start, base + ts.end);
            model.targets.push_back({NotesTarget::Kind::Seek, {}, ts.position_ms});
        }
    }
    return model;
}

// Walks pieces and ranges together in one pass, which relies on the ranges being in text order
// without overlap. A line that fits one piece is moved through unchanged, with its direction left
// as it was.
std::vector<NotesLineModel> notes_line_pieces(NotesLineModel line) {
    std::vector<NotesLineModel> pieces;
    if (line.text.size() <= desktop::text_piece_bytes) {
        pieces.push_back(std::move(line));
        return pieces;
    }
    const std::vector<std::size_t> ends = desktop::text_piece_ends(line.text, line.ranges);
    const std::vector<ui::TextDirection> directions = desktop::text_piece_directions(line.text, ends);
    pieces.reserve(ends.size());
    std::size_t start = 0;
    std::size_t k = 0; // the first range not wholly in earlier pieces
    for (std::size_t n = 0; n < ends.size(); ++n) {
        const std::size_t end = ends[n];
        NotesLineModel& piece = pieces.emplace_back();
        piece.text = line.text.substr(start, end - start);
        piece.list_item = line.list_item;
        piece.continued = start > 0;
        piece.direction = directions[n];
        piece.offset = start;
        for (; k < line.ranges.size() && line.ranges[k].first < end; ++k) {
            const auto [a, b] = line.ranges[k];
            // Clips the range to the piece and counts it from the piece's start. With a cut at
            // 2000 between pieces starting at 1000 and 2000, the range 1990 to 2010 becomes 990 to
            // 1000 in the first and 0 to 10 in the second.
            piece.ranges.emplace_back(std::max(a, start) - start, std::min(b, end) - start);
            piece.targets.push_back(line.targets[k]);
            // Leaving the loop here skips the increment of `k`, so the next piece meets the same
            // range again.
            if (b > end) break; // goes on in the next piece
        }
        start = end;
    }
    return pieces;
}

NotesLineModel notes_line_span(const std::vector<NotesLineModel>& lines, std::size_t i, std::size_t start,
                               std::size_t end, ui::TextDirection direction) {
    NotesLineModel out;
    out.list_item = lines[i].list_item;
    out.continued = lines[i].continued;
    out.direction = direction;
    out.offset = start;
    // Steps back from piece i to the piece that holds `start`, and no further than the first piece
    // of the line.
    std::size_t first = i;
    while (first > 0 && lines[first].continued && lines[first].offset > start) --first;
    // The first piece is taken whatever its flag; after it, a piece that is not `continued` begins
    // another line and ends the walk.
    for (std::size_t j = first; j < lines.size() && (j == first || lines[j].continued) && lines[j].offset < end; ++j) {
        const NotesLineModel& piece = lines[j];
        const std::size_t from = std::max(start, piece.offset) - piece.offset;
        const std::size_t to = std::min(end, piece.offset + piece.text.size()) - piece.offset;
        if (from >= to) continue;
        const std::size_t base = out.text.size();
        out.text.append(piece.text, from, to - from);
        for (std::size_t k = 0; k < piece.ranges.size(); ++k) {
            const auto [a, b] = piece.ranges[k];
            // A range that merely meets the edge of the stretch would be empty once clipped, so it
            // is left out.
            if (b <= from || a >= to) continue;
            const std::size_t ra = std::max(a, from) - from + base, rb = std::min(b, to) - from + base;
            // The second half of a range cut between two pieces.
            if (ra == base && base > 0 && !out.ranges.empty() && out.ranges.back().second == base &&
                out.targets.back() == piece.targets[k]) {
                // Example: pieces start at 0 and 1000, a link covers 990 to 1010 and the span
                // starts at 900. The first piece gives 90 to 100, the second 100 to 110, and they
                // join as 90 to 110. Comparing the targets keeps two different links that meet at
                // the cut apart.
                out.ranges.back().second = rb;
                continue;
            }
            out.ranges.emplace_back(ra, rb);
            out.targets.push_back(piece.targets[k]);
        }
    }
    return out;
}

namespace {

std::vector<NotesLineModel> prepared_lines(std::string_view html, std::optional<std::int64_t> duration_ms) {
    std::vector<NotesLineModel> lines;
    const std::vector<notes::NotesLine> parsed = notes::parse_notes(html, true);
    lines.reserve(parsed.size());
    for (const notes::NotesLine& line : parsed) {
        NotesLineModel model = build_notes_line(line, duration_ms);
        // Short lines skip the vector that notes_line_pieces would build for each of them.
        if (model.text.size() <= desktop::text_piece_bytes) {
            lines.push_back(std::move(model));
            continue;
        }
        for (NotesLineModel& piece : notes_line_pieces(std::move(model))) lines.push_back(std::move(piece));
    }
    return lines;
}

// Partial notes never match, as they keep no source to compare. The cheap tests come first, and
// memcmp is not called for empty text, whose data pointer may be null.
bool same_text(const PreparedNotes& e, std::string_view episode_id, std::string_view html,
               std::optional<std::int64_t> duration_ms) {
    // The whole text is compared: a refresh may change the notes under the same episode.
    return !e.partial && e.episode_id == episode_id && e.duration_ms == duration_ms && e.source.size() == html.size() &&
           (html.empty() || std::memcmp(e.source.data(), html.data(), html.size()) == 0);
}

} // namespace

std::shared_ptr<const PreparedNotes> prepare_notes(std::string_view episode_id, std::string_view html,
                                                   std::optional<std::int64_t> duration_ms) {
    auto notes = std::make_shared<PreparedNotes>();
    notes->episode_id = std::string(episode_id);
    notes->duration_ms = duration_ms;
    // A copy, because same_text compares later lookups against it after the caller's view may be
    // gone.
    notes->source = std::string(html);
    notes->lines = prepared_lines(html, duration_ms);
    return notes;
}

std::shared_ptr<const PreparedNotes> prepare_notes_start(std::string_view episode_id, std::string_view head,
                                                         std::optional<std::int64_t> duration_ms) {
    // The text may stop inside a tag or a character: it ends before its last tag, when that is
    // not far back, and at the start of a character.
    std::size_t cut = head.size();
    // With 100 bytes, a last "<" at byte 70 cuts there, while one at byte 30 leaves all 100, so
    // that one long stretch without tags does not cost most of the text.
    if (const std::size_t tag = head.rfind('<'); tag != std::string_view::npos && tag >= cut / 2) cut = tag;
    cut = base::unicode::utf8_prefix(head, cut).size();
    const std::string_view html = head.substr(0, cut);
    auto notes = std::make_shared<PreparedNotes>();
    notes->episode_id = std::string(episode_id);
    notes->duration_ms = duration_ms;
    notes->lines = prepared_lines(html, duration_ms);
    // `source` stays empty, and this flag keeps cached() from answering with these lines; find()
    // still may.
    notes->partial = true;
    return notes;
}

std::shared_ptr<const PreparedNotes> NotesCache::cached(std::string_view episode_id, std::string_view html,
                                                        std::optional<std::int64_t> duration_ms) const {
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        if (!same_text(*entries_[k], episode_id, html, duration_ms)) continue;
        // Moves the hit to the front and shifts the entries before it back by one, so that the
        // entry used longest ago is the last and the first to be dropped.
        std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(k),
                    entries_.begin() + static_cast<std::ptrdiff_t>(k) + 1);
        return entries_.front();
    }
    return nullptr;
}

std::shared_ptr<const PreparedNotes> NotesCache::get(std::string_view episode_id, std::string_view html,
                                                     std::optional<std::int64_t> duration_ms) const {
    if (auto hit = cached(episode_id, html, duration_ms)) return hit;
    auto prepared = prepare_notes(episode_id, html, duration_ms);
    // Counts only the parses made here, not notes that arrive through put().
    ++prepared_;
    put(prepared);
    return prepared;
}

void NotesCache::put(std::shared_ptr<const PreparedNotes> notes) const {
    // Putting notes that are already held moves them to the front instead of storing them twice.
    std::erase(entries_, notes);
    if (!notes->partial) {
        std::erase_if(entries_, [&](const std::shared_ptr<const PreparedNotes>& e) {
            return e->partial && e->episode_id == notes->episode_id && e->duration_ms == notes->duration_ms;
        });
    }
    // Has to follow the erasing above, which still reads `notes`; the move empties it.
    entries_.insert(entries_.begin(), std::move(notes));
    // Each call inserts one entry, so dropping one is enough to stay within the capacity.
    if (entries_.size() > capacity) entries_.pop_back();
}

std::shared_ptr<const PreparedNotes> NotesCache::find(std::string_view episode_id,
                                                      std::optional<std::int64_t> duration_ms) const {
    // The newest match wins, and it may be partial or come from an older text. Unlike cached(),
    // this leaves the order alone.
    for (const auto& e : entries_) {
        if (e->episode_id == episode_id && e->duration_ms == duration_ms) return e;
    }
    return nullptr;
}

} // namespace detail_media
