// A new user's first minutes: the program starts on empty folders and closes again.

#include "journeys/harness/journey.hpp"

namespace journeys {
namespace {

TEST_F(Journey, StartsOnAnEmptyLibraryAndClosesCleanly) {
    App& a = app();
    ASSERT_TRUE(start(a));
    EXPECT_EQ(screen().title(a.window), "Orbelwick");
    EXPECT_TRUE(shows(a, "No subscriptions yet")) << read_text(a);
    EXPECT_TRUE(fs::exists(a.db));
    EXPECT_TRUE(fs::exists(a.db.parent_path() / "libraries.json"));
    ASSERT_TRUE(quit(a));
    // A second start finds the library it made.
    ASSERT_TRUE(start(a));
    EXPECT_EQ(library(a).count("SELECT count(*) FROM subscriptions"), 0);
    ASSERT_TRUE(quit(a));
}

} // namespace
} // namespace journeys
