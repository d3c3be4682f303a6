/*
 * Runs link listing and load_transcript against a real SQLite file and a scripted HTTP server. The
 * Library fixture feeds one episode with the given links through upsert_feed, the way a feed
 * refresh would, and the tests then call the service with that episode's id. Loading walks the
 * links in order of preference and keeps one row per tried link in episode_transcripts, holding
 * either the transcript or the error. Tests move the time of those rows back and count server
 * requests to see when the network is used again.
 */
#include "core/services/transcripts.hpp"

#include "core/store/feed_store.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using namespace transcripts;
using test_support::HttpReply;
using test_support::ScriptedServer;
using test_support::TempDir;

const char* vtt = "WEBVTT\n\n00:01.000 --> 00:02.000\nHello\n";

// The member order matters: store is opened inside dir, and since members are destroyed in reverse
// order the database is closed before its folder goes away.
struct Library {
    TempDir dir;
    Store store = *Store::open(dir / "lib.sqlite");
    feed::ParsedFeed parsed;
    std::string episode_id;

    // The publisher id stays "ep1", so a later refresh with changed links updates this same
    // episode and episode_id remains valid. The id query names no episode and relies on there
    // being just one.
    explicit Library(std::vector<feed::TranscriptLink> links, std::optional<std::string> language = "en-US") {
        parsed.title = "Show";
        feed::ParsedEpisode e;
        e.publisher_id = "ep1";
        e.title = "Episode";
        e.enclosure_url = "https://cdn.example.com/ep1.mp3";
        e.transcript_links = std::move(links);
        e.show_language = std::move(language);
        parsed.episodes.push_back(e);
        refresh();
        episode_id = *store.db().query_one<std::string>("SELECT id FROM episodes");
    }
    // ASSERT macros need a function that returns void, so they cannot stand in the constructor
    // itself. A failure here leaves refresh only, and the caller carries on.
    void refresh() { ASSERT_TRUE(store::upsert_feed(store, "https://feeds.example.com/show", parsed)); }
    std::int64_t stored_rows() { return *store.db().query_one<std::int64_t>("SELECT COUNT(*) FROM episode_transcripts"); }
    // Sets the fetch time relative to now with an SQLite modifier such as "-23 hours", so tests
    // need not wait. A URL without a row changes nothing and still counts as success.
    void age(const std::string& url, const char* modifier) {
        ASSERT_TRUE(store.db().execute("UPDATE episode_transcripts SET fetched_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?1)"
                                       " WHERE url = ?2",
                                       modifier, url));
    }
};

feed::TranscriptLink link(std::string url, std::string type, std::optional<std::string> language = std::nullopt) {
    return {std::move(url), std::move(type), std::move(language), std::nullopt};
}

