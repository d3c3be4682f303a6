/*
 * Lists the silent stretches of a media file by playing it through a filter that logs them, then
 * parsing the log. analysis_thread wraps analyze, which calls find_silences and sends its
 * intervals or its failure text through the job's channel. find_silences names a fresh log file,
 * escapes that name into the filter option, plays to the end of the file, and reads the log only
 * after the engine is gone. The job's shared cancel flag is polled between event waits.
 */
#include "player/pauses.hpp"

#include "base/file_io.hpp"
#include "base/numeric.hpp"
#include "base/unicode.hpp"
#include "base/uuid.hpp"
#include "player/engine.hpp"

#include <fmt/format.h>
#include <mpv/client.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace player::pauses {

namespace {
constexpr double noise_db = -50;
constexpr double min_silence_s = 0.6;
constexpr auto longest_analysis = std::chrono::seconds(600);
constexpr double event_wait_s = 0.25;

// Removes the silence file on every way out once mpv may have created it.
struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

} // namespace

Result<std::string> read_silence_file(const std::filesystem::path& path) {
    // The file lies in a folder that everyone writes: whatever stands in its place (a FIFO, a
    // folder, another user's huge file) is neither waited on nor taken in whole.
    std::string text = TRY(base::file_io::read_regular_file(path, max_silence_file_bytes)
                               .context(fmt::format("read silence file {}", path.string())));
    if (auto bad = base::unicode::invalid_utf8_position(text))
        return base::fail(fmt::format("silence file is not valid UTF-8 at byte {}", *bad));
    return text;
}

// Puts a backslash before each white space and each ASCII character found in specials. decode_at
// moves pos past one whole character, so multi-byte characters are copied unbroken.
std::string escape_filter_text(std::string_view text, std::string_view specials) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = base::unicode::decode_at(text, pos);
        // The range test comes before the cast because narrowing could turn another character into
        // a special one: U+013A would become 0x3A, the colon.
        bool special = c < 0x80 && specials.find(static_cast<char>(c)) != std::string_view::npos;
        if (special || base::unicode::is_white_space(c)) out += '\\';
        out.append(text.substr(start, pos - start));
    }
    return out;
}

// Reads the number after the first occurrence of key, which '=' or ':' must follow directly. In
// "silence_end: 5.2 | silence_duration: 1.1" the key "silence_end" gives 5.2, since the number
// stops at white space.
std::optional<double> silence_value(std::string_view line, std::string_view key) {
    std::size_t at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + key.size());
    if (rest.empty() || (rest[0] != '=' && rest[0] != ':')) return std::nullopt;
    rest = base::unicode::trim_start(rest.substr(1));
    std::size_t end = 0;
    while (end < rest.size()) {
        std::size_t next = end;
        if (base::unicode::is_white_space(base::unicode::decode_at(rest, next))) break;
        end = next;
    }
    std::string_view number = rest.substr(0, end);
    double value = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || ec != std::errc() || ptr != number.data() + number.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::vector<SilenceInterval> parse_silence_file(std::string_view text) {
    std::vector<SilenceInterval> out;
    std::optional<double> pending;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto start = silence_value(line, "silence_start")) {
            // A second start before any end replaces the first, and one still pending when the
            // text runs out is dropped.
            pending = *start < 0 ? 0.0 : *start;
        } else if (auto end = silence_value(line, "silence_end")) {
            auto start = pending;
            pending.reset();
            // Keeps the list sorted, without overlaps or empty intervals: after {1, 3} a start at
            // 2 is dropped, while a start at 3 is kept. An end without a pending start adds
            // nothing.
            if (start && *end > *start && (out.empty() || *start >= out.back().end)) out.push_back({*start, *end});
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

std::string filter_option(std::string_view silence_path) {
    // The text is unescaped twice, by the graph parser and then by the filter's option parser, so
    // the inner level is escaped first. "a:b" becomes "a\:b", then "a\\:b", because the second
    // pass escapes the backslash of the first.
    std::string escaped = escape_filter_text(escape_filter_text(silence_path, level1_specials), level2_specials);
    std::string graph = fmt::format("silencedetect=n={}dB:d={},ametadata=mode=print:file={}", base::format_double(noise_db),
                                    base::format_double(min_silence_s), escaped);
    // mpv's %n% quoting takes the next n bytes as they are, so the commas and colons of the graph
    // don't split the option. The length must therefore count bytes, as size() does.
    return fmt::format("lavfi=graph=%{}%{}", graph.size(), graph);
}

Result<std::vector<SilenceInterval>> find_silences(const std::string& media_path, const std::atomic<bool>& cancel) {
    // The random part of the name keeps analyses running at the same time out of each other's
    // files.
    std::filesystem::path silence_path =
        std::filesystem::temp_directory_path() / fmt::format("orbelwick-pauses-{}.txt", base::uuid::v4());
    // Both names are checked before the option is built, as the escaping decodes its input as
    // UTF-8.
    if (!base::unicode::is_valid_utf8(media_path)) return base::fail("file name is not valid text");
    if (!base::unicode::is_valid_utf8(silence_path.string())) return base::fail("temporary file name is not valid text");
    std::string option = filter_option(silence_path.string());

    // Declared outside the engine's scope so that it is destroyed after the engine: the file is
    // removed once nothing writes to it, on early returns too.
    RemoveOnExit cleanup{silence_path};
    {
        Engine engine = TRY(create_engine({{"ao", "null"}, {"ao-null-untimed", "yes"}, {"af", option}}));
        TRY(command(engine.get(), {"loadfile", media_path}));
        auto deadline = std::chrono::steady_clock::now() + longest_analysis;
        // Each wait lasts at most event_wait_s, so a cancel or the deadline is noticed within
        // about a quarter of a second even when no events arrive.
        for (;;) {
            if (cancel.load()) return base::fail("analysis cancelled");
            if (std::chrono::steady_clock::now() >= deadline) return base::fail("analysis took longer than ten minutes");
            mpv_event* event = mpv_wait_event(engine.get(), event_wait_s);
            if (event->event_id != MPV_EVENT_END_FILE) continue;
            auto* end = static_cast<mpv_event_end_file*>(event->data);
            // Any other reason means playback stopped early, and a partial list must not pass for
            // the whole file's.
            if (end->reason != MPV_END_FILE_REASON_EOF) return base::fail(mpv_error_string(end->error));
            break;
        }
    } // the engine is destroyed here, which closes the silence file
    std::string text = TRY(read_silence_file(silence_path));
    return parse_silence_file(text);
}

// Fills either intervals or failure. An empty list still counts as success, and the key goes back
// with the result to tell which file version it belongs to.
void analyze(const AnalysisJob& job) {
    AnalysisResult result;
    result.key = job.key;
    auto found = find_silences(job.key.path, *job.cancel);
    if (found)
        result.intervals = std::move(*found);
    else
        result.failure = found.error().full();
    job.results.send(std::move(result)); // the worker may be gone: ignored
}

// Takes the job by value, so the path and the cancel flag live as long as the thread. An exception
// leaving a thread function would end the whole process, hence the catch-all; temp_directory_path,
// for one, can throw.
void analysis_thread(AnalysisJob job) {
    try {
        analyze(job);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pause analysis failed: %s\n", e.what());
    } catch (...) {
        std::fputs("pause analysis failed\n", stderr);
    }
}

} // namespace player::pauses
