#pragma once

// Removing a show with everything that hangs on it, and deleting the files that removals leave
// behind: a file cannot go atomically with a row, so removals queue the paths they orphan in
// pending_file_deletions and a drain after the commit deletes what nothing names any more.

#include "base/error.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace store {

struct UnsubscribeOutcome {
    bool removed = false;                      // a show with the id existed and is gone
    std::vector<std::string> cleanup_failures; // "delete {path}: {reason}", in drain order
    // The removal is committed; the drain after it stopped with this error.
    std::optional<Error> cleanup_error;
};

struct CleanupPage {
    std::vector<std::string> failures;
    std::optional<std::string> next_cursor;
    bool more = false;
};

struct FeedRefreshState {
    std::string subscription_id;
    std::optional<std::string> last_attempt_at;
    std::optional<std::string> last_success_at;
    std::optional<std::string> error;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
    friend bool operator==(const FeedRefreshState&, const FeedRefreshState&) = default;
};

inline constexpr std::uint32_t cleanup_page_size = 128;

Result<UnsubscribeOutcome> unsubscribe(Store& store, std::string_view subscription_id);
// Inside the caller's transaction: queues the show's files and deletes its rows; true when a
// show row was deleted.
Result<bool> purge_subscription(Store& store, std::string_view subscription_id);
Result<std::vector<std::string>> drain_pending_file_deletions(Store& store);
Result<CleanupPage> process_pending_file_deletions_page(Store& store, std::uint32_t limit,
                                                        const std::optional<std::string>& after);
Result<std::optional<FeedRefreshState>> feed_refresh_state(Store& store, std::string_view subscription_id);
Result<std::string> artwork_cache_path_for_url(Store& store, std::string_view url);
// The cached artwork files of the library, as stored.
Result<std::vector<std::string>> all_artwork_cache_paths(Store& store);

} // namespace store
