// The whole-file readers and the file replacement every temporary-then-rename writer uses.

#include "base/file_io.hpp"
#include "support/bad_files.hpp"
#include "support/fifo_guard.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_support::BadFile;

// The syncs of folders this program asks for while a test watches a file: the folder, and whether
// the file held its new content by then (the rename done).
struct FolderSync {
    std::string folder;
    bool renamed;
};
// The mutex guards the other fields, since fsync may be called from any thread. An empty file
// means that nothing is being watched, and folder syncs are then not recorded.
struct WatchedSyncs {
    std::mutex mutex;
    std::optional<fs::path> file;
    std::string content;
    std::vector<FolderSync> syncs;
};
WatchedSyncs& watched_syncs() {
    // Made on first use and never deleted, so an fsync that runs while static objects are being
    // destroyed still finds it alive.
    static auto* watched = new WatchedSyncs;
    return *watched;
}

} // namespace

// Every fsync of this test program passes here, before the system's own: a power loss cannot be
// had in a test, but what is synced, and when, can be seen.
extern "C" int fsync(int fd) {
    struct stat st {};
    // Only folders are of interest here; the sync of a regular file goes straight on to the kernel
    // unrecorded.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        auto& watched = watched_syncs();
        std::lock_guard lock(watched.mutex);
        if (watched.file) {
            // The error_code form keeps read_symlink from throwing out of a C function; on failure
            // the path is empty, which matches no folder the test expects.
            std::error_code ec;
            // The kernel's link for a descriptor names the path it is open on, with symbolic links
            // already resolved. The test therefore compares it with the canonical path of its
            // folder.
            const fs::path folder = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
            // The target is read at the moment of the sync: it holds the new content only if the
            // rename has already happened, which is how the order of the two steps becomes
            // visible.
            watched.syncs.push_back({folder.string(), test_support::read_file(*watched.file) == watched.content});
        }
    }
    // The system call is made directly, because calling fsync here would enter this same function
    // again without end.
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // A directory iterator gives names in no set order, so they are sorted to make two listings
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileIo, SizeTextNamesTheLargestWholeUnit) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {{1, "1 byte"}, {2, "2 bytes"}, {1025, "1025 bytes"}, {2048, "2 KiB"}, {3u << 20, "3 MiB"}};
    // 1025 is no whole number of KiB and stays in bytes, while 2048 is 2 * 1024 and 3u << 20 is 3
    // * 1024 * 1024.
    for (const auto& c : cases) EXPECT_EQ(base::file_io::size_text(c.bytes), c.text) << c.bytes;
}

TEST(FileIo, WholeFileReadsNeverWaitOnWhatIsNoSmallRegularFile) {
    struct Reader {
        const char* name;
        std::function<Result<std::string>(const fs::path&)> read;
        // The two readers word this refusal differently; the other outcomes are the same for both.
        const char* too_large;
    } readers[] = {
        {"read_file", [](const fs::path& p) { return base::file_io::read_file(p, 4096); }, "file exceeds 4096 bytes"},
        {"read_regular_file", [](const fs::path& p) { return base::file_io::read_regular_file(p, 4096); },
         "larger than 4 KiB"},
    };
    for (const auto& reader : readers) {
        for (const auto& bad : test_support::bad_files) {
            SCOPED_TRACE(fmt::format("{} of {}", reader.name, bad.name));
            test_support::TempDir dir;
            const fs::path file = dir / "state";
            test_support::place_bad_file(file, bad.kind);
            // Armed before the read and asked right after it, so that a read that blocked on the
            // FIFO is reported as such, ahead of the checks on its result.
            test_support::FifoGuard guard(file);
            auto read = reader.read(file);
            EXPECT_FALSE(guard.disarm()) << "the read waited on the FIFO";
            switch (bad.kind) {
            case BadFile::Fifo:
                ASSERT_FALSE(read);
                EXPECT_EQ(read.error().message(), "not a regular file");
                break;
            case BadFile::Folder:
                ASSERT_FALSE(read);
                EXPECT_EQ(read.error().message(), "Is a directory");
                break;
            case BadFile::Huge:
                ASSERT_FALSE(read);
                EXPECT_EQ(read.error().message(), reader.too_large);
                break;
            case BadFile::RandomBytes:
                ASSERT_TRUE(read) << read.error().full();
                // The content is exactly as long as the limit of 4096 given to both readers, so
                // the limit itself is still allowed.
                EXPECT_EQ(read->size(), 4096u) << "a small regular file is read whole";
                break;
            }
        }
    }
}

