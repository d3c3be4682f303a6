/*
 * Runs the desktop's search functions against a DesktopFixture and reads the outcome from the
 * Desktop state: queries, scope changes, opening a hit, subscribing to a directory show and
 * previewing one. Tests that need library rows insert them with exec before start, so that they
 * are there when the desktop comes up. Each test then discards the jobs left by start, so a later
 * pending_jobs counts just the work the test set off. Some tests write d.search or the scope
 * directly to reach a state without running the search that would lead to it.
 */
#include "desktop/search/search.hpp"

#include "desktop/desktop_fixture.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/shell/keys.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::PaneFocus;
using desktop::SearchScope;
using desktop::View;
using desktop::testing::DesktopFixture;

// Calls op with the Desktop and its context inside the fixture's update. The tests read the state
// as soon as this returns, so they count on op having run by then.
template <class F>
void run(DesktopFixture& f, F op) {
    f.update([&](Desktop& d, DesktopCx& cx) { op(d, cx); });
}

// Titles in several scripts, with combining marks, right-to-left text and emoji.
constexpr const char* library = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
      ('s', 'https://s.example/feed', 'Café Talk', '', ''), ('t', 'https://t.example/feed', 'Other', '', '');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current) VALUES
      ('e1', 's', '1', 'Cre' || char(768) || 'me bru' || char(770) || 'le' || char(769) || 'e', 'https://s.example/1.mp3', '2024-01-01T00:00:00+00:00', '', '', 1, 1),
      ('e2', 's', '2', 'שלום עולם', 'https://s.example/2.mp3', '2024-01-02T00:00:00+00:00', '', '', 0, 1),
      ('e3', 's', '3', 'Night sky 🌙 stories', 'https://s.example/3.mp3', '2024-01-03T00:00:00+00:00', '', '', 0, 1);
)sql";

// The first query is a piece of e1's title in the same decomposed form: char(770) and char(769) in
// the seed are U+0302 and U+0301. The last one matches "Night sky" only if the outer spaces are
// dropped and case is ignored.
TEST(Search, UnicodeQueriesFindTheirEpisodes) {
    struct Case {
        const char* query;
        const char* finds;
    } cases[] = {
        {"bru\u0302le\u0301e", "e1"}, // combining marks as typed
        {"עולם", "e2"},               // right-to-left
        {"🌙", "e3"},                 // emoji
        {"  NIGHT   ", "e3"},
    };
    for (const auto& c : cases) {
        // Each query gets its own desktop, because opening a hit changes the source, selection and
        // focus that the next case would start from.
        DesktopFixture f;
        f.exec(library);
        f.start();
        f.discard_jobs();
        auto& d = f.d();
        run(f, [&](Desktop& d, DesktopCx& cx) { desktop::search_directory(d, c.query, true, cx); });
        f.poll(); // the library's answer
        ASSERT_TRUE(d.search) << c.query;
        ASSERT_FALSE(d.search->local_hits.empty()) << c.query;
        EXPECT_EQ(d.search->local_hits[0].episode.id, c.finds) << c.query;

        // Opening the hit shows it on its show page, even when the Current filter would hide it.
        const library_search::LibrarySearchHit hit = d.search->local_hits[0];
        // The hit is a copy, since opening it empties d.search and a reference into local_hits
        // would dangle.
        run(f, [&](Desktop& d, DesktopCx& cx) { desktop::open_search_hit(d, hit, cx); });
        EXPECT_FALSE(d.search);
        EXPECT_EQ(d.active_source, "s");
        EXPECT_EQ(d.selected_episode, c.finds);
        EXPECT_EQ(d.focus_pane, PaneFocus::Detail);
        // e1 is the episode seeded as played; it too must have a place in the list.
        EXPECT_TRUE(desktop::episode_list_position(d, c.finds)) << c.query;
    }
}

// The queries hold a quote that would end a SQL string, the LIKE wildcards % and _, a lone
// backslash, a pair of double quotes, and bytes that are not valid UTF-8.
TEST(Search, TextThatLooksLikeSqlOrPatternsIsSearchedAsText) {
    DesktopFixture f;
    f.exec(library);
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    const auto before = d.episodes.size();
    for (const char* query : {"'; DROP TABLE episodes; --", "100%", "a_b", "\\", "\"\"", "\xff\xfe broken"}) {
        run(f, [&](Desktop& d, DesktopCx& cx) { desktop::search_directory(d, query, true, cx); });
        ASSERT_TRUE(d.search) << query;
        EXPECT_TRUE(d.search->local_hits.empty()) << query;
        EXPECT_FALSE(d.status.error) << query;
    }
    // The count is compared after a reload, as the list already in memory would not show rows lost
    // from the store.
    ASSERT_TRUE(desktop::reload_library(d));
    EXPECT_EQ(d.episodes.size(), before) << "the library is untouched";
}

