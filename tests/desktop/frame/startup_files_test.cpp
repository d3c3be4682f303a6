// Every small file the program reads while it starts or on the window thread, with something
// else in its place: a FIFO, a folder, a 100 MiB file, random bytes. Each read returns at once
// with what a missing or unreadable file gives; none waits on the FIFO.

#include "core/downloads/records.hpp"
#include "core/downloads/resume.hpp"
#include "core/libraries/libraries.hpp"
#include "core/libraries/library_lock.hpp"
#include "core/services/directory.hpp"
#include "core/store/store.hpp"
#include "core/sync_client/device_token.hpp"
#include "desktop/library/sidebar.hpp"
#include "desktop/sync/account.hpp"
#include "desktop/theme/theme_choice.hpp"
#include "support/bad_files.hpp"
#include "support/fifo_guard.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using test_support::BadFile;

// Builds a lookup that owns its map, so the theme code sees these variables and nothing of the
// real environment. A name that is not in the map reads as unset.
theme::Environment environment_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        // The map's default ordering takes string keys only, so the view has to be copied into a
        // string for the search.
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// The external theme file in one of its places: the theme is the built-in one it falls back to.
struct ThemePlace {
    // The environment variable that leads to the theme file.
    const char* variable;
    // The path below the folder that the variable names; empty when the variable names the file
    // itself.
    const char* below;
};

