#include "base/line_text.hpp"

#include "base/unicode.hpp"

#include <algorithm>

namespace base::unicode {

LineChar line_char(char32_t c) {
    if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029)
        return LineChar::Space;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return LineChar::Drop;
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return LineChar::Drop;
    // Noncharacters: no font draws them, and Unicode keeps them for a program's own use inside.
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return LineChar::Drop;
    return LineChar::Keep;
}

std::string clean_line(std::string_view text, std::size_t max_bytes) {
    std::string out;
    out.reserve(std::min(text.size(), max_bytes));
    // Dropped characters fill no byte of the result, so the look is bounded on its own: a
    // megabyte of controls costs no more than a line.
    const std::size_t scan = text.size() / 16 > max_bytes ? 16 * max_bytes : text.size();
    std::size_t pos = 0;
    while (pos < scan) {
        const char32_t c = decode_at(text, pos);
        const LineChar k = line_char(c);
        if (k == LineChar::Drop) continue;
        const std::size_t before = out.size();
        if (k == LineChar::Space) out += ' ';
        else append_utf8(out, c);
        if (out.size() > max_bytes) {
            out.resize(before);
            break;
        }
    }
    return out;
}

} // namespace base::unicode
