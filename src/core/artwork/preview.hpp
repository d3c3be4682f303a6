#pragma once

// Local copies of directory artwork (shows that are not subscribed), in "artwork-previews"
// beside the media folder, named by a hash of the URL. No database: the folder is emptied as a
// whole once it holds 400 entries.

#include "base/error.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace artwork {

inline constexpr std::size_t MAX_PREVIEW_ENTRIES = 400;

// SipHash-1-3 (zero key) of the URL bytes followed by one FF byte, as 16 hex digits.
std::string preview_hash(std::string_view url);

[[nodiscard]] Result<std::filesystem::path> fetch_preview(const std::filesystem::path& media_dir, const std::string& url);

} // namespace artwork
