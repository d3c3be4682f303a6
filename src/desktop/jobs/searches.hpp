#pragma once

// The questions asked off the UI thread: the palette's search of the library in view, the
// directory's search and its top charts. Each request is one thread, one call and one message
// that carries the request's generation back, so that the window keeps only the newest answer.

#include "base/channel.hpp"
#include "desktop/jobs/results.hpp"
#include "desktop/jobs/spawn.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace worker {

// The name of the library search jobs (the palette's and the search box's).
inline constexpr std::string_view library_search_job = "library search";

// The palette lists at most this many episodes.
inline constexpr std::size_t palette_search_limit = 8;
// The Browse view asks the directory for this many charted shows.
inline constexpr std::uint32_t chart_limit = 50;

struct LibrarySearchRequest {
    std::uint64_t generation = 0;
    std::filesystem::path database_path;
    std::string query; // trimmed, never blank
    std::size_t limit = palette_search_limit;
};

struct DirectorySearchRequest {
    std::string query; // trimmed, never empty
    std::uint64_t generation = 0;
    bool explicit_search = false;
    std::string host = std::string(directory::default_host);
};

struct ChartRequest {
    std::string country;
    std::optional<std::filesystem::path> cache_dir;
    std::optional<std::uint32_t> genre;
    std::uint64_t generation = 0;
    std::string host = std::string(directory::default_host);
};

LibrarySearchResult search_library(const LibrarySearchRequest& request);
DirectorySearchResult search_directory(const DirectorySearchRequest& request);
ChartResult load_top_charts(const ChartRequest& request);

void library_search_thread(const base::Sender<LibrarySearchResult>& sender, const LibrarySearchRequest& request);
void directory_search_thread(const base::Sender<DirectorySearchResult>& sender, const DirectorySearchRequest& request);
void top_charts_thread(const base::Sender<ChartResult>& sender, const ChartRequest& request);

[[nodiscard]] Result<void> start_library_search(const Spawner& spawn, base::Sender<LibrarySearchResult> sender,
                                                LibrarySearchRequest request);
[[nodiscard]] Result<void> start_directory_search(const Spawner& spawn, base::Sender<DirectorySearchResult> sender,
                                                  DirectorySearchRequest request);
[[nodiscard]] Result<void> start_top_charts(const Spawner& spawn, base::Sender<ChartResult> sender, ChartRequest request);

} // namespace worker
