/*
 * Decides what the bar says before any element is built. In activity and sync_item the order of
 * the tests is the priority: a refresh hides artwork caching, which hides a directory search,
 * which hides a notice. DownloadSums is the one piece that keeps state: add takes in one download
 * at a time, and fraction reads the sums afterwards.
 */
#include "desktop/views/status_bar_items.hpp"

#include <fmt/format.h>
#include <limits>

namespace desktop::views {

std::string byte_size_text(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    // Rounded to whole KB: 1536 bytes are 1.5 KB and print as "2 KB".
    if (bytes < 1048576) return fmt::format("{:.0f} KB", static_cast<double>(bytes) / 1024.0);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

Activity activity(std::uint64_t refresh_outstanding, bool artwork_running, bool directory_in_flight,
                  const std::optional<std::string>& notice) {
    using Kind = Activity::Kind;
    if (refresh_outstanding > 0)
        return {Kind::Refreshing,
                fmt::format("Refreshing {} {}…", refresh_outstanding, refresh_outstanding == 1 ? "feed" : "feeds")};
    if (artwork_running) return {Kind::CachingArtwork, "Caching artwork…"};
    if (directory_in_flight) return {Kind::SearchingDirectory, "Searching podcast directory…"};
    if (notice) return {Kind::Notice, *notice};
    return {Kind::Ready, "Ready"};
}

namespace {
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Compares b with the room left above a, because a + b would already have wrapped by the time
    // it could be tested.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
} // namespace

void DownloadSums::add(std::optional<std::uint64_t> entry_total, std::uint64_t entry_received) {
    // Must run before entries is counted up: the first download replaces the initial false, and
    // one without a total makes the flag false for good.
    totals_complete = (entries == 0 || totals_complete) && entry_total.has_value();
    ++entries;
    received = saturating_add(received, entry_received);
    if (entry_total) total = saturating_add(total, *entry_total);
}

std::optional<float> DownloadSums::fraction() const {
    if (!totals_complete || total == 0) return std::nullopt;
    // More bytes than declared may arrive: 120 of 100 gives 1.2, which is cut to 1.
    const float f = static_cast<float>(received) / static_cast<float>(total);
    return f < 1.0f ? f : 1.0f;
}

std::optional<std::string_view> last_error_line(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view body = text;
    // Takes off one break only: "a\r\nb\r\n" gives "b", while "a\n\n" gives an empty last line.
    if (body.ends_with('\n')) {
        body.remove_suffix(1);
        if (body.ends_with('\r')) body.remove_suffix(1);
    }
    const std::size_t lf = body.rfind('\n');
    std::string_view line = lf == std::string_view::npos ? body : body.substr(lf + 1);
    return line;
}

std::string_view sync_warning_text(SyncItem item) {
    switch (item) {
    case SyncItem::SignedOut: return "Signed out on the server. Sign in again.";
    case SyncItem::UpdateRequired: return "Update Orbelwick to keep syncing.";
    case SyncItem::Unreachable: return "Sync server unreachable.";
    case SyncItem::Syncing: return "Syncing…";
    case SyncItem::None: return "";
    }
    return "";
}

SyncItem sync_item(std::optional<sync_client::SyncErrorKind> last_failure, bool sync_on, bool running,
                   std::optional<std::chrono::steady_clock::duration> failing_for) {
    using sync_client::SyncErrorKind;
    const SyncItem busy = sync_on && running ? SyncItem::Syncing : SyncItem::None;
    if (!last_failure) return busy;
    switch (*last_failure) {
    case SyncErrorKind::SignedOut: return SyncItem::SignedOut;
    case SyncErrorKind::UpdateRequired: return SyncItem::UpdateRequired;
    case SyncErrorKind::Network:
        if (!sync_on) return SyncItem::None;
        // At 179 seconds of failures the bar still shows Syncing or nothing; from 180 on this wins
        // even over a running sync.
        if (failing_for && *failing_for >= unreachable_after) return SyncItem::Unreachable;
        return running ? SyncItem::Syncing : SyncItem::None;
    default: return busy;
    }
}

} // namespace desktop::views
