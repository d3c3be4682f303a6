/*
 * Prepares what the episode pane shows: chapters, transcript and show notes, each loaded away from
 * the window and sent as one message. Transcript segments are joined into paragraphs, or plain
 * text is split into lines; the text is then cleaned for display and cut into pieces. Load errors
 * travel inside the results of chapters and transcripts, while unreadable notes become empty ones.
 * The start functions wrap the same loaders in closures that own copies of their arguments, so
 * nothing refers back to the caller.
 */
#include "desktop/jobs/episode_details.hpp"

#include "base/unicode.hpp"
#include "core/libraries/held_store.hpp"
#include "core/store/store.hpp"
#include "desktop/detail/show_notes.hpp"
#include "desktop/detail/long_paragraphs.hpp"
#include "ui/display_text.hpp"

#include <algorithm>

namespace worker {

namespace uc = base::unicode;

namespace {

// The silence between two segments must exceed this to start a paragraph; a gap of exactly 2500 ms
// does not.
constexpr std::int64_t paragraph_gap_ms = 2500;
// Both sizes count UTF-8 bytes, so text in a non-Latin script reaches them with fewer characters.
constexpr std::size_t paragraph_max_bytes = 1200;
// From this size on a paragraph ends at the next segment that closes a sentence; below it,
// sentences run on together.
constexpr std::size_t sentence_paragraph_bytes = 500;

bool is_closing_mark(char32_t c) { return c == U'"' || c == U'\'' || c == U')' || c == U'\u2019' || c == U'\u201D'; }
bool is_sentence_end(char32_t c) { return c == U'.' || c == U'?' || c == U'!' || c == U'\u2026'; }

// The last character before `end`, stepping back over continuation bytes.
char32_t last_char(std::string_view text, std::size_t& end) {
    // Steps back to the byte that begins the character. The ellipsis is E2 80 A6: A6 and 80 match
    // the continuation pattern 10xxxxxx and are passed over, and E2 stops the loop. The caller
    // must give an `end` above 0.
    std::size_t start = end;
    while (start > 0) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
    }
    std::size_t pos = start;
    char32_t c = uc::decode_at(text.substr(0, end), pos);
    // `end` moves to where the character began, so the next call reads the one before it.
    end = start;
    return c;
}

// Looks through closing quotes and brackets to the mark beneath them: in `(Go!")` the bracket and
// the quote are skipped and the exclamation mark decides. Text that is empty or made of closing
// marks alone does not end a sentence.
bool ends_sentence(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        char32_t c = last_char(text, end);
        if (is_closing_mark(c)) continue;
        return is_sentence_end(c);
    }
    return false;
}

TranscriptView failed(std::string text) {
    TranscriptView view;
    view.body = TranscriptView::Failed{std::move(text)};
    return view;
}

} // namespace

// Joins segments in the order given and keeps the speaker and start time of the first one in each
// paragraph. Segments that are blank after trimming are passed over and do not move
// `previous_end`.
std::vector<TranscriptParagraph> build_paragraphs(const std::vector<transcripts::Segment>& segments) {
    std::vector<TranscriptParagraph> out;
    std::int64_t previous_end = 0;
    for (const auto& segment : segments) {
        const std::string_view text = uc::trim(segment.text);
        if (text.empty()) continue;
        bool start_new = out.empty();
        if (!start_new) {
            const TranscriptParagraph& last = out.back();
            // A segment without a speaker joins the running paragraph, whoever speaks there. The
            // sizes are tested before the segment is added, so a paragraph can pass the limit: at
            // 1190 bytes with no sentence end, a segment of 100 bytes still joins and makes 1291
            // with the space, and the following one starts anew.
            start_new = (segment.speaker && last.speaker != segment.speaker) ||
                        segment.start_ms - previous_end > paragraph_gap_ms || last.text.size() >= paragraph_max_bytes ||
                        (last.text.size() >= sentence_paragraph_bytes && ends_sentence(last.text));
        }
        if (start_new) {
            out.push_back({std::string(text), segment.speaker, segment.start_ms});
        } else {
            out.back().text.push_back(' ');
            out.back().text.append(text);
        }
        // A segment without an end time counts as ending where it starts. If it starts at 1000 ms
        // and the next at 3600 ms, the gap is 2600 ms and a new paragraph begins.
        previous_end = segment.end_ms.value_or(segment.start_ms);
    }
    return out;
}

