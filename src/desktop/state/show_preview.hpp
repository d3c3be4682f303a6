#pragma once

// The page of a directory show that is not subscribed: what the directory said of it, and the
// feed once its worker has fetched it.

#include "desktop/jobs/results.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace desktop {

struct ShowPreview {
    std::optional<std::size_t> selection; // selected episode row
    std::string feed_url;
    std::string title;                    // replaced by the fetched feed's
    std::string author;                   // replaced by the fetched feed's
    std::optional<worker::PreviewFeed> feed;      // the fetched feed; absent while loading or after a failure
    std::optional<std::string> error;     // the failed fetch's whole error chain
    std::uint64_t request = 0;            // the request number its answer must carry
    bool loading = true;
    bool show_all = false;                // every episode instead of at most 11 rows
};

} // namespace desktop
