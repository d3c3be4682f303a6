// The window's registry changes on their way to the file: written in order and together, each
// applied to the file as it is then (what another holder saved meanwhile stays), a failed change
// left out and named, and applied again to whatever the holder reads afresh before the write.

#include "core/libraries/registry_writes.hpp"

#include "core/libraries/libraries.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace libraries;
using test_support::TempDir;
namespace fs = std::filesystem;

// A change of the holder, as the window makes one: applied to its copy first, then queued.
void change(RegistryWrites& writes, LibraryRegistry& holder, std::string label,
            std::function<Result<void>(LibraryRegistry&)> apply) {
    RegistryChange c{std::move(label), std::move(apply)};
    ASSERT_TRUE(apply_on_copy(holder, c));
    writes.queue(std::move(c), holder);
}

std::function<Result<void>(LibraryRegistry&)> last_used(std::string id) {
    return [id = std::move(id)](LibraryRegistry& r) { return make_last_used(r, id); };
}

std::function<Result<void>(LibraryRegistry&)> page_of(std::string id, std::string page) {
    return [id = std::move(id), page = std::move(page)](LibraryRegistry& r) -> Result<void> {
        auto* e = find_entry(r, id);
        if (!e) return base::fail(fmt::format("unknown library {}", id));
        e->last_page = page;
        return {};
    };
}

std::string labels_of(const RegistryWritten& written) {
    std::string out;
    for (const auto& f : written.failures) out += fmt::format("[{}: {}]", f.label, f.error.full());
    return out;
}

TEST(RegistryWrites, TheQueuedChangesReachTheFileTogetherOverWhatOthersSaved) {
    TempDir dir;
    auto window = *load_registry(dir / "main.sqlite");
    const auto work = *create_library(window, "Work");
    const auto home = window.libraries[0];
    auto other = *load_registry(dir / "main.sqlite"); // another holder, a pairing run's
    RegistryWrites writes;

    change(writes, window, "Switch library", page_of(home.id, "queue"));
    change(writes, window, "Switch library", last_used(work.id));
    change(writes, window, "Switch library", page_of(work.id, "saved"));
    change(writes, window, "Switch library", last_used(home.id));
    EXPECT_EQ(writes.waiting(), 4u);
    EXPECT_EQ(load_registry(dir / "main.sqlite")->libraries[0].last_page, std::nullopt) << "nothing is written yet";

    // Saved by the other holder before the write; a fresh read of the window's meanwhile keeps
    // the window's changes.
    ASSERT_TRUE(rename_library(other, work.id, "Office"));
    auto fresh = *read_registry_now(window);
    writes.reapply(fresh);
    EXPECT_EQ(fresh.libraries[1].name, "Office");
    EXPECT_EQ(fresh.libraries[0].last_page, "queue");
    EXPECT_EQ(fresh.libraries[1].last_page, "saved");
    EXPECT_EQ(fresh.last_used, home.id);

    const auto written = writes.write_queued();
    EXPECT_TRUE(written.failures.empty()) << labels_of(written);
    EXPECT_EQ(writes.waiting(), 0u);
    const auto on_disk = *load_registry(dir / "main.sqlite");
    EXPECT_EQ(on_disk.libraries[1].name, "Office") << "the other holder's rename stays";
    EXPECT_EQ(on_disk.libraries[0].last_page, "queue");
    EXPECT_EQ(on_disk.libraries[1].last_page, "saved");
    EXPECT_EQ(on_disk.last_used, home.id) << "the latest change wins";
    EXPECT_TRUE(writes.write_queued().failures.empty()) << "nothing queued: nothing to write";

    // Once the holder has taken up the answer, a fresh read is the file's alone.
    writes.forget_written(written.written_up_to);
    ASSERT_TRUE(update_registry(other, [&](LibraryRegistry& now) { return make_last_used(now, work.id); }));
    auto later = *read_registry_now(window);
    writes.reapply(later);
    EXPECT_EQ(later.last_used, work.id);
}

TEST(RegistryWrites, AFailedChangeIsNamedAndTheOthersAreWritten) {
    TempDir dir;
    auto window = *load_registry(dir / "main.sqlite");
    const auto work = *create_library(window, "Work");
    const fs::path file = dir / "libraries.json";
    RegistryWrites writes;

    // Removed by another holder before the write: the change for it fails, the one after it
    // is written.
    change(writes, window, "Switch library", page_of(work.id, "queue"));
    change(writes, window, "Remember the page", last_used(window.libraries[0].id));
    auto other = *load_registry(dir / "main.sqlite");
    ASSERT_TRUE(remove_library(other, work.id, "Work", {}));
    auto written = writes.write_queued();
    ASSERT_EQ(written.failures.size(), 1u) << labels_of(written);
    EXPECT_EQ(written.failures[0].label, "Switch library");
    EXPECT_EQ(written.failures[0].error.full(), fmt::format("unknown library {}", work.id));
    EXPECT_EQ(load_registry(dir / "main.sqlite")->libraries.size(), 1u);
    writes.forget_written(written.written_up_to);

    // A file that does not read fails every change taken, under each label once, and is not
    // written over; the changes are given up.
    test_support::write_file(file, "{ not a registry");
    change(writes, window, "Switch library", last_used(window.libraries[0].id));
    change(writes, window, "Switch library", page_of(window.libraries[0].id, "saved"));
    change(writes, window, "Other", page_of(window.libraries[0].id, "queue"));
    written = writes.write_queued();
    ASSERT_EQ(written.failures.size(), 2u) << labels_of(written);
    EXPECT_EQ(written.failures[0].label, "Switch library");
    EXPECT_EQ(written.failures[1].label, "Other");
    EXPECT_TRUE(written.failures[0].error.full().starts_with(fmt::format("parse {}", file.string())))
        << written.failures[0].error.full();
    EXPECT_EQ(test_support::read_file(file), "{ not a registry");
    EXPECT_EQ(writes.waiting(), 0u);
}

} // namespace
