#pragma once

// Two rows the episode detail pane is built from: one line of show notes with its clickable
// links and timestamps, and the frame of a chapter or transcript row with its time column.

#include "desktop/detail/carried_rows.hpp"
#include "desktop/detail/show_notes.hpp"
#include "desktop/theme/theme.hpp"
#include "ui/element.hpp"
#include "ui/text.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::views {

// Runs when a press and the release after it land in the same clickable range of a line.
using NotesTargetFn = std::function<void(const detail_media::NotesTarget&, ui::EventContext&)>;

// A line of the notes (or the row of a piece of one): plain text in the body style, or, when
// the line has clickable ranges, the interactive text "{id}" with its links and timestamps in
// the foreground colour, underlined (timestamps also bold). Only the line's first `shown` bytes
// are shown, laid out as the whole line is. The element keeps the line alive for its handler.
ui::Element render_notes_line(std::string id, std::shared_ptr<const detail_media::NotesLineModel> line,
                              const theme::Theme& t, NotesTargetFn on_target,
                              std::size_t shown = static_cast<std::size_t>(-1));

// How a line of the notes draws its links and timestamps.
std::vector<ui::Highlight> notes_highlights(const detail_media::NotesLineModel& line, const theme::Theme& t);

// The lines of `text`, the bytes of a paragraph from `offset` on, laid out as a text element in
// `style` at `width` would lay it out from each place where a line may start in it: where the next
// line starts in the paragraph, and the direction of the line's paragraph (`style.direction` unless
// a line feed starts another).
// `cuts` are the paragraph's places in the text, after a space, where pieces begin: the text is
// measured in those pieces, so that a row's text that begins a few words before one of them is
// measured from it.
std::vector<CarriedRows::Line> lines_of(ui::TextSystem& texts, std::string_view text, std::size_t offset,
                                        const ui::TextStyle& style, std::span<const ui::Highlight> highlights, float width,
                                        std::span<const std::size_t> cuts = {});

// Gives up `narrower` px of a row's box at the end its lines run to (the right of a
// left-to-right paragraph, the left of a right-to-left one): a row of a long paragraph that its
// rows lay out that much narrower (CarriedRows::Span::narrower).
void narrow_row(ui::Element& box, float narrower, ui::TextDirection direction);

// The clickable full-width frame "{id}" of a chapter or a cue, its first child the start time; the
// caller appends the text and the click handler. The current row has the accent strip and tint.
// A later piece of a long cue (`continued`) leaves the time column empty and runs on from the
// piece above without a gap.
ui::Element render_timed_row(std::string id, std::int64_t start_ms, bool current, const theme::Theme& t,
                             bool continued = false);

} // namespace desktop::views
