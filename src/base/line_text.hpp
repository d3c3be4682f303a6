#pragma once

// Outside text on a line: what a title, a name or a paragraph from a feed may show of itself.
// Such a text may hold anything; whoever shows it (the window, the system's media controls)
// shows it through the one rule here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base::unicode {

// What outside text shown on a line does with a character: C0 and C1 controls, the explicit
// embeddings, overrides and isolates (U+202A–U+202E, U+2066–U+2069) and the noncharacters
// (U+FDD0–U+FDEF, and the last two code points of every plane, U+FFFE and U+FFFF to U+10FFFE
// and U+10FFFF) are left out, so that nothing is drawn as a box or turns the text around; line
// breaks and tabs (also U+0085, U+2028 and U+2029) become a space; everything else is kept,
// private-use characters too (a font may draw them).
enum class LineChar : std::uint8_t { Drop, Space, Keep };
LineChar line_char(char32_t c);

// Outside text as one line shown by another program (the system's media controls): cleaned as
// line_char() says, ill-formed UTF-8 as U+FFFD, cut between two characters to at most
// `max_bytes`. No more than 16 times `max_bytes` of the text is looked at.
std::string clean_line(std::string_view text, std::size_t max_bytes);

} // namespace base::unicode
