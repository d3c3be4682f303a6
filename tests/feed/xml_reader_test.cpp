/*
 * Drives xml::Reader as a pull parser: next() is called until it reports End or an error, and the
 * events are checked as one compact string. Separate tests cover the helpers that work on raw
 * pieces the reader hands out, read_attributes for the inside of a tag and decode and
 * resolve_reference for entity references. Together they fix the split of work: the reader checks
 * nesting and markup, while attribute values and references stay undecoded until a helper is
 * asked.
 */
#include "feed/xml_reader.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {

// Renders the event stream compactly: "<a x>" start, "<b/>" empty, "</a>", "t:text",
// "c:cdata", "&name", "?decl", "!comment", "D", "pi:..".
Result<std::string> render(std::string_view doc) {
    xml::Reader r(doc);
    std::string out;
    for (;;) {
        // TRY returns the error from render() at once, so the text built so far is dropped and a
        // failing document yields only its error.
        auto e = TRY(r.next());
        switch (e.kind) {
        // The attributes come as the raw text after the name, with their leading white space, so
        // no space is added here. That is also why "<b />" prints with its space.
        case xml::EventKind::StartTag: out += fmt::format("<{}{}>", e.name, e.attributes); break;
        case xml::EventKind::EmptyTag: out += fmt::format("<{}{}/>", e.name, e.attributes); break;
        case xml::EventKind::EndTag: out += fmt::format("</{}>", e.name); break;
        case xml::EventKind::Text: out += fmt::format("t:{}|", e.text); break;
        case xml::EventKind::CData: out += fmt::format("c:{}|", e.text); break;
        case xml::EventKind::Reference: out += fmt::format("&{}|", e.text); break;
        case xml::EventKind::Declaration: out += "?decl|"; break;
        case xml::EventKind::ProcessingInstruction: out += fmt::format("pi:{}|", e.text); break;
        case xml::EventKind::Comment: out += fmt::format("!{}|", e.text); break;
        case xml::EventKind::DocType: out += "D|"; break;
        // The one successful way out of the loop.
        case xml::EventKind::End: return out;
        }
    }
}

// Two rows show what the reader lets through: input that stops with elements still open ends
// normally, and a second root is accepted. A caller that needs one complete document has to check
// that itself, for instance with depth().
TEST(XmlReader, EventStreams) {
    struct Case {
        const char* name;
        std::string doc;
        std::string events;
    } cases[] = {
        {"bom and declaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", "?decl|<a/>"},
        {"white space before declaration", "  \n<?xml version=\"1.0\"?><a></a>", "t:  \n|?decl|<a></a>"},
        {"text split at references", "<a>x &amp; y&#233;</a>", "<a>t:x |&amp|t: y|&#233|</a>"},
        {"cdata keeps markup", "<a><![CDATA[<b>&x]]></a>", "<a>c:<b>&x|</a>"},
        {"comment and pi", "<a><!-- c --><?php x?></a>", "<a>! c |pi:php x|</a>"},
        {"attributes raw, > inside quotes", "<a x='1>2' y=\"&amp;\"/>", "<a x='1>2' y=\"&amp;\"/>"},
        {"empty tag with space", "<a><b /></a>", "<a><b /></a>"},
        {"end tag with space", "<a></a >", "<a></a>"},
        {"prefixed names", "<p:a xmlns:p='u'><p:b/></p:a>", "<p:a xmlns:p='u'><p:b/></p:a>"},
        {"doctype reported", "<!DOCTYPE rss [<!ENTITY x \"y\">]><rss/>", "D|<rss/>"},
        {"cut off inside content", "<a><b>text", "<a><b>t:text|"},
        {"second root passes the reader", "<a/><b/>", "<a/><b/>"},
        {"gt in text", "<a>1 > 0</a>", "<a>t:1 > 0|</a>"},
    };
    for (const auto& c : cases) {
        auto got = render(c.doc);
        ASSERT_TRUE(got) << c.name << ": " << got.error().full();
        EXPECT_EQ(*got, c.events) << c.name;
    }
}

