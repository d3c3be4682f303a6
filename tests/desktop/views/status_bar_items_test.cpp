/*
 * Checks the plain functions that decide what the status bar says, without opening a window. Raw
 * state goes in, such as byte counts, running jobs, error text and sync failures, and the text or
 * the choice to show comes out. Most tests are tables in which the neighbouring rows mark a limit
 * or an order of precedence, so a changed rule shows up as one named row.
 */
#include "desktop/views/status_bar_items.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace desktop::views;
using sync_client::SyncErrorKind;

// The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays in KB
// and rounds up to "1024 KB". KB are whole numbers, so 1536 (1.5 KB) becomes "2 KB"; MB keep one
// decimal.
TEST(StatusBarItems, ByteSizes) {
    const std::vector<std::pair<std::uint64_t, std::string>> rows = {
        {0, "0 B"},          {1023, "1023 B"},     {1024, "1 KB"},          {1536, "2 KB"},
        {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"},    {3145728, "3.0 MB"},
    };
    for (const auto& [bytes, text] : rows) EXPECT_EQ(byte_size_text(bytes), text) << bytes;
}

// Each call drops the winner of the one before, which proves the order: refresh, artwork,
// directory search, notice, "Ready".
TEST(StatusBarItems, ActivityTakesTheFirstThatApplies) {
    using K = Activity::Kind;
    const std::optional<std::string> notice = "Feeds are already loading.";
    EXPECT_EQ(activity(1, true, true, notice), (Activity{K::Refreshing, "Refreshing 1 feed…"}));
    EXPECT_EQ(activity(12, false, false, {}), (Activity{K::Refreshing, "Refreshing 12 feeds…"}));
    EXPECT_EQ(activity(0, true, true, notice), (Activity{K::CachingArtwork, "Caching artwork…"}));
    EXPECT_EQ(activity(0, false, true, notice), (Activity{K::SearchingDirectory, "Searching podcast directory…"}));
    EXPECT_EQ(activity(0, false, false, notice), (Activity{K::Notice, *notice}));
    EXPECT_EQ(activity(0, false, false, {}), (Activity{K::Ready, "Ready"}));
}

TEST(StatusBarItems, DownloadSums) {
    // Each pair is (total, received), in the order that add takes them.
    auto sums = [](std::vector<std::pair<std::optional<std::uint64_t>, std::uint64_t>> entries) {
        DownloadSums s;
        for (auto [total, received] : entries) s.add(total, received);
        return s;
    };
    // 1048576 + 524288 = 1572864 received of 3145728, exactly half.
    auto two = sums({{2097152, 1048576}, {1048576, 524288}});
    EXPECT_EQ(two.received, 1572864u);
    EXPECT_EQ(two.total, 3145728u);
    EXPECT_TRUE(two.totals_complete);
    EXPECT_FLOAT_EQ(*two.fraction(), 0.5f);

    // One entry without a total hides the fraction for all.
    auto partial = sums({{2097152, 1024}, {std::nullopt, 512}});
    EXPECT_FALSE(partial.totals_complete);
    EXPECT_FALSE(partial.fraction());
    EXPECT_EQ(partial.received, 1536u);
    // The same with the unknown size first: a later known total must not make the sum complete
    // again.
    partial = sums({{std::nullopt, 512}, {2097152, 1024}});
    EXPECT_FALSE(partial.totals_complete);

    // With no entries the totals do not count as complete, so an empty sum offers no total to
    // show.
    EXPECT_FALSE(sums({}).totals_complete);
    EXPECT_EQ(sums({}).received, 0u);
    // A total of 0 gives no fraction, which avoids dividing by zero.
    EXPECT_FALSE(sums({{0, 0}}).fraction());
    // 500 of 100 is capped at 1, so a bar drawn from it cannot outgrow its track.
    EXPECT_FLOAT_EQ(*sums({{100, 500}}).fraction(), 1.0f);

    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Both sums stop at the largest value; plain unsigned addition would wrap max + 7 round to 6.
    auto huge = sums({{max, max}, {max, 7}});
    EXPECT_EQ(huge.received, max);
    EXPECT_EQ(huge.total, max);
}

TEST(StatusBarItems, LastErrorLine) {
    struct Row {
        std::string text;
        std::optional<std::string_view> line;
    };
    // Just one line end is dropped from the end of the text: "a\n\n" therefore has an empty last
    // line, while "" has no line at all. A "\r" before the "\n" goes with it.
    const std::vector<Row> rows = {
        {"a\nb", "b"}, {"a\r\nb\r\n", "b"}, {"one line", "one line"}, {"a\n\n", ""}, {"", std::nullopt},
        {"only\n", "only"},
    };
    for (const Row& r : rows) EXPECT_EQ(last_error_line(r.text), r.line) << r.text;
}

TEST(StatusBarItems, SyncItem) {
    using std::chrono::seconds;
    struct Row {
        const char* name;
        std::optional<SyncErrorKind> kind;
        bool on, running;
        std::optional<seconds> failing_for;
        SyncItem item;
    };
    // Signed out and update required show whatever the sync is doing. A network failure warns only
    // with sync on and from 180 s, that second included; before that, or with its start unknown,
    // the running pass decides, as it does for a server failure.
    const std::vector<Row> rows = {
        {"no failure, running", {}, true, true, {}, SyncItem::Syncing},
        {"no failure, sync off", {}, false, true, {}, SyncItem::None},
        {"no failure, idle", {}, true, false, {}, SyncItem::None},
        {"signed out, sync off", SyncErrorKind::SignedOut, false, false, {}, SyncItem::SignedOut},
        {"update required", SyncErrorKind::UpdateRequired, true, true, {}, SyncItem::UpdateRequired},
        {"network, sync off", SyncErrorKind::Network, false, true, seconds(999), SyncItem::None},
        {"network 179 s, running", SyncErrorKind::Network, true, true, seconds(179), SyncItem::Syncing},
        {"network 179 s, idle", SyncErrorKind::Network, true, false, seconds(179), SyncItem::None},
        {"network 180 s, running", SyncErrorKind::Network, true, true, seconds(180), SyncItem::Unreachable},
        {"network, instant unknown", SyncErrorKind::Network, true, false, {}, SyncItem::None},
        {"server, running", SyncErrorKind::Server, true, true, {}, SyncItem::Syncing},
        {"server, idle", SyncErrorKind::Server, true, false, {}, SyncItem::None},
    };
    for (const Row& r : rows) {
        // An unset time stays unset and is not turned into zero seconds.
        std::optional<std::chrono::steady_clock::duration> f;
        if (r.failing_for) f = *r.failing_for;
        EXPECT_EQ(sync_item(r.kind, r.on, r.running, f), r.item) << r.name;
    }
}
