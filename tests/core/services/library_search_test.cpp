/*
 * Checks episode search at two levels: the text helpers on their own (word splitting, LIKE
 * patterns, folded matching, excerpts) and the full search against a SQLite store on disk. The
 * store tests fill a fresh Library through show() and compare the titles or ids that come back, so
 * row order is part of what they check. The folding tests compare the in-process matcher with the
 * database's LOWER and LIKE, then scan Unicode to confirm the fact on which the matcher's ASCII
 * path rests.
 */
#include "core/services/library_search.hpp"

#include "base/unicode.hpp"
#include "core/store/feed_store.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace library_search;
using test_support::TempDir;

// The defaults let a test write just a key and a title; an episode without published_at counts as
// undated in the ranking.
struct Ep {
    std::string key;
    std::string title;
    std::string summary = "";
    std::string notes = "";
    std::optional<std::string> published_at = std::nullopt;
};

// dir has to stay the first member: the initialiser of store uses it, and destruction in reverse
// order lets go of the store before the directory.
struct Library {
    TempDir dir;
    Store store = *Store::open(dir / "lib.sqlite");

    // Goes in two steps: the feed upsert creates the rows, then plain SQL sets the searched
    // columns to exactly the given text. Summary and notes travel by the second step alone.
    void show(const std::string& show_title, const std::vector<Ep>& episodes) {
        feed::ParsedFeed f;
        f.title = show_title;
        for (const auto& e : episodes) {
            feed::ParsedEpisode p;
            p.publisher_id = e.key;
            p.title = e.title;
            p.enclosure_url = "https://cdn.example.com/" + e.key + ".mp3";
            p.published_at = e.published_at;
            f.episodes.push_back(p);
        }
        ASSERT_TRUE(store::upsert_feed(store, "https://feeds.example.com/" + show_title, f));
        for (const auto& e : episodes) {
            // The row is found by publisher_id without its feed, so keys must differ between all
            // shows of one Library. Ranking therefore gives its second show the key "d", which the
            // first leaves out.
            ASSERT_TRUE(store.db().execute(
                "UPDATE episodes SET title = ?2, summary = ?3, notes_text = ?4, published_at = ?5 WHERE publisher_id = ?1",
                e.key, e.title, e.summary, e.notes, e.published_at));
        }
    }
    // Returns titles in hit order. A failed search is recorded as a test failure before the empty
    // list is returned, so a case that expects no hits can't pass because of an error.
    std::vector<std::string> titles(std::string_view query, std::size_t limit = 25) {
        auto hits = search_episodes(store, query, limit);
        EXPECT_TRUE(hits) << hits.error().full();
        std::vector<std::string> out;
        if (hits)
            for (const auto& h : *hits) out.push_back(h.episode.title);
        return out;
    }
};

TEST(LibrarySearch, WordsAndPatterns) {
    EXPECT_EQ(query_words("  Foo \t BAR\n"), (std::vector<std::string>{"foo", "bar"}));
    // A capital sigma at the end of a word lowers to ς, not σ, so lowering has to look at the
    // neighbouring letters.
    EXPECT_EQ(query_words("ΟΔΟΣ École"), (std::vector<std::string>{"οδος", "école"}));
    // Without the doubled C++ escapes, a%b_c\d becomes %a\%b\_c\\d%: both wildcards and the
    // backslash itself are escaped, then the whole is wrapped in wildcards.
    EXPECT_EQ(like_pattern("a%b_c\\d"), "%a\\%b\\_c\\\\d%");
}

// The matching function agrees with SQLite's LOWER(text) LIKE pattern over the Unicode lower().
TEST(LibrarySearch, FoldedMatchingAgreesWithLowerLike) {
    // Opened for its connection alone. The query below works on bound values, so no show is added.
    Library lib;
    // Includes characters that change length or script when lowered: İ becomes i plus a combining
    // dot, and the Kelvin sign U+212A becomes a plain k. The empty text checks that nothing is
    // found in it.
    const std::vector<std::string> texts = {
        "Plain ASCII Title", "ÉCOLE et École", "ПРИВЕТ, мир", "ΟΔΟΣ ΤΕΛΟΣ.", "İstanbul", "Straße STRASSE",
        "100%_off\\deal", "tab\there\nnewline", "", "ǅemal", "ΣΑΣ", "a", "273 \u212A water", "ok\u2026 Zürich",
    };
    // Keep these in lower case: like_pattern() receives the word as it stands, while
    // folded_contains() receives it lowered, and both must look for the same thing.
    const std::vector<std::string> words = {"title", "école", "привет", "οδος", "τελος", "τελοσ", "i̇stanbul", "straße",
                                            "strasse", "100%_off\\deal", "%", "_", "there", "ǆemal", "σας", "a", "x",
                                            "k water", "ok…", "zürich", "i"};
    for (const auto& t : texts) {
        for (const auto& w : words) {
            const bool like = *lib.store.db().query_one<bool>("SELECT LOWER(?1) LIKE ?2 ESCAPE '\\'", t, like_pattern(w));
            EXPECT_EQ(folded_contains(t, base::unicode::to_lower(w)), like) << t << " / " << w;
        }
    }
}

