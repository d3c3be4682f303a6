#include "core/downloads/episode_download.hpp"

#include "base/unicode.hpp"

#include <fmt/format.h>

namespace downloads {

namespace {

Result<void> download_with(Store& store, const EpisodeDownload& job) {
    if (TRY(verify_ready_file(store, job.episode_id))) return {};
    // Refusals here leave the row as it was: another transfer may own it.
    const std::string url = TRY(start_download(store, job.episode_id));

    // From here on every failure is recorded against the episode.
    auto transfer = [&]() -> Result<void> {
        const DownloadPaths paths = TRY(download_paths(job.media_dir, job.episode_id, url));
        const std::string part = paths.part_path.string(), meta = paths.metadata_path.string(),
                          lock = paths.lock_path.string();
        if (!base::unicode::is_valid_utf8(part)) return base::fail("partial path must be UTF-8");
        if (!base::unicode::is_valid_utf8(meta)) return base::fail("metadata path must be UTF-8");
        if (!base::unicode::is_valid_utf8(lock)) return base::fail("lock path must be UTF-8");
        TRY(record_partial_paths(store, job.episode_id, part, meta, lock));
        std::optional<ProgressTarget> target;
        if (job.progress) target = ProgressTarget{job.progress, job.episode_id};
        const auto final_path = TRY(download_episode(job.media_dir, job.episode_id, url, target, job.transfer));
        TRY(finish_download(store, job.episode_id, final_path, job.finish));
        return {};
    }();
    if (!transfer) {
        // A row left at "downloading" refuses every retry until the next start: when even the
        // failure cannot be written (a full disk), say so with the failure itself.
        if (auto recorded = fail_download(store, job.episode_id, transfer.error().full()); !recorded) {
            return base::fail(fmt::format("{}; and the failure could not be recorded: {}", transfer.error().full(),
                                          recorded.error().full()));
        }
    }
    return transfer;
}

} // namespace

Result<void> run_episode_download(const EpisodeDownload& job) {
    auto result = [&]() -> Result<void> {
        auto store = TRY(Store::open(job.database_path));
        return download_with(store, job);
    }();
    if (job.progress) job.progress->remove(job.episode_id);
    return result;
}

Result<void> run_episode_download(Store& store, const EpisodeDownload& job) {
    auto result = download_with(store, job);
    if (job.progress) job.progress->remove(job.episode_id);
    return result;
}

} // namespace downloads
