/*
 * Checks how transcripts and show notes become what the detail pane draws, from the joining rules
 * alone up to whole loads from a local server. build_paragraphs and plain_lines are called
 * directly with prepared input. The loaders get a library with one episode, read its notes or
 * transcript links from the database, fetch what is linked and hand back a DetailResult. A
 * transcript's body is timed, plain or failed, so the tests ask which one it is before they read
 * it. Failures travel as results as well, even when the database cannot be opened or no thread
 * starts.
 */
#include "desktop/jobs/episode_details.hpp"

#include "desktop/detail/long_paragraphs.hpp"
#include "fixtures.hpp"
#include "ui/text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {

using test_support::HttpReply;
using test_support::ScriptedServer;
using transcripts::Segment;
using worker::DetailResult;
using worker::TranscriptParagraph;
using worker::TranscriptView;

// Takes the text before the speaker, the other way round from Segment itself, so that cases
// without a speaker can leave it out.
Segment seg(std::int64_t start, std::optional<std::int64_t> end, std::string text,
            std::optional<std::string> speaker = std::nullopt) {
    return Segment{start, end, std::move(speaker), std::move(text)};
}

std::vector<std::string> texts(const std::vector<TranscriptParagraph>& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back(p.text);
    return out;
}

TEST(TranscriptParagraphs, JoinRules) {
    const std::string s499 = std::string(498, 'a') + ".";  // 499 bytes, ends a sentence
    // 602 bytes: 598 letters, the period, and three bytes for the quote in UTF-8. That is past
    // 500, so only the question of the sentence end decides.
    const std::string s600q = std::string(598, 'a') + ".\u201D"; // a closing quote after the period
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        std::vector<std::string> paragraphs;
    };
    // Gaps run from the end of one segment to the start of the next: 3500 - 1000 = 2500 ms still
    // joins, 4000 - 1000 = 3000 ms splits. Sizes are judged after a segment is added: 499 bytes
    // stay open, " b." makes 502 with a sentence end and closes. Without a sentence end, 1199
    // bytes stay open and " y" makes 1201, past 1200. The blank segment at 9000 must not count, or
    // a gap of 8000 ms would split the two around it.
    const Case cases[] = {
        {"one speaker, short sentences", {seg(0, 900, "Hi."), seg(1000, 1900, "Yes."), seg(2000, 2500, "Go.")},
         {"Hi. Yes. Go."}},
        {"a gap of 3 s starts a paragraph", {seg(0, 1000, "One."), seg(4000, 5000, "Two.")}, {"One.", "Two."}},
        {"a gap of exactly 2.5 s does not", {seg(0, 1000, "One."), seg(3500, 4000, "Two.")}, {"One. Two."}},
        {"the start is the end when there is none", {seg(0, std::nullopt, "One."), seg(2500, 3000, "Two.")},
         {"One. Two."}},
        {"a new speaker starts a paragraph",
         {seg(0, 1000, "Hello.", "Ann"), seg(1000, 2000, "Hi.", "Bob"), seg(2000, 3000, "Welcome.", "Bob")},
         {"Hello.", "Hi. Welcome."}},
        {"no speaker joins the speaker's paragraph",
         {seg(0, 1000, "Hello.", "Ann"), seg(1000, 2000, "and more")}, {"Hello. and more"}},
        {"blank segments are skipped and keep no gap",
         {seg(0, 1000, "One."), seg(9000, 9500, "   "), seg(2000, 3000, "Two.")}, {"One. Two."}},
        {"500 bytes ending a sentence closes the paragraph",
         {seg(0, 100, s499), seg(100, 200, "b."), seg(200, 300, "c")}, {s499 + " b.", "c"}},
        {"a closing quote after the period still ends a sentence",
         {seg(0, 100, s600q), seg(100, 200, "next")}, {s600q, "next"}},
        {"without a sentence end a paragraph grows to 1200 bytes",
         {seg(0, 100, std::string(1199, 'x')), seg(100, 200, "y"), seg(200, 300, "z")},
         {std::string(1199, 'x') + " y", "z"}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(worker::build_paragraphs(c.segments)), c.paragraphs) << c.name;

    // The joined paragraph is trimmed, keeps the start of its first segment and the speaker named
    // there, though the second segment names none. The comparison covers the other fields too,
    // which must have their defaults.
    auto ps = worker::build_paragraphs({seg(1500, 2000, "  Hello  ", "Ann"), seg(2000, 2500, "there")});
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0], (TranscriptParagraph{"Hello there", "Ann", 1500}));
}

