/*
 * Reads or upserts one text value by key, choosing between two tables with a switch over complete
 * SQL statements, so no table name is pasted into SQL and keys and values travel as bound
 * parameters.
 */
#include "core/store/key_values.hpp"

namespace store {

Result<std::optional<std::string>> read_value(Store& store, KeyValueTable table, std::string_view key) {
    switch (table) {
    case KeyValueTable::settings:
        return store.db().query_optional<std::string>("SELECT value FROM settings WHERE key = ?1", key);
    case KeyValueTable::sync_meta:
        return store.db().query_optional<std::string>("SELECT value FROM sync_meta WHERE key = ?1", key);
    }
    // Reached when `table` holds a number outside the enumeration, which a cast can produce.
    return base::fail("unknown key/value table");
}

Result<void> write_value(Store& store, KeyValueTable table, std::string_view key, std::string_view value) {
    switch (table) {
    case KeyValueTable::settings:
        // On a conflict the existing row stays and its value column alone changes, unlike a
        // REPLACE, which deletes the row and inserts another.
        TRY(store.db().execute("INSERT INTO settings (key, value) VALUES (?1, ?2)"
                               " ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                               key, value));
        return {};
    case KeyValueTable::sync_meta:
        TRY(store.db().execute("INSERT INTO sync_meta (key, value) VALUES (?1, ?2)"
                               " ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                               key, value));
        return {};
    }
    return base::fail("unknown key/value table");
}

} // namespace store