// The ASCII shortcut of the matching relies on this: no character but the Kelvin sign and
// U+0130 has ASCII in its lower case.
TEST(LibrarySearch, OnlyTwoCharactersFoldIntoAscii) {
    std::vector<char32_t> found;
    for (char32_t c = 0x80; c < 0x110000; ++c) {
        // Surrogates are not characters and have no valid UTF-8 form.
        if (c >= 0xD800 && c < 0xE000) continue;
        std::string one;
        base::unicode::append_utf8(one, c);
        const auto lower = base::unicode::to_lower(one);
        // Every byte of a multibyte UTF-8 sequence is 0x80 or above, so a lower byte is a real
        // ASCII character. U+0130, for example, lowers to the bytes 69 CC 87, where 69 is "i". The
        // cast matters where char is signed.
        if (std::any_of(lower.begin(), lower.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }))
            found.push_back(c);
    }
    EXPECT_EQ(found, (std::vector<char32_t>{0x130, 0x212A}));
}

TEST(LibrarySearch, MatchingTable) {
    Library lib;
    // Dates rise from e1 to e7, so a query that matches all rows alike, such as "science", must
    // list them in reverse.
    lib.show("Science Hour", {{"e1", "École de Paris", "", "", "2024-01-01T00:00:00+00:00"},
                              {"e2", "Привет мир", "", "", "2024-01-02T00:00:00+00:00"},
                              {"e3", "Literal 100%_off\\deal", "", "", "2024-01-03T00:00:00+00:00"},
                              {"e4", "100 percent off deal", "", "", "2024-01-04T00:00:00+00:00"},
                              {"e5", "Foo only", "bar in the summary", "", "2024-01-05T00:00:00+00:00"},
                              {"e6", "Nothing", "", "notes mention foo and bar", "2024-01-06T00:00:00+00:00"},
                              {"e7", "ΤΕΛΟΣ", "", "", "2024-01-07T00:00:00+00:00"}});
    struct Case {
        const char* name;
        const char* query;
        std::vector<std::string> titles;
    };
    // Accents count: "τέλος" does not find "ΤΕΛΟΣ". "100_" would find two titles if the underscore
    // were a wildcard. "Foo only" has one word in its title and the other in its summary, and
    // comes before "Nothing" although that one is a day newer.
    const Case cases[] = {
        {"accented capital", "école", {"École de Paris"}},
        {"query in capitals", "ÉCOLE", {"École de Paris"}},
        {"cyrillic capitals", "привет", {"Привет мир"}},
        {"cyrillic query capitals", "ПРИВЕТ", {"Привет мир"}},
        {"final sigma", "τέλος", {}},
        {"greek word", "τελος", {"ΤΕΛΟΣ"}},
        {"escaped wildcards", "100%_off\\deal", {"Literal 100%_off\\deal"}},
        {"underscore is literal", "100_", {}},
        {"words may use different columns", "  Foo  BAR ", {"Foo only", "Nothing"}},
        {"show title", "science", {"ΤΕΛΟΣ", "Nothing", "Foo only", "100 percent off deal", "Literal 100%_off\\deal",
                                   "Привет мир", "École de Paris"}},
        {"blank query", "   ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(lib.titles(c.query), c.titles) << c.name;
    // Zero means no rows, not "no limit".
    EXPECT_TRUE(lib.titles("science", 0).empty());
    EXPECT_EQ(lib.titles("science", 2).size(), 2u);
}

TEST(LibrarySearch, Ranking) {
    Library lib;
    // The text match has the newest date of all (2031) and must still come last, so the kind of
    // match outweighs the date. The two undated titles show that the later row goes first on a
    // tie.
    lib.show("Daily Show", {{"a", "Old word", "", "", "2023-01-01T00:00:00+00:00"},
                            {"b", "New word", "", "", "2024-01-01T00:00:00+00:00"},
                            {"c", "Undated word", "", "", std::nullopt},
                            {"e", "Text match", "the word is here", "", "2031-01-01T00:00:00+00:00"},
                            {"f", "Undated twin word", "", "", std::nullopt}});
    lib.show("Word Radio", {{"d", "Other thing", "", "", "2030-01-01T00:00:00+00:00"}});
    // Titles first (newest, undated after dated, then the later row), then the show title, then text.
    EXPECT_EQ(lib.titles("word"),
              (std::vector<std::string>{"New word", "Old word", "Undated twin word", "Undated word", "Other thing",
                                        "Text match"}));
    auto hits = *search_episodes(lib.store, "word", 25);
    EXPECT_EQ(hits[0].matched, SearchMatch::Title);
    EXPECT_FALSE(hits[0].snippet);
    EXPECT_EQ(hits[4].matched, SearchMatch::ShowTitle);
    EXPECT_FALSE(hits[4].snippet);
    EXPECT_EQ(hits[5].matched, SearchMatch::Text);
    EXPECT_EQ(hits[5].snippet, "the word is here");
    EXPECT_EQ(hits[0].episode.show_title, "Daily Show");
}

TEST(LibrarySearch, ALimitKeepsTheBestInTheirOrder) {
    // Only the best rows are kept while scanning: every limit gives the first rows of the full order.
    Library lib;
    std::vector<Ep> daily;
    for (int i = 0; i < 30; ++i) {
        std::optional<std::string> date;
        // Multiplying by 7 modulo 13 scatters the years over 2010 to 2022, so row order and date
        // order differ. For i = 5 this gives 35 % 13 = 9 and "2019-06-01". The month stays within
        // 1 to 9 because the format supplies its leading zero.
        if (i % 4) date = fmt::format("20{:02}-0{}-01T00:00:00+00:00", 10 + (i * 7) % 13, 1 + i % 9);
        const bool title = i % 3 == 0;
        // Every row has the word somewhere: ten in the title, the other twenty in the summary.
        // Each fifth row also has it in the notes, so some match in several columns.
        daily.push_back({fmt::format("d{}", i), title ? fmt::format("Word {}", i) : fmt::format("Other {}", i),
                         title ? "" : "a word in the summary", i % 5 == 0 ? "word in notes" : "", date});
    }
    lib.show("Daily Show", daily);
    lib.show("Word Radio", {{"r1", "Plain", "", "", "2020-01-01T00:00:00+00:00"}, {"r2", "Plain two", "", "", std::nullopt}});
    auto all = *search_episodes(lib.store, "word", 100);
    ASSERT_EQ(all.size(), 32u);
    // With ten title matches, two show title matches and twenty text matches, 11 cuts between the
    // two show title rows, 12 ends exactly after them and 31 drops just the last row.
    for (std::size_t limit : {1u, 2u, 7u, 11u, 12u, 31u}) {
        auto some = *search_episodes(lib.store, "word", limit);
        ASSERT_EQ(some.size(), limit);
        for (std::size_t i = 0; i < limit; ++i) EXPECT_EQ(some[i].episode.id, all[i].episode.id) << limit << ", row " << i;
    }
}

TEST(LibrarySearch, Excerpts) {
    auto chars = [](std::size_t n, char c) { return std::string(n, c); };
    struct Case {
        const char* name;
        std::string source;
        std::vector<std::string> words;
        std::optional<std::string> out;
    };
    // 200 + 6 + 794 = 1000 characters, with far more than fifty on both sides of the word.
    const std::string long_notes = chars(200, 'a') + "needle" + chars(794, 'b');
    // Up to fifty characters are kept on either side, and an ellipsis appears just where something
    // was cut. In the multibyte case 46 + 1 + 3 = 50 characters precede the word; counting bytes
    // would keep one "e" fewer, since é takes two.
    const Case cases[] = {
        {"short summary whole", chars(10, 'x') + "needle" + chars(24, 'y'), {"needle"},
         chars(10, 'x') + "needle" + chars(24, 'y')},
        {"cut on both sides", long_notes, {"needle"}, "\u2026" + chars(50, 'a') + "needle" + chars(50, 'b') + "\u2026"},
        {"exactly fifty before", chars(50, 'a') + "needle", {"needle"}, chars(50, 'a') + "needle"},
        {"fifty-one before", chars(51, 'a') + "needle", {"needle"}, "\u2026" + chars(50, 'a') + "needle"},
        {"white space collapses", "one \t\n two   needle\r\nthree ", {"needle"}, "one two needle three"},
        {"earliest word wins", "beta then alpha", {"alpha", "beta"}, "beta then alpha"},
        {"multibyte counted as characters", std::string(60, 'e') + "é" + chars(3, 'z') + "needle", {"needle"},
         "\u2026" + std::string(46, 'e') + "é" + chars(3, 'z') + "needle"},
        {"capitals in the source", "A NEEDLE here", {"needle"}, "A NEEDLE here"},
        {"no word", "nothing", {"needle"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(snippet(c.source, c.words), c.out) << c.name;
}

TEST(LibrarySearch, SnippetPrefersTheSummary) {
    Library lib;
    lib.show("S", {{"a", "A", "summary has needle", "notes have needle too"},
                   {"b", "B", "summary lacks it", "notes have needle"}});
    auto hits = *search_episodes(lib.store, "needle", 25);
    ASSERT_EQ(hits.size(), 2u);
    // Looks hits up by title, so the test does not depend on how the two undated rows are ordered.
    for (const auto& h : hits) {
        if (h.episode.title == "A") {
            EXPECT_EQ(h.snippet, "summary has needle");
        }
        if (h.episode.title == "B") {
            EXPECT_EQ(h.snippet, "notes have needle");
        }
    }
}

} // namespace
