#include "desktop/detail/show_notes.hpp"

#include "base/unicode.hpp"
#include "desktop/detail/long_paragraphs.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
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

namespace {

// Notes of one paragraph: plain words, links, timestamps, a script without spaces and emoji
// sequences, and one link longer than a piece, each about `bytes` long.
std::string words_paragraph(std::size_t bytes) {
    std::string out = "<p>";
    for (int i = 0; out.size() < bytes; ++i) out += fmt::format("word{} and some more, ", i);
    return out + "the end.</p>";
}
std::string links_paragraph(std::size_t bytes) {
    std::string out = "<p>";
    for (int i = 0; out.size() < bytes; ++i) out += fmt::format("<a href=\"https://example.com/{0}\">link {0}</a>, ", i);
    return out + "</p>";
}
std::string timestamps_paragraph(std::size_t bytes) {
    std::string out = "<p>";
    for (int i = 0; out.size() < bytes; ++i) out += fmt::format("{}:{:02} topic ", i / 60 % 600, i % 60);
    return out + "</p>";
}
std::string unspaced_paragraph(std::size_t bytes) {
    // CJK without a space, a family emoji of four people and a flag, over and over.
    std::string out = "<p>";
    while (out.size() < bytes) out += "漢字仮名交じり文\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466\U0001F1EF\U0001F1F5";
    return out + "</p>";
}
std::string long_link_paragraph() {
    return "<p>Before " + std::string(3000, 'x') + " <a href=\"https://example.com/long\">" + std::string(9000, 'y') +
           "</a> after, and <a href=\"https://example.com/short\">a short link</a> at the end.</p>";
}

// The pieces of `lines` joined back into whole lines, their ranges shifted to the line and a
// range cut at a piece's end joined with its rest.
std::vector<detail_media::NotesLineModel> rejoined(const std::vector<detail_media::NotesLineModel>& lines) {
    std::vector<detail_media::NotesLineModel> out;
    for (const auto& piece : lines) {
        if (!piece.continued || out.empty()) {
            out.push_back(piece);
            continue;
        }
        auto& line = out.back();
        const std::size_t base = line.text.size();
        line.text += piece.text;
        for (std::size_t k = 0; k < piece.ranges.size(); ++k) {
            const auto [a, b] = piece.ranges[k];
            if (a == 0 && !line.ranges.empty() && line.ranges.back().second == base && line.targets.back() == piece.targets[k]) {
                line.ranges.back().second = base + b;
                continue;
            }
            line.ranges.emplace_back(base + a, base + b);
            line.targets.push_back(piece.targets[k]);
        }
    }
    for (auto& line : out) line.continued = false;
    return out;
}

} // namespace