TEST(TranscriptParagraphs, PlainTextLines) {
    // Both kinds of line end are accepted, each line is trimmed at both ends, and lines with
    // nothing left are dropped.
    EXPECT_EQ(worker::plain_lines("First line\r\n\r\n  second  \n\n\tthird\r\n"),
              (std::vector<std::string>{"First line", "second", "third"}));
    EXPECT_TRUE(worker::plain_lines(" \n\r\n").empty());
}

// The one episode has two timestamps in its show notes and no transcript links. Tests add links
// with link(), whose position sets their order.
struct DetailLibrary : jobs_test::Library {
    DetailLibrary() {
        exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('show', 'https://feeds.example/show', 'Show')");
        exec("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, show_notes) VALUES "
             "('e1', 'show', 'e1', 'One', 'https://cdn.example/e1.mp3', '<p>00:00 Intro<br>05:00 Talk</p>')");
    }
    void link(int position, const std::string& url, const std::string& type) {
        exec("INSERT INTO episode_transcript_links (episode_id, position, url, mime_type) VALUES ('e1', ?1, ?2, ?3)",
             position, url, type);
    }
};

TEST(EpisodeDetailLoader, ChaptersFromTheNotesOrTheOpenError) {
    DetailLibrary lib;
    auto [tx, rx] = base::make_channel<DetailResult>();
    worker::episode_detail_thread(tx, lib.path, "e1");
    // The folder itself is missing. The loader has to report that the library is gone and not
    // create a new one at this path.
    worker::episode_detail_thread(tx, lib.dir / "missing" / "library.sqlite", "e1");
    auto results = jobs_test::drain(rx);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].episode_id, "e1");
    ASSERT_TRUE(results[0].chapters());
    ASSERT_TRUE(*results[0].chapters()) << results[0].chapters()->error();
    ASSERT_EQ((*results[0].chapters())->size(), 2u);
    // 05:00 in the notes is 5 * 60 * 1000 = 300000 ms.
    EXPECT_EQ((**results[0].chapters())[1].start_ms, 300000);
    // Two levels: the outer check says that this result is about chapters, the inner one whether
    // they could be read. An open error therefore still arrives as a chapters result.
    ASSERT_TRUE(results[1].chapters());
    ASSERT_FALSE(*results[1].chapters());
    EXPECT_EQ(results[1].chapters()->error(),
              fmt::format("the library \"{}\" is gone", (lib.dir / "missing" / "library.sqlite").string()));
}

