#pragma once

// Finding the episodes of a library by words: every word must occur in the episode's title, its
// show's title, its summary or its notes (case folded by the full Unicode mapping); hits rank by
// where they matched, then newest first, and text matches carry an excerpt around the match.

#include "base/error.hpp"
#include "core/store/episodes.hpp"
#include "core/store/store.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace library_search {

enum class SearchMatch { Title = 0, ShowTitle = 1, Text = 2 };

struct LibrarySearchHit {
    store::EpisodeRow episode;
    SearchMatch matched = SearchMatch::Text;
    std::optional<std::string> snippet; // only for SearchMatch::Text
    friend bool operator==(const LibrarySearchHit&, const LibrarySearchHit&) = default;
};

// The query's words: split at Unicode white space, each lower-cased.
std::vector<std::string> query_words(std::string_view query);
// The LIKE pattern of one word, with "\", "%" and "_" escaped: LOWER(text) LIKE pattern
// ESCAPE '\' is what folded_contains(text, word) answers.
std::string like_pattern(std::string_view word);
// Whether the full lower case of `text` contains `word` (given in lower case).
bool folded_contains(std::string_view text, std::string_view word);
// About 50 characters on each side of the first match of any word in `source`, white space
// collapsed, with "…" where text was cut; nullopt when no word occurs in it.
std::optional<std::string> snippet(std::string_view source, const std::vector<std::string>& words);

[[nodiscard]] Result<std::vector<LibrarySearchHit>> search_episodes(Store& store, std::string_view query,
                                                                    std::size_t limit);

} // namespace library_search
