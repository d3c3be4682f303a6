#pragma once

// Names of one episode's download files in the media folder.

#include "base/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace downloads {

// "{stem}.{extension}": the episode id escaped to a safe stem, the audio extension of the
// enclosure address or "audio".
std::string file_name(std::string_view episode_id, std::string_view enclosure_url);

struct DownloadPaths {
    std::filesystem::path final_path;    // the complete audio
    std::filesystem::path part_path;     // ".{name}.part": bytes received so far
    std::filesystem::path metadata_path; // ".{name}.resume.json": what makes the part resumable
    std::filesystem::path lock_path;     // ".{name}.lock": held by the transferring thread
};

// Creates the media folder when missing and names the four files inside its canonical form.
[[nodiscard]] Result<DownloadPaths> download_paths(const std::filesystem::path& media_dir, std::string_view episode_id,
                                                   std::string_view enclosure_url);

} // namespace downloads
