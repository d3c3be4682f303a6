/*
 * Checks the helpers that turn feed text into normalised dates, durations, media types and episode
 * ids. Each table pairs an input with its exact expected result, or with no value where the parser
 * must refuse the text, and the loop after the table names the row when one fails. Both date
 * parsers must produce the same UTC form ending in +00:00, which lets results from the two be
 * compared as plain strings. The tests share no state, so their order does not matter.
 */
#include "feed/dates.hpp"
#include "feed/feed.hpp"
#include "net/address.hpp"

#include <gtest/gtest.h>

namespace {

// Dates are shifted to UTC, so 22:00 EST, five hours behind, becomes 03:00 the next day, and 23:30
// -0100 on 31 December falls in the next year. A missing zone, -0000 and the military letter A all
// count as UTC. The two-digit year 24 means 2024, but 99 means 1999. Second 60 is kept as it
// stands rather than rolled into the next minute, even when an offset moves the hour.
TEST(FeedDates, Rfc2822) {
    struct Case {
        const char* name;
        const char* in;
        const char* out; // nullptr: no date
    } cases[] = {
        {"offset east", "Tue, 05 Mar 2024 14:30:00 +0100", "2024-03-05T13:30:00+00:00"},
        {"gmt", "Tue, 05 Mar 2024 14:30:00 GMT", "2024-03-05T14:30:00+00:00"},
        {"no weekday", "5 Mar 2024 14:30:00 +0000", "2024-03-05T14:30:00+00:00"},
        {"no seconds", "Tue, 05 Mar 2024 14:30 -0000", "2024-03-05T14:30:00+00:00"},
        {"obsolete zone EST crosses midnight", "Tue, 05 Mar 2024 22:00:00 EST", "2024-03-06T03:00:00+00:00"},
        {"PDT", "Mon, 01 Jul 2024 00:00:00 PDT", "2024-07-01T07:00:00+00:00"},
        {"two-digit year", "05 Mar 24 14:30:00 +0000", "2024-03-05T14:30:00+00:00"},
        {"two-digit year last century", "05 Mar 99 14:30:00 +0000", "1999-03-05T14:30:00+00:00"},
        {"offset with colon", "Tue, 05 Mar 2024 14:30:00 +05:30", "2024-03-05T09:00:00+00:00"},
        {"west offset crosses year", "Tue, 31 Dec 2024 23:30:00 -0100", "2025-01-01T00:30:00+00:00"},
        {"full month name", "Tuesday, 05 March 2024 14:30:00 +0000", "2024-03-05T14:30:00+00:00"},
        {"leap second", "Sat, 31 Dec 2016 23:59:60 +0000", "2016-12-31T23:59:60+00:00"},
        {"leap second with offset", "Sun, 01 Jan 2017 00:59:60 +0100", "2016-12-31T23:59:60+00:00"},
        {"zone comment", "Tue, 05 Mar 2024 14:30:00 -0800 (PST)", "2024-03-05T22:30:00+00:00"},
        {"military letter", "Tue, 05 Mar 2024 14:30:00 A", "2024-03-05T14:30:00+00:00"},
        {"no zone", "Tue, 05 Mar 2024 14:30:00", "2024-03-05T14:30:00+00:00"},
        {"surrounding space", "  Tue, 05 Mar 2024 14:30:00 +0000\n", "2024-03-05T14:30:00+00:00"},
        {"february 30", "30 Feb 2024 10:00:00 +0000", nullptr},
        {"hour 24", "05 Mar 2024 24:00:00 +0000", nullptr},
        {"unknown month", "05 Foo 2024 10:00:00 +0000", nullptr},
        {"unknown zone", "05 Mar 2024 10:00:00 XYZ", nullptr},
        {"iso text", "2024-03-05T14:30:00Z", nullptr},
        {"empty", "", nullptr},
        {"trailing junk", "05 Mar 2024 10:00:00 +0000 junk", nullptr},
    };
    for (const auto& c : cases) {
        auto got = feed::parse_rfc2822_date(c.in);
        if (c.out) {
            // Stops the test here on a missing date, because the next line dereferences the
            // optional.
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(*got, c.out) << c.name;
        } else {
            // A date that should not exist is printed, so the failure shows how the bad text was
            // read.
            EXPECT_FALSE(got) << c.name << ": " << got.value_or("");
        }
    }
}

// Fractions come out as three, six or nine digits: .25 becomes .250, a tenth digit is cut off
// without rounding, and an all-zero fraction disappears. Unlike the RFC 2822 parser, this one
// refuses a text without a zone.
TEST(FeedDates, Rfc3339) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    } cases[] = {
        {"utc", "2024-03-05T14:30:00Z", "2024-03-05T14:30:00+00:00"},
        {"offset", "2024-03-05T14:30:00+01:00", "2024-03-05T13:30:00+00:00"},
        {"milliseconds", "2024-03-05T14:30:00.25Z", "2024-03-05T14:30:00.250+00:00"},
        {"microseconds", "2024-03-05T14:30:00.000001Z", "2024-03-05T14:30:00.000001+00:00"},
        {"nanoseconds", "2024-03-05T14:30:00.123456789Z", "2024-03-05T14:30:00.123456789+00:00"},
        {"beyond nanoseconds truncated", "2024-03-05T14:30:00.1234567891Z", "2024-03-05T14:30:00.123456789+00:00"},
        {"zero fraction dropped", "2024-03-05T14:30:00.000Z", "2024-03-05T14:30:00+00:00"},
        {"lower case t and z", "2024-03-05t14:30:00z", "2024-03-05T14:30:00+00:00"},
        {"blank separator", "2024-03-05 14:30:00-02:30", "2024-03-05T17:00:00+00:00"},
        {"leap second", "2016-12-31T23:59:60Z", "2016-12-31T23:59:60+00:00"},
        {"leap second with fraction and offset", "2016-12-31T18:59:60.5-05:00", "2016-12-31T23:59:60.500+00:00"},
        {"day before epoch", "1969-12-31T23:59:59Z", "1969-12-31T23:59:59+00:00"},
        {"no zone", "2024-03-05T14:30:00", nullptr},
        {"date only", "2024-03-05", nullptr},
        {"month 13", "2024-13-05T14:30:00Z", nullptr},
        {"empty fraction", "2024-03-05T14:30:00.Z", nullptr},
        {"rfc 2822 text", "Tue, 05 Mar 2024 14:30:00 +0100", nullptr},
    };
    for (const auto& c : cases) {
        auto got = feed::parse_rfc3339_date(c.in);
        if (c.out) {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(*got, c.out) << c.name;
        } else {
            EXPECT_FALSE(got) << c.name << ": " << got.value_or("");
        }
    }
}

