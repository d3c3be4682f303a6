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
    return {std::move(lists)};
}

Result<void> start_library_load(const Spawner& spawn, base::Sender<LibraryLoadResult> sender,
                                std::filesystem::path database_path) {
    return spawn_one_message(
        spawn, std::move(sender), [path = std::move(database_path)] { return load_library_lists(path); },
        [](Error error) { return LibraryLoadResult{base::fail(std::move(error))}; });
}

} // namespace worker
