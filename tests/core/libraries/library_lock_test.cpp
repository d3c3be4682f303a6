/*
 * Takes locks on library databases in temporary folders and asks for them again, from the same
 * process, from a child process and through other spellings of the path, to check that a second
 * taker is refused and told who holds the library. What lock_library returns keeps the lock while
 * it lives, so the scopes in each test decide what is held when. The tests rewrite the .lock.owner
 * file beside the database to steer the name a refusal gives, while the refusal itself stands
 * whatever that file says. hold_library is the shared form: holds within one process meet in one
 * object, and the lock ends with the last of them.
 */
#include "core/libraries/library_lock.hpp"

#include "support/another_process.hpp"
#include "support/fifo_guard.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using libraries::LibraryLockError;
using test_support::TempDir;
namespace fs = std::filesystem;

// XDG_RUNTIME_DIR for the life of the object: a private folder, or unset.
class RuntimeDir {
public:
    explicit RuntimeDir(const std::optional<fs::path>& folder) {
        // Copied into a string before the environment changes, since the pointer getenv returns
        // may not survive setenv or unsetenv.
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_ = v;
        if (folder) {
            fs::create_directories(*folder);
            // create_directories leaves the mode to the umask, so 0700, which the XDG rules ask of
            // a runtime folder, is set by hand.
            fs::permissions(*folder, fs::perms::owner_all);
            ::setenv("XDG_RUNTIME_DIR", folder->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }
    ~RuntimeDir() {
        if (saved_) {
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }

private:
    // nullopt means the variable was not set, which is not the same as empty: the destructor then
    // unsets it instead of leaving an empty value behind.
    std::optional<std::string> saved_;
};

TEST(LibraryLock, CreatesFolderAndWritesOwner) {
    TempDir dir;
    // Neither "deep" nor "er" exists yet, so the lock can succeed only if lock_library makes the
    // whole chain of folders.
    auto db = dir / "deep" / "er" / "orbelwick.sqlite";
    auto lock = libraries::lock_library(db, "orbelwick-desktop");
    ASSERT_TRUE(lock) << lock.error().full();
    EXPECT_TRUE(std::filesystem::exists(dir / "deep" / "er" / "orbelwick.sqlite.lock"));
    EXPECT_EQ(test_support::read_file(dir / "deep" / "er" / "orbelwick.sqlite.lock.owner"),
              fmt::format("orbelwick-desktop (pid {})\n", getpid()));
}

TEST(LibraryLock, SecondLockInThisProcessIsRefusedWithTheOwner) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string database; // file name in the folder
        std::optional<std::string> owner_file; // nullopt: deleted
        std::string shown;                      // what the message says after "already open in "
        std::string shown_path;                 // how it shows the database's path
    };
    const std::string plain = (dir / "orbelwick.sqlite").string();
    const std::string tail = ". Close it first so both apps do not play audio or sync as the same device.";
    const Case cases[] = {
        {"owner line", "orbelwick.sqlite", "orbelwick-desktop (pid 4242)\n", "orbelwick-desktop (pid 4242)", plain},
        {"empty owner file", "orbelwick.sqlite", "  \n", "another Orbelwick process", plain},
        {"missing owner file", "orbelwick.sqlite", std::nullopt, "another Orbelwick process", plain},
        {"owner file not UTF-8", "orbelwick.sqlite", std::string("\xff\xfe"), "another Orbelwick process", plain},
        {"control characters in the owner line", "orbelwick.sqlite", "\x1b[2J\nsome app\t(pid 7)\\ \xc2\x9b\n",
         "\\u{1b}[2J\\nsome app\\t(pid 7)\\\\ \\u{9b}", plain},
        {"control characters in the database path", "lib\x1b]0;x\x07\nrary\r.sqlite", "orbelwick-desktop (pid 4242)\n",
         "orbelwick-desktop (pid 4242)", (dir / "lib\\u{1b}]0;x\\u{7}\\nrary\\r.sqlite").string()},
        {"direction overrides in the owner line and the path", "lib\u202Erary\u2067.sqlite",
         "\u202Bsome app\u202C (pid \u20667\u2069)\n", "\\u{202b}some app\\u{202c} (pid \\u{2066}7\\u{2069})",
         (dir / "lib\\u{202e}rary\\u{2067}.sqlite").string()},
    };
    // Both results end with each turn, so the next case can lock the same database name again.
    for (const auto& c : cases) {
        const auto db = dir / c.database;
        auto first = libraries::lock_library(db, "orbelwick-desktop");
        ASSERT_TRUE(first) << c.name << ": " << first.error().full();
        auto owner = db;
        // += extends the file name, where /= would add a folder level: orbelwick.sqlite becomes
        // orbelwick.sqlite.lock.owner.
        owner += ".lock.owner";
        // Changed only after the first lock is taken, because taking it writes the owner line and
        // would undo the case's text.
        if (c.owner_file) {
            test_support::write_file(owner, *c.owner_file);
        } else {
            std::filesystem::remove(owner);
        }
        auto second = libraries::lock_library(db, "orbelwick-desktop");
        ASSERT_FALSE(second) << c.name;
        EXPECT_EQ(second.error().message(), fmt::format("Library \"{}\" is already open in {}{}", c.shown_path, c.shown, tail))
            << c.name;
        // Read as unsigned char: where char is signed, the bytes of a UTF-8 sequence would be
        // negative and fail the comparison.
        for (unsigned char ch : second.error().message()) EXPECT_GE(ch, 0x20) << c.name << ": one line, nothing a terminal obeys";
        EXPECT_EQ(second.error().message().find("\u202E"), std::string::npos) << c.name << ": nothing turns the line around";
        const auto* cause = second.error().find<LibraryLockError>();
        ASSERT_NE(cause, nullptr);
        EXPECT_EQ(cause->kind, LibraryLockError::Kind::AlreadyLocked);
        // Only the message is escaped; code that wants to open the path needs the raw bytes from
        // the cause.
        EXPECT_EQ(cause->path, db) << c.name << ": the cause keeps the path as it is";
    }
}

TEST(LibraryLock, ForkedChildIsRefusedAndReleaseLetsTheNextIn) {
    TempDir dir;
    auto db = dir / "orbelwick.sqlite";
    {
        auto first = libraries::lock_library(db, "orbelwick-desktop");
        ASSERT_TRUE(first);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto second = libraries::lock_library(db, "child");
            // The child reports by exit code, since a failed expectation recorded in its memory
            // would not reach the parent: 3 means it got the lock, 2 that the refusal had the
            // wrong kind or did not name the parent, 0 that all was right.
            int code = 3;
            if (!second) {
                const auto* cause = second.error().find<LibraryLockError>();
                // getppid() is the holder's pid here, as the parent stays in waitpid until the
                // child ends.
                bool named = second.error().message().find(fmt::format("orbelwick-desktop (pid {})", getppid())) !=
                             std::string::npos;
                code = cause && cause->kind == LibraryLockError::Kind::AlreadyLocked && named ? 0 : 2;
            }
            // _exit stops the child on the spot. Running on would destroy its copies of first and
            // dir and then go through the remaining tests a second time.
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The exit status means something only after a normal exit; a child ended by a signal
        // fails here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // Released: a stale owner line does not matter, and the new holder rewrites it, whole, even
    // where the stale one begins with the new one.
    const std::string own = fmt::format("orbelwick-desktop (pid {})\n", getpid());
    // The three stale texts differ in how they overlap the new line: another pid, the new line
    // with more after it, and its first ten characters, "orbelwick-". Overwriting without cutting
    // the file short would leave "and more" behind in the second.
    for (const std::string& stale : {std::string("orbelwick-desktop (pid 1)\n"), own + "and more\n", own.substr(0, 10)}) {
        SCOPED_TRACE(stale);
        test_support::write_file(dir / "orbelwick.sqlite.lock.owner", stale);
        auto again = libraries::lock_library(db, "orbelwick-desktop");
        ASSERT_TRUE(again) << again.error().full();
        EXPECT_EQ(test_support::read_file(dir / "orbelwick.sqlite.lock.owner"), own);
    }
}

TEST(LibraryLock, UnusableFolderIsAnIoError) {
    TempDir dir;
    test_support::write_file(dir / "file", "x");
    // A regular file stands where a folder is needed, so the failure does not hang on permissions,
    // which root would pass.
    auto r = libraries::lock_library(dir / "file" / "lib.sqlite", "orbelwick-desktop");
    ASSERT_FALSE(r);
    const auto* cause = r.error().find<LibraryLockError>();
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->kind, LibraryLockError::Kind::Io);
    // rfind with position 0 matches only at the very start, so this is a prefix check that leaves
    // the system's reason after the colon open. The path named is that of the lock file, not of
    // the database.
    EXPECT_EQ(r.error().message().rfind(fmt::format("Could not lock library \"{}\": ", (dir / "file" / "lib.sqlite.lock").string()), 0), 0u);
}

TEST(LibraryLock, EverySpellingOfOneDatabaseMeetsTheSameLock) {
    TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "elsewhere");
    const fs::path db = dir / "data" / "orbelwick.sqlite";
    test_support::write_file(db, "");
    fs::create_symlink(db, dir / "linked.sqlite");
    fs::create_directory_symlink(dir / "data", dir / "linked-folder");
    // A hard link has nothing to follow back to the first name, so resolving paths cannot bring
    // the two together; only the device and inode number they share can.
    fs::create_hard_link(db, dir / "elsewhere" / "hard.sqlite");
    struct Case {
        const char* name;
        fs::path path;
    };
    const Case cases[] = {
        {"a linked file", dir / "linked.sqlite"},
        {"a linked folder", dir / "linked-folder" / "orbelwick.sqlite"},
        {"dots", dir / "data" / "." / ".." / "data" / "orbelwick.sqlite"},
        {"a hard link", dir / "elsewhere" / "hard.sqlite"},
    };
    // The hard link's lock lives in the user's runtime folder, or in a private fallback.
    for (const auto& runtime : {std::optional<fs::path>(dir / "run"), std::optional<fs::path>()}) {
        // Set outside the inner loop, so both sides of each pair look for the lock under the same
        // setting.
        RuntimeDir env(runtime);
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}, runtime folder {}", c.name, runtime ? "set" : "unset"));
            {
                // first ends with this block; were it still held, the lock through the other
                // spelling below would be refused.
                auto first = libraries::lock_library(db, "orbelwick-desktop");
                ASSERT_TRUE(first) << first.error().full();
                auto second = libraries::lock_library(c.path, "second");
                ASSERT_FALSE(second);
                const auto* cause = second.error().find<LibraryLockError>();
                ASSERT_NE(cause, nullptr);
                EXPECT_EQ(cause->kind, LibraryLockError::Kind::AlreadyLocked);
                EXPECT_EQ(cause->path, c.path);
                // The holder is the first taker's label, without the newline that ends the owner
                // file.
                EXPECT_EQ(cause->holder, fmt::format("orbelwick-desktop (pid {})", getpid()));
            }
            // And the other way round.
            auto through = libraries::lock_library(c.path, "orbelwick-desktop");
            ASSERT_TRUE(through) << through.error().full();
            EXPECT_FALSE(libraries::lock_library(db, "second"));
        }
    }
}

