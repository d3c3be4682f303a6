/*
 * Checks what the command palette lists for a typed query, in which order, and how each entry is
 * drawn as a row. Most tests fill a small fixture, turn it into a set of sources for one query,
 * run the palette on it and reduce the entries to short tags, so that a whole ordering compares as
 * a list of strings. Others count how often show titles are lower-cased, cut oversized titles, or
 * hold the README against the command and theme tables. Kept titles belong to the show list they
 * were last refreshed from, so tests that change the list either refresh them or check the stale
 * case on purpose.
 */
#include "desktop/shell/palette_items.hpp"

#include "desktop/library/sidebar_groups.hpp"
#include "support/readme.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using palette::PaletteItem;
using palette::PaletteSources;

namespace {

// Sets only the three fields the palette tests compare. The author may stay empty, which is a case
// of its own for the row's label.
store::SubscriptionSummary show(std::string id, std::string title, std::string author = "") {
    store::SubscriptionSummary s;
    s.id = std::move(id);
    s.title = std::move(title);
    s.author = std::move(author);
    return s;
}

// The hit's show title matters only to the row's label; the ordering tests identify a hit by its
// episode id, so they leave the default in place.
library_search::LibrarySearchHit hit(std::string id, std::string title, std::string show_title = "Some Show") {
    library_search::LibrarySearchHit h;
    h.episode.id = std::move(id);
    h.episode.title = std::move(title);
    h.episode.show_title = std::move(show_title);
    return h;
}

// One short word per entry, so a failing order reads at a glance: "show:Tech Talk",
// "cmd:29", "episode:e1", "library:Home", "new-library", "theme:Nord", "timer:5 minutes",
// "directory:abc".
std::string tag(const PaletteItem& item) {
    // For each kind the branches of the other kinds are discarded at compile time, which lets
    // every branch use fields that only its own kind has. A new kind of item needs a branch of its
    // own here.
    return std::visit(
        [](const auto& k) -> std::string {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, PaletteItem::Command>) return "cmd:" + std::to_string(static_cast<int>(k.id));
            if constexpr (std::is_same_v<K, PaletteItem::Show>) return "show:" + k.title;
            if constexpr (std::is_same_v<K, PaletteItem::Episode>) return "episode:" + k.hit.episode.id;
            if constexpr (std::is_same_v<K, PaletteItem::DirectorySearch>) return "directory:" + k.query;
            // Drops the 16 characters of "Switch library: ", so "Switch library: Home" becomes
            // "library:Home". Changing that wording in the palette shifts the cut, and a label
            // shorter than 16 characters makes substr throw.
            if constexpr (std::is_same_v<K, PaletteItem::Library>) return "library:" + k.label.substr(16);
            if constexpr (std::is_same_v<K, PaletteItem::NewLibrary>) return "new-library";
            // Drops the 7 characters of "Theme: ", with the same dependence on the label's
            // wording.
            if constexpr (std::is_same_v<K, PaletteItem::Theme>) return "theme:" + k.label.substr(7);
            // Drops the 13 characters of "Sleep timer: ", so "Sleep timer: Off" becomes
            // "timer:Off".
            if constexpr (std::is_same_v<K, PaletteItem::SleepTimer>) return "timer:" + k.label.substr(13);
        },
        item.kind);
}

std::vector<std::string> tags(const std::vector<PaletteItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(tag(i));
    return out;
}

// A library of three shows, two local libraries and one that only the account has.
struct Fixture {
    // The titles are chosen by how they match: "tech" begins the first and sits inside the third,
    // so rank and list order can both be observed, while "sleep" is found only in the second.
    std::vector<store::SubscriptionSummary> shows{show("s1", "Tech Talk", "Ada"), show("s2", "The Daily Sleep"),
                                                  show("s3", "Morning Tech")};
    palette::ShowTitles titles;
    libraries::LibraryRegistry registry;
    std::vector<library_search::LibrarySearchHit> hits;

