#pragma once

// What the command palette lists for a query: the commands of the shortcut table, the shows,
// the episodes the library search found, library switches, "New library", themes, sleep-timer
// choices and a search of the podcast directory; how they rank and in what order they stand.
// The list is computed afresh from the state whenever it is needed (every frame while the
// palette is open); only the lower-cased show titles are kept, per reload of the library.

#include "core/libraries/libraries.hpp"
#include "core/services/library_search.hpp"
#include "core/store/episodes.hpp"
#include "core/sync_client/handoff.hpp"
#include "desktop/shell/commands.hpp"
#include "desktop/state/id_index.hpp"
#include "desktop/theme/icons.hpp"
#include "desktop/theme/theme_choice.hpp"
#include "player/sleep_timer.hpp"
#include "ui/display_text.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace palette {

struct PaletteItem {
    struct Command {
        std::string description; // the table's, or the speech-levelling text for the current state
        std::string group;
        std::string key_label; // empty for palette-only commands
        std::uint8_t rank = 0; // 0..3: description prefix, description substring, group prefix, group substring
        commands::CommandId id = commands::CommandId::AddShowByUrl;
        bool operator==(const Command&) const = default;
    };
    struct Show {
        std::string id;
        std::string title;
        std::string author;
        std::uint8_t rank = 0; // 0 title prefix, 1 substring
        bool operator==(const Show&) const = default;
    };
    struct Episode {
        library_search::LibrarySearchHit hit;
        bool operator==(const Episode&) const = default;
    };
    struct DirectorySearch {
        std::string query; // trimmed, in the case the user typed it
        bool operator==(const DirectorySearch&) const = default;
    };
    struct Library {
        std::string id;
        std::string label; // "Switch library: {name}"
        bool operator==(const Library&) const = default;
    };
    struct NewLibrary {
        bool operator==(const NewLibrary&) const = default;
    };
    struct Theme {
        std::string label; // "Theme: {display name}"
        theme::ThemeChoice choice = theme::ThemeChoice::System;
        bool operator==(const Theme&) const = default;
    };
    struct SleepTimer {
        std::string label;                        // "Sleep timer: {choice}"
        std::optional<player::SleepTimer> choice; // none: switch the timer off
        bool operator==(const SleepTimer&) const = default;
    };

    std::variant<Command, Show, Episode, DirectorySearch, Library, NewLibrary, Theme, SleepTimer> kind;
    bool operator==(const PaletteItem&) const = default;
};

// The match rank of `text` for a query already trimmed and lower-cased: 0 when the lower-cased
// text begins with it (and for the empty query), 1 when it contains it, none otherwise.
std::optional<std::uint8_t> text_matches(std::string_view text, std::string_view query);
// The same for a text already lower-cased.
std::optional<std::uint8_t> lowered_matches(std::string_view lowered, std::string_view query);

// The query as the palette compares it: trimmed of white space, then lower-cased.
std::string normalized_query(std::string_view query);

// The most of a show's title or author that an entry holds and that the palette matches the
// query against: more than a line shows (display_line_limit characters of four bytes at most),
// so that a title of megabytes costs no more than a short one.
inline constexpr std::size_t shown_text_bytes = 4 * (ui::display_line_limit + 1);

// The lower-cased titles of the subscription list, made whenever the list is read and kept until
// it is read again, so that neither typing in the palette nor drawing the sidebar lower-cases or
// compares any title. An entry serves the show of its id while the show's title has the length
// it had then: the list's reader refreshes the titles with every new list (a rename comes in
// one), and a list put in another order since (a recount) finds its entries by id. A show
// without an entry, or whose title's length changed (a list changed without a refresh), is
// lower-cased on the spot.
class ShowTitles {
public:
    void refresh(std::span<const store::SubscriptionSummary> shows);
    // The lower-cased title of `show`, show `index` of the list.
    std::string_view lowered(std::size_t index, const store::SubscriptionSummary& show, std::string& scratch) const;
    // The titles lower-cased so far, by refresh() and on the spot.
    std::uint64_t lowered_titles() const { return lowered_titles_; }

private:
    struct Entry {
        std::string id;
        std::size_t title_size = 0;
        std::string lowered;
    };
    const Entry* entry(std::size_t index, const store::SubscriptionSummary& show) const;

    std::vector<Entry> entries_; // in the order of the list they were made from
    desktop::IdMap<std::size_t> positions_;
    mutable std::uint64_t lowered_titles_ = 0;
};

// The show entries of a query, in list order then by rank.
std::vector<PaletteItem> show_items(std::span<const store::SubscriptionSummary> shows, const ShowTitles& titles,
                                    std::string_view query);

// Everything the list is computed from.
struct PaletteSources {
    std::string_view query; // as typed
    std::span<const store::SubscriptionSummary> shows;
    const ShowTitles* titles = nullptr;
    std::span<const library_search::LibrarySearchHit> hits;
    const libraries::LibraryRegistry* registry = nullptr;
    bool speech_levelling = false;
    bool handoff_offer = false;
    // The player: an episode loaded and not loading, whether it has chapters, the timer set.
    bool episode_ready = false;
    bool has_chapters = false;
    std::optional<player::SleepTimer> sleep_timer;
};

// With an empty query: every show, the offered commands, the libraries and "New library".
// Otherwise: the commands by rank, the matching shows by rank and the episode hits, with the
// entries whose lower-cased label is exactly the query moved to the front (both groups keep
// their order); then the libraries, "New library", themes and sleep-timer choices whose
// labels contain the query; last the directory search.
std::vector<PaletteItem> palette_items(const PaletteSources& sources);

// "{}:{:02}" below an hour, "{}:{:02}:{:02}" from an hour on.
std::string clock_text(std::int64_t ms);

// How a palette row shows an entry.
struct RowDisplay {
    std::string title;
    std::optional<std::string> kind_label;
    std::optional<std::string> key_hint;
    theme::IconName icon = theme::IconName::Play;
    bool operator==(const RowDisplay&) const = default;
};

// `current_theme` marks the theme in use; `offer` is the other device's playback on offer
// (it labels "Continue here").
RowDisplay row_display(const PaletteItem& item, theme::ThemeChoice current_theme,
                       const std::optional<handoff::NowPlaying>& offer);

} // namespace palette
