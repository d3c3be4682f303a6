/*
 * Drives the search box and the palette on a clock that the tests advance by hand, and checks when
 * a search becomes a job, which answers count and what the results list says. An edit starts the
 * library search at once but plans the directory request for 350 ms after the last key, and no
 * sooner than 2 s after the previous request; Enter asks without waiting. Answers carry the
 * generation of their request, and one overtaken by an edit is dropped. Where only the handling of
 * an answer matters, a test sends it into the channel itself and polls.
 */
#include "desktop/search/search_input.hpp"

#include "desktop/desktop_fixture.hpp"
#include "desktop/search/search.hpp"
#include "desktop/shell/palette.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "support/http_server.hpp"
#include "ui/window.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::SearchScope;
using desktop::testing::DesktopFixture;
using namespace std::chrono_literals;

// The box's text as an edit leaves it; its Changed reaches the handler.
void set_search_text(DesktopFixture& f, std::string text) {
    text_input::set_text(f.d().search_input, std::move(text));
    // The Changed event is delivered while the harness settles; a check made before that would
    // still see the search for the old text.
    f.h().settle();
}

// One edit per character, as typing makes them.
void type_in_search(DesktopFixture& f, std::string_view text) {
    // Each character is appended to the text now in the box and is an edit of its own, so each one
    // restarts the pause before the directory is asked.
    for (char c : text) set_search_text(f, f.d().search_input.read().content + c);
}

// Hands the event straight to the handler, so that a test needs neither key bindings nor the focus
// in the box.
void press_in_search(DesktopFixture& f, text_input::TextInputEvent event) {
    f.update([event](Desktop& d, DesktopCx& cx) { desktop::on_search_input(d, event, cx); });
}

// Also false when there is no search at all, so it can be asked before the first key.
bool asking_directory(const Desktop& d) { return d.search && d.search->directory_in_flight; }

// One show with fixed addresses. The artwork address matters: it makes the result load a picture,
// which adds jobs of its own to the count.
std::vector<directory::DirectoryShow> shows(std::string title) {
    return {{.title = std::move(title), .feed_url = "https://d.example/feed", .artwork_url = "https://d.example/a.jpg"}};
}

// The jobs counted here are the directory's: the copy of the start-up's writes into the library's
// file, a job of its own once the log has been quiet for a while, has started before.
void start_quiet(DesktopFixture& f) {
    f.start();
    // How many polls it takes is not fixed here. 20 is the limit, after which the assertion below
    // fails instead of the loop going on for ever.
    for (int poll = 0; poll < 20 && !f.d().log_checkpoint_running; ++poll) f.poll();
    ASSERT_TRUE(f.d().log_checkpoint_running);
    f.discard_jobs();
}

TEST(SearchInput, ABurstOfTypingAsksTheDirectoryOnceAfterItsLastKey) {
    DesktopFixture f;
    start_quiet(f);
    auto& d = f.d();
    // The keys come 100 ms apart, less than the 350 ms pause, so each one puts the request off
    // again. After the fourth key 300 ms have gone by since the first without a request.
    for (char c : std::string("podc")) {
        type_in_search(f, std::string(1, c));
        f.advance(100ms);
        EXPECT_FALSE(asking_directory(d)) << "not while typing";
    }
    ASSERT_TRUE(d.search);
    EXPECT_EQ(d.search->query, "podc") << "the local search follows every key";
    // The loop has already let 100 ms pass after the last key, so 249 ms more make 349 and the
    // next one completes the 350.
    f.advance(249ms);
    EXPECT_FALSE(asking_directory(d));
    f.advance(1ms);
    EXPECT_TRUE(asking_directory(d)) << "350 ms after the last key";
    EXPECT_EQ(f.pending_jobs(), 1u) << "one request for the burst";
    const auto generation = d.search->generation;

    // A second query 1 s later waits for 2 s since the first request.
    f.discard_jobs();
    // From the first request on, the steps add up to 1000, 1350, 1999 and 2000 ms. The pause after
    // the key is over at 1350, but the spacing of 2 s between requests holds the second one back
    // until the last step.
    f.advance(1000ms);
    set_search_text(f, "news");
    f.advance(350ms);
    EXPECT_EQ(f.pending_jobs(), 0u) << "350 ms after the key, 1.35 s after the previous request";
    f.advance(649ms);
    EXPECT_EQ(f.pending_jobs(), 0u);
    f.advance(1ms);
    EXPECT_EQ(f.pending_jobs(), 1u) << "2 s after the previous request";
    EXPECT_GT(d.search->generation, generation);
}

