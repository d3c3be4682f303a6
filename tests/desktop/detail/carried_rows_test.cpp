#include "desktop/detail/carried_rows.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using desktop::CarriedRows;

// A paragraph of words cut into pieces that end after a space, and a layout that breaks the text
// it is given as the pane's text breaks: greedily, a line taking words while they fit in `width`
// characters, from wherever that text starts.
struct Paragraph {
    std::string text;
    std::vector<std::size_t> offsets; // of each piece
    std::size_t laid_out = 0;

    // Words of `length(k)` letters, in pieces of about `piece_bytes`.
    template <class Length>
    static Paragraph of_words(Length length, std::size_t bytes, std::size_t piece_bytes = 600) {
        Paragraph p;
        for (std::size_t k = 0; p.text.size() < bytes; ++k) p.text += std::string(length(k), static_cast<char>('a' + k % 26)) + ' ';
        for (std::size_t at = 0; at < p.text.size();) {
            p.offsets.push_back(at);
            at = std::min(p.text.size(), at + piece_bytes);
            while (at < p.text.size() && p.text[at - 1] != ' ') ++at;
        }
        return p;
    }
    std::size_t pieces() const { return offsets.size(); }
    std::size_t end_of(std::size_t j) const { return j + 1 < offsets.size() ? offsets[j + 1] : text.size(); }

    // Where the line from `at` ends when text[at, b) is laid out: the next line's start, or b.
    std::size_t line_end(std::size_t at, std::size_t b, float width) const {
        for (std::size_t word = at; word < b;) {
            const std::size_t word_end = std::min(b, text.find(' ', word));
            if (word > at && static_cast<float>(word_end - at) > width) return word;
            word = word_end + 1;
        }
        return b;
    }
    std::vector<std::size_t> breaks(std::size_t a, std::size_t b, float width) const {
        std::vector<std::size_t> starts{a};
        while (line_end(starts.back(), b, width) < b) starts.push_back(line_end(starts.back(), b, width));
        return starts;
    }
    CarriedRows::PieceFn piece() const {
        return [this](std::size_t j) {
            return CarriedRows::piece_of(std::string_view(text).substr(offsets[j], end_of(j) - offsets[j]), offsets[j], j > 0,
                                         ui::TextDirection::LeftToRight);
        };
    }
    // The lines of a span from its start and from each word's.
    CarriedRows::LayoutFn lines(std::size_t width) {
        return [this, width](std::size_t, const CarriedRows::Span& span) {
            ++laid_out;
            std::vector<CarriedRows::Line> out;
            for (std::size_t at = span.start; at < span.end; at = text.find(' ', at) + 1)
                out.push_back({at, line_end(at, span.end, static_cast<float>(width) - span.narrower), ui::TextDirection::LeftToRight});
            return out;
        };
    }
};

std::vector<CarriedRows::Span> rows_in_order(const CarriedRows& rows, Paragraph& run, std::size_t width,
                                             const std::vector<std::size_t>& order) {
    std::vector<CarriedRows::Span> out(run.pieces());
    for (std::size_t i : order) out[i] = rows.row(i, run.piece(), run.lines(width));
    return out;
}

std::vector<std::size_t> all(std::size_t count) {
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    return order;
}

// Rows [first, last] cover the paragraph's bytes from row `first`'s start on, each ending where
// the next begins, and their lines, each row laid out on its own up to where it ends, are the
// lines of the paragraph laid out whole from there (from its start, for row 0): no row ends a line
// that the words after it would fill.
void expect_the_lines_laid_out_from(const Paragraph& run, const std::vector<CarriedRows::Span>& spans, std::size_t width,
                                    std::size_t first = 0, std::size_t last = static_cast<std::size_t>(-1)) {
    last = std::min(last, spans.size() - 1);
    std::vector<std::size_t> shown;
    for (std::size_t i = first; i <= last; ++i) {
        if (i > first) EXPECT_EQ(spans[i].start, spans[i - 1].end) << "row " << i;
        ASSERT_LT(spans[i].start, spans[i].end) << "row " << i;
        EXPECT_LE(spans[i].start, run.offsets[i]) << "row " << i;
        for (std::size_t s : run.breaks(spans[i].start, spans[i].end, width)) shown.push_back(s);
    }
    const std::size_t end = spans[last].end;
    if (last + 1 == spans.size()) EXPECT_EQ(end, run.text.size());
    std::vector<std::size_t> whole = run.breaks(first == 0 ? 0 : spans[first].start, run.text.size(), width);
    whole.erase(std::find_if(whole.begin(), whole.end(), [&](std::size_t s) { return s >= end; }), whole.end());
    for (std::size_t k = 0; k < std::min(shown.size(), whole.size()); ++k) {
        if (shown[k] == whole[k]) continue;
        const auto row = std::upper_bound(spans.begin() + first, spans.begin() + last + 1, shown[k],
                                          [](std::size_t at, const CarriedRows::Span& sp) { return at < sp.start; });
        ADD_FAILURE() << "line " << k << " starts at " << shown[k] << ", laid out whole at " << whole[k] << ", in row "
                      << (row - spans.begin() - 1) << " [" << (row - 1)->start << ", " << (row - 1)->end << ")";
        return;
    }
    EXPECT_EQ(shown.size(), whole.size());
}

