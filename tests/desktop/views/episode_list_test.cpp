/*
 * Checks the episode list at two levels. The first three tests call progress_label, date_text and
 * row_facts directly with tables of plain values, with no window involved. The remaining tests
 * share a fixture that seeds a library, starts the desktop and opens the show's page, then read
 * the drawn node tree back through the harness: row ids, bounds, colours and texts. Those tests
 * change state either inside f.update with cx.notify, or through simulated hovers and clicks, and
 * then compare the Desktop's fields or the tree with what was expected.
 */
#include "desktop/views/episode_list.hpp"

#include "desktop/library/selection.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/desktop_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::PaneFocus;
using desktop::View;
using episode_list::EpisodeProgress;
// Flattens the EpisodeProgress variant into a plain value, so that a table row can name the
// expected alternative and EXPECT_EQ can compare it.
enum class Kind { NotStarted, InProgress, Played };

namespace {

// Sets just the fields that the progress rules and row facts are tested on; callers that need
// another one, such as current, set it on the returned row.
store::EpisodeRow episode(std::int64_t position, std::optional<std::int64_t> duration, bool played = false) {
    store::EpisodeRow r;
    r.id = "e";
    r.position_ms = position;
    r.duration_ms = duration;
    r.played = played;
    return r;
}

} // namespace

