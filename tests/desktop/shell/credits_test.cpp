/*
 * Checks how credits::parse_credits turns marked-up text into a flat list of blocks: headings,
 * paragraphs, table rows and quotes. One test pins the shape of the built-in text, the other feeds
 * small texts to the reader and compares the whole resulting list, so a surplus block fails as
 * well as a missing one. The small helpers build the expected blocks.
 */
#include "desktop/shell/credits.hpp"

#include <gtest/gtest.h>

using credits::CreditBlock;

namespace {

CreditBlock heading(std::string t) { return {CreditBlock::Heading{std::move(t)}}; }
CreditBlock para(std::string t) { return {CreditBlock::Paragraph{std::move(t)}}; }
CreditBlock row(std::string first, std::vector<std::string> cells) {
    return {CreditBlock::TableRow{std::move(first), std::move(cells)}};
}
CreditBlock quote(std::vector<std::string> ps) { return {CreditBlock::Quote{std::move(ps)}}; }

} // namespace

TEST(Credits, BuiltInTextHasItsFixedShape) {
    auto blocks = credits::parse_credits(credits::CREDITS_TEXT);
    ASSERT_EQ(blocks.size(), 8u);
    EXPECT_TRUE(std::holds_alternative<CreditBlock::Heading>(blocks[0].kind));
    EXPECT_TRUE(std::holds_alternative<CreditBlock::Paragraph>(blocks[1].kind));
    // Blocks 2 to 5 are the table's rows. Each has its first cell apart from the three that
    // follow, so a source row has four columns.
    for (int i = 2; i < 6; ++i) {
        auto* r = std::get_if<CreditBlock::TableRow>(&blocks[i].kind);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(r->cells.size(), 3u) << r->first;
    }
    EXPECT_TRUE(std::holds_alternative<CreditBlock::Paragraph>(blocks[6].kind));
    auto* q = std::get_if<CreditBlock::Quote>(&blocks[7].kind);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->paragraphs.size(), 3u);
    EXPECT_EQ(std::get<CreditBlock::TableRow>(blocks[2].kind).first, "Catppuccin Mocha, Catppuccin Latte");
}

TEST(Credits, ReaderRules) {
    struct Case {
        const char* name;
        std::string_view text;
        std::vector<CreditBlock> blocks;
    };
    // The first table row that is not a separator is dropped as the header, once for the whole
    // text: after the blank line "b" is kept even with a separator below it. "||" counts as a
    // separator, so "H" is still the header there. Empty cells vanish, which turns "| A | | B |"
    // into A with the one cell B.
    const Case cases[] = {
        {"heading levels alike", "### Title\n# Title", {heading("Title"), heading("Title")}},
        {"lone hash", "#", {heading("")}},
        {"paragraph lines joined", "one\r\n  two  \r\n\r\nthree", {para("one two"), para("three")}},
        {"backticks at the ends only", "``code`` and `x`\nin`side", {para("code`` and `x in`side")}},
        {"two bare quote lines make no empty paragraph", "> a\n>\n>\n> b", {quote({"a", "b"})}},
        {"quote line closes the paragraph", "text\n> quoted\nafter", {para("text"), quote({"quoted"}), para("after")}},
        {"header, separator and empty cells",
         "| H1 | H2 |\n|:--|--:|\n| A | | B |\n| only |",
         {row("A", {"B"}), row("only", {})}},
        {"second table shows every row", "| H |\n| a |\n\n| b |\n| --- |\n| c |", {row("a", {}), row("b", {}), row("c", {})}},
        {"separator of nothing", "||\n| H |\n| x |", {row("x", {})}},
        {"text ending inside a quote", "> last", {quote({"last"})}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(credits::parse_credits(c.text), c.blocks) << c.name;
}
