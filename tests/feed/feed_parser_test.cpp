/*
 * Builds feed documents as strings, parses them and compares the show, its episodes or the error
 * text with what is expected. Many table rows hold only a fragment, which rss() and item() wrap
 * into a full document and one_episode() reduces to a single parsed episode. An item needs a title
 * and a usable enclosure or it is skipped, and a feed left with no episodes is an error, so
 * fragments that test something else get the shared audio enclosure appended. Relative addresses
 * resolve against base_url unless an xml:base is in scope.
 */
#include "feed/feed.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {

using feed::ParsedEpisode;
using feed::ParsedFeed;

// The path has a folder so that relative addresses show which base was used: media/x lands under
// /podcast/, while ../media/x lands beside it.
constexpr const char* base_url = "https://example.com/podcast/feed.xml";
// The smallest usable enclosure. Its address is also the expected publisher id wherever a row
// gives no usable guid.
constexpr const char* audio = "<enclosure url=\"https://cdn.example.com/a.mp3\" type=\"audio/mpeg\" length=\"1\"/>";

// An RSS document; `channel` goes before the items.
std::string rss(std::string_view items, std::string_view channel = "<title>Show</title>") {
    // The prefixes declared on this root are the only ones a fragment may use as known namespaces.
    // A caller that passes its own channel text replaces the default title and must supply one, or
    // the feed is refused.
    return fmt::format(
        "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\" "
        "xmlns:podcast=\"https://podcastindex.org/namespace/1.0\" "
        "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<channel>{}{}</channel></rss>",
        channel, items);
}

std::string item(std::string_view inner) { return fmt::format("<item>{}</item>", inner); }

// Parses one RSS item (with a title unless it brings its own) and returns its episode.
ParsedEpisode one_episode(std::string_view inner) {
    std::string body(inner);
    // The search text also matches the end of a prefixed title tag. A row with only an itunes
    // title therefore gets no plain title, which would win over it and hide what the row tests.
    if (body.find("title>") == std::string::npos) body = "<title>E</title>" + body;
    auto parsed = feed::parse_feed(rss(item(body)), base_url);
    EXPECT_TRUE(parsed) << parsed.error().full();
    // Returns an empty episode after recording the failure, so the caller's comparisons still run
    // instead of indexing an empty list.
    if (!parsed || parsed->episodes.size() != 1) {
        ADD_FAILURE() << "expected one episode";
        return {};
    }
    return parsed->episodes[0];
}