    // The titles are refreshed from the shows already initialised above. A test that edits the
    // shows afterwards works with stale titles until it refreshes them itself.
    Fixture() {
        titles.refresh(shows);
        registry.libraries.push_back({.id = "l1", .name = "Home"});
        registry.libraries.push_back({.id = "l2", .name = "Work"});
        registry.server_only.push_back({"l3", "Car"});
    }
    // The result points at this fixture's titles and registry, so the fixture must outlive it.
    // Changes to the shows or hits belong before this call, since both are handed over here.
    PaletteSources sources(std::string_view query) const {
        PaletteSources s;
        s.query = query;
        s.shows = shows;
        s.titles = &titles;
        s.hits = hits;
        s.registry = &registry;
        return s;
    }
};

// Keeps the order of the tags, so the result can be compared with the command table's own order.
std::vector<std::string> commands_of(const std::vector<std::string>& t) {
    std::vector<std::string> out;
    for (const auto& s : t)
        if (s.starts_with("cmd:")) out.push_back(s);
    return out;
}

} // namespace

// Rank 0 means the text begins with the query and 1 that it occurs further in; no value means no
// match. An empty query is a prefix of everything. Only the text is lowered, accented letters
// included, so callers must pass a query already in lower case: "Queue" finds nothing in "Go to
// Queue".
TEST(PaletteMatching, PrefixThenSubstringOnTheLowerCasedText) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view query;
        std::optional<std::uint8_t> rank;
    };
    const Case cases[] = {
        {"empty query", "Anything", "", 0},
        {"prefix", "Go to Queue", "go to", 0},
        {"substring", "Go to Queue", "queue", 1},
        {"upper case text", "ÉCOUTE", "écou", 0},
        {"no match", "Go to Queue", "saved", std::nullopt},
        {"query is not lowered here", "Go to Queue", "Queue", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(palette::text_matches(c.text, c.query), c.rank) << c.name;
}

// The query is two blanks, which must count as empty once trimmed.
TEST(PaletteItems, EmptyQueryListsShowsCommandsAndLibraries) {
    Fixture f;
    auto t = tags(palette::palette_items(f.sources("  ")));
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ((std::vector<std::string>(t.begin(), t.begin() + 3)),
              (std::vector<std::string>{"show:Tech Talk", "show:The Daily Sleep", "show:Morning Tech"}));
    // The table order, without the duplicate bindings, Escape, the palette's own keys and, with
    // no offer, Continue here.
    std::vector<std::string> expected_commands;
    // Expected commands are derived from the table, so reordering its rows needs no change here.
    // Skipping goes by id and therefore drops every row that carries one of these ids.
    for (const auto& row : commands::SHORTCUT_TABLE) {
        const int id = static_cast<int>(row.id);
        if (id == 4 || id == 6 || id == 28 || id == 30 || id == 36 || id == 37 || id == 39 || id == 47)
            continue;
        expected_commands.push_back("cmd:" + std::to_string(static_cast<int>(row.id)));
    }
    EXPECT_EQ(commands_of(t), expected_commands);
    // The loop above would follow a new table row silently; the fixed number makes such an
    // addition a deliberate change in this test.
    EXPECT_EQ(expected_commands.size(), 43u);
    EXPECT_EQ((std::vector<std::string>(t.end() - 4, t.end())),
              (std::vector<std::string>{"library:Home", "library:Work", "library:Car", "new-library"}));
    // The sum leaves no room for a theme or a directory search, so these appear only once
    // something has been typed.
    EXPECT_EQ(t.size(), 3u + 43u + 4u);

    // An offer from another device brings in one more command, 43 + 1 = 44.
    auto with_offer = f.sources("");
    with_offer.handoff_offer = true;
    EXPECT_EQ(commands_of(tags(palette::palette_items(with_offer))).size(), 44u);
}

// A command can match through its group when its description does not contain the query. "Increase
// playback speed" contains the word and gets rank 1, while "Download the playing episode" is found
// through its group and gets rank 2; rank 0 would need a description that begins with it.
TEST(PaletteItems, CommandsRankByDescriptionThenGroup) {
    Fixture f;
    auto items = palette::palette_items(f.sources("playback"));
    std::vector<int> ranks;
    std::vector<std::string> descriptions;
    for (const auto& item : items) {
        if (auto* c = std::get_if<PaletteItem::Command>(&item.kind)) {
            ranks.push_back(c->rank);
            descriptions.push_back(c->description);
        }
    }
    // No description begins with "playback": the two that contain it come first, then the group.
    ASSERT_GE(descriptions.size(), 4u);
    EXPECT_EQ(descriptions[0], "Decrease playback speed");
    EXPECT_EQ(descriptions[1], "Increase playback speed");
    EXPECT_EQ(descriptions[2], "Level speech volume: turn on");
    EXPECT_EQ(descriptions[3], "Download the playing episode");
    // Ranks must not fall along the list. With 1 at the front and 2 at the back, both ways of
    // matching are known to be present.
    EXPECT_TRUE(std::is_sorted(ranks.begin(), ranks.end()));
    EXPECT_EQ(ranks.front(), 1);
    EXPECT_EQ(ranks.back(), 2);
    EXPECT_EQ(std::count(descriptions.begin(), descriptions.end(), "Continue here"), 0) << "no offer";
}

// An entry whose label equals the trimmed query, ignoring case, moves ahead of its section. For
// "TECH" the episode titled "Tech" passes the shows; then "Tech Talk" comes as a prefix match,
// "Morning Tech" as a substring match, and the remaining episode last.
TEST(PaletteItems, ExactLabelsComeFirstInTheirOrder) {
    struct Case {
        const char* name;
        std::string query;
        std::vector<std::string> front;
    };
    Fixture f;
    f.shows.push_back(show("s4", "Pause / resume"));
    f.shows.push_back(show("s5", " Spaced "));
    f.titles.refresh(f.shows);
    // Hits are listed as handed in, without matching them against the query again: "spaced" below
    // still yields e1, whose title is "Morning Tech".
    f.hits = {hit("e1", "Morning Tech"), hit("e2", "Tech")};
    f.shows.push_back(show("s6", "Queue"));
    // Refreshed after the last show is added, so that the kept titles cover the whole list the
    // cases run on.
    f.titles.refresh(f.shows);
    const Case cases[] = {
        {"show title in another case", "  MORNING tech ", {"show:Morning Tech", "episode:e1", "episode:e2"}},
        {"episode ahead of ranked shows", "TECH", {"episode:e2", "show:Tech Talk", "show:Morning Tech", "episode:e1"}},
        {"show ahead of commands", "queue", {"show:Queue", "cmd:11", "cmd:19"}},
        // Both exact: the command before the show, as they were collected.
        {"command and show", "pause / resume", {"cmd:10", "show:Pause / resume"}},
        // A label with blanks around it is not the query.
        {"label with blanks", "spaced", {"show: Spaced ", "episode:e1"}},
    };
    for (const auto& c : cases) {
        auto t = tags(palette::palette_items(f.sources(c.query)));
        // The length is checked first because the next line builds a range of that many elements
        // from the start of the list.
        ASSERT_GE(t.size(), c.front.size()) << c.name;
        EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + static_cast<long>(c.front.size())), c.front) << c.name;
    }
}

