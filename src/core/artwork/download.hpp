#pragma once

// One artwork image fetched over HTTP into memory, at most 5 MiB.

#include "base/error.hpp"

#include <optional>
#include <string>

namespace artwork {

struct ArtworkDownload {
    std::string bytes;
    // The Content-Type exactly as received; none when missing or not visible ASCII and tabs.
    std::optional<std::string> content_type;
};

struct DownloadOptions {
    long timeout_ms = 20'000; // the whole request, name resolution to the end of the body
};

[[nodiscard]] Result<ArtworkDownload> download_artwork(const std::string& url, const DownloadOptions& options = {});

} // namespace artwork