// Stored dates can be sorted as text only if text order equals time order. With a fraction the
// character after the seconds is a point, without one it is a plus sign, and the point sorts later
// in ASCII, so 14:30:00.250 stays above 14:30:00. The third date is 14:29:59 once its hour of
// offset is removed.
TEST(FeedDates, OutputOrdersAsTime) {
    auto a = *feed::parse_rfc3339_date("2024-03-05T14:30:00.250Z");
    auto b = *feed::parse_rfc3339_date("2024-03-05T14:30:00Z");
    auto c = *feed::parse_rfc2822_date("Tue, 05 Mar 2024 15:29:59 +0100");
    EXPECT_GT(a, b);
    EXPECT_LT(c, b);
}

// Parts are weighted by 60 from the right, so 1:02:03 is 3600 + 120 + 3 = 3723 seconds. Minutes
// may pass 59, and 75:00 gives 4500 seconds.
TEST(FeedDurations, Parse) {
    struct Case {
        const char* name;
        const char* in;
        // No value means the text was refused, which differs from 0, a valid duration. Near the
        // top of the range, 9223372036854775.9 seconds is just past the largest 64-bit millisecond
        // count and is clamped to it, while 9223372036854780 is refused.
        std::optional<std::int64_t> ms;
    } cases[] = {
        {"seconds", "3600", 3'600'000},
        {"minutes seconds", "1:30", 90'000},
        {"hours", "1:02:03", 3'723'000},
        {"fraction", "90.5", 90'500},
        {"fraction in last part", "1:00.25", 60'250},
        {"exponent", "1e3", 1'000'000},
        {"leading zeros", "00:00:07", 7'000},
        {"explicit plus", "+5", 5'000},
        {"zero", "0", 0},
        {"minutes over sixty", "75:00", 4'500'000},
        {"four parts", "1:2:3:4", std::nullopt},
        {"negative", "-5", std::nullopt},
        {"letters", "abc", std::nullopt},
        {"empty", "", std::nullopt},
        {"empty part", "1::3", std::nullopt},
        {"blank after colon", "1: 30", std::nullopt},
        {"infinity", "inf", std::nullopt},
        {"nan", "nan", std::nullopt},
        {"huge exponent", "1e400", std::nullopt},
        {"over the limit", "9223372036854780", std::nullopt},
        {"saturates", "9223372036854775.9", std::numeric_limits<std::int64_t>::max()},
        {"units", "30 min", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(feed::parse_duration(c.in), c.ms) << c.name;
}

TEST(FeedHelpers, MediaTypeAndSyncId) {
    EXPECT_EQ(feed::normalize_media_type(" Audio/MPEG ; charset=x"), "audio/mpeg");
    EXPECT_EQ(feed::normalize_media_type("audio/x-m4a"), "audio/x-m4a");
    EXPECT_EQ(feed::normalize_media_type(""), "");
    // The hex escape ends before the g only because g is no hex digit; an id starting with a to f
    // would be swallowed by it.
    EXPECT_EQ(feed::episode_sync_id("https://example.com/feed", "guid-1"), "https://example.com/feed\x1Eguid-1");
}

} // namespace
