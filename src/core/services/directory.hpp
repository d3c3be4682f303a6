#pragma once

// The client of the public podcast directory: search, lookup by directory id and the top charts
// per country and genre (kept six hours in a file cache that also serves when the directory
// cannot be reached), and the directory's genre tree.

#include "base/clock.hpp"
#include "base/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace directory {

// The directory's HTTPS host; the three endpoints ("/search", "/lookup" and the charts) share
// it. Callers (and tests) may point the requests at another base address.
inline constexpr std::string_view default_host = "https://itunes.apple.com";

struct DirectoryShow {
    std::string title;
    std::string artist;
    std::string feed_url;
    std::optional<std::string> artwork_url;
    std::optional<std::string> genre;
    std::optional<std::string> release_date; // YYYY-MM-DD
    std::optional<std::uint32_t> track_count;
    friend bool operator==(const DirectoryShow&, const DirectoryShow&) = default;
};

struct ChartEntry {
    std::string id;
    std::string name;
    std::string artist;
    std::string summary;
    std::string category;
    std::optional<std::string> artwork_url;
    friend bool operator==(const ChartEntry&, const ChartEntry&) = default;
};

struct ChartShow {
    std::string id;
    std::string name;
    std::string artist;
    std::string feed_url;
    std::string summary;
    std::string category;
    std::optional<std::string> artwork_url;
    friend bool operator==(const ChartShow&, const ChartShow&) = default;
};

template <class T>
struct DirectoryList {
    std::vector<T> items;
    std::uint64_t skipped = 0;
    friend bool operator==(const DirectoryList&, const DirectoryList&) = default;
};

struct DirectoryGenre {
    std::string_view name;
    std::span<const DirectoryGenre> children;
    std::uint32_t id = 0;
};

// The 19 top-level genres with their sub-genres.
std::span<const DirectoryGenre> genres();
const DirectoryGenre* find_genre(std::span<const DirectoryGenre> list, std::uint32_t id);

struct ChartCache {
    std::int64_t fetched_at = 0; // Unix seconds
    std::string chart;
    std::string lookup;

    static std::optional<ChartCache> load(const std::filesystem::path& folder, std::string_view key);
    // Written through a temporary file and a rename, so that a crash never leaves a torn file
    // in place of the only offline copy.
    Result<void> save(const std::filesystem::path& folder, std::string_view key) const;
};

inline constexpr std::uint64_t max_search_bytes = 2 * 1024 * 1024;
inline constexpr std::uint64_t max_chart_bytes = 4 * 1024 * 1024;
inline constexpr std::uint64_t max_lookup_bytes = 8 * 1024 * 1024;
inline constexpr std::int64_t chart_cache_seconds = 6 * 60 * 60;

[[nodiscard]] Result<std::string> fetch(std::string_view url, std::uint64_t cap);

[[nodiscard]] Result<DirectoryList<DirectoryShow>> parse_search_results(std::string_view text);
[[nodiscard]] Result<std::vector<ChartEntry>> parse_chart(std::string_view text);
[[nodiscard]] Result<DirectoryList<ChartShow>> parse_lookup(std::string_view chart, std::string_view lookup);

[[nodiscard]] Result<DirectoryList<DirectoryShow>> search(std::string_view text, std::string_view host = default_host);

// The chart of a country ("us"), optionally of one genre; `folder` defaults to the cache
// folder's "charts". A limit above 100 asks for 100.
[[nodiscard]] Result<DirectoryList<ChartShow>> top_charts(const std::optional<std::filesystem::path>& folder,
                                                          std::string_view country, std::optional<std::uint32_t> genre,
                                                          std::uint32_t limit, std::string_view host = default_host,
                                                          const base::Clock& clock = base::SystemClock::instance());

// Whether a search-as-you-type directory search may start: live search on, not paused, and at
// least three characters that are not white space.
bool live_search_ready(std::string_view query, bool enabled,
                       std::optional<std::chrono::steady_clock::time_point> paused_until,
                       std::chrono::steady_clock::time_point now);

} // namespace directory
