#pragma once

// Where a fetched feed enters a library: the show's row and one row per episode, stored in one
// transaction, then the replicated state applied to the new rows.

#include "base/error.hpp"
#include "core/store/store.hpp"
#include "feed/feed.hpp"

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

// upsert_feed, then apply_sync_state_to_subscription, in one transaction: no reader and no crash
// sees the new rows without the synced state that belongs on them. A failure of the second step
// does not undo the first: it comes back in the outcome. Adds the show when the library has none
// of this feed: this is how a show is subscribed.
Result<StoreFeedOutcome> store_feed(Store& store, std::string_view feed_url, const feed::ParsedFeed& feed);
// The same for a refresh, which updates a show the library holds and adds none: nothing, and
// nothing written, when the show is gone (unsubscribed while its feed was being fetched).
Result<std::optional<StoreFeedOutcome>> refresh_feed(Store& store, std::string_view feed_url,
                                                     const feed::ParsedFeed& feed);
// Stores the show and its episodes in one transaction; returns the show's id.
Result<std::string> upsert_feed(Store& store, std::string_view feed_url, const feed::ParsedFeed& feed);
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
