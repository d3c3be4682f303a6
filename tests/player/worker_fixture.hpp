/*
 * Runs the worker's logic on the test's own thread, so that time, engine events and background
 * jobs advance only when a test says so. Fixture builds a WorkerState from a real Store, a
 * ScriptedEngine and a ManualClock, and replaces the sync lookups and job starters with its own
 * members. A test sends commands with command(), queues engine events, moves the clock and calls
 * pass() to let the worker react. It then reads the engine's recorded calls, the worker state or
 * the database.
 */
#pragma once

// A worker state on a real library file, driven by a scripted engine and a hand-moved clock.

#include "core/store/store.hpp"
#include "player/worker.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace worker_test {

class ScriptedEngine final : public player::MediaEngine {
public:
    // Holds the current values, while sets keeps the history of writes. The initial pause value is
    // therefore readable without counting as something the worker set.
    std::map<std::string, std::string> properties{{"pause", "no"}};
    std::vector<std::pair<std::string, std::string>> sets;
    std::vector<std::vector<std::string>> commands;
    std::deque<player::EngineEvent> events;
    bool takes_index = false;
    bool watch = false;
    std::string fail_command; // a command name that fails

    Result<void> set_property(std::string_view name, std::string_view value) override {
        sets.emplace_back(std::string(name), std::string(value));
        properties[std::string(name)] = std::string(value);
        return {};
    }
    std::optional<std::string> get_property(std::string_view name) override {
        auto it = properties.find(std::string(name));
        if (it == properties.end()) return std::nullopt;
        return it->second;
    }
    Result<void> command(const std::vector<std::string>& args) override {
        // Recorded before the failure check, so a command that is made to fail still shows up in
        // commands and named().
        commands.push_back(args);
        if (!args.empty() && args[0] == fail_command) return base::fail("libmpv: invalid parameter");
        return {};
    }
    player::EngineEvent poll_event() override {
        // An empty queue gives a default event, so a worker that polls until nothing is left comes
        // to an end.
        if (events.empty()) return {};
        auto e = events.front();
        events.pop_front();
        return e;
    }
    bool watch_devices() const override { return watch; }
    std::string error_text(int code) const override { return "error " + std::to_string(code); }
    bool loadfile_takes_index() const override { return takes_index; }

    std::vector<std::vector<std::string>> named(const std::string& name) const {
        std::vector<std::vector<std::string>> out;
        for (const auto& c : commands)
            if (!c.empty() && c[0] == name) out.push_back(c);
        return out;
    }
    std::optional<std::string> last_set(const std::string& name) const {
        // Searches from the newest write backwards. An empty result means that the worker has not
        // set the property, even if properties has a value for it.
        for (auto it = sets.rbegin(); it != sets.rend(); ++it)
            if (it->first == name) return it->second;
        return std::nullopt;
    }
    void loaded() { events.push_back({player::EngineEvent::Kind::FileLoaded}); }
    void end_file(int reason, int error = 0) { events.push_back({player::EngineEvent::Kind::EndFile, reason, error}); }
    // Writes to properties directly, as a value reported by the engine, so it does not appear in
    // sets. The text has six decimals: 1.5 becomes "1.500000".
    void time_pos(double seconds) { properties["time-pos"] = base_format(seconds); }
    static std::string base_format(double v) {
        std::string s = std::to_string(v);
        return s;
    }
};

struct Fixture {
    // The folder and the clock are declared before state and so are destroyed after it, because
    // state holds an open library file in the one and a pointer to the other.
    test_support::TempDir dir;
    base::ManualClock clock;
    // Points into state.engine, which owns the object; it is valid only as long as that engine
    // stays in place.
    ScriptedEngine* engine = nullptr;
    player::WorkerState state;
    // Analysis jobs are collected here and not run, so a test decides if and when one gets an
    // answer.
    std::vector<player::AnalysisJob> jobs;
    // Scripted answers of the sync state.
    std::optional<player::SyncedSession> newer_session;
    std::optional<player::Selection> selection;
    int selection_calls = 0;
    std::vector<std::int64_t> chapters;
    // Chapter loads: answered at once with `chapters`, or held here while `hold_chapters` is set.
    bool hold_chapters = false;
    std::vector<player::ChapterJob> chapter_jobs;

