#pragma once

// The lists of a large library are read on a worker, never on the UI thread: at start-up the
// window shows its first frame while the episodes load, and a change too large to read row by
// row (a big import) keeps the lists as they were until the worker's answer. Small libraries
// are read in place, which takes a few milliseconds.

#include "desktop/desktop.hpp"

#include <cstdint>

namespace desktop {

// Libraries of more episodes than this are read on a worker.
inline constexpr std::uint64_t background_load_rows = 5000;

// Brings d.episodes up to date when that is quick. True when it did; false while a worker reads
// them (started here when due), and the lists keep what they held.
[[nodiscard]] Result<bool> refresh_episode_lists(Desktop& d);

// Applies the worker's answer: the lists are adopted and the library reloaded; the first view
// is chosen if construction left it for now. A failed read is read again on the worker, once;
// a second failure ends the loading with "Load library: …" on the status line and
// library_load_error set, which the empty lists show with their Try again. True when an answer
// was applied.
bool apply_library_load_results(Desktop& d, DesktopCx& cx);

// Try again: reads the library again after a failed read.
void retry_library_load(Desktop& d, DesktopCx& cx);

} // namespace desktop
