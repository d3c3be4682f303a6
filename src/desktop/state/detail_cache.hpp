#pragma once

// Episode details loaded off the UI thread: the chapters and the transcript of each episode, by
// episode id, with the channel the detail and transcript loaders answer on.

#include "base/channel.hpp"
#include "desktop/jobs/results.hpp"

#include <chrono>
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
};

} // namespace desktop
