#pragma once

// The loaders of the episode detail pane: the chapters of an episode, and its transcript turned
// into paragraphs ready to show. Each opens its own connection and sends one message.

#include "base/channel.hpp"
#include "desktop/jobs/results.hpp"
#include "desktop/jobs/spawn.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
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
// The paragraphs with any longer than a piece cut into pieces of the same start and speaker.
std::vector<TranscriptParagraph> paragraph_pieces(std::vector<TranscriptParagraph> paragraphs);
// The non-empty lines of a plain transcript, each trimmed.
std::vector<std::string> plain_lines(std::string_view text);
// The lines with any longer than a piece cut into pieces.
TranscriptView::Plain plain_pieces(std::vector<std::string> lines);

// Reads and prepares show notes too long for a frame (detail_media::prepare_notes) and sends
// them as the answer to `job`: `shown` itself when they are its text still.
NotesPrepared prepare_episode_notes(const std::filesystem::path& database_path, std::uint64_t job,
                                    const std::string& episode_id, std::optional<std::int64_t> duration_ms,
                                    const std::shared_ptr<const detail_media::PreparedNotes>& shown);
[[nodiscard]] Result<void> start_notes_preparation(const Spawner& spawn, base::Sender<NotesPrepared> sender,
                                                   std::uint64_t job, std::filesystem::path database_path,
                                                   std::string episode_id, std::optional<std::int64_t> duration_ms,
                                                   std::shared_ptr<const detail_media::PreparedNotes> shown);
[[nodiscard]] Result<void> start_episode_detail(const Spawner& spawn, base::Sender<DetailResult> sender,
                                                std::filesystem::path database_path, std::string episode_id);
[[nodiscard]] Result<void> start_transcript(const Spawner& spawn, base::Sender<DetailResult> sender,
                                            std::filesystem::path database_path, std::string episode_id);

} // namespace worker
