#pragma once

// Devices of one sync account as the tests see them: each a real library file with plain token
// files, signed in to the local model sync server, holding some of two small shows of three
// episodes. After a pass a device stores the feeds of the shows that its merged state
// subscribes and the library lacks, as the desktop's sync worker does.
//
// `table_faults` lists where a device's replicated tables (subscriptions, played and current
// flags, checkpoints, queue, replicated show settings) differ from what its merged state
// implies, with the first-import defaults where the state holds no register: not played, only
// the newest episode current, no checkpoint, no override. `replicated_tables` gives those
// tables by the keys that all devices share, so that devices can be compared.

#include "core/store/store.hpp"
#include "core/sync_client/sync_client.hpp"
#include "feed/feed.hpp"
#include "sync/model.hpp"

#include "support/sync_server.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fleet {

inline constexpr std::size_t show_count = 2;
inline constexpr int episodes_per_show = 3;

std::string feed_url(std::size_t show);
// Three dated episodes "<show>-1" to "<show>-3"; the last one is the newest.
const feed::ParsedFeed& show_feed(std::size_t show);
std::string show_sync_id(std::size_t show);
std::string publisher_id(std::size_t show, int episode);

struct Device {
    test_support::TempDir dir;
    std::filesystem::path path = dir / "library.sqlite";
    Store s = *Store::open(path);
    sync_client::FileTokenStore tokens{[](bool) { return std::optional<std::array<std::uint8_t, 32>>(); }};
    std::chrono::milliseconds timeout{2000};

    // Stores the show's feed, as a refresh or a subscription from the directory does.
    void subscribe(std::size_t show);
    // The same with only some of its episodes, as the feed read before the others were out.
    void subscribe(std::size_t show, const std::vector<int>& episodes);
    // The local subscription id; none when the library does not hold the show.
    std::optional<std::string> subscription(std::size_t show);
    // The local episode id; none when the library does not hold it.
    std::optional<std::string> episode(std::size_t show, int episode);
    std::string episode_id(std::size_t show, int episode); // fails the test when absent
    void sign_in(test_support::SyncServer& server, const std::string& name);
    // One pass, then the feeds of the shows the pass reported missing.
    sync_client::SyncPassReport pass();
    sync_model::state::State merged();
};

std::vector<std::string> table_faults(Device& device);
std::vector<std::string> replicated_tables(Device& device);

// Passes round the devices until one whole round moves nothing (every pass succeeds, pulls and
// acknowledges nothing, leaves no outbox and misses no show); false when that never comes.
bool settle(const std::vector<Device*>& devices, int max_rounds = 12);

// Every device's tables hold what its merged state implies, and all devices agree: equal
// merged states, equal tables.
void expect_agreement(const std::vector<Device*>& devices);

} // namespace fleet
