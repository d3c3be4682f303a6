// What the window draws of the texts a feed supplies: control characters and direction
// overrides never reach the screen, and a title of a megabyte is drawn from its start at the
// cost of what its box shows. What the library stores stays as the feed sent it.

#include "base/unicode.hpp"
#include "desktop/detail_seed.hpp"
#include "desktop/library/show_view.hpp"
#include "core/store/episodes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::View;
using desktop::testing::DesktopFixture;
namespace seed = desktop::testing;

// The places a show's and an episode's titles are drawn on its page with the episode selected
// and playing.
const std::vector<std::string> title_places = {"sidebar-show-s", "show-header", "e1", "selected-title", "selected-show",
                                               "player-title", "player-state"};

// Opens the show page with its episode selected and playing.
void open_and_play(DesktopFixture& f, const std::string& episode_title) {
    f.update([](Desktop& d, DesktopCx& cx) {
        desktop::show_view(d, View::Sources, "s", cx);
        d.selected_episode = "e1";
        cx.notify();
    });
    f.publish(seed::playing("e1", episode_title, 1000));
    f.poll();
}

// Whether a drawn text holds a character that must not be drawn (the line feeds that join the
// element's lines in the harness aside).
bool holds_raw_characters(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b < 0x20 && b != '\n') || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F)
            return true; // C1
        for (std::string_view f : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"})
            if (s.substr(i).starts_with(f)) return true;
    }
    return false;
}

// Whether a drawn text holds a noncharacter: U+FDD0–U+FDEF, or the last two code points of a plane.
bool holds_noncharacters(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        const char32_t c = base::unicode::decode_at(s, pos);
        if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFF) == 0xFFFE || (c & 0xFFFF) == 0xFFFF) return true;
    }
    return false;
}

} // namespace

TEST(FeedTexts, ControlsAndDirectionOverridesAreNotDrawnAndStayStored) {
    DesktopFixture f;
    // "Night Owls" with a bell, an escape and a right-to-left override in front of "sdrawkcab";
    // the episode with C1 controls and a left-to-right override; the author with embeddings.
    f.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
          ('s', 'https://show.example/feed', 'Night' || char(7) || ' Owls' || char(27) || ' ' || char(0x202E) || 'sdrawkcab',
           '', char(0x202B) || 'Ada' || char(0x202C));
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, duration_ms, published_at,
                              show_notes, summary, played, current) VALUES
          ('e1', 's', '1', 'Part' || char(0x85) || 'one' || char(0x9B) || char(0x202D) || ' of two' || char(0x2069),
           'https://show.example/1.mp3', 3600000, '2024-03-01T06:00:00+00:00', '', '', 0, 1);
    )sql");
    f.start();
    open_and_play(f, "Part\u0085one\u009B\u202D of two\u2069");
    auto& h = f.h();
    for (const std::string& id : title_places) {
        const std::string drawn = h.text(id);
        EXPECT_FALSE(holds_raw_characters(drawn)) << id << ": " << drawn;
    }
    EXPECT_EQ(h.text("selected-title"), "Part one of two");
    EXPECT_EQ(h.text("selected-show"), "Night Owls sdrawkcab");
    EXPECT_EQ(h.text("player-title"), "Part one of two");
    EXPECT_NE(h.text("sidebar-show-s").find("Night Owls sdrawkcab"), std::string::npos);
    EXPECT_NE(h.text("show-header").find("Ada"), std::string::npos);

    // The library keeps the titles as the feed sent them.
    ASSERT_FALSE(f.d().subscriptions.empty());
    EXPECT_EQ(f.d().subscriptions.front().title, "Night\x07 Owls\x1B \u202Esdrawkcab");
    EXPECT_EQ(f.d().subscriptions.front().author, "\u202B" "Ada\u202C");
}

TEST(FeedTexts, AShowWithAMegabyteTitleIsDrawnFromItsStartAtTheCostOfItsBoxes) {
    DesktopFixture f;
    // A show title and an episode title of a megabyte of "T" each.
    f.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
          ('s', 'https://show.example/feed', replace(hex(zeroblob(524288)), '0', 'T'), '', 'Ada');
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, duration_ms, published_at,
                              show_notes, summary, played, current) VALUES
          ('e1', 's', '1', replace(hex(zeroblob(524288)), '0', 'E'), 'https://show.example/1.mp3', 3600000,
           '2024-03-01T06:00:00+00:00', '', '', 0, 1);
    )sql");
    f.start();
    open_and_play(f, std::string(1 << 20, 'E'));
    ASSERT_EQ(f.d().subscriptions.front().title.size(), 1u << 20) << "stored whole";

    auto& h = f.h();
    const ui::Rect window{0, 0, h.window().viewport_size().width, h.window().viewport_size().height};
    for (const std::string& id : title_places) {
        SCOPED_TRACE(id);
        const std::string drawn = h.text(id);
        // Each place shows the title's start and ends it with "…" where its box ends.
        const char letter = id == "e1" || id == "selected-title" || id == "player-title" ? 'E' : 'T';
        EXPECT_NE(drawn.find(std::string(8, letter)), std::string::npos) << drawn.substr(0, 60);
        EXPECT_NE(drawn.find("\u2026"), std::string::npos) << drawn.substr(0, 60);
        EXPECT_LT(drawn.size(), 8u * 1024);
        const ui::Rect b = h.bounds(id);
        EXPECT_LE(b.right(), window.right() + 0.5f);
    }
    // Nothing handed to the shaper came near the megabyte: a few boxes' worth at a time.
    EXPECT_LT(h.app().text_system().longest_shaped, 16u * 1024);

    // The window goes on answering: another frame, and a key, are laid out from the caches.
    const auto layouts = h.app().text_system().layout_calls;
    h.window().refresh();
    h.settle();
    EXPECT_EQ(h.app().text_system().layout_calls, layouts);
    h.key("j");
    EXPECT_TRUE(h.exists("e1"));
}

