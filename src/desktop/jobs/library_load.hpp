#pragma once

// Reading every episode of a large library off the UI thread: the first load after start-up, and
// the rare reload after a change too large to read row by row. One thread, its own connection,
// two messages: what the opening view lists, then every episode.

#include "base/channel.hpp"
#include "desktop/jobs/results.hpp"
#include "desktop/jobs/spawn.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace worker {

// The opening view's lists: at most `in_progress_limit` episodes in progress, newest position
// first, and the counts; the subscriptions too when nothing is in progress.
[[nodiscard]] Result<OpeningLists> read_opening_lists(Store& store, std::uint64_t in_progress_limit);

// Every episode, the answer marked with the library it was read from; `opening`, when given,
// gets the opening view's lists first (read in a few tens of milliseconds, where every episode
// of a large library takes several hundred).
LibraryLoadResult load_library_lists(const std::filesystem::path& database_path, std::uint64_t in_progress_limit,
                                     const std::function<void(OpeningLists)>& opening = {});

[[nodiscard]] Result<void> start_library_load(const Spawner& spawn, base::Sender<LibraryLoadResult> sender,
                                              std::filesystem::path database_path, std::uint64_t in_progress_limit);

// Frees lists that the worker's answer replaced, on a worker: freeing the rows of a large library
// takes about a millisecond per thousand episodes. Freed here when no thread can be made.
void release_lists(const Spawner& spawn, store::LibraryLists lists);

} // namespace worker
