#pragma once

// The download thread of one episode, and the refresh of the libraries not in view, which
// stores their feeds and runs a few of their waiting downloads.

#include "base/channel.hpp"
#include "core/downloads/episode_download.hpp"
#include "core/libraries/libraries.hpp"
#include "desktop/jobs/results.hpp"
#include "desktop/jobs/spawn.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace worker {

struct DownloadRequest {
    std::filesystem::path database_path;
    std::string episode_id;
    std::filesystem::path media_dir;
    std::shared_ptr<downloads::DownloadProgressMap> progress;
    downloads::TransferOptions transfer; // the defaults but in tests
};

// One download to its end; sends exactly one result, the progress entry gone by then.
void download_thread(const base::Sender<DownloadResult>& sender, const DownloadRequest& request);
[[nodiscard]] Result<void> start_download_thread(const Spawner& spawn, base::Sender<DownloadResult> sender,
                                                 DownloadRequest request);

// Pending downloads started per library and run.
inline constexpr std::size_t background_downloads_per_library = 2;

struct BackgroundRefreshRequest {
    std::filesystem::path default_database_path; // beside which the registry lies
    std::vector<libraries::LibraryEntry> libraries;
    downloads::TransferOptions transfer;
};

// Every library in turn: its feeds fetched and stored, then at most two of its pending downloads.
// Errors are dropped; the one message says only that the run ended.
void background_refresh_thread(const base::Sender<BackgroundRefreshDone>& sender, const BackgroundRefreshRequest& request);
void refresh_other_libraries(const BackgroundRefreshRequest& request);
[[nodiscard]] Result<void> start_background_refresh(const Spawner& spawn, base::Sender<BackgroundRefreshDone> sender,
                                                    BackgroundRefreshRequest request);

} // namespace worker
