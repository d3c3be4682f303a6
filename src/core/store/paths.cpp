/*
 * Works out default file locations from a snapshot of environment variables, without creating any
 * folder. Each lookup takes the snapshot as a plain value, so the same path rules can be run for
 * another platform kind or a hand-built environment. An explicit override wins; otherwise a
 * per-platform base folder gets the product folder and a fixed name appended. Results are then put
 * in canonical form as far as they exist on disk, which lets a path be named before anything is
 * there. The normalizing class gives the same form for many files while resolving each folder
 * once.
 */
#include "core/store/paths.hpp"

#include <cstdlib>

namespace fs = std::filesystem;

namespace paths {

namespace {

// Keeps unset (nullopt) apart from set but empty (""), because some callers accept an empty value
// and others go through non_empty. The text is copied since getenv's buffer may change with a
// later change to the environment.
std::optional<std::string> read_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// Set and not empty.
std::optional<std::string> non_empty(const std::optional<std::string>& v) {
    if (v && !v->empty()) return v;
    return std::nullopt;
}

const char* product_folder(PlatformKind kind) { return kind == PlatformKind::MacOs ? "Orbelwick" : "orbelwick"; }

// Judges the text by the rules of `kind`, where fs::path::is_absolute would apply those of the
// system it was built for. For Windows, "C:/x" and "//host/x" pass, but "C:x" fails on its third
// character because it is relative to the drive's current folder.
bool is_absolute_for(PlatformKind kind, std::string_view text) {
    if (kind != PlatformKind::Windows) return !text.empty() && text.front() == '/';
    if (text.size() < 2) return false;
    if ((text[0] == '\\' && text[1] == '\\') || (text[0] == '/' && text[1] == '/')) return true;
    const char c = text[0];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter && text[1] == ':' && text.size() >= 3 && (text[2] == '/' || text[2] == '\\');
}

} // namespace

PathEnvironment environment() {
    PathEnvironment env;
    env.db_override = read_env("ORBELWICK_DB");
    env.media_dir_override = read_env("ORBELWICK_MEDIA_DIR");
    env.xdg_data_home = read_env("XDG_DATA_HOME");
    env.xdg_cache_home = read_env("XDG_CACHE_HOME");
    env.home = read_env("HOME");
    env.app_data = read_env("APPDATA");
    env.local_app_data = read_env("LOCALAPPDATA");
    env.platform = PlatformKind::Xdg;
    return env;
}

// `roaming` matters only on Windows, where the database asks for the roaming folder and media and
// cache for the local one.
std::optional<fs::path> data_dir(const PathEnvironment& env, bool roaming) {
    switch (env.platform) {
    case PlatformKind::Windows: {
        if (auto v = non_empty(roaming ? env.app_data : env.local_app_data)) return fs::path(*v);
        if (auto h = non_empty(env.home)) return fs::path(*h) / "AppData" / (roaming ? "Roaming" : "Local");
        return std::nullopt;
    }
    case PlatformKind::Xdg:
        if (auto v = non_empty(env.xdg_data_home)) return fs::path(*v);
        // Only has to be set: an empty home gives a relative ".local/share".
        if (env.home) return fs::path(*env.home) / ".local/share";
        return std::nullopt;
    case PlatformKind::MacOs:
        if (auto h = non_empty(env.home)) return fs::path(*h) / "Library" / "Application Support";
        return std::nullopt;
    }
    return std::nullopt;
}

// An override counts once it is set, even if empty, and is used without the product folder.
// Otherwise, with HOME=/home/a and no XDG_DATA_HOME, the result is
// /home/a/.local/share/orbelwick/orbelwick.sqlite.
Result<fs::path> database_path(const PathEnvironment& env) {
    if (env.db_override) return normalize(fs::path(*env.db_override));
    auto dir = data_dir(env, true);
    if (!dir) return base::fail("set ORBELWICK_DB, or the platform's user data directory");
    return normalize(*dir / product_folder(env.platform) / "orbelwick.sqlite");
}

Result<fs::path> media_dir(const PathEnvironment& env) {
    if (env.media_dir_override) return normalize(fs::path(*env.media_dir_override));
    auto dir = data_dir(env, false);
    if (!dir) return base::fail("set ORBELWICK_MEDIA_DIR, or the platform's user data directory");
    return normalize(*dir / product_folder(env.platform) / "media");
}

std::optional<fs::path> cache_dir(const PathEnvironment& env) {
    std::optional<fs::path> found;
    // Consulted on every platform kind. A relative value is passed over and the platform's default
    // is used instead.
    if (env.xdg_cache_home && is_absolute_for(env.platform, *env.xdg_cache_home)) {
        found = fs::path(*env.xdg_cache_home) / "orbelwick";
    } else {
        switch (env.platform) {
        case PlatformKind::Windows:
            if (auto local = data_dir(env, false)) found = *local / "orbelwick" / "cache";
            break;
        case PlatformKind::Xdg:
            if (env.home) found = fs::path(*env.home) / ".cache" / "orbelwick";
            break;
        case PlatformKind::MacOs:
            if (auto h = non_empty(env.home)) found = fs::path(*h) / "Library" / "Caches" / "Orbelwick";
            break;
        }
    }
    if (!found) return std::nullopt;
    return normalize(*found);
}

// "charts" is appended after the cache folder was normalized, so a link with that name stays
// unresolved in the result.
std::optional<fs::path> charts_cache_dir(const PathEnvironment& env) {
    auto dir = cache_dir(env);
    if (!dir) return std::nullopt;
    return *dir / "charts";
}

Result<fs::path> artwork_dir_for_media_dir(const fs::path& media_dir) {
    fs::path media = media_dir;
    // "media/" names the folder "media", as "media" does.
    while (!media.has_filename() && media.has_relative_path() && media != media.parent_path()) {
        media = media.parent_path();
    }
    const fs::path name = media.filename();
    // The sibling is found by replacing the last name, so there must be a real one: "/srv/media/"
    // becomes "/srv/artwork", while "/" and a path ending in ".." are refused.
    if (name.empty() || name == ".." || !media.has_relative_path()) {
        return base::fail("media directory must have a directory name");
    }
    fs::path artwork = media.parent_path() / "artwork";
    // A media folder itself named "artwork" would be its own sibling, and both kinds of file would
    // share one folder.
    if (std::equal(artwork.begin(), artwork.end(), media.begin(), media.end())) {
        return base::fail("media and artwork cache directories must differ");
    }
    return normalize(artwork);
}

fs::path canonicalize_lenient(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (!ec) return canonical;
    // Ends the recursion: with no name to strip or no parent left to try, the path is returned as
    // given, so a missing relative "x" stays "x".
    if (!path.has_filename() || !path.has_parent_path() || path.parent_path().empty() ||
        path.parent_path() == path) {
        return path;
    }
    // Each level strips one name and puts it back on return. If only /a exists and links to /b,
    // then /a/c/d becomes /b/c/d.
    return canonicalize_lenient(path.parent_path()) / path.filename();
}

// Canonical paths on this system carry no prefix to remove; the Windows verbatim prefix is a
// concern of Windows builds only.
fs::path normalize(const fs::path& path) { return canonicalize_lenient(path); }

// The canonical form of folder/name is that of the folder with the name appended unless the
// name is a link (resolved in full here) or a name that steps ("." and ".."); a missing name is
// appended to the folder's lenient form, as canonicalize_lenient does.
fs::path Normalizer::normalize(const fs::path& path) {
    const fs::path name = path.filename();
    const fs::path folder = path.parent_path();
    if (name.empty() || name == "." || name == ".." || folder.empty() || folder == path) return paths::normalize(path);
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    // A missing file is expected and can still use the cached folder; any other error leaves the
    // decision to the full resolution.
    if (ec && ec != std::errc::no_such_file_or_directory) return paths::normalize(path);
    if (!ec && fs::is_symlink(status)) return paths::normalize(path);
    // Keyed by the folder as spelled, so two spellings of one folder are resolved separately but
    // give the same result.
    auto it = folders_.find(folder.native());
    if (it == folders_.end()) it = folders_.emplace(folder.native(), canonicalize_lenient(folder)).first;
    return it->second / name;
}

} // namespace paths
