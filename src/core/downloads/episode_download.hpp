#pragma once

// One whole episode download as a download thread runs it: its own connection to the library,
// the record moved to downloading, the transfer, and the outcome recorded as ready or failed.

#include "base/error.hpp"
#include "core/downloads/records.hpp"
#include "core/downloads/transfer.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace downloads {

struct EpisodeDownload {
    std::filesystem::path database_path;
    std::string episode_id;
    std::filesystem::path media_dir;
    std::shared_ptr<DownloadProgressMap> progress; // may be null: nothing is published
    TransferOptions transfer;
    FinishOptions finish;
};

// Success: the episode has a usable downloaded file (fetched now, or it had one already). The
// progress entry is gone when this returns, whatever the outcome.
[[nodiscard]] Result<void> run_episode_download(const EpisodeDownload& job);
// The same on a connection the caller already holds (the job's database path is not used).
[[nodiscard]] Result<void> run_episode_download(Store& store, const EpisodeDownload& job);

} // namespace downloads