    // On a library of its own with one show, or on the given one as it is.
    explicit Fixture(const std::optional<std::filesystem::path>& library = std::nullopt) {
        auto s = Store::open(library.value_or(dir / "library.sqlite"));
        if (!s) throw std::runtime_error(s.error().full());
        state.store.emplace(std::move(*s));
        auto e = std::make_unique<ScriptedEngine>();
        engine = e.get();
        state.engine = std::move(e);
        state.clock = &clock;
        clock.advance_ms(1000000);
        // Starts from the real library lookups. The replacements must come after this assignment,
        // which would overwrite them. They capture this, so a Fixture has to stay at the address
        // where it was built.
        state.source = player::library_source();
        state.source.synced_position = [](Store&, std::string_view) -> Result<std::uint64_t> { return 7; };
        state.source.synced_position_for_device = [this](Store&, std::string_view, std::uint64_t mark)
            -> Result<std::optional<player::SyncedSession>> {
            // Only a rank above the mark counts as newer: for mark 7, the value given by
            // synced_position, a session of rank 8 is returned and one of rank 7 is not.
            if (newer_session && newer_session->rank > mark) return newer_session;
            return std::optional<player::SyncedSession>();
        };
        state.source.playback_selection = [this](Store&, const player::SelectionInput&)
            -> Result<std::optional<player::Selection>> {
            ++selection_calls;
            // Hands the selection out once and leaves it empty, so later calls find nothing until
            // the test sets a new one. The counter includes the calls that found nothing.
            return std::exchange(selection, std::nullopt);
        };
        state.source.chapter_starts = [this](Store&, std::string_view) -> Result<std::vector<std::int64_t>> {
            return chapters;
        };
        state.spawn_chapter_job = [this](player::ChapterJob job) -> Result<void> {
            if (hold_chapters) {
                // The held job keeps its results channel, through which a test can send the answer
                // later.
                chapter_jobs.push_back(std::move(job));
            } else {
                job.results.send({job.episode_id, chapters});
            }
            return {};
        };
        state.spawn_analysis_job = [this](player::AnalysisJob job) -> Result<void> {
            jobs.push_back(std::move(job));
            return {};
        };
        if (!library) {
            exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('show', 'https://feeds.example/show', 'Show')");
        }
        // Comes last because the worker state needs its store, engine, clock and replaced hooks in
        // place first.
        player::start_worker(state);
    }

    template <class... A>
    void exec(const std::string& sql, const A&... args) {
        auto r = state.db().db().execute(sql, args...);
        if (!r) throw std::runtime_error(r.error().full());
    }

    store::EpisodeRow add_episode(const std::string& id, std::optional<std::int64_t> duration_ms = 600000,
                                  const std::string& published = "2026-01-01T00:00:00Z") {
        exec("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at) VALUES (?1, "
             "'show', ?1, ?1, ?2, ?3)",
             id, "https://media.example/" + id + ".mp3", published);
        // Passing an empty duration leaves the column unset, for episodes whose length the library
        // does not know.
        if (duration_ms) exec("UPDATE episodes SET measured_duration_ms = ?2 WHERE id = ?1", id, *duration_ms);
        auto row = store::load_episode_row(state.db(), id);
        if (!row) throw std::runtime_error(row.error().full());
        return *row;
    }

    std::optional<std::int64_t> checkpoint(const std::string& id) {
        // Reads the table itself, so it shows what was really written. The result is empty when
        // the episode has no checkpoint.
        auto r = state.db().db().query_optional<std::int64_t>(
            "SELECT position_ms FROM playback_checkpoints WHERE episode_id = ?1", id);
        if (!r) throw std::runtime_error(r.error().full());
        return *r;
    }

    void command(player::PlayerCommand c) { player::handle_command(state, std::move(c)); }
    void pass() { player::worker_pass(state); }
    void advance(std::int64_t ms) { clock.advance_ms(ms); }

    // Play `row`, let the engine report it open, and run one pass.
    void play_loaded(const store::EpisodeRow& row) {
        command(player::PlayerCommand::play(row));
        // The event is queued after the play command and before the pass, so this pass can take it
        // as the answer to the load that the command started.
        engine->loaded();
        pass();
    }
};

} // namespace worker_test
