#pragma once

// The transfer of one episode's audio into its partial file: resumable HTTP with Range and
// If-Range, the check of a partial answer, the 2 GiB bound, progress for the status bar, and
// the rename to the final file once every byte is in.

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "core/downloads/files.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace downloads {

struct DownloadProgress {
    std::optional<std::uint64_t> total; // full size of the audio when the answer declares it
    std::uint64_t downloaded = 0;       // bytes in the partial file, a resumed part included
    bool operator==(const DownloadProgress&) const = default;
};

// Shared between the window and its download threads; one mutex guards the whole map.
class DownloadProgressMap {
public:
    void publish(const std::string& episode_id, DownloadProgress progress);
    void remove(const std::string& episode_id);
    std::optional<DownloadProgress> get(const std::string& episode_id) const;
    std::map<std::string, DownloadProgress> snapshot() const;
    // Calls f(episode_id, progress) for every entry while holding the lock, copying nothing;
    // f must be quick and must not touch the map.
    template <class F>
    void visit(F&& f) const {
        std::lock_guard lock(mutex_);
        for (const auto& [id, progress] : entries_) f(id, progress);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, DownloadProgress> entries_;
};

struct ProgressTarget {
    std::shared_ptr<DownloadProgressMap> map;
    std::string episode_id;
};

void publish_progress(DownloadProgressMap& map, const std::string& episode_id, DownloadProgress progress);

struct TransferOptions {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(20)};
    // No byte for this long, waiting for the answer's head or in the body, ends the transfer.
    std::chrono::seconds stall_timeout{30};
    std::chrono::milliseconds total_timeout{std::chrono::hours(2)};
    unsigned max_redirects = 10;
};

// Fetches the enclosure into the episode's partial file, resuming what an earlier attempt left
// when that is safe; gives the final file's path. Uses no database.
[[nodiscard]] Result<std::filesystem::path> download_episode(const std::filesystem::path& media_dir,
                                                             std::string_view episode_id, std::string_view enclosure_url,
                                                             const std::optional<ProgressTarget>& progress,
                                                             const TransferOptions& options = {});

// The body writer: appends (offset > 0) or starts the partial file, bounds it by the declared
// total and 2 GiB, publishes progress, and publishes the final file at the end of the body.
class PartialWriter {
public:
    [[nodiscard]] static Result<PartialWriter> open(const DownloadPaths& paths, std::uint64_t offset,
                                                    std::optional<std::uint64_t> total,
                                                    std::optional<ProgressTarget> progress);
    PartialWriter(PartialWriter&&) noexcept = default;

    // One piece of the body.
    [[nodiscard]] Result<void> write(std::string_view bytes);
    // The body ended (`body` is the transfer's own outcome): check, flush, rename.
    [[nodiscard]] Result<std::filesystem::path> finish(Result<void> body);

    std::uint64_t downloaded() const { return downloaded_; }

private:
    PartialWriter() = default;
    void publish();
    DownloadPaths paths_;
    base::file_io::Fd fd_;
    std::uint64_t downloaded_ = 0;
    std::optional<std::uint64_t> total_;
    std::optional<ProgressTarget> progress_;
};

} // namespace downloads
