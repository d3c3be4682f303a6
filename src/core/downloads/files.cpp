/*
 * Derives the names of an episode's download files from its id and enclosure address alone. The
 * same inputs and folder give the same four paths, which is how a later attempt finds the partial
 * file of an earlier one. The three helper files wrap the final name in a leading dot and a
 * suffix, a pattern that the start-up cleanup in records.cpp matches.
 */
#include "core/downloads/files.hpp"

#include "base/file_io.hpp"
#include "base/unicode.hpp"
#include "core/store/paths.hpp"
#include "net/url.hpp"

#include <array>
#include <fmt/format.h>

namespace downloads {

namespace {

constexpr std::size_t max_stem_bytes = 96;
constexpr std::array<std::string_view, 10> audio_extensions = {"mp3", "m4a", "mp4", "aac", "ogg",
                                                                "oga", "wav", "opus", "flac", "webm"};

bool is_plain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string extension_for(std::string_view enclosure_url) {
    auto parsed = url::parse(enclosure_url);
    // Segments stay in their percent-encoded form; an opaque path ("mailto:x") has none.
    if (!parsed || parsed->opaque_path || parsed->path.empty()) return "audio";
    // Only the last path segment counts: "show.MP3" gives "mp3", while "show.php" or a segment
    // without a dot gives "audio".
    const std::string_view segment = parsed->path.back();
    const auto dot = segment.rfind('.');
    if (dot == std::string_view::npos) return "audio";
    std::string ext = base::unicode::ascii_lower(segment.substr(dot + 1));
    for (auto known : audio_extensions) {
        if (ext == known) return ext;
    }
    return "audio";
}

} // namespace

std::string file_name(std::string_view episode_id, std::string_view enclosure_url) {
    std::string stem;
    // The cut comes before escaping, where one byte can become three characters, so a stem has at
    // most 288.
    const auto used = episode_id.substr(0, max_stem_bytes);
    for (char ch : used) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_plain(c)) {
            stem += ch;
        } else {
            // "a/b" becomes "a_2fb", so an id cannot add a folder level or a second dot to the
            // name.
            stem += fmt::format("_{:02x}", c);
        }
    }
    if (stem.empty()) stem = "episode";
    return fmt::format("{}.{}", stem, extension_for(enclosure_url));
}

Result<DownloadPaths> download_paths(const std::filesystem::path& media_dir, std::string_view episode_id,
                                     std::string_view enclosure_url) {
    std::error_code ec;
    // canonical() fails on a path that does not exist, so the folder is created first.
    std::filesystem::create_directories(media_dir, ec);
    if (ec) return base::fail(base::file_io::code_error(ec));
    auto canonical = std::filesystem::canonical(media_dir, ec);
    if (ec) return base::fail(base::file_io::code_error(ec));
    canonical = paths::normalize(canonical);
    const std::string name = file_name(episode_id, enclosure_url);
    return DownloadPaths{
        .final_path = canonical / name,
        .part_path = canonical / fmt::format(".{}.part", name),
        .metadata_path = canonical / fmt::format(".{}.resume.json", name),
        .lock_path = canonical / fmt::format(".{}.lock", name),
    };
}

} // namespace downloads
