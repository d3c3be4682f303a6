#pragma once

// The root view's seams to the world outside the UI thread: how a worker thread starts, how the
// audio worker and the media-controls thread start, where the downloads folder is, the
// environment it reads and the device token store. The program uses default_deps(); tests
// record jobs instead of starting threads, hand out a PlayerHandle over a plain channel, and
// pass an environment of their own. The clock is the element layer's (the executor's), so a
// test's manual clock drives the poll and every instant the desktop takes.

#include "base/channel.hpp"
#include "base/error.hpp"
#include "core/sync_client/device_token.hpp"
#include "desktop/jobs/spawn.hpp"
#include "desktop/theme/theme_choice.hpp"
#include "player/media_action.hpp"
#include "player/media_controls.hpp"
#include "player/player.hpp"
#include "player/sync_gate.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace desktop {

struct DesktopDeps {
    // Starts a job on a detached worker thread; an error when no thread can be made (start jobs
    // with worker::launch or the jobs' start_* functions, which then send the job's error).
    worker::Spawner spawn;
    // Starts the audio worker for a library (blocks until it is ready).
    std::function<Result<player::PlayerHandle>(const std::filesystem::path& database_path,
                                               std::shared_ptr<player::SyncGate> gate)>
        start_player;
    // Starts the media-controls thread; an error when it cannot be started.
    std::function<Result<std::unique_ptr<player::MediaControlsHandle>>(base::Sender<player::MediaAction> actions,
                                                                       std::shared_ptr<player::SharedMediaState> state)>
        start_media_controls;
    // The downloads folder.
    std::function<Result<std::filesystem::path>()> media_dir;
    // Environment variables: the external theme file, ORBELWICK_OPEN_URL_LOG.
    theme::Environment environment;
    // Where device tokens are kept.
    sync_client::DeviceTokenStore* tokens = nullptr;
};

// Real threads, the real audio worker and media controls, the process environment.
DesktopDeps default_deps();

// The public directory's base address: ORBELWICK_DIRECTORY_URL from the environment when it is
// set and not blank (a local directory for tests and mirrors), else the directory's own host.
std::string directory_host(const DesktopDeps& deps);

} // namespace desktop
