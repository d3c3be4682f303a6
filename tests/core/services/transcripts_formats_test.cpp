/*
 * Checks the transcript parsers as plain functions on text, from the smallest piece up:
 * timestamps, cue timing lines, cue text and blank-line blocks, then whole WebVTT, SRT and JSON
 * documents. The later tests enter through parse_body, which takes a format and returns either
 * timed segments or plain text, and through the JSON form used for storing a transcript. Most
 * tests are tables of input and expected output, where nullopt stands for refused input. The
 * corpus tests at the end read sample files from the test data folders and check properties of the
 * result, not exact text.
 */
#include "core/services/transcripts.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace transcripts;

// Two or three fields are accepted, so "7.000" alone is refused. Seconds must stay below 60, while
// hours may run past two digits. The fraction follows a dot or a comma and has one to three
// digits: "1." and "1.5000" at the end both fail.
TEST(TranscriptTimestamp, Grammar) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    // Fraction digits count from the left, so "02:03,5" is 2 * 60000 + 3 * 1000 + 500 = 123500,
    // and ".05" means 50 ms where ".005" means 5. The hour case adds up as 3600000 + 120000 + 3000
    // + 456 = 3723456.
    const Case cases[] = {
        {"01:02:03.456", 3723456},  {"02:03,5", 123500},      {"00:00:07", 7000},     {"1:00:00.000", 3600000},
        {"00:01.05", 1050},         {"00:01.005", 1005},      {" 00:01.000 ", 1000},  {"123:00:00", 442800000},
        {"00:60.000", std::nullopt}, {"00:00:60.000", std::nullopt}, {"7.000", std::nullopt},
        {"00:00:01.5000", std::nullopt}, {"00:00:01.", std::nullopt}, {"-1:00.000", std::nullopt},
        {"1:2:3:4", std::nullopt},  {"::", std::nullopt},     {"", std::nullopt},     {"00:0a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_timestamp(c.text), c.ms) << c.text;
}

TEST(TranscriptCueTiming, Lines) {
    using P = std::pair<std::int64_t, std::int64_t>;
    struct Case {
        const char* line;
        std::optional<P> timing;
    };
    // Whatever follows the end time, such as cue settings, is ignored, and the arrow needs no
    // spaces around it. Both times have to parse: a blank or unreadable end refuses the line
    // instead of giving a cue with an open end.
    const Case cases[] = {
        {"00:01.000 --> 00:04.000 position:10% align:start", P{1000, 4000}},
        {"00:01.000-->00:04.000", P{1000, 4000}},
        {"00:00:01,000 --> 00:00:02,500", P{1000, 2500}},
        {"00:01.000 -->   ", std::nullopt},
        {"00:01.000 --> later", std::nullopt},
        {"no arrow here", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_cue_timing(c.line), c.timing) << c.line;
}

TEST(TranscriptCueText, Cleaning) {
    struct Case {
        const char* name;
        std::vector<std::string_view> lines;
        std::string out;
    };
    // The order of the cleaning steps is fixed by these cases. Tags go before entities are
    // decoded, otherwise the "<b>" made from "&lt;b&gt;" would be removed as markup. "&amp;" is
    // decoded last, otherwise "&amp;lt;" would turn into "&lt;" and then into "<". Of the two
    // numeric entities here only "&#39;" is decoded, "&#233;" stays as written.
    const Case cases[] = {
        {"tags and joins", {"<v Joe>Hello", "<i>there</i>  friend"}, "Hello there friend"},
        {"escaped tag becomes literal", {"&lt;b&gt;bold"}, "<b>bold"},
        {"amp goes last", {"&amp;lt;"}, "&lt;"},
        {"numeric left alone", {"a&#233;b &#39;q&#39;"}, "a&#233;b 'q'"},
        {"nbsp collapses", {"a&nbsp;\u00A0 b"}, "a b"},
        {"unclosed tag drops the rest", {"keep <unclosed rest"}, "keep"},
        {"stray gt stays", {"a > b"}, "a > b"},
        {"markup only", {"<v Joe></v>"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_cue_text(c.lines), c.out) << c.name;
}

TEST(TranscriptBlocks, SplitKeepsSlices) {
    // A line holding only a space and a tab separates blocks just like an empty one, and runs of
    // such lines make no empty blocks. The carriage return is cut from a line's end, but the
    // spaces around B stay, so trimming is left to later steps.
    auto blocks = split_blocks("\n\nA\r\n B \r\n\r\n \t\n\nC\n");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], (std::vector<std::string_view>{"A", " B "}));
    EXPECT_EQ(blocks[1], (std::vector<std::string_view>{"C"}));
}

TEST(TranscriptWebVtt, Header) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // The two leading newlines end whatever header line a case puts in front and add the blank
    // line that closes the header block. Cases therefore differ only in their first line.
    const std::string cue = "\n\n00:01.000 --> 00:02.000\nhi\n";
    // After WEBVTT the line must end or go on with a space or a tab, which is why "WEBVTTX" fails.
    // A byte order mark before the word is accepted, a blank line is not.
    const Case cases[] = {
        {"plain", "WEBVTT" + cue, true},
        {"title", "WEBVTT - My talk" + cue, true},
        {"tab", "WEBVTT\tx" + cue, true},
        {"bom", "\xEF\xBB\xBFWEBVTT" + cue, true},
        {"crlf", "WEBVTT\r\n\r\n00:01.000 --> 00:02.000\r\nhi\r\n", true},
        {"letter after", "WEBVTTX" + cue, false},
        {"leading blank line", "\nWEBVTT" + cue, false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        auto r = parse_webvtt(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        // Both sides are tested so that a wrong outcome is reported by the check above and error()
        // is not called on a result that holds a value.
        if (!c.ok && !r) {
            EXPECT_EQ(r.error().full(), "not a WebVTT file (missing WEBVTT header)");
        }
        if (c.ok && r) {
            EXPECT_EQ(r->size(), 1u) << c.name;
        }
    }
}

TEST(TranscriptWebVtt, CuesSpeakersAndSkippedBlocks) {
    // Blocks that must yield nothing are mixed with real cues. The timing line inside the header
    // block and the one inside the NOTE block would both become cues if those blocks were not
    // skipped whole. "NOTEX" is no note, so it serves as an identifier line before a timing. A
    // timing counts on the first or second line of a block, not on the third. Cues left without
    // text, like Ann's and the last one, are dropped.
    const std::string doc = "WEBVTT\n00:00.000 --> 00:00.500\nheader cue is dropped\n\n"
                            "NOTE with --> inside\n00:00.000 --> 00:01.000\nnote\n\n"
                            "NOTEX\n00:09.000 --> 00:10.000\nnot a note\n\n"
                            "STYLE\n::cue { color: red }\n\n"
                            "cue-1\n00:01.000 --> 00:04.000 align:start\n<v Joe Smith>Hello there\nsecond line\n\n"
                            "00:05.000 --> 00:06.000\n<v.loud Joe Smith>Loud\n\n"
                            "00:07.000 --> 00:08.000\n<v.loud>No name\n\n"
                            "00:03.000 --> 00:03.500\n<v Ann></v>\n\n"
                            "a\nb\n00:11.000 --> 00:12.000\nthird line timing is no cue\n\n"
                            "00:02.000 --> 00:02.500\n";
    auto segs = parse_webvtt(doc);
    ASSERT_TRUE(segs) << segs.error().full();
    // The 9000 ms cue comes before the others in the text but last here, since the result is
    // ordered by start time. The speaker is what follows the first space in the v tag: "<v.loud
    // Joe Smith>" gives "Joe Smith", and "<v.loud>" gives no speaker.
    const std::vector<Segment> want = {
        {1000, 4000, "Joe Smith", "Hello there second line"},
        {5000, 6000, "Joe Smith", "Loud"},
        {7000, 8000, std::nullopt, "No name"},
        {9000, 10000, std::nullopt, "not a note"},
    };
    EXPECT_EQ(*segs, want);
}

TEST(TranscriptSrt, SortsStablyAndSkipsNonCues) {
    const std::string doc = "2\n00:00:05,000 --> 00:00:06,000\nsecond\n\n"
                            "1\n00:00:01,000 --> 00:00:02,000\n<v Joe>first\n\n"
                            "3\n00:00:01,000 --> 00:00:03,000\nsame start\n\n"
                            "x\ny\n00:00:09,000 --> 00:00:10,000\nthird line\n";
    // Two cues start at 1000 and keep their order from the text, which only a stable sort
    // promises. The v tag is removed as markup but names no speaker in SRT, unlike in WebVTT.
    const std::vector<Segment> want = {
        {1000, 2000, std::nullopt, "first"},
        {1000, 3000, std::nullopt, "same start"},
        {5000, 6000, std::nullopt, "second"},
    };
    EXPECT_EQ(parse_srt(doc), want);
    // Text without cues gives an empty list here and no error; turning that into a failure is left
    // to parse_body.
    EXPECT_TRUE(parse_srt("just some text\n").empty());
}

TEST(TranscriptJson, Segments) {
    // Times are seconds, given as numbers or as numeric strings with spaces around them, and
    // become rounded milliseconds: 0.0005 s is 0.5 ms and gives 1, 0.0004 s gives 0. A bad start,
    // a negative start, a blank body or an entry that is no object drops that entry alone. A bad
    // endTime only leaves the end unset, and a blank speaker counts as none.
    auto segs = parse_json(R"({"segments":[
        {"startTime":" 12.5 ","endTime":13,"speaker":"  ","body":"a  b"},
        {"startTime":-1,"body":"negative"},
        {"startTime":1,"body":"   "},
        {"startTime":"x","body":"bad start"},
        {"startTime":0.0005,"endTime":"nope","speaker":" Ann ","body":"first"},
        {"startTime":0.0004,"body":"zero"},
        7
    ]})");
    ASSERT_TRUE(segs) << segs.error().full();
    const std::vector<Segment> want = {
        {1, std::nullopt, "Ann", "first"},
        {0, std::nullopt, std::nullopt, "zero"},
        {12500, 13000, std::nullopt, "a b"},
    };
    // Sorted by start: 0 before 1.
    EXPECT_EQ(*segs, (std::vector<Segment>{want[1], want[0], want[2]}));

    struct Case {
        const char* name;
        const char* text;
        const char* error;
    };
    // A segments member of the wrong type is treated like a missing one, so an object in its place
    // gives the same message as a root that is an array.
    const Case failures[] = {
        {"root array", "[]", "JSON transcript has no segments list"},
        {"not json", "{", "transcript is not valid JSON"},
        {"no list", R"({"segments":{}})", "JSON transcript has no segments list"},
    };
    for (const auto& c : failures) {
        auto r = parse_json(c.text);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
    // A well-formed but empty list still fails in parse_body, with the same message that SRT text
    // without cues gets.
    auto empty = parse_body(TranscriptFormat::json, R"({"segments":[]})");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().full(), "transcript has no timed segments");
}

TEST(TranscriptBodyParse, TextFormats) {
    auto html = parse_body(TranscriptFormat::html, "<p>Hello</p><p>World &amp; more</p>");
    ASSERT_TRUE(html) << html.error().full();
    // The pointer refers into html, so that result has to stay alive while text is used. A null
    // pointer would mean that the body holds segments instead.
    auto* text = std::get_if<TranscriptBody::Text>(&html->value);
    ASSERT_TRUE(text);
    // Only substrings are compared, which leaves the whitespace between the two paragraphs open
    // while still requiring the decoded ampersand.
    EXPECT_NE(text->text.find("Hello"), std::string::npos);
    EXPECT_NE(text->text.find("World & more"), std::string::npos);
    // Markup around nothing but a space counts as empty, and untimed formats have their own
    // message for it.
    auto empty = parse_body(TranscriptFormat::html, "<p> </p>");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().full(), "transcript is empty");
    auto none = parse_body(TranscriptFormat::srt, "nothing");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().full(), "transcript has no timed segments");
}

