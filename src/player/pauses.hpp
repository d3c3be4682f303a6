#pragma once

// Finding the silent pauses of a downloaded episode: a second engine with the null output plays
// the file untimed through silencedetect, and ametadata writes the findings to a temporary file.

#include "base/channel.hpp"
#include "base/error.hpp"

#include <atomic>
#include <cstdint>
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

std::optional<double> silence_value(std::string_view line, std::string_view key);
std::string escape_filter_text(std::string_view text, std::string_view specials);
std::vector<SilenceInterval> parse_silence_file(std::string_view text);
// The audio filter option for a silence file path.
std::string filter_option(std::string_view silence_path);

} // namespace pauses
} // namespace player
