#include "desktop/jobs/library_load.hpp"

namespace worker {

LibraryLoadResult load_library_lists(const std::filesystem::path& database_path) {
    auto opened = Store::open(database_path);
    if (!opened) return {base::fail(std::move(opened.error()))};
    // Through the page cache: mapped, the pages of the whole table would count as the window's
    // memory until this connection closes.
    if (auto unmapped = opened->db().exec("PRAGMA mmap_size = 0"); !unmapped) return {base::fail(std::move(unmapped.error()))};
    store::LibraryLists lists;
    if (auto read = lists.refresh(*opened); !read) return {base::fail(std::move(read.error()))};
    LibraryLoadResult result{std::move(lists), {}};
    // A state that does not read is left for the window's own read to report.
    if (auto device = outbox::device_id(*opened); device && *device) {
        if (auto kept = outbox::hand_over_state(*opened)) result.sync_state = std::move(*kept);
    }
    return result;
}

Result<void> start_library_load(const Spawner& spawn, base::Sender<LibraryLoadResult> sender,
                                std::filesystem::path database_path) {
    return spawn_one_message(
        spawn, std::move(sender), [path = std::move(database_path)] { return load_library_lists(path); },
        [](Error error) { return LibraryLoadResult{base::fail(std::move(error))}; });
}

} // namespace worker
