// The play queue as a user keeps it: episodes added from their show's page by key and by the
// row's button, put in order in the Queue view with the Up and Down buttons, one taken out; the
// order kept across a restart, and the queue played through: when the playing episode ends the
// next queued one starts.

#include "journeys/harness/library_journey.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>

namespace journeys {
namespace {

std::string plain(std::string_view text) {
    std::string out;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(std::tolower(c)));
    return out;
}

class QueueJourney : public LibraryJourney {
protected:
    // The list pane beside the sidebar, and the detail pane right of it (a wide window).
    Rect list_pane(App& a) { return {224, 0, 380, height(a)}; }
    Rect detail_top_bar(App& a) {
        const QImage image = capture(a);
        return {604, 0, (image.isNull() ? 1600 : image.width()) - 604, 60};
    }
    Rect player_bar(App& a) {
        const QImage image = capture(a);
        const int h = image.isNull() ? 1000 : image.height();
        return {0, h - 140, image.isNull() ? 1600 : image.width(), 140};
    }
    int height(App& a) {
        const QImage image = capture(a);
        return image.isNull() ? 1000 : image.height();
    }

    // The titles of `titles` that the list pane shows, top to bottom, read in one look (the
    // selected row's tint and the plain rows around it read alike).
    std::vector<std::string> shown_order(App& a, const std::vector<std::string>& titles) {
        std::map<int, std::pair<int, std::string>> lines; // line -> (top, joined text)
        for (const Word& w : read_words(a, list_pane(a), Threshold::Local)) {
            auto [it, fresh] = lines.try_emplace(w.line, w.box.y, std::string());
            it->second.first = std::min(it->second.first, w.box.y);
            it->second.second += plain(w.text);
        }
        std::vector<std::pair<int, std::string>> found;
        for (const auto& title : titles) {
            for (const auto& [line, top_text] : lines) {
                if (top_text.second.find(plain(title)) != std::string::npos) {
                    found.emplace_back(top_text.first, title);
                    break;
                }
            }
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> out;
        for (auto& [top, title] : found) out.push_back(title);
        return out;
    }

    // The queue as the library keeps it, first to last.
    std::vector<std::string> stored_order(App& a) {
        std::vector<std::string> out;
        if (auto rows = library(a).rows("SELECT e.title FROM queue_entries q JOIN episodes e ON e.id = q.episode_id "
                                        "ORDER BY q.position, q.rowid"))
            for (auto& row : *rows) out.push_back(row[0]);
        return out;
    }

    ::testing::AssertionResult queue_is(App& a, const std::vector<std::string>& order, const std::string& step) {
        std::vector<std::string> stored, shown;
        auto r = wait_until(a, fmt::format("the queue is {} ({})", fmt::join(order, ", "), step), [&] {
            stored = stored_order(a);
            if (stored != order) return false;
            shown = shown_order(a, all_titles);
            return shown == order;
        });
        if (!r) r << "stored: " << fmt::format("{}", fmt::join(stored, ", ")) << "; shown: " << fmt::format("{}", fmt::join(shown, ", "));
        return r;
    }

    // The button with this one-word label in a region, clicked.
    ::testing::AssertionResult click_word(App& a, std::string_view word, Rect region) {
        std::optional<Rect> box;
        auto found = wait_until(a, fmt::format("the button \"{}\" is shown", word), [&] {
            for (const Word& w : read_words(a, region))
                if (plain(w.text) == plain(word)) return (box = w.box).has_value();
            return false;
        });
        if (!found) return found << "the region read: " << read_text(a, region);
        click(a, box->x + box->width / 2, box->y + box->height / 2);
        return ::testing::AssertionSuccess();
    }

    const std::vector<std::string> all_titles{"Amber Morning", "Birch Evening", "Cedar Night", "Delta Noon"};
};

TEST_F(QueueJourney, QueuesReordersRemovesKeepsTheOrderAndPlaysThrough) {
    host.add_show("radio", "Journey Radio",
                  {{"r-4", "Amber Morning", 4}, {"r-3", "Birch Evening", 4}, {"r-2", "Cedar Night", 4}, {"r-1", "Delta Noon", 4}});
    App& a = app();
    ASSERT_TRUE(start(a));
    ASSERT_TRUE(subscribe(a, {"radio"}));
    ASSERT_TRUE(click_text(a, "Journey Radio", 30s, sidebar(a)));
    ASSERT_TRUE(wait_for_text(a, "Amber Morning", 30s, list_pane(a)));
    // A first import keeps only the newest episode current: the page's All lists the others.
    press(a, "c");
    ASSERT_TRUE(wait_for_text(a, "Delta Noon", 30s, list_pane(a)));

    // By key: the first row, then two rows down.
    press(a, "l");
    press(a, "q");
    ASSERT_TRUE(wait_until(a, "the first is queued", [&] { return stored_order(a) == std::vector<std::string>{"Amber Morning"}; }));
    press(a, "j");
    press(a, "j");
    press(a, "q");
    ASSERT_TRUE(wait_until(a, "the third is queued", [&] {
        return stored_order(a) == std::vector<std::string>{"Amber Morning", "Cedar Night"};
    }));
    // By mouse: the row clicked, then its Queue button.
    std::optional<Rect> row;
    ASSERT_TRUE(wait_until(a, "the second row is shown", [&] { return (row = find_text(a, "Birch Evening", list_pane(a))).has_value(); }));
    click(a, row->x + row->width / 2, row->y + row->height / 2);
    ASSERT_TRUE(click_word(a, "Queue", {224, row->y - 30, 380, 118}));
    ASSERT_TRUE(wait_until(a, "the second is queued last", [&] {
        return stored_order(a) == std::vector<std::string>{"Amber Morning", "Cedar Night", "Birch Evening"};
    }));
    shot(a, "three-queued");

    // The Queue view lists them in queue order; Up and Down move the selected one.
    press(a, "2");
    ASSERT_TRUE(queue_is(a, {"Amber Morning", "Cedar Night", "Birch Evening"}, "as queued"));
    shot(a, "queue-view");
    ASSERT_TRUE(click_text(a, "Cedar Night", 10s, list_pane(a)));
    ASSERT_TRUE(click_word(a, "Up", detail_top_bar(a)));
    ASSERT_TRUE(queue_is(a, {"Cedar Night", "Amber Morning", "Birch Evening"}, "moved up"));
    shot(a, "moved-up");
    // Up on the first keeps it first.
    ASSERT_TRUE(click_word(a, "Up", detail_top_bar(a)));
    ASSERT_TRUE(queue_is(a, {"Cedar Night", "Amber Morning", "Birch Evening"}, "first stays first"));
    // The buttons leave the keyboard with the detail pane: back to the list, the selection moves
    // by key, and Down moves that entry one place on.
    press(a, "h");
    press(a, "j");
    ASSERT_TRUE(click_word(a, "Down", detail_top_bar(a)));
    ASSERT_TRUE(queue_is(a, {"Cedar Night", "Birch Evening", "Amber Morning"}, "moved down"));
    shot(a, "moved-down");

    // Out of the queue by key: the selected one (still the moved one) goes, the others close up.
    press(a, "q");
    ASSERT_TRUE(queue_is(a, {"Cedar Night", "Birch Evening"}, "one removed"));
    shot(a, "one-removed");
    ASSERT_TRUE(quit(a));
    EXPECT_EQ(library(a).count("SELECT count(*) FROM queue_entries"), 2);

    // The next start keeps the order.
    ASSERT_TRUE(start(a));
    press(a, "2");
    ASSERT_TRUE(queue_is(a, {"Cedar Night", "Birch Evening"}, "after a restart"));
    shot(a, "queue-after-restart");

    // Played through: the first plays to its end, is marked played and leaves the queue, and the
    // next one starts by itself.
    ASSERT_TRUE(click_text(a, "Cedar Night", 10s, list_pane(a)));
    press(a, "Return");
    ASSERT_TRUE(wait_for_text(a, "Cedar Night", 30s, player_bar(a)));
    shot(a, "first-playing");
    ASSERT_TRUE(wait_until(a, "the next queued episode plays", [&] {
        return stored_order(a) == std::vector<std::string>{"Birch Evening"} && shows(a, "Birch Evening", player_bar(a)) &&
               shows(a, "Playing", player_bar(a));
    }));
    EXPECT_EQ(library(a).text("SELECT played FROM episodes WHERE title = 'Cedar Night'"), "1");
    shot(a, "next-playing");
    ASSERT_TRUE(quit(a));
}

} // namespace
} // namespace journeys
