/*
 * Checks what happens when one plays, queues or subscribes from the preview of a show. For a show
 * not yet in the library, the feed already fetched for the preview goes to a job that stores it,
 * and the wish waits in pending_preview_action. For a stored show the action is carried out at
 * once and the view opens at the episode. The tests build the preview and the stored show by hand
 * and then look at the jobs, the refresh channel, the player's commands and the desktop's state.
 */
#include "desktop/search/preview_subscribe.hpp"

#include "core/services/queue.hpp"
#include "core/store/feed_store.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/frame/reload.hpp"
#include "feed/feed.hpp"
#include "support/numbered_feed.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::PendingPreviewAction;
using desktop::PreviewAction;
using desktop::testing::DesktopFixture;

// Shared by the preview, the stored show and the pending actions, since this address is what ties
// a preview to its subscription.
const std::string feed_url = "https://feeds.example/show.xml";

feed::ParsedFeed fetched(int episodes) { return test_support::numbered_feed("Previewed", episodes); }

// Leaves the preview as a completed fetch would: no longer loading, with the first row selected.
void open_preview(desktop::Desktop& d, int episodes) {
    desktop::ShowPreview p;
    p.feed_url = feed_url;
    p.loading = false;
    // The feed is held twice. The finished form supplies the rows on screen, the parsed form is
    // what gets stored, so the second can be handed to the job while the rows stay.
    p.feed = worker::PreviewFeed{feed::finish_feed(fetched(episodes)), fetched(episodes)};
    p.selection = 0;
    d.show_preview = std::move(p);
}

// The show stored as the poll stores a refreshed feed.
std::string store_show(DesktopFixture& f, int episodes) {
    auto stored = store::store_feed(f.d().store, feed_url, fetched(episodes));
    EXPECT_TRUE(stored) << stored.error().full();
    // The desktop works from lists it has loaded, so after writing to the store directly they must
    // be read again for the show to be known.
    EXPECT_TRUE(desktop::reload_library(f.d()));
    return stored->subscription_id;
}

TEST(PreviewSubscribe, AFetchedPreviewIsStoredWithoutASecondFetch) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    open_preview(d, 3);
    d.status.error = "old error";
    // Drops the jobs of start-up, so that the count below is of this call alone.
    f.discard_jobs();
    f.update([](auto& d, auto& cx) { desktop::subscribe_previewed_show(d, PreviewAction::Play, "https://cdn.example/1.mp3", cx); });
    EXPECT_EQ(f.pending_jobs(), 1u) << "a job that stores the preview's feed";
    // Storing the preview is booked like a refresh of that feed. The two fields are what a further
    // request looks at to tell this feed being on its way from others loading.
    EXPECT_EQ(d.refresh_outstanding, 1u);
    EXPECT_EQ(d.feeds_in_flight, (std::unordered_set<std::string>{feed_url}));
    EXPECT_FALSE(d.status.error);
    ASSERT_TRUE(d.pending_preview_action);
    EXPECT_EQ(*d.pending_preview_action, (PendingPreviewAction{feed_url, "https://cdn.example/1.mp3", PreviewAction::Play}));
    // The parsed feed has been handed over and cannot be taken a second time.
    EXPECT_TRUE(d.show_preview->fetched_feed_taken);
    ASSERT_EQ(d.show_preview->feed->finished.episodes.size(), 3u) << "the rows stay";
    EXPECT_FALSE(d.feed_refresh.try_recv()) << "stored off the window thread first";
    f.run_jobs(); // the address is no server's: the feed is not fetched again
    // The test takes the result out of the channel itself instead of letting a poll do it. The
    // desktop therefore does not learn that the feed is stored and still counts it as on its way,
    // which the second request below relies on.
    auto sent = d.feed_refresh.try_recv();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->feed_url, feed_url);
    ASSERT_TRUE(sent->outcome) << sent->outcome.error().full();
    EXPECT_EQ(sent->outcome->episodes, 3u);
    EXPECT_EQ(*d.store.db().query_one<std::int64_t>("SELECT COUNT(*) FROM episodes"), 3);

    // A second request while that feed is on its way only replaces the waiting action.
    f.update([](auto& d, auto& cx) { desktop::subscribe_previewed_show(d, PreviewAction::Subscribe, std::nullopt, cx); });
    EXPECT_EQ(d.pending_preview_action->action, PreviewAction::Subscribe);
    EXPECT_EQ(f.pending_jobs(), 0u);
}