// An automatic request needs at least three characters, not counting blanks: "a b" has two and
// stays quiet, "a b c" has three and asks. Characters are counted and not bytes, so a composed
// letter or an emoji counts once, while a combining mark counts as a character of its own. Turning
// live search off stops only the automatic request.
TEST(SearchInput, ShortQueriesAndLiveSearchOffAskNothingEnterDoes) {
    struct Case {
        const char* text;
        bool live;
        bool asks;
    } cases[] = {
        {"ab", true, false},
        {"a b", true, false},
        {"a b c", true, true},
        {"  \u00e9t\u00e9 ", true, true},     // three letters, two of them composed
        {"e\u0301\u0301", true, true},        // one letter and two combining marks: three characters
        {"\U0001F399\U0001F3A7\U0001F4FB", true, true}, // emoji
        {"podcast", false, false},
    };
    for (const auto& c : cases) {
        // A fixture for each case, because the spacing between requests would otherwise delay the
        // request of the next case.
        DesktopFixture f;
        f.start();
        f.discard_jobs();
        f.d().live_search_enabled = c.live;
        set_search_text(f, c.text);
        // Past the pause of 350 ms, so a request that is due has started.
        f.advance(400ms);
        EXPECT_EQ(f.pending_jobs(), c.asks ? 1u : 0u) << c.text;
        if (!c.live) {
            press_in_search(f, text_input::TextInputEvent::Submit);
            EXPECT_EQ(f.pending_jobs(), 1u) << "Enter asks whatever the setting";
            EXPECT_TRUE(f.h().window().is_focused(f.d().focus)) << "the focus goes to the results";
        }
    }
}

TEST(SearchInput, EnterInTheLibraryScopeAsksNothing) {
    DesktopFixture f;
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    set_search_text(f, "podcast");
    f.update([](Desktop& d, DesktopCx& cx) { desktop::set_search_scope(d, SearchScope::Library, cx); });
    // Drops whatever the edit and the change of scope asked for, leaving only what Enter and the
    // time after it may cause.
    f.discard_jobs();
    press_in_search(f, text_input::TextInputEvent::Submit);
    // Outlasts both the 350 ms pause and the 2 s spacing, so a directory request still planned
    // from the edit would show up here.
    f.advance(3s);
    EXPECT_EQ(f.pending_jobs(), 0u);
    EXPECT_EQ(d.focus_pane, desktop::PaneFocus::List);
    EXPECT_TRUE(f.h().window().is_focused(d.focus));
}

TEST(SearchInput, CachedAnswersShowAtOnceWhateverTheCaseAndBlanks) {
    DesktopFixture f;
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    // Stored with capitals and outer blanks and then looked up without them: both sides are
    // brought to the same form before they are compared.
    d.directory_cache.insert("  Daily News ", shows("Cached"));
    set_search_text(f, "daily news");
    ASSERT_TRUE(d.search);
    ASSERT_EQ(d.search->directory_results.size(), 1u);
    EXPECT_EQ(d.search->directory_results[0].title, "Cached");
    // Long enough for a planned request to start, which shows that an answer from the cache
    // cancels the request instead of only coming before it.
    f.advance(3s);
    EXPECT_EQ(f.pending_jobs(), 4u) << "no directory request, only the four preview workers of the cached artwork";
}

// The cache holds 30 entries, and a lookup counts as a use just as an insert does. Case and outer
// blanks are ignored both ways, so "Q0" finds q0 and "Q30 " replaces the entry of q30.
TEST(SearchInput, TheCacheKeepsThirtyQueriesAndDropsTheLeastRecentlyUsed) {
    desktop::DirectoryCache cache;
    for (int i = 0; i < 30; ++i) cache.insert(fmt::format("q{}", i), shows(fmt::format("s{}", i)));
    ASSERT_NE(cache.cached_results("Q0"), nullptr) << "q0 is used again: q1 is now the oldest";
    cache.insert("q30", shows("s30"));
    EXPECT_EQ(cache.entries.size(), 30u);
    EXPECT_EQ(cache.cached_results("q1"), nullptr);
    EXPECT_NE(cache.cached_results("q0"), nullptr);
    EXPECT_NE(cache.cached_results("q30"), nullptr);
    // A repeated answer replaces its entry instead of adding one.
    cache.insert("Q30 ", shows("again"));
    EXPECT_EQ(cache.entries.size(), 30u);
    EXPECT_EQ((*cache.cached_results("q30"))[0].title, "again");
    // A query of blanks alone comes down to nothing and has no entry.
    EXPECT_EQ(cache.cached_results("   "), nullptr);
}

