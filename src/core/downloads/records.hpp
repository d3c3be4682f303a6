#pragma once

// The download record of an episode: one downloads row saying whether its audio waits, is being
// transferred, is ready on disk or failed, with the file's path or the failure text.

#include "base/error.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace downloads {

enum class DownloadStatus { Pending, Downloading, Ready, Failed };

std::string_view status_text(DownloadStatus status);
[[nodiscard]] Result<DownloadStatus> parse_status(std::string_view text);

struct DownloadRecord {
    std::string episode_id;
    DownloadStatus status = DownloadStatus::Pending;
    std::optional<std::filesystem::path> local_path; // normalised when read
    std::optional<std::string> error;
    bool operator==(const DownloadRecord&) const = default;
};

inline constexpr std::string_view MISSING_FILE_TEXT = "Downloaded media file missing on disk; retry download";
inline constexpr std::string_view INTERRUPTED_TEXT = "Download interrupted before completion; retry to resume";

[[nodiscard]] Result<std::optional<DownloadRecord>> download_record(Store& store, std::string_view episode_id);
// Every row in the order it was first written.
[[nodiscard]] Result<std::vector<DownloadRecord>> all_downloads(Store& store);

// Marks the episode pending (unless its ready file is usable) and makes it current.
[[nodiscard]] Result<void> queue_download(Store& store, std::string_view episode_id);
// Claims the row for a transfer; gives the checked enclosure address to fetch.
[[nodiscard]] Result<std::string> start_download(Store& store, std::string_view episode_id);
// Records a finished, non-empty regular file; deletes an older file of the episode.
[[nodiscard]] Result<void> complete_download(Store& store, std::string_view episode_id,
                                             const std::filesystem::path& path);
[[nodiscard]] Result<void> fail_download(Store& store, std::string_view episode_id, std::string_view message);
// The usable downloaded file, else none (a ready row whose file is gone is marked failed).
[[nodiscard]] Result<std::optional<std::filesystem::path>> verify_ready_file(Store& store, std::string_view episode_id);
// Deletes the row and the partial-files row, queues their files and drains the queue.
[[nodiscard]] Result<bool> remove_download(Store& store, std::string_view episode_id);
// Start-up: interrupted transfers become failed; our own partial files without metadata go.
[[nodiscard]] Result<std::uint64_t> recover_interrupted(Store& store, const std::optional<std::filesystem::path>& media_dir);

// Upserts the episode's download_partials row before a transfer.
[[nodiscard]] Result<void> record_partial_paths(Store& store, std::string_view episode_id, std::string_view part_path,
                                                std::string_view metadata_path, std::string_view lock_path);

struct FinishOptions {
    int attempts = 4;                        // recordings tried while the database stays busy
    std::uint32_t first_backoff_ms = 250;    // doubled after each busy attempt
};

// complete_download for a file a transfer just finished. A database that stays busy is retried
// and never costs the file: only a refusal of the file itself deletes it.
[[nodiscard]] Result<void> finish_download(Store& store, std::string_view episode_id,
                                           const std::filesystem::path& path, const FinishOptions& options = {});

} // namespace downloads
