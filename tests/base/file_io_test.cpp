// The whole-file readers.

#include "base/file_io.hpp"
#include "support/bad_files.hpp"
#include "support/fifo_guard.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using test_support::BadFile;

TEST(FileIo, WholeFileReadsNeverWaitOnWhatIsNoSmallRegularFile) {
    struct Reader {
        const char* name;
        std::function<Result<std::string>(const fs::path&)> read;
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
                EXPECT_EQ(read->size(), 4096u) << "a small regular file is read whole";
                break;
            }
        }
    }
}

} // namespace