TEST(SearchInput, AFailedLiveSearchPausesLiveSearchForAMinute) {
    DesktopFixture f;
    start_quiet(f);
    auto& d = f.d();
    set_search_text(f, "podcast");
    f.advance(350ms);
    ASSERT_TRUE(asking_directory(d));
    // The flag after the generation tells whether the user asked for the search. With false it
    // stands for a live search, whose failure stays off the screen but starts the pause.
    d.directory_search.sender().send({"podcast", d.search->generation, false, base::fail("directory unreachable")});
    f.poll();
    EXPECT_FALSE(d.search->directory_error) << "an automatic search shows no error";
    f.discard_jobs();

    // A different text, long enough to be asked for, and a wait past both the pause and the
    // spacing: only the earlier failure can hold the request back.
    set_search_text(f, "podcasts");
    f.advance(5s);
    EXPECT_EQ(f.pending_jobs(), 0u) << "paused";
    press_in_search(f, text_input::TextInputEvent::Submit);
    EXPECT_EQ(f.pending_jobs(), 1u) << "Enter still asks";
    // The same failure, now as the answer to Enter, is shown, because here the user is waiting for
    // a result.
    d.directory_search.sender().send({"podcasts", d.search->generation, true, base::fail("directory unreachable")});
    f.poll();
    EXPECT_EQ(d.search->directory_error, "directory unreachable");

    f.discard_jobs();
    // With the 5 s above, 61 s have gone by since the live search failed but only 56 s since the
    // failed Enter. The request below thus also shows that the minute runs from the first failure
    // and that a failed explicit search does not extend it.
    f.advance(56s);
    set_search_text(f, "podcast news");
    f.advance(400ms);
    EXPECT_EQ(f.pending_jobs(), 1u) << "the minute is over";
}

TEST(SearchInput, AnswersToAnOlderRequestAreDropped) {
    DesktopFixture f;
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    set_search_text(f, "first");
    f.advance(350ms);
    // Noted before the next edit, so that the answer sent below carries the generation of a
    // request which is out of date by then.
    const auto first = d.search->generation;
    set_search_text(f, "second");
    d.directory_search.sender().send({"first", first, false, shows("Old")});
    f.poll();
    EXPECT_TRUE(d.search->directory_results.empty()) << "the edit moved the generation on";

    // After leaving the search, nothing lands.
    f.advance(400ms);
    const auto second = d.search->generation;
    f.update([](Desktop& d, DesktopCx& cx) { desktop::clear_search(d, cx); });
    // The generation was still the newest when the search was left; with no search to belong to,
    // the answer is dropped all the same.
    d.directory_search.sender().send({"second", second, false, shows("Late")});
    f.poll();
    EXPECT_FALSE(d.search);
    // Dropped answers are not cached either, neither the one overtaken by an edit nor the one that
    // came after the search was left.
    EXPECT_TRUE(d.directory_cache.entries.empty());
}

TEST(SearchInput, ClearingTheBoxOrEscapeLeavesTheSearch) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    type_in_search(f, "abc");
    ASSERT_TRUE(d.search);
    // Shortening the text keeps the search; it ends only when the box becomes empty.
    set_search_text(f, "ab");
    set_search_text(f, "");
    EXPECT_FALSE(d.search);
    EXPECT_EQ(d.search_scope, SearchScope::All);

    type_in_search(f, "abc");
    // Escape ends the search with text still in the box, so it has to empty the box as well and
    // give the focus back to the main view.
    press_in_search(f, text_input::TextInputEvent::Cancel);
    EXPECT_FALSE(d.search);
    EXPECT_EQ(d.search_input.read().content, "");
    EXPECT_TRUE(f.h().window().is_focused(d.focus));
}

