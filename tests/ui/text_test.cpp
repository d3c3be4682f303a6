#include "ui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ui;
using ui::testing::FakeShaper;
using ui::testing::Harness;

namespace {

TextStyle style16() {
    TextStyle s;
    s.size = 16; // 8 px per character, 16 for CJK
    return s;
}

TEST(TextSystem, PositionsAndHitTestsOfAShapedLine) {
    TextSystem ts(std::make_shared<FakeShaper>());
    auto runs = build_runs("aé字b", style16(), {});
    auto line = ts.shape_line("aé字b", runs);
    // Bytes: a 0, é 1..3, 字 3..6, b 6..7.
    EXPECT_EQ(line->width, 8 + 8 + 16 + 8);
    struct Case {
        std::size_t index;
        float x;
    };
    for (auto [index, x] : std::vector<Case>{{0, 0}, {1, 8}, {2, 16}, {3, 16}, {6, 32}, {7, 40}, {99, 40}})
        EXPECT_EQ(line->x_for_index(index), x) << index;
    EXPECT_EQ(line->index_for_x(0), 0u);
    EXPECT_EQ(line->index_for_x(20), 3u);
    EXPECT_EQ(line->index_for_x(40), std::nullopt);
    EXPECT_EQ(line->closest_index_for_x(13), 3u);
    EXPECT_EQ(line->closest_index_for_x(100), 7u);
}

TEST(TextSystem, HighlightRunsSplitTheBaseRun) {
    TextStyle s = style16();
    s.color = rgb(0x111111);
    std::vector<Highlight> h = {{2, 4, {.color = rgb(0xff0000), .weight = 600}}, {6, 9, {.underline = Underline{rgb(0x00ff00), 1}}}};
    auto runs = build_runs("0123456789", s, h);
    ASSERT_EQ(runs.size(), 5u);
    std::vector<std::size_t> lens;
    for (auto& r : runs) lens.push_back(r.len);
    EXPECT_EQ(lens, (std::vector<std::size_t>{2, 2, 2, 3, 1}));
    EXPECT_EQ(runs[1].color, rgb(0xff0000));
    EXPECT_EQ(runs[1].font.weight, 600);
    EXPECT_EQ(runs[2].color, rgb(0x111111));
    EXPECT_TRUE(runs[3].underline);
    EXPECT_FALSE(runs[4].underline);
}

TEST(TextSystem, WrappingEllipsisAndClampCases) {
    struct Case {
        const char* name;
        const char* text;
        float width;
        WhiteSpace ws;
        TextOverflow overflow;
        int clamp;
        std::vector<std::string> lines;
    };
    std::vector<Case> cases = {
        {"fits", "short", 80, WhiteSpace::Normal, TextOverflow::Clip, 0, {"short"}},
        {"wraps at spaces", "one two three", 64, WhiteSpace::Normal, TextOverflow::Clip, 0, {"one two", "three"}},
        {"long word breaks", "abcdefghijkl", 40, WhiteSpace::Normal, TextOverflow::Clip, 0, {"abcde", "fghij", "kl"}},
        {"cjk breaks anywhere", "日本語のテキスト", 48, WhiteSpace::Normal, TextOverflow::Clip, 0, {"日本語", "のテキ", "スト"}},
        {"line feed", "a\nb", 80, WhiteSpace::Normal, TextOverflow::Clip, 0, {"a", "b"}},
        {"truncate", "a long title", 48, WhiteSpace::NoWrap, TextOverflow::Ellipsis, 0, {"a lon\u2026"}},
        {"truncate drops the space", "ab cd", 32, WhiteSpace::NoWrap, TextOverflow::Ellipsis, 0, {"ab\u2026"}},
        // A prepended mark and the space after it are one cluster: the cut takes both.
        {"truncate drops a prepended mark with its space", "ab\u0603 cd", 40, WhiteSpace::NoWrap,
         TextOverflow::Ellipsis, 0, {"ab\u2026"}},
        {"nowrap clips", "a long title", 48, WhiteSpace::NoWrap, TextOverflow::Clip, 0, {"a long title"}},
        {"clamp", "aa bb cc dd ee", 40, WhiteSpace::Normal, TextOverflow::Ellipsis, 2, {"aa bb", "cc d\u2026"}},
        {"clamp not needed", "aa bb", 40, WhiteSpace::Normal, TextOverflow::Ellipsis, 2, {"aa bb"}},
    };
    TextSystem ts(std::make_shared<FakeShaper>());
    for (const auto& c : cases) {
        TextStyle s = style16();
        s.white_space = c.ws;
        s.overflow = c.overflow;
        s.line_clamp = c.clamp;
        auto block = ts.layout(c.text, s, {}, c.width);
        std::vector<std::string> lines;
        for (auto& l : block->lines) lines.push_back(l.line->text);
        EXPECT_EQ(lines, c.lines) << c.name;
        for (auto& l : block->lines) {
            if (c.ws == WhiteSpace::Normal || c.overflow == TextOverflow::Ellipsis) {
                EXPECT_LE(l.line->width, c.width) << c.name;
            }
        }
    }
}

TEST(TextSystem, ACutNarrowerThanTheMinimumShowsNothing) {
    struct Case {
        float width;
        std::string shown;
    };
    TextSystem ts(std::make_shared<FakeShaper>());
    TextStyle s = style16();
    s.white_space = WhiteSpace::NoWrap;
    s.overflow = TextOverflow::Ellipsis;
    s.min_cut_width = 60;
    // "The Daily Brief" is 120 px wide at 8 px a character; the ellipsis is 8.
    for (const auto& c : std::vector<Case>{{200, "The Daily Brief"}, {120, "The Daily Brief"}, {80, "The Daily\u2026"},
                                           {64, "The Dai\u2026"}, {56, ""}, {8, ""}}) {
        auto block = ts.layout("The Daily Brief", s, {}, c.width);
        ASSERT_EQ(block->lines.size(), 1u);
        EXPECT_EQ(block->lines[0].line->text, c.shown) << c.width;
        EXPECT_EQ(block->truncated, c.width < 120) << c.width;
    }
    // Without a minimum every cut shows what fits.
    s.min_cut_width = 0;
    EXPECT_EQ(ts.layout("The Daily Brief", s, {}, 40.f)->lines[0].line->text, "The\u2026");
}

TEST(TextSystem, BlockHitTestMapsBackToSourceBytes) {
    TextSystem ts(std::make_shared<FakeShaper>());
    auto block = ts.layout("one two three", style16(), {}, 64.f);
    float lh = block->line_height;
    EXPECT_EQ(block->index_for_position({9, 1}), 1u);
    EXPECT_EQ(block->index_for_position({1, lh + 1}), 8u); // "three" starts at byte 8
    EXPECT_EQ(block->index_for_position({60, lh + 1}), std::nullopt);
    EXPECT_EQ(block->index_for_position({1, 3 * lh}), std::nullopt);
}

TEST(TextSystem, LayoutsAreCachedAcrossFrames) {
    Harness h({400, 300});
    int n = 0;
    h.set_root([&](Window&) {
        ++n;
        std::vector<Element> rows;
        for (int i = 0; i < 50; ++i) rows.push_back(div().truncate().child("row " + std::to_string(i)));
        return div().flex_col().size_full().children(std::move(rows));
    });
    auto layouts = h.app().text_system().layout_calls;
    auto shapes = h.app().text_system().shape_calls;
    for (int i = 0; i < 3; ++i) {
        h.window().refresh();
        h.settle();
    }
    EXPECT_EQ(n, 4);
    EXPECT_EQ(h.app().text_system().layout_calls, layouts);
    EXPECT_EQ(h.app().text_system().shape_calls, shapes);
}

std::vector<std::string> line_texts(const TextBlock& block) {
    std::vector<std::string> out;
    for (const auto& l : block.lines) out.push_back(l.line->text);
    return out;
}

TEST(TextSystem, ABoxThatShowsAFewLinesShapesOnlyAPrefixOfAMegabyteText) {
    const std::string big(1 << 20, 'T');
    // A run of invisible characters (no width) at the start: the first prefix shows nothing and
    // is lengthened until it reaches past the box.
    const std::string hidden = "Ab" + [] {
        std::string z;
        for (int i = 0; i < 20000; ++i) z += "\u200B";
        return z;
    }() + big;
    struct Case {
        const char* name;
        const std::string* text;
        WhiteSpace ws;
        TextOverflow overflow;
        int clamp;
        std::optional<float> width;
        std::size_t lines;
        bool ellipsis; // the last line ends in "…"
    };
    const std::vector<Case> cases = {
        {"one line cut", &big, WhiteSpace::NoWrap, TextOverflow::Ellipsis, 0, 200.f, 1, true},
        {"two clamped lines", &big, WhiteSpace::Normal, TextOverflow::Ellipsis, 2, 300.f, 2, true},
        {"a line that does not wrap", &big, WhiteSpace::NoWrap, TextOverflow::Clip, 0, 200.f, 1, false},
        {"measured without a width", &big, WhiteSpace::NoWrap, TextOverflow::Ellipsis, 0, std::nullopt, 1, false},
        {"invisible characters first", &hidden, WhiteSpace::NoWrap, TextOverflow::Ellipsis, 0, 200.f, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextSystem ts(std::make_shared<FakeShaper>());
        TextStyle s = style16();
        s.white_space = c.ws;
        s.overflow = c.overflow;
        s.line_clamp = c.clamp;
        auto block = ts.layout(*c.text, s, {}, c.width);
        ASSERT_EQ(block->lines.size(), c.lines);
        std::string shown;
        for (const auto& l : block->lines) {
            shown += l.line->text;
            // A line that is not cut still stops a few widths of its box past the box.
            if (c.width) EXPECT_LE(l.line->width, c.ellipsis ? *c.width : 8 * *c.width);
        }
        if (c.ellipsis) {
            ASSERT_TRUE(shown.ends_with("\u2026"));
            shown.resize(shown.size() - 3);
            EXPECT_TRUE(block->truncated);
        }
        EXPECT_TRUE(c.text->starts_with(shown)) << shown.substr(0, 40);
        // What reached the shaper is a few boxes' worth, not the megabyte.
        const std::size_t bound = c.text == &hidden ? 4 * 20000 * 3 : (c.width ? 16 * 1024 : 64 * 1024);
        EXPECT_LT(ts.longest_shaped, bound);
        EXPECT_LT(ts.shaped_bytes, 4 * bound);
    }
}

TEST(TextSystem, APrefixThatShowsAllItHoldsIsNotTakenForTheText) {
    // Two texts with the same start: the first ends inside the box, the second goes on. Laid out
    // in one frame, neither borrows the other's layout.
    TextSystem ts(std::make_shared<FakeShaper>());
    TextStyle s = style16();
    s.white_space = WhiteSpace::NoWrap;
    s.overflow = TextOverflow::Ellipsis;
    const std::string start(30, 'a');
    const std::string longer = start + std::string(1 << 16, 'b');
    EXPECT_EQ(line_texts(*ts.layout(start, s, {}, 400.f)), (std::vector<std::string>{start}));
    auto cut = ts.layout(longer, s, {}, 400.f);
    ASSERT_EQ(cut->lines.size(), 1u);
    EXPECT_EQ(cut->lines[0].line->text, start + std::string(19, 'b') + "\u2026");
    EXPECT_EQ(line_texts(*ts.layout(start, s, {}, 400.f)), (std::vector<std::string>{start}));
}

TEST(TextSystem, LinesStartWhereTheirParagraphsDirectionStarts) {
    // FakeShaper: 8 px a character at 16 px.
    struct Case {
        const char* name;
        const char* text;
        TextAlign align;
        std::vector<float> x; // of each line, in a box 120 wide
    };
    const std::vector<Case> cases = {
        {"latin", "Science weekly", TextAlign::Start, {0}},
        {"hebrew title", "שלום עולם", TextAlign::Start, {120 - 9 * 8}},
        {"arabic paragraph wraps, every line at the right", "مدونة صوتية عربية عن العلوم", TextAlign::Start,
         {120 - 11 * 8, 0}},
        {"digits first, then hebrew", "12 שלום", TextAlign::Start, {120 - 7 * 8}},
        {"latin first, then hebrew", "Episode שלום", TextAlign::Start, {0}},
        {"an isolated title is no strong character", "\u2068שלום\u2069 · 3", TextAlign::Start, {0}},
        {"each paragraph its own direction", "Notes\nשלום", TextAlign::Start, {0, 120 - 4 * 8}},
        {"centred stays centred", "שלום", TextAlign::Center, {(120 - 4 * 8) / 2.f}},
        {"right stays right", "Notes", TextAlign::Right, {120 - 5 * 8}},
    };
    TextSystem ts(std::make_shared<FakeShaper>());
    for (const auto& c : cases) {
        TextStyle s = style16();
        s.align = c.align;
        auto block = ts.layout(c.text, s, {}, 120.f);
        std::vector<float> x;
        for (const auto& l : block->lines) x.push_back(l.x);
        EXPECT_EQ(x, c.x) << c.name;
    }
    // A cut right-to-left title stands at the right too, its ellipsis at its left end.
    TextStyle cut = style16();
    cut.white_space = WhiteSpace::NoWrap;
    cut.overflow = TextOverflow::Ellipsis;
    auto block = ts.layout("שלום עולם ומלואו", cut, {}, 50.f);
    ASSERT_EQ(block->lines.size(), 1u);
    const ShapedLine& line = *block->lines[0].line;
    EXPECT_EQ(line.text, "שלום\u2026");
    EXPECT_EQ(block->lines[0].x, 50 - line.width);
    EXPECT_EQ(line.glyphs.back().x, 8) << "the ellipsis, last in text order, is drawn leftmost";
}

TEST(TextSystem, CaretPlacesOfARightToLeftLineRunFromTheRight) {
    TextSystem ts(std::make_shared<FakeShaper>());
    // Hebrew, a Latin word inside, in a right-to-left paragraph: "אב cd גד" is 8 characters.
    const std::string text = "אב cd גד";
    auto line = ts.shape_line(text, build_runs(text, style16(), {}));
    EXPECT_TRUE(line->right_to_left);
    EXPECT_EQ(line->width, 64);
    struct Case {
        std::size_t byte;
        float x;
    };
    // Drawn from the left: ד ג, a space, "cd", a space, ב א. א's caret stands at the right edge,
    // the Latin letters' at their left edges, and the end of the text at the left edge.
    for (auto [byte, x] : std::vector<Case>{{0, 64}, {2, 56}, {4, 48}, {5, 24}, {6, 32}, {7, 24}, {8, 16}, {10, 8}, {12, 0}})
        EXPECT_EQ(line->x_for_index(byte), x) << byte;
    EXPECT_EQ(line->index_for_x(60), 0u);
    EXPECT_EQ(line->index_for_x(26), 5u);
    EXPECT_EQ(line->index_for_x(3), 10u);
    EXPECT_EQ(line->closest_index_for_x(63), 0u);
    EXPECT_EQ(line->closest_index_for_x(1), text.size());
}

TEST(TextSystem, CutsAndBreaksFallBetweenGraphemeClusters) {
    // FakeShaper: 8 px a letter, 16 px an emoji or a regional indicator, joiners nothing; the
    // ellipsis is 8 px.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // 48 px, one cluster
    const std::string flag = "\U0001F1EB\U0001F1F7";                          // 32 px, one cluster
    const std::string accented = "e\u0301";                                    // 16 px, one cluster
    struct Case {
        const char* name;
        std::string text;
        float width;
        bool wrap;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"family cut", "ab" + family + "cd", 40, false, {"ab\u2026"}},
        {"family kept whole", "ab" + family + "cd", 72, false, {"ab" + family + "\u2026"}},
        {"flag cut", "ab" + flag + "cd", 40, false, {"ab\u2026"}},
        {"letter and mark cut", "ab" + accented + "cd", 32, false, {"ab\u2026"}},
        {"families wrap whole", family + family + family, 64, true, {family, family, family}},
        {"flags wrap whole", flag + flag + flag, 40, true, {flag, flag, flag}},
        {"a long word breaks before its mark's letter", "abc" + accented + "fg", 32, true, {"abc", accented + "fg"}},
    };
    TextSystem ts(std::make_shared<FakeShaper>());
    for (const auto& c : cases) {
        TextStyle s = style16();
        if (!c.wrap) {
            s.white_space = WhiteSpace::NoWrap;
            s.overflow = TextOverflow::Ellipsis;
        }
        EXPECT_EQ(line_texts(*ts.layout(c.text, s, {}, c.width)), c.lines) << c.name;
    }
}

} // namespace