// Words of many lengths in no order, as text has them.
std::size_t varied(std::size_t k) { return (k * 2654435761u >> 7) % 11 + 1; }
std::size_t varied_more(std::size_t k) { return (k * 2246822519u >> 9) % 13 + 1; }
// Words of nine letters.
std::size_t nine(std::size_t) { return 9; }

} // namespace

// Rows built from the top begin where the row above left its last line, at every width: together
// they are the paragraph laid out whole, and each piece is laid out once. Built again, they lay
// out nothing.
TEST(CarriedRows, RowsFromTheTopAreTheParagraphLaidOutWhole) {
    for (const std::size_t width : {30u, 43u}) {
        SCOPED_TRACE(width);
        CarriedRows rows;
        auto source = std::make_shared<int>(0);
        Paragraph run = Paragraph::of_words(varied, 12000);
        ASSERT_EQ(run.pieces(), 20u);
        // The first frame in a window: the width it lays out at is not known, the rows are their pieces.
        EXPECT_TRUE(rows.begin("notes", source, run.pieces(), 720, {1000, 800}));
        const auto first = rows_in_order(rows, run, width, all(run.pieces()));
        for (std::size_t i = 0; i < run.pieces(); ++i) EXPECT_EQ(first[i].start, run.offsets[i]);
        EXPECT_EQ(run.laid_out, 0u);
        EXPECT_FALSE(rows.begin("notes", source, run.pieces(), static_cast<float>(width), {1000, 800}));
        const auto spans = rows_in_order(rows, run, width, all(run.pieces()));
        expect_the_lines_laid_out_from(run, spans, width);
        EXPECT_EQ(run.laid_out, run.pieces() - 1);
        EXPECT_FALSE(rows.begin("notes", source, run.pieces(), static_cast<float>(width), {1000, 800}));
        EXPECT_EQ(rows_in_order(rows, run, width, all(run.pieces())), spans);
        EXPECT_EQ(run.laid_out, run.pieces() - 1);
    }
}

// How many rows in [first, last) end a line early: the words after the row's last line, laid out
// with it, would have gone on it.
std::size_t early_ends(const Paragraph& run, const std::vector<CarriedRows::Span>& spans, std::size_t width, std::size_t first,
                       std::size_t last) {
    std::size_t early = 0;
    for (std::size_t i = first; i < last; ++i) {
        const float narrowed = static_cast<float>(width) - spans[i].narrower;
        early += run.line_end(run.breaks(spans[i].start, spans[i].end, narrowed).back(), run.text.size(), narrowed) != spans[i].end;
    }
    return early;
}

// Numbered words and a short word after every twenty, as in notes that were tried: words of one
// width wrap alike from no two places in a line.
std::size_t numbered(std::size_t k) { return k % 21 == 20 ? 4 : 7; }

