#include "core/libraries/library_lock.hpp"

#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using libraries::LibraryLockError;
using test_support::TempDir;

TEST(LibraryLock, CreatesFolderAndWritesOwner) {
    TempDir dir;
    auto db = dir / "deep" / "er" / "orbelwick.sqlite";
    auto lock = libraries::lock_library(db, "orbelwick-desktop");
    ASSERT_TRUE(lock) << lock.error().full();
    EXPECT_TRUE(std::filesystem::exists(dir / "deep" / "er" / "orbelwick.sqlite.lock"));
    EXPECT_EQ(test_support::read_file(dir / "deep" / "er" / "orbelwick.sqlite.lock.owner"),
              fmt::format("orbelwick-desktop (pid {})\n", getpid()));
}

TEST(LibraryLock, SecondLockInThisProcessIsRefusedWithTheOwner) {
    TempDir dir;
    auto db = dir / "orbelwick.sqlite";
    auto first = libraries::lock_library(db, "orbelwick-desktop");
    ASSERT_TRUE(first);
    struct Case {
        const char* name;
        std::optional<std::string> owner_file; // nullopt: deleted
        std::string expected;
    };
    const std::string tail = ". Close it first so both apps do not play audio or sync as the same device.";
    const Case cases[] = {
        {"owner line", "orbelwick-desktop (pid 4242)\n",
         fmt::format("Library \"{}\" is already open in orbelwick-desktop (pid 4242){}", db.string(), tail)},
        {"empty owner file", "  \n", fmt::format("Library \"{}\" is already open in another Orbelwick process{}", db.string(), tail)},
        {"missing owner file", std::nullopt,
         fmt::format("Library \"{}\" is already open in another Orbelwick process{}", db.string(), tail)},
        {"owner file not UTF-8", std::string("\xff\xfe"),
         fmt::format("Library \"{}\" is already open in another Orbelwick process{}", db.string(), tail)},
    };
    auto owner = dir / "orbelwick.sqlite.lock.owner";
    for (const auto& c : cases) {
        if (c.owner_file) {
            test_support::write_file(owner, *c.owner_file);
        } else {
            std::filesystem::remove(owner);
        }
        auto second = libraries::lock_library(db, "orbelwick-desktop");
        ASSERT_FALSE(second) << c.name;
        EXPECT_EQ(second.error().message(), c.expected) << c.name;
        const auto* cause = second.error().find<LibraryLockError>();
        ASSERT_NE(cause, nullptr);
        EXPECT_EQ(cause->kind, LibraryLockError::Kind::AlreadyLocked);
        EXPECT_EQ(cause->path, db);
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
            int code = 3;
            if (!second) {
                const auto* cause = second.error().find<LibraryLockError>();
                bool named = second.error().message().find(fmt::format("orbelwick-desktop (pid {})", getppid())) !=
                             std::string::npos;
                code = cause && cause->kind == LibraryLockError::Kind::AlreadyLocked && named ? 0 : 2;
            }
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // Released: a stale owner line does not matter, and the new holder rewrites it.
    test_support::write_file(dir / "orbelwick.sqlite.lock.owner", "orbelwick-desktop (pid 1)\n");
    auto again = libraries::lock_library(db, "orbelwick-desktop");
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_EQ(test_support::read_file(dir / "orbelwick.sqlite.lock.owner"),
              fmt::format("orbelwick-desktop (pid {})\n", getpid()));
}

TEST(LibraryLock, UnusableFolderIsAnIoError) {
    TempDir dir;
    test_support::write_file(dir / "file", "x");
    auto r = libraries::lock_library(dir / "file" / "lib.sqlite", "orbelwick-desktop");
    ASSERT_FALSE(r);
    const auto* cause = r.error().find<LibraryLockError>();
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->kind, LibraryLockError::Kind::Io);
    EXPECT_EQ(r.error().message().rfind(fmt::format("Could not lock library \"{}\": ", (dir / "file" / "lib.sqlite.lock").string()), 0), 0u);
}

} // namespace
