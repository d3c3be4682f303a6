#pragma once

// Episode details loaded off the UI thread: the chapters and the transcript of each episode, by
// episode id, with the channel the detail and transcript loaders answer on; and the memos of the
// detail pane (prepared show notes, measured rows).

#include "base/channel.hpp"
#include "desktop/detail/carried_rows.hpp"
#include "desktop/detail/row_window.hpp"
#include "desktop/detail/show_notes.hpp"
#include "desktop/jobs/results.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <unordered_map>
#include <variant>

namespace desktop {

// A load that has been started and has not answered.
struct DetailLoading {
    friend bool operator==(const DetailLoading&, const DetailLoading&) = default;
};

using ChaptersEntry = std::variant<DetailLoading, worker::ChapterList>;
using TranscriptEntry = std::variant<DetailLoading, worker::TranscriptView>;

struct DetailCache {
    std::unordered_map<std::string, ChaptersEntry> chapters;
    std::unordered_map<std::string, TranscriptEntry> transcripts;
    base::WorkerChannel<worker::DetailResult> channel;
    // The selected episode as the poll last saw it, with the instant it first saw it: its details
    // load once it has stayed selected for a moment.
    std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> dwell;
    // Whether an episode has transcript links; asked once per episode, never trimmed.
    std::unordered_map<std::string, bool> transcript_links;

    // Memos of the detail pane, which reads the root view through a const reference: the show
    // notes prepared for display, and which episode, duration and library reload they were last
    // read for (they are read again after a reload, and parsed again only when they changed).
    detail_media::NotesCache notes;
    struct NotesRead {
        std::string episode_id;
        std::optional<std::int64_t> duration_ms;
        std::uint64_t reload = 0;
        bool operator==(const NotesRead&) const = default;
    };
    std::optional<NotesRead> notes_read;
    // Notes too long to prepare in a frame are prepared on a worker, which answers on the
    // channel; the start it answers is shown only while it is the last one (`notes_job`).
    struct NotesJob {
        std::uint64_t id = 0;
        std::string episode_id;
        std::optional<std::int64_t> duration_ms;
        std::size_t size = 0; // of the notes, and their start, as read when the job started
        std::string head;
    };
    std::optional<NotesJob> notes_job;
    std::uint64_t notes_jobs_started = 0;
    base::WorkerChannel<worker::NotesPrepared> notes_channel;
    RowWindow rows;
    // Where the rows of the pieces of a long paragraph begin, at the widths they were built at:
    // of the notes, and of the transcript.
    CarriedRows pieces;
    CarriedRows transcript_pieces;
};

} // namespace desktop
