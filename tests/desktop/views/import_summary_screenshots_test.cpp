// The status bar after an OPML import in which a feed failed: the summary with the first
// failure's reason, drawn with real text in light and dark, wide and narrow, saved as PNG files
// under the build folder for people to look at.

#include "core/services/opml.hpp"
#include "desktop/library/opml_prompts.hpp"
#include "desktop/theme/theme.hpp"
#include "desktop/theme/theme_choice.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/views/screenshots.hpp"
#include "support/http_server.hpp"
#include "ui/qt/offscreen.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::testing::DesktopFixture;
using desktop::testing::Shot;
using desktop::testing::shot_path;

class ImportSummaryShots : public desktop::testing::ScreenshotTest<Shot> {};

TEST_P(ImportSummaryShots, TheSummaryNamesTheFirstFailure) {
    const Shot shot = GetParam();
    test_support::ScriptedServer server;
    server.on("/new.xml", test_support::HttpReply::text(
                              "<rss version=\"2.0\"><channel><title>New</title><item><title>One</title><guid>1</guid>"
                              "<enclosure url=\"https://cdn.example/1.mp3\" type=\"audio/mpeg\"/></item></channel></rss>",
                              "application/rss+xml"));
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    f.start();
    f.discard_jobs();
    const std::filesystem::path file = f.dir / "in.opml";
    test_support::write_file(file, opml::write_opml({{"New", server.url("/new.xml"), std::nullopt, std::nullopt},
                                                     {"The Science Hour, weekly", server.url("/gone.xml"), std::nullopt,
                                                      std::nullopt}}));
    f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
        desktop::testing::set_palette(d, shot.dark);
        f.h().platform().next_dialog_result = std::vector<std::filesystem::path>{file};
        desktop::prompt_import_opml(d, cx);
    });
    f.run_jobs();
    f.poll();
    // The artwork pass the import starts would reach for the network; the bar shows the notice
    // once it is done.
    f.discard_jobs();
    f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) {
        d.artwork_running = false;
        cx.notify();
    });
    ASSERT_TRUE(f.d().status.notice);
    EXPECT_EQ(*f.d().status.notice, "Subscriptions: 1 added, 0 already subscribed, 1 failed. First failure: The "
                                    "Science Hour, weekly: feed request failed with HTTP status 404.");
    EXPECT_TRUE(f.h().text("status-notice").starts_with("Subscriptions: 1 added")) << f.h().text("status-notice");
    EXPECT_LE(f.h().bounds("status-notice").right(), f.h().bounds("status-bar").right() + 0.5f);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(),
                                 shot_path("import-summary" + desktop::testing::shot_suffix(shot))));
}

INSTANTIATE_TEST_SUITE_P(Shots, ImportSummaryShots, desktop::testing::wide_and_narrow(),
                         desktop::testing::shot_name);

} // namespace
