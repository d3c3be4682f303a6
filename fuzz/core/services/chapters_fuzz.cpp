// Reads arbitrary bytes as a publisher chapters file and as show notes. Lists must come back
// sorted and bounded, links must be http or https, note chapters strictly increasing and early,
// and a list must survive its stored form unchanged.
#include "core/services/chapters.hpp"

#include "net/document.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_sorted(const std::vector<chapters::Chapter>& list, bool strictly) {
    if (list.size() > chapters::max_chapters) std::abort();
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (list[i - 1].start_ms > list[i].start_ms) std::abort();
        if (strictly && list[i - 1].start_ms == list[i].start_ms) std::abort();
    }
    for (const auto& c : list) {
        for (const auto* link : {&c.url, &c.image_url})
            if (*link && !(link->value().starts_with("http://") || link->value().starts_with("https://"))) std::abort();
    }
    auto back = chapters::chapters_from_json(chapters::chapters_to_json(list));
    if (!back || *back != list) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Documents reach the parsers decoded, as the loaders decode every fetched body.
    const std::string decoded = text::utf8_without_bom(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string_view text = decoded;
    if (auto list = chapters::parse_chapters_file(text, "https://cdn.example.com/a/chapters.json")) check_sorted(*list, false);
    const auto lines = chapters::plain_note_lines(text);
    const auto notes = chapters::chapters_from_notes(lines, std::nullopt);
    check_sorted(notes, true);
    if (!notes.empty() && (notes.size() < 2 || notes.front().start_ms > 300000)) std::abort();
    (void)chapters::chapters_from_json(text);
    auto position = chapters::chapter_at(notes, static_cast<std::int64_t>(size) * 1000);
    if (position.current && *position.current >= notes.size()) std::abort();
    return 0;
}
