/*
 * Answers three kinds of question, each in a plain blocking function that turns its request into
 * one result, with errors carried inside that result. The thread functions send such a result on a
 * channel they are given, while the start functions wrap the same call in a job and add a handler
 * that builds a failed result. Success and failure alike carry the request's generation, so the
 * receiver can match an answer to its question.
 */
#include "desktop/jobs/searches.hpp"

#include "core/store/store.hpp"

namespace worker {

LibrarySearchResult search_library(const LibrarySearchRequest& request) {
    // The inner function gives TRY somewhere to return to: a library that does not open ends only
    // the lambda, and its error still leaves with the generation.
    auto hits = [&]() -> Result<std::vector<library_search::LibrarySearchHit>> {
        // With create off, a search for a library that has gone does not make an empty one at its
        // path.
        auto store = TRY(Store::open(request.database_path, store::OpenOptions{.create = false}));
        return library_search::search_episodes(store, request.query, request.limit);
    }();
    return {request.generation, std::move(hits)};
}

DirectorySearchResult search_directory(const DirectorySearchRequest& request) {
    // The placeholder error never leaves this function, since both branches below replace it.
    DirectorySearchResult result{request.query, request.generation, request.explicit_search, base::fail("no answer")};
    auto found = directory::search(request.query, request.host);
    if (found)
        result.outcome = std::move(found->items);
    else
        result.outcome = base::fail(std::move(found).error());
    return result;
}

ChartResult load_top_charts(const ChartRequest& request) {
    ChartResult result{request.generation, base::fail("no answer")};
    auto chart = directory::top_charts(request.cache_dir, request.country, request.genre, chart_limit, request.host);
    if (chart)
        result.outcome = std::move(chart->items);
    else
        result.outcome = base::fail(std::move(chart).error());
    return result;
}

void library_search_thread(const base::Sender<LibrarySearchResult>& sender, const LibrarySearchRequest& request) {
    (void)sender.send(search_library(request));
}

void directory_search_thread(const base::Sender<DirectorySearchResult>& sender, const DirectorySearchRequest& request) {
    (void)sender.send(search_directory(request));
}

void top_charts_thread(const base::Sender<ChartResult>& sender, const ChartRequest& request) {
    (void)sender.send(load_top_charts(request));
}

Result<void> start_library_search(const Spawner& spawn, base::Sender<LibrarySearchResult> sender,
                                  LibrarySearchRequest request) {
    // Copied out first, because the request is moved into the job while the failure handler still
    // needs its generation.
    const std::uint64_t generation = request.generation;
    return spawn_one_message(
        spawn, std::move(sender), [request = std::move(request)] { return search_library(request); },
        [generation](Error error) { return LibrarySearchResult{generation, base::fail(std::move(error))}; },
        library_search_job);
}

Result<void> start_directory_search(const Spawner& spawn, base::Sender<DirectorySearchResult> sender,
                                    DirectorySearchRequest request) {
    // The failed answer repeats the query and the explicit flag too, so it is filled in before the
    // request is moved away.
    DirectorySearchResult failed{request.query, request.generation, request.explicit_search, {}};
    return spawn_one_message(
        spawn, std::move(sender), [request = std::move(request)] { return search_directory(request); },
        [failed = std::move(failed)](Error error) mutable {
            failed.outcome = base::fail(std::move(error));
            return std::move(failed);
        });
}

Result<void> start_top_charts(const Spawner& spawn, base::Sender<ChartResult> sender, ChartRequest request) {
    const std::uint64_t generation = request.generation;
    return spawn_one_message(
        spawn, std::move(sender), [request = std::move(request)] { return load_top_charts(request); },
        [generation](Error error) { return ChartResult{generation, base::fail(std::move(error))}; });
}

} // namespace worker