// Each piece repeats the speaker and start time of its paragraph, and `continued` comes from the
// cutter. Moving the text out leaves those other fields of `p` usable in the callback.
std::vector<TranscriptParagraph> paragraph_pieces(std::vector<TranscriptParagraph> paragraphs) {
    std::vector<TranscriptParagraph> out;
    out.reserve(paragraphs.size());
    for (TranscriptParagraph& p : paragraphs) {
        desktop::cut_long_paragraph(std::move(p.text), [&](std::string piece, bool continued, ui::TextDirection direction) {
            out.push_back({std::move(piece), p.speaker, p.start_ms, continued, direction});
        });
    }
    return out;
}

std::vector<std::string> plain_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    // The bound includes text.size(), where the search finds nothing and yields an empty, dropped
    // line; `pos` then becomes size + 1 and ends the loop. "a\r\n\nb" gives "a" and "b", with the
    // blank line between them left out.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = uc::trim(line);
        if (!line.empty()) out.emplace_back(line);
        pos = end + 1;
    }
    return out;
}

// `continued` and `directions` are either empty or as long as `lines`. One long line is enough to
// fill them for the short lines as well, so that the same index fits all three.
TranscriptView::Plain plain_pieces(std::vector<std::string> lines) {
    TranscriptView::Plain plain;
    // No flags at all while no line is cut: then no line is continued.
    const bool any_long =
        std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.size() > desktop::text_piece_bytes; });
    for (std::string& line : lines) {
        desktop::cut_long_paragraph(std::move(line), [&](std::string piece, bool continued, ui::TextDirection direction) {
            plain.lines.push_back(std::move(piece));
            if (any_long) {
                plain.continued.push_back(continued);
                plain.directions.push_back(direction);
            }
        });
    }
    return plain;
}

// The inner lambda gives TRY a place to return to, so a failed open becomes the error inside the
// result instead of leaving this function. It also ends the library hold before the result is
// built.
DetailResult load_episode_chapters(const std::filesystem::path& database_path, const std::string& episode_id) {
    DetailResult result{episode_id, ChapterList{}};
    auto loaded = [&]() -> Result<std::vector<chapters::Chapter>> {
        // A chapter list fetched now is stored: the library stays locked until it is.
        auto held = TRY(libraries::open_held_store(database_path));
        return chapters::load_chapters(held.store, episode_id); // the connection closes before the send
    }();
    if (loaded)
        result.detail = ChapterList(std::move(*loaded));
    else
        result.detail = ChapterList(std::unexpect, loaded.error().full());
    return result;
}

DetailResult load_episode_transcript(const std::filesystem::path& database_path, const std::string& episode_id) {
    auto view = [&]() -> TranscriptView {
        // So is a transcript fetched now.
        auto store = libraries::open_held_store(database_path);
        if (!store) return failed(store.error().full());
        // There are three outcomes: an error, a success without a transcript, and a transcript.
        // The second is shown as a failure too, with the best reason available.
        auto loaded = transcripts::load_transcript(store->store, episode_id);
        if (!loaded) return failed(loaded.error().full());
        if (!*loaded) {
            // The stored reason of the first link that failed, when there is one.
            if (auto links = transcripts::list_links(store->store, episode_id)) {
                // The first link with a recorded error supplies the message. If the links cannot
                // be listed or none has an error, the general text is used.
                for (const auto& link : *links)
                    if (link.error) return failed(*link.error);
            }
            return failed(std::string(no_usable_transcript_text));
        }
        transcripts::Transcript& t = **loaded;
        TranscriptView v;
        // The pane draws these texts as they are here: cleaned once, off the window thread, as
        // every outside text is before it is drawn (the speaker is a line, cleaned where drawn),
        // then cut into the pieces the pane lays out one at a time.
        if (auto* segments = std::get_if<transcripts::TranscriptBody::Segments>(&t.body.value)) {
            // Order matters here: the joining rules see the raw segment text, cleaning works on
            // whole paragraphs, and cutting comes last so that the piece sizes hold for the text
            // that is drawn.
            auto paragraphs = build_paragraphs(segments->segments);
            for (TranscriptParagraph& p : paragraphs) p.text = ui::display_paragraphs(p.text);
            v.body = TranscriptView::Timed{paragraph_pieces(std::move(paragraphs))};
        } else {
            // Plain text is split before it is cleaned, so the line breaks of the source decide
            // the lines.
            auto lines = plain_lines(std::get<transcripts::TranscriptBody::Text>(t.body.value).text);
            for (std::string& line : lines) line = ui::display_paragraphs(line);
            v.body = plain_pieces(std::move(lines));
        }
        v.url = std::move(t.url);
        v.language = std::move(t.language);
        v.format = t.format;
        return v;
    }();
    return DetailResult{episode_id, std::move(view)};
}

