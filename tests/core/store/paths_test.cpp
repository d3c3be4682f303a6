/*
 * Checks how platform, environment values and overrides become the folders and files the
 * application uses. The tests fill a PathEnvironment by hand and pass it in, so one run can cover
 * Windows, Xdg and MacOs without touching the process environment. The first test covers the user
 * data folder, the second the database, media and cache locations built on such folders, and the
 * last two cover the artwork folder and the path resolution. A location that can't be worked out
 * comes back as nullopt or as an error naming the variable to set.
 */
#include "core/store/paths.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using paths::PathEnvironment;
using paths::PlatformKind;
using std::nullopt;
namespace fs = std::filesystem;

// Fields other than the platform keep their defaults, which the cases below rely on to mean "not
// set", as distinct from set to an empty string.
PathEnvironment env_of(PlatformKind kind) {
    PathEnvironment e;
    e.platform = kind;
    return e;
}

TEST(Paths, DataFolderByPlatform) {
    struct Case {
        const char* name;
        PathEnvironment env;
        std::optional<std::string> roaming;
        std::optional<std::string> local;
    };
    auto win = env_of(PlatformKind::Windows);
    auto win_appdata = win;
    win_appdata.app_data = "/r";
    win_appdata.local_app_data = "/l";
    // Covers both ways to lack a folder at once: app_data is empty and local_app_data stays unset.
    // Either one falls back to the profile, giving /u/AppData/Roaming and /u/AppData/Local.
    auto win_empty_appdata = win;
    win_empty_appdata.app_data = "";
    win_empty_appdata.home = "/u";
    auto xdg = env_of(PlatformKind::Xdg);
    auto xdg_data = xdg;
    xdg_data.xdg_data_home = "/d";
    xdg_data.home = "/h";
    auto xdg_home = xdg;
    xdg_home.home = "/h";
    // An empty home counts as set on Xdg and gives the relative path .local/share, while the same
    // value on MacOs gives no folder.
    auto xdg_empty_home = xdg;
    xdg_empty_home.home = "";
    auto xdg_empty_data = xdg_home;
    xdg_empty_data.xdg_data_home = "";
    auto mac = env_of(PlatformKind::MacOs);
    auto mac_home = mac;
    mac_home.home = "/h";
    auto mac_empty = mac;
    mac_empty.home = "";
    const Case cases[] = {
        {"windows nothing", win, nullopt, nullopt},
        {"windows appdata", win_appdata, "/r", "/l"},
        {"windows empty appdata, profile", win_empty_appdata, "/u/AppData/Roaming", "/u/AppData/Local"},
        {"xdg nothing", xdg, nullopt, nullopt},
        {"xdg data home", xdg_data, "/d", "/d"},
        {"xdg home", xdg_home, "/h/.local/share", "/h/.local/share"},
        {"xdg empty data home", xdg_empty_data, "/h/.local/share", "/h/.local/share"},
        {"xdg empty home is set", xdg_empty_home, ".local/share", ".local/share"},
        {"mac home", mac_home, "/h/Library/Application Support", "/h/Library/Application Support"},
        {"mac empty home", mac_empty, nullopt, nullopt},
    };
    for (const auto& c : cases) {
        // The flag selects the roaming folder when true and the local one when false. The Windows
        // cases are where the two differ.
        auto r = paths::data_dir(c.env, true);
        auto l = paths::data_dir(c.env, false);
        EXPECT_EQ(r ? std::optional(r->string()) : nullopt, c.roaming) << c.name;
        EXPECT_EQ(l ? std::optional(l->string()) : nullopt, c.local) << c.name;
    }
}

