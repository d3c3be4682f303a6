#include "desktop/detail/carried_rows.hpp"

#include <algorithm>
#include <optional>
#include <tuple>

namespace desktop {

bool CarriedRows::begin(std::string_view key, const std::shared_ptr<const void>& source, std::size_t count, float width,
                      ui::Size viewport) const {
    const bool same_source = !source_.owner_before(source) && !source.owner_before(source_);
    if (key_ != key || count_ != count || !same_source) {
        key_ = std::string(key);
        source_ = source;
        count_ = count;
        memos_.clear();
    }
    resized_ = viewport.width != viewport_.width || viewport.height != viewport_.height;
    viewport_ = viewport;
    auto it = std::find_if(memos_.begin(), memos_.end(), [&](const Memo& m) { return m.width == width; });
    if (it == memos_.end()) {
        memos_.insert(memos_.begin(), Memo{width, std::vector<Start>(count)});
        if (memos_.size() > widths_kept) memos_.pop_back();
        return resized_;
    }
    std::rotate(memos_.begin(), it, it + 1);
    return resized_;
}

namespace {

using Line = CarriedRows::Line;

std::vector<Line>::const_iterator line_at(const std::vector<Line>& lines, std::size_t at) {
    auto it = std::lower_bound(lines.begin(), lines.end(), at, [](const Line& l, std::size_t p) { return l.start < p; });
    return it != lines.end() && it->start == at ? it : lines.end();
}

// For each line, whether it wraps on to the place `below` (every one, without it).
std::vector<char> landing(const std::vector<Line>& lines, std::optional<std::size_t> below) {
    std::vector<char> out(lines.size(), below ? 0 : 1);
    if (!below) return out;
    for (std::size_t k = lines.size(); k-- > 0;) {
        if (lines[k].next == *below) out[k] = 1;
        else if (lines[k].next < *below)
            if (const auto next = line_at(lines, lines[k].next); next != lines.end()) out[k] = out[next - lines.begin()];
    }
    return out;
}

} // namespace

CarriedRows::Start CarriedRows::carried_start(std::size_t i, const Span& span, const Piece& next,
                                              const LayoutFn& lines) const {
    ++layouts_;
    const std::vector<Line> laid = lines(i, span);
    // The row's last line, wrapped on from the row's start.
    Start last{span.start, span.direction};
    for (auto it = line_at(laid, span.start); it != laid.end() && it->next < span.end;) {
        const auto next = line_at(laid, it->next);
        last = {it->next, next != laid.end() ? next->direction : it->direction};
        it = next;
    }
    // The last line goes on in the row below, laid out there with the words that follow. A row
    // of one line keeps it, or it would show nothing; a last line that is empty (after a line
    // feed) leaves the row below at its piece's start.
    if (last.at > span.start && last.at < span.end) return last;
    return {next.offset, next.direction};
}

CarriedRows::Start CarriedRows::found_start(std::size_t i, const Piece& own, const PieceFn& piece,
                                            const LayoutFn& lines) const {
    std::vector<Start>& starts = memos_.front().starts;
    // The rows built in a frame come in order from the top: when a row a little further down
    // begins already, the rows up to it begin, each where the lines from above wrap on to the
    // one below, from the lowest up.
    constexpr std::size_t rows_down = 4;
    std::size_t k = i + 1;
    while (k < starts.size() && k <= i + rows_down && starts[k].at == unknown && piece(k).continued) ++k;
    const bool below_known = k < starts.size() && k <= i + rows_down && starts[k].at != unknown && piece(k).continued;
    if (!below_known) return landed_start(i, own, std::nullopt, piece, lines);
    for (std::size_t j = k - 1; j > i; --j) starts[j] = landed_start(j, piece(j), starts[j + 1], piece, lines);
    return landed_start(i, own, starts[i + 1], piece, lines);
}

CarriedRows::Start CarriedRows::landed_start(std::size_t i, const Piece& own, std::optional<Start> below,
                                             const PieceFn& piece, const LayoutFn& lines) const {
    const Piece above = piece(i - 1);
    // The piece above that one too, when the paragraph has it: its lines tell which lines of the
    // piece above the row above may begin with, once it is built, and so where it can end.
    const std::optional<Piece> farther = above.continued ? std::optional<Piece>(piece(i - 2)) : std::nullopt;
    const Piece& first = farther ? *farther : above;
    std::size_t end = own.offset + own.size;
    if (below) {
        const Piece next = piece(i + 1);
        end = next.offset + next.first_word; // the word the row below begins with decides its line
    }
    ++layouts_;
    const std::vector<Line> laid = lines(i, Span{first.offset, end, first.direction});
    // How many lines from above wrap on to each place, at most: the place the lines from farther
    // up come to, read on down, is the one lines from above this text likely come to too. And
    // which places a line that the row above may begin with wraps on to: one the piece above's
    // first byte lies in, begun inside the piece above that, or the paragraph's first line when
    // the piece above is the paragraph's first.
    std::vector<std::size_t> depth(laid.size(), 0);
    std::vector<char> from_above(laid.size(), 0);
    for (std::size_t k = 0; k < laid.size(); ++k) {
        const Line& l = laid[k];
        if (farther ? l.start > farther->offset && l.start <= above.offset && l.next > above.offset : l.start == above.offset)
            from_above[k] = 1;
        const auto next = line_at(laid, l.next);
        if (next == laid.end()) continue;
        const auto n = static_cast<std::size_t>(next - laid.begin());
        depth[n] = std::max(depth[n], depth[k] + 1);
        from_above[n] = from_above[n] || from_above[k];
    }
    // Of a place, how well a row begun there would do: whether a line from above wraps on to it,
    // then how many lines do.
    auto from_up = [&](std::size_t at) {
        const auto l = line_at(laid, at);
        return l == laid.end() ? std::tuple(false, std::size_t{0})
                               : std::tuple(from_above[l - laid.begin()] != 0, depth[l - laid.begin()]);
    };
    // The lines this row may begin with: those its piece's first byte lies in, begun inside the
    // piece above (a line that takes in all of it would leave that row nothing to show).
    auto may_begin = [&](const Line& l) { return l.start <= own.offset && l.next > own.offset && l.start > above.offset; };
    const std::vector<char> lands = landing(laid, below ? std::optional(below->at) : std::nullopt);
    // The row begins with the line that wraps on to the row below's start and that the row above
    // can end at, from as far up as can be told.
    std::optional<std::size_t> best;
    for (std::size_t k = 0; k < laid.size() && laid[k].start <= own.offset; ++k) {
        if (!may_begin(laid[k])) continue;
        if (!best || std::tuple_cat(std::tuple(lands[k] != 0), from_up(laid[k].start)) >
                         std::tuple_cat(std::tuple(lands[*best] != 0), from_up(laid[*best].start)))
            best = k;
    }
    if (!best) return {own.offset, own.direction};
    if (lands[*best]) return {laid[*best].start, laid[*best].direction};
    // No line from here wraps on to the row below's start: the row below was begun where the
    // lines from above that place come to no more (it was built after a jump, and the lines of
    // text whose words are nearly all of one width wrap alike from two places only hundreds of
    // lines on). Laid out a little narrower, its lines break elsewhere, and at some width one of
    // them comes to the row below's start: the row is that much narrower, its lines as full.
    for (int step = 1; step <= narrowing_steps; ++step) {
        const float narrower = memos_.front().width * static_cast<float>(step) / (20 * narrowing_steps);
        ++layouts_;
        const std::vector<Line> narrow = lines(i, Span{above.offset, end, above.direction, narrower});
        const std::vector<char> narrow_lands = landing(narrow, below->at);
        std::optional<std::size_t> pick;
        for (std::size_t k = 0; k < narrow.size() && narrow[k].start <= own.offset; ++k) {
            if (!may_begin(narrow[k]) || !narrow_lands[k]) continue;
            if (!pick || from_up(narrow[k].start) > from_up(narrow[*pick].start)) pick = k;
        }
        if (pick) return {narrow[*pick].start, narrow[*pick].direction, narrower};
    }
    // Nowhere: the row's last line ends early there, and the row begins as though nothing were
    // below it.
    return {laid[*best].start, laid[*best].direction};
}

CarriedRows::Span CarriedRows::row(std::size_t i, const PieceFn& piece, const LayoutFn& lines) const {
    std::vector<Start>& starts = memos_.front().starts;
    const Piece own = piece(i);
    // Laid out at a width not known yet: the row shows what it showed in the last frame (or its
    // piece), and learns nothing, which would be wrong.
    if (resized_) {
        const bool known = own.continued && starts[i].at != unknown;
        Span span{known ? starts[i].at : own.offset, own.offset + own.size, known ? starts[i].direction : own.direction,
                  known ? starts[i].narrower : 0.0f};
        if (i + 1 < starts.size() && starts[i + 1].at != unknown && piece(i + 1).continued) span.end = starts[i + 1].at;
        return span;
    }
    // A paragraph's first row begins at its start; a later one, when nothing above it was built
    // at this width, where the lines of the piece above wrap on to.
    if (!own.continued) starts[i] = {own.offset, own.direction};
    else if (starts[i].at == unknown) starts[i] = found_start(i, own, piece, lines);
    Span span{starts[i].at, own.offset + own.size, starts[i].direction, starts[i].narrower};
    if (i + 1 >= starts.size()) return span;
    const Piece next = piece(i + 1);
    if (!next.continued) return span;
    if (starts[i + 1].at == unknown) starts[i + 1] = carried_start(i, span, next, lines);
    span.end = starts[i + 1].at;
    return span;
}

} // namespace desktop