TEST(TranscriptLoader, TimedPlainOrWhyThereIsNone) {
    ScriptedServer server;
    server.on("/t.vtt", HttpReply::text("WEBVTT\n\n00:00.000 --> 00:01.000\n<v Ann>Hello.\n\n"
                                        "00:01.000 --> 00:02.000\n<v Ann>Welcome back.\n",
                                        "text/vtt"));
    server.on("/t.html", HttpReply::text("<p>Line one</p>\r\n<p> </p><p>Line two</p>", "text/html"));
    // Links are kept as paths and joined to the server's address only when they are stored,
    // because that address is known only once the server runs.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // path, type
        std::function<bool(const TranscriptView&)> check;
    };
    const Case cases[] = {
        {"timed",
         {{"/t.vtt", "text/vtt"}},
         [](const TranscriptView& v) {
             // Both cues are Ann's and the second starts as the first ends, so they have to arrive
             // as one paragraph.
             auto* timed = std::get_if<TranscriptView::Timed>(&v.body);
             return timed && timed->paragraphs.size() == 1 && timed->paragraphs[0].text == "Hello. Welcome back." &&
                    timed->paragraphs[0].speaker == "Ann" && v.format == transcripts::TranscriptFormat::webvtt;
         }},
        {"plain",
         {{"/t.html", "text/html"}},
         [](const TranscriptView& v) {
             auto* plain = std::get_if<TranscriptView::Plain>(&v.body);
             // The paragraph that holds only a space must not become an empty line.
             return plain && plain->lines == std::vector<std::string>{"Line one", "Line two"};
         }},
        {"no links",
         {},
         [](const TranscriptView& v) {
             auto* failed = std::get_if<TranscriptView::Failed>(&v.body);
             // With no links nothing was tried, so there is no reason to pass on and the general
             // text is shown.
             return failed && failed->text == worker::no_usable_transcript_text;
         }},
        {"every link failed: the first stored reason",
         {{"/missing.vtt", "text/vtt"}},
         [](const TranscriptView& v) {
             auto* failed = std::get_if<TranscriptView::Failed>(&v.body);
             return failed && failed->text.find("404") != std::string::npos;
         }},
    };
    for (const auto& c : cases) {
        // A new library for each case, so that links of an earlier one are not tried again.
        DetailLibrary lib;
        int position = 0;
        for (const auto& [path, type] : c.links) lib.link(position++, server.url(path), type);
        auto result = worker::load_episode_transcript(lib.path, "e1");
        EXPECT_EQ(result.episode_id, "e1") << c.name;
        ASSERT_TRUE(result.transcript()) << c.name;
        const TranscriptView& view = *result.transcript();
        // Collected only for the message: a case that expected text then shows why the load
        // failed.
        std::string failure;
        if (auto* f = std::get_if<TranscriptView::Failed>(&view.body)) failure = f->text;
        EXPECT_TRUE(c.check(view)) << c.name << ": " << failure;
    }
}

