#include "desktop/detail/carried_rows.hpp"

#include <algorithm>
#include <optional>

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
    std::size_t end = own.offset + own.size;
    if (below) {
        const Piece next = piece(i + 1);
        end = next.offset + next.first_word; // the word the row below begins with decides its line
    }
    ++layouts_;
    const std::vector<Line> laid = lines(i, Span{above.offset, end, above.direction});
    // How many lines from above wrap on to each place, at most: the place the lines from farther
    // up come to, read on down, is the one lines from above this text likely come to too.
    std::vector<std::size_t> depth(laid.size(), 0);
    for (std::size_t k = 0; k < laid.size(); ++k) {
        const auto next = line_at(laid, laid[k].next);
        if (next != laid.end()) {
            const auto n = static_cast<std::size_t>(next - laid.begin());
            depth[n] = std::max(depth[n], depth[k] + 1);
        }
    }
    // Which places wrap on to the row below's start.
    std::vector<char> reaches(laid.size(), below ? 0 : 1);
    if (below) {
        for (std::size_t k = laid.size(); k-- > 0;) {
            if (laid[k].next == below->at) reaches[k] = 1;
            else if (laid[k].next < below->at)
                if (const auto next = line_at(laid, laid[k].next); next != laid.end()) reaches[k] = reaches[next - laid.begin()];
        }
    }
    // The row begins with the line its piece's first byte lies in: one that starts inside the
    // piece above (a line that takes in all of it would leave that row nothing to show), and wraps
    // on to the row below's start. Where none does, the row below was begun where no line from
    // here comes to (text whose lines rarely wrap alike from two places): the row's last line
    // ends early there, and the row begins as though nothing were below it.
    std::optional<std::size_t> best, landing;
    for (std::size_t k = 0; k < laid.size(); ++k) {
        const Line& l = laid[k];
        if (l.start > own.offset) break;
        if (l.next <= own.offset || l.start <= above.offset) continue;
        if (!best || depth[k] > depth[*best]) best = k;
        if (reaches[k] && (!landing || depth[k] > depth[*landing])) landing = k;
    }
    if (landing) best = landing;
    if (!best) return {own.offset, own.direction};
    return {laid[*best].start, laid[*best].direction};
}

CarriedRows::Span CarriedRows::row(std::size_t i, const PieceFn& piece, const LayoutFn& lines) const {
    std::vector<Start>& starts = memos_.front().starts;
    const Piece own = piece(i);
    // Laid out at a width not known yet: the row shows what it showed in the last frame (or its
    // piece), and learns nothing, which would be wrong.
    if (resized_) {
        const bool known = own.continued && starts[i].at != unknown;
        Span span{known ? starts[i].at : own.offset, own.offset + own.size, known ? starts[i].direction : own.direction};
        if (i + 1 < starts.size() && starts[i + 1].at != unknown && piece(i + 1).continued) span.end = starts[i + 1].at;
        return span;
    }
    // A paragraph's first row begins at its start; a later one, when nothing above it was built
    // at this width, where the lines of the piece above wrap on to.
    if (!own.continued) starts[i] = {own.offset, own.direction};
    else if (starts[i].at == unknown) starts[i] = found_start(i, own, piece, lines);
    Span span{starts[i].at, own.offset + own.size, starts[i].direction};
    if (i + 1 >= starts.size()) return span;
    const Piece next = piece(i + 1);
    if (!next.continued) return span;
    if (starts[i + 1].at == unknown) starts[i + 1] = carried_start(i, span, next, lines);
    span.end = starts[i + 1].at;
    return span;
}

} // namespace desktop
