#include "ui/display_text.hpp"

#include "base/line_text.hpp"
#include "base/unicode.hpp"
#include "ui/text.hpp"

namespace ui {

namespace {

using Keep = base::unicode::LineChar;

Keep what_to_keep(char32_t c) { return base::unicode::line_char(c); }

// How far into a text a line looks: four times what the limit's characters take at four bytes each,
// so that dropped characters between them still leave the whole line.
constexpr std::size_t display_scan_bytes = 16 * display_line_limit;

} // namespace

std::string display_line(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), 4 * display_line_limit));
    std::size_t kept = 0;
    std::size_t pos = 0;
    bool more = false;
    while (pos < text.size()) {
        // Dropped characters count towards no limit, so the look is bounded by bytes too: a
        // megabyte of controls or overrides costs a frame no more than a line of letters.
        if (pos >= display_scan_bytes) {
            more = true;
            break;
        }
        const char32_t c = base::unicode::decode_at(text, pos);
        const Keep k = what_to_keep(c);
        if (k == Keep::Drop) continue;
        if (kept == display_line_limit) {
            more = true;
            break;
        }
        ++kept;
        if (k == Keep::Space) out += ' ';
        else base::unicode::append_utf8(out, c);
    }
    if (!more) return out;
    // The last cluster kept may go on past the limit: it goes (unless it is all there is), and the
    // cut ends in an ellipsis.
    if (const std::size_t last = base::unicode::grapheme_boundary_at_or_before(out, out.size() - 1); last > 0)
        out.resize(last);
    // A space at the end goes with its whole cluster: after a prepended mark (U+0600–U+0605,
    // U+06DD, U+070F) the space is in the mark's cluster, and a cut between them would join the
    // mark to the ellipsis.
    while (!out.empty() && out.back() == ' ') out.resize(base::unicode::grapheme_boundary_at_or_before(out, out.size() - 1));
    out += "\u2026";
    return out;
}

std::string display_paragraphs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Notes run to megabytes, mostly of plain letters: those go over as they are.
        if (const auto b = static_cast<unsigned char>(text[pos]); b >= 0x20 && b < 0x7F) {
            out += text[pos++];
            continue;
        }
        const char32_t c = base::unicode::decode_at(text, pos);
        const Keep k = what_to_keep(c);
        if (k == Keep::Drop) continue;
        if (k == Keep::Space) {
            if (c == '\r' && pos < text.size() && text[pos] == '\n') continue; // the line feed follows
            out += c == '\t' ? ' ' : '\n';
            continue;
        }
        base::unicode::append_utf8(out, c);
    }
    return out;
}

std::string isolate_line(std::string_view text) {
    std::string line = display_line(text);
    if (!has_right_to_left(line)) return line;
    return "\u2068" + line + "\u2069";
}

} // namespace ui
