/*
 * Derives what the detail pane shows from the selection and the detail cache, and acts on its
 * tabs, chapters and links. Tabs are worked out from the cache at each call, so the chosen tab in
 * d.detail_tab may be one the episode lacks, and effective_tab settles which is shown. Short notes
 * are prepared at once; for long ones a numbered job goes to a worker, and poll_details accepts
 * only the answer bearing the current number. Chapter stepping follows the playing episode, while
 * tabs and notes follow the selected one.
 */
#include "desktop/detail/episode_detail.hpp"

#include "desktop/detail/detail_loading.hpp"
#include "desktop/detail/long_paragraphs.hpp"
#include "desktop/jobs/episode_details.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/playback/playback.hpp"
#include "ui/open_url.hpp"

#include <algorithm>
#include <memory>

namespace detail_media {

using desktop::DetailTab;

const std::vector<chapters::Chapter>& chapters_for(const desktop::DetailCache& cache, std::string_view episode_id) {
    // Static, so that the reference returned when there are no chapters outlives the call.
    // Otherwise the reference points into the cache entry and holds only until that entry is
    // replaced.
    static const std::vector<chapters::Chapter> none;
    auto it = cache.chapters.find(std::string(episode_id));
    if (it == cache.chapters.end()) return none;
    const auto* loaded = std::get_if<worker::ChapterList>(&it->second);
    // Two cases end here: the entry is still loading, or the load finished without a value.
    if (!loaded || !loaded->has_value()) return none;
    return **loaded;
}

std::vector<DetailTab> available_tabs(const desktop::DetailCache& cache, std::string_view episode_id) {
    // Notes is present whatever the cache holds, so the list is never empty and cycle_detail_tab
    // can divide by its size.
    std::vector<DetailTab> tabs{DetailTab::Notes};
    if (!chapters_for(cache, episode_id).empty()) tabs.push_back(DetailTab::Chapters);
    if (auto it = cache.transcript_links.find(std::string(episode_id)); it != cache.transcript_links.end() && it->second)
        tabs.push_back(DetailTab::Transcript);
    return tabs;
}

// The choice itself is left unchanged, so a chosen Chapters tab shows by itself once the chapters
// arrive.
DetailTab effective_tab(const desktop::DetailCache& cache, DetailTab chosen, std::string_view episode_id) {
    if (chosen == DetailTab::Notes) return chosen;
    const auto tabs = available_tabs(cache, episode_id);
    return std::find(tabs.begin(), tabs.end(), chosen) != tabs.end() ? chosen : DetailTab::Notes;
}

std::string_view tab_name(DetailTab tab) {
    switch (tab) {
    case DetailTab::Notes: return "Notes";
    case DetailTab::Chapters: return "Chapters";
    case DetailTab::Transcript: return "Transcript";
    }
    return "Notes";
}

} // namespace detail_media

