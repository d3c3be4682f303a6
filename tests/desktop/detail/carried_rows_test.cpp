#include "desktop/detail/carried_rows.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using desktop::CarriedRows;

// A paragraph of `pieces` pieces of 100 bytes each, laid out in lines of `width` bytes: the rows
// ask a layout that breaks every `width` bytes from wherever the text it is given starts.
struct Paragraph {
    std::size_t pieces = 6;
    std::vector<std::size_t> sizes; // per piece, when not 100 each
    std::size_t laid_out = 0;

    std::size_t size_of(std::size_t j) const { return sizes.empty() ? 100 : sizes[j]; }
    CarriedRows::PieceFn piece() const {
        return [this](std::size_t j) {
            std::size_t offset = 0;
            for (std::size_t k = 0; k < j; ++k) offset += size_of(k);
            return CarriedRows::Piece{offset, size_of(j), j > 0, ui::TextDirection::LeftToRight};
        };
    }
    CarriedRows::LayoutFn lines(std::size_t width) {
        return [this, width](std::size_t, const CarriedRows::Span& span) {
            ++laid_out;
            const std::size_t length = span.end - span.start;
            return CarriedRows::LastLine{span.start + (length - 1) / width * width, ui::TextDirection::LeftToRight};
        };
    }
};

std::vector<CarriedRows::Span> rows_in_order(const CarriedRows& rows, Paragraph& run, std::size_t width, std::vector<std::size_t> order) {
    std::vector<CarriedRows::Span> out(run.pieces);
    for (std::size_t i : order) out[i] = rows.row(i, run.piece(), run.lines(width));
    return out;
}

} // namespace

// Rows built from the top begin where the row above left its last line, at every width: together
// they are the paragraph cut into lines of the width from its start. Built again, they lay out
// nothing; a row built first in the middle begins at its piece, and the rows above it, built
// after it, end where it begins.
TEST(CarriedRows, EachRowBeginsWhereTheRowAboveWrappedItsLastLine) {
    struct Case {
        const char* name;
        std::size_t width;
        std::vector<std::size_t> order;
        std::vector<std::size_t> starts; // of each row; each ends where the next begins
        std::size_t laid_out;            // rows laid out to find their ends
    };
    const std::vector<Case> cases = {
        {"from the top, lines of 30", 30, {0, 1, 2, 3, 4, 5}, {0, 90, 180, 270, 390, 480}, 5},
        {"from the top, lines of 40", 40, {0, 1, 2, 3, 4, 5}, {0, 80, 160, 280, 360, 480}, 5},
        {"lines of the piece's size", 100, {0, 1, 2, 3, 4, 5}, {0, 100, 200, 300, 400, 500}, 5},
        {"a jump to row 3, then up", 30, {3, 4, 5, 2, 1, 0}, {0, 100, 200, 300, 390, 480}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CarriedRows rows;
        auto source = std::make_shared<int>(0);
        Paragraph run;
        // The first frame in a window: the width it lays out at is not known, the rows are their pieces.
        EXPECT_TRUE(rows.begin("notes", source, run.pieces, 720, {1000, 800}));
        for (const auto& span : rows_in_order(rows, run, c.width, c.order))
            EXPECT_EQ(span.end - span.start, 100u);
        EXPECT_EQ(run.laid_out, 0u);
        EXPECT_FALSE(rows.begin("notes", source, run.pieces, static_cast<float>(c.width), {1000, 800}));
        const auto spans = rows_in_order(rows, run, c.width, c.order);
        for (std::size_t i = 0; i < run.pieces; ++i) {
            EXPECT_EQ(spans[i].start, c.starts[i]) << "row " << i;
            EXPECT_EQ(spans[i].end, i + 1 < run.pieces ? c.starts[i + 1] : 600u) << "row " << i;
        }
        EXPECT_EQ(run.laid_out, c.laid_out);
        // The next frame: the same rows, from the memo.
        EXPECT_FALSE(rows.begin("notes", source, run.pieces, static_cast<float>(c.width), {1000, 800}));
        EXPECT_EQ(rows_in_order(rows, run, c.width, {0, 1, 2, 3, 4, 5}), spans);
        EXPECT_EQ(run.laid_out, c.laid_out);
    }
}

// The memo holds for a run, its texts and a width: another width starts anew (and the one before
// is kept), as do other texts at the same place. A frame in a resized window shows the rows as the
// last frame did (a row not built then, its piece), learns nothing, and asks for one more frame.
TEST(CarriedRows, AnotherWidthOrTextStartsAnew) {
    CarriedRows rows;
    auto source = std::make_shared<int>(0);
    Paragraph run;
    (void)rows.begin("notes", source, run.pieces, 30, {1000, 800});
    EXPECT_FALSE(rows.begin("notes", source, run.pieces, 30, {1000, 800}));
    (void)rows_in_order(rows, run, 30, {3, 4});
    EXPECT_TRUE(rows.begin("notes", source, run.pieces, 30, {900, 800})) << "a resized window";
    EXPECT_EQ(rows.row(3, run.piece(), run.lines(30)), (CarriedRows::Span{300, 390, ui::TextDirection::LeftToRight}));
    EXPECT_EQ(rows.row(4, run.piece(), run.lines(30)).start, 390u);
    EXPECT_EQ(rows.row(1, run.piece(), run.lines(30)), (CarriedRows::Span{100, 200, ui::TextDirection::LeftToRight}));
    EXPECT_EQ(run.laid_out, 2u) << "nothing laid out in the resized frame";
    EXPECT_FALSE(rows.begin("notes", source, run.pieces, 40, {900, 800}));
    EXPECT_EQ(rows.row(4, run.piece(), run.lines(40)).start, 400u) << "nothing known at the new width";
    EXPECT_FALSE(rows.begin("notes", source, run.pieces, 30, {900, 800}));
    EXPECT_EQ(rows.row(4, run.piece(), run.lines(30)).start, 390u) << "the width before is remembered";
    auto other = std::make_shared<int>(1);
    EXPECT_FALSE(rows.begin("notes", other, run.pieces, 30, {900, 800}));
    EXPECT_EQ(rows.row(4, run.piece(), run.lines(30)).start, 400u) << "other texts";
}

// A row of one line keeps it, or it would show nothing: the row below begins at its own piece.
TEST(CarriedRows, ARowOfOneLineKeepsIt) {
    CarriedRows rows;
    auto source = std::make_shared<int>(0);
    Paragraph run;
    run.pieces = 3;
    run.sizes = {100, 20, 100};
    (void)rows.begin("notes", source, run.pieces, 30, {1000, 800});
    (void)rows.begin("notes", source, run.pieces, 30, {1000, 800});
    const auto spans = rows_in_order(rows, run, 30, {0, 1, 2});
    // Row 1 shows the last line of piece 0 (bytes 90 to 100) and its own 20 bytes: one line of 30.
    EXPECT_EQ(spans[1], (CarriedRows::Span{90, 120, ui::TextDirection::LeftToRight}));
    EXPECT_EQ(spans[2], (CarriedRows::Span{120, 220, ui::TextDirection::LeftToRight}));
}
