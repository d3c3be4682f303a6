// One rule of where a line breaks: the lines a text is laid out in and the lines next_lines finds
// from every place a line may start (for rows built after a jump) are the same lines, with the
// test shaper and with the real one, whether the text is measured whole or in pieces.

#include "ui/qt/offscreen.hpp"
#include "ui/qt/text_shaper.hpp"
#include "ui/testing/harness.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace ui;

namespace {

std::shared_ptr<TextShaper> shaper_of(bool real) {
    if (real) return qt::real_text_shaper();
    return std::make_shared<ui::testing::FakeShaper>();
}

TextStyle style_of(std::string_view text) {
    TextStyle s;
    s.size = 16;
    s.direction = paragraph_direction(text);
    return s;
}

// Where the layout of `text` from `at` at the width begins its second line (the text's size when
// it has one line).
std::size_t next_line_laid_out(TextSystem& texts, std::string_view text, std::size_t at, float width) {
    const auto from = texts.layout(text.substr(at), style_of(text), {}, width);
    return from->lines.size() > 1 ? at + from->lines[1].source_start : text.size();
}

// Every way next_lines (text measured in the parts `cuts` end) and the layout disagree: a line of
// the layout from the start whose start next_lines lacks or whose next line it has elsewhere, and
// a line next_lines finds from a place (every `stride`th) that the layout of the text from there
// breaks elsewhere.
std::vector<std::string> disagreements(TextSystem& texts, std::string_view text, float width, std::span<const std::size_t> cuts,
                                       std::size_t stride = 1) {
    std::vector<std::string> out;
    const auto lines = texts.next_lines(text, style_of(text), {}, width, cuts);
    const auto block = texts.layout(text, style_of(text), {}, width);
    for (std::size_t k = 0; k < block->lines.size(); ++k) {
        const std::size_t start = block->lines[k].source_start;
        const std::size_t next = k + 1 < block->lines.size() ? block->lines[k + 1].source_start : text.size();
        const auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.start == start; });
        if (it == lines.end()) out.push_back(fmt::format("the layout's line from {} is not among next_lines'", start));
        else if (it->next != next) out.push_back(fmt::format("from {}: layout {}, next_lines {}", start, next, it->next));
    }
    for (std::size_t k = 0; k < lines.size(); k += stride) {
        const std::size_t next = next_line_laid_out(texts, text, lines[k].start, width);
        if (next != lines[k].next)
            out.push_back(fmt::format("laid out from {}: layout {}, next_lines {}", lines[k].start, next, lines[k].next));
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

} // namespace

// The cases where they were seen to disagree: a line the layout left wider than the box (a word
// longer than the line after a break at a space), and with the real shaper text measured in
// pieces, or a word that begins with digits or punctuation measured after letters of another
// script.
TEST(LineBreaks, TheLayoutAndNextLinesBreakAlikeWhereTheyWereSeenApart) {
    ASSERT_TRUE(qt::ensure_gui_application("offscreen"));
    std::string cjk;
    for (int i = 0; i < 30; ++i) cjk += "字";
    const std::string head = cjk + "नमस्ते ";
    const std::string mixed = head + "12,345.67  this we สวัสดี this עולם مرحبا 👩‍💻 😀 한국어 what مرحبا";
    struct Case {
        const char* name;
        bool real;
        std::string text;
        float box;
        std::size_t from;
        std::vector<std::size_t> cuts;
    };
    const std::vector<Case> cases = {
        {"a long Devanagari word, test shaper", false, "a नमस्ते b", 44, 2, {}},
        {"a long Latin word", true, "i WWWWWM b", 23.5f, 2, {}},
        {"a long Devanagari word", true, "a नमस्ते b", 32, 2, {}},
        {"an address with a CJK character", true, "a www.example.com/字 b", 81, 2, {}},
        {"many scripts, measured in two pieces", true, mixed, 424, 51, {head.size()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextSystem texts(shaper_of(c.real));
        const auto lines = texts.next_lines(c.text, style_of(c.text), {}, c.box, c.cuts);
        const auto from = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.start == c.from; });
        ASSERT_NE(from, lines.end());
        EXPECT_EQ(from->next, next_line_laid_out(texts, c.text, c.from, c.box));
        EXPECT_EQ(joined(disagreements(texts, c.text, c.box, c.cuts)), "");
    }
}

namespace {

// A paragraph of words of many scripts, numbers, punctuation, emoji and addresses, now and then
// two spaces between them.
std::string random_paragraph(std::mt19937& rng) {
    static const std::vector<std::string> words = {
        "a", "the", "harbour", "this", "we", "what", "WWWWWM", "i", "नमस्ते", "12,345.67", "3.14", "(see)", "\"quoted\"",
        "สวัสดี", "עולם", "שלום", "مرحبا", "بالعالم", "👩‍💻", "😀", "한국어", "字", "日本語のテキスト", "www.example.com/字",
        "w342975", "—", "…", "e\u0301t\u00e9", "Москва", "Ελλάδα", "%", "$5", "1:23:45"};
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::string out;
    for (std::size_t i = 0, n = 20 + rng() % 100; i < n; ++i) out += words[pick(rng)] + (rng() % 10 == 0 ? "  " : " ");
    return out;
}

} // namespace

// Random paragraphs in boxes of 40 to 700 px, measured whole and in pieces cut after spaces: the
// layout's lines and next_lines' agree, from the start and from the places next_lines finds lines
// at.
TEST(LineBreaks, TheLayoutAndNextLinesAgreeOnRandomParagraphs) {
    ASSERT_TRUE(qt::ensure_gui_application("offscreen"));
    for (const bool real : {false, true}) {
        SCOPED_TRACE(real ? "real shaper" : "test shaper");
        std::mt19937 rng(62);
        for (int i = 0, n = real ? 12 : 300; i < n; ++i) {
            const std::string text = random_paragraph(rng);
            const float box = 40 + static_cast<float>(rng() % 661);
            std::vector<std::size_t> cuts;
            for (std::size_t at = 1; at < text.size(); ++at)
                if (text[at - 1] == ' ' && text[at] != ' ' && rng() % 15 == 0) cuts.push_back(at);
            TextSystem whole(shaper_of(real)), in_pieces(shaper_of(real));
            EXPECT_EQ(joined(disagreements(whole, text, box, {}, real ? 8 : 16)), "") << "paragraph " << i << " in " << box << " px: " << text;
            EXPECT_EQ(joined(disagreements(in_pieces, text, box, cuts, real ? 8 : 16)), "")
                << "paragraph " << i << " in " << box << " px, in pieces: " << text;
        }
    }
}
