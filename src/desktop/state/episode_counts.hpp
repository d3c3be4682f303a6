#pragma once

// The number of episodes each show has in the library, as the Sources grid's cards show it.
// Counted over the whole list once after each change of it, not per frame: a change is a new
// revision of the lists, or other lists put in their place (a library read on a worker).

#include "core/store/library_lists.hpp"
#include "desktop/state/id_index.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace desktop {

class EpisodeCounts {
public:
    // The show's episodes in `lists`; 0 for a show without any.
    std::size_t count(const store::LibraryLists& lists, std::string_view subscription_id) const;

private:
    // A cache of counts: refreshing it does not change what the root view shows.
    mutable IdMap<std::size_t> counts_;
    mutable std::uint64_t revision_ = UINT64_MAX;
    mutable const store::EpisodeRow* rows_ = nullptr;
    mutable std::size_t size_ = 0;
};

} // namespace desktop