TEST(Paths, DatabaseMediaAndCache) {
    test_support::TempDir dir;
    // Expected paths start from the canonical directory because the functions resolve symbolic
    // links, and the temporary directory may itself be reached through one.
    const fs::path canon = fs::canonical(dir.path());
    auto win = env_of(PlatformKind::Windows);
    auto r = paths::database_path(win);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "set ORBELWICK_DB, or the platform's user data directory");
    auto m = paths::media_dir(win);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().full(), "set ORBELWICK_MEDIA_DIR, or the platform's user data directory");
    EXPECT_EQ(paths::cache_dir(win), nullopt);

    auto over = win;
    // The override names a file that doesn't exist yet, so its folder is resolved and the file
    // name is kept as given.
    over.db_override = (dir / "missing.sqlite").string();
    EXPECT_EQ(*paths::database_path(over), canon / "missing.sqlite");
    // An empty override still counts as one: the result is an empty path, not the error that an
    // unset override gave above.
    over.db_override = "";
    EXPECT_EQ(*paths::database_path(over), fs::path());

    auto xdg = env_of(PlatformKind::Xdg);
    xdg.xdg_data_home = dir.path().string();
    xdg.home = dir.path().string();
    EXPECT_EQ(*paths::database_path(xdg), canon / "orbelwick" / "orbelwick.sqlite");
    EXPECT_EQ(*paths::media_dir(xdg), canon / "orbelwick" / "media");
    EXPECT_EQ(*paths::cache_dir(xdg), canon / ".cache" / "orbelwick");
    EXPECT_EQ(*paths::charts_cache_dir(xdg), canon / ".cache" / "orbelwick" / "charts");
    auto mac = env_of(PlatformKind::MacOs);
    mac.home = dir.path().string();
    EXPECT_EQ(*paths::database_path(mac), canon / "Library" / "Application Support" / "Orbelwick" / "orbelwick.sqlite");
    EXPECT_EQ(*paths::cache_dir(mac), canon / "Library" / "Caches" / "Orbelwick");

    struct CacheCase {
        const char* name;
        PlatformKind kind;
        std::string value;
        std::optional<std::string> expected;
    };
    // The value goes into xdg_cache_home on Windows too. Windows paths are judged by their text,
    // so "C:" without a slash is refused, and the "/" before "orbelwick" is the separator of a
    // POSIX host. The refused rows give nullopt because no home is set to fall back on.
    const CacheCase cache_cases[] = {
        {"windows drive", PlatformKind::Windows, "C:\\cache", "C:\\cache/orbelwick"},
        {"windows share", PlatformKind::Windows, "\\\\srv\\c", "\\\\srv\\c/orbelwick"},
        {"windows relative", PlatformKind::Windows, "cache", nullopt},
        {"windows drive without slash", PlatformKind::Windows, "C:", nullopt},
        {"xdg absolute", PlatformKind::Xdg, "/var/c", "/var/c/orbelwick"},
        {"xdg relative", PlatformKind::Xdg, "c", nullopt},
        {"xdg empty", PlatformKind::Xdg, "", nullopt},
    };
    for (const auto& c : cache_cases) {
        auto e = env_of(c.kind);
        e.xdg_cache_home = c.value;
        auto got = paths::cache_dir(e);
        EXPECT_EQ(got ? std::optional(got->string()) : nullopt, c.expected) << c.name;
    }
}

TEST(Paths, ArtworkBesideMedia) {
    struct Case {
        const char* media;
        std::string expected; // path, or the error text
        bool ok;
    };
    // A trailing slash doesn't change the folder name, so "/x/media/" still gives the sibling
    // "/x/artwork". The root and ".." have no usable name, and a media folder already called
    // "artwork" would collide with its own sibling.
    const Case cases[] = {
        {"/x/media", "/x/artwork", true},
        {"/x/media/", "/x/artwork", true},
        {"/x/artwork", "media and artwork cache directories must differ", false},
        {"/", "media directory must have a directory name", false},
        {"/x/..", "media directory must have a directory name", false},
    };
    for (const auto& c : cases) {
        auto r = paths::artwork_dir_for_media_dir(c.media);
        ASSERT_EQ(r.has_value(), c.ok) << c.media;
        EXPECT_EQ(r ? r->string() : r.error().full(), c.expected) << c.media;
    }
}

TEST(Paths, LenientCanonicalForm) {
    test_support::TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_symlink(dir / "a", dir / "link");
    const fs::path canon = fs::canonical(dir.path());
    // The existing part of the path is resolved through the link, then the missing tail
    // "x/y.sqlite" is appended. When no part exists, as in the next check, the path comes back
    // unchanged and still relative.
    EXPECT_EQ(paths::canonicalize_lenient(dir / "link" / "x" / "y.sqlite"), canon / "a" / "x" / "y.sqlite");
    EXPECT_EQ(paths::canonicalize_lenient("nothing-here-at-all.sqlite"), fs::path("nothing-here-at-all.sqlite"));
    EXPECT_EQ(paths::normalize(dir / "link"), canon / "a");
}

} // namespace
