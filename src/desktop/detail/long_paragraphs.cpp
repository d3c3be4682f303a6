#include "desktop/detail/long_paragraphs.hpp"

#include "base/unicode.hpp"
#include "ui/text.hpp"

#include <algorithm>
#include <optional>

namespace desktop {

namespace {

using Ranges = std::span<const std::pair<std::size_t, std::size_t>>;

constexpr bool is_break(char c) { return c == ' ' || c == '\n' || c == '\t'; }

// The range that `cut` would fall strictly inside, if any.
const std::pair<std::size_t, std::size_t>* covering(Ranges ranges, std::size_t cut) {
    auto after = std::upper_bound(ranges.begin(), ranges.end(), cut,
                                  [](std::size_t c, const std::pair<std::size_t, std::size_t>& r) { return c < r.first; });
    if (after == ranges.begin()) return nullptr;
    const auto& r = *std::prev(after);
    return r.first < cut && cut < r.second ? &r : nullptr;
}

bool cluster_starts_at(std::string_view text, std::size_t pos) {
    // Most text is ASCII after a space; anything else (a mark after the space) asks the rules.
    if (pos >= text.size() || static_cast<unsigned char>(text[pos]) < 0x80) return true;
    return base::unicode::grapheme_boundary_at_or_before(text, pos) == pos;
}

// Where the piece that starts at `start` ends, for a text that goes on past start + max.
std::size_t piece_end(std::string_view text, Ranges ranges, std::size_t start, std::size_t max) {
    const std::size_t limit = start + max;
    const std::size_t lowest = start + std::max<std::size_t>(1, max / 2);
    // After a break, outside the ranges, in the second half of the window.
    for (std::size_t cut = limit; cut >= lowest; --cut) {
        if (const auto* r = covering(ranges, cut)) {
            if (r->first < lowest) break;
            cut = r->first + 1; // on to the range's start, where a cut may fall
            continue;
        }
        if (is_break(text[cut - 1]) && !is_break(text[cut]) && cluster_starts_at(text, cut)) return cut;
    }
    // No break there (a script without spaces, one long word): the last edge of a range, else
    // the last cluster boundary, which falls inside a range only when the range fills the window.
    std::size_t edge = start;
    for (auto it = std::lower_bound(ranges.begin(), ranges.end(), start,
                                    [](const std::pair<std::size_t, std::size_t>& r, std::size_t s) { return r.second <= s; });
         it != ranges.end() && it->first <= limit; ++it) {
        if (it->first > start) edge = it->first;
        if (it->second > start && it->second <= limit) edge = it->second;
    }
    if (edge > start) return edge;
    std::size_t cut = base::unicode::grapheme_boundary_at_or_before(text, limit);
    if (cut > start) return cut;
    // One cluster longer than the window: the piece is that cluster.
    return start + base::unicode::grapheme_prefix_end(text.substr(start), 1);
}

} // namespace

std::vector<std::size_t> text_piece_ends(std::string_view text, Ranges whole, std::size_t max_bytes) {
    std::vector<std::size_t> ends;
    const std::size_t max = std::max<std::size_t>(max_bytes, 2);
    std::size_t start = 0;
    while (text.size() - start > max) {
        start = piece_end(text, whole, start, max);
        ends.push_back(start);
    }
    ends.push_back(text.size());
    return ends;
}

std::vector<ui::TextDirection> text_piece_directions(std::string_view text, std::span<const std::size_t> ends) {
    std::vector<ui::TextDirection> out;
    out.reserve(ends.size());
    // One forward walk: the paragraph a piece starts in begins after the last line feed before
    // the piece, and its direction is looked for once, whatever the number of its pieces.
    std::size_t paragraph = 0, scanned = 0, start = 0;
    std::optional<ui::TextDirection> direction;
    for (const std::size_t end : ends) {
        if (const std::size_t feed = text.substr(scanned, start - scanned).rfind('\n'); feed != std::string_view::npos) {
            paragraph = scanned + feed + 1;
            direction.reset();
        }
        scanned = start;
        if (!direction) direction = ui::paragraph_direction(text.substr(paragraph));
        out.push_back(*direction);
        start = end;
    }
    return out;
}

} // namespace desktop