namespace desktop {

const store::EpisodeRow* detail_episode(const Desktop& d) {
    if (d.search || !d.selected_episode) return nullptr;
    return find_episode(d, *d.selected_episode);
}

void prepare_detail_notes(Desktop& d) {
    const store::EpisodeRow* row = detail_episode(d);
    if (!row) return;
    DetailCache::NotesRead read{row->id, row->duration_ms, d.reload_count};
    if (d.detail.notes_read == read) return;
    DetailCache& cache = d.detail;
    // Recorded before the read, so a failed read is not tried again on each frame.
    cache.notes_read = std::move(read);
    // The start of the notes and their length: a few pages whatever the notes' length.
    auto start = store::episode_notes_start(d.store, row->id, desktop::notes_prepared_in_frame);
    // A head as long as the whole size is the complete text; a head of 8192 bytes against a size
    // of 20000 goes to the worker.
    if (!start || start->size <= start->head.size()) {
        // A failed read shows as notes without text; the next reload reads again.
        cache.notes.get(row->id, start ? std::string_view(start->head) : std::string_view(), row->duration_ms);
        // With no job set, poll_details drops a late answer for longer notes, which would
        // otherwise replace these.
        cache.notes_job.reset();
        return;
    }
    // Too long to read and parse in a frame: a worker does, and the notes shown meanwhile are the
    // ones prepared before when they may be the same (the worker then tells), else their start.
    auto& job = cache.notes_job;
    // After a reload that left the notes' size and start as they were, the running job still
    // serves, and a second would repeat its work.
    if (job && job->episode_id == row->id && job->duration_ms == row->duration_ms && job->size == start->size &&
        job->head == start->head)
        return;
    auto shown = cache.notes.find(row->id, row->duration_ms);
    // A partial entry holds just the start of some notes, so it can't stand for the full text; a
    // different size or start means the text has changed.
    if (shown && (shown->partial || shown->source.size() != start->size || !shown->source.starts_with(start->head)))
        shown.reset();
    if (!shown) cache.notes.put(detail_media::prepare_notes_start(row->id, start->head, row->duration_ms));
    // The new number makes answers to earlier jobs fail the match in poll_details. The head is
    // moved only here, after the comparisons and the prepared start have used it.
    job = DetailCache::NotesJob{++cache.notes_jobs_started, row->id, row->duration_ms, start->size, std::move(start->head)};
    (void)worker::start_notes_preparation(d.deps.spawn, cache.notes_channel.sender(), job->id, d.db_path, row->id,
                                          row->duration_ms, std::move(shown));
}

void select_detail_tab(Desktop& d, DetailTab tab, DesktopCx& cx) {
    d.detail_tab = tab;
    d.detail_scroll.scroll_to_top();
    if (tab == DetailTab::Transcript && d.selected_episode) {
        auto it = d.detail.transcript_links.find(*d.selected_episode);
        // A known link loads at once, without the dwell time. If the link isn't known yet,
        // poll_details looks it up after the dwell and starts the load, as the tab is already set.
        if (it != d.detail.transcript_links.end() && it->second) load_transcript(d, *d.selected_episode);
    }
    cx.notify();
}

void cycle_detail_tab(Desktop& d, DesktopCx& cx) {
    if (!d.selected_episode) return;
    const auto tabs = detail_media::available_tabs(d.detail, *d.selected_episode);
    // Counting starts from the tab on view: with Chapters chosen but absent, the step is taken
    // from Notes.
    const DetailTab current = detail_media::effective_tab(d.detail, d.detail_tab, *d.selected_episode);
    auto it = std::find(tabs.begin(), tabs.end(), current);
    const std::size_t at = it == tabs.end() ? 0 : static_cast<std::size_t>(it - tabs.begin());
    // With Notes and Transcript, stepping on from Transcript gives (1 + 1) % 2 = 0, which is
    // Notes.
    select_detail_tab(d, tabs[(at + 1) % tabs.size()], cx);
}

void step_chapter(Desktop& d, bool forward, DesktopCx& cx) {
    if (!d.audio.episode_id) return;
    const auto& list = detail_media::chapters_for(d.detail, *d.audio.episode_id);
    if (list.empty()) return;
    const std::int64_t position = d.audio.position_ms;
    // p: the chapters that have begun; a chapter starting exactly here has.
    const auto begun = std::upper_bound(list.begin(), list.end(), position,
                                        [](std::int64_t p, const chapters::Chapter& c) { return p < c.start_ms; });
    // The search needs the chapters in order of start. With starts 0, 60000 and 120000 and
    // position 61000, p is 2: forward seeks to 120000, back to 0, as only 1000 ms have passed;
    // from 65000, back goes to 60000.
    const auto p = static_cast<std::size_t>(begun - list.begin());
    if (forward) {
        // In the last chapter p equals the size, and forward does nothing.
        if (p < list.size()) seek_to(d, list[p].start_ms, cx);
        return;
    }
    // Before the first chapter's start there is nothing to go back to.
    if (p == 0) return;
    // The first chapter always restarts, since c - 1 would wrap below zero. Exactly 3000 ms in
    // still counts as near the start.
    const std::size_t c = p - 1;
    // Far enough into a chapter, "previous" restarts it; near its start, goes to the one before.
    const bool restart = c == 0 || static_cast<double>(position) - static_cast<double>(list[c].start_ms) > 3000.0;
    seek_to(d, restart ? list[c].start_ms : list[c - 1].start_ms, cx);
}

void open_content_link(Desktop& d, std::string_view address) {
    // A refused address is dropped silently, before the opener sees it.
    if (!ui::url_may_be_opened(address)) return;
    d.url_opener(address);
}

} // namespace desktop