TEST(FeedTexts, NotesAreDrawnCleanedFromTheFirstFrameThatShowsThem) {
    DesktopFixture f;
    // An override that would turn "0.99" into "99.0", a bell and an escape before a timestamp,
    // an embedding and a line separator inside a paragraph.
    f.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
          ('s', 'https://show.example/feed', 'Night Owls', '', 'Ada');
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, duration_ms, published_at,
                              show_notes, summary, played, current) VALUES
          ('e1', 's', '1', 'Part one', 'https://show.example/1.mp3', 3600000, '2024-03-01T06:00:00+00:00',
           '<p>Price: ' || char(0x202E) || '0.99</p><p>Bell' || char(7) || ' and escape' || char(27) || ' at 12:34</p>' ||
           '<p><a href="https://example.com/a">' || char(0x202B) || 'Ada' || char(0x202C) || '</a> one' ||
           char(0x2028) || 'two</p>', '', 0, 1);
    )sql");
    f.start();
    f.update([](Desktop& d, DesktopCx& cx) {
        desktop::show_view(d, View::Sources, "s", cx);
        d.selected_episode = "e1";
        cx.notify();
    });
    auto& h = f.h();
    const std::string shown = h.text("episode-detail");
    EXPECT_NE(shown.find("Price: 0.99"), std::string::npos) << shown;
    EXPECT_EQ(h.text("notes-e1-1"), "Bell and escape at 12:34");
    EXPECT_EQ(h.text("notes-e1-2"), "Ada one two");
    EXPECT_FALSE(holds_raw_characters(shown)) << shown;

    // The clickable ranges are those of the text drawn: the timestamp and the link.
    const auto notes = f.d().detail.notes.find("e1", 3600000);
    ASSERT_NE(notes, nullptr);
    ASSERT_EQ(notes->lines.size(), 3u);
    ASSERT_EQ(notes->lines[1].ranges.size(), 1u);
    const auto [from, to] = notes->lines[1].ranges[0];
    EXPECT_EQ(notes->lines[1].text.substr(from, to - from), "12:34");
    ASSERT_EQ(notes->lines[2].ranges.size(), 1u);
    EXPECT_EQ(notes->lines[2].ranges[0], (std::pair<std::size_t, std::size_t>{0, 3}));

    // The library keeps the notes as the feed sent them.
    auto stored = store::episode_notes(f.d().store, "e1");
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->find("\u202E0.99"), std::string::npos);
}

// Noncharacters have no glyph in any font and would be drawn as boxes: they go from titles and
// notes as controls do. Private-use characters stay, for a font may draw them.
TEST(FeedTexts, NoncharactersAreNotDrawnAndPrivateUseCharactersStay) {
    DesktopFixture f;
    f.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
          ('s', 'https://show.example/feed', 'Night' || char(0xFDD0) || ' Owls' || char(0xFFFF), '',
           'Ada' || char(0x10FFFE));
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, duration_ms, published_at,
                              show_notes, summary, played, current) VALUES
          ('e1', 's', '1', 'Part' || char(0xFFFE) || ' one ' || char(0xE000), 'https://show.example/1.mp3', 3600000,
           '2024-03-01T06:00:00+00:00',
           '<p>Bring' || char(0x1FFFF) || ' a torch' || char(0xFDEF) || ' ' || char(0xF8FF) || '</p>' ||
           '<p>At 12:34' || char(0x10FFFF) || ' the owls ' || char(0x100000) || '</p>', '', 0, 1);
    )sql");
    f.start();
    open_and_play(f, "Part\uFFFE one \uE000");
    auto& h = f.h();
    for (const std::string& id : title_places) {
        const std::string drawn = h.text(id);
        EXPECT_FALSE(holds_noncharacters(drawn)) << id << ": " << drawn;
    }
    EXPECT_EQ(h.text("selected-title"), "Part one \uE000");
    EXPECT_EQ(h.text("selected-show"), "Night Owls");
    EXPECT_EQ(h.text("player-title"), "Part one \uE000");
    EXPECT_NE(h.text("show-header").find("Ada"), std::string::npos);
    EXPECT_FALSE(holds_noncharacters(h.text("episode-detail"))) << h.text("episode-detail");
    EXPECT_NE(h.text("episode-detail").find("\nBring a torch \uF8FF\n"), std::string::npos);
    EXPECT_EQ(h.text("notes-e1-1"), "At 12:34 the owls \U00100000");
    ASSERT_FALSE(f.d().subscriptions.empty());
    EXPECT_EQ(f.d().subscriptions.front().title, "Night\uFDD0 Owls\uFFFF") << "stored as the feed sent it";
}
