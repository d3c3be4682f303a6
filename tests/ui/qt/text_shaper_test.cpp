// Shaping long lines with the real shaper: every character's place is asked of short lines
// only, so the cost grows with the text's length and not with its square, and the places add up
// to the line that is painted.

#include "ui/qt/offscreen.hpp"
#include "ui/qt/text_shaper.hpp"

#include <QGlyphRun>
#include <QRawFont>
#include <QString>
#include <QTextLayout>
#include <QTextLine>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

using namespace ui;

namespace {

std::string repeat(std::string_view s, std::size_t times) {
    std::string out;
    out.reserve(s.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += s;
    return out;
}

TextStyle style16() {
    TextStyle s;
    s.size = 16;
    return s;
}

TEST(QtTextShaper, ALongLineIsMeasuredOnShortLinesAndAddsUpToThePaintedLine) {
    ASSERT_TRUE(qt::ensure_gui_application());
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"latin words", repeat("Science weekly, episode forty-two: the long way round. ", 400)},
        {"one long word", std::string(20000, 'T')},
        {"arabic", repeat("مدونة صوتية عربية عن العلوم والتاريخ ", 300)},
        {"mixed", repeat("Episode 12: שלום לכולם and more ", 300)},
        {"emoji and marks", repeat("Tea \U0001F375 cafe\u0301 \U0001F468\u200D\U0001F469\u200D\U0001F467 ", 500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qt::QtTextShaper shaper;
        auto runs = build_runs(c.text, style16(), {});
        auto line = shaper.shape_line(c.text, runs);
        ASSERT_EQ(line->offsets.size(), line->glyphs.size() + 1);
        // No question about a place went to a line of more than a few dozen characters.
        EXPECT_LE(shaper.longest_measured_line, 256u);
        // The advances in text order add up to the painted line's width (pieces measured apart
        // lose only kerning across a cut inside a long word, and the like).
        EXPECT_NEAR(line->offsets.back(), line->width, 0.001 * line->width);
        // A measured line has the same advances.
        auto measured = shaper.measure_line(c.text, runs);
        EXPECT_EQ(measured->offsets, line->offsets);
    }

    // Left to right, a character's place is Qt's own caret place on the painted line.
    qt::QtTextShaper shaper;
    const std::string text = cases[0].text;
    auto line = shaper.shape_line(text, build_runs(text, style16(), {}));
    const QTextLine painted = qt::native_layout(*line)->lineAt(0);
    for (std::size_t k = 0; k < line->glyphs.size(); k += 997) {
        const int u16 = static_cast<int>(QString::fromUtf8(text.data(), static_cast<qsizetype>(line->glyphs[k].index)).size());
        EXPECT_NEAR(line->glyphs[k].x, painted.cursorToX(u16), 0.5) << "character " << k;
    }
}

TEST(QtTextShaper, ALongParagraphWrapsIntoLinesThatFit) {
    ASSERT_TRUE(qt::ensure_gui_application());
    auto shaper = std::make_shared<qt::QtTextShaper>();
    TextSystem ts(shaper);
    const std::string text = repeat("We talk about what changed this week and answer your letters. ", 800);
    auto block = ts.layout(text, style16(), {}, 400.f);
    ASSERT_GT(block->lines.size(), 100u);
    std::size_t at = 0;
    for (const auto& l : block->lines) {
        EXPECT_EQ(l.source_start, at);
        EXPECT_LE(l.line->width, 400.5f) << l.line->text;
        at = l.source_end;
    }
    EXPECT_EQ(at, text.size());
    EXPECT_LE(shaper->longest_measured_line, 256u);
}

} // namespace

namespace {

// Which font drew each stretch of a shaped line, and how many glyphs it took.
std::vector<std::pair<std::string, std::size_t>> glyph_fonts(const ShapedLine& line) {
    std::vector<std::pair<std::string, std::size_t>> out;
    for (const QGlyphRun& run : qt::native_layout(line)->glyphRuns())
        out.emplace_back(run.rawFont().familyName().toStdString(), static_cast<std::size_t>(run.glyphIndexes().size()));
    return out;
}

} // namespace

// Emoji come from the colour emoji font, every one of them, whatever a text font's monochrome
// symbols cover; a sequence joined with ZWJ, a keycap and a flag are one glyph each.
TEST(QtTextShaper, EmojiAreDrawnInColourAndASequenceAsOneGlyph) {
    ASSERT_TRUE(qt::ensure_gui_application());
    struct Case {
        const char* name;
        std::string text;
        std::size_t glyphs; // of the emoji font
    };
    const std::vector<Case> cases = {
        {"emoji that text fonts also cover", "\u2615\U0001F3A7\U0001F30D\u2708\U0001F44D", 5},
        {"emoji only the emoji font covers", "\U0001F680\U0001F525\U0001F389", 3},
        {"a ZWJ sequence", "\U0001F469\u200D\U0001F4BB", 1},
        {"a family", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},
        {"a skin tone", "\U0001F44D\U0001F3FD", 1},
        {"a text-style symbol asked to be emoji", "\u2764\uFE0F", 1},
        {"a keycap", "1\uFE0F\u20E3", 1},
        {"a flag", "\U0001F1EB\U0001F1F7", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qt::QtTextShaper shaper;
        const std::string text = "On air " + c.text + " today";
        auto line = shaper.shape_line(text, build_runs(text, style16(), {}));
        std::size_t emoji_glyphs = 0;
        std::string others;
        for (const auto& [family, glyphs] : glyph_fonts(*line)) {
            if (family == "Noto Color Emoji") emoji_glyphs += glyphs;
            else others += family + " ";
        }
        EXPECT_EQ(emoji_glyphs, c.glyphs) << "the rest in: " << others;
        EXPECT_EQ(others.find("DejaVu"), std::string::npos) << others;
    }
    // Letters, digits and typographic marks stay in the text font.
    qt::QtTextShaper shaper;
    const std::string plain = "Episode 12 \u00A9 2024 \u2122 \u2192 \u25B6 caf\u00E9";
    for (const auto& [family, glyphs] : glyph_fonts(*shaper.shape_line(plain, build_runs(plain, style16(), {}))))
        EXPECT_NE(family, "Noto Color Emoji") << glyphs;
}

// Chinese, Japanese and Korean come from a CJK face (the text font has none of them), taken at
// the weight that looks as heavy as the text it stands in, at every size the views use. An
// ideograph fills more of its square than a Latin letter, so that face is half a step lighter
// than the Latin one: a regular title's Han, kana and Hangul are DemiLight, a medium one's too
// (the text font has no medium, so it is drawn regular), and a bold one's bold.
TEST(QtTextShaper, AFallbackFaceTakesTheWeightOfTheTextItStandsIn) {
    ASSERT_TRUE(qt::ensure_gui_application());
    struct Case {
        int weight;
        const char* latin; // the style of the text font's face
        const char* cjk;   // the style of the CJK face
    };
    const std::vector<Case> cases = {
        {400, "Regular", "DemiLight"}, {500, "Regular", "DemiLight"}, {600, "Bold", "Bold"}, {700, "Bold", "Bold"}};
    const std::string text = "Science Weekly \u79d1\u5b66\u5468\u520a\u3002 \u30dd\u30c3\u30c9\u30ad\u30e3\u30b9\u30c8 \ud55c\uad6d\uc5b4";
    for (const Case& c : cases) {
        for (const float size : {11.f, 13.f, 15.f, 18.f}) {
            SCOPED_TRACE(fmt::format("weight {}, {} px", c.weight, size));
            qt::QtTextShaper shaper;
            TextStyle style = style16();
            style.size = size;
            style.weight = c.weight;
            auto line = shaper.shape_line(text, build_runs(text, style, {}));
            std::size_t cjk_glyphs = 0;
            for (const QGlyphRun& run : qt::native_layout(*line)->glyphRuns()) {
                const QRawFont font = run.rawFont();
                const std::string family = font.familyName().toStdString();
                const bool cjk = family.find("CJK") != std::string::npos;
                EXPECT_EQ(font.styleName().toStdString(), cjk ? c.cjk : c.latin) << family;
                if (cjk) cjk_glyphs += static_cast<std::size_t>(run.glyphIndexes().size());
            }
            EXPECT_EQ(cjk_glyphs, 5u + 7u + 3u) << "the Han with its full stop, the kana and the Hangul come from a CJK face";
        }
    }
    // Measured apart or painted, the CJK stretches take the same places.
    qt::QtTextShaper shaper;
    auto painted = shaper.shape_line(text, build_runs(text, style16(), {}));
    auto measured = shaper.measure_line(text, build_runs(text, style16(), {}));
    ASSERT_EQ(painted->offsets.size(), measured->offsets.size());
    for (std::size_t i = 0; i < painted->offsets.size(); ++i) EXPECT_NEAR(painted->offsets[i], measured->offsets[i], 0.01f) << i;
}
