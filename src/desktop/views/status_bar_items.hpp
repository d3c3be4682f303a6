#pragma once

// What the status bar shows, worked out from the root view's fields before any element is
// built: the activity, the sums of the running downloads, the error line and the sync item.

#include "core/sync_client/sync_client.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace desktop::views {

// "1023 B", "2 KB", "1.5 MB": powers of 1024.
std::string byte_size_text(std::uint64_t bytes);

// The one activity the bar's left end shows; the first that applies wins.
struct Activity {
    enum class Kind : std::uint8_t { Refreshing, CachingArtwork, SearchingDirectory, Notice, Ready };
    Kind kind = Kind::Ready;
    std::string text;
    friend bool operator==(const Activity&, const Activity&) = default;
};
Activity activity(std::uint64_t refresh_outstanding, bool artwork_running, bool directory_in_flight,
                  const std::optional<std::string>& notice);

// The received and expected bytes of every running download, both sums saturating. The totals
// are complete when every download declared one; no download at all leaves them incomplete.
struct DownloadSums {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    bool totals_complete = false;
    std::size_t entries = 0;
    void add(std::optional<std::uint64_t> entry_total, std::uint64_t entry_received);
    // The fill of the progress track, 0..1; none unless the totals are complete and above 0.
    std::optional<float> fraction() const;
    friend bool operator==(const DownloadSums&, const DownloadSums&) = default;
};

// The last line of an error text: lines end at LF (a CR before it belongs to the break) and a
// final break starts no further line; the empty text has none.
std::optional<std::string_view> last_error_line(std::string_view text);

// The sync item at the bar's right end.
enum class SyncItem : std::uint8_t { None, Syncing, SignedOut, UpdateRequired, Unreachable };
std::string_view sync_warning_text(SyncItem item);

// `failing_for`: how long the current run of network failures has lasted, absent when none is
// noted or when the noted instant lies after now.
SyncItem sync_item(std::optional<sync_client::SyncErrorKind> last_failure, bool sync_on, bool running,
                   std::optional<std::chrono::steady_clock::duration> failing_for);

inline constexpr std::chrono::seconds unreachable_after{180};

} // namespace desktop::views
