#include "player/sources.hpp"

#include "core/chapters.hpp"
#include "core/playback.hpp"

namespace player {

namespace {
// Until the operation log answers for other devices, no synced session is known.
Result<std::uint64_t> no_synced_position(Store&, std::string_view) { return std::uint64_t{0}; }
Result<std::optional<SyncedSession>> no_synced_session(Store&, std::string_view, std::uint64_t) {
    return std::optional<SyncedSession>();
}
Result<std::optional<Selection>> no_selection(Store&, const SelectionInput&) { return std::optional<Selection>(); }

Result<bool> contains(Store& store, std::string_view episode_id) {
    return store.db().query_one<bool>("SELECT EXISTS(SELECT 1 FROM queue_entries WHERE episode_id = ?1)", episode_id);
}

Result<std::optional<store::EpisodeRow>> finish_entry(Store& store, std::string_view episode_id) {
    TRY(store::set_played(store, episode_id, true));
    auto removed = TRY(queue::remove(store, episode_id));
    if (!removed) return std::optional<store::EpisodeRow>();
    // Positions are dense after a removal: the follower now holds the removed entry's place.
    auto rest = TRY(queue::queued_episodes(store));
    for (auto& entry : rest)
        if (entry.position >= static_cast<std::int64_t>(removed->index)) return std::optional(std::move(entry.episode));
    return std::optional<store::EpisodeRow>();
}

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
    return PlaybackSource{no_synced_position, no_synced_session, no_selection, contains, finish_entry, head,
                          chapter_starts};
}

} // namespace player
