// Subscribing as a new user does: a feed's address typed into the add-show form, and addresses
// that are wrong, whose errors the status bar reads out.

#include "journeys/harness/journey.hpp"
#include "journeys/harness/podcast_server.hpp"

namespace journeys {
namespace {

class AddShowJourney : public Journey {
protected:
    // Opens the add-show form with the mouse (Sources in the sidebar, then the toolbar's Add by
    // URL), replaces what the form holds with the address and submits it.
    ::testing::AssertionResult enter_address(App& a, const std::string& address) {
        if (auto r = click_text(a, "Sources", 10s, sidebar(a)); !r) return r;
        if (auto r = click_text(a, "Add by URL", 10s); !r) return r;
        std::optional<Rect> button;
        if (auto r = wait_until(a, "the form is drawn", [&] { return (button = find_text(a, "Subscribe")).has_value(); }, 10s); !r)
            return r;
        // The field takes the keyboard only once clicked: opening the form leaves the keys to the
        // window's shortcuts.
        click(a, button->x - 120, button->y + button->height / 2);
        shot(a, "form-open");
        press(a, "ctrl+a");
        type(a, address);
        shot(a, "address-typed");
        press(a, "Return");
        return ::testing::AssertionSuccess();
    }
};

TEST_F(AddShowJourney, AddsAFeedByItsAddressAndReadsTheErrorsOfWrongOnes) {
    PodcastServer host(root() / "host");
    host.add_show("radio", "Journey Radio", {{"r-2", "Second Signal", 30}, {"r-1", "First Light", 30}});
    App& a = app();
    ASSERT_TRUE(start(a));

    ASSERT_TRUE(enter_address(a, host.feed_url("radio")));
    ASSERT_TRUE(wait_until(a, "the show is in the library",
                           [&] { return library(a).count("SELECT count(*) FROM episodes") == 2; }));
    EXPECT_EQ(library(a).text("SELECT title FROM subscriptions"), "Journey Radio");
    ASSERT_TRUE(wait_for_text(a, "Journey Radio", 30s, sidebar(a)));
    shot(a, "subscribed");

    // Not an address at all: the status bar says what is wanted, and nothing is added.
    ASSERT_TRUE(enter_address(a, "journey radio please"));
    ASSERT_TRUE(wait_for_text(a, "complete HTTP or HTTPS"));
    shot(a, "not-an-address");

    // An address where no feed is: the refresh fails and the status bar says so.
    ASSERT_TRUE(enter_address(a, host.http().url("/gone.xml")));
    ASSERT_TRUE(wait_for_text(a, "Feed not found"));
    shot(a, "no-feed-there");
    EXPECT_EQ(library(a).count("SELECT count(*) FROM subscriptions"), 1);
    ASSERT_TRUE(quit(a));
}

// The form takes the keyboard however it opens: what is typed at once goes into its field, not
// to the window's shortcuts (`h`, `t`, `p` and `/` of an address are shortcuts too).
TEST_F(AddShowJourney, TheFormTakesTheKeyboardAtOnceWhereverItOpensFrom) {
    PodcastServer host(root() / "host");
    host.add_show("radio", "Journey Radio", {{"r-1", "First Light", 30}});
    host.add_show("harbour", "Harbour Hours", {{"h-1", "Low Tide", 30}});
    App& a = app();
    ASSERT_TRUE(start(a));

    // From the toolbar's button, typing without a click into the field. The first start opens
    // on Browse, whose toolbar has the button too, elsewhere: Sources' own toolbar (Add by URL,
    // Import, Export) is waited for before the click.
    ASSERT_TRUE(click_text(a, "Sources", 10s, sidebar(a)));
    ASSERT_TRUE(wait_for_text(a, "Export", 10s));
    ASSERT_TRUE(click_text(a, "Add by URL", 10s));
    type(a, host.feed_url("radio"));
    shot(a, "typed-after-the-button");
    press(a, "Return");
    ASSERT_TRUE(wait_until(a, "the first show is in the library",
                           [&] { return library(a).count("SELECT count(*) FROM subscriptions") == 1; }));
    ASSERT_TRUE(wait_for_text(a, "Journey Radio", 30s, sidebar(a)));

    // With its show page open, the chord opens the form again, and what is typed right after
    // it lands in the field.
    press(a, "ctrl+shift+a");
    type(a, host.feed_url("harbour"));
    shot(a, "typed-after-the-chord");
    press(a, "Return");
    ASSERT_TRUE(wait_until(a, "the second show is in the library",
                           [&] { return library(a).count("SELECT count(*) FROM subscriptions") == 2; }));
    ASSERT_TRUE(wait_for_text(a, "Harbour Hours", 30s, sidebar(a)));

    // Escape in the field closes the form.
    press(a, "ctrl+shift+a");
    ASSERT_TRUE(wait_for_text(a, "Subscribe", 10s));
    press(a, "Escape");
    ASSERT_TRUE(wait_until(a, "the form is closed", [&] { return !shows(a, "Subscribe"); }, 10s));
    shot(a, "closed-by-escape");
    EXPECT_EQ(library(a).count("SELECT count(*) FROM subscriptions"), 2);
    ASSERT_TRUE(quit(a));
}

} // namespace
} // namespace journeys
