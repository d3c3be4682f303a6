#include "desktop/detail/show_notes.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

using detail_media::build_notes_line;
using detail_media::find_timestamps;
using detail_media::NotesCache;
using detail_media::NotesTarget;
using detail_media::Timestamp;

namespace {

// The timestamps of a text as "text@ms" words, so a failing row reads at a glance.
std::string found(std::string_view text, std::optional<std::int64_t> duration = std::nullopt) {
    std::string out;
    for (const Timestamp& t : find_timestamps(text, duration)) {
        if (!out.empty()) out += ' ';
        out += fmt::format("{}@{}", text.substr(t.start, t.end - t.start), t.position_ms);
    }
    return out;
}

notes::NotesRun text_run(std::string text) { return {notes::NotesRun::Text{std::move(text)}}; }
notes::NotesRun link_run(std::string text, std::string href) { return {notes::NotesRun::Link{std::move(text), std::move(href)}}; }

} // namespace

TEST(Timestamps, ScannerTable) {
    struct Row {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"two in a sentence", "Intro 0:00, guests at 12:34.", "0:00@0 12:34@754000"},
        {"hours", "1:02:03", "1:02:03@3723000"},
        {"long minutes", "75:30", "75:30@4530000"},
        {"hour zero long minutes", "0:75:00", "0:75:00@4500000"},
        {"hour with long minutes", "1:75:00", ""},
        {"seconds above 59", "1:60", ""},
        {"one-digit seconds", "1:5", ""},
        {"four-digit minutes", "1234:56", ""},
        {"three-digit hours", "123:45:00", ""},
        {"four parts", "1:2:3:4", ""},
        {"lone number", "1999 was a year", ""},
        {"trailing colon", "12:34: the start", "12:34@754000"},
        {"decimal after", "1:23.5", ""},
        {"decimal comma after", "1:23,5", ""},
        {"letters after", "12:34abc", ""},
        {"letter before", "x1:23", ""},
        {"dot before", "1.2:30", ""},
        {"slash before", "a/1:23", ""},
        {"colon before", ":1:23", ""},
        {"minus before", "-1:23", "1:23@83000"},
        {"am", "10:30 am", ""},
        {"AM", "10:30 AM", ""},
        {"pm glued", "10:30pm", ""},
        {"a.m.", "9:15 a.m.", ""},
        {"p.m at the end", "9:15 p.m", ""},
        {"am on the next line", "10:30\nam", ""},
        {"am after a no-break space", "10:30\u00a0am", ""},
        {"amazing", "10:30 amazing", "10:30@630000"},
        {"a alone", "10:30 a", "10:30@630000"},
        {"brackets", "(05:10) Interview [1:02:03]", "05:10@310000 1:02:03@3723000"},
        {"non-ASCII before", "\u2014" "2:00 and \u00e92:00", "2:00@120000 2:00@120000"},
        {"empty", "", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(found(r.text), r.expected) << r.name;
}

TEST(Timestamps, DurationBoundsTheMoment) {
    EXPECT_EQ(found("10:00 and 10:01", 600000), "10:00@600000");
    EXPECT_EQ(found("10:00 and 10:01", 0), "10:00@600000 10:01@601000");
    EXPECT_EQ(found("10:00 and 10:01", std::nullopt), "10:00@600000 10:01@601000");
}

TEST(Timestamps, ThousandsInOneTextStayLinear) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += fmt::format("{}:{:02} chapter {}; ", i / 60, i % 60, i);
    auto all = find_timestamps(text, std::nullopt);
    ASSERT_EQ(all.size(), 5000u);
    EXPECT_EQ(all.back().position_ms, 4999 * 1000);
}

TEST(NotesLine, LinksAndTimestampsBecomeRangesInTextOrder) {
    notes::NotesLine line;
    line.runs = {text_run("At 1:00 see "), link_run("the 2:00 page", "https://example.com/p"), text_run(" then 3:00.")};
    auto m = build_notes_line(line, std::nullopt);
    EXPECT_EQ(m.text, "At 1:00 see the 2:00 page then 3:00.");
    using R = std::pair<std::size_t, std::size_t>;
    // The link's own timestamp is part of the link, never a seek.
    EXPECT_EQ(m.ranges, (std::vector<R>{{3, 7}, {12, 25}, {31, 35}}));
    ASSERT_EQ(m.targets.size(), 3u);
    EXPECT_EQ(m.targets[0], (NotesTarget{NotesTarget::Kind::Seek, "", 60000}));
    EXPECT_EQ(m.targets[1], (NotesTarget{NotesTarget::Kind::Open, "https://example.com/p", 0}));
    EXPECT_EQ(m.targets[2], (NotesTarget{NotesTarget::Kind::Seek, "", 180000}));
}

TEST(NotesLine, EmptyLinkAddsNoRangeAndRunsAreScannedApart) {
    notes::NotesLine line;
    line.runs = {text_run("Part 1:"), link_run("", "https://example.com/"), text_run("30 more")};
    auto m = build_notes_line(line, std::nullopt);
    EXPECT_EQ(m.text, "Part 1:30 more");
    // "1:" and "30" sit in different runs: no timestamp joins them.
    EXPECT_TRUE(m.ranges.empty());
    EXPECT_TRUE(m.targets.empty());
}

TEST(NotesCache, ParsesOncePerEpisodeAndNotesText) {
    NotesCache cache;
    const std::string html = "<p>Intro 0:00</p><ul><li>one</li><li>two</li></ul>";
    auto first = cache.get("e1", html, 600000);
    auto again = cache.get("e1", std::string(html), 600000);
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(cache.prepared_count(), 1u);
    ASSERT_EQ(first->lines.size(), 3u);
    EXPECT_FALSE(first->lines[0].list_item);
    EXPECT_TRUE(first->lines[1].list_item);

    // Another episode, changed notes or a changed duration prepare anew; the first stays kept.
    cache.get("e2", html, 600000);
    auto edited = cache.get("e1", html + "<p>more</p>", 600000);
    EXPECT_NE(edited.get(), first.get());
    cache.get("e1", html, std::nullopt);
    EXPECT_EQ(cache.prepared_count(), 4u);
    EXPECT_EQ(cache.get("e1", html, 600000).get(), first.get());

    // Only the last few are kept.
    for (int i = 0; i < 10; ++i) cache.get(fmt::format("x{}", i), html, std::nullopt);
    EXPECT_EQ(cache.size(), NotesCache::capacity);
}

TEST(NotesCache, HostileNotesAreShownAsText) {
    NotesCache cache;
    const std::string html =
        "<script>alert('x 1:00')</script><style>p{color:red}</style><p>Before <b>unclosed <a href=\"javascript:x\">"
        "bad link</a> 2:00 <div><<<>>> &bogus; 3:00";
    auto notes = cache.get("e", html, std::nullopt);
    std::string all;
    for (const auto& l : notes->lines) all += l.text + "|";
    EXPECT_EQ(all.find("alert"), std::string::npos) << all;
    EXPECT_EQ(all.find("color:red"), std::string::npos) << all;
    EXPECT_NE(all.find("2:00"), std::string::npos) << all;
    for (const auto& l : notes->lines) {
        for (const auto& t : l.targets) {
            if (t.kind == NotesTarget::Kind::Open) {
                EXPECT_EQ(t.address.find("javascript"), std::string::npos);
            }
        }
    }
}
