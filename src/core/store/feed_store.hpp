#pragma once

// Where a fetched feed enters a library: the show's row and one row per episode, stored whole or
// not at all, then the replicated state applied to the new rows.

#include "base/error.hpp"
#include "core/store/store.hpp"
#include "feed/feed.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace store {

struct StoreFeedOutcome {
    std::string subscription_id;
    // The feed is committed; applying the synced state afterwards failed with this error.
    std::optional<Error> sync_state_error;
};

// A show new to the library with more episodes than this, stored outside a transaction, is
// written in steps of about feed_step_time each: its episodes first, under the id of a show whose
// row is not there yet (no list, search or count shows an episode without its show), then the
// show's row in one short last step, which makes the whole feed appear at once. So a first store
// of a long feed holds the write lock a step at a time, and the window's own writes wait for one
// step at most, not for the whole feed. The steps are one db::LongWrite: their commits do not
// wait for the disk and their log is copied into the file once, after the last step, so that the
// feed costs about what one transaction costs; the feed is on the disk when the store returns.
// Inside a transaction (an import's group) and for a show the library holds, the feed is stored
// in one transaction.
// Forty episodes take a few milliseconds to store into a large library (their rows and those of
// the indexes, the random ids' above all), about what a step may hold the lock.
inline constexpr std::size_t stepped_store_episodes = 40;
inline constexpr std::chrono::milliseconds feed_step_time{2};
// Before each step, the writers of this process that wait for the lock are let in first, for
// up to this long (db::ChangeLog::let_waiting_writers_in).
inline constexpr std::chrono::milliseconds feed_step_yield_limit{100};

// What a store in steps runs after each committed step of episodes, before the next step (the
// show's row is the last), with no transaction open; nothing unless set. It is where a test holds
// a store between two of its steps, to write or look while the feed is half stored or to kill the
// store there: its first call comes once some episodes are committed and before the show's row is
// written, however few steps the feed takes on a fast machine. Every store in steps of this
// process that finishes a step after the call runs the one given last; an empty one runs nothing.
void set_between_feed_steps(std::function<void()> between);

// upsert_feed, then apply_sync_state_to_subscription, in one transaction (stored in steps, in
// the step that shows the feed): no reader and no crash sees the new rows without the synced
// state that belongs on them. A failure of the second step does not undo the first: it comes
// back in the outcome. Adds the show when the library has none of this feed: this is how a show
// is subscribed.
Result<StoreFeedOutcome> store_feed(Store& store, std::string_view feed_url, const feed::ParsedFeed& feed);

// The summary and plain text of one episode's show notes, as the episode row stores them.
struct ConvertedNotes {
    std::string summary;
    std::string text;
};
// Every episode's, worked out before the write lock is taken: a caller that stores feeds new to
// the library one after another (an import) hands them to store_feed, so that neither a group's
// lock nor the steps wait while the notes are read.
std::vector<ConvertedNotes> prepare_notes(const feed::ParsedFeed& feed);
// store_feed with the notes prepared for every episode of `feed`; they are moved from.
Result<StoreFeedOutcome> store_feed(Store& store, std::string_view feed_url, const feed::ParsedFeed& feed,
                                    std::vector<ConvertedNotes>& prepared);
// The same for a refresh, which updates a show the library holds and adds none: nothing, and
// nothing written, when the show is gone (unsubscribed while its feed was being fetched).
Result<std::optional<StoreFeedOutcome>> refresh_feed(Store& store, std::string_view feed_url,
                                                     const feed::ParsedFeed& feed);
// Stores the show and its episodes, whole or not at all; returns the show's id.
Result<std::string> upsert_feed(Store& store, std::string_view feed_url, const feed::ParsedFeed& feed);
// Deletes the episodes a store in steps wrote before a kill cut it short: rows of no show that
// no store of this process is writing now. The look for them reads the index of each episode's
// show, a seek per show, not the episodes; the deletes go in steps of about feed_step_time, whose
// commits wait for the disk once, at the end. A first store in steps of this process makes the
// look itself only where none has been made.
Result<void> discard_unfinished_feeds(Store& store);
// Mirrors the stored replicated state onto the show's rows (nothing without a device identity).
Result<void> apply_sync_state_to_subscription(Store& store, std::string_view subscription_id);
// Adds a show without episodes, or finds the show that already has this address or its
// identity; returns its id.
Result<std::string> subscribe(Store& store, std::string_view feed_url, std::string_view title);

Result<std::string> subscription_id_for_feed_url(Store& store, std::string_view feed_url);
Result<bool> subscription_has_no_episodes(Store& store, std::string_view subscription_id);
Result<bool> episode_sync_id_taken(Store& store, std::string_view sync_id, std::string_view subscription_id,
                                   std::string_view publisher_id);

// The index of the newest episode: the greatest published_at text (absent counts as empty), the
// last in the list among equals. Requires a non-empty list.
std::size_t newest_episode_index(const std::vector<feed::ParsedEpisode>& episodes);

} // namespace store
