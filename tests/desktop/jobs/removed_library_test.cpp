// A library removed while one of its jobs was on its way: the job answers with an error and the
// file is not made again. Only the window creates libraries.

#include "desktop/detail/show_notes.hpp"
#include "desktop/jobs/artwork.hpp"
#include "desktop/jobs/episode_details.hpp"
#include "desktop/jobs/library_load.hpp"
#include "desktop/jobs/opml_files.hpp"
#include "desktop/jobs/searches.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

// The path is never created, which leaves each job with what a removal leaves: an existing folder
// without the database file. The folder has to exist, because an open that may create files would
// succeed there and leave one behind for the check to find.
TEST(RemovedLibrary, NoJobMakesItsFileAgain) {
    test_support::TempDir dir;
    const fs::path gone = dir / "removed.sqlite";
    const fs::path opml = dir / "subscriptions.opml";
    // The list parses and holds one feed. A feed that can't be fetched is only counted in an
    // import's summary, so the error expected of the import has to come from the library.
    test_support::write_file(opml, R"(<?xml version="1.0"?><opml version="2.0"><head/><body>)"
                                   R"(<outline type="rss" text="A" xmlUrl="http://127.0.0.1:9/a.xml"/></body></opml>)");
    struct Case {
        const char* name;
        std::function<bool()> run; // true when the job answered as for no library
    };
    const Case cases[] = {
        {"the library's lists", [&] { return !worker::load_library_lists(gone, 10).lists; }},
        {"a search of the library", [&] { return !worker::search_library({1, gone, "garden"}).outcome; }},
        {"the artwork pass", [&] { return !worker::cache_artwork_page({gone, dir.path() / "media"}).outcome; }},
        {"an episode's chapters",
         [&] {
             // First the result must carry an answer about chapters at all, then that answer must
             // be an error. The order keeps the dereference valid.
             const auto result = worker::load_episode_chapters(gone, "e");
             return result.chapters() && !*result.chapters();
         }},
        {"an episode's long notes",
         [&] { return worker::prepare_episode_notes(gone, 1, "e", std::nullopt, nullptr).notes->source.empty(); }},
        {"an export", [&] { return !subscription_tools::write_opml_file(gone, dir / "out.opml"); }},
        {"an import", [&] { return !subscription_tools::import_opml_file(gone, opml, 1); }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.run()) << c.name << " answered as if the library were there";
        EXPECT_FALSE(fs::exists(gone)) << c.name << " made the removed library again";
        // Clears what a failing job left, so the next one isn't blamed for it; removing a file
        // that isn't there is no error.
        fs::remove(gone);
    }
    (void)worker::load_episode_transcript(gone, "e");
    // The transcript's answer is discarded above, so only the file counts here.
    EXPECT_FALSE(fs::exists(gone)) << "a transcript's read made the removed library again";
}

} // namespace
