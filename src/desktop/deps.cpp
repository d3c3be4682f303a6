/*
 * Wires the window to the real threads, player, media controls, folders and token store. The root
 * view calls these through DesktopDeps, so other implementations can be put in their place.
 */
#include "desktop/deps.hpp"

#include "core/store/paths.hpp"

#include <system_error>

namespace desktop {

DesktopDeps default_deps() {
    DesktopDeps deps;
    deps.spawn = worker::spawn_thread;
    deps.start_player = [](const std::filesystem::path& database_path, std::shared_ptr<player::SyncGate> gate) {
        return player::start(database_path, std::move(gate));
    };
    deps.start_media_controls = [](base::Sender<player::MediaAction> actions, std::shared_ptr<player::SharedMediaState> state)
        -> Result<std::unique_ptr<player::MediaControlsHandle>> {
        // A thread that cannot be started throws std::system_error; it becomes an error result
        // here, while other exceptions pass through.
        try {
            return std::make_unique<player::MediaControlsHandle>(std::move(actions), std::move(state));
        } catch (const std::system_error& e) {
            return base::fail(std::string("start the media-controls thread: ") + e.what());
        }
    };
    deps.media_dir = [] { return paths::media_dir(); };
    deps.environment = theme::process_environment();
    // A borrowed pointer: DesktopDeps does not own the store.
    deps.tokens = &sync_client::file_token_store();
    return deps;
}

} // namespace desktop