TEST(Search, DirectorySearchesNeedAQueryAndAScopeWithTheDirectory) {
    DesktopFixture f;
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::search_directory(d, "   ", true, cx); });
    EXPECT_FALSE(d.search);
    // Set directly, so that no scope-change handling runs before the search is tried.
    d.search_scope = SearchScope::Library;
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::search_directory(d, "news", true, cx); });
    EXPECT_FALSE(d.search);
    EXPECT_EQ(f.pending_jobs(), 0u);

    d.search_scope = SearchScope::All;
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::search_directory(d, " news ", true, cx); });
    ASSERT_TRUE(d.search);
    // The spaces around " news " are gone from the stored query.
    EXPECT_EQ(d.search->query, "news");
    EXPECT_TRUE(d.search->directory_in_flight);
    // The search holds the counter's current value, which marks it as the latest one.
    EXPECT_EQ(d.search->generation, d.directory_generation);
    EXPECT_EQ(f.pending_jobs(), 1u);
    EXPECT_FALSE(d.directory_search_at) << "an explicit search does not space the live ones";
}

TEST(Search, AScopeChangeShowsCachedResultsOrDoesNothingForTheSameScope) {
    DesktopFixture f;
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    d.search_scope = SearchScope::Library;
    d.search = desktop::SearchState{.query = "news"};
    // The key is in capitals while the search holds "news", so the lookup has to ignore case.
    d.directory_cache.insert("NEWS", {{.title = "Cached"}});
    const auto frames = f.frames();
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::set_search_scope(d, SearchScope::Library, cx); });
    EXPECT_EQ(f.frames(), frames) << "the same scope: not even a redraw";
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::set_search_scope(d, SearchScope::Directory, cx); });
    // A result with no job pending can only have come from the cache.
    ASSERT_EQ(d.search->directory_results.size(), 1u);
    EXPECT_EQ(d.search_selection, 0u);
    EXPECT_EQ(f.pending_jobs(), 0u);
}

TEST(Search, SubscribingToADirectoryHit) {
    DesktopFixture f;
    f.exec("INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES ('s', 'https://s.example/feed', 'Show', '', '');");
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    d.focus_pane = PaneFocus::List;
    // The first result has the feed URL of the seeded subscription and the second has not. The
    // titles play no part: "Known" is stored as "Show".
    d.search = desktop::SearchState{.query = "x",
                                    .directory_results = {{.title = "Known", .feed_url = "https://s.example/feed"},
                                                          {.title = "New", .feed_url = "https://n.example/feed"}}};
    // The results were put in by hand, so the rows must be rebuilt before search_selection can
    // point at them: 0 is "Known", 1 is "New".
    desktop::refresh_search_rows(d);

    // "s" on a show that is subscribed does nothing, not even the saved toggle.
    d.search_selection = 0;
    // No episode has this id, so a saved toggle that got through would leave an error to see.
    d.selected_episode = "nothing";
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::dispatch_command(d, commands::CommandId::ToggleSaved, cx); });
    EXPECT_EQ(f.pending_jobs(), 0u);
    EXPECT_FALSE(d.status.error) << "no saved toggle was tried";

    d.search_selection = 1;
    run(f, [](Desktop& d, DesktopCx& cx) { EXPECT_TRUE(desktop::subscribe_selected_hit(d, cx)); });
    EXPECT_EQ(d.feeds_in_flight, std::unordered_set<std::string>{"https://n.example/feed"});
    EXPECT_EQ(f.pending_jobs(), 1u);
    // True means the key was handled, not that a job was started: the feed URL is already in
    // feeds_in_flight, so the count stays at one.
    run(f, [](Desktop& d, DesktopCx& cx) { EXPECT_TRUE(desktop::subscribe_selected_hit(d, cx)); });
    EXPECT_EQ(f.pending_jobs(), 1u) << "already refreshing";

    // The same hit is still selected; the focus alone makes the call return false, which leaves
    // the key to others.
    d.focus_pane = PaneFocus::Sidebar;
    run(f, [](Desktop& d, DesktopCx& cx) { EXPECT_FALSE(desktop::subscribe_selected_hit(d, cx)); });
}

// The feed URL decides the path: a subscribed one goes to the show's own page with no preview and
// no job, another one opens a preview that waits for its job.
TEST(Search, PreviewingASubscribedShowOpensItsPage) {
    DesktopFixture f;
    f.exec("INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES ('s', 'https://s.example/feed', 'Show', '', '');");
    f.start();
    f.discard_jobs();
    auto& d = f.d();
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::load_show_preview(d, "https://s.example/feed", "Show", "Someone", cx); });
    EXPECT_FALSE(d.show_preview);
    EXPECT_EQ(d.view, View::Sources);
    EXPECT_EQ(d.active_source, "s");
    EXPECT_EQ(f.pending_jobs(), 0u);

    run(f, [](Desktop& d, DesktopCx& cx) { desktop::load_show_preview(d, "https://n.example/feed", "New", "Someone", cx); });
    ASSERT_TRUE(d.show_preview);
    EXPECT_TRUE(d.show_preview->loading);
    EXPECT_EQ(d.show_preview->request, d.preview_generation);
    // The title passed in is there while the feed is still loading.
    EXPECT_EQ(d.show_preview->title, "New");
    EXPECT_EQ(f.pending_jobs(), 1u);
}

} // namespace