TEST(FeedParser, RealisticRssWithItunesAndPodcastNamespaces) {
    // The document places competing values side by side: two show images, a description and a
    // summary, short and long notes, chapters in two formats, and a transcript given twice. The
    // expectations below fix which of each pair wins.
    const std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"
     xmlns:podcast="https://podcastindex.org/namespace/1.0"
     xmlns:content="http://purl.org/rss/1.0/modules/content/"
     xmlns:atom="http://www.w3.org/2005/Atom">
  <channel>
    <atom:link href="https://example.com/podcast/feed.xml" rel="self" type="application/rss+xml"/>
    <title>The Long Walk</title>
    <link>https://example.com/</link>
    <language>en-gb </language>
    <description><![CDATA[<p>Walking <b>slowly</b> &amp; talking.</p><p>Weekly.</p>]]></description>
    <itunes:author>  Ann   Walker
      and Bo </itunes:author>
    <itunes:summary>ignored: a description exists</itunes:summary>
    <image><url>https://example.com/rss-image.png</url><title>x</title></image>
    <itunes:image href="https://example.com/cover.jpg"/>
    <itunes:category text="Society &amp; Culture"/>
    <item>
      <title>Episode 2: Hills</title>
      <itunes:title>Hills</itunes:title>
      <guid isPermaLink="false">ep-2</guid>
      <pubDate>Tue, 05 Mar 2024 14:30:00 +0100</pubDate>
      <itunes:duration>1:02:03</itunes:duration>
      <description>short</description>
      <content:encoded><![CDATA[<p>Long notes with a <a href="https://example.com/map">map</a>.</p>]]></content:encoded>
      <enclosure url="media/ep2.mp3?x=1&amp;y=2" length="123" type="audio/mpeg"/>
      <itunes:image href="art/ep2.jpg"/>
      <podcast:transcript url="https://example.com/ep2.vtt" type="text/vtt" language=" en " rel="captions"/>
      <podcast:transcript url="https://example.com/ep2.srt" type="application/x-subrip"/>
      <podcast:transcript url="https://example.com/ep2.vtt" type="text/vtt"/>
      <podcast:chapters url="https://example.com/ep2.html" type="text/html"/>
      <podcast:chapters url="https://example.com/ep2.json" type="application/json+chapters"/>
    </item>
    <item>
      <title>Episode 1</title>
      <enclosure url="https://example.com/ep1.m4a" type="audio/x-m4a; codecs=mp4a"/>
      <itunes:duration>90.5</itunes:duration>
    </item>
    <item>
      <title>A video</title>
      <enclosure url="https://example.com/v.mp4" type="video/mp4"/>
    </item>
  </channel>
</rss>
)";
    auto parsed = feed::parse_feed(doc, base_url);
    ASSERT_TRUE(parsed) << parsed.error().full();
    const ParsedFeed& f = *parsed;
    EXPECT_EQ(f.title, "The Long Walk");
    // The show description is reduced to plain text: tags go, a paragraph end becomes a line
    // break, and the entity inside the CDATA is decoded as HTML.
    EXPECT_EQ(f.description, "Walking slowly & talking.\nWeekly.");
    // Runs of blanks and line breaks inside the name shrink to one space.
    EXPECT_EQ(f.author, "Ann Walker and Bo");
    // The itunes image wins over the plain RSS image.
    EXPECT_EQ(f.artwork_url, "https://example.com/cover.jpg");
    // The video item has a title but no audio enclosure, so it is counted as skipped instead of
    // failing the feed.
    EXPECT_EQ(f.skipped_items, 1u);
    ASSERT_EQ(f.episodes.size(), 2u);

    const ParsedEpisode& e2 = f.episodes[0];
    EXPECT_EQ(e2.publisher_id, "ep-2");
    EXPECT_EQ(e2.title, "Episode 2: Hills");
    // Resolved against the folder of the feed address, with the XML entity in the query decoded to
    // a single ampersand.
    EXPECT_EQ(e2.enclosure_url, "https://example.com/podcast/media/ep2.mp3?x=1&y=2");
    EXPECT_EQ(e2.enclosure_type, "audio/mpeg");
    // 1:02:03 is 3723 seconds, stored as milliseconds.
    EXPECT_EQ(e2.duration_ms, 3'723'000);
    EXPECT_EQ(e2.published_at, "2024-03-05T13:30:00+00:00");
    // Episode notes keep their markup, unlike the show description, and the long encoded text
    // replaces the short description.
    EXPECT_EQ(e2.show_notes, "<p>Long notes with a <a href=\"https://example.com/map\">map</a>.</p>");
    EXPECT_EQ(e2.artwork_url, "https://example.com/podcast/art/ep2.jpg");
    // The chapters element with an HTML type comes first but is passed over for the JSON one.
    EXPECT_EQ(e2.chapters_url, "https://example.com/ep2.json");
    // Three transcript elements give two links, because a repeated address is dropped. The first
    // one is kept, and with it the language and rel that the repeat lacks.
    ASSERT_EQ(e2.transcript_links.size(), 2u);
    EXPECT_EQ(e2.transcript_links[0], (feed::TranscriptLink{"https://example.com/ep2.vtt", "text/vtt", "en", "captions"}));
    EXPECT_EQ(e2.transcript_links[1],
              (feed::TranscriptLink{"https://example.com/ep2.srt", "application/x-subrip", std::nullopt, std::nullopt}));
    // The language belongs to the channel and is copied, trimmed, to each episode; the second
    // episode is checked for it as well.
    EXPECT_EQ(e2.show_language, "en-gb");

    const ParsedEpisode& e1 = f.episodes[1];
    // Without a guid, the resolved enclosure address identifies the episode.
    EXPECT_EQ(e1.publisher_id, "https://example.com/ep1.m4a");
    // The codecs parameter is cut from the type.
    EXPECT_EQ(e1.enclosure_type, "audio/x-m4a");
    EXPECT_EQ(e1.duration_ms, 90'500);
    EXPECT_EQ(e1.published_at, std::nullopt);
    EXPECT_EQ(e1.show_notes, "");
    EXPECT_EQ(e1.show_language, "en-gb");
}

