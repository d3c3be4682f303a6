/*
 * Fills a PlaybackSource with functions that read the library store, so its user can choose and
 * queue episodes without calling those services directly. The local functions adapt service
 * results to the shapes it expects, passing errors on and returning an empty optional when there
 * is nothing to play.
 */
#include "player/sources.hpp"

#include "core/services/chapters.hpp"
#include "core/services/queue.hpp"

namespace player {

namespace {
Result<std::optional<Selection>> synced_selection(Store& store, const SelectionInput& input) {
    outbox::SyncedPlaybackRequest request;
    // Before any command has been given there is no idle time to report, so idle_ms stays unset.
    if (input.ever_commanded) request.idle_ms = input.ms_since_command;
    request.last_adopted = input.adopted;
    auto chosen = TRY(outbox::choose_synced_playback(store, request));
    if (!chosen) return std::optional<Selection>();
    return std::optional(Selection{std::move(chosen->first), std::move(chosen->second)});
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
    // The functions are matched by position, so their order matters.
    return PlaybackSource{outbox::latest_session_rank, outbox::synced_position_for_device, synced_selection, queue::contains, queue::finish_entry, head,
                          chapter_starts};
}

} // namespace player
