#pragma once

// Where the program keeps its files: the default library database, the media folder, the
// artwork folder beside a media folder and the cache folder. Resolved from the environment on
// every call; nothing here creates a folder.

#include "base/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace paths {

enum class PlatformKind { Xdg = 0, Windows = 1, MacOs = 2 };

// The variables that steer the paths, as read at one moment. Tests build one by hand.
struct PathEnvironment {
    std::optional<std::string> db_override;        // ORBELWICK_DB
    std::optional<std::string> media_dir_override; // ORBELWICK_MEDIA_DIR
    std::optional<std::string> xdg_data_home;      // XDG_DATA_HOME
    std::optional<std::string> xdg_cache_home;     // XDG_CACHE_HOME
    std::optional<std::string> home;               // HOME (USERPROFILE on Windows)
    std::optional<std::string> app_data;           // APPDATA
    std::optional<std::string> local_app_data;     // LOCALAPPDATA
    PlatformKind platform = PlatformKind::Xdg;
};

// The process environment now; this build is of the Xdg kind.
PathEnvironment environment();

std::optional<std::filesystem::path> data_dir(const PathEnvironment& env, bool roaming);
Result<std::filesystem::path> database_path(const PathEnvironment& env);
Result<std::filesystem::path> media_dir(const PathEnvironment& env);
std::optional<std::filesystem::path> cache_dir(const PathEnvironment& env);
std::optional<std::filesystem::path> charts_cache_dir(const PathEnvironment& env);
inline Result<std::filesystem::path> database_path() { return database_path(environment()); }
inline Result<std::filesystem::path> media_dir() { return media_dir(environment()); }
inline std::optional<std::filesystem::path> cache_dir() { return cache_dir(environment()); }
inline std::optional<std::filesystem::path> charts_cache_dir() { return charts_cache_dir(environment()); }

// The sibling "artwork" of a media folder.
Result<std::filesystem::path> artwork_dir_for_media_dir(const std::filesystem::path& media_dir);

// The canonical form of a path; for a path that does not exist (yet), the canonical form of its
// nearest existing ancestor with the rest appended. Never fails.
std::filesystem::path canonicalize_lenient(const std::filesystem::path& path);
std::filesystem::path normalize(const std::filesystem::path& path);

// normalize for many paths in few folders, as the lists of files of a library are: each folder
// is resolved once, and a file then costs one lstat instead of a readlink per component. The
// results are those of normalize; the folders are taken as they were at their first use.
class Normalizer {
public:
    std::filesystem::path normalize(const std::filesystem::path& path);

private:
    std::unordered_map<std::string, std::filesystem::path> folders_;
};

} // namespace paths
