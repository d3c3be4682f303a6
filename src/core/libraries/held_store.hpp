#pragma once

// A worker's connection to a library, opened under this process's hold on the library's lock
// (hold_library) and without making a library that is gone. While the connection lives, the
// library stays locked against other processes, even when the window has left it meanwhile: no
// write of this process reaches a library another process may have opened since.

#include "base/error.hpp"
#include "core/libraries/library_lock.hpp"
#include "core/store/store.hpp"

#include <filesystem>
#include <memory>

namespace libraries {

struct HeldStore {
    std::shared_ptr<LibraryLock> hold; // first: let go only after the connection has closed
    Store store;
};

// Fails when another process holds the library (the usual message naming the holder) or its
// database is gone.
[[nodiscard]] Result<HeldStore> open_held_store(const std::filesystem::path& database_path);

} // namespace libraries