TEST(FileIo, ReplacingAFileLeavesTheOldOneAndNoTemporaryWhenAStepFails) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> prepare; // the target is dir/"file"
        // A limit of 1 plays the full disk: the 15 bytes of the new content do not fit, and the
        // write fails with "File too large".
        std::uint64_t size_limit;                           // 0: none
        std::function<std::string(const fs::path& dir)> error;
    } cases[] = {
        {"the disk is full", {}, 1,
         [](const fs::path& dir) { return fmt::format("write {}: File too large", (dir / "file.tmp").string()); }},
        {"the target is a folder", [](const fs::path& dir) { fs::create_directories(dir / "file" / "inside"); }, 0,
         [](const fs::path& dir) { return fmt::format("replace {}: Is a directory", (dir / "file").string()); }},
        {"the temporary file cannot be made",
         [](const fs::path& dir) { fs::create_directories(dir / "file.tmp" / "inside"); }, 0,
         [](const fs::path& dir) { return fmt::format("create {}: Is a directory", (dir / "file.tmp").string()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        if (c.prepare) c.prepare(dir.path());
        // The folder case has already put something at this name; the other cases get an old file
        // whose survival can be checked.
        if (!fs::exists(dir / "file")) test_support::write_file(dir / "file", "old");
        // Listed after the preparation, so the folder standing in the temporary file's place
        // counts as there before and has to remain.
        const auto before = names_in(dir.path());
        Result<void> replaced;
        {
            // The limit lives only in this block, so it covers the replacement and not the checks
            // that follow.
            std::optional<test_support::FileSizeLimit> full;
            if (c.size_limit) full.emplace(c.size_limit);
            replaced = base::file_io::replace_file(dir / "file", dir / "file.tmp", "the new content");
        }
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error().full(), c.error(dir.path()));
        EXPECT_EQ(names_in(dir.path()), before) << "nothing was added beside the file";
        // In the folder case there is no old content to compare; the unchanged list of names
        // covers it.
        if (fs::is_regular_file(dir / "file")) EXPECT_EQ(test_support::read_file(dir / "file"), "old");
    }

    test_support::TempDir dir;
    // The old content is longer than the new one, so a file overwritten in place without being cut
    // would show a leftover tail.
    test_support::write_file(dir / "file", "a longer old content");
    ASSERT_TRUE(base::file_io::replace_file(dir / "file", dir / "file.tmp", "new"));
    EXPECT_EQ(test_support::read_file(dir / "file"), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file"});
}

// A write meant to last syncs the folder after its rename, so that a power loss does not take the
// new name back (the old file found in its place, or none); a cache's write does not wait for the
// disk at all.
TEST(FileIo, AReplaceMeantToLastSyncsItsFolderAfterTheRename) {
    struct Case {
        const char* name;
        base::file_io::ReplaceOptions options;
        std::size_t folder_syncs;
    } cases[] = {
        {"meant to last", {}, 1},
        {"meant to last, locked against removal", {.locked = true}, 1},
        {"a cache", {.flush = false}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        test_support::write_file(dir / "file", "old");
        auto& watched = watched_syncs();
        {
            std::lock_guard lock(watched.mutex);
            watched.file = dir / "file";
            watched.content = "new";
            // The record is shared by the whole process, and the move below leaves its vector in
            // an unspecified state, so each case clears it before it starts.
            watched.syncs.clear();
        }
        const auto replaced = base::file_io::replace_file(dir / "file", dir / "file.tmp", "new", c.options);
        std::vector<FolderSync> syncs;
        {
            std::lock_guard lock(watched.mutex);
            // Watching stops before any check can end the test early, so later folder syncs are
            // not recorded against a folder that is gone.
            watched.file.reset();
            syncs = std::move(watched.syncs);
        }
        ASSERT_TRUE(replaced) << replaced.error().full();
        // The count is checked first because the loop below would pass without looking at anything
        // if a sync were missing. For the cache, zero is the right number.
        ASSERT_EQ(syncs.size(), c.folder_syncs);
        for (const auto& sync : syncs) {
            EXPECT_EQ(sync.folder, fs::canonical(dir.path()).string());
            EXPECT_TRUE(sync.renamed) << "synced before the rename";
        }
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file"});
    }
}

} // namespace
