// Parses arbitrary bytes as a feed. A returned feed must hold what the records promise (a
// title, playable episodes with absolute addresses, bounded transcript lists, dates in the
// stored form), and its preview must be built from it without fault.
#include "feed/feed.hpp"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "base/unicode.hpp"

namespace {

bool is_http(const std::string& s) { return s.starts_with("http://") || s.starts_with("https://"); }

bool is_stored_date(const std::string& s) {
    // 2024-03-05T14:30:00[.fff[fff[fff]]]+00:00
    if (s.size() < 25 || !s.ends_with("+00:00") || s[4] != '-' || s[10] != 'T') return false;
    std::size_t body = s.size() - 6;
    return body == 19 || body == 23 || body == 26 || body == 29;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = feed::parse_feed(text, "https://example.com/dir/feed.xml");
    if (!parsed) {
        if (parsed.error().message().empty()) std::abort();
        return 0;
    }
    const feed::ParsedFeed& f = *parsed;
    if (f.title.empty() || base::unicode::trim(f.title).size() != f.title.size()) std::abort();
    if (f.episodes.empty()) std::abort();
    if (f.artwork_url && !is_http(*f.artwork_url)) std::abort();
    for (const auto& e : f.episodes) {
        if (e.title.empty() || e.enclosure_url.empty() || e.publisher_id.empty()) std::abort();
        if (!is_http(e.enclosure_url)) std::abort();
        if (e.duration_ms && *e.duration_ms < 0) std::abort();
        if (e.published_at && !is_stored_date(*e.published_at)) std::abort();
        if (e.transcript_links.size() > 16) std::abort();
        std::set<std::string> urls;
        for (const auto& t : e.transcript_links) {
            if (!is_http(t.url) || !urls.insert(t.url).second) std::abort();
            if (t.language && t.language->empty()) std::abort();
        }
        if (e.chapters_url && !is_http(*e.chapters_url)) std::abort();
        if (e.artwork_url && !is_http(*e.artwork_url)) std::abort();
    }
    auto preview = feed::finish_feed(f);
    if (preview.episodes.size() != f.episodes.size() || preview.latest.size() > 10) std::abort();
    return 0;
}