// A paragraph of megabytes reaches the pane in pieces of a bounded size: the pane lays out the
// pieces near its view only. Joined, the pieces are the paragraph byte for byte, with every
// link and timestamp; a cut falls after a space where there is one, never inside a cluster, and
// never inside a link or a timestamp shorter than a piece.
TEST(NotesPieces, AHugeParagraphComesInBoundedPiecesThatRejoinExactly) {
    const std::size_t mib4 = 4 * 1024 * 1024;
    struct Case {
        const char* name;
        std::string html;
        bool cuts_after_spaces;
    };
    const Case cases[] = {
        {"4 MiB of words", words_paragraph(mib4), true},
        {"4 MiB of links", links_paragraph(mib4), true},
        {"timestamps", timestamps_paragraph(256 * 1024), true},
        {"no spaces, emoji sequences", unspaced_paragraph(256 * 1024), false},
        {"a link longer than a piece", long_link_paragraph(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = notes::parse_notes(c.html, true);
        std::vector<detail_media::NotesLineModel> whole;
        for (const auto& line : parsed) whole.push_back(build_notes_line(line, std::nullopt));
        ASSERT_EQ(whole.size(), 1u);
        const std::string& text = whole[0].text;

        const auto notes = detail_media::prepare_notes("e", c.html, std::nullopt);
        const auto& pieces = notes->lines;
        ASSERT_GT(pieces.size(), 2u);
        EXPECT_FALSE(pieces.front().continued);
        const std::vector<std::size_t> clusters = base::unicode::grapheme_boundaries(text);
        std::vector<std::size_t> starts; // of each piece in the paragraph
        std::size_t at = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const auto& piece = pieces[i];
            EXPECT_EQ(piece.continued, i > 0);
            EXPECT_LE(piece.text.size(), desktop::text_piece_bytes) << "piece " << i;
            EXPECT_EQ(piece.offset, at) << "piece " << i;
            starts.push_back(at);
            at += piece.text.size();
            if (i + 1 == pieces.size()) break;
            EXPECT_TRUE(std::binary_search(clusters.begin(), clusters.end(), at)) << "piece " << i << " ends inside a cluster";
            if (c.cuts_after_spaces) EXPECT_EQ(piece.text.back(), ' ') << "piece " << i;
        }
        // Every link and timestamp no longer than a piece lies whole in one.
        for (const auto& [a, b] : whole[0].ranges) {
            if (b - a > desktop::text_piece_bytes) continue;
            const auto k = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), a) - starts.begin()) - 1;
            EXPECT_LE(b, starts[k] + pieces[k].text.size()) << "a range at " << a << " is cut";
        }
        const auto back = rejoined(pieces);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_TRUE(back[0].text == text) << "the pieces joined are not the paragraph";
        EXPECT_EQ(back[0].ranges, whole[0].ranges);
        EXPECT_EQ(back[0].targets, whole[0].targets);

        // A stretch from the middle of one piece to the middle of the next (a row that begins with
        // the line the row above left to it) is those bytes of the paragraph, with the paragraph's
        // ranges cut to it: a range the pieces cut is one again.
        for (const std::size_t k : {std::size_t{0}, pieces.size() / 2, pieces.size() - 2}) {
            SCOPED_TRACE(k);
            const std::size_t a = starts[k] + pieces[k].text.size() / 2;
            const std::size_t b = starts[k + 1] + pieces[k + 1].text.size() / 2;
            const auto span = detail_media::notes_line_span(pieces, k + 1, a, b, ui::TextDirection::LeftToRight);
            EXPECT_TRUE(span.text == text.substr(a, b - a));
            EXPECT_EQ(span.offset, a);
            EXPECT_TRUE(span.continued);
            std::vector<std::pair<std::size_t, std::size_t>> ranges;
            std::vector<detail_media::NotesTarget> targets;
            for (std::size_t r = 0; r < whole[0].ranges.size(); ++r) {
                const auto [ra, rb] = whole[0].ranges[r];
                if (rb <= a || ra >= b) continue;
                ranges.emplace_back(std::max(ra, a) - a, std::min(rb, b) - a);
                targets.push_back(whole[0].targets[r]);
            }
            EXPECT_EQ(span.ranges, ranges);
            EXPECT_EQ(span.targets, targets);
        }
    }
}

// Short lines stay as they are, and a long list item keeps its kind in every piece.
TEST(NotesPieces, ShortLinesStayWholeAndListItemsStayItems) {
    const std::string html = "<p>Short 1:00</p><ul><li>" + std::string(5000, 'a') + " " + std::string(5000, 'b') +
                             "</li><li>two</li></ul>";
    const auto notes = detail_media::prepare_notes("e", html, std::nullopt);
    ASSERT_GE(notes->lines.size(), 4u);
    EXPECT_EQ(notes->lines.front().text, "Short 1:00");
    EXPECT_FALSE(notes->lines.front().continued);
    EXPECT_EQ(notes->lines.back().text, "two");
    EXPECT_FALSE(notes->lines.back().continued);
    for (std::size_t i = 1; i + 1 < notes->lines.size(); ++i) {
        EXPECT_TRUE(notes->lines[i].list_item);
        EXPECT_EQ(notes->lines[i].continued, i > 1);
    }
}
