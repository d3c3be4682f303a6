/*
 * Takes the library hold before opening the store, so a failed hold returns early with the
 * database still unopened.
 */
#include "core/libraries/held_store.hpp"

namespace libraries {

Result<HeldStore> open_held_store(const std::filesystem::path& database_path) {
    auto hold = TRY(hold_library(database_path, desktop_lock_owner, HoldOptions{.create = false}));
    Store store = TRY(Store::open(database_path, store::OpenOptions{.create = false}));
    return HeldStore{std::move(hold), std::move(store)};
}

} // namespace libraries