// The order of the rules matters: played comes first, then a position of zero or less means not
// started, and only then does the duration choose the wording. Minutes left are rounded up: at
// 90,000 of 3,600,000 ms, 3,510,000 remain, which is 58.5 minutes and reads "59 min left". A
// position past the end is held at the end, so 4,000,000 gives 0 minutes and a fraction of 1.
// Without a positive duration the label gives the elapsed time, rounded down to whole seconds, so
// 999 ms reads "At 0:00".
TEST(EpisodeProgress, FirstRuleThatAppliesDecides) {
    struct Case {
        std::int64_t position;
        std::optional<std::int64_t> duration;
        bool played;
        Kind kind;
        std::string label;
        // Empty when there is no positive duration to divide by. Cases that are not in progress
        // leave it empty too, but there it is not compared.
        std::optional<float> fraction;
    };
    const Case cases[] = {
        {120'000, 3'600'000, true, Kind::Played, "", {}},  // played wins over a position
        {0, 3'600'000, false, Kind::NotStarted, "", {}},
        {-5, 3'600'000, false, Kind::NotStarted, "", {}},
        {90'000, 3'600'000, false, Kind::InProgress, "59 min left", 0.025f},
        {3'540'000, 3'600'000, false, Kind::InProgress, "1 min left", 3'540'000.0f / 3'600'000.0f}, // 60,000 left
        {3'539'999, 3'600'000, false, Kind::InProgress, "2 min left", 3'539'999.0f / 3'600'000.0f}, // 60,001 left
        {3'599'999, 3'600'000, false, Kind::InProgress, "1 min left", 3'599'999.0f / 3'600'000.0f}, // 1 left
        {3'600'000, 3'600'000, false, Kind::InProgress, "0 min left", 1.0f},
        {4'000'000, 3'600'000, false, Kind::InProgress, "0 min left", 1.0f},
        {3'725'000, std::nullopt, false, Kind::InProgress, "At 1:02:05", {}},
        {65'000, std::nullopt, false, Kind::InProgress, "At 1:05", {}},
        {999, std::nullopt, false, Kind::InProgress, "At 0:00", {}},
        {3'599'999, std::nullopt, false, Kind::InProgress, "At 59:59", {}},
        {3'600'000, std::nullopt, false, Kind::InProgress, "At 1:00:00", {}},
        {65'000, 0, false, Kind::InProgress, "At 1:05", {}},  // a duration of 0 counts as none
        {65'000, -10, false, Kind::InProgress, "At 1:05", {}},
    };
    for (const auto& c : cases) {
        const EpisodeProgress p = episode_list::progress_label(episode(c.position, c.duration, c.played));
        // get_if yields null for the other alternatives, so this one pointer both tells the kind
        // and guards the reads of label and fraction below.
        const auto* in_progress = std::get_if<episode_list::InProgress>(&p);
        const Kind kind = in_progress                                     ? Kind::InProgress
                          : std::holds_alternative<episode_list::Played>(p) ? Kind::Played
                                                                            : Kind::NotStarted;
        EXPECT_EQ(kind, c.kind) << c.position;
        if (!in_progress) continue;
        EXPECT_EQ(in_progress->label, c.label) << c.position;
        // Has to be an ASSERT: if only the expected side held a fraction, the dereference below
        // would read an empty optional. A failure here ends the whole test, including the cases
        // still to come.
        ASSERT_EQ(in_progress->fraction.has_value(), c.fraction.has_value()) << c.position;
        if (c.fraction) {
            EXPECT_FLOAT_EQ(*in_progress->fraction, *c.fraction) << c.position;
        }
    }
}

// The cut is counted in bytes, but must not split a UTF-8 character. In the fourth case nine ASCII
// bytes come before a two-byte character, so byte 10 is only its first half and there is no date.
// In the fifth, eight ASCII bytes and the two-byte character make exactly ten, and the text is
// kept although it is no real date: the content is not checked.
TEST(EpisodeRowFacts, DateIsTheFirstTenBytesOnACharacterBoundary) {
    struct Case {
        std::optional<std::string> published;
        std::optional<std::string> date;
    };
    const Case cases[] = {
        {"2024-05-01T08:00:00Z", "2024-05-01"},
        {"2024-05-01", "2024-05-01"},
        {"2024-05", std::nullopt},
        {"2024-05-0\xc3\xa9T08", std::nullopt}, // the 10th and 11th bytes are one character
        {"2024-05-\xc3\xa9T08", "2024-05-\xc3\xa9"}, // a character that ends at byte 10
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(episode_list::date_text(c.published), c.date) << c.published.value_or("none");
}

// Dimming follows from being played or no longer current, while the new mark needs an episode that
// is current, unplayed and at position 0. The cloud and the download icon exclude each other, and
// a preview turns off all five marks, even for a played and downloaded episode.
TEST(EpisodeRowFacts, MarksFollowProgressCurrentDownloadAndPreview) {
    struct Case {
        bool played;
        bool current;
        std::int64_t position;
        bool downloaded;
        bool preview;
        bool dimmed, is_new, check, cloud, shows_download;
    };
    const Case cases[] = {
        // played, current, position, downloaded, preview -> dimmed, new, check, cloud, download icon
        {false, true, 0, false, false, false, true, false, true, false},
        {false, true, 0, true, false, false, true, false, false, true},
        {false, false, 0, false, false, true, false, false, true, false},  // archived, never started
        {true, true, 0, false, false, true, false, true, true, false},     // played is dimmed
        {true, false, 5'000, true, false, true, false, true, false, true},  // played and archived
        {false, true, 5'000, false, false, false, false, false, true, false}, // in progress
        {true, false, 5'000, true, true, false, false, false, false, false},  // a preview shows none
    };
    for (const auto& c : cases) {
        // The duration is the same hour throughout, so a position of 5,000 is well inside the
        // episode and just the columns of the table vary.
        store::EpisodeRow r = episode(c.position, 3'600'000, c.played);
        r.current = c.current;
        const auto f = episode_list::row_facts(r, c.downloaded, c.preview);
        EXPECT_EQ(f.dimmed, c.dimmed);
        EXPECT_EQ(f.is_new, c.is_new);
        EXPECT_EQ(f.played_check, c.check);
        EXPECT_EQ(f.cloud, c.cloud);
        EXPECT_EQ(f.downloaded, c.shows_download);
    }
    // Durations are cut to whole seconds, not rounded: 59,999 ms stays "0:59". Zero and negative
    // values give no text, just like a missing duration. The first entry spells out the pair type
    // because the list's type is deduced from it.
    const auto durations = {std::pair<std::optional<std::int64_t>, std::optional<std::string>>{59'999, "0:59"},
                            {3'600'000, "1:00:00"},
                            {0, std::nullopt},
                            {-1, std::nullopt},
                            {std::nullopt, std::nullopt}};
    for (const auto& [duration, text] : durations)
        EXPECT_EQ(episode_list::row_facts(episode(0, duration), false, false).duration, text);
}

namespace {

// A library of one show with `n` episodes, newest first: e0 published last.
void seed(desktop::testing::DesktopFixture& f, int n) {
    // The id s1 is the one the tests later hand to show_view, and the title is the text they
    // search for in a row.
    f.exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('s1', 'https://feeds.example/1', 'The Show')");
    for (int i = 0; i < n; ++i) {
        f.exec("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, duration_ms, summary) "
               "VALUES ('e" + std::to_string(i) + "', 's1', 'p" + std::to_string(i) + "', 'Episode " + std::to_string(i) +
               "', 'https://cdn.example/" + std::to_string(i) + ".mp3', '2024-01-" + (i < 9 ? "0" : "") +
               std::to_string(28 - i % 28) + "T00:00:00Z', 1800000, 'A summary')");
    }
}

// Google Test builds a new fixture object for each test, so the library, window and selection of
// one test do not carry over to the next. Opening the show is a separate call and not part of
// SetUp, which lets a test seed different episodes before it starts the desktop.
class EpisodeRows : public ::testing::Test {
protected:
    void open_show() {
        seed(f, 40);
        f.start();
        f.update([](Desktop& d, DesktopCx& cx) {
            desktop::show_view(d, View::Sources, std::string("s1"), cx);
            // The filter has to be off before the rebuild, as the list is built from the state at
            // that moment. The selection is cleared last, so that tests begin with no row
            // selected.
            d.current_only = false;
            desktop::rebuild_episode_list(d);
            d.selected_episode.reset();
            cx.notify();
        });
    }
    // Keeps the row ids, an "e" followed by a number, and drops hyphenated ids that also begin
    // with "e". The order of the children is preserved, because callers compare the first and last
    // id with the list.
    std::vector<std::string> row_ids() {
        std::vector<std::string> ids;
        for (const auto& id : f.h().child_ids("episode-list"))
            if (id.rfind("e", 0) == 0 && id.find('-') == std::string::npos) ids.push_back(id);
        return ids;
    }
    desktop::testing::DesktopFixture f;
};

} // namespace

TEST_F(EpisodeRows, OnlyTheVisibleRowsAreBuilt) {
    open_show();
    ASSERT_EQ(f.d().episode_list.size(), 40u);
    ASSERT_TRUE(f.h().exists("episode-list"));
    const ui::Rect list = f.h().bounds("episode-list");
    // Rounded up because a row that is partly in view is built as well: a list 600 high with rows
    // of 118 holds 5.08 rows, so 6 are expected.
    const auto visible = static_cast<std::size_t>(std::ceil(list.height / f.d().theme.episode_row_height));
    auto ids = row_ids();
    ASSERT_EQ(ids.size(), visible);
    EXPECT_EQ(ids.front(), f.d().episode_list[0].id);
    EXPECT_EQ(f.h().bounds(ids.front()).height, 118);

    // Scrolled to the end: the last rows, the last one included.
    f.d().episode_list_scroll.scroll_to_item(39);
    // The scroll position was changed directly, without a notify, so a frame is drawn before the
    // children are read again.
    f.h().draw();
    ids = row_ids();
    ASSERT_FALSE(ids.empty());
    // Away from the top, a row can be cut at both ends of the list, which allows one row more than
    // the count at the top.
    EXPECT_LE(ids.size(), visible + 1);
    EXPECT_EQ(ids.back(), f.d().episode_list[39].id);
    const auto [first, last] = f.d().episode_list_scroll.visible_range();
    // The range is half-open: 40 is one past the last index, 39, so the difference of the two ends
    // is the number of rows built.
    EXPECT_EQ(last, 40u);
    EXPECT_EQ(last - first, ids.size());
}

TEST_F(EpisodeRows, RowsAreBuiltForTheRangeInOrder) {
    open_show();
    desktop::views::RenderCx rc{f.h().window(), f.view().downgrade()};
    // Calls the row builder directly, without scrolling. Its range is half-open too: 3 to 3 is
    // empty, and 37 to 40 gives the rows 37, 38 and 39.
    EXPECT_TRUE(episode_list::render_rows(3, 3, f.d(), rc).empty());
    auto rows = episode_list::render_rows(37, 40, f.d(), rc);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].node()->id, f.d().episode_list[37].id);
    EXPECT_EQ(rows[2].node()->id, f.d().episode_list[39].id);
}

TEST_F(EpisodeRows, SelectedRowShowsTheTintAndTheFocusBar) {
    open_show();
    const auto& t = f.d().theme;
    const std::string id = f.d().episode_list[1].id;
    f.update([&](Desktop& d, DesktopCx& cx) {
        d.selected_episode = id;
        d.focus_pane = PaneFocus::List;
        cx.notify();
    });
    EXPECT_EQ(f.h().background(id), theme::rgba_of(t.accent_tint));
    // A second row is checked in the same state, so a tint applied to the whole list would fail
    // here.
    EXPECT_EQ(f.h().background(f.d().episode_list[0].id), theme::rgba_of(t.background));
    // Only an exact id selects: the same id in another case selects nothing.
    f.update([&](Desktop& d, DesktopCx& cx) {
        d.selected_episode = "E1";
        cx.notify();
    });
    EXPECT_EQ(f.h().background(id), theme::rgba_of(t.background));
}

TEST_F(EpisodeRows, ShowTitleLineOnlyOutsideAShowPage) {
    open_show();
    const std::string id = f.d().episode_list[0].id;
    // The seeded episode titles and summaries do not contain "The Show", so finding it in a row's
    // text means that the show-title line was drawn.
    EXPECT_EQ(f.h().text(id).find("The Show"), std::string::npos);
    f.update([](Desktop& d, DesktopCx& cx) {
        d.view = View::Queue;
        cx.notify();
    });
    // The list still holds the show page's rows: a Queue row shows its show's title.
    EXPECT_NE(f.h().text(id).find("The Show"), std::string::npos);
}

TEST_F(EpisodeRows, ClickSelectsAndFocusesByWidth) {
    open_show();
    const std::string id = f.d().episode_list[2].id;
    // Starts the focus in another pane, so that finding it on the list afterwards proves that the
    // click moved it.
    f.update([](Desktop& d, DesktopCx&) { d.focus_pane = PaneFocus::Sidebar; });
    f.h().click(id);
    EXPECT_EQ(f.d().selected_episode, id);
    EXPECT_EQ(f.d().focus_pane, PaneFocus::List);
    EXPECT_FALSE(f.d().compact_detail_open);
    EXPECT_TRUE(f.h().window().focus_contains(f.d().focus) || f.d().focus.is_focused(f.h().window()));

    // Narrower than 860: the detail pane takes the list's place and the focus.
    f.h().window().set_viewport_size({800, 700});
    // Lays the window out at the new width before the click, which then lands on a row of the
    // narrow layout. A different row is clicked this time, so the selection has to change again.
    f.h().draw();
    const std::string other = f.d().episode_list[0].id;
    f.h().click(other);
    EXPECT_EQ(f.d().selected_episode, other);
    EXPECT_TRUE(f.d().compact_detail_open);
    EXPECT_EQ(f.d().focus_pane, PaneFocus::Detail);
}

TEST_F(EpisodeRows, PlayButtonSelectsAndPlaysWithoutTheRowClick) {
    open_show();
    // The narrow width is what makes this test tell the two clicks apart: here a click on the row
    // itself would open the detail pane and move the focus to it.
    f.h().window().set_viewport_size({800, 700});
    f.h().draw();
    // Every row's buttons share their ids; the first row's are found first.
    const std::string id = f.d().episode_list[0].id;
    // Looks the button up again on each call, so it reports the state after the latest hover. The
    // hidden flag sits two levels above the button.
    auto buttons_hidden = [&] { return f.h().get("row-play").parent->parent->style.hidden; };
    EXPECT_TRUE(buttons_hidden());
    f.h().hover(id);
    ASSERT_FALSE(buttons_hidden());
    f.h().click("row-play");
    EXPECT_EQ(f.d().selected_episode, id);
    EXPECT_EQ(f.d().focus_pane, PaneFocus::List);
    EXPECT_FALSE(f.d().compact_detail_open); // the row's own click did not run
    // Other kinds of command may be sent along with the play, so only Play commands are collected,
    // and exactly one is required.
    std::vector<player::PlayerCommand> plays;
    for (auto& c : f.player_commands())
        if (c.kind == player::PlayerCommand::Kind::Play) plays.push_back(std::move(c));
    ASSERT_EQ(plays.size(), 1u);
    ASSERT_TRUE(plays[0].row);
    EXPECT_EQ(plays[0].row->id, id);
}

TEST_F(EpisodeRows, QueueButtonTogglesTheQueue) {
    open_show();
    const std::string id = f.d().episode_list[0].id;
    f.h().hover(id);
    f.h().click("row-queue");
    EXPECT_EQ(f.d().selected_episode, id);
    // Comparing the whole vector also shows that the episode was queued once and nothing else with
    // it. The second click on the same button must take it out again.
    EXPECT_EQ(f.d().queue_ids, std::vector<std::string>{id});
    f.h().hover(id);
    EXPECT_NE(f.h().text(id).find("Queued"), std::string::npos);
    f.h().click("row-queue");
    EXPECT_TRUE(f.d().queue_ids.empty());
}

TEST_F(EpisodeRows, TheSummaryEndsBeforeTheButtonsWhileTheyShow) {
    seed(f, 3);
    // The seeded 'A summary' would fit on one short line and never reach the buttons. These texts
    // are long enough to be cut, and the longer title serves the check at the end of the test.
    f.exec("UPDATE episodes SET summary = 'We talk about what changed this week, answer your letters and look at what "
           "comes next, with plenty of detours along the way and a few more words besides.', "
           "title = title || ': a conversation with a working scientist about the smallest particles'");
    f.start();
    f.h().window().set_viewport_size({1220, 800});
    f.update([](Desktop& d, DesktopCx& cx) {
        desktop::show_view(d, View::Sources, std::string("s1"), cx);
        d.current_only = false;
        desktop::rebuild_episode_list(d);
        d.selected_episode = d.episode_list[1].id;
        cx.notify();
    });
    // The summary of a row: the second child of its text column; its widest line's right edge.
    auto summary_of = [&](const std::string& id) -> const ui::Node& {
        // This path follows the row's layout: first child, then its text column, then the summary.
        // A change to the nesting of a row has to be repeated in these helpers.
        const ui::Node& column = *f.h().get(id).children.at(0)->children.at(1);
        return *column.children.at(1);
    };
    auto text_right = [&](const std::string& id) {
        const ui::Node& box = summary_of(id);
        const ui::Node& text = *box.children.at(0);
        // The block's width is measured from the text's own left edge, so the node's x is added to
        // make it comparable with the position of the buttons.
        return text.bounds.x + text.block->width;
    };
    auto last_line = [&](const std::string& id) {
        const ui::Node& text = *summary_of(id).children.at(0);
        return text.block->lines.back().line->text;
    };
    // Where the buttons' backing begins in a row.
    auto buttons_left = [&](const std::string& id) {
        const ui::Node& buttons = *f.h().get(id).children.at(1);
        return buttons.children.at(0)->bounds.x;
    };
    const auto& list = f.d().episode_list;
    // Three rows for the three states: untouched, selected and under the pointer.
    const std::string plain = list[0].id, selected = list[1].id, hovered = list[2].id;

    // A row with its buttons hidden runs its summary across the column.
    const float full_right = text_right(plain);
    // The rows share one column, so the selected row's buttons can stand in for the edge that this
    // row's hidden buttons would have.
    EXPECT_GT(full_right, buttons_left(selected));
    // The selected row always shows them: its two lines stop short of them and the text ends in "…".
    EXPECT_LE(text_right(selected), buttons_left(selected));
    EXPECT_TRUE(last_line(selected).ends_with("\u2026")) << last_line(selected);
    // A hovered row narrows its summary while the pointer is over it, and only then.
    f.h().hover(hovered);
    EXPECT_LE(text_right(hovered), buttons_left(hovered));
    EXPECT_TRUE(last_line(hovered).ends_with("\u2026"));
    // Hovering one row must not lay out another one differently; the small tolerance is for
    // floating-point layout.
    EXPECT_NEAR(text_right(plain), full_right, 0.01);
    // Moving the pointer to another row is what ends the hover; the summary must then run past the
    // edge of the buttons again.
    f.h().hover(plain);
    EXPECT_GT(text_right(hovered), buttons_left(selected));

    // Under a show-title line the title comes down beside the buttons as well: it ends before them.
    f.update([](Desktop& d, DesktopCx& cx) {
        d.view = View::Queue;
        cx.notify();
    });
    auto title_right = [&](const std::string& id) {
        const ui::Node& column = *f.h().get(id).children.at(0)->children.at(1);
        // With the show-title line present, the column's second child holds the title, so the path
        // differs from the one used for the summary above.
        const ui::Node& title = *column.children.at(1)->children.back()->children.at(0);
        return title.bounds.x + title.block->width;
    };
    EXPECT_LE(title_right(selected), buttons_left(selected));
    EXPECT_GT(title_right(plain), buttons_left(selected));
}