TEST(FeedParser, RealisticAtom) {
    // Addresses here are relative to the xml:base on the root, and the second entry sets one of
    // its own. The first entry's enclosures begin with one of an unusable type, so taking simply
    // the first link would fail.
    const std::string doc = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xml:base="https://atom.example.org/shows/">
  <title type="text">Atom &#38; Eve</title>
  <subtitle>Talk about &lt;b&gt;feeds&lt;/b&gt;</subtitle>
  <author><name>Eve</name></author>
  <icon>icon.png</icon>
  <logo>logo.png</logo>
  <updated>2024-01-02T00:00:00Z</updated>
  <entry>
    <title>First</title>
    <id>urn:uuid:1</id>
    <updated>2024-01-01T10:00:00Z</updated>
    <published>2024-01-01T09:00:00.5+02:00</published>
    <summary>Sum</summary>
    <content type="html">&lt;p&gt;Full&lt;/p&gt;</content>
    <link rel="alternate" href="https://atom.example.org/1"/>
    <link rel="enclosure" type="text/html" href="wrong.html"/>
    <link rel="enclosure" type="audio/ogg" href="ep/1.ogg" length="9"/>
    <link rel="enclosure" type="audio/mpeg" href="ep/1.mp3"/>
  </entry>
  <entry xml:base="https://other.example.net/x/">
    <title>Second</title>
    <updated>2024-01-03T00:00:00Z</updated>
    <link rel="enclosure" href="2.mp3"/>
  </entry>
</feed>
)";
    auto parsed = feed::parse_feed(doc, base_url);
    ASSERT_TRUE(parsed) << parsed.error().full();
    EXPECT_EQ(parsed->title, "Atom & Eve");
    // The subtitle serves as the description, and its escaped markup is removed like HTML tags.
    EXPECT_EQ(parsed->description, "Talk about feeds");
    EXPECT_EQ(parsed->author, "Eve"); // the text of author includes its name child
    // The logo wins although the icon stands before it.
    EXPECT_EQ(parsed->artwork_url, "https://atom.example.org/shows/logo.png");
    ASSERT_EQ(parsed->episodes.size(), 2u);
    const auto& a = parsed->episodes[0];
    EXPECT_EQ(a.publisher_id, "urn:uuid:1");
    // The published date wins over the updated one that precedes it. 09:00:00.5 at +02:00 becomes
    // 07:00:00.500 in UTC.
    EXPECT_EQ(a.published_at, "2024-01-01T07:00:00.500+00:00");
    EXPECT_EQ(a.show_notes, "<p>Full</p>");
    // The text/html link is passed over, and of the two audio links the first is taken.
    EXPECT_EQ(a.enclosure_url, "https://atom.example.org/shows/ep/1.ogg");
    EXPECT_EQ(a.enclosure_type, "audio/ogg");
    const auto& b = parsed->episodes[1];
    // The entry's own xml:base replaces the one on the root for everything inside the entry.
    EXPECT_EQ(b.enclosure_url, "https://other.example.net/x/2.mp3");
    EXPECT_EQ(b.enclosure_type, std::nullopt);
    // With no published date, the updated date is used.
    EXPECT_EQ(b.published_at, "2024-01-03T00:00:00+00:00");
    // With no id element, the enclosure address stands in, as in RSS.
    EXPECT_EQ(b.publisher_id, b.enclosure_url);
}