// The pane draws what the loader hands it: a transcript's texts come cleaned as every outside
// text is drawn, controls and direction overrides left out, the speaker's and the words alike.
TEST(TranscriptLoader, TextsComeWithoutControlsOrDirectionOverrides) {
    ScriptedServer server;
    // Only the escape byte itself goes. The "[2J" after it is ordinary printable text and stays,
    // as the expected result shows.
    server.on("/t.vtt", HttpReply::text("WEBVTT\n\n00:00.000 --> 00:01.000\n<v \u202EAnn>Price: \u202E0.99\x07 today\x1B[2J\n",
                                        "text/vtt"));
    // The isolate marks around the Hebrew word are removed and its letters kept. The line
    // separator U+2028 does not vanish like a control: it becomes a space, or "Two" and "three"
    // would run together.
    server.on("/t.txt", HttpReply::text("Line\x01 one \u2067\u05E9\u05DC\u05D5\u05DD\u2069\nTwo\u2028three\n", "text/plain"));
    // U+FDD0, U+FFFE and U+1FFFF are noncharacters, one from the block set aside for them and two
    // from the end of a plane.
    server.on("/n.vtt", HttpReply::text("WEBVTT\n\n00:00.000 --> 00:01.000\n<v Ann\uFDD0>Owls\uFFFE at\U0001FFFF night \uE000\n",
                                        "text/vtt"));
    struct Case {
        const char* name;
        std::string path, type;
        std::vector<std::string> shown;
    } cases[] = {
        {"timed", "/t.vtt", "text/vtt", {"Price: 0.99 today[2J"}},
        // (A plain text's lines are joined with spaces.)
        {"plain", "/t.txt", "text/plain", {"Line one \u05E9\u05DC\u05D5\u05DD Two three"}},
        // Noncharacters go as controls do; a private-use character stays.
        {"noncharacters", "/n.vtt", "text/vtt", {"Owls at night \uE000"}},
    };
    for (const auto& c : cases) {
        DetailLibrary lib;
        lib.link(0, server.url(c.path), c.type);
        auto result = worker::load_episode_transcript(lib.path, "e1");
        ASSERT_TRUE(result.transcript()) << c.name;
        const TranscriptView& view = *result.transcript();
        std::vector<std::string> shown;
        if (auto* timed = std::get_if<TranscriptView::Timed>(&view.body)) {
            shown = texts(timed->paragraphs);
        } else if (auto* plain = std::get_if<TranscriptView::Plain>(&view.body)) {
            shown = plain->lines;
        } else {
            // Does not end the test: shown stays empty, the comparison below fails as well, and
            // the next case still runs.
            ADD_FAILURE() << c.name << ": " << std::get<TranscriptView::Failed>(view.body).text;
        }
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

TEST(TranscriptLoader, AnUnopenableLibraryOrNoThreadIsAFailedTranscript) {
    test_support::TempDir dir;
    auto [tx, rx] = base::make_channel<DetailResult>();
    // The start succeeds because the job did run. That the library cannot be opened is told only
    // by the result it sends.
    ASSERT_TRUE(worker::start_transcript(jobs_test::run_in_place, tx, dir / "nowhere" / "db.sqlite", "e1"));
    // Without a thread the start fails, and a result for the episode is sent all the same, so a
    // pane waiting for it is not left without an answer.
    ASSERT_FALSE(worker::start_transcript(jobs_test::refuse, tx, dir / "db.sqlite", "e2"));
    ASSERT_FALSE(worker::start_episode_detail(jobs_test::refuse, tx, dir / "db.sqlite", "e3"));
    auto results = jobs_test::drain(rx);
    ASSERT_EQ(results.size(), 3u);
    // Valid only for transcript results; the third one is about chapters and is read separately
    // below.
    auto failure = [](const DetailResult& r) {
        auto* f = std::get_if<TranscriptView::Failed>(&r.transcript()->body);
        return f ? f->text : std::string("(not failed)");
    };
    EXPECT_EQ(failure(results[0]), fmt::format("the library \"{}\" is gone", (dir / "nowhere" / "db.sqlite").string()));
    EXPECT_EQ(results[1].episode_id, "e2");
    EXPECT_EQ(failure(results[1]), "start worker thread: Resource temporarily unavailable");
    EXPECT_EQ(results[2].episode_id, "e3");
    ASSERT_TRUE(results[2].chapters());
    // The same cause as for the transcript, but reported in the kind of result that was asked for.
    EXPECT_EQ(results[2].chapters()->error(), "start worker thread: Resource temporarily unavailable");
}

} // namespace

// A cue of a megabyte reaches the pane in pieces of a bounded size with its start and speaker,
// each after the first marked as going on: joined, they are the cue's text; and so does a line
// of a plain transcript. Every piece runs in the cue's direction, also one that starts with words
// of the other.
TEST(TranscriptLoader, AHugeCueComesInPiecesThatRejoinExactly) {
    // Builds a little over 1 MiB of numbered words, so that a lost, repeated or swapped piece
    // changes the text. After each 40 of them comes an Arabic phrase, which gives some pieces a
    // right-to-left beginning.
    std::string words;
    for (int i = 0; words.size() < 1024 * 1024; ++i) {
        words += fmt::format("word{} of a long answer, ", i);
        if (i % 40 == 39) words += "\u0641\u064a \u0647\u0630\u0647 \u0627\u0644\u062d\u0644\u0642\u0629 \u0641\u064a \u0647\u0630\u0647 \u0627\u0644\u062d\u0644\u0642\u0629 ";
    }
    // Ends in a letter and a period, not in the space the loop leaves, so trimming at the end
    // cannot make the joined text differ.
    words += "done.";
    ScriptedServer server;
    // The long cue stands between two short ones of another speaker, each more than 2.5 s away, so
    // neither can be joined to it.
    server.on("/t.vtt", HttpReply::text("WEBVTT\n\n00:00.000 --> 00:01.000\n<v Ann>Hello.\n\n"
                                        "00:05.000 --> 00:09.000\n<v Bo>" + words + "\n\n00:20.000 --> 00:21.000\n<v Ann>Bye.\n",
                                        "text/vtt"));
    DetailLibrary lib;
    lib.link(0, server.url("/t.vtt"), "text/vtt");
    auto result = worker::load_episode_transcript(lib.path, "e1");
    ASSERT_TRUE(result.transcript());
    auto* timed = std::get_if<TranscriptView::Timed>(&result.transcript()->body);
    ASSERT_TRUE(timed);
    const auto& ps = timed->paragraphs;
    // More than four paragraphs means at least three pieces between the short cues: a first, a
    // last and one in the middle.
    ASSERT_GT(ps.size(), 4u);
    EXPECT_EQ(ps.front().text, "Hello.");
    EXPECT_EQ(ps.back().text, "Bye.");
    EXPECT_FALSE(ps.back().continued);
    std::string joined;
    std::size_t other_way = 0; // pieces whose own first letters run right to left
    // Leaves out the first and last paragraphs, which are the short cues.
    for (std::size_t i = 1; i + 1 < ps.size(); ++i) {
        EXPECT_LE(ps[i].text.size(), desktop::text_piece_bytes) << "piece " << i;
        EXPECT_EQ(ps[i].start_ms, 5000);
        EXPECT_EQ(ps[i].speaker, "Bo");
        // The first piece at index 1 opens the cue, so it is not marked; the marks start at index
        // 2.
        EXPECT_EQ(ps[i].continued, i > 1);
        // The direction is that of the whole cue, which begins with Latin letters. A piece judged
        // by itself could come out the other way.
        EXPECT_EQ(ps[i].direction, ui::TextDirection::LeftToRight) << "piece " << i;
        // Counts the pieces that would be drawn right to left if judged by their own text. With
        // none of them the direction check above would prove nothing.
        other_way += ui::paragraph_direction(ps[i].text) == ui::TextDirection::RightToLeft;
        joined += ps[i].text;
    }
    EXPECT_GT(other_way, 0u) << "no piece starts with Arabic words";
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both megabyte strings on a
    // failure.
    EXPECT_TRUE(joined == words) << "the pieces joined are not the cue";

    // A line of a plain transcript the same.
    server.on("/t.html", HttpReply::text("<p>First line.</p><p>" + words + "</p><p>Last line.</p>", "text/html"));
    // A library of its own, so that the HTML link is the only one and the timed transcript cannot
    // be chosen.
    DetailLibrary plain_lib;
    plain_lib.link(0, server.url("/t.html"), "text/html");
    // Replaces the earlier result. timed and ps point into the old one and must not be used from
    // here on.
    result = worker::load_episode_transcript(plain_lib.path, "e1");
    ASSERT_TRUE(result.transcript());
    auto* plain = std::get_if<TranscriptView::Plain>(&result.transcript()->body);
    ASSERT_TRUE(plain);
    // The texts, marks and directions are parallel lists in which one index means the same line,
    // so their lengths must agree before the loop reads them together.
    ASSERT_EQ(plain->continued.size(), plain->lines.size());
    ASSERT_EQ(plain->directions.size(), plain->lines.size());
    ASSERT_GT(plain->lines.size(), 4u);
    EXPECT_EQ(plain->lines.front(), "First line.");
    EXPECT_EQ(plain->lines.back(), "Last line.");
    // Emptied because it still holds the pieces of the cue.
    joined.clear();
    for (std::size_t i = 1; i + 1 < plain->lines.size(); ++i) {
        EXPECT_LE(plain->lines[i].size(), desktop::text_piece_bytes) << "piece " << i;
        EXPECT_EQ(plain->continued[i], i > 1);
        EXPECT_EQ(plain->directions[i], ui::TextDirection::LeftToRight) << "piece " << i;
        joined += plain->lines[i];
    }
    // The line after the long one starts afresh; a mark left on it would tie it to the piece
    // before.
    EXPECT_FALSE(plain->continued.back());
    EXPECT_TRUE(joined == words) << "the pieces joined are not the line";
}
