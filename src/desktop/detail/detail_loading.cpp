/*
 * Keeps one cache entry per episode for chapters and one for transcripts, and moves each from
 * loading to loaded. A load function writes a DetailLoading entry and starts a worker, which
 * answers through the cache's channel. poll_details starts loads for the playing and the selected
 * episode, then drains the channels, then trims the transcripts, so an answer that has just
 * arrived counts towards the cap. An entry of either kind blocks another start for its episode.
 */
#include "desktop/detail/detail_loading.hpp"

#include "core/services/transcripts.hpp"
#include "desktop/jobs/episode_details.hpp"

namespace desktop {

void load_episode_detail(Desktop& d, std::string_view episode_id) {
    std::string id(episode_id);
    if (id.empty() || d.detail.chapters.contains(id)) return;
    // The entry goes in before the worker starts, so a second call finds it and returns. It copies
    // id, which the next statement moves away.
    d.detail.chapters.emplace(id, DetailLoading{});
    (void)worker::start_episode_detail(d.deps.spawn, d.detail.channel.sender(), d.db_path, std::move(id));
}

void load_transcript(Desktop& d, std::string_view episode_id) {
    std::string id(episode_id);
    // An evicted transcript has no entry, so opening it again passes this test and loads it
    // afresh.
    if (id.empty() || d.detail.transcripts.contains(id)) return;
    d.detail.transcripts.emplace(id, DetailLoading{});
    (void)worker::start_transcript(d.deps.spawn, d.detail.channel.sender(), d.db_path, std::move(id));
}

std::vector<std::string> detail_cache_evictions(const std::optional<std::string>& selected,
                                                const std::optional<std::string>& playing,
                                                const std::unordered_map<std::string, TranscriptEntry>& transcripts) {
    std::vector<std::string> out;
    for (const auto& [id, entry] : transcripts) {
        // An empty optional equals no id, so with nothing selected or playing this protects
        // nothing.
        if (selected == id || playing == id) continue;
        // Erasing a loading entry would let load_transcript start a second worker for the same
        // episode.
        if (std::holds_alternative<DetailLoading>(entry)) continue;
        out.push_back(id);
    }
    return out;
}

bool poll_details(Desktop& d, DesktopCx&) {
    bool changed = false;
    DetailCache& cache = d.detail;

    // The selection and how long it has stayed.
    if (!d.selected_episode) cache.dwell.reset();
    else if (!cache.dwell || cache.dwell->first != *d.selected_episode) cache.dwell.emplace(*d.selected_episode, d.now());

    // The playing episode's chapters at once.
    if (d.audio.episode_id) load_episode_detail(d, *d.audio.episode_id);

    // The selected episode's once it has stayed.
    if (cache.dwell && d.now() - cache.dwell->second >= detail_dwell_time) {
        const std::string id = cache.dwell->first;
        load_episode_detail(d, id);
        auto links = cache.transcript_links.find(id);
        if (links == cache.transcript_links.end()) {
            auto has = transcripts::has_links(d.store, id);
            const bool yes = has && *has;
            links = cache.transcript_links.emplace(id, yes).first;
            // Only a link adds a tab, so a "no" is cached without asking for a redraw.
            changed |= yes;
        }
        if (d.detail_tab == DetailTab::Transcript && links->second) load_transcript(d, id);
    }

    // The loaders' answers, all stored, whatever is selected now.
    while (auto result = cache.channel.try_recv()) {
        changed = true;
        // insert_or_assign replaces the DetailLoading entry; emplace would leave it standing and
        // drop the answer.
        if (const auto* chapters = result->chapters()) cache.chapters.insert_or_assign(result->episode_id, *chapters);
        else if (const auto* transcript = result->transcript())
            cache.transcripts.insert_or_assign(result->episode_id, *transcript);
    }

    // Notes prepared on a worker, when they answer the last start; read and prepared here when
    // no worker could start.
    while (auto prepared = cache.notes_channel.try_recv()) {
        // If job 4 has started since, the answer to job 3 is dropped here, as is any answer after
        // notes_job was reset.
        if (!cache.notes_job || cache.notes_job->id != prepared->job) continue;
        const DetailCache::NotesJob job = std::move(*cache.notes_job);
        cache.notes_job.reset();
        if (prepared->notes) {
            cache.notes.put(std::move(prepared->notes));
        } else {
            auto html = store::episode_notes(d.store, job.episode_id);
            cache.notes.get(job.episode_id, html ? std::string_view(*html) : std::string_view(), job.duration_ms);
        }
        changed = true;
    }

    // At most six transcripts besides the kept and the loading ones.
    if (cache.transcripts.size() > transcript_cache_limit) {
        const auto candidates = detail_cache_evictions(d.selected_episode, d.audio.episode_id, cache.transcripts);
        for (const auto& id : candidates) {
            // The size counts kept and loading entries too: with 9 entries, one selected and one
            // loading, 7 are candidates and 3 of them go.
            if (cache.transcripts.size() <= transcript_cache_limit) break;
            cache.transcripts.erase(id);
        }
    }
    return changed;
}

} // namespace desktop
