/*
 * Checks which characters survive when text is put on a single line, first one code point at a
 * time and then on a whole string. The table samples both sides of the range edges, so a bound
 * that is off by one shows up as a named row.
 */
#include "base/line_text.hpp"

#include <gtest/gtest.h>

namespace {

using base::unicode::LineChar;

// The characters a drawn line leaves out, turns into a space or keeps, at the edges of each range.
TEST(LineText, EachCharacterIsLeftOutSpacedOrKept) {
    struct Case {
        const char* name;
        // The last two code points of a plane, such as U+1FFFE and U+1FFFF, are noncharacters and
        // are dropped, while U+1FFFD just before them stays. Private use characters are kept too,
        // up to U+10FFFD.
        char32_t c;
        LineChar shown;
    } cases[] = {
        {"a letter", U'a', LineChar::Keep},
        {"a tab", U'\t', LineChar::Space},
        {"next line", 0x85, LineChar::Space},
        {"paragraph separator", 0x2029, LineChar::Space},
        {"bell", 0x07, LineChar::Drop},
        {"a C1 control", 0x9B, LineChar::Drop},
        {"right-to-left override", 0x202E, LineChar::Drop},
        {"first-strong isolate", 0x2068, LineChar::Drop},
        {"before the Arabic noncharacters", 0xFDCF, LineChar::Keep},
        {"the first Arabic noncharacter", 0xFDD0, LineChar::Drop},
        {"the last Arabic noncharacter", 0xFDEF, LineChar::Drop},
        {"after the Arabic noncharacters", 0xFDF0, LineChar::Keep},
        {"the replacement character", 0xFFFD, LineChar::Keep},
        {"U+FFFE", 0xFFFE, LineChar::Drop},
        {"U+FFFF", 0xFFFF, LineChar::Drop},
        {"U+1FFFE", 0x1FFFE, LineChar::Drop},
        {"U+1FFFF", 0x1FFFF, LineChar::Drop},
        {"U+EFFFF", 0xEFFFF, LineChar::Drop},
        {"U+10FFFE", 0x10FFFE, LineChar::Drop},
        {"U+10FFFF", 0x10FFFF, LineChar::Drop},
        {"an emoji", 0x1F600, LineChar::Keep},
        {"U+1FFFD", 0x1FFFD, LineChar::Keep},
        {"private use", 0xE000, LineChar::Keep},
        {"private use, plane 15", 0xF0000, LineChar::Keep},
        {"the last private use", 0x10FFFD, LineChar::Keep},
    };
    for (const auto& c : cases) EXPECT_EQ(base::unicode::line_char(c.c), c.shown) << c.name;
}

TEST(LineText, ALineForAnotherProgramIsCleanedTheSameWay) {
    // U+FDD0, U+FFFF and U+10FFFF vanish without leaving a space behind; the ordinary spaces and
    // the private use U+E000 stay.
    EXPECT_EQ(base::unicode::clean_line("Night\uFDD0 Owls\uFFFF \U0010FFFF\uE000!", 100), "Night Owls \uE000!");
}

} // namespace
