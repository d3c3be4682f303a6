#pragma once

// Finding the silent pauses of a downloaded episode: a second engine with the null output plays
// the file untimed through silencedetect, and ametadata writes the findings to a temporary file.

#include "base/channel.hpp"
#include "base/error.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace player {

struct SilenceInterval {
    double start = 0; // seconds
    double end = 0;
    bool operator==(const SilenceInterval&) const = default;
};

// Identifies one version of a media file: analyses are cached by it.
struct AnalysisKey {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const AnalysisKey&) const = default;
};

struct AnalysisResult {
    AnalysisKey key;
    // The intervals (possibly none), or the failure text.
    std::optional<std::vector<SilenceInterval>> intervals;
    std::string failure;
};

struct AnalysisJob {
    base::Sender<AnalysisResult> results;
    AnalysisKey key;
    std::shared_ptr<std::atomic<bool>> cancel;
};

namespace pauses {

inline constexpr std::string_view level1_specials = "\\':";
inline constexpr std::string_view level2_specials = "\\'[],;";

void analysis_thread(AnalysisJob job);
void analyze(const AnalysisJob& job);
// Runs the analysis of one file; exposed for tests and used by analyze().
Result<std::vector<SilenceInterval>> find_silences(const std::string& media_path, const std::atomic<bool>& cancel);

// Each silence is some 160 bytes of the file (its start and end lines with their frame lines), and
// silencedetect reports one at most every 0.6 s: under 1 MiB per hour of audio, so the cap holds
// an episode of some 70 hours, longer than any an analysis of ten minutes gets through.
inline constexpr std::uint64_t max_silence_file_bytes = std::uint64_t{64} << 20;
// The silence file's text: only a regular file of at most max_silence_file_bytes, read without
// waiting on whatever stands in its place, and valid UTF-8.
Result<std::string> read_silence_file(const std::filesystem::path& path);

std::optional<double> silence_value(std::string_view line, std::string_view key);
std::string escape_filter_text(std::string_view text, std::string_view specials);
std::vector<SilenceInterval> parse_silence_file(std::string_view text);
// The audio filter option for a silence file path.
std::string filter_option(std::string_view silence_path);

} // namespace pauses
} // namespace player
