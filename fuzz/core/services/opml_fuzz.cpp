// Reads arbitrary bytes as OPML. A document that parses must hold distinct, non-blank feeds
// whose addresses pass the address rule, and writing its outlines must read back to the same
// outlines (groups flattened into the writer's order).
#include "core/services/opml.hpp"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = opml::parse_opml(text);
    if (!parsed) return 0;
    if (parsed->outlines.empty() || parsed->duplicates > parsed->skipped) std::abort();
    std::set<std::string> seen;
    for (const auto& o : parsed->outlines) {
        if (o.title.empty() || !seen.insert(o.feed_url).second) std::abort();
        if (!(o.feed_url.starts_with("http://") || o.feed_url.starts_with("https://"))) std::abort();
    }
    auto again = opml::parse_opml(opml::write_opml(parsed->outlines));
    if (!again || again->outlines.size() != parsed->outlines.size() || again->skipped != 0) std::abort();
    for (const auto& o : again->outlines)
        if (!seen.contains(o.feed_url)) std::abort();
    return 0;
}