// Pairs every reader with every kind of bad file, each pair in a fresh folder. A reader names the
// file to be spoiled and holds the check for what its read must give instead.
TEST(StartupFiles, NoReadWaitsOnAFifoOrTakesInWhatIsNoSmallFileOfOurs) {
    struct Reader {
        const char* name;
        fs::path file; // relative to the test's folder
        // Reads with the bad file in place and checks the outcome; the folder is given.
        std::function<void(const fs::path& dir, BadFile kind)> read;
    };
    const ThemePlace theme_places[] = {
        {"ORBELWICK_THEME_FILE", ""},
        {"XDG_STATE_HOME", "omarchy/current/theme/colors.toml"},
        {"HOME", ".local/state/omarchy/current/theme/colors.toml"},
        {"HOME", ".config/omarchy/current/theme/colors.toml"},
        {"XDG_CONFIG_HOME", "omarchy/current/theme/colors.toml"},
    };
    // The file named here is where the bad one is put, which need not be the path passed to the
    // read: the fold file is found from the path of the theme choice beside it.
    std::vector<Reader> readers = {
        {"the sidebar's fold file", "sidebar-caught-up",
         [](const fs::path& dir, BadFile) { EXPECT_FALSE(desktop::read_caught_up_collapsed(dir / "theme")); }},
        {"the theme choice", "theme",
         [](const fs::path& dir, BadFile) { EXPECT_EQ(theme::load_choice(dir / "theme"), theme::ThemeChoice::System); }},
        {"the host name file", "hostname",
         [](const fs::path& dir, BadFile) {
             // The other two sources are passed empty, so once the host name file gives nothing
             // the built-in name is what remains.
             EXPECT_EQ(account::pick_device_name([&] { return account::hostname_file_text(dir / "hostname"); }, {}, {}),
                       "Orbelwick desktop");
         }},
        {"the library lock's owner file", "orbelwick.sqlite.lock.owner",
         [](const fs::path& dir, BadFile) {
             // Placed while the first lock is held, as another process would leave it.
             auto refused = libraries::lock_library(dir / "orbelwick.sqlite", "second");
             // The refusal comes from the lock held in the loop below. The owner file only adds to
             // the message, so when it is unreadable the text falls back to general words.
             ASSERT_FALSE(refused);
             EXPECT_NE(refused.error().message().find("another Orbelwick process"), std::string::npos)
                 << refused.error().message();
         }},
        {"the library registry", "libraries.json",
         [](const fs::path& dir, BadFile kind) {
             auto loaded = libraries::load_registry(dir / "orbelwick.sqlite");
             ASSERT_FALSE(loaded) << "a registry that cannot be read ends the start with its reason";
             // Each kind fails for its own reason; the 100 MiB file, for one, is refused by the 4
             // MiB limit.
             const std::map<BadFile, std::string> reasons = {{BadFile::Fifo, "not a regular file"},
                                                             {BadFile::Folder, "Is a directory"},
                                                             {BadFile::Huge, "larger than 4 MiB"},
                                                             {BadFile::RandomBytes, "stream did not contain valid UTF-8"}};
             EXPECT_EQ(loaded.error().full(),
                       fmt::format("read {}: {}", (dir / "libraries.json").string(), reasons.at(kind)));
         }},
        {"the device token file", "orbelwick.sqlite.sync-token",
         [](const fs::path& dir, BadFile) {
             // The callback succeeds without supplying a 32-byte value, so the outcome depends on
             // the token file alone.
             sync_client::FileTokenStore tokens([](bool) { return Result<std::optional<std::array<std::uint8_t, 32>>>(); });
             auto token = tokens.load_device_token(dir / "orbelwick.sqlite");
             EXPECT_FALSE(token) << "a token file that holds no token is reported, not taken for a sign-out";
         }},
        {"the chart cache", "charts/chart-us-all-100.json",
         [](const fs::path& dir, BadFile) { EXPECT_FALSE(directory::ChartCache::load(dir / "charts", "us-all-100")); }},
        {"a download's metadata", "media/.ep.mp3.resume.json",
         [](const fs::path& dir, BadFile) { EXPECT_FALSE(resume::read_metadata(dir / "media" / ".ep.mp3.resume.json")); }},
        {"a download's lock file, looked at while the window is built", "media/.ep.mp3.lock",
         [](const fs::path& dir, BadFile) {
             // The partial file gives the recovery an interrupted download to deal with, and so a
             // reason to look at the bad lock file beside it.
             test_support::write_file(dir / "media" / ".ep.mp3.part", "partial");
             auto store = Store::open(dir / "library.sqlite");
             ASSERT_TRUE(store) << store.error().full();
             // The recovery as a whole must succeed: a lock file of the wrong kind does not stop
             // the window from being built.
             EXPECT_TRUE(downloads::recover_interrupted(*store, dir / "media"));
         }},
        {"the library database", "orbelwick.sqlite",
         [](const fs::path& dir, BadFile) {
             EXPECT_FALSE(Store::open(dir / "orbelwick.sqlite")) << "what is no database is refused";
         }},
    };
    for (const auto& place : theme_places) {
        // With a path below, the file lands under "env", for instance
        // env/.config/omarchy/current/theme/colors.toml with HOME set to env. Without one it is
        // colors.toml in the test's folder, and the variable holds that full path.
        const fs::path file = place.below[0] ? fs::path("env") / place.below : fs::path("colors.toml");
        // Both values are captured by copy, because the check runs after this loop's variables are
        // gone.
        readers.push_back({"the external theme file", file, [place, file](const fs::path& dir, BadFile) {
                               std::map<std::string, std::string> vars;
                               vars[place.variable] = place.below[0] ? (dir / "env").string() : (dir / file).string();
                               const auto env = environment_of(vars);
                               // The expected palette is computed with an empty environment, so no
                               // external file can have a part in it.
                               EXPECT_EQ(theme::palette(theme::ThemeChoice::System, true, env),
                                         theme::palette(theme::ThemeChoice::OrbelwickDark, true, environment_of({})))
                                   << place.variable;
                           }});
    }

    for (const auto& reader : readers) {
        for (const auto& bad : test_support::bad_files) {
            SCOPED_TRACE(fmt::format("{} ({}) is {}", reader.name, reader.file.string(), bad.name));
            test_support::TempDir dir;
            // Declared after the folder and therefore destroyed first, so the lock is released
            // before its folder is removed.
            std::optional<libraries::LibraryLock> held;
            if (reader.file == "orbelwick.sqlite.lock.owner") {
                // Taken before the bad file is placed and kept until the read is over, because the
                // check expects a second attempt to be refused.
                auto first = libraries::lock_library(dir / "orbelwick.sqlite", "first");
                ASSERT_TRUE(first);
                held.emplace(std::move(*first));
            }
            test_support::place_bad_file(dir / reader.file, bad.kind);
            // Armed before the read and asked right after it. The same check runs for all kinds of
            // bad file, though only a FIFO can make a read wait.
            test_support::FifoGuard guard(dir / reader.file);
            reader.read(dir.path(), bad.kind);
            EXPECT_FALSE(guard.disarm()) << "the read waited on the FIFO";
        }
    }
}

} // namespace
