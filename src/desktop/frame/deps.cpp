/*
 * Binds the root view's seams to the real threads, audio, folders and token store, and picks the
 * directory's base address through the same replaceable environment, so a test's environment
 * redirects that address too.
 */
#include "desktop/frame/deps.hpp"

#include "base/unicode.hpp"
#include "core/services/directory.hpp"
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
        // A thread that cannot start throws; as an error result it costs the window only its media
        // keys. Other exceptions still pass through.
        try {
            return std::make_unique<player::MediaControlsHandle>(std::move(actions), std::move(state));
        } catch (const std::system_error& e) {
            return base::fail(std::string("start the media-controls thread: ") + e.what());
        }
    };
    deps.media_dir = [] { return paths::media_dir(); };
    deps.environment = theme::process_environment();
    // Borrowed, not owned; construction dereferences it untested, so it must be set.
    deps.tokens = &sync_client::file_token_store();
    return deps;
}

std::string directory_host(const DesktopDeps& deps) {
    if (deps.environment) {
        if (auto value = deps.environment("ORBELWICK_DIRECTORY_URL")) {
            std::string_view trimmed = base::unicode::trim(*value);
            while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
            // " host// " gives "host"; "//" is empty by now and falls to the default. The copy
            // outlives value, which trimmed points into.
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    return std::string(directory::default_host);
}

} // namespace desktop
