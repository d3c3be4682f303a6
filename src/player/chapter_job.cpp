/*
 * Loads the chapter starts of one episode away from the caller's thread and sends a single answer
 * back over the channel, whether the load worked, failed or threw.
 */
#include "player/chapter_job.hpp"

#include "core/libraries/held_store.hpp"

#include <fmt/format.h>

#include <exception>
#include <thread>

namespace player {

void chapter_job(const ChapterJob& job) {
    ChapterStarts answer{job.episode_id, base::fail("no chapters")};
    try {
        answer.starts = [&]() -> Result<std::vector<std::int64_t>> {
            // A chapter list fetched now is stored: the library stays locked until it is.
            auto held = TRY(libraries::open_held_store(job.database_path));
            return job.load(held.store, job.episode_id);
        }();
    } catch (const std::exception& e) {
        // The thread is detached, so an exception leaving it would end the program; it travels as
        // the answer's error instead.
        answer.starts = base::fail(fmt::format("load chapters: {}", e.what()));
    } catch (...) {
        answer.starts = base::fail("load chapters failed");
    }
    (void)job.results.send(std::move(answer));
}

Result<void> spawn_chapter_thread(ChapterJob job) {
    try {
        std::thread([job = std::move(job)] { chapter_job(job); }).detach();
        return {};
    } catch (const std::exception& e) {
        return base::fail(fmt::format("start the chapter load: {}", e.what()));
    }
}

} // namespace player
