// Feed parsing speed on a generated 10 MiB RSS feed of about 3,400 items with HTML notes:
// the full parse, our XML reader alone over the same bytes, and a libxml2 xmlTextReader pass
// that only visits every node, as the reference. Also the notes converter on a 50 KiB note.

#include <benchmark/benchmark.h>

#include <libxml/xmlreader.h>

#include <fmt/format.h>

#include "feed/feed.hpp"
#include "feed/notes.hpp"
#include "feed/xml_reader.hpp"

namespace {

// Measures how fast podcast feeds are read by running three readers over the same generated RSS
// document, so their bytes per second can be compared directly, and by timing the notes converter
// alone. Notes are made here from a repeated HTML block of about 240 bytes, so a target of 2380
// gives ten blocks and a text slightly over the target. The feed wraps such notes in items until
// it nears 10 MiB, and it is built on first use and kept for later calls. That first call is made
// before the timed loop, so building the input is not measured.
std::string notes_html(int i, std::size_t target) {
    std::string s;
    while (s.size() < target) {
        s += fmt::format(
            "<p>In part {} we walk the <b>old road</b> &amp; talk about maps, weather and "
            "<a href=\"https://example.com/links/{}\">the long list of places</a> we missed.</p>"
            "<ul><li>First stop: the bridge</li><li>Second stop: the hill&nbsp;top</li></ul><br/>",
            i, s.size());
    }
    return s;
}

// The static local is filled once and then shared, because the benchmark library may call a
// benchmark function several times while it looks for an iteration count.
const std::string& big_feed() {
    static const std::string feed = [] {
        std::string s =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
            "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\" "
            "xmlns:podcast=\"https://podcastindex.org/namespace/1.0\" "
            "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">\n<channel>\n"
            "<title>Benchmark Show</title><description>A show</description><language>en</language>"
            "<itunes:author>Someone</itunes:author><itunes:image href=\"https://example.com/cover.jpg\"/>\n";
        // The size is tested before an item is added, so the last one can pass the target by about
        // 3 KB. The 4096 bytes held back cover that and the closing tags.
        const std::size_t target = 10 * 1024 * 1024 - 4096;
        int i = 0;
        while (s.size() < target) {
            std::string notes = notes_html(i, 2380);
            s += fmt::format(
                "<item>\n<title>Episode {0}: a walk</title>\n<guid isPermaLink=\"false\">guid-{0}</guid>\n"
                "<pubDate>Tue, 05 Mar 2024 14:30:00 +0100</pubDate>\n<itunes:duration>1:02:03</itunes:duration>\n"
                "<itunes:explicit>false</itunes:explicit><itunes:episodeType>full</itunes:episodeType>\n"
                "<description><![CDATA[{1}]]></description>\n"
                "<enclosure url=\"https://cdn.example.com/audio/{0}.mp3\" length=\"12345678\" type=\"audio/mpeg\"/>\n"
                "<itunes:image href=\"https://example.com/art/{0}.jpg\"/>\n"
                "<podcast:transcript url=\"https://example.com/t/{0}.vtt\" type=\"text/vtt\"/>\n"
                "<podcast:chapters url=\"https://example.com/c/{0}.json\" type=\"application/json+chapters\"/>\n"
                "</item>\n",
                i, notes);
            ++i;
        }
        s += "</channel>\n</rss>\n";
        // The document must stay within feed::max_feed_bytes: a longer one is replaced by the
        // empty string, and the three feed benchmarks would then have nothing to read.
        if (s.size() > feed::max_feed_bytes) s.resize(0);
        return s;
    }();
    return feed;
}

void BM_ParseFeed(benchmark::State& state) {
    const std::string& doc = big_feed();
    std::size_t episodes = 0;
    for (auto _ : state) {
        auto parsed = feed::parse_feed(doc, "https://example.com/feed.xml");
        if (!parsed) state.SkipWithError(parsed.error().full().c_str());
        else episodes = parsed->episodes.size();
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["episodes"] = static_cast<double>(episodes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_XmlReaderOnly(benchmark::State& state) {
    const std::string& doc = big_feed();
    for (auto _ : state) {
        xml::Reader r(doc);
        std::size_t events = 0;
        for (;;) {
            auto e = r.next();
            // A failed read ends the pass just as the End event does, and neither is counted.
            if (!e || e->kind == xml::EventKind::End) break;
            ++events;
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_Libxml2VisitOnly(benchmark::State& state) {
    const std::string& doc = big_feed();
    for (auto _ : state) {
        xmlTextReaderPtr r = xmlReaderForMemory(doc.data(), static_cast<int>(doc.size()), "feed.xml", "UTF-8", XML_PARSE_NONET);
        // xmlTextReaderRead returns 1 for a node, 0 at the end and -1 on an error, so the loop
        // stops on both of the latter. Creating and freeing the reader are part of the measured
        // time.
        std::size_t nodes = 0;
        while (xmlTextReaderRead(r) == 1) ++nodes;
        xmlFreeTextReader(r);
        benchmark::DoNotOptimize(nodes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_HtmlToText50KiB(benchmark::State& state) {
    static const std::string note = notes_html(7, 50 * 1024);
    for (auto _ : state) {
        auto text = notes::html_to_text(note);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * note.size()));
}

BENCHMARK(BM_ParseFeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlReaderOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2VisitOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlToText50KiB)->Unit(benchmark::kMicrosecond);

} // namespace