// Fixes which element wins when several could fill a field. A plain title beats a prefixed one in
// either order, and among plain titles or guids the last wins. For notes the first description
// stays, but encoded content replaces it and cannot be replaced by a later description. A content
// element counts even when it is empty and its prefix is undeclared, so it clears the notes.
TEST(FeedParser, EpisodeFieldPrecedence) {
    struct Case {
        const char* name;
        std::string inner;
        // A pointer to member lets one table check different string fields; each row names the
        // field it is about.
        std::string ParsedEpisode::*field;
        std::string expected;
    } cases[] = {
        {"plain title wins over prefixed before", "<itunes:title>P</itunes:title><title>T</title>", &ParsedEpisode::title, "T"},
        {"plain title wins over prefixed after", "<title>T</title><itunes:title>P</itunes:title>", &ParsedEpisode::title, "T"},
        {"prefixed title alone", "<itunes:title>P</itunes:title>", &ParsedEpisode::title, "P"},
        {"last plain title", "<title>A</title><title>B</title>", &ParsedEpisode::title, "B"},
        {"title trimmed", "<title>\n  T  \n</title>", &ParsedEpisode::title, "T"},
        {"title keeps nested markup text", "<title>a <b>bold</b> c</title>", &ParsedEpisode::title, "a bold c"},
        {"text from several events", "<title>x<![CDATA[ y ]]>&amp;<b>z</b>&#33;</title>", &ParsedEpisode::title, "x y &z!"},
        {"entities in title", "<title>&amp; caf&#233; caf&#xE9;</title>", &ParsedEpisode::title, "& caf\u00E9 caf\u00E9"},
        {"last guid", "<guid>a</guid><guid>b</guid>", &ParsedEpisode::publisher_id, "b"},
        {"no guid uses enclosure", "", &ParsedEpisode::publisher_id, "https://cdn.example.com/a.mp3"},
        {"blank guid uses enclosure", "<guid> </guid>", &ParsedEpisode::publisher_id, "https://cdn.example.com/a.mp3"},
        {"encoded replaces description", "<description>d</description><content:encoded>c</content:encoded>",
         &ParsedEpisode::show_notes, "c"},
        {"description after encoded ignored", "<content:encoded>c</content:encoded><description>d</description>",
         &ParsedEpisode::show_notes, "c"},
        {"empty media content clears notes", "<description>d</description><media:content url='x'/>",
         &ParsedEpisode::show_notes, ""},
        {"first description", "<description>d</description><itunes:summary>s</itunes:summary>",
         &ParsedEpisode::show_notes, "d"},
        {"cdata notes", "<description><![CDATA[<p>x</p>]]></description>", &ParsedEpisode::show_notes, "<p>x</p>"},
    };
    for (const auto& c : cases) {
        // The shared enclosure goes after the row's own elements, so it never comes between the
        // elements being compared.
        ParsedEpisode e = one_episode(c.inner + audio);
        EXPECT_EQ(e.*c.field, c.expected) << c.name;
    }
}