// The palette's directory entry and Enter in the search box start the same explicit search, whose
// answer the view shows: a failure with its Retry, or that the directory has no such show.
TEST(SearchInput, AnExplicitSearchShowsItsAnswerFromThePaletteAsFromTheBox) {
    enum class From { Palette, Box };
    struct Case {
        const char* name;
        From from;
        bool reachable;
        const char* line; // in the results once the directory answered
    } cases[] = {
        {"palette, unreachable", From::Palette, false, "Directory search failed: "},
        {"box, unreachable", From::Box, false, "Directory search failed: "},
        {"palette, no shows", From::Palette, true, "No shows in the directory match \"garden\"."},
        {"box, no shows", From::Box, true, "No shows in the directory match \"garden\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ScriptedServer directory;
        directory.on("/search", test_support::HttpReply::text(R"({"resultCount":0,"results":[]})", "application/json"));
        test_support::RefusingPort refusing;
        DesktopFixture f;
        // Both servers exist in each case and the address decides which one is asked. It is set
        // before start(), so that the desktop has it from its first request on.
        f.env["ORBELWICK_DIRECTORY_URL"] = c.reachable ? directory.url("/") : refusing.url("/");
        f.h().app().bind_keys(text_input::key_bindings()); // as the program binds them
        f.start();
        f.discard_jobs();
        auto& d = f.d();
        // The shortcuts that open the palette and the search box are handled by the main view, so
        // the keys only arrive there while it has the focus.
        f.h().window().focus(d.focus);
        if (c.from == From::Palette) {
            f.h().key("secondary-k");
            f.h().type("garden");
            const auto items = desktop::palette_items(d);
            ASSERT_FALSE(items.empty());
            // The directory search is the last entry of the palette, after any matches, so the
            // test selects the last row before it presses Enter.
            ASSERT_TRUE(std::holds_alternative<palette::PaletteItem::DirectorySearch>(items.back().kind));
            d.palette_selection = items.size() - 1;
            f.h().key("enter");
            f.h().settle();
            EXPECT_FALSE(d.palette_open);
        } else {
            f.h().key("/");
            f.h().type("garden");
            f.h().key("enter");
        }
        ASSERT_TRUE(d.search);
        EXPECT_TRUE(d.search->directory_in_flight) << "the explicit search runs";
        // Read before the jobs run: until the answer arrives the list says that a search is going
        // on, not that nothing was found.
        EXPECT_NE(f.h().text("search-results-list").find("Searching directory for \"garden\"…"), std::string::npos);
        f.run_jobs();
        f.poll();
        const std::string shown = f.h().text("search-results-list");
        EXPECT_NE(shown.find(c.line), std::string::npos) << shown;
        // The hint invites the user to press Enter, which makes no sense once an explicit search
        // has been answered, whether with a failure or with an empty list.
        EXPECT_EQ(shown.find("Press Enter to search the podcast directory."), std::string::npos) << shown;
        if (!c.reachable) {
            EXPECT_NE(shown.find("connection failed"), std::string::npos) << shown;
            EXPECT_TRUE(f.h().exists("retry-search"));
        }
        // Nothing planned for the same text replaces the answer later.
        f.advance(15s);
        f.run_jobs();
        f.poll();
        EXPECT_EQ(f.h().text("search-results-list"), shown);
        // One request in all. Typing in the box plans an automatic search for the same text, and
        // the explicit one must take its place; otherwise a second request would go out once the
        // spacing is over.
        EXPECT_EQ(directory.requests_for("/search").size(), c.reachable ? 1u : 0u);
    }
}

// The hint stays for a query the directory was not asked about, or answered only as one types.
TEST(SearchInput, TheHintStaysUntilAnExplicitSearchIsAnswered) {
    DesktopFixture f;
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    set_search_text(f, "garden");
    EXPECT_NE(f.h().text("search-results-list").find("Press Enter to search the podcast directory."), std::string::npos);
    f.advance(400ms);
    ASSERT_TRUE(asking_directory(d)) << "the automatic search";
    // The same empty answer is sent twice in this test and differs only in the flag. With false
    // the hint stays, since the user has not asked yet; with true the line about no matching shows
    // replaces it.
    d.directory_search.sender().send({"garden", d.search->generation, false, std::vector<directory::DirectoryShow>{}});
    f.poll();
    EXPECT_NE(f.h().text("search-results-list").find("Press Enter to search the podcast directory."), std::string::npos);
    press_in_search(f, text_input::TextInputEvent::Submit);
    // The generation is read after Enter, because Enter starts a request of its own and an answer
    // with an earlier generation could be dropped.
    d.directory_search.sender().send({"garden", d.search->generation, true, std::vector<directory::DirectoryShow>{}});
    f.poll();
    EXPECT_NE(f.h().text("search-results-list").find("No shows in the directory match \"garden\"."), std::string::npos);
    // Another query has not been searched yet.
    set_search_text(f, "gardens");
    EXPECT_NE(f.h().text("search-results-list").find("Press Enter to search the podcast directory."), std::string::npos);
}

TEST(PaletteInput, SearchesTheLibraryAfterAPauseOnlyWhileOpen) {
    DesktopFixture f;
    // Left on, the fixture would run the library searches itself and they would not remain in the
    // count of pending jobs.
    f.run_library_searches = false; // counted below
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    f.update([](Desktop& d, DesktopCx& cx) { desktop::open_command_palette(d, cx); });
    f.h().type("ep");
    // The palette waits 150 ms after the last key, counted here as 149 and 1; the two characters
    // fall into one pause and cause one search.
    f.advance(149ms);
    EXPECT_EQ(f.pending_jobs(), 0u);
    f.advance(1ms);
    EXPECT_EQ(f.pending_jobs(), 1u);

    // Escape within 150 ms: no search.
    f.discard_jobs();
    f.h().type("i");
    f.update([](Desktop& d, DesktopCx& cx) { desktop::on_palette_input(d, text_input::TextInputEvent::Cancel, cx); });
    EXPECT_FALSE(d.palette_open);
    // Well past the 150 ms: closing the palette must cancel the planned search, not merely hide
    // its answer.
    f.advance(1s);
    EXPECT_EQ(f.pending_jobs(), 0u);

    // An answer for an older query is not shown.
    f.update([](Desktop& d, DesktopCx& cx) { desktop::open_command_palette(d, cx); });
    f.h().type("x");
    // Noted between two keys. The second key moves the generation on, so an answer with this one
    // belongs to the text "x" and not to "xy".
    const auto older = d.palette_generation;
    f.h().type("y");
    // Carries one blank hit, because an empty list would look the same whether it was dropped or
    // applied.
    d.library_search.sender().send({older, std::vector<library_search::LibrarySearchHit>{{}}});
    f.poll();
    EXPECT_TRUE(d.palette_hits.empty());
}

} // namespace

