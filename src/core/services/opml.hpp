#pragma once

// OPML 2.0 subscription lists: reading a document into the feeds it names (streamed through the
// XML pull reader, bounded in size and depth, no DTDs), subscribing to the new ones, and writing
// the library's subscriptions out.

#include "base/error.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace opml {

struct OpmlOutline {
    std::string title;
    std::string feed_url;
    std::optional<std::string> site_url;
    std::optional<std::string> group; // label of the nearest enclosing folder
    friend bool operator==(const OpmlOutline&, const OpmlOutline&) = default;
};

struct ParsedOpml {
    std::vector<OpmlOutline> outlines; // document order, one per feed address, never empty
    std::uint64_t skipped = 0;         // feed outlines not taken (invalid ones and repeats)
    std::uint64_t duplicates = 0;      // the repeats among them
};

struct OpmlImportSummary {
    std::uint64_t added = 0;
    std::uint64_t already_subscribed = 0;
    std::uint64_t invalid = 0;
    friend bool operator==(const OpmlImportSummary&, const OpmlImportSummary&) = default;
};

inline constexpr std::size_t max_opml_bytes = 5 * 1024 * 1024;
inline constexpr std::size_t max_opml_depth = 64;

[[nodiscard]] Result<ParsedOpml> parse_opml(std::string_view text);
// Subscribes to every feed of the document that the library lacks; each subscription is its own
// write, so feeds added before a failure stay.
[[nodiscard]] Result<OpmlImportSummary> import_opml(Store& store, std::string_view text);
// The library's subscriptions, pinned first, then by title.
[[nodiscard]] Result<std::string> export_opml(Store& store);

std::string write_opml(const std::vector<OpmlOutline>& outlines);
std::string write_outline(const OpmlOutline& outline, std::string_view indent);
std::string escape(std::string_view text);

// The htmlUrl in its normalised form, or nullopt when it is no usable address.
std::optional<std::string> normalized_site_url(std::string_view html_url);

// Writes a document to the user's chosen path through a sibling temporary file and a rename: a
// failed export leaves an existing file as it was.
[[nodiscard]] Result<void> save_document(const std::filesystem::path& path, std::string_view text);

} // namespace opml
