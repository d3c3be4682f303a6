#pragma once

// The most recent directory answers, reused when a query repeats: keyed by the query trimmed
// and lower-cased, at most 30 queries, the most recent last.

#include "core/services/directory.hpp"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

struct DirectoryCacheEntry {
    std::string key; // the query trimmed and lower-cased
    std::vector<directory::DirectoryShow> shows;
};

struct DirectoryCache {
    static constexpr std::size_t capacity = 30;
    std::deque<DirectoryCacheEntry> entries; // oldest first

    // The key of a query: trimmed of white space and lower-cased.
    static std::string key_of(std::string_view query);
    // Removes an entry with the same key, drops the oldest when full, appends as the newest.
    void insert(std::string_view query, std::vector<directory::DirectoryShow> shows);
    const DirectoryCacheEntry* find(std::string_view query) const;
    // The shows answered for the query, marking its entry as the most recently used; null for
    // an unknown or empty key.
    const std::vector<directory::DirectoryShow>* cached_results(std::string_view query);
};

} // namespace desktop
