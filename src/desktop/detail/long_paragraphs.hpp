#pragma once

// Long paragraphs cut into pieces that the detail pane lays out one at a time. A paragraph is
// laid out whole to be measured, so one paragraph of megabytes (show notes without a break, a
// cue or a line of a transcript) would hold the window for seconds at its first frame and again
// after every resize. Cut into pieces of a bounded size, it becomes rows like any others, and the
// row window (row_window.hpp) lays out only those near the view. The cuts are made once, where
// the text is prepared, and leave the text as it is: the pieces joined are the paragraph.

#include "ui/style.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop {

// A piece holds at most this many bytes: a few dozen lines of the pane, which lay out in a few
// milliseconds.
inline constexpr std::size_t text_piece_bytes = 2048;

// Show notes longer than this are neither read whole nor parsed in a frame (the start of them
// is, to show at once): the notes of a megabyte of links take a second to parse.
inline constexpr std::size_t notes_prepared_in_frame = 8 * 1024;

// The ends of the pieces of `text`, in order, the last one the text's length; one piece for a
// text no longer than `max_bytes`. A piece ends after a space, a tab or a line feed where it
// can (a place where the line would break anyway), never inside a grapheme cluster, and never
// inside one of the `whole` ranges (ordered and disjoint: links, timestamps) unless the range
// alone is longer than a piece. A piece is shorter than half of `max_bytes` only where it ends at
// a range that would otherwise be cut, and longer than `max_bytes` only when it is one cluster.
std::vector<std::size_t> text_piece_ends(std::string_view text,
                                         std::span<const std::pair<std::size_t, std::size_t>> whole = {},
                                         std::size_t max_bytes = text_piece_bytes);

// The direction each piece's first line takes, one per end of `ends` (text_piece_ends): that of
// the paragraph the piece starts in, from the paragraph's first strong character as it would be
// laid out whole (after a line feed, a new paragraph). A piece that starts with a word of the
// other direction still runs in its paragraph's, and so do its lines.
std::vector<ui::TextDirection> text_piece_directions(std::string_view text, std::span<const std::size_t> ends);

// Hands each piece of `text` to `emit(piece, continued, direction)` in order, `continued` false
// for the first, `direction` as text_piece_directions gives it (Auto for a text of one piece):
// the text itself, moved, when it is one piece.
template <class Emit>
void cut_long_paragraph(std::string&& text, Emit&& emit) {
    if (text.size() <= text_piece_bytes) {
        emit(std::move(text), false, ui::TextDirection::Auto);
        return;
    }
    const std::vector<std::size_t> ends = text_piece_ends(text);
    const std::vector<ui::TextDirection> directions = text_piece_directions(text, ends);
    std::size_t start = 0;
    for (std::size_t k = 0; k < ends.size(); ++k) {
        emit(text.substr(start, ends[k] - start), start > 0, directions[k]);
        start = ends[k];
    }
}

} // namespace desktop