TEST(LibraryLock, NeverTouchesTheDatabaseFileItself) {
    // The database's own POSIX record locks, as SQLite holds them: closing any descriptor of the
    // file in this process would drop them.
    TempDir dir;
    const fs::path db = dir / "orbelwick.sqlite";
    test_support::write_file(db, "");
    fs::create_hard_link(db, dir / "hard.sqlite");
    fs::create_symlink(db, dir / "linked.sqlite");
    const int fd = ::open(db.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Zeroed, so l_start and l_len are 0, and a length of 0 reaches to the end of the file however
    // far it grows; the lock therefore covers this empty file too.
    struct flock held {};
    held.l_type = F_RDLCK;
    held.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &held), 0);
    RuntimeDir env(dir / "run");
    // Each lock is released at the end of its turn, so descriptors closed on release are tested as
    // well as those closed while locking.
    for (const fs::path& spelling : {db, dir / "hard.sqlite", dir / "linked.sqlite"}) {
        auto lock = libraries::lock_library(spelling, "orbelwick-desktop");
        ASSERT_TRUE(lock) << lock.error().full();
    }
    // Another process still sees the lock.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The probe must run in another process: F_GETLK does not report the caller's own locks, and a
    // forked child does not inherit its parent's record locks.
    if (child == 0) {
        const int other = ::open(db.c_str(), O_RDWR | O_CLOEXEC);
        struct flock probe {};
        // A write lock conflicts with the read lock held by the parent; probing with a read lock
        // would find no conflict.
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        // F_GETLK sets l_type to F_UNLCK when the lock could be placed, and otherwise overwrites
        // probe with the lock in the way.
        const bool seen = other >= 0 && ::fcntl(other, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        _exit(seen ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the database's own locks were dropped";
    ::close(fd);
}

TEST(LibraryLock, ADatabaseMadeInTheInodeOfADeletedLockedOneIsFree) {
    // A library deleted from the disk while a program still holds it frees its inode number,
    // which the file system hands to the next file made; that file is another library.
    TempDir dir;
    RuntimeDir env(dir / "run");
    fs::create_directories(dir / "gone");
    fs::create_directories(dir / "new");
    const fs::path gone = dir / "gone" / "orbelwick.sqlite";
    test_support::write_file(gone, "");
    auto held = libraries::lock_library(gone, "orbelwick-desktop");
    ASSERT_TRUE(held) << held.error().full();
    struct stat st {};
    // Taken before the removal, while the name still leads to the inode.
    ASSERT_EQ(::stat(gone.c_str(), &st), 0);
    fs::remove(gone);
    std::optional<fs::path> reused;
    // Earlier candidates stay on disk and keep their inodes, so each turn draws a different number
    // until the freed one comes up.
    for (int i = 0; i < 64 && !reused; ++i) {
        const fs::path candidate = dir / "new" / fmt::format("library-{}.sqlite", i);
        test_support::write_file(candidate, "");
        struct stat now {};
        ASSERT_EQ(::stat(candidate.c_str(), &now), 0);
        // Inode numbers are unique only within one device, so both must match.
        if (now.st_ino == st.st_ino && now.st_dev == st.st_dev) reused = candidate;
    }
    if (!reused) GTEST_SKIP() << "the file system gave the inode number to no new file";
    auto lock = libraries::lock_library(*reused, "orbelwick-desktop");
    EXPECT_TRUE(lock) << lock.error().full();
}

TEST(LibraryLock, OwnerFileThatIsNoSmallRegularFileNamesNoHolder) {
    struct Case {
        const char* name;
        // An ASSERT inside these functions returns from the function alone; the test itself goes
        // on.
        std::function<void(const fs::path&)> make;
    };
    // Opening a FIFO can wait for its other end, and a folder cannot be read as text. The large
    // file begins with a believable owner line followed by 1 MiB of spaces, so a reader that
    // merely trimmed it would name pid 1.
    const Case cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
        {"a large file",
         [](const fs::path& p) {
             test_support::write_file(p, "orbelwick-desktop (pid 1)" + std::string(1 << 20, ' '));
         }},
    };
    const std::string tail = ". Close it first so both apps do not play audio or sync as the same device.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path db = dir / "orbelwick.sqlite";
        const fs::path owner = dir / "orbelwick.sqlite.lock.owner";
        c.make(owner);
        test_support::FifoGuard first_guard(owner);
        // The first holder cannot write its line there; it holds the lock all the same.
        auto first = libraries::lock_library(db, "orbelwick-desktop");
        EXPECT_FALSE(first_guard.disarm()) << "the lock waited on the FIFO";
        ASSERT_TRUE(first) << first.error().full();
        // Put there again while the lock is held, as by another hand.
        fs::remove_all(owner);
        // The path has to be free by now, since mkfifo fails on an existing one.
        c.make(owner);
        test_support::FifoGuard guard(owner);
        auto second = libraries::lock_library(db, "orbelwick-desktop");
        EXPECT_FALSE(guard.disarm()) << "the refusal waited on the FIFO";
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message(),
                  fmt::format("Library \"{}\" is already open in another Orbelwick process{}", db.string(), tail));
    }
}

} // namespace

