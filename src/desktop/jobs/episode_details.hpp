#pragma once

// The loaders of the episode detail pane: the chapters of an episode, and its transcript turned
// into paragraphs ready to show. Each opens its own connection and sends one message.

#include "base/channel.hpp"
#include "desktop/jobs/results.hpp"
#include "desktop/jobs/spawn.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace worker {

inline constexpr std::string_view no_usable_transcript_text = "The feed lists no usable transcript.";

void episode_detail_thread(const base::Sender<DetailResult>& sender, const std::filesystem::path& database_path,
                           const std::string& episode_id);
void transcript_thread(const base::Sender<DetailResult>& sender, const std::filesystem::path& database_path,
                       const std::string& episode_id);

DetailResult load_episode_chapters(const std::filesystem::path& database_path, const std::string& episode_id);
DetailResult load_episode_transcript(const std::filesystem::path& database_path, const std::string& episode_id);

// Timed segments joined into paragraphs: a new one starts at a change of speaker, after a gap of
// more than 2.5 s, at 1200 bytes, or at 500 bytes when the paragraph ends a sentence.
std::vector<TranscriptParagraph> build_paragraphs(const std::vector<transcripts::Segment>& segments);
// The non-empty lines of a plain transcript, each trimmed.
std::vector<std::string> plain_lines(std::string_view text);

[[nodiscard]] Result<void> start_episode_detail(const Spawner& spawn, base::Sender<DetailResult> sender,
                                                std::filesystem::path database_path, std::string episode_id);
[[nodiscard]] Result<void> start_transcript(const Spawner& spawn, base::Sender<DetailResult> sender,
                                            std::filesystem::path database_path, std::string episode_id);

} // namespace worker
