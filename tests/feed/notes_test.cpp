/*
 * Pins down how show notes in HTML become lines of text and link runs, and how those become plain
 * text, a list of lines or a short summary. Markup is fed through render(), which flattens the
 * parsed lines into strings that a table can compare; the entity and summary tests call the text
 * functions directly. Many inputs are broken on purpose, because the tables also fix what survives
 * unclosed tags, comments and links.
 */
#include "feed/notes.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {

using notes::NotesLine;
using notes::NotesRun;

// Renders lines as "[li ]run|run" with links as "<text>(href)", one line per entry.
std::vector<std::string> render(std::string_view html, bool keep_breaks) {
    std::vector<std::string> out;
    for (const NotesLine& line : notes::parse_notes(html, keep_breaks)) {
        std::string s = line.list_item ? "li " : "";
        for (std::size_t i = 0; i < line.runs.size(); ++i) {
            if (i) s += '|';
            const auto& r = line.runs[i];
            // std::get throws when the variant holds another alternative, so is_link() has to be
            // asked first.
            if (r.is_link()) s += fmt::format("<{}>({})", r.text(), std::get<NotesRun::Link>(r.value).href);
            else s += r.text();
        }
        out.push_back(std::move(s));
    }
    return out;
}

using Lines = std::vector<std::string>;

// With breaks not kept, a br is only white space, so "a<br>b" gives "a b". A block tag ends the
// line, but the end of a list item does not: "<li>a</li>b" stays one line, "li ab". Lines left
// with nothing but white space are dropped. An address becomes a link only when it is absolute
// http or https here; relative and mailto links leave their text behind.
TEST(Notes, StructuredLines) {
    struct Case {
        const char* name;
        std::string html;
        Lines lines;
    } cases[] = {
        {"empty", "", {}},
        {"white space only", " \n\t\xC2\xA0 ", {}},
        {"plain text lines join", "first line\nsecond line", {"first line second line"}},
        {"paragraphs", "<p>One</p><p>Two</p>", {"One", "Two"}},
        {"list items", "<ul><li>a</li><li>b</li><li> </li></ul>", {"li a", "li b"}},
        {"li without end tags", "<li>a<li>b", {"li a", "li b"}},
        {"text after list continues the item line", "<ul><li>a</li></ul>", {"li a"}},
        {"headings and divs", "<h1>Title</h1>text<div>box</div>", {"Title", "text", "box"}},
        {"br without keep", "a<br>b", {"a b"}},
        {"br at start does nothing", "<br>a", {"a"}},
        {"br alone in paragraph", "<p><br/></p><p>x</p>", {"x"}},
        {"white space collapses", "  a \t\n b\xC2\xA0\xC2\xA0" "c  ", {"a b c"}},
        {"inline tags keep spaces", "a <b>bold</b> and <i>it</i>.", {"a bold and it."}},
        {"link between text", "see <a href=\"https://example.com/x\">this</a> now",
         {"see |<this>(https://example.com/x)| now"}},
        {"relative link stays text", "see <a href=\"/x\">this</a> now", {"see this now"}},
        {"mailto link stays text", "<a href='mailto:a@b.c'>mail</a>", {"mail"}},
        {"two links same address", "<a href='https://e.com/'>a</a> <a href='https://e.com/'>b</a>",
         {"<a>(https://e.com/)| |<b>(https://e.com/)"}},
        {"link without text shows address", "<a href='https://e.com/'></a>", {"<https://e.com/>(https://e.com/)"}},
        {"upper-case HREF not found", "<A HREF=\"https://e.com/\">x</A>", {"x"}},
        {"unclosed link abandoned", "<a href='https://e.com/1'>lost <a href='https://e.com/2'>kept</a>",
         {"<kept>(https://e.com/2)"}},
        {"href inside title wins", "<a title=\"see href=nowhere\" href=\"https://e.com/\">x</a>", {"x"}},
        {"unquoted href", "<a href=https://e.com/p>x</a>", {"<x>(https://e.com/p)"}},
        {"link text collapses", "<a href='https://e.com/'>  two\n words </a>", {"<two words>(https://e.com/)"}},
        {"link across paragraph end", "<p>a<a href='https://e.com/'>x</p>y</a>", {"a", "<xy>(https://e.com/)"}},
        {"unterminated comment ends notes", "kept<!-- never closed <p>lost", {"kept"}},
        {"comment dropped", "a<!-- <p>x</p> -->b", {"ab"}},
        {"script dropped", "a<script>if (x < 1) { y(\"</p>\"); }</script>b", {"ab"}},
        {"self-closing style still skips", "a<style/>b</style>c", {"ac"}},
        {"lt followed by space or digit", "1 < 2 and 3 <4", {"1 < 2 and 3 <4"}},
        {"lt at end", "a <", {"a <"}},
        {"unterminated tag ends notes", "a <b class='x", {"a"}},
        {"quoted gt inside tag", "<p title='a>b'>x</p>", {"x"}},
        {"doctype and processing instruction ignored", "<!DOCTYPE html><?xml x?>a", {"a"}},
        {"end tag with space", "a</p >b", {"a", "b"}},
        {"li end tag does not end line", "<li>a</li>b", {"li ab"}},
    };
    // The case name is printed on failure, and EXPECT lets the remaining rows run after one fails.
    for (const auto& c : cases) EXPECT_EQ(render(c.html, false), c.lines) << c.name;
}

