/*
 * Checks that a long text cut into pieces keeps the reading direction of the paragraph each piece
 * came from. Every case is cut with text_piece_ends, the ends are handed to text_piece_directions,
 * and the result is compared piece by piece with the direction expected for the paragraph the
 * piece starts in.
 */
#include "desktop/detail/long_paragraphs.hpp"

#include "ui/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Appends whole copies until `bytes` is reached, so the result may run past it but never splits a
// multi-byte character. `s` must not be empty, or the loop would not end.
std::string repeat(std::string_view s, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += s;
    return out;
}

const std::string english = "the tide comes in and goes out again ";
const std::string arabic = "\u0641\u064a \u0647\u0630\u0647 \u0627\u0644\u062d\u0644\u0642\u0629 ";
const std::string hebrew = "\u05d4\u05e9\u05d1\u05d5\u05e2 \u05d1\u05ea\u05d5\u05db\u05e0\u05d9\u05ea ";

} // namespace

// Each piece takes the direction of the paragraph it starts in, as the paragraph laid out whole
// would: from the paragraph's first strong character, a line feed starting a paragraph of its own.
TEST(LongParagraphs, EachPieceTakesItsParagraphsDirection) {
    using D = ui::TextDirection;
    struct Case {
        const char* name;
        std::string text;
        // Only npos or not matters here: the 0 in the table marks a case with a line feed, and its
        // real position is searched for in the loop.
        std::size_t feed; // where a second paragraph starts (npos: none)
        D first, second;
    };
    const std::vector<Case> cases = {
        {"English with Arabic stretches", repeat(english + arabic + arabic, 3000), std::string::npos, D::LeftToRight, D::LeftToRight},
        {"Hebrew with English stretches", repeat(hebrew + english + english, 3000), std::string::npos, D::RightToLeft, D::RightToLeft},
        {"a line feed, then Hebrew", repeat(english, 1500) + "\n" + repeat(hebrew + english, 1500), 0, D::LeftToRight, D::RightToLeft},
        {"no strong character", repeat("12:30 - 45,000 ... ", 3000), std::string::npos, D::LeftToRight, D::LeftToRight},
        {"digits first, then Arabic", repeat("1 2 3 ", 600) + repeat(arabic + english, 2400), std::string::npos, D::RightToLeft, D::RightToLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t feed = c.feed == std::string::npos ? std::string::npos : c.text.find('\n');
        const std::vector<std::size_t> ends = desktop::text_piece_ends(c.text, {}, 256);
        ASSERT_GT(ends.size(), 8u);
        const std::vector<ui::TextDirection> directions = desktop::text_piece_directions(c.text, ends);
        ASSERT_EQ(directions.size(), ends.size());
        std::size_t start = 0, other_way = 0;
        for (std::size_t k = 0; k < ends.size(); ++k) {
            // The second paragraph begins one byte after the feed, so a piece starting at or
            // before the feed belongs to the first.
            const bool in_second = feed != std::string::npos && start > feed;
            EXPECT_EQ(directions[k], in_second ? c.second : c.first) << "piece " << k;
            const std::string_view piece = std::string_view(c.text).substr(start, ends[k] - start);
            // Counts the pieces whose own words would give another direction. Without at least one
            // in the "stretches" cases, judging each piece by itself would pass as well.
            other_way += ui::paragraph_direction(piece) != directions[k];
            start = ends[k];
        }
        if (c.first == c.second && std::string_view(c.name).find("stretches") != std::string_view::npos)
            EXPECT_GT(other_way, 0u) << "no piece starts with words of the other direction";
    }
}