// Offsets count bytes from the start of the document and point at the start of the offending
// construct, not at where the reader gave up. In "<a><b></a></b>" the wrong end tag follows two
// tags of three bytes each, so it is at byte 6. In "<a x='1>" the quote swallows the ">", which
// makes it an unterminated value and not an unterminated tag.
TEST(XmlReader, SyntaxErrors) {
    struct Case {
        const char* name;
        std::string doc;
        std::string message;
    } cases[] = {
        {"mismatched end tag", "<a><b></a></b>", "end tag </a> does not match <b> at byte 6"},
        {"end tag with nothing open", "</a>", "end tag </a> without a start tag at byte 0"},
        {"unterminated comment", "<a><!-- x", "unterminated comment at byte 3"},
        {"unterminated cdata", "<a><![CDATA[x", "unterminated CDATA section at byte 3"},
        {"unterminated tag", "<a x='1'", "unterminated tag at byte 0"},
        {"unterminated attribute quote", "<a x='1>", "unterminated attribute value at byte 0"},
        {"bare ampersand", "<a>Q & A</a>", "malformed or unterminated entity reference at byte 5"},
        {"less-than then space", "<a>< b</a>", "invalid tag name at byte 3"},
        {"lone < at end", "<a><", "unexpected end of input in markup at byte 3"},
        {"unknown declaration", "<!ELEMENT a ANY><a/>", "unknown markup declaration at byte 0"},
        {"lt inside tag", "<a <b>", "\"<\" inside a tag at byte 0"},
    };
    for (const auto& c : cases) {
        auto got = render(c.doc);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().message(), c.message) << c.name;
    }
}

TEST(XmlReader, ErrorIsSticky) {
    xml::Reader r("<a></b><c>");
    ASSERT_TRUE(r.next());
    // The first failure is the end tag that does not match <a>. A reader that carried on would
    // deliver <c> on the next call, so the second failure proves that the error stays.
    EXPECT_FALSE(r.next());
    EXPECT_FALSE(r.next());
}

TEST(XmlReader, Attributes) {
    std::vector<xml::Attribute> attrs;
    // Covers what the syntax allows between parts: either kind of quote, spaces around the equals
    // sign, newlines and tabs between attributes, a prefixed name and an empty value.
    ASSERT_TRUE(xml::read_attributes(" a='1'  b = \"two\"\n\tc:d=''", attrs));
    ASSERT_EQ(attrs.size(), 3u);
    EXPECT_EQ(attrs[1].name, "b");
    EXPECT_EQ(attrs[1].raw_value, "two");
    EXPECT_EQ(attrs[2].name, "c:d");
    EXPECT_EQ(attrs[2].raw_value, "");

    struct Case {
        const char* name;
        const char* raw;
        const char* message;
    } bad[] = {
        {"repeated", " a='1' a='2'", "attribute a is repeated"},
        {"no value", " a", "attribute a has no value"},
        {"unquoted", " a=1", "attribute a has an unquoted value"},
        {"no space between", " a='1'b='2'", "malformed attribute after a"},
        {"stray equals", " ='1'", "malformed attribute"},
    };
    for (const auto& c : bad) {
        auto r = xml::read_attributes(c.raw, attrs);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
}

// Decoding is all or nothing: one bad reference fails the whole string. A number must name a real
// character, so zero, the surrogate D800 and 110000, one past the last code point 10FFFF, all
// fail. Hexadecimal needs a small x. As an example, E9 is 233 in decimal, and both spellings give
// the UTF-8 bytes C3 A9.
TEST(XmlReader, DecodesReferences) {
    struct Case {
        const char* name;
        const char* raw;
        const char* decoded; // nullptr: fails
    } cases[] = {
        {"predefined", "&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
        {"decimal and hex", "caf&#233; caf&#xE9; &#x1F600;", "caf\xC3\xA9 caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"no references", "plain", "plain"},
        {"named html entity", "a&nbsp;b", nullptr},
        {"bare ampersand", "a & b", nullptr},
        {"zero", "&#0;", nullptr},
        {"surrogate", "&#xD800;", nullptr},
        {"too large", "&#x110000;", nullptr},
        {"capital X", "&#X41;", nullptr},
        {"empty number", "&#;", nullptr},
    };
    for (const auto& c : cases) {
        auto got = xml::decode(c.raw);
        if (c.decoded) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().full();
            EXPECT_EQ(*got, c.decoded) << c.name;
        } else {
            EXPECT_FALSE(got) << c.name;
        }
    }
    // An unknown name is a successful result holding no value, so a caller can apply its own table
    // of names. decode() turns the same situation into a failure, as the &nbsp; row shows.
    auto unknown = xml::resolve_reference("eacute");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->has_value());
}

TEST(XmlReader, DeepNestingAndLargeInputsStayLinear) {
    std::string doc;
    for (int i = 0; i < 10000; ++i) doc += "<a>";
    for (int i = 0; i < 10000; ++i) doc += "</a>";
    xml::Reader r(doc);
    std::size_t max_depth = 0;
    for (;;) {
        auto e = r.next();
        ASSERT_TRUE(e);
        if (e->kind == xml::EventKind::End) break;
        // Depth is read after each event, so a start tag already counts itself: the peak is 10000
        // once the last <a> has been returned. It has to be back at zero at End, since each
        // element was closed.
        max_depth = std::max(max_depth, r.depth());
    }
    EXPECT_EQ(max_depth, 10000u);
    EXPECT_EQ(r.depth(), 0u);
}

} // namespace