TEST(FeedParser, DatesDurationsAndEnclosures) {
    struct DateCase {
        const char* name;
        std::string inner;
        std::optional<std::string> published_at;
    } dates[] = {
        {"pubDate", "<pubDate>Tue, 05 Mar 2024 14:30:00 +0100</pubDate>", "2024-03-05T13:30:00+00:00"},
        {"bad pubDate clears", "<pubDate>Tue, 05 Mar 2024 14:30:00 +0100</pubDate><pubDate>soon</pubDate>", std::nullopt},
        {"updated fills only an empty date",
         "<pubDate>Tue, 05 Mar 2024 14:30:00 +0000</pubDate><updated>2025-01-01T00:00:00Z</updated>",
         "2024-03-05T14:30:00+00:00"},
        {"updated alone", "<updated>2025-01-01T00:00:00Z</updated>", "2025-01-01T00:00:00+00:00"},
        {"published replaces", "<pubDate>Tue, 05 Mar 2024 14:30:00 +0000</pubDate><published>2025-01-01T00:00:00Z</published>",
         "2025-01-01T00:00:00+00:00"},
        {"dc date is not read", "<dc:date>2025-01-01T00:00:00Z</dc:date>", std::nullopt},
    };
    // The last pubDate decides even when it cannot be read, so "soon" erases the good date before
    // it. A published element replaces an earlier date, while updated only fills an empty one.
    for (const auto& c : dates) EXPECT_EQ(one_episode(c.inner + audio).published_at, c.published_at) << c.name;

    struct DurationCase {
        const char* name;
        std::string inner;
        std::optional<std::int64_t> ms;
    } durations[] = {
        {"seconds", "<itunes:duration>3600</itunes:duration>", 3'600'000},
        {"trimmed", "<itunes:duration> 1:30 </itunes:duration>", 90'000},
        {"bad clears", "<itunes:duration>60</itunes:duration><itunes:duration>1 hour</itunes:duration>", std::nullopt},
    };
    // As with pubDate, a later unreadable duration erases an earlier good one: 60 followed by "1
    // hour" leaves none.
    for (const auto& c : durations) EXPECT_EQ(one_episode(c.inner + audio).duration_ms, c.ms) << c.name;

    // The first usable enclosure wins. One without an address, with an ftp address, with a user
    // name and password in it, or with a capitalised type is passed over so that the next can win.
    // A missing type and a generic octet stream are both accepted.
    struct EnclosureCase {
        const char* name;
        std::string inner;
        std::string url;
        std::optional<std::string> type;
    } enclosures[] = {
        {"type with parameters", "<enclosure url='https://e.com/a.mp3' type='audio/mpeg; charset=x'/>", "https://e.com/a.mp3", "audio/mpeg"},
        {"no type", "<enclosure url='https://e.com/a.mp3'/>", "https://e.com/a.mp3", std::nullopt},
        {"octet stream", "<enclosure url='https://e.com/a' type='application/octet-stream'/>", "https://e.com/a", "application/octet-stream"},
        {"first usable wins", "<enclosure url='https://e.com/1.mp3' type='audio/mpeg'/><enclosure url='https://e.com/2.mp3'/>",
         "https://e.com/1.mp3", "audio/mpeg"},
        {"bad first address lets second win",
         "<enclosure url='ftp://e.com/1.mp3' type='audio/mpeg'/><enclosure url='https://e.com/2.mp3' type='audio/aac'/>",
         "https://e.com/2.mp3", "audio/aac"},
        {"capitalised type ignored", "<enclosure url='https://e.com/1.mp3' type='Audio/MPEG'/><enclosure url='https://e.com/2.mp3'/>",
         "https://e.com/2.mp3", std::nullopt},
        {"relative resolves against feed", "<enclosure url='../media/a.mp3' type='audio/mpeg'/>",
         "https://example.com/media/a.mp3", "audio/mpeg"},
        {"xml:base in scope", "<enclosure xml:base='https://b.example/dir/' url='a.mp3'/>", "https://b.example/dir/a.mp3", std::nullopt},
        {"missing url attribute is unusable", "<enclosure type='audio/mpeg'/><enclosure url='https://e.com/2.mp3'/>",
         "https://e.com/2.mp3", std::nullopt},
        {"credentials refused", "<enclosure url='https://u:p@e.com/1.mp3'/><enclosure url='https://e.com/2.mp3'/>",
         "https://e.com/2.mp3", std::nullopt},
    };
    for (const auto& c : enclosures) {
        // No shared enclosure is added here, since it would compete with the ones under test. The
        // helper still supplies the title.
        ParsedEpisode e = one_episode(c.inner);
        EXPECT_EQ(e.enclosure_url, c.url) << c.name;
        EXPECT_EQ(e.enclosure_type, c.type) << c.name;
    }
}

TEST(FeedParser, TranscriptsChaptersAndNamespaces) {
    std::string many;
    // One link more than the limit of 16: numbers 0 to 15 are kept and number 16 is dropped
    // without an error.
    for (int i = 0; i < 17; ++i) many += fmt::format("<podcast:transcript url='https://e.com/{}.vtt'/>", i);
    auto e = one_episode(many + audio);
    ASSERT_EQ(e.transcript_links.size(), 16u);
    EXPECT_EQ(e.transcript_links[15].url, "https://e.com/15.vtt");
    // A missing transcript type is an empty string, while a missing language or rel is an absent
    // value.
    EXPECT_EQ(e.transcript_links[0].mime_type, "");

    e = one_episode("<podcast:transcript url=''/>" + std::string(audio));
    ASSERT_EQ(e.transcript_links.size(), 1u);
    // An empty reference resolves to the base address itself, so the link points at the feed
    // instead of being dropped.
    EXPECT_EQ(e.transcript_links[0].url, base_url);

    e = one_episode("<podcast:chapters url=' https://e.com/c.json '/>" + std::string(audio));
    // Blanks around the address are trimmed.
    EXPECT_EQ(e.chapters_url, "https://e.com/c.json");

    // A namespace is recognised by its address, whatever the prefix, and may be declared on the
    // element itself. Both http and https forms of the itunes address count, and trailing slashes
    // on the podcast addresses are ignored. An unprefixed element under a default itunes namespace
    // is not taken as an itunes one.
    struct NsCase {
        const char* name;
        std::string root_attrs;
        std::string element;
        bool recognised;
    } ns[] = {
        {"itunes http", "xmlns:i='http://www.itunes.com/dtds/podcast-1.0.dtd'", "<i:image href='https://e.com/i.jpg'/>", true},
        {"itunes https", "xmlns:i='https://www.itunes.com/dtds/podcast-1.0.dtd'", "<i:image href='https://e.com/i.jpg'/>", true},
        {"other uri", "xmlns:i='http://example.com/ns'", "<i:image href='https://e.com/i.jpg'/>", false},
        {"default namespace", "xmlns='http://www.itunes.com/dtds/podcast-1.0.dtd'", "<image href='https://e.com/i.jpg'/>", false},
        {"undeclared prefix", "", "<itunes:image href='https://e.com/i.jpg'/>", false},
        {"declared on the item", "", "<i:image xmlns:i='http://www.itunes.com/dtds/podcast-1.0.dtd' href='https://e.com/i.jpg'/>", true},
        {"podcast doc page with slash", "xmlns:p='https://github.com/Podcastindex-org/podcast-namespace/blob/main/docs/1.0.md/'",
         "<p:chapters url='https://e.com/i.jpg'/>", true},
        {"podcast ns uri", "xmlns:p='https://podcastindex.org/namespace/1.0//'", "<p:chapters url='https://e.com/i.jpg'/>", true},
        {"podcast lookalike", "xmlns:p='https://podcastindex.org/namespace/2.0'", "<p:chapters url='https://e.com/i.jpg'/>", false},
    };
    for (const auto& c : ns) {
        // Builds its own root instead of calling rss(), which already declares the itunes and
        // podcast prefixes and would spoil the undeclared-prefix row.
        std::string doc = fmt::format("<rss {}><channel><title>S</title><item><title>E</title>{}{}</item></channel></rss>",
                                      c.root_attrs, c.element, audio);
        auto parsed = feed::parse_feed(doc, base_url);
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().full();
        const auto& ep = parsed->episodes[0];
        // Each row uses either an image or a chapters element, so whichever field got filled shows
        // that the namespace was recognised.
        bool got = ep.artwork_url.has_value() || ep.chapters_url.has_value();
        EXPECT_EQ(got, c.recognised) << c.name;
    }
}

// Description, subtitle and summary compete by position: the first one with text wins, so a
// subtitle ahead of a description is taken and a blank description blocks nothing. The author
// elements also go by position. Artwork differs, because an itunes image beats the RSS image in
// either order, and the last usable itunes image wins.
TEST(FeedParser, ShowFields) {
    struct Case {
        const char* name;
        std::string channel;
        std::string title, description, author;
        std::optional<std::string> artwork;
    } cases[] = {
        {"summary when no description", "<title>S</title><itunes:summary>sum</itunes:summary>", "S", "sum", "", std::nullopt},
        {"description first", "<title>S</title><itunes:subtitle>sub</itunes:subtitle><description>d</description>", "S", "sub", "", std::nullopt},
        {"empty description does not block", "<title>S</title><description> </description><itunes:subtitle>sub</itunes:subtitle>", "S", "sub", "", std::nullopt},
        {"first author of three", "<title>S</title><managingEditor>m@e.com (M)</managingEditor><itunes:author>A</itunes:author>",
         "S", "", "m@e.com (M)", std::nullopt},
        {"dc creator", "<title>S</title><dc:creator>C</dc:creator>", "S", "", "C", std::nullopt},
        {"prefixed title fills only empty", "<itunes:title>P</itunes:title><title>T</title>", "T", "", "", std::nullopt},
        {"rss image url", "<title>S</title><image><url>img/a.png</url></image>", "S", "", "", "https://example.com/podcast/img/a.png"},
        {"itunes image beats rss image in either order",
         "<title>S</title><itunes:image href='https://e.com/it.jpg'/><image><url>https://e.com/rss.png</url></image>", "S", "", "",
         "https://e.com/it.jpg"},
        {"last itunes image", "<title>S</title><itunes:image href='https://e.com/1.jpg'/><itunes:image href='https://e.com/2.jpg'/>",
         "S", "", "", "https://e.com/2.jpg"},
        {"unusable itunes image ignored", "<title>S</title><itunes:image href='https://e.com/1.jpg'/><itunes:image href='ftp://x/2.jpg'/>",
         "S", "", "", "https://e.com/1.jpg"},
        {"item image is not show artwork", "<title>S</title>", "S", "", "", std::nullopt},
        {"notes of description become text", "<title>S</title><description>&lt;p&gt;a&lt;/p&gt;&lt;p&gt;b&lt;/p&gt;</description>",
         "S", "a\nb", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // The item carries its own image in every row, so each row also proves that episode
        // artwork does not become show artwork.
        auto parsed = feed::parse_feed(rss(item(std::string("<title>E</title><itunes:image href='https://e.com/ep.jpg'/>") + audio), c.channel), base_url);
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().full();
        EXPECT_EQ(parsed->title, c.title) << c.name;
        EXPECT_EQ(parsed->description, c.description) << c.name;
        EXPECT_EQ(parsed->author, c.author) << c.name;
        EXPECT_EQ(parsed->artwork_url, c.artwork) << c.name;
    }
}

// Each row must fail, and with the message for its own cause, because several causes could
// otherwise hide behind the general one about a missing title.
TEST(FeedParser, Failures) {
    // The title is closed at once, so the open elements are rss, channel and 62 more: 64 in all,
    // the deepest nesting allowed. One more makes 65.
    std::string deep = "<rss><channel><title>S</title>";
    for (int i = 0; i < 62; ++i) deep += "<x>";
    std::string deeper = deep + "<x>";
    // The number of closing tags must equal the number of opened x elements, 62 or 63. Otherwise
    // the document would be malformed as well as deep.
    auto close = [](std::string s, int n) {
        for (int i = 0; i < n; ++i) s += "</x>";
        return s + "</channel></rss>";
    };
    std::string ok_item = item(std::string("<title>E</title>") + audio);
    struct Case {
        const char* name;
        std::string doc;
        // Holds the whole error chain, including detail such as the byte position: in the
        // mismatched row, 5 characters of rss and 9 of channel put the wrong end tag at byte 14.
        // An empty text means that the wording is not fixed. The cut-off row drops 16 characters,
        // exactly the closing channel and rss tags.
        std::string message; // whole chain
    } cases[] = {
        {"no channel", "<rss><title>S</title></rss>", "feed is incomplete or has no title"},
        {"blank title", rss(ok_item, "<title> </title>"), "feed is incomplete or has no title"},
        {"cut off", rss(ok_item).substr(0, rss(ok_item).size() - 16), "feed is incomplete or has no title"},
        {"empty document", "", "feed is incomplete or has no title"},
        {"html root", "<html><body/></html>", "expected an RSS or Atom podcast feed"},
        {"unknown prefixed root", "<x:opml xmlns:x='u'/>", "expected an RSS or Atom podcast feed"},
        {"doctype", "<!DOCTYPE rss SYSTEM 'http://e.com/x.dtd'>" + rss(ok_item), "DTD declarations are not supported"},
        {"html page", "<!doctype html>\n<html><body>Not found</body></html>", "DTD declarations are not supported"},
        {"html entity", rss(item(std::string("<title>a&nbsp;b</title>") + audio)), "unsupported XML entity"},
        {"html entity in skipped element", rss(ok_item + "<foo>&eacute;</foo>"), "unsupported XML entity"},
        {"text after root", rss(ok_item) + " word", "text outside feed root"},
        {"text before root", "word" + rss(ok_item), "text outside feed root"},
        {"second root", rss(ok_item) + "<rss/>", "feed has multiple root elements"},
        {"only unplayable items",
         rss(item("<title>a</title>") + item("<title>v</title><enclosure url='https://e.com/v.mp4' type='video/mp4'/>") +
             item(std::string("<title> </title>") + audio)),
         "feed contains no playable audio episodes (3 items skipped)"},
        {"one unplayable item", rss(item("<title>a</title>")), "feed contains no playable audio episodes (1 item skipped)"},
        {"no items", rss(""), "feed contains no playable audio episodes (0 items skipped)"},
        {"mismatched tags", "<rss><channel></rss>", "invalid feed XML: end tag </rss> does not match <channel> at byte 14"},
        {"65 levels", close(deeper, 63), "feed XML nesting exceeds limit"},
        {"repeated attribute", rss(item(std::string("<title a='1' a='2'>E</title>") + audio)), "attribute a is repeated"},
        {"bad entity in a read attribute", rss(item("<title>E</title><enclosure url='https://e.com/&eacute;.mp3'/>")),
         "unrecognised entity reference &eacute;"},
        {"bad character reference", rss(item(std::string("<title>&#0;</title>") + audio)), "character reference &#0; names no character"},
        {"unresolvable xml:base", "<rss xml:base='http://[::1'><channel/></rss>", ""},
        {"bad base address", "", ""},
        {"too large", std::string(feed::max_feed_bytes + 1, ' '), "feed exceeds 10 MiB"},
    };
    for (const auto& c : cases) {
        // The base is chosen by the row's name, so renaming that row would silently give it the
        // good base.
        std::string_view base = std::string_view(c.name) == "bad base address" ? "not a url" : base_url;
        auto parsed = feed::parse_feed(c.doc, base);
        ASSERT_FALSE(parsed) << c.name;
        if (!c.message.empty()) {
            // Compares the full chain, so a changed inner cause fails the row even when the outer
            // message is the same.
            EXPECT_EQ(parsed.error().full(), c.message) << c.name;
        } else {
            // The row with a bad base has an empty document, which alone would give this very
            // message. Getting another one shows that the base itself was refused.
            EXPECT_NE(parsed.error().message(), "feed is incomplete or has no title") << c.name;
        }
    }
    auto bare = feed::parse_feed(rss(item(std::string("<title>Q & A</title>") + audio)), base_url);
    ASSERT_FALSE(bare);
    // Only the outer message is compared for a bare ampersand, leaving the wording of the detail
    // free.
    EXPECT_EQ(bare.error().message(), "invalid feed XML");

    // 64 open elements are accepted: this one fails only for having no items.
    auto sixty_four = feed::parse_feed(close(deep, 62), base_url);
    ASSERT_FALSE(sixty_four);
    // Reaching the complaint about missing items shows that the nesting check let all 64 levels
    // through.
    EXPECT_EQ(sixty_four.error().message(), "feed contains no playable audio episodes (0 items skipped)");
}

// Logo beats icon, an itunes image beats both of them in these rows, and of two icons the last
// wins. An entry counts as an episode only directly under the feed element, so the one inside a
// group adds nothing although it is complete.
TEST(FeedParser, AtomArtworkAndEntryPlacement) {
    struct Case {
        const char* name;
        std::string inside_feed;
        std::optional<std::string> artwork;
        std::size_t episodes;
    } cases[] = {
        {"logo beats a later icon", "<logo>https://e.com/logo.png</logo><icon>https://e.com/icon.png</icon>", "https://e.com/logo.png", 1},
        {"last icon", "<icon>https://e.com/1.png</icon><icon>https://e.com/2.png</icon>", "https://e.com/2.png", 1},
        {"itunes image beats logo",
         "<itunes:image xmlns:itunes='http://www.itunes.com/dtds/podcast-1.0.dtd' href='https://e.com/it.jpg'/>"
         "<logo>https://e.com/logo.png</logo>",
         "https://e.com/it.jpg", 1},
        {"relative logo resolves", "<logo>img/logo.png</logo>", "https://example.com/podcast/img/logo.png", 1},
        {"entry below another element is not an episode",
         "<group><entry><title>Deep</title><link rel='enclosure' href='https://e.com/d.mp3'/></entry></group>", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        // The row's elements stand before one playable entry, which keeps the feed valid and makes
        // the expected count 1 in every row.
        std::string doc = "<feed xmlns='http://www.w3.org/2005/Atom'><title>A</title>" + c.inside_feed +
                          "<entry><title>E</title><link rel='enclosure' href='https://e.com/e.mp3'/></entry></feed>";
        auto parsed = feed::parse_feed(doc, base_url);
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().full();
        EXPECT_EQ(parsed->artwork_url, c.artwork) << c.name;
        EXPECT_EQ(parsed->episodes.size(), c.episodes) << c.name;
    }
}

// Variations around the root that must not stop a feed from parsing. XML itself forbids white
// space before the declaration, yet it is accepted here. The prefixed row uses a namespace unknown
// to the parser, so its elements have to be matched by their names without the prefix.
TEST(FeedParser, AcceptedEnvelopes) {
    std::string ok_item = item(std::string("<title>E</title>") + audio);
    struct Case {
        const char* name;
        std::string doc;
    } cases[] = {
        {"bom", "\xEF\xBB\xBF" + rss(ok_item)},
        {"white space before declaration", " \r\n\t" + rss(ok_item)},
        {"comments and pis around root", "<!-- c -->" + rss(ok_item) + "<!-- d --><?pi x?>\n"},
        {"unprefixed atom in rss ignored", rss(ok_item + "<entry><title>x</title></entry>")},
        {"prefixed root", "<r:rss xmlns:r='u'><r:channel><r:title>S</r:title><r:item><r:title>E</r:title>"
                          "<r:enclosure url='https://e.com/a.mp3'/></r:item></r:channel></r:rss>"},
    };
    for (const auto& c : cases) {
        auto parsed = feed::parse_feed(c.doc, base_url);
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().full();
        // A count of exactly one also shows that the stray Atom entry inside the RSS channel is
        // not taken for an episode.
        EXPECT_EQ(parsed->episodes.size(), 1u) << c.name;
    }
}

} // namespace
