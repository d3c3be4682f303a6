/*
 * Finds an embedded icon by scanning a table of paths and using the matching index to pick its
 * document from a parallel array. Loading hands out a view of the embedded bytes, while listing
 * returns strings of its own.
 */
#include "ui/assets.hpp"

#include <array>

namespace assets {

namespace detail {
// Generated at configure time from icons/*.svg, in table order.
extern const std::array<std::string_view, icon_count> icon_documents;
extern const std::string_view application_icon_document;
} // namespace detail

namespace {
// Position ties a path to its document: "icons/queue.svg" at index 1 yields icon_documents[1].
// Reordering one array alone would serve the wrong picture, and too few entries here would still
// compile, leaving empty paths at the end.
constexpr std::array<std::string_view, icon_count> paths = {
    "icons/continue.svg",  "icons/queue.svg",        "icons/saved.svg",      "icons/sources.svg",
    "icons/browse.svg",    "icons/podcast.svg",      "icons/artwork.svg",    "icons/search.svg",
    "icons/refresh.svg",   "icons/plus.svg",         "icons/import.svg",     "icons/export.svg",
    "icons/play.svg",      "icons/pause.svg",        "icons/skip_back.svg",  "icons/skip_forward.svg",
    "icons/download.svg",  "icons/cloud.svg",        "icons/check.svg",      "icons/trash.svg",
    "icons/arrow_up.svg",  "icons/arrow_down.svg",   "icons/arrow_left.svg", "icons/alert.svg",
    "icons/close.svg",     "icons/settings.svg",
};
} // namespace

std::span<const std::string_view> icon_paths() { return paths; }

std::string_view application_icon() { return detail::application_icon_document; }

std::optional<std::span<const std::byte>> load(std::string_view path) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (paths[i] == path) {
            auto doc = detail::icon_documents[i];
            return std::as_bytes(std::span(doc.data(), doc.size()));
        }
    }
    return std::nullopt;
}

std::vector<std::string> list(std::string_view prefix) {
    std::vector<std::string> out;
    for (auto p : paths) {
        if (p.starts_with(prefix)) out.emplace_back(p);
    }
    return out;
}

} // namespace assets