namespace {

using test_support::OtherProcess;

// Every hold of this process shares one lock: a second process is refused, naming this one,
// until the last hold ends; this process's own lock_library is refused meanwhile too.
TEST(LibraryHold, OneLockForEveryHoldOfThisProcessUntilTheLastEnds) {
    TempDir dir;
    const auto db = dir / "orbelwick.sqlite";
    EXPECT_FALSE(libraries::held_here(db));
    auto window = libraries::hold_library(db);
    ASSERT_TRUE(window) << window.error().full();
    // This spelling must be resolved to the same library before the lookup, or the second hold
    // would run into the process's own lock.
    auto worker = libraries::hold_library(dir / "." / "orbelwick.sqlite", "orbelwick-desktop", {.create = false});
    ASSERT_TRUE(worker) << worker.error().full();
    EXPECT_EQ(window->get(), worker->get()) << "another spelling of the path meets the same hold";
    EXPECT_TRUE(libraries::held_here(db));
    EXPECT_EQ(test_support::another_process_opens(db), OtherProcess::RefusedNamingThis);
    EXPECT_FALSE(libraries::lock_library(db, "second"));

    // Gives up the window's share only; the worker's keeps the lock.
    window->reset();
    EXPECT_EQ(test_support::another_process_opens(db), OtherProcess::RefusedNamingThis) << "a worker still holds it";
    auto again = libraries::hold_library(db);
    ASSERT_TRUE(again) << "taken up again while a worker holds it: " << again.error().full();
    EXPECT_EQ(again->get(), worker->get());
    again->reset();
    worker->reset();
    EXPECT_FALSE(libraries::held_here(db));
    // Shows the lock itself was released, not just this process's record of it.
    EXPECT_EQ(test_support::another_process_opens(db), OtherProcess::GotTheLibrary);
    EXPECT_TRUE(libraries::hold_library(db));
}

// A worker's hold never makes a library that is gone: no database, no lock file.
TEST(LibraryHold, AWorkersHoldOfAMissingLibraryMakesNothing) {
    TempDir dir;
    const auto db = dir / "gone.sqlite";
    // With create off, the missing database must be noticed before anything is locked, since
    // locking makes the .lock file.
    auto held = libraries::hold_library(db, "orbelwick-desktop", {.create = false});
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().full(), fmt::format("the library \"{}\" is gone", db.string()));
    EXPECT_FALSE(fs::exists(db));
    EXPECT_FALSE(fs::exists(dir / "gone.sqlite.lock"));
    // A failed hold must leave no record either, or the library would count as held with nobody to
    // end it.
    EXPECT_FALSE(libraries::held_here(db));
}

} // namespace
