#include "core/downloads/files.hpp"

#include "core/downloads/file_io.hpp"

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

// The path of an absolute URL in its encoded form, or nothing. Only the shape matters here:
// scheme ":" then "//" authority, then the path up to "?" or "#".
std::optional<std::string_view> url_path(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (i == 0 ? !alpha : !(alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return std::nullopt;
    }
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    const auto path_start = rest.find_first_of("/?#");
    if (path_start == std::string_view::npos) return std::string_view("/");
    rest = rest.substr(path_start);
    const auto end = rest.find_first_of("?#");
    std::string_view path = rest.substr(0, end);
    if (path.empty()) return std::string_view("/");
    return path;
}

std::string extension_for(std::string_view enclosure_url) {
    auto path = url_path(enclosure_url);
    if (!path || !path->starts_with('/')) return "audio";
    std::string_view segment = path->substr(path->rfind('/') + 1);
    const auto dot = segment.rfind('.');
    if (dot == std::string_view::npos) return "audio";
    std::string ext(segment.substr(dot + 1));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (auto known : audio_extensions) {
        if (ext == known) return ext;
    }
    return "audio";
}

} // namespace

std::string file_name(std::string_view episode_id, std::string_view enclosure_url) {
    std::string stem;
    const auto used = episode_id.substr(0, max_stem_bytes);
    for (char ch : used) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_plain(c)) {
            stem += ch;
        } else {
            stem += fmt::format("_{:02x}", c);
        }
    }
    if (stem.empty()) stem = "episode";
    return fmt::format("{}.{}", stem, extension_for(enclosure_url));
}

Result<DownloadPaths> download_paths(const std::filesystem::path& media_dir, std::string_view episode_id,
                                     std::string_view enclosure_url) {
    std::error_code ec;
    std::filesystem::create_directories(media_dir, ec);
    if (ec) return base::fail(file_io::code_error(ec));
    auto canonical = std::filesystem::canonical(media_dir, ec);
    if (ec) return base::fail(file_io::code_error(ec));
    canonical = file_io::normalize(canonical);
    const std::string name = file_name(episode_id, enclosure_url);
    return DownloadPaths{
        .final_path = canonical / name,
        .part_path = canonical / fmt::format(".{}.part", name),
        .metadata_path = canonical / fmt::format(".{}.resume.json", name),
        .lock_path = canonical / fmt::format(".{}.lock", name),
    };
}

} // namespace downloads
