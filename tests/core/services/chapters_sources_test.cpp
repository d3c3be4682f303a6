/*
 * Checks the chapter functions that work on text and lists alone, without a store or a server.
 * Show notes are covered in two steps: HTML is reduced to plain lines, and timestamp lines become
 * a chapter list that is kept or dropped as a whole. A publisher's JSON file, the stored JSON form
 * and the lookup by playback position have their own tests. The last test runs the file parser
 * over sample files from the test data folder.
 */
#include "core/services/chapters.hpp"

#include "base/json.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace chapters;

// A line counts only if a time comes first, after an optional marker, with a title behind it. With
// hours given, minutes must stay below 60; without them they may run to three digits, so 123:45 is
// 123 * 60 + 45 = 7425 seconds, or 7425000 ms.
TEST(ChapterNotes, TimestampLineGrammar) {
    struct Case {
        const char* line;
        std::optional<TimestampLine> hit;
    };
    // A closing bracket may touch the title, but a bare time needs a space after it. The "am" and
    // "P.M." rows are refused as clock times, while "amazing start" passes because only the whole
    // word counts.
    const Case cases[] = {
        {"00:00 Intro", TimestampLine{0, "Intro"}},
        {"(05:10) Interview", TimestampLine{310000, "Interview"}},
        {"1:02:03 - Outro", TimestampLine{3723000, "Outro"}},
        {"- 12:34 Intro", TimestampLine{754000, "Intro"}},
        {"\u2022 [1:02:03] Outro", TimestampLine{3723000, "Outro"}},
        {"(12:34)Intro", TimestampLine{754000, "Intro"}},
        {"123:45 Long", TimestampLine{7425000, "Long"}},
        {"  \u2014 00:10 | Part \u2013 two ", TimestampLine{10000, "Part \u2013 two"}},
        {"12:34Intro", std::nullopt},
        {"12:34: Intro", std::nullopt},
        {"1234:56 Long", std::nullopt},
        {"10:30 am meeting", std::nullopt},
        {"10:30 P.M.", std::nullopt},
        {"10:30 amazing start", TimestampLine{630000, "amazing start"}},
        {"10:30.5 km", std::nullopt},
        {"10:30, then", std::nullopt},
        {"12:60 Wrong", std::nullopt},
        {"1:60:00 Wrong", std::nullopt},
        {"(12:34 Unclosed", std::nullopt},
        {"12:34", std::nullopt},
        {"-12:34 No space after marker", std::nullopt},
        {"123:45:00 Three-digit hours", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_timestamp_line(c.line), c.hit) << c.line;
}

// The walker keeps its place in TimestampLines, so a call resumes after the previous hit. Lines
// that don't match are passed over within one call, and an empty result marks the end of the text.
TEST(ChapterNotes, WalkerGivesOnlyTimestampLines) {
    TimestampLines lines("Welcome\n00:00 Intro\nnot one\n\n01:00 Main");
    EXPECT_EQ(next_timestamp_line(lines), (TimestampLine{0, "Intro"}));
    EXPECT_EQ(next_timestamp_line(lines), (TimestampLine{60000, "Main"}));
    EXPECT_EQ(next_timestamp_line(lines), std::nullopt);
}

// One broken rule discards the whole list, so a count of 0 stands for refused notes and not for
// one dropped entry.
TEST(ChapterNotes, ListRules) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::int64_t> duration;
        std::size_t chapters;
    };
    // The first start may lie at most 5 minutes in: 05:00 is 300000 ms and passes, 05:01 is 301000
    // ms and fails. Starts must strictly rise, and one alone is too few. A start at 45 minutes,
    // 2700000 ms, breaks a duration of 2400000 ms, but a duration of 0 sets no limit.
    const Case cases[] = {
        {"two", "00:00 Intro\n10:00 Main", std::nullopt, 2},
        {"single", "00:00 Intro", std::nullopt, 0},
        {"starts late", "05:01 A\n10:00 B", std::nullopt, 0},
        {"five minutes is fine", "05:00 A\n10:00 B", std::nullopt, 2},
        {"not increasing", "00:00 A\n10:00 B\n05:00 C", std::nullopt, 0},
        {"equal starts", "00:00 A\n00:00 B", std::nullopt, 0},
        {"past the duration", "00:00 A\n45:00 B", 40 * 60000, 0},
        {"within the duration", "00:00 A\n45:00 B", 50 * 60000, 2},
        {"zero duration lifts it", "00:00 A\n45:00 B", 0, 2},
    };
    for (const auto& c : cases) {
        auto list = chapters_from_notes(c.text, c.duration);
        EXPECT_EQ(list.size(), c.chapters) << c.name;
        for (const auto& ch : list) {
            EXPECT_EQ(ch.source, ChapterSource::notes);
            EXPECT_FALSE(ch.url);
        }
    }
}

