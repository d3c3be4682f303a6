#pragma once

// The chapter starts of the playing episode, loaded off the audio worker's loop: a chapters file
// can take seconds to arrive, and the loop must keep answering Pause and saving positions
// meanwhile. The worker asks once per episode and takes the answer in a later pass.

#include "base/channel.hpp"
#include "base/error.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace player {

struct ChapterStarts {
    std::string episode_id;
    Result<std::vector<std::int64_t>> starts;
};

struct ChapterJob {
    std::filesystem::path database_path;
    std::string episode_id;
    std::function<Result<std::vector<std::int64_t>>(Store&, std::string_view episode_id)> load;
    base::Sender<ChapterStarts> results;
};

// Opens its own connection, loads and sends one answer.
void chapter_job(const ChapterJob& job);

// Starts the job on a detached thread; the real spawner of the worker. Tests run it inline.
using ChapterSpawner = std::function<Result<void>(ChapterJob)>;
Result<void> spawn_chapter_thread(ChapterJob job);

} // namespace player
