/*
 * Builds the palette's entries for a query and says how each is drawn. palette_items first
 * collects matching table rows, shows and search hits as small records, settles their order, and
 * only then builds the entries. Libraries, themes, sleep-timer choices and the directory search
 * are appended afterwards in a fixed order, without ranks. Matching compares lower-cased text with
 * a query that normalized_query has prepared, and the helpers rely on that preparation. The
 * lower-cased command table is kept once made, while lower-cased show titles come from a
 * ShowTitles that has to be refreshed with each new list.
 */
#include "desktop/shell/palette_items.hpp"

#include "base/unicode.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <limits>

namespace palette {

namespace {

using commands::CommandId;
using commands::SHORTCUT_TABLE;

// Listed only while another device's playback is on offer; row_display then builds its label from
// that offer.
constexpr CommandId CONTINUE_HERE = CommandId::ContinueHere;
// The table's description of this command is replaced, for matching as well as for display, by the
// text below that names the change it would make now.
constexpr CommandId LEVEL_SPEECH = CommandId::ToggleLevelSpeech;

// Duplicate bindings ("j", "k", the second keys of the overlay, palette and menu), Escape and
// the palette's own commands are not offered.
constexpr bool offered(CommandId id) {
    // A command added to the table is offered by default. A further key for an existing command
    // has to be named here, or the palette lists the same operation twice.
    switch (id) {
    case CommandId::MoveDownJ:
    case CommandId::MoveUpK:
    case CommandId::GoBack:
    case CommandId::ToggleShortcutsCtrl:
    case CommandId::OpenPalette:
    case CommandId::OpenPaletteShift:
    case CommandId::OpenContextMenuShiftF10: return false;
    default: return true;
    }
}

constexpr std::string_view LEVEL_SPEECH_ON = "Level speech volume: turn on";
constexpr std::string_view LEVEL_SPEECH_OFF = "Level speech volume: turn off";

// The table's descriptions and groups lower-cased once.
struct LoweredRow {
    std::string description;
    std::string group;
};
// Row i belongs to SHORTCUT_TABLE[i], so one index serves both. The array is built on the first
// call and the reference stays good for the rest of the program.
const std::array<LoweredRow, commands::COMMAND_COUNT>& lowered_table() {
    static const auto rows = [] {
        std::array<LoweredRow, commands::COMMAND_COUNT> out;
        for (std::size_t i = 0; i < SHORTCUT_TABLE.size(); ++i) {
            out[i] = {base::unicode::to_lower(SHORTCUT_TABLE[i].description),
                      base::unicode::to_lower(SHORTCUT_TABLE[i].group)};
        }
        return out;
    }();
    return rows;
}

// A matching entry before it is built: where it comes from, its rank and whether its
// lower-cased label is the query. The order is settled on these small records, so every entry
// is built once, in its place, and no label is lower-cased twice.
struct Candidate {
    // Tells which list the index below refers to.
    enum class Source : std::uint8_t { Command, Show, Hit };
    Source source;
    std::uint8_t rank;
    // For a command only the description counts: a query equal to its group's name does not make
    // it exact.
    bool exact;
    std::uint32_t index; // table row, show or hit
};

// Stability keeps entries of equal rank in their earlier order: ranks 1, 0, 1, 0 in rows 0 to 3
// come out as rows 1, 3, 0, 2.
void stable_sort_by_rank(std::vector<Candidate>::iterator first, std::vector<Candidate>::iterator last) {
    std::stable_sort(first, last, [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
}

void add_commands(std::vector<Candidate>& out, std::string_view q, bool speech_levelling, bool handoff_offer,
                  std::string& level_lowered) {
    const auto& lowered = lowered_table();
    // Only what is appended from here on is sorted, so candidates already in the list keep their
    // places whichever of add_commands and add_shows runs first.
    const auto start = out.size();
    level_lowered = base::unicode::to_lower(speech_levelling ? LEVEL_SPEECH_OFF : LEVEL_SPEECH_ON);
    for (std::size_t i = 0; i < SHORTCUT_TABLE.size(); ++i) {
        const auto& row = SHORTCUT_TABLE[i];
        if (!offered(row.id) || (row.id == CONTINUE_HERE && !handoff_offer)) continue;
        // Matching has to use the text the row will show: "turn off" finds this description only
        // while levelling is on.
        std::string_view description = row.id == LEVEL_SPEECH ? std::string_view(level_lowered) : lowered[i].description;
        std::optional<std::uint8_t> rank = lowered_matches(description, q);
        if (!rank) {
            // The group is tried only when the description does not match. Its 0 or 1 becomes 2 or
            // 3, so every description match stands before every group match.
            if (auto by_group = lowered_matches(lowered[i].group, q)) rank = static_cast<std::uint8_t>(*by_group + 2);
        }
        if (!rank) continue;
        out.push_back({Candidate::Source::Command, *rank, description == q, static_cast<std::uint32_t>(i)});
    }
    stable_sort_by_rank(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
}

// The start of a text that an entry shows, cut between two code points.
std::string_view shown_part(std::string_view text) { return base::unicode::utf8_prefix(text, shown_text_bytes); }

PaletteItem show_item(const store::SubscriptionSummary& show, std::uint8_t rank) {
    return {PaletteItem::Show{show.id, std::string(shown_part(show.title)), std::string(shown_part(show.author)), rank}};
}

void add_shows(std::vector<Candidate>& out, std::span<const store::SubscriptionSummary> shows, const ShowTitles& titles,
               std::string_view q) {
    const auto start = out.size();
    // Receives a title the cache cannot serve. The next such title overwrites it, so the view
    // taken below is good for one turn of the loop only.
    std::string scratch;
    for (std::size_t i = 0; i < shows.size(); ++i) {
        std::string_view lowered = titles.lowered(i, shows[i], scratch);
        // The rank looks no further than the part an entry can show, so a word beyond it finds
        // nothing, while exactness compares the whole title.
        auto rank = lowered_matches(shown_part(lowered), q);
        if (!rank) continue;
        out.push_back({Candidate::Source::Show, *rank, lowered == q, static_cast<std::uint32_t>(i)});
    }
    stable_sort_by_rank(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
}

// Chooses the levelling text by the same flag as add_commands, so that the text shown is the text
// that was matched.
PaletteItem command_item(std::size_t row_index, bool speech_levelling, std::uint8_t rank) {
    const auto& row = SHORTCUT_TABLE[row_index];
    std::string_view description = row.description;
    if (row.id == LEVEL_SPEECH) description = speech_levelling ? LEVEL_SPEECH_OFF : LEVEL_SPEECH_ON;
    return {PaletteItem::Command{std::string(description), std::string(row.group), std::string(row.label), rank, row.id}};
}

// Lower-cases the text only. A capital letter left in q would keep it from matching.
bool contains_lowered(std::string_view text, std::string_view q) {
    return base::unicode::to_lower(text).find(q) != std::string::npos;
}

} // namespace

// For the text "sleep timer", "sle" gives 0, "time" gives 1 and "x" gives none. The empty query
// gives 0 for every text, so sorting by rank then leaves a list in its own order.
std::optional<std::uint8_t> lowered_matches(std::string_view lowered, std::string_view query) {
    if (query.empty() || lowered.starts_with(query)) return 0;
    if (lowered.find(query) != std::string_view::npos) return 1;
    return std::nullopt;
}

// The empty query is answered first to save the lower-casing.
std::optional<std::uint8_t> text_matches(std::string_view text, std::string_view query) {
    if (query.empty()) return 0;
    return lowered_matches(base::unicode::to_lower(text), query);
}

// White space inside the query is kept, so two spaces between words match only two spaces.
std::string normalized_query(std::string_view query) { return base::unicode::to_lower(base::unicode::trim(query)); }

// Rebuilds both containers from nothing. The entries follow the list's order so that entry() can
// try the index first, and the positions find a show by id after a reordering.
void ShowTitles::refresh(std::span<const store::SubscriptionSummary> shows) {
    entries_.clear();
    positions_.clear();
    entries_.reserve(shows.size());
    positions_.reserve(shows.size());
    for (std::size_t i = 0; i < shows.size(); ++i) {
        const auto& show = shows[i];
        // The length kept is that of the title as given, not of its lower-cased form, because
        // entry() compares it with the show's own title.
        entries_.push_back({show.id, show.title.size(), base::unicode::to_lower(show.title)});
        // If an id occurs twice, the map keeps the first position; the second entry is still
        // reached through its index.
        positions_.try_emplace(show.id, i);
    }
    lowered_titles_ += shows.size();
}

// Tries the given index first, which spares the map lookup while the order is unchanged. The
// length test costs no text comparison: an entry made for "News" (4 bytes) is passed over once the
// title is "News Daily" (10 bytes).
const ShowTitles::Entry* ShowTitles::entry(std::size_t index, const store::SubscriptionSummary& show) const {
    const Entry* e = nullptr;
    if (index < entries_.size() && entries_[index].id == show.id) {
        e = &entries_[index];
    } else if (auto it = positions_.find(show.id); it != positions_.end()) {
        e = &entries_[it->second];
    }
    return e && e->title_size == show.title.size() ? e : nullptr;
}

// The view points either into this object, until the next refresh, or into scratch, until that is
// written again. The caller keeps both alive and unchanged while reading it.
std::string_view ShowTitles::lowered(std::size_t index, const store::SubscriptionSummary& show, std::string& scratch) const {
    if (const Entry* e = entry(index, show)) return e->lowered;
    // The counter changes even in this const method, so calls from several threads on one object
    // would need a lock.
    ++lowered_titles_;
    scratch = base::unicode::to_lower(show.title);
    return scratch;
}

// Expects a query already normalized, unlike palette_items. A title equal to the query is not
// moved to the front here; it only gets rank 0 like any other prefix match.
std::vector<PaletteItem> show_items(std::span<const store::SubscriptionSummary> shows, const ShowTitles& titles,
                                    std::string_view query) {
    std::vector<Candidate> found;
    add_shows(found, shows, titles, query);
    std::vector<PaletteItem> out;
    out.reserve(found.size());
    for (const auto& c : found) {
        out.push_back(show_item(shows[c.index], c.rank));
    }
    return out;
}

std::vector<PaletteItem> palette_items(const PaletteSources& src) {
    const std::string q = normalized_query(src.query);
    // Stands in when the caller gives no titles. It has no entries, so each title is lower-cased
    // on the spot.
    static const ShowTitles no_titles;
    const ShowTitles& titles = src.titles ? *src.titles : no_titles;

    std::vector<Candidate> order;
    order.reserve(SHORTCUT_TABLE.size() + src.shows.size() + src.hits.size());
    std::string level_lowered;
    // Without a query the shows come before the commands, and hits still held in the sources are
    // left out. A query of white space alone counts as empty too.
    if (q.empty()) {
        add_shows(order, src.shows, titles, q);
        add_commands(order, q, src.speech_levelling, src.handoff_offer, level_lowered);
    } else {
        add_commands(order, q, src.speech_levelling, src.handoff_offer, level_lowered);
        add_shows(order, src.shows, titles, q);
        for (std::size_t i = 0; i < src.hits.size(); ++i) {
            // A typed query is far shorter than a title longer than an entry shows, so only a
            // title within that length is lowered to be compared, not a feed's megabyte one.
            const std::string& title = src.hits[i].episode.title;
            const bool exact = title.size() <= shown_text_bytes && base::unicode::to_lower(title) == q;
            // Hits are not matched against the query here: all get rank 0 and keep the order they
            // were given in.
            order.push_back({Candidate::Source::Hit, 0, exact, static_cast<std::uint32_t>(i)});
        }
        // Exact entries pass every other one, whatever their source. For "news", a command found
        // by its group, the show "Newsroom" and the show "News" become "News", the command,
        // "Newsroom".
        std::stable_partition(order.begin(), order.end(), [](const Candidate& c) { return c.exact; });
    }

    std::vector<PaletteItem> items;
    items.reserve(order.size() + (src.registry ? src.registry->libraries.size() + src.registry->server_only.size() : 0) + 16);
    for (const auto& c : order) {
        switch (c.source) {
        case Candidate::Source::Command: items.push_back(command_item(c.index, src.speech_levelling, c.rank)); break;
        case Candidate::Source::Show: items.push_back(show_item(src.shows[c.index], c.rank)); break;
        case Candidate::Source::Hit: items.push_back({PaletteItem::Episode{src.hits[c.index]}}); break;
        }
    }

    // The query is compared with the whole label, so "switch" lists every library just as the
    // empty query does.
    auto add_library = [&](const std::string& id, const std::string& name) {
        std::string label = fmt::format("Switch library: {}", name);
        if (!q.empty() && !contains_lowered(label, q)) return;
        items.push_back({PaletteItem::Library{id, std::move(label)}});
    };
    if (src.registry) {
        for (const auto& entry : src.registry->libraries) add_library(entry.id, entry.name);
        for (const auto& entry : src.registry->server_only) add_library(entry.id, entry.name);
    }
    // The text is written in lower case because q is. "lib" and "new" find the entry, "library
    // new" does not.
    if (q.empty() || std::string_view("new library").find(q) != std::string_view::npos) {
        items.push_back({PaletteItem::NewLibrary{}});
    }
    // Themes, timer choices and the directory search appear only for typed text, so the list for
    // an empty query ends with "New library".
    if (q.empty()) return items;

    for (theme::ThemeChoice choice : theme::THEME_CATALOG) {
        std::string label = fmt::format("Theme: {}", theme::display_name(choice));
        if (contains_lowered(label, q)) items.push_back({PaletteItem::Theme{std::move(label), choice}});
    }

    if (src.episode_ready) {
        // An empty optional in this list stands for "Off".
        std::vector<std::optional<player::SleepTimer>> choices;
        for (const auto& choice : player::sleep_timer_choices(src.has_chapters)) {
            // The timer already set is left out. With none set, the empty optional differs from
            // every choice, so all of them stay.
            if (src.sleep_timer != choice) choices.emplace_back(choice);
        }
        // "Off" comes last, and only when there is a timer to switch off.
        if (src.sleep_timer) choices.emplace_back(std::nullopt);
        for (const auto& choice : choices) {
            std::string label = fmt::format("Sleep timer: {}", choice ? player::sleep_timer_label(*choice) : "Off");
            if (contains_lowered(label, q)) items.push_back({PaletteItem::SleepTimer{std::move(label), choice}});
        }
    }

    // Taken from the query as typed rather than from q, so that its case survives: " Daily News "
    // searches for "Daily News". It is added without matching, so a typed query always has at
    // least this entry.
    items.push_back({PaletteItem::DirectorySearch{std::string(base::unicode::trim(src.query))}});
    return items;
}

// Fractions of a second are cut off and negative times count as zero: 65,000 gives "1:05",
// 3,599,999 gives "59:59" and 3,600,000 gives "1:00:00".
std::string clock_text(std::int64_t ms) {
    if (ms < 0) ms = 0;
    if (ms < 3'600'000) return fmt::format("{}:{:02}", ms / 60'000, (ms / 1000) % 60);
    return fmt::format("{}:{:02}:{:02}", ms / 3'600'000, (ms / 60'000) % 60, (ms / 1000) % 60);
}

RowDisplay row_display(const PaletteItem& item, theme::ThemeChoice current_theme,
                       const std::optional<handoff::NowPlaying>& offer) {
    using theme::IconName;
    return std::visit(
        [&](const auto& k) -> RowDisplay {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, PaletteItem::Command>) {
                // Without an offer the label falls back to the command's group. The row shows no
                // key hint in either case.
                if (k.id == CONTINUE_HERE) {
                    std::string label = k.group;
                    if (offer) {
                        const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
                        // The position is unsigned and is limited before the cast; a larger value
                        // would turn negative and clock_text would show it as "0:00".
                        const auto position = static_cast<std::int64_t>(std::min(offer->position_ms, max));
                        label = fmt::format("{} · {} · {}", offer->device.name, offer->episode.title, clock_text(position));
                    }
                    return {k.description, std::move(label), std::nullopt, IconName::Play};
                }
                std::optional<std::string> hint;
                // A command without a key gets no hint at all rather than an empty one.
                if (!k.key_label.empty()) hint = k.key_label;
                return {k.description, k.group, std::move(hint), IconName::Play};
            } else if constexpr (std::is_same_v<K, PaletteItem::Show>) {
                return {k.title, k.author.empty() ? std::string("Show") : fmt::format("Show · {}", k.author), std::nullopt,
                        IconName::Podcast};
            } else if constexpr (std::is_same_v<K, PaletteItem::Episode>) {
                return {k.hit.episode.title, fmt::format("Episode · {}", k.hit.episode.show_title), std::nullopt,
                        IconName::Continue};
            } else if constexpr (std::is_same_v<K, PaletteItem::DirectorySearch>) {
                return {fmt::format("Search the podcast directory for \"{}\"", k.query), std::nullopt,
                        std::string("Enter"), IconName::Search};
            } else if constexpr (std::is_same_v<K, PaletteItem::Library>) {
                return {k.label, std::string("Library"), std::nullopt, IconName::Sources};
            } else if constexpr (std::is_same_v<K, PaletteItem::NewLibrary>) {
                return {"New library…", std::string("Library"), std::nullopt, IconName::Sources};
            } else if constexpr (std::is_same_v<K, PaletteItem::Theme>) {
                // The theme in use stays in the list and can be chosen again; only this label
                // tells it from the others.
                return {k.label, std::string(k.choice == current_theme ? "Theme · current" : "Theme"), std::nullopt,
                        IconName::Settings};
            } else {
                return {k.label, std::string("Playback"), std::nullopt, IconName::Continue};
            }
        },
        item.kind);
}

} // namespace palette
