#include "core/feed_rules.hpp"

namespace store::detail {

// The feed reader's converters have not landed yet; until then an old file migrates without
// summaries, plain text or identities, which the next refresh of each show fills in.
Result<std::string> normalize_feed_url(std::string_view) { return base::fail("feed address rules are unavailable"); }
std::string notes_summary(std::string_view) { return {}; }
std::string notes_text(std::string_view) { return {}; }

} // namespace store::detail
