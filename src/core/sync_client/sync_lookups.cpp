/*
 * Scans lists from the front, stopping at the first match, to tell whether an episode is queued
 * and to pick an untaken library by name.
 */
#include "core/sync_client/sync_lookups.hpp"

#include "base/unicode.hpp"

#include <algorithm>

namespace outbox {

bool same_episode_key(std::span<const sync_model::state::OrderedQueueEntry> queue, const sync_model::EpisodeKey& key) {
    return std::any_of(queue.begin(), queue.end(), [&](const auto& entry) { return entry.episode == key; });
}

} // namespace outbox

namespace sync_client {

const ServerLibrary* find_library(std::span<const ServerLibrary> libraries, std::string_view name,
                                  const std::set<std::string, std::less<>>& taken_ids) {
    const std::string wanted = base::unicode::to_lower(name);
    for (const ServerLibrary& library : libraries) {
        // Skipping here rather than after the name match lets a later library of the same name be
        // found.
        if (taken_ids.contains(library.id)) continue;
        // Points into the caller's list, so it is valid only as long as that is.
        if (base::unicode::to_lower(library.name) == wanted) return &library;
    }
    return nullptr;
}

} // namespace sync_client
