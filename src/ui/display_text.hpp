#pragma once

// What a line of outside text draws. Titles, names and authors come from feeds, directories,
// servers and users, and may hold anything: control characters (drawn as boxes), direction
// overrides (a title that reverses itself, or the text after it, can pass for another one) and
// megabytes. The views draw such a line through display_line(), and a text of several paragraphs
// through display_paragraphs(); what is stored stays as it came.

#include <cstddef>
#include <string>
#include <string_view>

namespace ui {

// A line shows at most this many characters; no box holds more.
constexpr std::size_t display_line_limit = 1000;

// The text as one line shows it:
// - C0 and C1 control characters are left out; line breaks and tabs (also U+0085, U+2028 and
//   U+2029) become a space;
// - explicit embeddings, overrides and isolates (U+202A–U+202E, U+2066–U+2069) are left out, so
//   the text runs in the direction of its own letters and cannot turn anything around;
// - noncharacters (U+FDD0–U+FDEF, U+FFFE and U+FFFF of every plane) are left out: no font has
//   them, and they would show as boxes; private-use characters stay;
// - malformed UTF-8 shows as U+FFFD;
// - past display_line_limit characters it is cut between two clusters and ends in "…".
std::string display_line(std::string_view text);

// display_line() for a text set inside a longer line ("{title} · {count}"): a text that holds
// right-to-left letters is isolated in a first-strong isolate, so that it takes nothing around
// it into its own direction and is taken into no other.
std::string isolate_line(std::string_view text);

// What a text of paragraphs (show notes, a transcript, a description) draws: cleaned as
// display_line() cleans a line, but whole and with its line breaks. A carriage return with or
// without its line feed, U+0085, U+2028, U+2029, a vertical tab and a form feed become a line
// feed, the one break the layout knows, so that every paragraph runs in the direction of its own
// first letter and no override reaches past it; tabs become a space.
std::string display_paragraphs(std::string_view text);

} // namespace ui
