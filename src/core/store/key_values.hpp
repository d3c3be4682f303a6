#pragma once

// The library's two tables of text values by text key: the user's settings and the sync
// bookkeeping (device id, cursor, replicated state). One reader and one writer serve both.

#include "base/error.hpp"
#include "core/store/store.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace store {

enum class KeyValueTable { settings, sync_meta };

// The key's value; nullopt when the table has no such key.
Result<std::optional<std::string>> read_value(Store& store, KeyValueTable table, std::string_view key);
// Inserts the key or replaces its value.
Result<void> write_value(Store& store, KeyValueTable table, std::string_view key, std::string_view value);

} // namespace store