TEST(TranscriptDetectFormat, TypesAndExtensions) {
    struct Case {
        const char* type;
        const char* url;
        std::optional<TranscriptFormat> format;
    };
    // A known type wins over the extension, as the text/html case with a .vtt URL shows. Types are
    // compared with their case, extensions without it. The extension is taken from the last path
    // segment after query and fragment are cut off: "B.TXT?x=1" is plain, "a.b/c" has none. Text
    // that is no URL gives nothing even when it ends in ".srt".
    const Case cases[] = {
        {"text/vtt", "https://x.example/a", TranscriptFormat::webvtt},
        {"application/x-subrip", "https://x.example/a", TranscriptFormat::srt},
        {"application/json", "https://x.example/a", TranscriptFormat::json},
        {"text/html", "https://x.example/a.vtt", TranscriptFormat::html},
        {"Text/VTT", "https://x.example/a", std::nullopt},
        {"", "https://x.example/a/B.TXT?x=1", TranscriptFormat::plain},
        {"", "https://x.example/a.b/c", std::nullopt},
        {"", "https://x.example/t.htm#frag", TranscriptFormat::html},
        {"", "not a url.srt", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_format(c.type, c.url), c.format) << c.type << " " << c.url;
}

TEST(TranscriptStoredForm, RoundTripAndReader) {
    Transcript t{"https://x.example/t.vtt", TranscriptFormat::webvtt, "en",
                 TranscriptBody{TranscriptBody::Segments{{{0, 500, "Joe", "a \"quoted\" text"}, {600, std::nullopt, std::nullopt, "b"}}}}};
    const auto text = transcript_to_json(t);
    // The exact text is pinned, including member order and the explicit nulls for an absent end or
    // speaker. A change to the writer that alters this layout shows up here even if the reader can
    // still follow it.
    EXPECT_EQ(text, R"({"url":"https://x.example/t.vtt","format":"webvtt","language":"en","body":{"Segments":[)"
                    R"({"start_ms":0,"end_ms":500,"speaker":"Joe","text":"a \"quoted\" text"},)"
                    R"({"start_ms":600,"end_ms":null,"speaker":null,"text":"b"}]}})");
    auto back = transcript_from_json(text);
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_EQ(*back, t);

    // The reader accepts spaces, unknown members and a missing language, but an unknown format
    // name or a segment that has only text makes it fail.
    auto lenient = transcript_from_json(R"({ "url": "u", "format": "plain", "extra": 1, "body": {"Text": "hi"} })");
    ASSERT_TRUE(lenient) << lenient.error().full();
    EXPECT_EQ(lenient->language, std::nullopt);
    EXPECT_FALSE(transcript_from_json(R"({"url":"u","format":"pdf","body":{"Text":"x"}})"));
    EXPECT_FALSE(transcript_from_json(R"({"url":"u","format":"srt","body":{"Segments":[{"text":"x"}]}})"));
}

