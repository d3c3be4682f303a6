// The program as a user starts it: the built binary, on a library in a temporary folder, under
// the platform the tests run with (offscreen, or the virtual display).

#include "core/libraries/library_lock.hpp"
#include "core/store/store.hpp"
#include "support/bad_files.hpp"
#include "support/fifo_guard.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves the declaration of this variable to the program. start() copies it as the base of
// the child's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One start of the program with its own home, data, cache and runtime folders.
class Program {
public:
    explicit Program(const fs::path& db) : db_(db) {}

    // Extra variables for the start (an empty value still sets the variable).
    std::map<std::string, std::string> env;

    // Builds the child's environment in layers: what the tests inherited, minus the variables that
    // would steer the program, plus the folders and settings of this start, plus env. Then it
    // spawns the binary with standard error going to err_file, which errors() reads back.
    void start(const fs::path& err_file) {
        err_file_ = err_file;
        // The folder is named after the error file, so starts in one temporary folder stay apart:
        // "first.err" gives "home-first" and "second.err" gives "home-second". Two starts with the
        // same error file name would share a home.
        const fs::path home = err_file.parent_path() / ("home-" + err_file.stem().string());
        // Makes the home on the way to the runtime folder. That one is then closed to other users,
        // because the XDG rules ask for mode 0700 on XDG_RUNTIME_DIR.
        fs::create_directories(home / "run");
        ::chmod((home / "run").c_str(), 0700);
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e; ++e) {
            std::string_view entry(*e);
            // Only the first '=' separates, so a value may itself contain the sign: "A=b=c"
            // becomes A with "b=c".
            auto eq = entry.find('=');
            if (eq == std::string_view::npos) continue;
            vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
        }
        // A developer's own settings must not reach the program, or the outcome would depend on
        // the machine. A test that needs one of these sets it through env, which is applied after
        // this.
        for (const char* name : {"ORBELWICK_THEME_FILE", "ORBELWICK_OPEN_URL_LOG", "ORBELWICK_SCREENSHOT",
                                 "ORBELWICK_EXIT_AFTER_FIRST_FRAME", "ORBELWICK_MEDIA_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
            vars.erase(name);
        vars["ORBELWICK_DB"] = db_.string();
        vars["ORBELWICK_AUDIO_OUTPUT"] = "null";
        vars["HOME"] = home.string();
        vars["XDG_DATA_HOME"] = (home / "data").string();
        vars["XDG_CACHE_HOME"] = (home / "cache").string();
        vars["XDG_RUNTIME_DIR"] = (home / "run").string();
        // An inherited platform is kept, so the same tests also run on a virtual display.
        if (!vars.contains("QT_QPA_PLATFORM")) vars["QT_QPA_PLATFORM"] = "offscreen";
        // Applied last, so a test can override even the values set just above.
        for (const auto& [k, v] : env) vars[k] = v;
        std::vector<std::string> entries;
        for (const auto& [k, v] : vars) entries.push_back(k + "=" + v);
        // The pointers lead into the strings of entries, so entries must not change from here
        // until the spawn has returned.
        std::vector<char*> envp;
        for (auto& e : entries) envp.push_back(e.data());
        // The null pointer marks the end of the array for posix_spawn.
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 2 is opened in the child, and O_TRUNC drops the text of an earlier start with
        // the same file. Standard output goes to /dev/null, so errors() holds standard error
        // alone.
        posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(ORBELWICK_PROGRAM), nullptr};
        // posix_spawn returns the error number itself and zero on success, so the check below does
        // not look at errno.
        const int rc = posix_spawn(&pid_, ORBELWICK_PROGRAM, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0) << "could not start " << ORBELWICK_PROGRAM;
    }

    // The exit status, or none when the program was still running at the deadline.
    std::optional<int> wait(std::chrono::seconds limit = 120s) {
        // The steady clock keeps the limit right when the system time is changed during the wait.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            // With WNOHANG the call returns 0 at once while the child still runs, which leaves the
            // deadline to this loop.
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                // The child is reaped now and the system may give its number to another process.
                // Forgetting it keeps the destructor from killing a stranger.
                pid_ = -1;
                if (WIFEXITED(status)) return WEXITSTATUS(status);
                // A death by signal is told apart from an ordinary exit as shells do it: SIGSEGV,
                // 11, gives 139, which matches neither the 0 nor the 1 the tests expect.
                return 128 + WTERMSIG(status);
            }
            // Checked after waitpid, so a program that ended during the last sleep still has its
            // status returned. On a timeout pid_ stays set and the destructor ends the child.
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        // Reached when there is no child to wait for: nothing was started, or an earlier wait()
        // already took the status.
        return std::nullopt;
    }

    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }

    pid_t pid() const { return pid_; }
    // Reads what has been written so far; the text is complete only once the program has ended.
    std::string errors() const { return test_support::read_file(err_file_); }

    // A test that gave up early, or a program meant to keep running, leaves a child behind. It is
    // killed and reaped here, and since the tests declare the TempDir before the Program, this
    // happens before the folder goes.
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

