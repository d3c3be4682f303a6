#pragma once

// The store's side of the operation log: the functions that the store's write transactions call
// to record a replicated change. They run inside the caller's transaction and open none.
// A library without a device identity (no "device_id" in sync_meta) records nothing.

#include "base/error.hpp"
#include "core/store.hpp"
#include "sync/model.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace outbox {

// One sync_meta value, or nullopt when the key has no row.
Result<std::optional<std::string>> meta_get(Store& store, std::string_view key);

// Records one local change as an operation of this device and returns it; nullopt when the
// library has no device identity.
Result<std::optional<sync_model::Op>> record_local_op(Store& store, sync_model::OpKind kind);

// Once per library: records the per-show settings stored before the library had a device
// identity, then marks the backfill done.
Result<void> backfill_show_settings(Store& store);

// The show's sync id; nullopt when there is no such show or it has none.
Result<std::optional<std::string>> subscription_sync_id(Store& store, std::string_view subscription_id);
// The episode's key across devices; nullopt when it does not exist or its show has no sync id.
Result<std::optional<sync_model::EpisodeKey>> episode_key_for(Store& store, std::string_view episode_id);

} // namespace outbox
