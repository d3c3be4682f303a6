#pragma once

// The feed reader's address and show-notes rules as the store uses them.

#include "base/error.hpp"

#include <string>
#include <string_view>

namespace store::detail {
Result<std::string> normalize_feed_url(std::string_view url);
std::string notes_summary(std::string_view html);
std::string notes_text(std::string_view html);
// The show's sync id, U+001E, the publisher id.
inline std::string episode_sync_id(std::string_view show, std::string_view publisher_id) {
    std::string id(show);
    id += '\x1e';
    id += publisher_id;
    return id;
}
} // namespace store::detail