// A text shown up to a byte is laid out as the whole text: shown up to where a line of the whole
// starts, it is the whole's lines before it, shaped once for both; up to anywhere else, the lines
// of the part on its own. A text element shown so draws and measures those lines only.
TEST(TextSystem, ATextShownUpToALineStartIsTheWholesLinesBeforeIt) {
    TextSystem texts(std::make_shared<FakeShaper>());
    const std::string text = "one two three four five six seven eight nine ten"; // 8 px a character
    const TextStyle style = style16();
    struct Case {
        const char* name;
        std::size_t shown;
        std::vector<std::string> lines;
        bool shapes; // lays anything out beyond the whole
    };
    // At 100 px a line holds 12 characters: "one two ", "three four ", "five six ", ...
    const std::vector<Case> cases = {
        {"at the third line's start", 19, {"one two", "three four"}, false},
        {"at the second line's start", 8, {"one two"}, false},
        {"inside a line", 22, {"one two", "three four", "fiv"}, true},
        {"at the end", text.size(), {"one two", "three four", "five six", "seven eight", "nine ten"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto whole = texts.layout(text, style, {}, 100.f);
        ASSERT_EQ(whole->lines.size(), 5u);
        const std::size_t shapes = texts.shape_calls;
        const auto shown = texts.layout_shown(text, c.shown, style, {}, 100.f);
        EXPECT_EQ(line_texts(*shown), c.lines);
        EXPECT_FLOAT_EQ(shown->height, static_cast<float>(c.lines.size()) * shown->line_height);
        EXPECT_EQ(texts.shape_calls != shapes, c.shapes);
        if (!c.shapes)
            for (std::size_t k = 0; k < shown->lines.size(); ++k) EXPECT_EQ(shown->lines[k].line, whole->lines[k].line);
    }

    Harness h({400, 300});
    h.set_root([&](Window&) { return div().flex_col().size_full().child(div().w(100).child(ui::text(text).id("t").shown_until(19))); });
    const Node& n = h.get("t");
    ASSERT_TRUE(n.block);
    EXPECT_EQ(line_texts(*n.block), (std::vector<std::string>{"one two", "three four"}));
    EXPECT_FLOAT_EQ(n.height, 2 * n.block->line_height);
}

// From every place where a line may start, the next line starts where the layout of the text
// from that place breaks it, in every way a text wraps or is cut; a wrapped text is only measured
// for them, its lines not shaped.
TEST(TextSystem, TheNextLineFromEachPlaceIsWhereTheLayoutFromThereBreaks) {
    std::string words;
    for (int i = 0; words.size() < 3000; ++i) words += "word" + std::to_string(i * 7919 % 10007) + (i % 9 == 8 ? "\n" : " ");
    struct Case {
        const char* name;
        std::string text;
        WhiteSpace ws;
        TextOverflow overflow;
        int clamp;
    };
    const std::vector<Case> cases = {
        {"long words and line feeds", words, WhiteSpace::Normal, TextOverflow::Clip, 0},
        {"a word longer than the line", "ab " + std::string(300, 'x') + " tail and more", WhiteSpace::Normal, TextOverflow::Clip, 0},
        {"a right-to-left paragraph after a left-to-right one",
         "one two three\n\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd four five six seven", WhiteSpace::Normal,
         TextOverflow::Clip, 0},
        {"cjk beside latin", "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 and latin \u65e5\u672c\u8a9e\u306e",
         WhiteSpace::Normal, TextOverflow::Clip, 0},
        {"clamped", words, WhiteSpace::Normal, TextOverflow::Ellipsis, 3},
        {"empty", "", WhiteSpace::Normal, TextOverflow::Clip, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextStyle s = style16();
        s.white_space = c.ws;
        s.overflow = c.overflow;
        s.line_clamp = c.clamp;
        TextSystem texts(std::make_shared<FakeShaper>());
        const std::size_t shapes = texts.shape_calls;
        const auto lines = texts.next_lines(c.text, s, {}, 100.f);
        if (c.clamp == 0 && c.text.size() > 256) EXPECT_EQ(texts.shape_calls - shapes, 1u) << "measured only";
        ASSERT_FALSE(lines.empty());
        TextSystem whole(std::make_shared<FakeShaper>());
        const auto block = whole.layout(c.text, s, {}, 100.f);
        // The lines of the layout from the start are among them, each with the next.
        for (std::size_t k = 0; k < block->lines.size(); ++k) {
            const auto it = std::find_if(lines.begin(), lines.end(),
                                         [&](const auto& l) { return l.start == block->lines[k].source_start; });
            ASSERT_NE(it, lines.end()) << "line " << k;
            EXPECT_EQ(it->next, k + 1 < block->lines.size() ? block->lines[k + 1].source_start : c.text.size()) << "line " << k;
            EXPECT_EQ(it->right_to_left, block->lines[k].right_to_left) << "line " << k;
        }
        if (c.clamp > 0) continue;
        // From anywhere else, the second line of the layout of the text from there.
        for (std::size_t k = 0; k < lines.size(); k += 7) {
            const auto from = whole.layout(std::string_view(c.text).substr(lines[k].start), s, {}, 100.f);
            const std::size_t next = from->lines.size() > 1 ? lines[k].start + from->lines[1].source_start : c.text.size();
            EXPECT_EQ(lines[k].next, next) << "from " << lines[k].start;
            if (k > 0) EXPECT_GT(lines[k].start, lines[k - 1].start);
        }
    }
}

// A row's text is measured once whether its lines are found or it is laid out first: found in
// its pieces, the layout that draws it next measures nothing; drawn frame after frame, finding
// its lines later measures nothing either, though the measure alone would have left the cache.
TEST(TextSystem, NextLinesAndTheLayoutOfATextShareItsMeasure) {
    std::string text;
    for (int i = 0; text.size() < 3000; ++i) text += "harbour" + std::to_string(i) + " ";
    const std::size_t cuts[] = {1000 + text.substr(1000).find(' ') + 1, 2000 + text.substr(2000).find(' ') + 1};
    const TextStyle s = style16();
    TextSystem fresh(std::make_shared<FakeShaper>());
    const std::size_t painted = [&] {
        (void)fresh.measure_line(text, build_runs(text, s, {}), TextDirection::LeftToRight);
        const std::size_t before = fresh.shaped_bytes;
        (void)fresh.layout(text, s, {}, 200.f);
        return fresh.shaped_bytes - before;
    }();
    {
        SCOPED_TRACE("lines found first, in pieces");
        TextSystem texts(std::make_shared<FakeShaper>());
        (void)texts.next_lines(text, s, {}, 200.f, cuts);
        const std::size_t before = texts.shaped_bytes;
        (void)texts.layout(text, s, {}, 200.f);
        EXPECT_EQ(texts.shaped_bytes - before, painted) << "only its lines shaped for painting";
    }
    {
        SCOPED_TRACE("drawn first, frames before");
        TextSystem texts(std::make_shared<FakeShaper>());
        for (int frame = 0; frame < 3; ++frame) {
            (void)texts.layout(text, s, {}, 200.f);
            texts.end_frame();
        }
        const std::size_t before = texts.shaped_bytes;
        const auto lines = texts.next_lines(text, s, {}, 200.f, cuts);
        EXPECT_EQ(texts.shaped_bytes, before) << "nothing shaped";
        const auto measured = fresh.next_lines(text, s, {}, 200.f);
        ASSERT_EQ(lines.size(), measured.size());
        for (std::size_t k = 0; k < lines.size(); ++k)
            EXPECT_TRUE(lines[k].start == measured[k].start && lines[k].next == measured[k].next) << "line " << k;
    }
}

// A long text that is a few words more than a text measured lately is measured as those words and
// that text, and measures as it would whole.
TEST(TextSystem, ALongTextAFewWordsLongerThanOneMeasuredIsMeasuredFromIt) {
    TextSystem texts(std::make_shared<FakeShaper>());
    TextSystem fresh(std::make_shared<FakeShaper>());
    std::string tail;
    for (int i = 0; tail.size() < 2000; ++i) tail += "harbour" + std::to_string(i) + " ";
    const std::string whole = "the line left over " + tail;
    const auto runs = build_runs(whole, style16(), {});
    (void)texts.measure_line(tail, slice_runs(runs, 19, whole.size()));
    const std::size_t shaped = texts.shaped_bytes;
    const auto line = texts.measure_line(whole, runs);
    EXPECT_EQ(texts.shaped_bytes - shaped, 19u) << "only the words before the text measured are shaped";
    const auto direct = fresh.measure_line(whole, runs);
    ASSERT_EQ(line->offsets.size(), direct->offsets.size());
    EXPECT_FLOAT_EQ(line->width, direct->width);
    for (const std::size_t b : {std::size_t{5}, std::size_t{19}, std::size_t{500}, whole.size()})
        EXPECT_FLOAT_EQ(line->advance_between(3, b), direct->advance_between(3, b)) << b;
    EXPECT_EQ(texts.measure_line(whole, runs), line) << "and cached";
}
