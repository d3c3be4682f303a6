#include "core/feed_rules.hpp"

#include "feed/address.hpp"

namespace store::detail {

Result<std::string> normalize_feed_url(std::string_view url) { return feed::normalize_url(url); }

// The feed reader's notes converter has not landed yet; until then an old file migrates with
// empty summaries and plain text, which the next refresh of each show fills in.
std::string notes_summary(std::string_view) { return {}; }
std::string notes_text(std::string_view) { return {}; }

} // namespace store::detail
