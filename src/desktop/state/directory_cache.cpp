/*
 * Keeps the answers in a deque ordered by use: insert and cached_results leave their entry at the
 * back, while insert drops from the front. find looks up without changing that order.
 */
#include "desktop/state/directory_cache.hpp"

#include "base/unicode.hpp"

#include <algorithm>

namespace desktop {

std::string DirectoryCache::key_of(std::string_view query) { return base::unicode::to_lower(base::unicode::trim(query)); }

void DirectoryCache::insert(std::string_view query, std::vector<directory::DirectoryShow> shows) {
    std::string key = key_of(query);
    // Done before the capacity check, so replacing a query in a full cache evicts no other entry.
    std::erase_if(entries, [&](const DirectoryCacheEntry& e) { return e.key == key; });
    while (entries.size() >= capacity) entries.pop_front();
    entries.push_back({std::move(key), std::move(shows)});
}

const DirectoryCacheEntry* DirectoryCache::find(std::string_view query) const {
    const std::string key = key_of(query);
    for (const auto& e : entries) {
        if (e.key == key) return &e;
    }
    return nullptr;
}

const std::vector<directory::DirectoryShow>* DirectoryCache::cached_results(std::string_view query) {
    const std::string key = key_of(query);
    if (key.empty()) return nullptr;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const DirectoryCacheEntry& e) { return e.key == key; });
    if (it == entries.end()) return nullptr;
    if (std::next(it) != entries.end()) {
        // Moved out before the erase, which invalidates `it`.
        DirectoryCacheEntry entry = std::move(*it);
        entries.erase(it);
        entries.push_back(std::move(entry));
    }
    // The entry is last on both paths. The pointer may dangle after a later insert or
    // cached_results call.
    return &entries.back().shows;
}

} // namespace desktop