// With text typed, the sections run commands, shows, episodes, sleep timers and finally the
// directory search, which receives the trimmed query.
TEST(PaletteItems, QueryListsEverySectionInItsPlaceAndTheDirectoryLast) {
    Fixture f;
    f.hits = {hit("e1", "Sleep better")};
    auto src = f.sources("  sleep  ");
    // Sleep timer entries are offered only with an episode ready; without this the seven timer
    // entries expected below would be absent.
    src.episode_ready = true;
    EXPECT_EQ(tags(palette::palette_items(src)),
              (std::vector<std::string>{"cmd:50", "show:The Daily Sleep", "episode:e1", "timer:5 minutes",
                                        "timer:10 minutes", "timer:15 minutes", "timer:30 minutes", "timer:45 minutes",
                                        "timer:60 minutes", "timer:End of episode", "directory:sleep"}));

    f.hits.clear();
    // The query is lowered for matching, so "theme: no" is a prefix of "theme: nord" and of no
    // other theme label. The directory entry keeps the capitals as typed.
    auto themes = f.sources("Theme: NO");
    EXPECT_EQ(tags(palette::palette_items(themes)), (std::vector<std::string>{"theme:Nord", "directory:Theme: NO"}));

    auto libraries = f.sources("LIBRARY");
    auto t = tags(palette::palette_items(libraries));
    // Only the tail is compared, since commands that match the word may stand before the
    // libraries.
    EXPECT_EQ((std::vector<std::string>(t.end() - 5, t.end())),
              (std::vector<std::string>{"library:Home", "library:Work", "library:Car", "new-library",
                                        "directory:LIBRARY"}));

    // Inner blanks and the typed case stay in the directory query.
    auto odd = f.sources("  Deep  Space Nine ");
    EXPECT_EQ(tags(palette::palette_items(odd)).back(), "directory:Deep  Space Nine");
}

