#pragma once

// The rows that show the pieces of long paragraphs (long_paragraphs.hpp), each beginning where
// the row above it wrapped its last line. A piece laid out on its own ends its last line early,
// where the next words would have filled it; so the row of a piece does not show that line but
// leaves it to the row below, which lays it out again with the words that follow, as the whole
// paragraph would have been laid out.
//
// Greedy wrapping goes from a paragraph's start, and laying out a paragraph of megabytes from its
// start costs about a second; so the rows learn where they begin as they are built, row after
// row, and remember it for the width they were built at. A row built with nothing known about
// the row above it (after a jump into the middle of a paragraph, or at a new width) begins at its
// own piece's start: reading on from there, every piece end continues its line, and only between
// such a row and the one above it, when that one is built later, does a line end early.

#include "ui/geometry.hpp"
#include "ui/style.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

class CarriedRows {
public:
    // Where a piece lies in its paragraph and how it is laid out on its own.
    struct Piece {
        std::size_t offset = 0; // of its first byte in its paragraph
        std::size_t size = 0;
        bool continued = false; // false for a paragraph's first piece
        ui::TextDirection direction = ui::TextDirection::Auto;
    };
    // The bytes of its paragraph that a row shows, and the direction its first line runs in.
    struct Span {
        std::size_t start = 0;
        std::size_t end = 0;
        ui::TextDirection direction = ui::TextDirection::Auto;
        friend bool operator==(const Span&, const Span&) = default;
    };
    // The last line of the paragraph's bytes [start, end) laid out at the width: where it starts,
    // and the direction of the paragraph it lies in.
    struct LastLine {
        std::size_t start = 0;
        ui::TextDirection direction = ui::TextDirection::Auto;
    };
    using PieceFn = std::function<Piece(std::size_t)>;
    using LayoutFn = std::function<LastLine(std::size_t row, const Span&)>;

    // Starts a frame's rows of the run `key` (count rows, their texts held by `source`) at a text
    // width, as the last layout measured it in a window of `viewport`: what was learnt for this
    // run at this width is kept (for a few widths), anything else dropped. True when the viewport
    // changed since the last frame: the width the last layout measured may not be the one this
    // frame lays the rows out at, so this frame's rows show what they showed before (their texts
    // are laid out already), learning nothing, and the caller asks for one more frame. The memo is the view's only state between frames, so the
    // call is logically const.
    bool begin(std::string_view key, const std::shared_ptr<const void>& source, std::size_t count, float width,
               ui::Size viewport) const;

    // What row i shows. `piece(j)` describes row j's piece; `last_line` lays out a span at the
    // width and is called only for a row whose end is not known yet, one with a continued row
    // below it. Rows are asked for in any order; asked in order from the top, they lay out each
    // piece once.
    Span row(std::size_t i, const PieceFn& piece, const LayoutFn& last_line) const;

    // How many rows were laid out to find their ends, since the memo was made: for tests.
    std::size_t layouts() const { return layouts_; }

    // The widths remembered at once.
    static constexpr std::size_t widths_kept = 4;

private:
    struct Start {
        std::size_t at = unknown;
        ui::TextDirection direction = ui::TextDirection::Auto;
    };
    struct Memo {
        float width = 0;
        std::vector<Start> starts; // per row: where it begins, once known
    };
    static constexpr std::size_t unknown = static_cast<std::size_t>(-1);

    mutable std::string key_;
    // The texts the rows were cut from: a new text at the same address is another run.
    mutable std::weak_ptr<const void> source_;
    mutable ui::Size viewport_;
    mutable bool resized_ = false;
    mutable std::size_t count_ = 0;
    mutable std::vector<Memo> memos_; // most recently used first
    mutable std::size_t layouts_ = 0;
};

} // namespace desktop
