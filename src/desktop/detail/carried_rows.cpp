#include "desktop/detail/carried_rows.hpp"

#include <algorithm>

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

CarriedRows::Span CarriedRows::row(std::size_t i, const PieceFn& piece, const LayoutFn& last_line) const {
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
    // at this width, at its own piece's.
    if (!own.continued || starts[i].at == unknown) starts[i] = {own.offset, own.direction};
    Span span{starts[i].at, own.offset + own.size, starts[i].direction};
    if (i + 1 >= starts.size()) return span;
    const Piece next = piece(i + 1);
    if (!next.continued) return span;
    if (starts[i + 1].at == unknown) {
        ++layouts_;
        const LastLine last = last_line(i, span);
        // The last line goes on in the row below, laid out there with the words that follow. A
        // row of one line keeps it, or it would show nothing; a last line that is empty (after a
        // line feed) leaves the row below at its piece's start.
        if (last.start > span.start && last.start < span.end) starts[i + 1] = {last.start, last.direction};
        else starts[i + 1] = {next.offset, next.direction};
    }
    span.end = starts[i + 1].at;
    return span;
}

} // namespace desktop
