/*
 * Builds the desktop's root view on a temporary library and lets a test play the parts around it.
 * start() closes the seeding store, runs start-up and construction, and hands the view
 * replacements for its token store, job spawner, audio worker, media controls and downloads
 * folder. A job the view spawns runs at once, gets its own thread, or waits in a shared list until
 * the test runs or drops it. Player commands and media actions travel through channels whose other
 * ends are kept here. Seeding with library() belongs before start().
 */
#include "desktop_fixture.hpp"

#include "desktop/frame/construction.hpp"
#include "desktop/frame/startup.hpp"
#include "desktop/jobs/library_close.hpp"
#include "desktop/jobs/registry_writes.hpp"
#include "desktop/jobs/searches.hpp"
#include "desktop/views/root.hpp"

#include <cerrno>
#include <gtest/gtest.h>

namespace desktop::testing {

namespace {

// One token for every library, kept in memory.
class MemoryTokens final : public sync_client::DeviceTokenStore {
public:
    explicit MemoryTokens(std::optional<std::string> token) : token_(std::move(token)) {}
    Result<std::optional<std::string>> load_device_token(const std::filesystem::path&) override { return token_; }
    Result<void> install_device_token(const std::filesystem::path&, std::string_view token) override {
        token_ = std::string(token);
        return {};
    }
    Result<void> delete_device_token(const std::filesystem::path&) override {
        token_.reset();
        return {};
    }

private:
    std::optional<std::string> token_;
};

} // namespace

DesktopFixture::DesktopFixture() : DesktopFixture(ui::Size{1220, 800}) {}

// db_path and media_dir are built from dir, which the class declares ahead of them; that order
// must stay.
DesktopFixture::DesktopFixture(ui::Size viewport, std::shared_ptr<ui::TextShaper> shaper)
    : db_path(dir / "library" / "orbelwick.sqlite"), media_dir(dir / "media"),
      harness_(std::make_unique<ui::testing::Harness>(viewport, std::move(shaper))) {}

DesktopFixture::~DesktopFixture() {
    // The root view goes before the window and the app it lives in.
    view_ = DesktopView();
    // Joined only after the view has gone, since a long-lived worker may end only when the view
    // does; joining earlier could hang.
    for (auto& thread : threads_) thread.join();
    seed_store_.reset();
    harness_.reset();
}

Store& DesktopFixture::library() {
    // Opened on the first call and then kept, so all seeding shares one connection until start()
    // closes it.
    if (!seed_store_) {
        std::filesystem::create_directories(db_path.parent_path());
        auto opened = Store::open(db_path);
        if (!opened) ADD_FAILURE() << opened.error().full();
        seed_store_.emplace(std::move(*opened));
    }
    return *seed_store_;
}

void DesktopFixture::exec(std::string_view sql) {
    // Before start() there is no view and the seeding store is used; afterwards the statement runs
    // on the view's own connection.
    Store& s = view_ ? d().store : library();
    auto done = s.db().exec(std::string(sql));
    if (!done) ADD_FAILURE() << done.error().full() << "\n" << sql;
}

void DesktopFixture::start() {
    // Start-up opens the library itself and should not meet a second connection left over from
    // seeding.
    seed_store_.reset();
    paths::PathEnvironment paths_env;
    paths_env.db_override = db_path.string();
    paths_env.media_dir_override = media_dir.string();
    // A copy taken now: changes to env after start() are not seen by the desktop.
    auto environment = std::make_shared<std::map<std::string, std::string>>(env);
    theme::Environment theme_env = [environment](std::string_view name) -> std::optional<std::string> {
        auto it = environment->find(std::string(name));
        if (it == environment->end()) return std::nullopt;
        return it->second;
    };
    auto state = start_up(paths_env, theme_env);
    // On failure this returns from start() with no view built, so d() must not be used then.
    ASSERT_TRUE(state) << state.error().full();

    DesktopDeps deps;
    deps.environment = theme_env;
    if (device_token) {
        tokens_ = std::make_unique<MemoryTokens>(device_token);
        deps.tokens = tokens_.get();
    } else {
        deps.tokens = &sync_client::file_token_store();
    }
    // jobs and refuse are shared pointers, so refuse_threads() still works after the start. The
    // other captures are copies, so the run settings must be chosen before start().
    deps.spawn = [jobs = jobs_, refuse = refuse_, in_place = run_library_searches, registry = registry_writes,
                  closes = library_closes](worker::Job job) -> Result<void> {
        if (*refuse) return std::unexpected(worker::thread_start_error(EAGAIN));
        // Only registry writes and library closes have a setting of their own; for other jobs way
        // is empty and equals neither value tested below.
        const auto way = job.name == worker::registry_write_job ? std::optional(registry)
                         : job.name == worker::library_close_job ? std::optional(closes)
                                                                  : std::nullopt;
        if (way == JobsRun::OnThreads) return worker::spawn_thread(std::move(job));
        // Jobs run here are finished before spawn returns. A registry write set to Recorded
        // matches neither branch and joins the list.
        if ((in_place && job.name == worker::library_search_job) || way == JobsRun::InPlace) {
            worker::run_guarded(job);
            return {};
        }
        jobs->push_back(std::move(job));
        return {};
    };
    deps.start_player = [this](const std::filesystem::path&, std::shared_ptr<player::SyncGate> gate) -> Result<player::PlayerHandle> {
        if (player_error) return base::fail(*player_error);
        auto [tx, rx] = base::make_channel<player::PlayerCommand>();
        // A later start of the player replaces the receiver, so player_commands() reads the newest
        // channel.
        commands_.emplace(std::move(rx));
        snapshot_ = std::make_shared<player::SharedSnapshot>();
        // The empty thread means nobody consumes the commands; they stay queued until
        // player_commands() takes them.
        return player::PlayerHandle(std::move(tx), snapshot_, std::thread(), std::future<void>(), nullptr, std::move(gate));
    };
    deps.start_media_controls = [this](base::Sender<player::MediaAction> actions, std::shared_ptr<player::SharedMediaState> state)
        -> Result<std::unique_ptr<player::MediaControlsHandle>> {
        if (media_controls_error) return base::fail(*media_controls_error);
        if (media_bus_name)
            return std::make_unique<player::MediaControlsHandle>(std::move(actions), std::move(state), *media_bus_name);
        // Keeping the sender lets media_action() act as the system controls; the null handle
        // returned means there are no real ones.
        media_actions_.emplace(std::move(actions));
        return std::unique_ptr<player::MediaControlsHandle>();
    };
    if (start_player) deps.start_player = start_player;
    deps.media_dir = [this]() -> Result<std::filesystem::path> {
        if (media_dir_error) return base::fail(*media_dir_error);
        return media_dir;
    };

    view_ = new_desktop(harness_->app(), harness_->window(), std::move(*state), std::move(deps));
    // The harness outlives the view in the destructor, so its render callback holds only a weak
    // reference.
    WeakDesktop weak = view_.downgrade();
    harness_->set_root([weak](ui::Window& w) { return views::render_root(weak, w); });
    harness_->settle();
}

void DesktopFixture::poll() { advance(std::chrono::milliseconds(200)); }

void DesktopFixture::advance(std::chrono::milliseconds ms) { harness_->advance(ms); }

void DesktopFixture::run_jobs() {
    // The list is taken away before running, so a job that spawns another adds it to the next
    // batch and does not disturb this loop.
    auto jobs = std::move(*jobs_);
    jobs_->clear();
    for (auto& job : jobs) worker::run_guarded(job);
}

void DesktopFixture::start_jobs_on_threads() {
    auto jobs = std::move(*jobs_);
    jobs_->clear();
    for (auto& job : jobs) threads_.emplace_back([job = std::move(job)]() mutable { worker::run_guarded(job); });
}

void DesktopFixture::join_job_threads() {
    for (auto& thread : threads_) thread.join();
    // Joined threads must leave the list, or the destructor would join them a second time, which
    // throws.
    threads_.clear();
}

void DesktopFixture::run_jobs_on_a_thread() {
    auto jobs = std::move(*jobs_);
    jobs_->clear();
    // Capturing jobs by reference is sound because the thread is joined before this function
    // returns.
    std::thread([&jobs] {
        for (auto& job : jobs) worker::run_guarded(job);
    }).join();
}

std::vector<player::PlayerCommand> DesktopFixture::player_commands() {
    std::vector<player::PlayerCommand> out;
    // There is no receiver before start(), after end_player(), or when the test brought its own
    // start_player; the result is then empty.
    if (!commands_) return out;
    while (auto c = commands_->try_recv()) out.push_back(std::move(*c));
    return out;
}

void DesktopFixture::publish(const player::AudioSnapshot& snapshot) {
    if (snapshot_) player::publish_snapshot(*snapshot_, snapshot);
}

void DesktopFixture::media_action(player::MediaAction action) {
    // Dropped silently when no sender was kept, as with real controls on the bus.
    if (media_actions_) (void)media_actions_->send(action);
}

} // namespace desktop::testing
