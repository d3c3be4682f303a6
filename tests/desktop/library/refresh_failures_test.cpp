/*
 * Checks how the text of a failed feed refresh becomes the sentence a user reads. The first test
 * takes an HTTP status out of the text, the second turns a failure class and a show title into a
 * sentence, and the last goes from error rows in the store to notices keyed by subscription id.
 */
#include "desktop/library/refresh_failures.hpp"

#include "core/store/feed_store.hpp"
#include "desktop/jobs/fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using refresh::RefreshFailureClass;

TEST(RefreshFailures, StatusOfTheFeedRequestText) {
    const std::string prefix = "feed request failed with HTTP status ";
    struct Case {
        std::string text;
        std::optional<std::uint16_t> status;
    };
    // The text must begin with the prefix and end with the number, which may carry a plus but no
    // minus, and nothing may follow, not even a space. The number must fit in 16 bits: 65535 is
    // accepted, 99999 gives no status.
    const Case cases[] = {
        {prefix + "404", 404},         {prefix + "+404", 404},       {prefix + "65535", 65535},
        {prefix + "99999", std::nullopt}, {prefix, std::nullopt},    {prefix + "+", std::nullopt},
        {prefix + "-1", std::nullopt},  {prefix + "404 Not Found", std::nullopt},
        {prefix + "404 ", std::nullopt}, {"feed request failed with HTTP status", std::nullopt},
        {"x" + prefix + "404", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(refresh::http_status_of(c.text), c.status) << c.text;
}

TEST(RefreshFailures, OneSentencePerClass) {
    struct Case {
        RefreshFailureClass failure;
        std::string title;
        std::string text;
    };
    // Titles are tidied first: each run of whitespace becomes one space and the ends are trimmed,
    // the no-break space U+00A0 included. A title of blanks becomes empty, which leaves the space
    // before the full stop.
    const Case cases[] = {
        {RefreshFailureClass::Transient, "Daily", "Couldn't refresh Daily. Will try again."},
        {RefreshFailureClass::NotFound, "Daily", "Couldn't refresh Daily. Feed not found (404)."},
        {RefreshFailureClass::Gone, "Daily", "Couldn't refresh Daily. This feed is no longer available (410)."},
        {RefreshFailureClass::InvalidFeed, "Daily",
         "Couldn't refresh Daily. The address did not return a valid podcast feed."},
        {RefreshFailureClass::Other, "Daily", "Couldn't refresh Daily. Check the feed address."},
        {RefreshFailureClass::Other, "  The\t\n Show \u00A0", "Couldn't refresh The Show. Check the feed address."},
        {RefreshFailureClass::Transient, " \t ", "Couldn't refresh . Will try again."},
    };
    for (const auto& c : cases) EXPECT_EQ(refresh::failure_text(c.failure, c.title), c.text) << c.text;
}

TEST(RefreshFailures, NoticesFromTheStoredErrors) {
    jobs_test::Library lib;
    const std::string status = "feed request failed with HTTP status ";
    struct Case {
        const char* name;
        std::optional<std::string> error; // none: no state row
        std::optional<std::string> notice;
    };
    // An error that is already a finished sentence passes unchanged, keeping Old Name although the
    // show is now called Show, but only as a single line; with a second line it falls back to the
    // general sentence. A status is also found behind a leading step such as the download one,
    // though http_status_of itself accepts nothing before its prefix.
    const Case cases[] = {
        {"no row", std::nullopt, std::nullopt},
        {"blank", "  \n", std::nullopt},
        {"worded already", "Couldn't refresh Old Name. Feed not found (404).",
         "Couldn't refresh Old Name. Feed not found (404)."},
        {"worded but two lines", "Couldn't refresh X.\nmore", "Couldn't refresh Show. Check the feed address."},
        {"a chain ending in 410", "download podcast feed: " + status + "410",
         "Couldn't refresh Show. This feed is no longer available (410)."},
        {"the first status decides", status + "503: " + status + "404", "Couldn't refresh Show. Will try again."},
        {"a timeout", "download podcast feed: timeout: no answer in 30 s", "Couldn't refresh Show. Will try again."},
        {"a reader error is not classified", "feed is incomplete or has no title",
         "Couldn't refresh Show. Check the feed address."},
    };
    std::vector<store::SubscriptionSummary> shows;
    int i = 0;
    for (const auto& c : cases) {
        const std::string id = fmt::format("s{}", i++);
        lib.exec("INSERT INTO subscriptions (id, feed_url, title) VALUES (?1, ?2, 'Show')", id,
                 "https://feeds.example/" + id);
        if (c.error)
            lib.exec("INSERT INTO feed_refresh_state (subscription_id, last_attempt_at, error) VALUES (?1, 'now', ?2)", id,
                     *c.error);
        // Only the id and title are filled in; the expected notices depend on no other field.
        store::SubscriptionSummary show;
        show.id = id;
        show.title = "Show";
        shows.push_back(show);
    }
    auto notices = refresh::failure_notices(lib.store, shows);
    // Numbering starts again so that each case gets the id it was stored under: the first is s0 in
    // both loops.
    i = 0;
    for (const auto& c : cases) {
        const std::string id = fmt::format("s{}", i++);
        auto found = notices.find(id);
        // A show missing from the map compares as nullopt, so a case without a notice demands that
        // there is no entry, not an empty text.
        EXPECT_EQ(found == notices.end() ? std::nullopt : std::optional(found->second), c.notice) << c.name;
    }
}

} // namespace
