/*
 * Checks the UTF-8 text helpers: trimming and splitting, lower case, validation, lossy decoding,
 * counting, escaping and grapheme boundaries. Inputs are often spelled as raw bytes because the
 * results are byte offsets or depend on the exact encoding. Validation and lossy decoding see the
 * same kinds of bad input, but one reports where it starts and the other replaces it.
 */
#include "base/unicode.hpp"

#include <gtest/gtest.h>

namespace u = base::unicode;

TEST(Unicode, TrimUsesWhiteSpaceProperty) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"ascii", "  a b \t\n", "a b"},
        {"nbsp", "\xC2\xA0x\xC2\xA0", "x"},
        {"ideographic space", "\xE3\x80\x80x", "x"},
        {"line separator", "x\xE2\x80\xA8", "x"},
        {"zero width space is not white", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {"empty", "", ""},
        {"only spaces", " \xC2\x85 ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(u::trim(c.in), c.out) << c.name;
    EXPECT_TRUE(u::is_blank("\xC2\xA0 \t"));
    EXPECT_FALSE(u::is_blank(" a "));
    // The literal is split because a hex escape takes as many hex digits as follow, and would
    // swallow the `bc`. The two spaces before `d` yield no empty word.
    auto words = u::split_white_space("a\xC2\xA0" "bc  d");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[1], "bc");
}

TEST(Unicode, LowerCaseIsFullAndRootLocale) {
    EXPECT_EQ(u::to_lower("ÉCOLE"), "école");
    EXPECT_EQ(u::to_lower("ПРИВЕТ"), "привет");
    EXPECT_EQ(u::to_lower("ΟΔΟΣ"), "οδος"); // final sigma
    EXPECT_EQ(u::to_lower("İ"), "i\xCC\x87");
    EXPECT_EQ(u::to_lower("ABC"), "abc");
}

TEST(Unicode, Utf8ValidationReportsPosition) {
    struct Case {
        const char* name;
        std::string in;
        // The offset is that of the first byte of the bad sequence, not of the place where
        // decoding gave up: the truncated row gives 2, where E2 stands, although the text is 4
        // bytes long.
        std::optional<std::size_t> pos;
    } cases[] = {
        {"valid", "a\xC3\xA9z", std::nullopt},
        {"lone continuation", "ab\x80", 2},
        {"overlong", "\xC0\xAF", 0},
        {"surrogate", "x\xED\xA0\x80", 1},
        {"truncated", "xy\xE2\x82", 2},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(u::invalid_utf8_position(c.in), c.pos) << c.name;
}

TEST(Unicode, LossyDecodingUsesMaximalSubparts) {
    // Each maximal subpart becomes one U+FFFD.
    EXPECT_EQ(u::decode_lossy("a\xF1\x80\x80z"), "a\xEF\xBF\xBDz");
    // C0 can never begin a sequence, and ED may not be followed by A0, so these bytes are replaced
    // one by one: two marks here and three below.
    EXPECT_EQ(u::decode_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(u::decode_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // A replacement character already in the input is valid text and passes unchanged.
    EXPECT_EQ(u::decode_lossy("ok \xEF\xBF\xBD"), "ok \xEF\xBF\xBD");
}

TEST(Unicode, CountsAndComparesBytes) {
    EXPECT_EQ(u::count_scalars("a😀é"), 3u);
    // The emoji is one scalar but a surrogate pair in UTF-16: 1 + 2 + 1 = 4.
    EXPECT_EQ(u::utf16_length("a😀b"), 4u);
    EXPECT_LT(u::compare_bytes("z", "\xC3\xA9"), 0); // unsigned: 0x7A < 0xC3
    EXPECT_EQ(u::compare_bytes("a", "a"), 0);
}

TEST(Unicode, EscapingControlsKeepsOutsideTextOnOneLine) {
    struct Case {
        const char* name;
        // The row with NUL needs its length of 4 given, since a plain literal would end at the
        // first byte.
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text stays", "orbelwick-desktop (pid 42) · é", "orbelwick-desktop (pid 42) · é"},
        {"terminal escape", "\x1b[2Jx", "\\u{1b}[2Jx"},
        {"line breaks and tabs", "a\nb\r\tc", "a\\nb\\r\\tc"},
        {"a backslash is told apart from an escape", "a\\nb", "a\\\\nb"},
        {"NUL, DEL and a C1 control", std::string("\0\x7f\xc2\x9b", 4), "\\u{0}\\u{7f}\\u{9b}"},
        {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u{2028}b\\u{2029}"},
        {"ill-formed UTF-8", "a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"a right-to-left override", "app \u202Efdp.exe", "app \\u{202e}fdp.exe"},
        {"every embedding, override and isolate",
         "\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069",
         "\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
        {"marks and joiners stay", "a\u200F\u200Db", "a\u200F\u200Db"},
    };
    for (const auto& c : cases) EXPECT_EQ(u::escape_controls(c.in), c.out) << c.name;
}

TEST(Unicode, GraphemeClustersAreFoundFromEitherEnd) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // 18 bytes
    const std::string flag = "\U0001F1EB\U0001F1F7";                          // 8 bytes
    // Cluster sizes in bytes are 1, 18, 3, 8 and 9, which puts the ends at 1, 19, 22, 30 and 39.
    const std::string text = "a" + family + "e\u0301" + flag + "\u0915\u094D\u0937"; // a, family, é, flag, क्ष
    // Only the ends are listed, not the leading 0, so empty text gives an empty list.
    EXPECT_EQ(u::grapheme_boundaries(text), (std::vector<std::size_t>{1, 19, 22, 30, text.size()}));
    EXPECT_TRUE(u::grapheme_boundaries("").empty());
    struct Case {
        std::size_t pos, at_or_before;
    };
    // Position 5 follows the first emoji of the family and falls back to 1; 26 lies between the
    // two halves of the flag and falls back to 22. A position past the end becomes the text size.
    for (auto [pos, want] : std::vector<Case>{{0, 0}, {1, 1}, {5, 1}, {18, 1}, {19, 19}, {21, 19}, {26, 22}, {31, 30},
                                              {text.size() - 1, 30}, {text.size(), text.size()}, {999, text.size()}})
        EXPECT_EQ(u::grapheme_boundary_at_or_before(text, pos), want) << pos;
    // Asking for 9 clusters where there are 5 gives the end of the text.
    for (auto [count, end] : std::vector<Case>{{0, 0}, {1, 1}, {2, 19}, {4, 30}, {5, text.size()}, {9, text.size()}})
        EXPECT_EQ(u::grapheme_prefix_end(text, count), end) << count;
}
