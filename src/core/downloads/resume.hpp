#pragma once

// Resume metadata of a partial download: where its bytes came from and which validator lets a
// later request continue it, and the check of a server's answer to a resumed request.

#include "base/error.hpp"
#include "core/downloads/files.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace resume {

// Partial downloads and declared totals are bounded by 2 GiB (exactly 2 GiB is allowed).
inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = 2'147'483'648ULL;
inline constexpr std::size_t MAX_METADATA_BYTES = 65'536;

struct Metadata {
    std::string url;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
    std::optional<std::uint64_t> total;

    // A strong ETag, else a Last-Modified that reads as an RFC 2822 date, else none.
    std::optional<std::string> if_range_validator() const;

    bool operator==(const Metadata&) const = default;
};

struct ContentRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0; // inclusive
    std::uint64_t total = 0;
};

// One compact JSON object: {"url":..,"etag":..,"last_modified":..,"total":..}.
std::string encode_metadata(const Metadata& metadata);
// None for anything but exactly one such object (unknown keys skipped, no duplicates).
std::optional<Metadata> decode_metadata(std::string_view text);

// Never fails: a missing, oversized or malformed file reads as none.
std::optional<Metadata> read_metadata(const std::filesystem::path& path);
// Through ".resume.tmp", flushed, renamed over the metadata file.
[[nodiscard]] Result<void> write_metadata(const std::filesystem::path& path, const Metadata& metadata);

// Checks a 206 answer to "Range: bytes={held}-"; gives the full size of the audio.
[[nodiscard]] Result<std::uint64_t> check_partial_response(std::uint64_t held, const Metadata& stored,
                                                           std::string_view content_range,
                                                           std::optional<std::uint64_t> content_length,
                                                           const Metadata& answer);

// Unsigned decimal with an optional leading "+", with the usual integer-parsing error texts
// ("cannot parse integer from empty string", "invalid digit found in string", "number too
// large to fit in target type").
[[nodiscard]] Result<std::uint64_t> parse_u64(std::string_view text);

// True for an RFC 2822 date-time such as "Tue, 15 Nov 1994 08:12:31 GMT".
bool is_rfc2822_date(std::string_view text);

// Deletes the partial file, then the metadata file; missing files are no error.
[[nodiscard]] Result<void> discard_partial_files(const downloads::DownloadPaths& paths);

} // namespace resume
