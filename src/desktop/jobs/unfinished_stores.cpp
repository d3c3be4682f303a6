#include "desktop/jobs/unfinished_stores.hpp"

#include "core/libraries/held_store.hpp"
#include "core/store/feed_store.hpp"

namespace worker {

void discard_unfinished_stores(const std::filesystem::path& database_path) {
    auto held = libraries::open_held_store(database_path);
    if (!held) return;
    // A failure leaves the rest to the next opening, or to the next long feed stored.
    (void)store::discard_unfinished_feeds(held->store);
}

Result<void> start_unfinished_store_cleanup(const Spawner& spawn, std::filesystem::path database_path) {
    Job job;
    job.name = "unfinished store cleanup";
    job.run = [database_path = std::move(database_path)] { discard_unfinished_stores(database_path); };
    job.fail = [](Error) {};
    return launch(spawn, std::move(job));
}

} // namespace worker
