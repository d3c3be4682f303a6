/*
 * Builds two small podcast feeds, stores them on test devices, and turns a device's tables and its
 * merged sync state into the same kind of text lines. A table row and the state entry that implies
 * it come out as one identical string, so comparing the two is a comparison of sorted line lists.
 * Local ids never enter the lines: shows go by sync id and episodes by publisher id, which lets
 * the lists of two devices be compared as well. Tests run rounds of passes until nothing moves and
 * then check the agreement, because a device that still has something to push or pull will differ
 * from the others.
 */
#include "sync_fleet.hpp"

#include "core/store/feed_store.hpp"
#include "core/sync_client/outbox.hpp"
#include "net/address.hpp"
#include "sync/state.hpp"
#include "sync/sync_json.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <set>

namespace fleet {

using sync_model::ShowSetting;
using sync_model::ShowSettingField;
namespace state = sync_model::state;

namespace {

// The episode number doubles as the month, so later numbers are newer: show 1, episode 3 gets the
// id "1-3" and the date 2024-03-01. The format writes a literal zero before the number, so it
// gives valid months only for one-digit episode counts.
feed::ParsedFeed make_feed(std::size_t show) {
    feed::ParsedFeed f;
    f.title = fmt::format("Show {}", show);
    for (int n = 1; n <= episodes_per_show; ++n) {
        feed::ParsedEpisode e;
        e.publisher_id = publisher_id(show, n);
        e.title = fmt::format("Episode {}", e.publisher_id);
        e.enclosure_url = fmt::format("https://cdn.example/{}.mp3", e.publisher_id);
        e.published_at = fmt::format("2024-0{}-01T00:00:00+00:00", n);
        f.episodes.push_back(std::move(e));
    }
    return f;
}

// The replicated setting columns, in the order the state's fields go.
constexpr std::array<ShowSettingField, 7> setting_fields = {
    ShowSettingField::PlaybackSpeed, ShowSettingField::SkipIntroSeconds, ShowSettingField::SkipOutroSeconds,
    ShowSettingField::NextEpisodeMode, ShowSettingField::Pinned, ShowSettingField::SortOldestFirst,
    ShowSettingField::EpisodeLimit};

// Gives a table column and a state register the same spelling. A bool needs its own branch because
// fmt would write "true", while flags appear here as 1 and 0; an enum goes by its model name,
// which is also the text compared with the next_episode_mode column. An empty optional becomes
// "null".
template <class T>
std::string text_of(const std::optional<T>& value) {
    if (!value) return "null";
    if constexpr (std::is_same_v<T, bool>) {
        return *value ? "1" : "0";
    } else if constexpr (std::is_same_v<T, sync_model::NextEpisodeMode>) {
        return std::string(sync_model::next_episode_mode_name(*value));
    } else {
        return fmt::format("{}", *value);
    }
}

// Two cases give "null" here: the state has no register for the field, or it has one whose value
// is empty. The tables do not tell them apart either, as a missing settings row and a null column
// read the same there.
std::string setting_text(const std::optional<ShowSetting>& setting) {
    if (!setting) return "null";
    return std::visit([](const auto& s) { return text_of(s.value); }, setting->setting);
}

std::string setting_line(const std::string& show, ShowSettingField field, const std::string& value) {
    return fmt::format("setting {} {}={}", show, sync_model::show_setting_field_name(field), value);
}

std::string episode_line(const std::string& show, const std::string& publisher, bool played, bool current) {
    return fmt::format("episode {} {} played={} current={}", show, publisher, played ? 1 : 0, current ? 1 : 0);
}

std::string checkpoint_line(const std::string& show, const std::string& publisher, const std::string& session,
                            std::uint64_t position, double speed) {
    return fmt::format("checkpoint {} {} session={} position={} speed={}", show, publisher, session, position, speed);
}

// The place is part of the line, so two devices with the same entries in another order differ.
std::string queue_line(std::size_t place, const std::string& show, const std::string& publisher,
                       const std::optional<std::string>& entry) {
    return fmt::format("queue {} {} {} entry={}", place, show, publisher, entry.value_or("null"));
}

// Turns a sync id back into a fleet index by trying each show. An id from outside the fleet gives
// none, which callers use to skip episodes or feeds they could not build.
std::optional<std::size_t> show_of(std::string_view sync_id) {
    for (std::size_t show = 0; show < show_count; ++show) {
        if (show_sync_id(show) == sync_id) return show;
    }
    return std::nullopt;
}

// What the merged state implies for the tables, the defaults of a first import where it holds
// no register. Only the two shows of this fleet exist.
std::vector<std::string> implied_tables(const state::State& merged) {
    std::vector<std::string> lines;
    std::set<std::string> subscribed;
    // The set drops repeats and also answers the lookup that filters the queue below.
    for (const auto& show : state::subscribed_shows(merged)) subscribed.insert(show.show);
    for (const auto& show : subscribed) {
        lines.push_back("show " + show);
        for (auto field : setting_fields) {
            lines.push_back(setting_line(show, field, setting_text(state::show_setting_value(merged, show, field))));
        }
        // A show outside the fleet still has its show and setting lines, but its episodes are
        // unknown here. For a fleet show all three episodes are implied, so a device that stored
        // only part of the feed has the others reported by table_faults.
        const auto index = show_of(show);
        if (!index) continue;
        for (int n = 1; n <= episodes_per_show; ++n) {
            const sync_model::EpisodeKey key{show, publisher_id(*index, n)};
            const bool played = state::played_flag(merged, key);
            // Without a register only the last episode counts as current: of 1, 2 and 3, the
            // comparison holds for 3 alone. A register overrides this in both directions.
            const bool current = state::current_flag(merged, key).value_or(n == episodes_per_show);
            lines.push_back(episode_line(show, key.publisher_id, played, current));
            auto sessions = state::sorted_sessions(merged, key);
            if (!sessions.empty()) {
                // Many sessions may be known for an episode, but one checkpoint line is implied,
                // that of the session sorted first.
                const auto& winner = sessions.front();
                lines.push_back(
                    checkpoint_line(show, key.publisher_id, winner.key.session, winner.position_ms, winner.speed));
            }
        }
    }
    // Places are counted after the filter, so they run from 0 without gaps. If the first queued
    // entry belongs to an unsubscribed show and the second does not, the second is expected at
    // place 0.
    std::size_t place = 0;
    for (const auto& entry : state::ordered_queue(merged)) {
        if (!subscribed.contains(entry.episode.show)) continue;
        lines.push_back(
            queue_line(place++, entry.episode.show, entry.episode.publisher_id, outbox::format_sync_entry(entry.entry)));
    }
    return lines;
}

} // namespace

std::string feed_url(std::size_t show) { return fmt::format("https://show{}.example/feed.xml", show); }

// The feeds are built once, on first use, and the reference stays valid for the rest of the run.
// The list names both shows by hand: raising show_count alone would leave the added feed empty. An
// index past the end throws.
const feed::ParsedFeed& show_feed(std::size_t show) {
    static const std::array<feed::ParsedFeed, show_count> feeds = {make_feed(0), make_feed(1)};
    return feeds.at(show);
}

// This is the key that devices share for a show, and it is what show_of compares with, so both
// must go through the same normalising.
std::string show_sync_id(std::size_t show) { return *feed::normalize_url(feed_url(show)); }

std::string publisher_id(std::size_t show, int episode) { return fmt::format("{}-{}", show, episode); }

namespace {

// The fatal assertions need a function that returns void, and they leave only this helper; the
// calling test goes on with the failure recorded. The second check matters because the feed can be
// stored while its sync state reports an error.
void store_show_feed(Store& s, std::size_t show, const feed::ParsedFeed& parsed) {
    auto stored = store::store_feed(s, feed_url(show), parsed);
    ASSERT_TRUE(stored) << stored.error().full();
    ASSERT_FALSE(stored->sync_state_error) << stored->sync_state_error->full();
}

} // namespace

void Device::subscribe(std::size_t show) { store_show_feed(s, show, show_feed(show)); }

void Device::subscribe(std::size_t show, const std::vector<int>& episodes) {
    feed::ParsedFeed part = show_feed(show);
    part.episodes.clear();
    // Episode numbers start at 1 and the list at 0, hence n - 1. The given order is kept, and a
    // number outside 1 to 3 throws.
    for (int n : episodes) part.episodes.push_back(show_feed(show).episodes.at(static_cast<std::size_t>(n - 1)));
    store_show_feed(s, show, part);
}

std::optional<std::string> Device::subscription(std::size_t show) {
    // The outer result is unwrapped here, so a returned none means that no row matched.
    return *s.db().query_optional<std::string>("SELECT id FROM subscriptions WHERE sync_id = ?1", show_sync_id(show));
}

std::optional<std::string> Device::episode(std::size_t show, int episode) {
    return *outbox::episode_id_for_key(s, {show_sync_id(show), publisher_id(show, episode)});
}

// A fatal assertion cannot be used in a function that returns a value, so a missing episode
// records a failure and gives an empty id.
std::string Device::episode_id(std::size_t show, int n) {
    auto id = episode(show, n);
    EXPECT_TRUE(id) << "no episode " << publisher_id(show, n);
    return id.value_or("");
}

void Device::sign_in(test_support::SyncServer& server, const std::string& name) {
    auto code = server.issue_code(server.default_library());
    auto device = sync_client::sign_in(s, server.url(), code, tokens, path, name);
    ASSERT_TRUE(device) << device.error().full();
}

// The report is returned as the pass made it, so it still names the shows whose feeds are stored
// afterwards. settle counts them as movement and so runs another round, in which the new rows take
// part.
sync_client::SyncPassReport Device::pass() {
    auto report = outbox::sync_pass(s, tokens, path, {.timeout = timeout});
    for (const auto& [show, title] : report.missing_shows) {
        if (auto index = show_of(show)) subscribe(*index);
    }
    return report;
}

sync_model::state::State Device::merged() { return *outbox::load_state(s); }

std::vector<std::string> replicated_tables(Device& device) {
    auto& db = device.s.db();
    std::vector<std::string> lines;
    auto shows = *db.query_all<std::string, std::optional<std::string>>("SELECT id, sync_id FROM subscriptions");
    for (const auto& [id, sync_id] : shows) {
        // A subscription without a sync id keeps a visible line, which no implied line matches.
        // Its episodes are left out by the query further down.
        const std::string show = sync_id.value_or("(no sync id)");
        lines.push_back("show " + show);
        auto row = *db.query_optional<std::optional<double>, std::optional<std::int64_t>, std::optional<std::int64_t>,
                                      std::optional<std::string>, std::optional<bool>, std::optional<bool>,
                                      std::optional<std::int64_t>>(
            "SELECT playback_speed, skip_intro_seconds, skip_outro_seconds, next_episode_mode, pinned,"
            " sort_oldest_first, episode_limit FROM subscription_settings WHERE subscription_id = ?1",
            id);
        std::array<std::string, 7> values;
        // With no settings row the values stay "null", the same as a row whose columns are all
        // null.
        values.fill("null");
        if (row) {
            const auto& [speed, intro, outro, mode, pinned, oldest, limit] = *row;
            // Three lists share one order: the selected columns, these values and setting_fields.
            // Changing one without the others would put values under the wrong field names.
            values = {text_of(speed), text_of(intro),  text_of(outro), text_of(mode),
                      text_of(pinned), text_of(oldest), text_of(limit)};
        }
        for (std::size_t i = 0; i < setting_fields.size(); ++i) {
            lines.push_back(setting_line(show, setting_fields[i], values[i]));
        }
    }
    const auto episodes = *db.query_all<std::string, std::string, bool, bool>(
        "SELECT s.sync_id, e.publisher_id, e.played, e.current FROM episodes e"
        " JOIN subscriptions s ON s.id = e.subscription_id WHERE s.sync_id IS NOT NULL");
    for (const auto& [show, publisher, played, current] : episodes) {
        lines.push_back(episode_line(show, publisher, played, current));
    }
    const auto checkpoints = *db.query_all<std::string, std::string, std::string, std::uint64_t, double>(
        "SELECT s.sync_id, e.publisher_id, p.session_id, p.position_ms, p.speed FROM playback_checkpoints p"
        " JOIN episodes e ON e.id = p.episode_id JOIN subscriptions s ON s.id = e.subscription_id");
    for (const auto& [show, publisher, session, position, speed] : checkpoints) {
        lines.push_back(checkpoint_line(show, publisher, session, position, speed));
    }
    // The stored position goes into the line as it is. To match the implied lines, positions must
    // therefore run from 0 without gaps.
    const auto queue = *db.query_all<std::int64_t, std::string, std::string, std::optional<std::string>>(
        "SELECT q.position, s.sync_id, e.publisher_id, q.sync_entry FROM queue_entries q"
        " JOIN episodes e ON e.id = q.episode_id JOIN subscriptions s ON s.id = e.subscription_id"
        " ORDER BY q.position");
    for (const auto& [place, show, publisher, entry] : queue) {
        lines.push_back(queue_line(static_cast<std::size_t>(place), show, publisher, entry));
    }
    // The binary searches in difference need sorted input. Sorting also makes the row order of the
    // queries above irrelevant.
    std::sort(lines.begin(), lines.end());
    return lines;
}

namespace {

// The lines only one side holds, each marked with the side's name; both lists sorted.
std::vector<std::string> difference(const std::vector<std::string>& left, const std::string& left_name,
                                    const std::vector<std::string>& right, const std::string& right_name) {
    // A line counts as held if it occurs at least once on the other side, so how often it repeats
    // is not compared.
    std::vector<std::string> out;
    for (const auto& line : left) {
        if (!std::binary_search(right.begin(), right.end(), line)) out.push_back(left_name + line);
    }
    for (const auto& line : right) {
        if (!std::binary_search(left.begin(), left.end(), line)) out.push_back(right_name + line);
    }
    return out;
}

} // namespace

std::vector<std::string> table_faults(Device& device) {
    auto implied = implied_tables(device.merged());
    std::sort(implied.begin(), implied.end());
    // The two marks are padded to equal length so that the lines align in a failure message.
    return difference(replicated_tables(device), "table holds   ", implied, "state implies ");
}

bool settle(const std::vector<Device*>& devices, int max_rounds) {
    std::string last_failure;
    for (int round = 0; round < max_rounds; ++round) {
        bool moved = false;
        for (Device* device : devices) {
            auto report = device->pass();
            if (report.failure) last_failure = report.failure->message;
            // A failed pass counts as movement, so it is tried again in the next round. The pass
            // has already run when this is evaluated, and the loop does not break early, so each
            // round covers all devices; what the last one pushes reaches the first in the
            // following round.
            moved = moved || report.failure || report.pulled > 0 || report.acked_removed > 0 || !report.missing_shows.empty() ||
                    *outbox::outbox_count(device->s) > 0;
        }
        if (!moved) return true;
    }
    // Reached when no quiet round came within max_rounds. The failure is recorded without ending
    // the test, and false lets the caller stop.
    ADD_FAILURE() << "passes never settled; last failure: " << last_failure;
    return false;
}

void expect_agreement(const std::vector<Device*>& devices) {
    ASSERT_FALSE(devices.empty());
    const std::string reference_state = sync_json::state_to_text(devices.front()->merged());
    const auto reference_tables = replicated_tables(*devices.front());
    // Comparing each device with the first is enough for all of them to agree. The first is still
    // checked against its own merged state before the loop skips the rest.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(fmt::format("device {}", i));
        EXPECT_EQ(table_faults(*devices[i]), std::vector<std::string>());
        if (i == 0) continue;
        // Comparing inside EXPECT_TRUE keeps two long state texts out of the failure output.
        EXPECT_TRUE(sync_json::state_to_text(devices[i]->merged()) == reference_state) << "merged states differ";
        EXPECT_EQ(difference(reference_tables, "only device 0 holds ", replicated_tables(*devices[i]),
                             fmt::format("only device {} holds ", i)),
                  std::vector<std::string>());
    }
}

} // namespace fleet