// Rows built after a jump, read on down and then up (a row at a time, or a page of rows at a time
// built from the top down), read as the paragraph laid out from the top one of them: a row built
// with nothing known around it, and each row built above rows already there, lays out its piece
// with the ones above once, and begins where lines wrap on to the row below. In text whose lines
// never wrap alike from two places (words of one width) no line ends early; in text of words of
// every length, lines from two places a line apart wrap alike only after dozens of lines or more,
// and a row now and then finds no line from above that comes to the row below: laid out a little
// narrower, its lines come there, and one row at most ends a line early.
TEST(CarriedRows, RowsBuiltAfterAJumpReadOnAndUpWithFewLinesEndingEarly) {
    struct Case {
        const char* name;
        std::size_t (*length)(std::size_t);
        std::size_t width, piece_bytes;
        std::vector<std::size_t> order; // rows built in turn
        std::size_t most_early;         // rows that end a line early, of the 25 read up
    };
    // A jump to row 20 and the rows below it, then up a row at a time, or a page at a time: two
    // rows, in order from the top, above those built before.
    std::vector<std::size_t> row_by_row = {20, 21, 22, 23}, page_by_page = {20, 21, 22, 23};
    for (std::size_t k = 20; k-- > 1;) row_by_row.push_back(k);
    for (std::size_t k = 18; k >= 2; k -= 2) page_by_page.insert(page_by_page.end(), {k, k + 1});
    page_by_page.push_back(1);
    const std::vector<Case> cases = {
        {"words of one width, row by row", nine, 34, 600, row_by_row, 0},
        {"numbered words, row by row", numbered, 96, 2048, row_by_row, 0},
        {"numbered words, page by page", numbered, 96, 2048, page_by_page, 0},
        {"numbered words, narrow, page by page", numbered, 40, 2048, page_by_page, 0},
        {"words of every length, row by row", varied, 30, 600, row_by_row, 0},
        {"words of every length, dozens a line, row by row", varied, 96, 2048, row_by_row, 1},
        {"other words of every length, page by page", varied_more, 90, 2048, page_by_page, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CarriedRows rows;
        auto source = std::make_shared<int>(0);
        Paragraph run = Paragraph::of_words(c.length, 26 * c.piece_bytes, c.piece_bytes);
        ASSERT_GE(run.pieces(), 24u);
        (void)rows.begin("notes", source, run.pieces(), static_cast<float>(c.width), {1000, 800});
        (void)rows.begin("notes", source, run.pieces(), static_cast<float>(c.width), {1000, 800});
        std::vector<CarriedRows::Span> spans(run.pieces());
        std::size_t most_layouts = 0;
        for (std::size_t i : c.order) {
            const std::size_t before = run.laid_out;
            spans[i] = rows.row(i, run.piece(), run.lines(c.width));
            most_layouts = std::max(most_layouts, run.laid_out - before);
        }
        EXPECT_LE(most_layouts, 3u + CarriedRows::narrowing_steps)
            << "a row lays out its pieces and the one above, two more for a page, and a few narrower where no line comes to the row below";
        for (std::size_t i = 24; i < run.pieces(); ++i) spans[i] = rows.row(i, run.piece(), run.lines(c.width));
        // Every row ends where the next begins, shows its piece, and the rows below the jump and
        // the rows between them read on as laid out from the first.
        for (std::size_t i = 2; i < run.pieces(); ++i) {
            EXPECT_EQ(spans[i].start, spans[i - 1].end) << "row " << i;
            EXPECT_LE(spans[i].start, run.offsets[i]) << "row " << i;
            EXPECT_GT(spans[i].start, run.offsets[i - 1]) << "row " << i;
        }
        EXPECT_EQ(spans.back().end, run.text.size());
        EXPECT_EQ(early_ends(run, spans, c.width, 20, run.pieces() - 1), 0u) << "read on from the jump";
        const std::size_t early = early_ends(run, spans, c.width, 1, 20);
        EXPECT_LE(early, c.most_early) << "of the rows read up";
        if (c.most_early == 0) expect_the_lines_laid_out_from(run, spans, c.width, 1);
    }
}

// The memo holds for a run, its texts and a width: another width starts anew (and the one before
// is kept), as do other texts at the same place. A frame in a resized window shows the rows as the
// last frame did (a row not built then, its piece), learns nothing, and asks for one more frame.
TEST(CarriedRows, AnotherWidthOrTextStartsAnew) {
    CarriedRows rows;
    auto source = std::make_shared<int>(0);
    Paragraph run = Paragraph::of_words(varied, 3600);
    (void)rows.begin("notes", source, run.pieces(), 30, {1000, 800});
    EXPECT_FALSE(rows.begin("notes", source, run.pieces(), 30, {1000, 800}));
    const auto at_30 = rows_in_order(rows, run, 30, all(run.pieces()));
    const std::size_t laid_out = run.laid_out;
    EXPECT_TRUE(rows.begin("notes", source, run.pieces(), 30, {900, 800})) << "a resized window";
    EXPECT_EQ(rows.row(3, run.piece(), run.lines(30)), at_30[3]);
    EXPECT_EQ(run.laid_out, laid_out) << "nothing laid out in the resized frame";
    EXPECT_FALSE(rows.begin("notes", source, run.pieces(), 40, {900, 800}));
    const auto at_40 = rows_in_order(rows, run, 40, all(run.pieces()));
    expect_the_lines_laid_out_from(run, at_40, 40);
    EXPECT_NE(at_40, at_30);
    EXPECT_FALSE(rows.begin("notes", source, run.pieces(), 30, {900, 800}));
    EXPECT_EQ(rows_in_order(rows, run, 30, all(run.pieces())), at_30) << "the width before is remembered";
    EXPECT_EQ(run.laid_out, laid_out + run.pieces() - 1);
    auto other = std::make_shared<int>(1);
    EXPECT_FALSE(rows.begin("notes", other, run.pieces(), 30, {900, 800}));
    (void)rows.row(4, run.piece(), run.lines(30));
    EXPECT_GT(run.laid_out, laid_out + run.pieces() - 1) << "other texts are laid out anew";
}

// A row of one line keeps it, or it would show nothing: the row below begins at its own piece.
TEST(CarriedRows, ARowOfOneLineKeepsIt) {
    CarriedRows rows;
    auto source = std::make_shared<int>(0);
    // Words of nine letters, three to a line of 29: pieces of ten words, two words, ten words.
    Paragraph run = Paragraph::of_words(nine, 220, 100);
    run.offsets = {0, 100, 120};
    (void)rows.begin("notes", source, run.pieces(), 29, {1000, 800});
    (void)rows.begin("notes", source, run.pieces(), 29, {1000, 800});
    const auto spans = rows_in_order(rows, run, 29, {0, 1, 2});
    // Row 1 shows the last line of piece 0 (bytes 90 to 100) and its own 20 bytes: one line.
    EXPECT_EQ(spans[1], (CarriedRows::Span{90, 120, ui::TextDirection::LeftToRight}));
    EXPECT_EQ(spans[2], (CarriedRows::Span{120, 220, ui::TextDirection::LeftToRight}));
}