// The choice already set is left out, and "Off" joins the list only while a timer is set. In the
// first case that gives five of the six minute values, both chapter and episode ends, and "Off".
// "End of chapter" needs chapters, and with nothing loaded there are no choices even though
// chapters are reported.
TEST(PaletteItems, SleepTimerChoicesLeaveOutTheOneSet) {
    struct Case {
        const char* name;
        bool ready;
        bool chapters;
        std::optional<player::SleepTimer> set;
        std::vector<std::string> timers;
    };
    const Case cases[] = {
        {"thirty minutes set, with chapters", true, true, player::SleepTimer::of_minutes(30),
         {"timer:5 minutes", "timer:10 minutes", "timer:15 minutes", "timer:45 minutes", "timer:60 minutes",
          "timer:End of chapter", "timer:End of episode", "timer:Off"}},
        {"end of episode set, no chapters", true, false, player::SleepTimer::end_of_episode(),
         {"timer:5 minutes", "timer:10 minutes", "timer:15 minutes", "timer:30 minutes", "timer:45 minutes",
          "timer:60 minutes", "timer:Off"}},
        {"nothing loaded", false, true, std::nullopt, {}},
    };
    Fixture f;
    for (const auto& c : cases) {
        auto src = f.sources("timer");
        src.episode_ready = c.ready;
        src.has_chapters = c.chapters;
        src.sleep_timer = c.set;
        std::vector<std::string> timers;
        // Other entries can match "timer" too, and the directory search is present for typed text,
        // so the list is narrowed before comparing.
        for (const auto& s : tags(palette::palette_items(src)))
            if (s.starts_with("timer:")) timers.push_back(s);
        EXPECT_EQ(timers, c.timers) << c.name;
    }
}

// The description names the action, so it is the opposite of the current state: levelling on reads
// "turn off". "level" begins both wordings, which puts the command at the front either way.
TEST(PaletteItems, SpeechLevellingReadsAsWhatItWouldDo) {
    Fixture f;
    for (bool on : {false, true}) {
        auto src = f.sources("level");
        src.speech_levelling = on;
        auto items = palette::palette_items(src);
        ASSERT_FALSE(items.empty());
        auto* c = std::get_if<PaletteItem::Command>(&items.front().kind);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->id, commands::CommandId::ToggleLevelSpeech);
        EXPECT_EQ(c->description, on ? "Level speech volume: turn off" : "Level speech volume: turn on");
    }
}

