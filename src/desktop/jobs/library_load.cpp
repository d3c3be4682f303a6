/*
 * Reads a library's lists through a Store of its own, so that the caller's connection is not used.
 * The start function wraps the load in a job: the opening lists, where they can be read, go out
 * first as a partial result, then the full lists or an error on the same channel. Results sent
 * from here carry the database path, the failed ones too. Lists that have been replaced take the
 * same route through the spawner, only to be freed, and send nothing.
 */
#include "desktop/jobs/library_load.hpp"

#include <memory>

namespace worker {

Result<OpeningLists> read_opening_lists(Store& store, std::uint64_t in_progress_limit) {
    OpeningLists opening;
    opening.in_progress = TRY(store::in_progress_episodes(store, in_progress_limit));
    // All four counts come from one statement, so they agree with each other. The last one ignores
    // the limit: with 40 episodes in progress and a limit of 10, the list holds 10 and the count
    // says 40.
    auto [shows, queued, saved, in_progress] = TRY((store.db().query_one<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>(
        "SELECT (SELECT COUNT(*) FROM subscriptions), (SELECT COUNT(*) FROM queue_entries),"
        " (SELECT COUNT(*) FROM saved_episodes),"
        " (SELECT COUNT(*) FROM playback_checkpoints p JOIN episodes e ON e.id = p.episode_id"
        " WHERE p.position_ms > 0 AND e.played = 0 AND e.current = 1)")));
    opening.counts.subscriptions = shows;
    opening.counts.queued = queued;
    opening.counts.saved = saved;
    opening.counts.in_progress = in_progress;
    // Reads the shows only as the fallback view: with 12 subscriptions and nothing in progress
    // they are listed, with one episode in progress the list stays empty and the count still says
    // 12.
    if (opening.in_progress.empty() && shows > 0)
        opening.subscriptions = TRY(store::subscriptions(store, store::SubscriptionOrder::ByActivity));
    return opening;
}

namespace {

LibraryLoadResult read_library_lists(const std::filesystem::path& database_path, std::uint64_t in_progress_limit,
                                     const std::function<void(OpeningLists)>& opening) {
    auto opened = Store::open(database_path, store::OpenOptions{.create = false});
    if (!opened) return {base::fail(std::move(opened.error()))};
    // Through the page cache: mapped, the pages of the whole table would count as the window's
    // memory until this connection closes.
    if (auto unmapped = opened->db().exec("PRAGMA mmap_size = 0"); !unmapped) return {base::fail(std::move(unmapped.error()))};
    // Opening lists that do not read are left out: the whole read that follows reports.
    if (opening) {
        if (auto first = read_opening_lists(*opened, in_progress_limit)) opening(std::move(*first));
    }
    store::LibraryLists lists;
    if (auto read = lists.refresh(*opened); !read) return {base::fail(std::move(read.error()))};
    LibraryLoadResult result{std::move(lists), {}};
    // A state that does not read is left for the window's own read to report.
    if (auto device = outbox::device_id(*opened); device && *device) {
        // Read only for a library that has a device id; otherwise the result's sync state stays
        // empty.
        if (auto kept = outbox::hand_over_state(*opened)) result.sync_state = std::move(*kept);
    }
    return result;
}

} // namespace

LibraryLoadResult load_library_lists(const std::filesystem::path& database_path, std::uint64_t in_progress_limit,
                                     const std::function<void(OpeningLists)>& opening) {
    // The inner read returns early on errors without a path, so the path is filled in here, once
    // for every outcome.
    LibraryLoadResult result = read_library_lists(database_path, in_progress_limit, opening);
    result.database_path = database_path;
    return result;
}

Result<void> start_library_load(const Spawner& spawn, base::Sender<LibraryLoadResult> sender,
                                std::filesystem::path database_path, std::uint64_t in_progress_limit) {
    // The last message is the lists or the job's error, once.
    auto sent = std::make_shared<bool>(false);
    Job job;
    // Both callbacks share the flag through the pointer, as each holds its own captures. It is set
    // before the final send, so a failure from then on adds no second answer. The opening message
    // leaves it unset: a load that fails after it still reports its error.
    job.run = [sender, sent, path = database_path, in_progress_limit]() mutable {
        auto opening = [&](OpeningLists lists) {
            (void)sender.send(LibraryLoadResult{store::LibraryLists{}, {}, std::move(lists), path});
        };
        LibraryLoadResult result = load_library_lists(path, in_progress_limit, opening);
        *sent = true;
        (void)sender.send(std::move(result));
    };
    // The path is moved only here, after the run callback has taken its copy.
    job.fail = [sender, sent, path = std::move(database_path)](Error error) mutable {
        if (*sent) return;
        *sent = true;
        (void)sender.send(LibraryLoadResult{base::fail(std::move(error)), {}, {}, path});
    };
    return launch(spawn, std::move(job));
}

void release_lists(const Spawner& spawn, store::LibraryLists lists) {
    auto held = std::make_shared<store::LibraryLists>(std::move(lists));
    Job job;
    job.name = "lists release";
    // Emptying the shared lists frees the rows during the run, even if another copy of the job
    // still holds the pointer.
    job.run = [held] { *held = store::LibraryLists{}; };
    job.fail = [](Error) {};
    (void)launch(spawn, std::move(job));
}

} // namespace worker
