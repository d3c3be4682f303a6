// Wrapping and cutting of right-to-left and mixed text with the real shaper and the system's
// Noto fonts: lines are measured in text order, so a cut keeps the start of the text and ends
// it with an ellipsis at the text's own end (the left edge of a right-to-left line).

#include "ui/qt/offscreen.hpp"
#include "ui/qt/text_shaper.hpp"
#include "ui/testing/harness.hpp"

#include <QGlyphRun>
#include <QTextLayout>
#include <QTextLine>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace ui;

namespace {

constexpr std::string_view ellipsis = "\u2026";

const char* const arabic = "مدونة صوتية عربية عن العلوم والتاريخ";
const char* const hebrew = "שלום לכולם וברוכים הבאים לתוכנית";
const char* const mixed = "Episode 12: مدونة صوتية عربية and more";
const char* const mixed_rtl = "مدونة صوتية Science Weekly عن العلوم";

TextStyle style(float size) {
    TextStyle s;
    s.size = size;
    return s;
}

// Where the character at UTF-16 index `at` of a line is drawn, from the glyphs the shaper laid out.
float glyph_x(const ShapedLine& line, int at) {
    const QTextLayout* layout = qt::native_layout(line);
    auto runs = layout->lineAt(0).glyphRuns(at, 1);
    EXPECT_FALSE(runs.empty());
    return runs.empty() || runs[0].positions().empty() ? -1 : static_cast<float>(runs[0].positions()[0].x());
}

int utf16_size(const std::string& s) { return static_cast<int>(QString::fromStdString(s).size()); }

// Where the ellipsis of a cut line is drawn.
float ellipsis_x(const ShapedLine& line) { return glyph_x(line, utf16_size(line.text) - 1); }

TEST(TextDirection, RightToLeftAndMixedTextMeasuresInTextOrder) {
    ASSERT_TRUE(qt::ensure_gui_application());
    TextSystem ts(qt::real_text_shaper());
    for (const char* text : {arabic, hebrew, mixed, mixed_rtl}) {
        auto runs = build_runs(text, style(16), {});
        auto line = ts.shape_line(text, runs);
        const std::size_t n = std::string_view(text).size();
        // The whole text measures its width; every stretch is positive and stretches add up.
        EXPECT_NEAR(line->advance_between(0, n), line->width, 1.0) << text;
        const std::size_t space = std::string_view(text).find(' ');
        EXPECT_GT(line->advance_between(0, space), 10) << text;
        EXPECT_NEAR(line->advance_between(0, space) + line->advance_between(space, n), line->advance_between(0, n), 0.01)
            << text;
    }
}

TEST(TextDirection, CutLinesKeepTheStartAndEndInAnEllipsisAtTheTextsEnd) {
    ASSERT_TRUE(qt::ensure_gui_application());
    struct Case {
        const char* text;
        float width;
        bool ellipsis_left; // the paragraph runs right to left
    };
    TextSystem ts(qt::real_text_shaper());
    for (auto [text, width, ellipsis_left] : std::vector<Case>{
             {arabic, 120, true}, {hebrew, 110, true}, {mixed, 150, false}, {mixed_rtl, 140, true}, {arabic, 30, true}}) {
        TextStyle s = style(16);
        s.white_space = WhiteSpace::NoWrap;
        s.overflow = TextOverflow::Ellipsis;
        auto block = ts.layout(text, s, {}, width);
        ASSERT_EQ(block->lines.size(), 1u) << text;
        const ShapedLine& line = *block->lines[0].line;
        SCOPED_TRACE(line.text);
        EXPECT_TRUE(block->lines[0].ellipsized);
        ASSERT_TRUE(line.text.ends_with(ellipsis));
        std::string kept = line.text.substr(0, line.text.size() - ellipsis.size());
        EXPECT_TRUE(std::string_view(text).starts_with(kept));
        EXPECT_FALSE(kept.empty());
        // It fits, and it keeps as much as fits: no more than a letter and a space go unused.
        EXPECT_LE(line.width, width + 0.01f);
        if (width > 100) {
            EXPECT_GT(line.width, width - 22);
        }
        const float x = ellipsis_x(line);
        if (ellipsis_left) EXPECT_LT(x, 1.0f);
        else EXPECT_GT(x, line.width - 20);
    }
}

TEST(TextDirection, RightToLeftTextWrapsAtSpacesAndClampsWithAnEllipsis) {
    ASSERT_TRUE(qt::ensure_gui_application());
    TextSystem ts(qt::real_text_shaper());
    for (auto [text, right_to_left] : {std::pair{arabic, true}, std::pair{hebrew, true}, std::pair{mixed, false},
                                       std::pair{mixed_rtl, true}}) {
        SCOPED_TRACE(text);
        const std::string_view source = text;
        const float width = 110;
        auto wrapped = ts.layout(text, style(16), {}, width);
        ASSERT_GE(wrapped->lines.size(), 2u);
        std::size_t at = 0;
        for (const auto& l : wrapped->lines) {
            // Every line keeps the paragraph's direction, also one that starts with a word of the
            // other direction.
            EXPECT_EQ(l.line->right_to_left, right_to_left) << l.line->text;
            EXPECT_EQ(l.source_start, at);
            at = l.source_end;
            EXPECT_LE(l.line->width, width + 0.5f) << l.line->text;
            EXPECT_TRUE(source.substr(l.source_start).starts_with(l.line->text)) << l.line->text;
            // Breaks fall at spaces: no word is split.
            EXPECT_TRUE(l.source_end == source.size() || source[l.source_end - 1] == ' ') << l.line->text;
        }
        EXPECT_EQ(at, source.size());

        TextStyle clamped = style(16);
        clamped.overflow = TextOverflow::Ellipsis;
        clamped.line_clamp = 2;
        auto two = ts.layout(text, clamped, {}, 90.f);
        ASSERT_EQ(two->lines.size(), 2u);
        EXPECT_TRUE(two->truncated);
        EXPECT_EQ(two->lines[0].line->text, wrapped->lines[0].line->text.substr(0, two->lines[0].line->text.size()));
        EXPECT_TRUE(two->lines[1].line->text.ends_with(ellipsis));
        EXPECT_LE(two->lines[1].line->width, 90.01f);
    }
}

TEST(TextDirection, AWrappedLineOfARightToLeftParagraphThatStartsWithALatinWordRunsRightToLeft) {
    ASSERT_TRUE(qt::ensure_gui_application());
    TextSystem ts(qt::real_text_shaper());
    const std::string text = "مدونة صوتية Weekly عن العلوم";
    auto block = ts.layout(text, style(16), {}, 130.f);
    const ShapedLine* line = nullptr;
    for (const auto& l : block->lines)
        if (l.line->text.starts_with("Weekly")) line = l.line.get();
    ASSERT_TRUE(line) << "no line starts with the Latin word";
    // Laid out right to left, the line's first word stands at its right end, the Arabic after it
    // to its left; on its own, that line would have run left to right.
    EXPECT_TRUE(line->right_to_left);
    EXPECT_GT(glyph_x(*line, 0), glyph_x(*line, utf16_size("Weekly ")));
}

// Qt's own caret place of every character start of a painted line.
float qt_caret(const ShapedLine& line, std::size_t byte) {
    const int u16 = static_cast<int>(QString::fromUtf8(line.text.data(), static_cast<qsizetype>(byte)).size());
    return static_cast<float>(qt::native_layout(line)->lineAt(0).cursorToX(u16));
}

TEST(TextDirection, CaretPlacesFromTheAdvancesMatchThePaintedLine) {
    ASSERT_TRUE(qt::ensure_gui_application());
    TextSystem ts(qt::real_text_shaper());
    for (const char* text : {"Plain Latin text, with punctuation.", arabic, hebrew, "שלום עולם 2024 בבוקר", mixed, mixed_rtl,
                             "Tea \U0001F375 and cake", "عربي   "}) {
        SCOPED_TRACE(text);
        auto line = ts.shape_line(text, build_runs(text, style(16), {}));
        ASSERT_FALSE(line->glyphs.empty());
        for (std::size_t k = 0; k < line->glyphs.size(); ++k) {
            const GlyphPosition& g = line->glyphs[k];
            // At a change of direction Qt's caret stands on one side of it or the other.
            if (k > 0 && line->glyphs[k - 1].right_to_left != g.right_to_left) continue;
            if (!g.cluster_start) continue;
            EXPECT_NEAR(g.x, qt_caret(*line, g.index), 0.5) << "at byte " << g.index;
        }
    }
}

TEST(TextDirection, CutTitlesToPng) {
    ASSERT_TRUE(qt::ensure_gui_application());
    for (bool dark : {true, false}) {
        ui::testing::Harness h({360, 330}, qt::real_text_shaper());
        const Rgba bg = dark ? rgb(0x1e1e2e) : rgb(0xf5f5f7), fg = dark ? rgb(0xe6e6f0) : rgb(0x1e1e2e);
        h.set_root([&](Window&) {
            std::vector<Element> rows;
            for (const char* text : {arabic, hebrew, mixed, mixed_rtl}) {
                rows.push_back(div().w(180).border().border_color(rgb(0x888888)).truncate().child(text));
                rows.push_back(div().w(120).line_clamp(2).text_size(11).child(text));
            }
            return div().size_full().bg(bg).text_color(fg).text_size(15).p(8).gap(4).flex_col().children(std::move(rows));
        });
        const char* dir = std::getenv("ORBELWICK_SCREENSHOT_DIR");
        const std::filesystem::path out = dir ? dir : ORBELWICK_TEST_ARTIFACTS;
        std::filesystem::create_directories(out);
        EXPECT_TRUE(qt::save_png(h.window(), out / (std::string("text-direction-") + (dark ? "dark" : "light") + ".png")));
    }
}

} // namespace