// Kept titles may lag behind the list without giving wrong answers. Here one show has a new title
// and another was never kept, yet both are found, in list order because both are prefix matches.
TEST(PaletteItems, StaleTitlesAreLoweredOnTheSpot) {
    Fixture f;
    // The list changed after the titles were kept: a renamed show and one more.
    f.shows[0].title = "Quantum Hour";
    f.shows.push_back(show("s9", "QUANTUM Bits"));
    auto t = tags(palette::palette_items(f.sources("quantum")));
    EXPECT_EQ((std::vector<std::string>(t.begin(), t.begin() + 2)),
              (std::vector<std::string>{"show:Quantum Hour", "show:QUANTUM Bits"}));
    // Without kept titles at all the answer is the same.
    auto src = f.sources("quantum");
    // Null is an accepted value for the titles; the palette then lowers the titles itself and
    // returns the same entries.
    src.titles = nullptr;
    EXPECT_EQ(tags(palette::palette_items(src)), t);
}

TEST(PaletteItems, KeptTitlesServeEveryFrameUntilTheListIsReadAgain) {
    // A show title of a megabyte among short ones, lower-cased once when the list is read.
    std::vector<store::SubscriptionSummary> shows{show("s1", "Tech Talk"), show("s2", std::string(1 << 20, 'M')),
                                                  show("s3", "Morning Tech")};
    palette::ShowTitles titles;
    titles.refresh(shows);
    // The counter adds up over the life of the object, so three titles read once make 3.
    EXPECT_EQ(titles.lowered_titles(), 3u);
    // Reads the list by reference at each call, so the reversal and the rename further down reach
    // the palette without new setup.
    auto sources = [&](std::string_view query) {
        PaletteSources s;
        s.query = query;
        s.shows = shows;
        s.titles = &titles;
        return s;
    };
    // The ids of the caught-up group, in sidebar order, which is alphabetical by lowered title:
    // "mmm…" sorts before "morning tech", and "tech talk" comes last. It shares the kept titles
    // with the palette.
    auto sidebar_order = [&] {
        std::vector<std::string> ids;
        for (const auto* s : desktop::sidebar_show_groups(shows, {}, &titles).caught_up) ids.push_back(s->id);
        return ids;
    };
    // Frames of the sidebar and of the palette while it is typed into lower-case nothing again,
    // nor does a recount that puts the same list in another order.
    for (int frame = 0; frame < 50; ++frame) {
        EXPECT_EQ(sidebar_order(), (std::vector<std::string>{"s2", "s3", "s1"}));
        // The result is dropped on purpose; the call is here for its effect on the counter checked
        // after the loop.
        palette::palette_items(sources(""));
        EXPECT_EQ(tags(palette::show_items(shows, titles, "tech")),
                  (std::vector<std::string>{"show:Tech Talk", "show:Morning Tech"}));
    }
    // After this the kept titles no longer line up with the list by position, so they have to be
    // matched to their shows in some other way for the expectations below to hold.
    std::reverse(shows.begin(), shows.end());
    EXPECT_EQ(tags(palette::show_items(shows, titles, "tech")),
              (std::vector<std::string>{"show:Tech Talk", "show:Morning Tech"}));
    EXPECT_EQ(sidebar_order(), (std::vector<std::string>{"s2", "s3", "s1"}));
    EXPECT_EQ(titles.lowered_titles(), 3u);
    // The list read again after a refresh renamed a show (to a title of the same length): the
    // new title is the one matched and ordered by.
    shows[0].title = "Evening Chat";
    // Both titles are 12 characters long, so comparing lengths would not reveal the rename; the
    // explicit refresh is what brings the new title in.
    titles.refresh(shows);
    EXPECT_EQ(tags(palette::show_items(shows, titles, "chat")), (std::vector<std::string>{"show:Evening Chat"}));
    EXPECT_TRUE(palette::show_items(shows, titles, "morning").empty());
    EXPECT_EQ(sidebar_order(), (std::vector<std::string>{"s3", "s2", "s1"}));
    // A refresh lowers the whole list again, not just the renamed show: 3 + 3 = 6.
    EXPECT_EQ(titles.lowered_titles(), 6u);
}

