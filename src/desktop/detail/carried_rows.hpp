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
// the row above it (after a jump into the middle of a paragraph, or at a new width) cannot know
// where the whole paragraph's line through its piece's first byte begins: wrapped from two places
// a line apart, text at the pane's width breaks alike only after dozens of lines, often hundreds,
// and text of words of one width never. It needs no more than lines that read as the whole
// paragraph's do, each as full as the next word allows: it lays out the two pieces above with its
// own and begins with the line that the most lines from above wrap on to, among those that a
// line the row above may begin with comes to. A row built later above a row already shown begins,
// the same way, where lines wrap on to the exact place the row below begins, so its last line
// ends there full. Lines from a place the row below began at may come there from no farther up
// than a few hundred lines (text whose words are nearly all of one width): the row that finds no
// line from above coming to the row below's start is laid out a little narrower (at most a
// twentieth of the width), where its lines break elsewhere and one of them does, as full as the
// narrower width allows. Read down or up from a jump, no line ends early.
//
// Two stretches built apart meet where the later one reaches the earlier: reading down from the
// top into rows built after a jump, or at a new width into rows that width had before, the line
// before the earlier stretch may end early.

#include "ui/geometry.hpp"
#include "ui/style.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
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
        std::size_t first_word = 0; // its bytes up to and with its first space (all, without one)
    };
    // A piece of `text`, its first word found there.
    static Piece piece_of(std::string_view text, std::size_t offset, bool continued, ui::TextDirection direction) {
        const std::size_t space = text.find(' ');
        return {offset, text.size(), continued, direction, space == std::string_view::npos ? text.size() : space + 1};
    }
    // The bytes of its paragraph that a row shows, and the direction its first line runs in.
    struct Span {
        std::size_t start = 0;
        std::size_t end = 0;
        ui::TextDirection direction = ui::TextDirection::Auto;
        // How much narrower than the width the row is laid out, at the end its lines run to (a
        // row built above rows already there, see the top of this file).
        float narrower = 0;
        friend bool operator==(const Span&, const Span&) = default;
    };
    // A line of the paragraph's bytes [start, end) laid out at the width from one of the places
    // where a line may start: where the next line starts (`end` when the rest is one line), both
    // in the paragraph, and the direction of the paragraph it lies in.
    struct Line {
        std::size_t start = 0;
        std::size_t next = 0;
        ui::TextDirection direction = ui::TextDirection::Auto;
    };
    using PieceFn = std::function<Piece(std::size_t)>;
    // The lines from every place a line may start in a span of row j's paragraph, in order, laid
    // out `span.narrower` narrower than the width.
    using LayoutFn = std::function<std::vector<Line>(std::size_t row, const Span&)>;

    // Starts a frame's rows of the run `key` (count rows, their texts held by `source`) at a text
    // width, as the last layout measured it in a window of `viewport`: what was learnt for this
    // run at this width is kept (for a few widths), anything else dropped. True when the viewport
    // changed since the last frame: the width the last layout measured may not be the one this
    // frame lays the rows out at, so this frame's rows show what they showed before (their texts
    // are laid out already), learning nothing, and the caller asks for one more frame. The memo is the view's only state between frames, so the
    // call is logically const.
    bool begin(std::string_view key, const std::shared_ptr<const void>& source, std::size_t count, float width,
               ui::Size viewport) const;

    // What row i shows, and how much narrower than the width it is laid out. `piece(j)` describes
    // row j's piece; `lines` lays out a span of row j's paragraph (from a piece's start or where a
    // line starts, to a piece's end or its first word's), for a row whose end is not known yet,
    // one with a continued row below it, and for a continued row whose start is not (then its
    // piece with the two above it, and the first word of the row below when that row begins
    // already, and that again narrower where no line comes to that row's start). Rows are asked
    // for in any order; asked in order from the top, they lay out each piece once.
    Span row(std::size_t i, const PieceFn& piece, const LayoutFn& lines) const;

    // How many spans were laid out since the memo was made: for tests.
    std::size_t layouts() const { return layouts_; }

    // The widths remembered at once.
    static constexpr std::size_t widths_kept = 4;
    // A row built above one already there is laid out up to a twentieth of the width narrower,
    // in this many steps, where no line at the width ends where the row below begins.
    static constexpr int narrowing_steps = 10;

private:
    struct Start {
        std::size_t at = unknown;
        ui::TextDirection direction = ui::TextDirection::Auto;
        float narrower = 0;
    };
    struct Memo {
        float width = 0;
        std::vector<Start> starts; // per row: where it begins, once known
    };
    static constexpr std::size_t unknown = static_cast<std::size_t>(-1);

    Start found_start(std::size_t i, const Piece& own, const PieceFn& piece, const LayoutFn& lines) const;
    Start landed_start(std::size_t i, const Piece& own, std::optional<Start> below, const PieceFn& piece,
                       const LayoutFn& lines) const;
    Start carried_start(std::size_t i, const Span& span, const Piece& next, const LayoutFn& lines) const;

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
