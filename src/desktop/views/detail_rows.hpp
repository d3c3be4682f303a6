#pragma once

// Two rows the episode detail pane is built from: one line of show notes with its clickable
// links and timestamps, and the frame of a chapter or transcript row with its time column.

#include "desktop/detail/show_notes.hpp"
#include "desktop/theme/theme.hpp"
#include "ui/element.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace desktop::views {

// Runs when a press and the release after it land in the same clickable range of a line.
using NotesTargetFn = std::function<void(const detail_media::NotesTarget&, ui::EventContext&)>;

// Line `index` of the prepared notes: plain text in the body style, or, when the line has
// clickable ranges, the interactive text "{id}" with its links and timestamps in the foreground
// colour, underlined (timestamps also bold). The element keeps the notes alive for its handler.
ui::Element render_notes_line(std::string id, const std::shared_ptr<const detail_media::PreparedNotes>& notes,
                              std::size_t index, const theme::Theme& t, NotesTargetFn on_target);

// The clickable full-width frame "{id}" of a chapter or a cue, its first child the start time; the
// caller appends the text and the click handler. The current row has the accent strip and tint.
// A later piece of a long cue (`continued`) leaves the time column empty and runs on from the
// piece above without a gap.
ui::Element render_timed_row(std::string id, std::int64_t start_ms, bool current, const theme::Theme& t,
                             bool continued = false);

} // namespace desktop::views
