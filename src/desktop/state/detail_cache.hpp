#pragma once

// Episode details loaded off the UI thread: the chapters and the transcript of each episode, by
// episode id, with the channel the detail and transcript loaders answer on.

#include "base/channel.hpp"
#include "desktop/jobs/results.hpp"

#include <string>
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
};

} // namespace desktop
