#pragma once

// A root view on a temporary real library, built the way the program builds it (start-up, then
// construction), with every seam recorded: worker jobs are kept instead of started, the audio
// worker is a PlayerHandle over a plain channel, the clock is the harness's manual clock, and the
// platform records opened addresses.
//
//     desktop::testing::DesktopFixture f;
//     f.exec("INSERT INTO subscriptions ...");   // seed the library before start()
//     f.start();
//     f.d().feed_refresh.sender().send(result);  // a worker's answer
//     f.poll();                                  // one 200 ms tick
//     EXPECT_EQ(f.d().status.error, ...);

#include "desktop/desktop.hpp"
#include "support/temp_dir.hpp"
#include "ui/testing/harness.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace desktop::testing {

class DesktopFixture {
public:
    DesktopFixture();
    // A window of another size, or text measured by a real shaper (screenshots).
    explicit DesktopFixture(ui::Size viewport, std::shared_ptr<ui::TextShaper> shaper = nullptr);
    ~DesktopFixture();
    DesktopFixture(const DesktopFixture&) = delete;
    DesktopFixture& operator=(const DesktopFixture&) = delete;

    // ---- Before start() -----------------------------------------------------------------------
    // What the seams answer while the root view is built.
    std::optional<Error> player_error;         // the audio worker does not start
    std::optional<Error> media_dir_error;      // the downloads folder cannot be resolved
    std::optional<Error> media_controls_error; // the media-controls thread does not start
    // Real media controls on the session bus under this name instead of none.
    std::optional<std::string> media_bus_name;
    // Starts the audio worker instead of the plain channel (a test with a worker thread of its
    // own; player_commands() and publish() then see nothing).
    std::function<Result<player::PlayerHandle>(const std::filesystem::path&, std::shared_ptr<player::SyncGate>)>
        start_player;
    // Every library's device token, kept in memory; none: the token files beside the databases.
    std::optional<std::string> device_token;
    // Library searches (the search box's and the palette's) run in place as they start, so that
    // their answer waits in its channel for the next poll; false records them like other jobs.
    bool run_library_searches = true;
    // Where a kind of job runs: in place as it starts, as though a worker had done it at once;
    // recorded like other jobs; or each on a thread of its own, as the program runs them (not
    // joined).
    enum class JobsRun { InPlace, Recorded, OnThreads };
    using RegistryWriteJobs = JobsRun;
    // The writes of the window's registry changes (the end of the root view writes what no job
    // has).
    JobsRun registry_writes = JobsRun::InPlace;
    // The close of the window's connection to a library it left.
    JobsRun library_closes = JobsRun::InPlace;
    // The desktop's environment (theme file lookup, ORBELWICK_OPEN_URL_LOG); empty by default, so
    // no theme file of the machine is found.
    std::map<std::string, std::string> env;

    // The library's database, created and migrated on first use; for seeding before start().
    Store& library();
    // Literal SQL on the library (before start) or on the root view's store (after).
    void exec(std::string_view sql);

    // Start-up and construction, as the program runs them.
    void start();

    // ---- After start() ------------------------------------------------------------------------
    Desktop& d() { return view_.get(); }
    DesktopView& view() { return view_; }
    ui::testing::Harness& h() { return *harness_; }

    // Runs op(Desktop&, DesktopCx&) in an update of the root view, then settles.
    template <class F>
    void update(F&& op) {
        view_.update(std::forward<F>(op));
        harness_->settle();
    }

    // Moves the clock on by one poll period (or `ms`) and runs what became due.
    void poll();
    void advance(std::chrono::milliseconds ms);
    // Frames drawn so far.
    std::uint64_t frames() const { return harness_->frames(); }

    // Worker jobs started since the last call, run here in the order they were started.
    std::size_t pending_jobs() const { return jobs_->size(); }
    // Their names, where their starters name them ("library check", "artwork pass").
    std::vector<std::string> pending_job_names() const {
        std::vector<std::string> names;
        for (const auto& job : *jobs_) names.emplace_back(job.name);
        return names;
    }
    void run_jobs();
    // Drops the jobs started so far without running them (those that would reach the network).
    void discard_jobs() { jobs_->clear(); }
    // The spawner refuses to start threads from now on (each job then sends its error result).
    void refuse_threads() { *refuse_ = true; }
    // Worker jobs started since the last call, each on a thread of its own, for the long-lived
    // ones (the handoff worker, a sign-in listener); joined when the fixture ends, after the root
    // view has gone.
    void start_jobs_on_threads();
    // Waits for the threads start_jobs_on_threads started so far to end.
    void join_job_threads();
    // Worker jobs started since the last call, run in order on a thread of their own that has
    // ended when this returns: what the jobs leave in the process is what a worker thread of the
    // program leaves, and nothing of the thread stays.
    void run_jobs_on_a_thread();

    // The commands the desktop sent to the audio worker since the last call.
    std::vector<player::PlayerCommand> player_commands();
    // The audio worker ends: what the desktop sends it from now on is refused.
    void end_player() { commands_.reset(); }
    // What the audio worker publishes.
    void publish(const player::AudioSnapshot& snapshot);
    // An action of the system media controls (without real ones).
    void media_action(player::MediaAction action);

    std::vector<std::string>& opened_urls() { return harness_->platform().opened_urls; }

    test_support::TempDir dir;
    std::filesystem::path db_path;   // the default library's database
    std::filesystem::path media_dir; // the downloads folder

private:
    std::unique_ptr<ui::testing::Harness> harness_;
    std::optional<Store> seed_store_;
    DesktopView view_;
    std::shared_ptr<std::vector<worker::Job>> jobs_ = std::make_shared<std::vector<worker::Job>>();
    std::shared_ptr<bool> refuse_ = std::make_shared<bool>(false);
    std::vector<std::thread> threads_;
    std::shared_ptr<player::SharedSnapshot> snapshot_;
    std::optional<base::Receiver<player::PlayerCommand>> commands_;
    std::optional<base::Sender<player::MediaAction>> media_actions_;
    std::unique_ptr<sync_client::DeviceTokenStore> tokens_;
};

} // namespace desktop::testing