namespace {

TEST(SearchInput, TheLibraryIsSearchedOnAWorkerAndOnlyTheNewestAnswerCounts) {
    DesktopFixture f;
    // Each of the two texts searched below matches the title of just one episode, so the id of the
    // hit tells which search it came from.
    f.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title) VALUES ('s', 'https://s.example/f', 'Show');
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, played, current) VALUES
          ('e1', 's', '1', 'Podcasting basics', 'https://s.example/1.mp3', '2024-01-01T00:00:00Z', 0, 1),
          ('e2', 's', '2', 'News of the week', 'https://s.example/2.mp3', '2024-01-02T00:00:00Z', 0, 1);
    )sql");
    // Library searches now stay pending until run_jobs, which lets the test change the text
    // between a request and its answer.
    f.run_library_searches = false;
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    set_search_text(f, "podcasting");
    ASSERT_TRUE(d.search);
    EXPECT_TRUE(d.search->local_hits.empty()) << "the edit does not wait for the library";
    EXPECT_TRUE(d.search->hits_in_flight);
    ASSERT_EQ(f.pending_jobs(), 1u) << "one library search";
    // Library searches are numbered apart from the directory's generation; the second edit must
    // raise this number for the first answer to be recognised as old.
    const auto first = d.search->hits_request;

    // The text changes before the answer: the hits of the first text stay until the second's
    // answer, and the first answer is dropped.
    set_search_text(f, "news");
    f.run_jobs(); // both searches answer, the older first
    f.poll();
    ASSERT_EQ(d.search->local_hits.size(), 1u);
    EXPECT_EQ(d.search->local_hits[0].episode.id, "e2");
    EXPECT_GT(d.search->hits_request, first);
    // The first hit is selected as soon as the hits arrive, so the keys have a row to act on.
    EXPECT_EQ(d.search_selection, std::optional<std::size_t>(0));
    EXPECT_FALSE(d.search->hits_in_flight);

    // Enter asks the directory for the same text and keeps the hits; no second library search.
    f.discard_jobs();
    press_in_search(f, text_input::TextInputEvent::Submit);
    // Enter does not change the text, so the hits are still right; searching again would only
    // empty the list for a moment.
    EXPECT_EQ(d.search->local_hits.size(), 1u);
    EXPECT_EQ(f.pending_jobs(), 1u) << "the directory search only";
}

} // namespace