void episode_detail_thread(const base::Sender<DetailResult>& sender, const std::filesystem::path& database_path,
                           const std::string& episode_id) {
    (void)sender.send(load_episode_chapters(database_path, episode_id));
}

void transcript_thread(const base::Sender<DetailResult>& sender, const std::filesystem::path& database_path,
                       const std::string& episode_id) {
    (void)sender.send(load_episode_transcript(database_path, episode_id));
}

// Opens the store directly, without the library hold the other loaders take, and with `create`
// off, so a missing database is not made anew.
NotesPrepared prepare_episode_notes(const std::filesystem::path& database_path, std::uint64_t job,
                                    const std::string& episode_id, std::optional<std::int64_t> duration_ms,
                                    const std::shared_ptr<const detail_media::PreparedNotes>& shown) {
    auto html = [&]() -> Result<std::string> {
        auto store = TRY(Store::open(database_path, store::OpenOptions{.create = false}));
        return store::episode_notes(store, episode_id); // the connection closes before the parse
    }();
    // Notes that cannot be read show as notes without text, as in the window.
    const std::string_view text = html ? std::string_view(*html) : std::string_view();
    // When the source text equals that of the notes already shown, the same prepared object is
    // handed back under the new job number and the parsing is saved. The view refers to `html`,
    // which lives until the return.
    if (shown && shown->source == text) return NotesPrepared{job, shown};
    return NotesPrepared{job, detail_media::prepare_notes(episode_id, text, duration_ms)};
}

Result<void> start_notes_preparation(const Spawner& spawn, base::Sender<NotesPrepared> sender, std::uint64_t job,
                                     std::filesystem::path database_path, std::string episode_id,
                                     std::optional<std::int64_t> duration_ms,
                                     std::shared_ptr<const detail_media::PreparedNotes> shown) {
    // `job` is in both closures, so a failure can be matched to its request as well; it carries a
    // null pointer in place of notes.
    return spawn_one_message(
        spawn, std::move(sender),
        [job, database_path = std::move(database_path), episode_id = std::move(episode_id), duration_ms,
         shown = std::move(shown)] { return prepare_episode_notes(database_path, job, episode_id, duration_ms, shown); },
        [job](Error) { return NotesPrepared{job, nullptr}; });
}

Result<void> start_episode_detail(const Spawner& spawn, base::Sender<DetailResult> sender,
                                  std::filesystem::path database_path, std::string episode_id) {
    // The id is copied into both closures, not moved into one: the order in which arguments are
    // evaluated is unspecified, so a move could leave the other with an emptied string.
    return spawn_one_message(
        spawn, std::move(sender),
        [database_path = std::move(database_path), episode_id] { return load_episode_chapters(database_path, episode_id); },
        [episode_id](Error error) { return DetailResult{episode_id, ChapterList(std::unexpect, error.full())}; });
}

Result<void> start_transcript(const Spawner& spawn, base::Sender<DetailResult> sender,
                              std::filesystem::path database_path, std::string episode_id) {
    // The error closure uses the same Failed view as a failed load, so the receiver has one error
    // form to handle.
    return spawn_one_message(
        spawn, std::move(sender),
        [database_path = std::move(database_path), episode_id] { return load_episode_transcript(database_path, episode_id); },
        [episode_id](Error error) { return DetailResult{episode_id, failed(error.full())}; });
}

} // namespace worker