TEST(TranscriptLinks, PreferenceOrder) {
    struct Case {
        const char* name;
        std::vector<feed::TranscriptLink> links;
        std::optional<std::string> show_language;
        std::vector<std::string> order;
    };
    // Format comes before language: in the first case the German WebVTT file beats the English
    // HTML page, and language only decides between the two timed files. Only the primary subtag is
    // compared, so "EN_gb" matches "en". Links that tie keep the order of the feed.
    const Case cases[] = {
        {"timed first, show language first",
         {link("https://x.example/a.html", "text/html", "en"), link("https://x.example/b", "text/vtt", "de"),
          link("https://x.example/c", "application/x-subrip", "en")},
         "en-US",
         {"https://x.example/c", "https://x.example/b", "https://x.example/a.html"}},
        {"primary subtag matches across case and underscore",
         {link("https://x.example/fr", "text/vtt", "fr"), link("https://x.example/en", "text/vtt", "EN_gb")},
         "en",
         {"https://x.example/en", "https://x.example/fr"}},
        {"no show language keeps feed order",
         {link("https://x.example/fr", "text/vtt", "fr"), link("https://x.example/en", "text/vtt", "en")},
         std::nullopt,
         {"https://x.example/fr", "https://x.example/en"}},
        {"unknown format last",
         {link("https://x.example/x.bin", "application/octet-stream"), link("https://x.example/t.txt", "")},
         "en",
         {"https://x.example/t.txt", "https://x.example/x.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib(c.links, c.show_language);
        auto links = list_links(lib.store, lib.episode_id);
        ASSERT_TRUE(links) << links.error().full();
        std::vector<std::string> got;
        for (const auto& l : *links) got.push_back(l.url);
        EXPECT_EQ(got, c.order);
        EXPECT_TRUE(*has_links(lib.store, lib.episode_id));
    }
}

TEST(LoadTranscript, NoLinks) {
    Library lib({});
    EXPECT_FALSE(*has_links(lib.store, lib.episode_id));
    EXPECT_TRUE(list_links(lib.store, lib.episode_id)->empty());
    // Two layers are checked: the outer result says whether the lookup worked, the inner one
    // whether there is a transcript. An episode without links is a success with nothing inside, an
    // unknown episode is an error.
    auto t = load_transcript(lib.store, lib.episode_id);
    ASSERT_TRUE(t);
    EXPECT_FALSE(*t);
    auto missing = load_transcript(lib.store, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "episode not found");
}

TEST(LoadTranscript, FailingFirstLinkIsSkippedForADay) {
    ScriptedServer server;
    server.on("/first.vtt", HttpReply::status_only(500));
    // The answer's type says nothing useful on purpose, so the format has to come from the type
    // declared in the link.
    server.on("/second.srt", HttpReply::text("1\n00:00:01,000 --> 00:00:02,000\nHi\n", "application/octet-stream"));
    const std::string first = server.url("/first.vtt"), second = server.url("/second.srt");
    Library lib({link(first, "text/vtt", "en"), link(second, "text/srt", "en")});

    auto t = load_transcript(lib.store, lib.episode_id);
    ASSERT_TRUE(t) << t.error().full();
    ASSERT_TRUE(*t);
    EXPECT_EQ((*t)->url, second);
    EXPECT_EQ((*t)->format, TranscriptFormat::srt);
    EXPECT_EQ((*t)->language, "en");
    // The failed link gets a row too. That row is what holds back the next attempt, and its error
    // is shown by list_links.
    EXPECT_EQ(lib.stored_rows(), 2);
    auto links = *list_links(lib.store, lib.episode_id);
    EXPECT_EQ(links[0].error, "transcript request failed with HTTP status 500");

    // At 23 hours the failure still counts, so the second load makes no request at all: the first
    // link is passed over and the second is answered from its stored row.
    lib.age(first, "-23 hours");
    ASSERT_TRUE(load_transcript(lib.store, lib.episode_id));
    EXPECT_EQ(server.requests_for("/first.vtt").size(), 1u);
    EXPECT_EQ(server.requests_for("/second.srt").size(), 1u);

    // After a day the first link is tried again because it comes first.
    lib.age(first, "-25 hours");
    // Even with a usable stored transcript for the second link, the first one is requested as soon
    // as its failure has run out.
    lib.age(second, "-365 days");
    server.on("/first.vtt", HttpReply::text(vtt, "text/vtt"));
    auto again = load_transcript(lib.store, lib.episode_id);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->url, first);
    EXPECT_EQ(server.requests_for("/first.vtt").size(), 2u);
    // The row of the failed attempt is reused, and success has to clear its error, otherwise
    // list_links would go on reporting the old failure.
    EXPECT_EQ(*lib.store.db().query_one<std::optional<std::string>>("SELECT error FROM episode_transcripts WHERE url = ?1", first),
              std::nullopt);
}

TEST(LoadTranscript, FormatChoice) {
    struct Case {
        const char* name;
        std::string type;     // the link's declared type
        std::string answered; // Content-Type of the answer
        std::string body;
        std::optional<TranscriptFormat> format; // nullopt: the link fails
        std::string error;
    };
    // The declared type is asked first, then the answer's Content-Type, then the content. Sniffing
    // may look past leading blank lines, but the WebVTT parser does not, so that case is
    // recognised and then refused with the header message. A lone timing line is likewise taken
    // for SRT and fails for want of segments.
    const Case cases[] = {
        {"answer type decides", "", "text/vtt", vtt, TranscriptFormat::webvtt, ""},
        {"declared html wins over the answer", "text/html", "text/vtt", "<p>Words</p>", TranscriptFormat::html, ""},
        {"sniffed json", "", "", R"({"segments":[{"startTime":1,"body":"x"}]})", TranscriptFormat::json, ""},
        {"sniffed srt", "", "", "1\n00:00:01,000 --> 00:00:02,000\nHi\n", TranscriptFormat::srt, ""},
        {"single line srt", "", "", "00:00:01,000 --> 00:00:02,000", std::nullopt, "transcript has no timed segments"},
        {"sniffed vtt with blank lines is rejected", "", "", "\n\nWEBVTT\n\n00:01.000 --> 00:02.000\nx\n", std::nullopt,
         "not a WebVTT file (missing WEBVTT header)"},
        {"unknown", "", "", "just words", std::nullopt, "transcript type is not supported"},
        {"empty", "", "", "", std::nullopt, "transcript type is not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        HttpReply reply = HttpReply::text(c.body, c.answered);
        // Cases with no answer type must send no Content-Type, otherwise the format would be taken
        // from it and sniffing would not be reached.
        if (c.answered.empty()) reply.headers.clear();
        reply.headers.erase(std::remove_if(reply.headers.begin(), reply.headers.end(),
                                           [&](auto& h) { return c.answered.empty() && h.first == "Content-Type"; }),
                            reply.headers.end());
        server.on("/t", reply);
        // A new library for each case keeps stored rows of one case from answering the next. The
        // path "/t" has no extension, so the URL gives no hint about the format.
        Library lib({link(server.url("/t"), c.type)});
        auto t = load_transcript(lib.store, lib.episode_id);
        ASSERT_TRUE(t) << t.error().full();
        if (c.format) {
            ASSERT_TRUE(*t);
            EXPECT_EQ((*t)->format, *c.format);
        } else {
            // A link that fails is not a failed load: the result is a success without a
            // transcript, and the reason has to be read from the link.
            EXPECT_FALSE(*t);
            auto links = *list_links(lib.store, lib.episode_id);
            EXPECT_EQ(links[0].error, c.error);
        }
    }
}

TEST(LoadTranscript, StoredTranscriptIsUsedAndLinksFollowTheFeed) {
    ScriptedServer server;
    server.on("/a.vtt", HttpReply::text(vtt, "text/vtt"));
    server.on("/b.vtt", HttpReply::text(vtt, "text/vtt"));
    Library lib({link(server.url("/a.vtt"), "text/vtt")});
    ASSERT_TRUE(load_transcript(lib.store, lib.episode_id));
    // Age matters only for failures. A stored transcript a year old is still used, so the request
    // count stays at one.
    lib.age(server.url("/a.vtt"), "-365 days");
    auto again = load_transcript(lib.store, lib.episode_id);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(server.requests_for("/a.vtt").size(), 1u);

    // A stored row that cannot be read makes the load fail, although the server would still
    // answer; it is not quietly fetched again.
    ASSERT_TRUE(lib.store.db().execute("UPDATE episode_transcripts SET transcript_json = '{'"));
    EXPECT_FALSE(load_transcript(lib.store, lib.episode_id));

    // Stored rows follow the links of the feed: once the refresh no longer names a.vtt its row is
    // gone, and b.vtt has none until it is loaded.
    lib.parsed.episodes[0].transcript_links = {link(server.url("/b.vtt"), "text/vtt")};
    lib.refresh();
    EXPECT_EQ(lib.stored_rows(), 0);
    lib.parsed.episodes[0].transcript_links.clear();
    lib.refresh();
    EXPECT_FALSE(*has_links(lib.store, lib.episode_id));
}

TEST(LoadTranscript, EpisodeDeletedDuringTheFetchStoresNothing) {
    TempDir dir;
    Library lib({});
    ScriptedServer server;
    // Runs while load_transcript is waiting for the answer. The deletes go through a second
    // connection and could not succeed if the load held a write lock during the fetch.
    server.on("/t.vtt", [&](const test_support::HttpRequest&) {
        auto other = *Store::open(lib.dir / "lib.sqlite");
        EXPECT_TRUE(other.db().execute("DELETE FROM episode_transcript_links"));
        EXPECT_TRUE(other.db().execute("DELETE FROM episodes"));
        return HttpReply::text(vtt, "text/vtt");
    });
    lib.parsed.episodes[0].transcript_links = {link(server.url("/t.vtt"), "text/vtt")};
    lib.refresh();
    auto t = load_transcript(lib.store, lib.episode_id);
    ASSERT_TRUE(t) << t.error().full();
    // The caller still gets the text that was fetched, but no row is written for an episode that
    // no longer exists.
    EXPECT_TRUE(*t);
    EXPECT_EQ(lib.stored_rows(), 0);
}

} // namespace