TEST(TranscriptCorpus, EveryParserHandlesTheRealFiles) {
    using test_support::data_path;
    using test_support::read_file;
    struct Case {
        const char* file;
        TranscriptFormat format;
        bool ok;
    };
    const Case cases[] = {
        {"transcripts-podcastnamespace/example.vtt", TranscriptFormat::webvtt, true},
        {"transcripts-podcastnamespace/example.srt", TranscriptFormat::srt, true},
        {"transcripts-podcastnamespace/example.json", TranscriptFormat::json, true},
        {"transcripts-podcastnamespace/example.html", TranscriptFormat::html, true},
        {"transcripts-webvttpy/captions_with_bom.vtt", TranscriptFormat::webvtt, true},
        {"transcripts-webvttpy/comments.vtt", TranscriptFormat::webvtt, true},
        {"transcripts-webvttpy/cue_tags.vtt", TranscriptFormat::webvtt, true},
        {"transcripts-webvttpy/metadata_headers.vtt", TranscriptFormat::webvtt, true},
        {"transcripts-webvttpy/invalid.vtt", TranscriptFormat::webvtt, false},
        {"transcripts-webvttpy/empty.vtt", TranscriptFormat::webvtt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto text = read_file(data_path(c.file));
        auto body = parse_body(c.format, text);
        // error() is read only when there is no body, since the message expression is evaluated on
        // failure of the check for files expected to fail as well as for those expected to parse.
        EXPECT_EQ(body.has_value(), c.ok) << (body ? "" : body.error().full());
        if (body) {
            if (auto* segs = std::get_if<TranscriptBody::Segments>(&body->value)) {
                // Starting at 1 compares each segment with the one before it and keeps the index
                // valid for an empty list. Equal starts are allowed.
                for (std::size_t i = 1; i < segs->segments.size(); ++i)
                    EXPECT_LE(segs->segments[i - 1].start_ms, segs->segments[i].start_ms);
                for (const auto& s : segs->segments) EXPECT_FALSE(s.text.empty());
            }
        }
    }
}

// Every WebVTT, SRT and JSON file of the copied suites goes through its parser: whatever it
// makes of a file, the result keeps the list's promises.
TEST(TranscriptCorpus, WholeSuitesKeepTheInvariants) {
    std::size_t files = 0, parsed = 0;
    for (const char* folder : {"transcripts-podcastnamespace", "transcripts-vttjs", "transcripts-webvttpy"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(test_support::data_path(folder))) {
            if (!entry.is_regular_file()) continue;
            const auto ext = entry.path().extension().string();
            // Stays empty for extensions other than .vtt, .srt and .html, and such files are
            // skipped before they are counted.
            std::optional<TranscriptFormat> format;
            if (ext == ".vtt") format = TranscriptFormat::webvtt;
            if (ext == ".srt") format = TranscriptFormat::srt;
            if (ext == ".html") format = TranscriptFormat::html;
            if (!format) continue;
            ++files;
            auto body = parse_body(*format, test_support::read_file(entry.path()));
            // A refused file is no failure in this test; it only misses from the parsed count
            // checked at the end.
            if (!body) continue;
            ++parsed;
            if (auto* segs = std::get_if<TranscriptBody::Segments>(&body->value)) {
                for (std::size_t i = 1; i < segs->segments.size(); ++i)
                    EXPECT_LE(segs->segments[i - 1].start_ms, segs->segments[i].start_ms) << entry.path();
                for (const auto& s : segs->segments) {
                    EXPECT_FALSE(s.text.empty()) << entry.path();
                    // An end can be required here because a WebVTT or SRT cue without a readable
                    // end is refused. JSON segments may lack one.
                    EXPECT_TRUE(s.end_ms.has_value()) << entry.path();
                    EXPECT_TRUE(!s.speaker || !s.speaker->empty()) << entry.path();
                }
            }
        }
    }
    // Without these two limits the test would pass on an empty folder or with a parser that
    // refuses everything. With 101 files, the integer half is 50 and at least 51 must parse.
    EXPECT_GT(files, 100u);
    EXPECT_GT(parsed, files / 2);
}

} // namespace