private:
    fs::path db_;
    fs::path err_file_;
    pid_t pid_ = -1;
};

bool wait_for_file(const fs::path& path, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::error_code ec;
    // A file can exist before its first bytes are written, so an empty one does not count yet.
    while (!(fs::exists(path, ec) && fs::file_size(path, ec) > 0)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST(Program, ClosingTheWindowEndsWithStatusZeroAndFreesTheLibrary) {
    test_support::TempDir dir;
    const fs::path db = dir / "new" / "folders" / "orbelwick.sqlite";
    // The first run has to make the folders and the library; the second opens what the first one
    // left, which also needs the lock to be free again.
    for (int run = 0; run < 2; ++run) {
        Program p(db);
        p.env["ORBELWICK_SCREENSHOT"] = (dir / "shot.png").string();
        p.env["ORBELWICK_EXIT_AFTER_FIRST_FRAME"] = "1";
        p.start(dir / fmt::format("run{}.err", run));
        EXPECT_EQ(p.wait(), 0) << p.errors();
        // The added line break lets the search for "\nError: " match a report on the very first
        // line as well as on later ones.
        const std::string errors = "\n" + p.errors();
        EXPECT_EQ(errors.find("\nError: "), std::string::npos) << errors;
        EXPECT_EQ(errors.find("gave up waiting"), std::string::npos) << errors;
        // The first frame was drawn, as a PNG.
        EXPECT_EQ(test_support::read_file(dir / "shot.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
        // Without this the second run could pass on the picture of the first.
        fs::remove(dir / "shot.png");
    }
    // The missing folders were made, the registry lists the library, the lock is free.
    EXPECT_TRUE(fs::exists(db.parent_path() / "libraries.json"));
    EXPECT_TRUE(libraries::lock_library(db, "test"));
    // Opening the database from the test shows that the runs left it usable.
    auto store = Store::open(db);
    ASSERT_TRUE(store) << store.error().full();
}

TEST(Program, ASecondStartOnAHeldLibraryNamesTheOwnerAndEndsWithStatusOne) {
    test_support::TempDir dir;
    const fs::path db = dir / "orbelwick.sqlite";
    Program first(db);
    first.env["ORBELWICK_SCREENSHOT"] = (dir / "first.png").string();
    // ORBELWICK_EXIT_AFTER_FIRST_FRAME is not set here, so this instance stays open and goes on
    // holding the library.
    first.start(dir / "first.err");
    // The picture is the sign that the first start has got as far as its window. Starting the
    // second one earlier would be a race for the library.
    ASSERT_TRUE(wait_for_file(dir / "first.png", 120s)) << first.errors();

    Program second(db);
    second.env["ORBELWICK_SCREENSHOT"] = (dir / "second.png").string();
    second.start(dir / "second.err");
    EXPECT_EQ(second.wait(), 1);
    // Compares the whole of standard error, so any extra line fails the test too. The pid must be
    // that of the first instance.
    EXPECT_EQ(second.errors(), fmt::format("Error: Library \"{}\" is already open in orbelwick-desktop (pid {}). Close it "
                                           "first so both apps do not play audio or sync as the same device.\n",
                                           db.string(), first.pid()));
    EXPECT_FALSE(fs::exists(dir / "second.png")) << "no window was opened";
    EXPECT_TRUE(first.running()) << "the running instance is not disturbed";
}

TEST(Program, StartsAndAnswersWhateverLiesInPlaceOfItsSmallFiles) {
    // Each kind of bad file is put in all five places at once, in a fresh folder, so one start
    // meets the kind everywhere.
    for (const auto& bad : test_support::bad_files) {
        SCOPED_TRACE(bad.name);
        test_support::TempDir dir;
        const fs::path db = dir / "orbelwick.sqlite";
        // Every small file a start reads, on the way to the window and while the window is built.
        const fs::path places[] = {
            dir / "sidebar-caught-up",
            dir / "theme",
            dir / "colors.toml",                 // the external theme file
            dir / "orbelwick.sqlite.sync-token", // the device token
            dir / "media" / ".ep.mp3.lock",      // a download's lock, beside a partial file
        };
        // One guard for each place, in the same order, so that index i below names the place a
        // guard belongs to.
        std::vector<std::unique_ptr<test_support::FifoGuard>> guards;
        for (const auto& place : places) {
            test_support::place_bad_file(place, bad.kind);
            guards.push_back(std::make_unique<test_support::FifoGuard>(place));
        }
        test_support::write_file(dir / "media" / ".ep.mp3.part", "partial");
        Program p(db);
        p.env["ORBELWICK_SCREENSHOT"] = (dir / "shot.png").string();
        p.env["ORBELWICK_EXIT_AFTER_FIRST_FRAME"] = "1";
        // start() removes an inherited theme file and media folder; these two lines bring the
        // places prepared above into this start.
        p.env["ORBELWICK_THEME_FILE"] = (dir / "colors.toml").string();
        p.env["ORBELWICK_MEDIA_DIR"] = (dir / "media").string();
        p.start(dir / "run.err");
        EXPECT_EQ(p.wait(), 0) << p.errors();
        // An exit with status 0 is not enough: a true result from disarm() means the start was
        // held up at that place.
        for (std::size_t i = 0; i < guards.size(); ++i)
            EXPECT_FALSE(guards[i]->disarm()) << "the start waited on " << places[i];
        EXPECT_EQ(test_support::read_file(dir / "shot.png").substr(0, 8), "\x89PNG\r\n\x1a\n") << "the window was drawn";
    }
}

// Each case spoils one thing before the start and expects the exact report, the status 1 and no
// picture.
TEST(Program, AFailedStartUpWritesItsReportAndEndsWithStatusOne) {
    struct Case {
        const char* name;
        // Prepares the folder; returns the database path to start with.
        std::function<fs::path(const fs::path&)> prepare;
        // The whole report, given the folder.
        std::function<std::string(const fs::path&)> report;
    } cases[] = {
        {"the data folder is a file",
         [](const fs::path& dir) {
             test_support::write_file(dir / "data", "not a folder");
             return dir / "data" / "orbelwick.sqlite";
         },
         [](const fs::path& dir) { return fmt::format("Error: Not a directory: {}\n", (dir / "data").string()); }},
        {"the registry is a folder",
         [](const fs::path& dir) {
             // A folder in place of the file makes the read itself fail, hence "Is a directory" as
             // the cause.
             fs::create_directories(dir / "libraries.json");
             return dir / "orbelwick.sqlite";
         },
         [](const fs::path& dir) {
             return fmt::format("Error: read {}\n\nCaused by:\n    Is a directory\n", (dir / "libraries.json").string());
         }},
        {"the registry is a FIFO",
         [](const fs::path& dir) {
             // Reading a FIFO that has no writer would block, and wait() would then return none
             // instead of 1.
             test_support::place_bad_file(dir / "libraries.json", test_support::BadFile::Fifo);
             return dir / "orbelwick.sqlite";
         },
         [](const fs::path& dir) {
             return fmt::format("Error: read {}\n\nCaused by:\n    not a regular file\n", (dir / "libraries.json").string());
         }},
        {"the registry is not JSON",
         [](const fs::path& dir) {
             // The brace is column 1, so the unquoted key starts at column 2, the position the
             // report names.
             test_support::write_file(dir / "libraries.json", "{libraries");
             return dir / "orbelwick.sqlite";
         },
         [](const fs::path& dir) {
             return fmt::format("Error: parse {}\n\nCaused by:\n    key must be a string at line 1 column 2\n",
                                (dir / "libraries.json").string());
         }},
        {"the database is of a newer version",
         [](const fs::path& dir) {
             // Starts from a real, fully created database, so that the version is the only thing
             // wrong with it. The store closes when this function returns, before the program
             // starts.
             auto store = Store::open(dir / "orbelwick.sqlite");
             if (!store) {
                 // ASSERT_TRUE cannot be used here, because it returns without a value and this
                 // function must return a path.
                 ADD_FAILURE() << store.error().full();
             } else {
                 EXPECT_TRUE(store->db().exec("PRAGMA user_version = 99;"));
             }
             return dir / "orbelwick.sqlite";
         },
         [](const fs::path& dir) {
             return fmt::format("Error: podcast database {}\n\nCaused by:\n    database version 99 is newer than this "
                                "application supports\n",
                                (dir / "orbelwick.sqlite").string());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const fs::path db = c.prepare(dir.path());
        Program p(db);
        p.env["ORBELWICK_SCREENSHOT"] = (dir / "shot.png").string();
        // No exit after the first frame is asked for, so a start that wrongly got as far as its
        // window would run into the deadline and fail the status check.
        p.start(dir / "run.err");
        EXPECT_EQ(p.wait(), 1);
        EXPECT_EQ(p.errors(), c.report(dir.path()));
        EXPECT_FALSE(fs::exists(dir / "shot.png")) << "no window was opened";
    }
}

} // namespace
