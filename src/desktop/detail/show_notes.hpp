#pragma once

// Show notes as the detail pane shows them: each parsed line joined into one text with its
// clickable ranges (the notes' links, and the timestamps such as 12:34 or 1:02:03 found in the
// plain text, which play the episode from there). Parsing and scanning run once per episode and
// notes text; the pane asks the NotesCache on every frame and gets the same lines back.

#include "feed/notes.hpp"
#include "ui/style.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace detail_media {

// One timestamp of a text: the bytes [start, end) and the moment it names.
struct Timestamp {
    std::size_t start = 0;
    std::size_t end = 0;
    std::int64_t position_ms = 0;
    friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// The timestamps of one plain text, in text order. "M:SS" (minutes of 1 to 3 digits) and
// "H:MM:SS" (hours of 1 or 2 digits) count when nothing letter-like or numeric touches them,
// when no "am"/"pm" follows, and, with a known duration above 0, when they lie within it.
std::vector<Timestamp> find_timestamps(std::string_view text, std::optional<std::int64_t> duration_ms);

// What a clickable range of a line does: open an address or play from a moment.
struct NotesTarget {
    enum class Kind : std::uint8_t { Open, Seek };
    Kind kind = Kind::Open;
    std::string address;        // Open
    std::int64_t position_ms = 0; // Seek
    friend bool operator==(const NotesTarget&, const NotesTarget&) = default;
};

// One line ready to draw: the texts of its runs joined, and its clickable ranges in text order
// (never overlapping), each with its target at the same index. A line longer than a piece
// (long_paragraphs.hpp) comes as several, each after the first `continued`: drawn on without a gap
// (and without a second bullet), so that the paragraph reads as one.
struct NotesLineModel {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::vector<NotesTarget> targets;
    bool list_item = false;
    bool continued = false;
    // The direction of the line a piece belongs to (Auto for a line of one piece).
    ui::TextDirection direction = ui::TextDirection::Auto;
    // Where the text starts in its whole line (0 but for a later piece).
    std::size_t offset = 0;
    friend bool operator==(const NotesLineModel&, const NotesLineModel&) = default;
};

// A link's text is never searched for timestamps; a link without text adds no range; a
// timestamp never reaches across two runs.
NotesLineModel build_notes_line(const notes::NotesLine& line, std::optional<std::int64_t> duration_ms);

// A line cut into its pieces; a link or timestamp cut with it (only one longer than a piece is)
// is a range of each piece, with the same target.
std::vector<NotesLineModel> notes_line_pieces(NotesLineModel line);

// The bytes [start, end) of the whole line that `lines[i]`, a piece, belongs to, gathered from
// the pieces they lie in (start no later than piece i's own start, end within the line): the
// text, with the ranges that touch it, cut to it; a range the pieces cut is one range again. It
// takes piece i's flags and the direction given.
NotesLineModel notes_line_span(const std::vector<NotesLineModel>& lines, std::size_t i, std::size_t start,
                               std::size_t end, ui::TextDirection direction);

// Every line of an episode's notes, parsed with line breaks kept, long lines in pieces.
struct PreparedNotes {
    std::string episode_id;
    std::optional<std::int64_t> duration_ms;
    std::string source; // the notes text the lines come from; empty when partial
    std::vector<NotesLineModel> lines;
    // The lines of the start of notes too long to prepare in a frame, shown until the whole is.
    bool partial = false;
};

std::shared_ptr<const PreparedNotes> prepare_notes(std::string_view episode_id, std::string_view html,
                                                   std::optional<std::int64_t> duration_ms);

// The partial notes of the start of a longer text, which may stop anywhere (it is cut again
// before its last tag, so that no cut tag shows as text).
std::shared_ptr<const PreparedNotes> prepare_notes_start(std::string_view episode_id, std::string_view head,
                                                         std::optional<std::int64_t> duration_ms);

// The prepared notes of the last few episodes shown. A lookup with the same episode, notes text
// and duration answers the lines prepared before; anything else prepares them anew. Used by the
// UI thread only; the lookup is logically const (views read the Desktop through a const
// reference), so the memo is mutable.
class NotesCache {
public:
    std::shared_ptr<const PreparedNotes> get(std::string_view episode_id, std::string_view html,
                                             std::optional<std::int64_t> duration_ms) const;
    // The whole notes prepared before for the episode, text and duration, without preparing them.
    std::shared_ptr<const PreparedNotes> cached(std::string_view episode_id, std::string_view html,
                                                std::optional<std::int64_t> duration_ms) const;
    // Keeps notes prepared elsewhere (partial ones, or whole ones from a worker) as the most
    // recent; whole notes replace the partial ones of their episode and duration.
    void put(std::shared_ptr<const PreparedNotes> notes) const;
    // The notes last prepared (or put) for the episode and duration, without their text; none
    // when the episode's notes have not been prepared (or were dropped).
    std::shared_ptr<const PreparedNotes> find(std::string_view episode_id, std::optional<std::int64_t> duration_ms) const;
    std::size_t size() const { return entries_.size(); }
    // How many times notes were parsed, for tests.
    std::size_t prepared_count() const { return prepared_; }

    static constexpr std::size_t capacity = 4;

private:
    mutable std::vector<std::shared_ptr<const PreparedNotes>> entries_; // most recent first
    mutable std::size_t prepared_ = 0;
};

} // namespace detail_media