// Titles and authors are cut to a byte limit for display, and matching looks at the cut title
// only. This bounds the work for each keystroke however long a feed's title is.
TEST(PaletteItems, ALongTitleIsMatchedAndHeldAsFarAsItsEntryShowsIt) {
    const std::string start = "Ünder the Sea ";
    std::string huge = start + std::string(4 << 20, 't') + " needle";
    std::string wide;
    // Each "é" takes two bytes in UTF-8, so the title reaches 600,000 bytes, far enough to be cut.
    for (int i = 0; i < 300000; ++i) wide += "é";
    const std::vector<store::SubscriptionSummary> shows{show("big", huge, std::string(1 << 20, 'a')), show("wide", wide)};
    palette::ShowTitles titles;
    titles.refresh(shows);
    // What lies past the part an entry shows is not searched.
    EXPECT_TRUE(palette::show_items(shows, titles, "needle").empty());
    const auto found = palette::show_items(shows, titles, "ünder");
    ASSERT_EQ(found.size(), 1u);
    const auto& entry = std::get<PaletteItem::Show>(found[0].kind);
    EXPECT_EQ(entry.id, "big");
    EXPECT_LE(entry.title.size(), palette::shown_text_bytes);
    // A UTF-8 character has at most 4 bytes, so cutting at a character boundary gives up at most 3
    // bytes of the limit. Anything shorter would mean that text was dropped needlessly.
    EXPECT_GT(entry.title.size(), palette::shown_text_bytes - 4);
    EXPECT_TRUE(entry.title.starts_with(start));
    EXPECT_LE(entry.author.size(), palette::shown_text_bytes);
    // A title of two-byte letters is cut between two of them.
    const auto letters = palette::show_items(shows, titles, "éé");
    ASSERT_EQ(letters.size(), 1u);
    const std::string& cut = std::get<PaletteItem::Show>(letters[0].kind).title;
    EXPECT_LE(cut.size(), palette::shown_text_bytes);
    // An even length shows that no letter was halved. The prefix check after it could not tell,
    // because half a letter is still a prefix in bytes.
    EXPECT_EQ(cut.size() % 2, 0u);
    EXPECT_TRUE(wide.starts_with(cut));
}

// A row has a title, an optional label, an optional key hint and an icon. An empty key or author
// leaves its part out altogether, separator included.
TEST(PaletteRows, EachKindShowsItsTitleLabelHintAndIcon) {
    using palette::RowDisplay;
    using theme::IconName;
    handoff::NowPlaying offer;
    offer.device.name = "Phone";
    offer.episode.title = "Ep 7";
    // 3,600,000 ms is one hour, which appears as "1:00:00" at the end of the label for the offer.
    offer.position_ms = 3'600'000;
    struct Case {
        const char* name;
        PaletteItem item;
        std::optional<handoff::NowPlaying> offer;
        RowDisplay expected;
    };
    const Case cases[] = {
        {"command with key", {PaletteItem::Command{"Go to Queue", "Views", "2", 0, commands::CommandId::GoQueue}}, {},
         {"Go to Queue", "Views", "2", IconName::Play}},
        {"command without key", {PaletteItem::Command{"Sync now", "Sync", "", 0, commands::CommandId::SyncNow}}, {},
         {"Sync now", "Sync", std::nullopt, IconName::Play}},
        {"continue here, no offer", {PaletteItem::Command{"Continue here", "Playback", "", 0, commands::CommandId::ContinueHere}}, {},
         {"Continue here", "Playback", std::nullopt, IconName::Play}},
        {"continue here, offer", {PaletteItem::Command{"Continue here", "Playback", "", 0, commands::CommandId::ContinueHere}}, offer,
         {"Continue here", "Phone · Ep 7 · 1:00:00", std::nullopt, IconName::Play}},
        {"show with author", {PaletteItem::Show{"s1", "Tech Talk", "Ada", 0}}, {},
         {"Tech Talk", "Show · Ada", std::nullopt, IconName::Podcast}},
        {"show without author", {PaletteItem::Show{"s1", "Tech Talk", "", 0}}, {},
         {"Tech Talk", "Show", std::nullopt, IconName::Podcast}},
        {"episode", {PaletteItem::Episode{hit("e1", "Ep 1", "Tech Talk")}}, {},
         {"Ep 1", "Episode · Tech Talk", std::nullopt, IconName::Continue}},
        {"directory", {PaletteItem::DirectorySearch{"abc"}}, {},
         {"Search the podcast directory for \"abc\"", std::nullopt, "Enter", IconName::Search}},
        {"library", {PaletteItem::Library{"l1", "Switch library: Home"}}, {},
         {"Switch library: Home", "Library", std::nullopt, IconName::Sources}},
        {"new library", {PaletteItem::NewLibrary{}}, {}, {"New library…", "Library", std::nullopt, IconName::Sources}},
        {"current theme", {PaletteItem::Theme{"Theme: Nord", theme::ThemeChoice::Nord}}, {},
         {"Theme: Nord", "Theme · current", std::nullopt, IconName::Settings}},
        {"other theme", {PaletteItem::Theme{"Theme: System", theme::ThemeChoice::System}}, {},
         {"Theme: System", "Theme", std::nullopt, IconName::Settings}},
        {"sleep timer", {PaletteItem::SleepTimer{"Sleep timer: Off", std::nullopt}}, {},
         {"Sleep timer: Off", "Playback", std::nullopt, IconName::Continue}},
    };
    for (const auto& c : cases) {
        // Nord is passed as the theme in use, which is why only its entry is marked as current.
        EXPECT_EQ(palette::row_display(c.item, theme::ThemeChoice::Nord, c.offer), c.expected) << c.name;
    }
}