// A kept break is a newline inside the line's text, not a new line entry. Spaces on both sides of
// it go, at most two newlines in a row remain, and breaks at the start or end of the notes vanish.
// After a link the newline opens the next text run, since the link run holds only its own text.
TEST(Notes, KeptBreaks) {
    struct Case {
        const char* name;
        std::string html;
        Lines lines;
    } cases[] = {
        {"one break", "a<br>b", {"a\nb"}},
        {"spaces around break dropped", "a <br/> b", {"a\nb"}},
        {"three breaks give two", "a<br><br><br>b", {"a\n\nb"}},
        {"break after link", "<a href='https://e.com/'>x</a><br>b", {"<x>(https://e.com/)|\nb"}},
        {"trailing break trimmed", "a<br>", {"a"}},
        {"break at start does nothing", "<br>a", {"a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.html, true), c.lines) << c.name;
}

TEST(Notes, Entities) {
    struct Case {
        const char* name;
        std::string html;
        std::string text;
    } cases[] = {
        {"named table", "&rsquo;&lsquo;&ldquo;&rdquo;&hellip;&mdash;&ndash;&copy;&apos;&quot;",
         "\u2019\u2018\u201C\u201D\u2026\u2014\u2013\u00A9'\""},
        {"nbsp is a collapsible space", "a&nbsp;&nbsp;b", "a b"},
        {"numeric nbsp is white space too", "a&#160;b", "a b"},
        {"xml references", "&lt;b&gt; &amp; &#233;&#xE9;", "<b> & \u00E9\u00E9"},
        {"unknown entity stops xml decoding", "&amp; &copy; &eacute;", "&amp; \u00A9 &eacute;"},
        {"same run without it decodes", "&amp; &copy;", "& \u00A9"},
        {"bare ampersand stops decoding", "Q&A then &amp;;", "Q&A then &amp;;"},
        {"bare ampersand without semicolon", "Q&A", "Q&A"},
        {"escaped nbsp stays literal", "&amp;nbsp;", "&nbsp;"},
        {"each text run decodes alone", "&eacute;<b>&amp;</b>", "&eacute;&"},
        {"zero reference fails the run", "&#0; &amp;", "&#0; &amp;"},
        {"href is not decoded", "<a href='https://e.com/?a=1&amp;b=2'>x</a>", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(notes::html_to_text(c.html), c.text) << c.name;
}

TEST(Notes, TextAndSummary) {
    EXPECT_EQ(notes::html_to_text("<p>One</p><p>Two</p>"), "One\nTwo");
    EXPECT_EQ(notes::html_to_summary("<p>One</p><p>Two</p>"), "One Two");
    EXPECT_EQ(notes::html_to_text(""), "");
    EXPECT_EQ(notes::html_to_summary("  "), "");
    EXPECT_EQ(notes::html_to_text("see <a href='https://e.com/'>this</a> now"), "see this now");
    // notes_lines gives the bare text of each line without marking list items, and a link with no
    // text contributes its address.
    EXPECT_EQ(notes::notes_lines("<li>a</li><li><a href='https://e.com/'></a></li>"),
              (std::vector<std::string>{"a", "https://e.com/"}));

    // The summary holds at most 240 characters before the ellipsis. When text remains after
    // exactly 240, it is cut back to the last space: 229 + 1 + 10 fills the limit, so the
    // ten-letter word goes and 229 letters stay. A single word that fills or passes the limit with
    // more to come has no space to cut at, leaving the ellipsis alone. With 235 letters the next
    // word would reach 246, so it is left out whole.
    std::string w240(240, 'x'), w241(241, 'x');
    std::string w10(10, 'y');
    struct Case {
        const char* name;
        std::string html;
        std::string summary;
    } cases[] = {
        {"word of 241", w241, "\u2026"},
        {"word of 240", w240, w240},
        {"240 then another word", w240 + " more", "\u2026"},
        {"filled exactly, cut back to last space", std::string(229, 'a') + " " + w10 + " z",
         std::string(229, 'a') + "\u2026"},
        {"not filled, ellipsis appended", std::string(235, 'a') + " " + w10, std::string(235, 'a') + "\u2026"},
        {"counts characters not bytes", std::string(120, ' ') + [] {
             std::string s;
             // Each of these characters takes two bytes in UTF-8, so the text is 480 bytes long
             // and would be cut if bytes were counted. The 120 leading spaces collapse away and
             // use up none of the limit.
             for (int i = 0; i < 240; ++i) s += "\u00E9";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 240; ++i) s += "\u00E9";
             return s;
         }()},
    };
    for (const auto& c : cases) EXPECT_EQ(notes::html_to_summary(c.html), c.summary) << c.name;
}

TEST(Notes, BlockTags) {
    for (const char* t : {"p", "div", "br", "ul", "ol", "tr", "h1", "h6", "blockquote", "section"})
        EXPECT_TRUE(notes::is_block_tag(t)) << t;
    // The test for a block tag is case-sensitive, so "P" fails. "li" is not in the set either,
    // although it starts a line of its own, because parse_notes also has to mark that line as a
    // list item.
    for (const char* t : {"li", "span", "a", "P", "h7", ""}) EXPECT_FALSE(notes::is_block_tag(t)) << t;
}

} // namespace
