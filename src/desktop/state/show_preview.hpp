#pragma once

// The page of a directory show that is not subscribed: what the directory said of it, and the
// feed once its worker has fetched it.

#include "desktop/jobs/results.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace desktop {

// What subscribing from a preview does besides subscribing.
enum class PreviewAction : std::uint8_t { Subscribe = 0, Play = 1, Queue = 2 };

// The action waiting for the previewed show's feed to be stored, then carried out on the stored
// episode with the enclosure address `episode_key`.
struct PendingPreviewAction {
    std::string feed_url;
    std::optional<std::string> episode_key; // empty text when the row had no enclosure address
    PreviewAction action = PreviewAction::Subscribe;
    friend bool operator==(const PendingPreviewAction&, const PendingPreviewAction&) = default;
};

struct ShowPreview {
    std::optional<std::size_t> selection; // selected episode row
    std::string feed_url;
    std::string title;                    // replaced by the fetched feed's
    std::string author;                   // replaced by the fetched feed's
    std::optional<worker::PreviewFeed> feed;      // the fetched feed; absent while loading or after a failure
    // Subscribing took feed->feed to store it without a second fetch; the rows stay.
    bool fetched_feed_taken = false;
    std::optional<std::string> error;     // the failed fetch's whole error chain
    std::uint64_t request = 0;            // the request number its answer must carry
    bool loading = true;
    bool show_all = false;                // every episode instead of at most 11 rows
};

} // namespace desktop
