#include "player/sources.hpp"

#include "core/chapters.hpp"
#include "core/queue.hpp"

namespace player {

namespace {
// Until the operation log answers for other devices, no synced session is known.
Result<std::uint64_t> no_synced_position(Store&, std::string_view) { return std::uint64_t{0}; }
Result<std::optional<SyncedSession>> no_synced_session(Store&, std::string_view, std::uint64_t) {
    return std::optional<SyncedSession>();
}
Result<std::optional<Selection>> no_selection(Store&, const SelectionInput&) { return std::optional<Selection>(); }

Result<std::optional<store::EpisodeRow>> head(Store& store) {
    auto entry = TRY(queue::head(store));
    if (!entry) return std::optional<store::EpisodeRow>();
    return std::optional(std::move(entry->episode));
}

Result<std::vector<std::int64_t>> chapter_starts(Store& store, std::string_view episode_id) {
    auto list = TRY(chapters::load_chapters(store, episode_id));
    std::vector<std::int64_t> out;
    out.reserve(list.size());
    for (const auto& c : list) out.push_back(c.start_ms);
    return out;
}
} // namespace

PlaybackSource library_source() {
    return PlaybackSource{no_synced_position, no_synced_session, no_selection, queue::contains, queue::finish_entry, head,
                          chapter_starts};
}

} // namespace player
