#pragma once

// Two searches the operation log and the sync client make over sync records. Both are plain
// linear searches that change nothing.

#include "sync/state.hpp"

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace outbox {

// Whether the replicated queue listing already holds the episode: show and publisher_id equal
// byte for byte (no case folding, no trimming).
bool same_episode_key(std::span<const sync_model::state::OrderedQueueEntry> queue, const sync_model::EpisodeKey& key);

} // namespace outbox

namespace sync_client {

// One of the account's libraries, as the server lists them.
struct ServerLibrary {
    std::string id;
    std::string name;
    bool is_default = false;
    friend bool operator==(const ServerLibrary&, const ServerLibrary&) = default;
};

// The first library in list order whose name equals `name` under full Unicode lower-casing and
// whose id is not taken; nullptr when none qualifies.
const ServerLibrary* find_library(std::span<const ServerLibrary> libraries, std::string_view name,
                                  const std::set<std::string, std::less<>>& taken_ids);

} // namespace sync_client