TEST(PreviewSubscribe, RefusedWhileOtherFeedsLoad) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    open_preview(d, 2);
    // The feed on its way is a different one, so there is no waiting action to replace and the
    // request is turned down. The fetched feed stays in the preview and a later attempt can still
    // use it.
    d.feeds_in_flight = {"https://feeds.example/other.xml"};
    d.refresh_outstanding = 1;
    f.update([](auto& d, auto& cx) { desktop::subscribe_previewed_show(d, PreviewAction::Queue, "https://cdn.example/0.mp3", cx); });
    EXPECT_EQ(d.status.notice, "Feeds are already loading.");
    EXPECT_FALSE(d.pending_preview_action);
    EXPECT_FALSE(d.show_preview->fetched_feed_taken);
}

TEST(PreviewSubscribe, AStoredShowActsAtOnceAndOpensAtTheEpisode) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    const std::string show = store_show(f, 3);
    open_preview(d, 3);
    // Drains what start-up sent, so that the last command below comes from the action.
    f.player_commands();
    f.update([](auto& d, auto& cx) { desktop::subscribe_previewed_show(d, PreviewAction::Play, "https://cdn.example/0.mp3", cx); });
    EXPECT_FALSE(d.feed_refresh.try_recv()) << "nothing is fetched or stored again";
    auto commands = f.player_commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().kind, player::PlayerCommand::Kind::Play);
    ASSERT_TRUE(commands.back().row);
    EXPECT_EQ(commands.back().row->enclosure_url, "https://cdn.example/0.mp3");
    EXPECT_EQ(d.view, desktop::View::Sources);
    EXPECT_EQ(d.active_source, show);
    EXPECT_FALSE(d.current_only) << "every episode listed";
    EXPECT_EQ(d.episode_list.size(), 3u);
    ASSERT_TRUE(d.selected_episode);
    // The row sent to the player and the row selected in the opened list are the same episode,
    // found in the library by its enclosure address.
    EXPECT_EQ(d.selected_episode, commands.back().row->id);
}

TEST(PreviewSubscribe, QueueAddsOnceAndMissingEpisodesAreSaid) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    const std::string show = store_show(f, 2);
    const PendingPreviewAction queue_first{feed_url, "https://cdn.example/0.mp3", PreviewAction::Queue};
    // Applied twice on purpose: the second time the episode is already queued, which must neither
    // add an entry nor count as an error.
    for (int i = 0; i < 2; ++i) f.update([&](auto& d, auto& cx) { desktop::apply_preview_action(d, queue_first, show, cx); });
    EXPECT_EQ(d.queue_ids.size(), 1u) << "no second entry; the list was reloaded";
    EXPECT_FALSE(d.status.error);

    // A feed can lose an episode between preview and storing. The subscription stands all the
    // same, so this is reported as a notice and not as an error.
    const PendingPreviewAction gone{feed_url, "https://cdn.example/gone.mp3", PreviewAction::Play};
    f.update([&](auto& d, auto& cx) { desktop::apply_preview_action(d, gone, show, cx); });
    EXPECT_EQ(d.status.notice, "Subscribed, but that episode is no longer in the feed.");
    EXPECT_NE(d.view, desktop::View::Sources) << "no preview of this feed is open: the view stays";
}

TEST(PreviewSubscribe, QueueFromTheKeyboardCountsOnlyTheRowsShown) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    open_preview(d, 12);
    d.show_preview->selection = 10; // the 11th row, hidden while only ten show
    // The selection is an index into all 12 episodes, while a collapsed preview shows only the
    // first ten. Index 10 is therefore ignored until show_all is set; otherwise the key would
    // queue a row that nobody sees.
    f.update([](auto& d, auto& cx) { desktop::queue_selected_preview_episode(d, cx); });
    EXPECT_FALSE(d.pending_preview_action);
    d.show_preview->show_all = true;
    f.update([](auto& d, auto& cx) { desktop::queue_selected_preview_episode(d, cx); });
    ASSERT_TRUE(d.pending_preview_action);
    EXPECT_EQ(d.pending_preview_action->action, PreviewAction::Queue);
    // The waiting action names its episode by the enclosure address, not by the row, so it can
    // still be found once the feed is stored.
    EXPECT_EQ(d.pending_preview_action->episode_key, d.show_preview->feed->finished.episodes[10].enclosure_url);
}

TEST(PreviewSubscribe, OpeningAtAnEpisodeTheListLacksSelectsTheFirstRow) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    const std::string show = store_show(f, 3);
    d.current_only = true;
    // An unknown id must still leave a valid selection, as the list now has the focus and the keys
    // act on the selected row.
    f.update([&](auto& d, auto& cx) { desktop::open_show_at_episode(d, show, std::string("no-such-episode"), cx); });
    ASSERT_FALSE(d.episode_list.empty());
    EXPECT_EQ(d.selected_episode, d.episode_list.front().id);
    EXPECT_EQ(d.focus_pane, desktop::PaneFocus::List);
}

} // namespace