// The line break inside the href value sits within a tag and must not split the line. Tag names
// match in either case, pieces are trimmed, and blank pieces are dropped.
TEST(ChapterNotes, PlainLinesSplitAtBreaksOutsideTags) {
    EXPECT_EQ(plain_note_lines("<p>00:00 Intro<br>05:00 Main<BR/>  </p>\n<a href=\"x\n y\">10:00 End</a>"),
              "00:00 Intro\n05:00 Main\n10:00 End");
    EXPECT_EQ(plain_note_lines("one\r\ntwo\n\n  three  "), "one\ntwo\nthree");
    EXPECT_EQ(plain_note_lines(""), "");
}

// Five of the nine entries are dropped: a negative start, a start that isn't a number, toc false,
// no start, and a non-object. A bad link costs an entry only its link, so the ftp address and the
// one with a user name go while their chapters stay.
TEST(ChapterFile, EntriesStartsAndLinks) {
    const char* doc = R"({"version":"1.2.0","chapters":[
        {"startTime":12.3456,"title":" Late ","img":"img/a.png","url":"https://example.com/x#frag"},
        {"startTime":"12","title":"String start","url":"ftp://example.com/x"},
        {"startTime":-1,"title":"Negative"},
        {"startTime":"abc","title":"Not a number"},
        {"startTime":5,"toc":false,"title":"Hidden"},
        {"startTime":6,"toc":true},
        {"startTime":7,"toc":"false","title":"Toc string","url":"https://u:p@example.com/"},
        {"title":"No start"},
        "not an object"
    ]})";
    auto list = parse_chapters_file(doc, "https://cdn.example.com/files/ep1/chapters.json");
    // gtest evaluates the streamed message only when the assertion fails, so error() isn't called
    // on a good result.
    ASSERT_TRUE(list) << list.error().full();
    // Sorted by start, not in file order. 12.3456 seconds is 12345.6 ms and rounds to 12346, the
    // link loses its fragment, and the relative image is resolved against the file's own address.
    // A toc of "false" as a string doesn't hide the chapter.
    const std::vector<Chapter> want = {
        {6000, "", std::nullopt, std::nullopt, ChapterSource::feed},
        {7000, "Toc string", std::nullopt, std::nullopt, ChapterSource::feed},
        {12000, "String start", std::nullopt, std::nullopt, ChapterSource::feed},
        {12346, "Late", "https://example.com/x", "https://cdn.example.com/files/ep1/img/a.png", ChapterSource::feed},
    };
    EXPECT_EQ(*list, want);

    struct Case {
        const char* name;
        const char* text;
        const char* error;
    };
    const Case failures[] = {
        {"top-level array", "[]", "chapters file has no chapters list"},
        {"chapters not a list", R"({"chapters":{}})", "chapters file has no chapters list"},
        {"not json", "{,}", "chapters file is not valid JSON"},
    };
    for (const auto& c : failures) {
        auto r = parse_chapters_file(c.text, "https://x.example/c.json");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
    // An unusable base address doesn't fail the file; only the relative image is left out.
    auto unbased = parse_chapters_file(R"({"chapters":[{"startTime":1,"img":"rel.png"}]})", "not a url");
    ASSERT_TRUE(unbased);
    EXPECT_EQ(unbased->at(0).image_url, std::nullopt);
}

// With equal starts the order rests on a stable sort: titles 0 to 1999 must stay and the last 100
// entries must go.
TEST(ChapterFile, KeepsAtMost2000InStableOrder) {
    std::string doc = R"({"chapters":[)";
    for (int i = 0; i < 2100; ++i) doc += std::string(i ? "," : "") + R"({"startTime":1,"title":")" + std::to_string(i) + "\"}";
    doc += "]}";
    auto list = parse_chapters_file(doc, "https://x.example/c.json");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2000u);
    EXPECT_EQ(list->front().title, "0");
    EXPECT_EQ(list->back().title, "1999");
}

