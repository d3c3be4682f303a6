/*
 * Checks that OPML subscription lists can be parsed, written, imported into a store, exported and
 * saved to disk. Parsing is tested first on small documents built by doc(), for accepted content
 * and for the exact refusal messages and limits. Writing is then tested by reading its output
 * back, and import and export by passing one store's list into a second store. The last tests
 * cover how a saved file replaces an old one, and run the parser over sample documents from the
 * test data.
 */
#include "core/services/opml.hpp"

#include "core/store/episodes.hpp"
#include "core/store/feed_store.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace opml;
using test_support::TempDir;

// Wraps body and head without escaping them, so callers pass finished markup. The head argument
// serves to place an outline where it must not be imported.
std::string doc(std::string body, std::string head = "") {
    return "<?xml version=\"1.0\"?>\n<opml version=\"2.0\"><head>" + head + "</head><body>" + body + "</body></opml>";
}

TEST(OpmlParse, OutlinesGroupsAndCounts) {
    const auto text = doc(R"(
        <outline text="News"><outline title="Inner" text="x">
            <outline text="Deep" xmlUrl="https://a.example.com/feed" htmlUrl="https://a.example.com/"/>
        </outline></outline>
        <outline><outline text="Unlabelled child" xmlUrl="https://b.example.com/feed"/></outline>
        <outline title="  " text=" " XMLURL="https://c.example.com/feed#one" htmlUrl="ftp://nope"/>
        <outline text="Repeat" xmlUrl="https://c.example.com/feed#two"/>
        <outline text="FTP" xmlUrl="ftp://d.example.com/feed"/>
        <outline text="Escaped &amp; &#233;" xmlUrl="https://e.example.com/?a=1&amp;b=2"/>
        <outline text="Empty folder"/>)",
                                 R"(<outline text="In head" xmlUrl="https://head.example.com/feed"/>)");
    // The FTP feed is counted as skipped. The two c.example.com addresses differ just in their
    // fragment, which is dropped, so the second is a duplicate and the first one's entry stays.
    auto parsed = parse_opml(text);
    ASSERT_TRUE(parsed) << parsed.error().full();
    // What the entries show: the innermost folder gives the group, with its title preferred to its
    // text ("Inner", not "x"). The attribute XMLURL is accepted in capitals. A feed whose labels
    // are blank takes its address as title, and a site link that is not a web address is dropped
    // while its feed is kept.
    const std::vector<OpmlOutline> want = {
        {"Deep", "https://a.example.com/feed", "https://a.example.com/", "Inner"},
        {"Unlabelled child", "https://b.example.com/feed", std::nullopt, std::nullopt},
        {"https://c.example.com/feed", "https://c.example.com/feed", std::nullopt, std::nullopt},
        {"Escaped & \u00e9", "https://e.example.com/?a=1&b=2", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(parsed->outlines, want);
    EXPECT_EQ(parsed->skipped, 2u);
    EXPECT_EQ(parsed->duplicates, 1u);
}

TEST(OpmlParse, GroupComesFromTheNextLabelOutward) {
    // The folder directly around the feed has no label, so the search for a group goes on to the
    // one outside it.
    auto parsed = parse_opml(doc(R"(<outline text="Outer"><outline><outline text="F" xmlUrl="https://f.example.com/"/></outline></outline>)"));
    ASSERT_TRUE(parsed) << parsed.error().full();
    EXPECT_EQ(parsed->outlines.at(0).group, "Outer");
}

TEST(OpmlParse, Refusals) {
    const std::string feed = R"(<outline text="A" xmlUrl="https://a.example.com/feed"/>)";
    struct Case {
        const char* name;
        std::string text;
        std::string error; // the outermost message
    };
    // A second root element counts as the wrong kind of document, but a stray end tag as broken
    // XML. Folders without feeds are not counted as skipped, so "folders only" reports 0. An
    // unknown entity in a folder's title refuses the whole document, even though a good feed
    // follows it.
    const Case cases[] = {
        {"rss root", "<rss version=\"2.0\"><channel/></rss>", "expected an OPML document, not a feed or HTML page"},
        {"html root", "<html><body/></html>", "expected an OPML document, not a feed or HTML page"},
        {"second root", doc(feed) + "<other/>", "expected an OPML document, not a feed or HTML page"},
        {"dtd", "<!DOCTYPE opml [<!ENTITY x \"y\">]>" + doc(feed), "DTD declarations are not supported"},
        {"outline closed by body", "<opml><body><outline text=\"A\" xmlUrl=\"https://a.example.com/\"></body></opml>",
         "invalid OPML XML"},
        {"stray end tag after the root", doc(feed) + "</opml>", "invalid OPML XML"},
        {"ends inside body", "<opml><body>" + feed, "OPML document is incomplete"},
        {"empty opml", "<opml/>", "OPML document is incomplete"},
        {"no body", "<opml><head/></opml>", "OPML document is incomplete"},
        {"folders only", doc("<outline text=\"A\"><outline text=\"B\"/></outline>"),
         "OPML contains no importable podcast feeds (0 outlines skipped)"},
        {"one ftp feed only", doc(R"(<outline xmlUrl="ftp://a.example.com/"/>)"),
         "OPML contains no importable podcast feeds (1 outline skipped)"},
        {"ftp feeds only",
         doc(R"(<outline xmlUrl="ftp://a.example.com/"/><outline xmlUrl="ftp://b.example.com/"/>)"),
         "OPML contains no importable podcast feeds (2 outlines skipped)"},
        {"unreadable folder title", doc(R"(<outline text="&unknown;"/>)" + feed), "unknown"},
        {"empty text", "", "OPML document is incomplete"},
    };
    for (const auto& c : cases) {
        auto r = parse_opml(c.text);
        ASSERT_FALSE(r) << c.name;
        // Here the telling text may sit deeper in the error chain, so the full message is searched
        // instead of comparing the outermost one.
        if (std::string(c.name) == "unreadable folder title") {
            EXPECT_NE(r.error().full().find("unknown"), std::string::npos) << r.error().full();
        } else {
            EXPECT_EQ(r.error().message(), c.error) << c.name << ": " << r.error().full();
        }
    }
    // Elements are recognised by their local name: a namespace prefix on opml and body does no
    // harm, even with plain outline elements inside.
    auto prefixed = parse_opml("<x:opml xmlns:x=\"urn:x\"><x:body>" + feed + "</x:body></x:opml>");
    EXPECT_TRUE(prefixed) << prefixed.error().full();
}

TEST(OpmlParse, SizeLimit) {
    const std::string head = "<opml><body><outline text=\"A\" xmlUrl=\"https://a.example.com/\"/></body></opml>";
    // The 7 is the length of "<!--" and "-->" together. Padding with a comment reaches the limit
    // to the byte and keeps the XML well formed.
    std::string exact = head + "<!--" + std::string(max_opml_bytes - head.size() - 7, 'x') + "-->";
    ASSERT_EQ(exact.size(), max_opml_bytes);
    EXPECT_TRUE(parse_opml(exact));
    // White space after the root is legal XML, so the size is the one reason left to refuse this
    // text.
    auto over = parse_opml(exact + " ");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().full(), "OPML file exceeds 5 MiB");
}

TEST(OpmlParse, NestingLimit) {
    // Builds a document with exactly `open` elements open at its deepest point. For 64 these are
    // opml, body and 62 outlines.
    auto nested = [](std::size_t open, bool extra_start) {
        // opml and body are two of the open elements.
        std::string t = "<opml><body>";
        for (std::size_t i = 2; i < open; ++i) t += "<outline text=\"L\">";
        // A self-closing feed at the deepest point is still accepted at the limit, whereas a start
        // tag with its own end tag there opens a 65th element.
        t += extra_start ? "<outline text=\"too deep\"></outline>" : "<outline text=\"F\" xmlUrl=\"https://f.example.com/\"/>";
        // Keeps a valid feed in the document that is too deep, so the refusal can't come from a
        // lack of feeds.
        if (extra_start) t += "<outline text=\"F\" xmlUrl=\"https://f.example.com/\"/>";
        for (std::size_t i = 2; i < open; ++i) t += "</outline>";
        return t + "</body></opml>";
    };
    auto at_limit = parse_opml(nested(64, false));
    ASSERT_TRUE(at_limit) << at_limit.error().full();
    EXPECT_EQ(at_limit->outlines.size(), 1u);
    auto over = parse_opml(nested(64, true));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().full(), "OPML nesting exceeds limit");
}

TEST(OpmlWrite, DocumentShape) {
    EXPECT_EQ(write_opml({}), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\">\n  <head>\n"
                              "    <title>Orbelwick subscriptions</title>\n  </head>\n  <body>\n  </body>\n</opml>\n");
    // The two "Kids" feeds are deliberately apart in the list: the writer must gather them in one
    // folder, placed after the feeds without a group.
    const std::vector<OpmlOutline> list = {
        {"Tom & \"Jerry\"", "https://a.example.com/?x=1&y=2", std::nullopt, "Kids"},
        {"Plain", "https://b.example.com/", "https://b.example.com/site", std::nullopt},
        {"It's <new>", "https://c.example.com/", std::nullopt, "Kids"},
    };
    const std::string text = write_opml(list);
    // The expected text stops inside the last outline, once its escaped apostrophe and angle
    // brackets have been seen. The reading back below covers the rest.
    EXPECT_NE(text.find("    <outline text=\"Plain\" title=\"Plain\" type=\"rss\" xmlUrl=\"https://b.example.com/\""
                        " htmlUrl=\"https://b.example.com/site\"/>\n    <outline text=\"Kids\" title=\"Kids\">\n"
                        "      <outline text=\"Tom &amp; &quot;Jerry&quot;\" title=\"Tom &amp; &quot;Jerry&quot;\" type=\"rss\""
                        " xmlUrl=\"https://a.example.com/?x=1&amp;y=2\"/>\n"
                        "      <outline text=\"It&apos;s &lt;new&gt;\""),
              std::string::npos)
        << text;
    // What is written reads back the same.
    auto back = parse_opml(text);
    ASSERT_TRUE(back) << back.error().full();
    // Same entries, different order: the ungrouped feed was written first, so list[1] now leads.
    EXPECT_EQ(back->outlines, (std::vector<OpmlOutline>{list[1], list[0], list[2]}));
}

// store is opened inside dir, so dir has to be declared first; it also outlives the store when
// both are destroyed.
struct Library {
    TempDir dir;
    Store store = *Store::open(dir / "lib.sqlite");
};

TEST(OpmlImport, SubscribesNewFeedsAndRoundTrips) {
    Library lib;
    ASSERT_TRUE(store::subscribe(lib.store, "https://held.example.com/feed", "Held"));
    const auto text = doc(R"(<outline text="Held again" xmlUrl="https://held.example.com/feed"/>
        <outline text="New" xmlUrl="https://new.example.com/feed"/>
        <outline text="New twice" xmlUrl="https://new.example.com/feed"/>)");
    auto summary = import_opml(lib.store, text);
    ASSERT_TRUE(summary) << summary.error().full();
    // One feed is new. The 2 joins the feed held before the import with the address repeated
    // inside the document. On the second import all three outlines are known, hence 0 and 3.
    EXPECT_EQ(*summary, (OpmlImportSummary{1, 2, 0}));
    auto again = import_opml(lib.store, text);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (OpmlImportSummary{0, 3, 0}));

    auto exported = export_opml(lib.store);
    ASSERT_TRUE(exported) << exported.error().full();
    auto parsed = parse_opml(*exported);
    ASSERT_TRUE(parsed) << parsed.error().full();
    ASSERT_EQ(parsed->outlines.size(), 2u);
    // Importing "Held again" for a feed already subscribed leaves its title alone.
    EXPECT_EQ(parsed->outlines[0].title, "Held");
    EXPECT_EQ(parsed->outlines[1].feed_url, "https://new.example.com/feed");

    Library other;
    auto into_other = import_opml(other.store, *exported);
    ASSERT_TRUE(into_other);
    EXPECT_EQ(into_other->added, 2u);
    // Comparing the whole text also checks that titles and feed order survive the trip through a
    // second store.
    EXPECT_EQ(*export_opml(other.store), *exported);
}

TEST(OpmlSave, ReplacesThroughARenameAndKeepsTheOldFileOnFailure) {
    TempDir dir;
    const auto path = dir / "subscriptions.opml";
    test_support::write_file(path, "old contents");
    // A hard link shares the file's data. Writing in place would change what both names show,
    // while a rename gives the first name a new file and leaves the second with the old one.
    std::filesystem::create_hard_link(path, dir / "second-name");
    ASSERT_TRUE(save_document(path, "new contents"));
    EXPECT_EQ(test_support::read_file(path), "new contents");
    EXPECT_EQ(test_support::read_file(dir / "second-name"), "old contents"); // replaced, never truncated

    // A target that cannot be replaced (a folder) fails and leaves nothing behind.
    std::filesystem::create_directory(dir / "taken");
    // The file inside makes the folder non-empty, so a rename can't replace it.
    test_support::write_file(dir / "taken" / "inside", "x");
    EXPECT_FALSE(save_document(dir / "taken", "text"));
    EXPECT_EQ(test_support::read_file(dir / "taken" / "inside"), "x");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    // The three entries are the saved file, its second name and the folder. A temporary file left
    // by the failed save would be a fourth; the file inside the folder is not counted because the
    // iteration does not descend.
    EXPECT_EQ(entries, 3u);
}

TEST(OpmlCorpus, RealDocuments) {
    std::size_t files = 0, read = 0;
    for (const char* folder : {"opml-listparser", "opml-opmlparser"}) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(test_support::data_path(folder))) {
            if (!e.is_regular_file() || e.path().filename() == "LICENSE") continue;
            ++files;
            auto parsed = parse_opml(test_support::read_file(e.path()));
            // A refusal is an acceptable result for a sample. The checks below apply to those that
            // parse.
            if (!parsed) continue;
            ++read;
            for (const auto& o : parsed->outlines) {
                EXPECT_FALSE(o.title.empty()) << e.path();
                EXPECT_TRUE(o.feed_url.starts_with("http")) << e.path();
            }
        }
    }
    // These lower bounds keep the test from passing without having checked anything, for example
    // with empty folders.
    EXPECT_GT(files, 10u);
    EXPECT_GT(read, 3u);
    auto feeds = parse_opml(test_support::read_file(test_support::data_path("opml-listparser/feeds.opml")));
    EXPECT_TRUE(feeds) << feeds.error().full();
    auto subscriptions = parse_opml(test_support::read_file(test_support::data_path("opml-opmlparser/mySubscriptions.opml")));
    ASSERT_TRUE(subscriptions) << subscriptions.error().full();
    // Adds both counts, so the check holds however the 13 outlines divide into imported and
    // skipped.
    EXPECT_EQ(subscriptions->outlines.size() + subscriptions->skipped, 13u);
    // Link outlines ("url", not "xmlUrl") name no feed.
    auto links = parse_opml(test_support::read_file(test_support::data_path("opml-opmlparser/digitalPodcast.opml")));
    ASSERT_FALSE(links);
    EXPECT_EQ(links.error().full(), "OPML contains no importable podcast feeds (0 outlines skipped)");
}

} // namespace