// Milliseconds are cut off, not rounded: 3,599,999 stays at 59:59. Hours appear from one hour on,
// and minutes are padded to two digits only then; 36,061,000 ms is ten hours and 61 seconds, hence
// 10:01:01.
TEST(PaletteRows, ClockText) {
    EXPECT_EQ(palette::clock_text(0), "0:00");
    EXPECT_EQ(palette::clock_text(61'000), "1:01");
    EXPECT_EQ(palette::clock_text(3'599'999), "59:59");
    EXPECT_EQ(palette::clock_text(3'600'000), "1:00:00");
    EXPECT_EQ(palette::clock_text(36'061'000), "10:01:01");
}

// The README tells what the palette holds: the commands without a key by their names, the themes
// by their number, and that refreshing is not there, which is true of the palette.
TEST(PaletteItems, TheReadmeSaysWhatThePaletteHolds) {
    // The text is searched as one line because a line break inside a phrase would hide it from
    // find.
    const auto read = test_support::readme_on_one_line();
    ASSERT_TRUE(read);
    const std::string& readme = *read;
    EXPECT_EQ(readme.find("everything the program does"), std::string::npos);

    for (const auto& row : commands::SHORTCUT_TABLE) {
        // A row with an empty label has no key, so the README is where its name must be found.
        if (!row.label.empty()) continue;
        // This command's description changes with its state, so the README describes it in words
        // of its own instead of quoting a name.
        if (row.id == commands::CommandId::ToggleLevelSpeech) {
            EXPECT_NE(readme.find("speech levelling on or off"), std::string::npos);
            continue;
        }
        // The description must stand in the README word for word between asterisks, so renaming a
        // keyless command means editing both.
        EXPECT_NE(readme.find(fmt::format("*{}*", row.description)), std::string::npos) << row.description;
    }
    EXPECT_NE(readme.find("the eight themes"), std::string::npos);
    // Ties the number written in the README to the catalogue; adding a theme means changing the
    // phrase and this count together.
    EXPECT_EQ(theme::THEME_CATALOG.size(), 8u);

    // "refresh" finds no command, only the directory search for the word.
    EXPECT_NE(readme.find("Refreshing is not among them"), std::string::npos);
    PaletteSources src;
    src.query = "refresh";
    // The episode and the offer are switched on so that sleep timers and "Continue here" are
    // candidates as well; a single entry in the result then shows that they do not match "refresh"
    // either.
    src.episode_ready = true;
    src.handoff_offer = true;
    const auto items = palette::palette_items(src);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<PaletteItem::DirectorySearch>(items.front().kind));
}
