/*
 * Pins down what ui::display_line, ui::isolate_line and ui::display_paragraphs make of untidy
 * text. The tests walk tables of input and expected output, and the row name is printed on a
 * mismatch. Invisible controls and direction overrides are expected to vanish, while marks,
 * joiners and private-use characters survive. A line turns its breaks into spaces and is cut at
 * ui::display_line_limit; paragraphs keep their breaks as line feeds and are not cut.
 */
#include "ui/display_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(DisplayLine, ControlsAndDirectionFormattingAreLeftOut) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    // Some literals are split, as in "\x7F" "B", because a hex escape swallows following hex
    // digits: joined up, B would become part of the number. The C0 row passes an explicit length
    // of 15 and adds the null separately, since a null inside a plain literal would end the string
    // early. In the line-break row \r and \n become one space apiece, hence the two spaces before
    // "four".
    const std::vector<Case> cases = {
        {"plain", "The Daily Brief", "The Daily Brief"},
        {"C0 controls", std::string("Bell\x07 and\x01 null", 15) + std::string(1, '\0') + "!", "Bell and null!"},
        {"line breaks and tabs become spaces", "One\ttwo\nthree\r\nfour", "One two three  four"},
        {"DEL and C1 controls", "A\x7F" "B\xC2\x80" "C\xC2\x9F" "D", "ABCD"},
        {"next line and separators become spaces", "a\xC2\x85" "b\u2028c\u2029d", "a b c d"},
        {"right-to-left override", "\u202Ekcatta eht", "kcatta eht"},
        {"left-to-right override", "\u202Dwxyz\u202C", "wxyz"},
        {"embeddings and their pop", "\u202Aleft\u202C \u202Bright\u202C", "left right"},
        {"isolates", "\u2066a\u2069\u2067b\u2069\u2068c\u2069", "abc"},
        {"marks stay", "a\u200Eb\u200Fc", "a\u200Eb\u200Fc"},
        {"right-to-left letters stay as they are", "שלום \u202Eעולם", "שלום עולם"},
        {"mixed", "\x1B[31m\u202ERed\u202C\tNews\xC2\x9B", "[31mRed News"},
        {"malformed bytes", "ok\xFF\xFE" "end", "ok\uFFFD\uFFFDend"},
        {"noncharacters", "Owls\uFDD0\uFDEF at\uFFFE night\uFFFF\U0001FFFE\U0010FFFF", "Owls at night"},
        {"private use stays", "\uE000a\U000F0000b\U0010FFFD", "\uE000a\U000F0000b\U0010FFFD"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::display_line(c.text), c.shown) << c.name;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Lengths are built from the limit n, so the rows hold if it changes. An over-long text keeps at
// most n - 1 code points, leaving one for the ellipsis. With n - 2 letters before it, the
// five-point family starts at place n - 1 and would end at n + 3, so it is dropped whole and n - 2
// letters remain.
TEST(DisplayLine, AVeryLongTextIsCutBetweenClustersWithAnEllipsis) {
    const std::size_t n = ui::display_line_limit;
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // five code points
    const std::vector<Case> cases = {
        {"exactly the limit", std::string(n, 'a'), std::string(n, 'a')},
        {"controls do not count", std::string(n, 'a') + "\x01\x02", std::string(n, 'a')},
        {"a megabyte", std::string(1 << 20, 'T'), std::string(n - 1, 'T') + "\u2026"},
        // The limit falls inside the family: the whole family goes.
        {"a cluster across the limit", std::string(n - 2, 'a') + family + "z", std::string(n - 2, 'a') + "\u2026"},
        {"a space before the cut goes", std::string(n - 2, 'a') + " bc", std::string(n - 2, 'a') + "\u2026"},
        // A prepended mark and the space after it are one cluster: they go together, and the
        // ellipsis never joins the mark.
        {"a prepended mark before the space", std::string(n - 3, 'a') + "\u0603 bc", std::string(n - 3, 'a') + "\u2026"},
        // Only the start of a text is looked at, however much of it is dropped.
        {"a megabyte of overrides", "ab" + repeated("\u202E", 1 << 18) + "z", "a\u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::display_line(c.text), c.shown) << c.name;
}

// Cleaning comes before the direction is judged: the override is gone from the Hebrew text, which
// is then wrapped in U+2068 and U+2069, while "x" loses its own isolate and is returned bare.
TEST(DisplayLine, ATextInsideALongerLineIsIsolatedWhenItRunsRightToLeft) {
    EXPECT_EQ(ui::isolate_line("Science Weekly"), "Science Weekly");
    EXPECT_EQ(ui::isolate_line("שלום\u202E!"), "\u2068שלום!\u2069");
    EXPECT_EQ(ui::isolate_line("\u2067x\u2069"), "x") << "its own isolate goes, and it needs none";
}

TEST(DisplayParagraphs, AreCleanedAsALineIsButKeepTheirBreaks) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    // The s suffix on the control row makes a std::string that keeps its embedded null; as a plain
    // literal the text would stop there and the rest of the row would go untested.
    const std::vector<Case> cases = {
        {"plain", "First.\nSecond.", "First.\nSecond."},
        {"an override before a price", "Price: \u202E0.99", "Price: 0.99"},
        {"C0 and C1 controls", "Bell\x07 \0and\x1B[2J esc\xC2\x9B"s, "Bell and[2J esc"},
        {"embeddings and isolates", "\u202Aa\u202C\u202Bb\u202C\u202Dc\u2066d\u2067e\u2068f\u2069", "abcdef"},
        {"every break becomes a line feed", "a\r\nb\rc\xC2\x85" "d\u2028e\u2029f\vg\fh", "a\nb\nc\nd\ne\nf\ng\nh"},
        {"a tab becomes a space", "a\tb", "a b"},
        {"right-to-left paragraphs stay as they are", "שלום\n\u202Eעולם", "שלום\nעולם"},
        {"marks and joiners stay", "a\u200Fb\U0001F469\u200D\U0001F4BB", "a\u200Fb\U0001F469\u200D\U0001F4BB"},
        {"malformed bytes", "ok\xFF" "end", "ok\uFFFDend"},
        {"noncharacters", "a\uFDD0b\uFFFE\nc\U0002FFFF", "ab\nc"},
        {"private use stays", "\uF8FF logo\n\U00100000", "\uF8FF logo\n\U00100000"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::display_paragraphs(c.text), c.shown) << c.name;
    // Nothing is cut: notes are as long as they are.
    const std::string long_text = repeated("word\u202E \n", 1 << 16);
    // Compared with == inside EXPECT_TRUE so that a failure prints the short label and not two
    // strings of several hundred thousand bytes.
    EXPECT_TRUE(ui::display_paragraphs(long_text) == repeated("word \n", 1 << 16)) << "a long text kept whole";
}

} // namespace