TEST(ChapterStoredForm, WriterAndReader) {
    // Each entry lacks the link the other has, so both null cases get written. The start of -5
    // survives the round trip, whereas the file parser drops negative starts.
    const std::vector<Chapter> list = {
        {0, "Intro", std::nullopt, "https://x.example/i.png", ChapterSource::feed},
        {-5, "Odd", "https://x.example/", std::nullopt, ChapterSource::notes},
    };
    const auto text = chapters_to_json(list);
    EXPECT_EQ(text, R"([{"start_ms":0,"title":"Intro","url":null,"image_url":"https://x.example/i.png","source":"feed"},)"
                    R"({"start_ms":-5,"title":"Odd","url":"https://x.example/","image_url":null,"source":"notes"}])");
    EXPECT_EQ(chapters_from_json(text), list);
    EXPECT_EQ(chapters_to_json({}), "[]");

    struct Case {
        const char* name;
        const char* text;
        bool ok;
    };
    // Key order is free, unknown keys are ignored and absent links read as null, but the array
    // form must have all five places. 9223372036854775808 is one more than a signed 64-bit integer
    // can hold.
    const Case cases[] = {
        {"any key order, absent links", R"([{"source":"file","title":"t","start_ms":3,"x":1}])", true},
        {"array form", R"([[3,"t",null,null,"file"]])", true},
        {"array of four", R"([[3,"t",null,"file"]])", false},
        {"key twice", R"([{"start_ms":1,"start_ms":2,"title":"t","source":"feed"}])", false},
        {"fraction", R"([{"start_ms":1.5,"title":"t","source":"feed"}])", false},
        {"too large", R"([{"start_ms":9223372036854775808,"title":"t","source":"feed"}])", false},
        {"unknown source", R"([{"start_ms":1,"title":"t","source":"mpv"}])", false},
        {"no title", R"([{"start_ms":1,"source":"feed"}])", false},
        {"not a list", R"({})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(chapters_from_json(c.text).has_value(), c.ok) << c.name;
}

TEST(ChapterAt, Positions) {
    auto at = [](std::vector<std::int64_t> starts, std::int64_t p) {
        std::vector<Chapter> list;
        for (auto s : starts) list.push_back({s, "", std::nullopt, std::nullopt, ChapterSource::feed});
        return chapter_at(list, p);
    };
    using O = std::optional<std::int64_t>;
    using I = std::optional<std::size_t>;
    struct Case {
        const char* name;
        std::vector<std::int64_t> starts;
        std::int64_t position;
        // Reads as the index of the current chapter, the start of the one before it and the start
        // of the one after it, each empty where there is none.
        ChapterPosition want;
    };
    // A chapter begins exactly on its start, so 59999 still belongs to index 0. With starts 0, 10,
    // 10, 20 and position 10 the last equal one wins: index 2, with 10 before it and 20 after.
    const Case cases[] = {
        {"on a start", {0, 60000, 120000}, 60000, {I{1}, O{0}, O{120000}}},
        {"just before", {0, 60000, 120000}, 59999, {I{0}, O{}, O{60000}}},
        {"after the last", {0, 60000, 120000}, 500000, {I{2}, O{60000}, O{}}},
        {"before the first", {5000, 60000}, 1000, {I{}, O{}, O{5000}}},
        {"equal starts take the last", {0, 10, 10, 20}, 10, {I{2}, O{10}, O{20}}},
        {"empty", {}, 5, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(at(c.starts, c.position), c.want) << c.name;
}

TEST(ChapterCorpus, PublisherFiles) {
    struct Case {
        const char* file;
        bool ok;
    };
    // Guards against a folder with too few samples, where the loop would check little or nothing
    // and still pass.
    std::size_t seen = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(test_support::data_path("chapters-podcastnamespace"))) {
        if (entry.path().extension() != ".json") continue;
        ++seen;
        const auto name = entry.path().filename().string();
        auto list = parse_chapters_file(test_support::read_file(entry.path()), "https://example.com/chapters.json");
        // The file name decides what is expected: these samples must fail as bad JSON, and the
        // checks below are for files that parse.
        if (name.find("INVALID") != std::string::npos) {
            ASSERT_FALSE(list) << name;
            EXPECT_EQ(list.error().message(), "chapters file is not valid JSON");
            continue;
        }
        ASSERT_TRUE(list) << name << ": " << list.error().full();
        if (name.find("marker-draft") != std::string::npos) {
            EXPECT_TRUE(list->empty()) << name; // no startTime at all
        } else {
            EXPECT_FALSE(list->empty()) << name;
        }
        for (std::size_t i = 1; i < list->size(); ++i) EXPECT_LE((*list)[i - 1].start_ms, (*list)[i].start_ms);
    }
    EXPECT_GE(seen, 4u);
    auto complex = parse_chapters_file(test_support::read_file(test_support::data_path("chapters-podcastnamespace/exampleComplex.json")),
                                       "https://example.com/chapters.json");
    ASSERT_TRUE(complex);
    for (const auto& c : *complex) EXPECT_TRUE(!c.title.empty()) << c.start_ms; // the toc:false chapter is gone
}

} // namespace
