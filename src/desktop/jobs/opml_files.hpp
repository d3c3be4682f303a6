#pragma once

// The file side of OPML export and import: the library's subscriptions written to the chosen
// file, and the feeds of a chosen file fetched and subscribed to, each with its episodes. Both
// run off the UI thread on a connection of their own.

#include "base/error.hpp"
#include "core/services/opml.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace subscription_tools {

// The first outline of an import that failed, and why.
struct ImportFailure {
    std::string title; // the outline's
    std::string reason; // the whole error chain
    friend bool operator==(const ImportFailure&, const ImportFailure&) = default;
};

// What an import did with the outlines of the document.
struct OpmlImportSummary {
    std::uint64_t added = 0;              // subscribed now, with their feed stored
    std::uint64_t already_subscribed = 0; // the library had the address already
    std::uint64_t failed = 0;             // could not be fetched, or their feed was no usable one
    std::uint64_t skipped = 0;            // repeated or invalid addresses in the document
    std::optional<ImportFailure> first_failure;
    friend bool operator==(const OpmlImportSummary&, const OpmlImportSummary&) = default;
};

inline constexpr const char* default_export_name = "orbelwick-subscriptions.opml";
// Feeds of an import fetched at a time.
inline constexpr unsigned import_parallel_fetches = 8;
// Imported feeds are committed in groups of at most this many, and a group is committed once it
// has been open this long, or when the next feed is not there yet: the feeds of one group are all
// that a kill can undo. The group holds the write lock, which the window's own writes wait for,
// so it stays open a few milliseconds at most, and a feed long enough to be stored in steps is
// stored outside any group.
inline constexpr std::size_t import_group_feeds = 50;
inline constexpr std::chrono::milliseconds import_group_time{4};
inline constexpr std::chrono::milliseconds import_group_grace{0};
// One byte over the largest document: enough to tell that a file is too large.
inline constexpr std::uint64_t opml_read_cap = opml::max_opml_bytes + 1;

// Every subscription of the library, pinned first, then by title. The file is replaced through
// a sibling temporary file, so a failed write leaves an existing file as it was. Gives the path.
[[nodiscard]] Result<std::filesystem::path> write_opml_file(const std::filesystem::path& database_path,
                                                            const std::filesystem::path& chosen);

// Reads at most 5 MiB and one byte of the file, fetches every feed the library lacks (a few at a
// time) and, in document order, stores each fetched feed, which subscribes the show with its
// episodes. A feed that cannot be fetched, or whose document cannot be stored (an artwork
// address that is no address), is not added and counts as failed. A failure of the library
// itself (a full disk, a database error) ends the import with that error: the feeds stored
// before it stay, each whole. `stop`, set from another thread (the window closed, the library
// switched), ends the import with import_stopped_text. Either way the transfers still in flight
// are cancelled, so the answer does not wait for slow feeds; the import sets `stop` itself then.
inline constexpr std::string_view import_stopped_text = "the import was stopped";
[[nodiscard]] Result<OpmlImportSummary> import_opml_file(const std::filesystem::path& database_path,
                                                         const std::filesystem::path& chosen,
                                                         unsigned parallel_fetches = import_parallel_fetches,
                                                         std::atomic<bool>* stop = nullptr);

// The document text of a chosen file, as the import reads it.
[[nodiscard]] Result<std::string> read_opml_file(const std::filesystem::path& chosen);

} // namespace subscription_tools
