#pragma once

// The play queue of a library (table queue_entries): local positions 0 to n-1 in queue order,
// each write in one short BEGIN IMMEDIATE transaction that also records the replicated queue
// operation, so that the table change and the operation are kept or lost together.

#include "base/error.hpp"
#include "core/store/episodes.hpp"
#include "core/store/store.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace queue {

struct RemovedQueueEntry {
    std::string entry_id;
    std::string episode_id;
    std::size_t index = 0; // the entry's former place in queue order
    friend bool operator==(const RemovedQueueEntry&, const RemovedQueueEntry&) = default;
};

// (entry id, episode id) in queue order.
using QueueOrder = std::vector<std::pair<std::string, std::string>>;

// Appends the episode (a padded id is trimmed) and makes it current; an episode already queued
// keeps its entry and place. Returns the entry id.
[[nodiscard]] Result<std::string> add(Store& store, std::string_view episode_id);
// Removes the episode's entry and closes the gap; nullopt when it had none.
[[nodiscard]] Result<std::optional<RemovedQueueEntry>> remove(Store& store, std::string_view episode_id);
// Moves the episode's entry to the index (clamped: past the end means last).
[[nodiscard]] Result<void> move_entry(Store& store, std::string_view episode_id, std::size_t target_index);
// The episode played to its end: marks it played and takes it out of the queue. Returns the
// episode that followed it in the queue, if any.
[[nodiscard]] Result<std::optional<store::EpisodeRow>> finish_entry(Store& store, std::string_view episode_id);
// Removes a queued episode or appends an unqueued one; true when it is queued afterwards.
[[nodiscard]] Result<bool> toggle(Store& store, std::string_view episode_id);

[[nodiscard]] Result<bool> contains(Store& store, std::string_view episode_id);
[[nodiscard]] Result<std::vector<std::string>> episode_ids(Store& store);
[[nodiscard]] Result<std::vector<store::QueuedEpisode>> queued_episodes(Store& store);
[[nodiscard]] Result<std::optional<store::QueuedEpisode>> head(Store& store);

// Used inside the writes: the order as stored, and writing each entry's index as its position.
[[nodiscard]] Result<QueueOrder> entry_order(Store& store);
[[nodiscard]] Result<void> reposition(Store& store, const QueueOrder& order);

} // namespace queue
