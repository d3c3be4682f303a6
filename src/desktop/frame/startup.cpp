#include "desktop/frame/startup.hpp"

#include "desktop/frame/library_load.hpp"

#include <fmt/format.h>
#include <system_error>

namespace desktop {

std::filesystem::path theme_path(const paths::PathEnvironment& env) {
    std::filesystem::path db;
    if (auto resolved = paths::database_path(env)) db = *resolved;
    std::filesystem::path folder = db.parent_path();
    if (folder.empty()) folder = ".";
    return folder / "theme";
}

std::filesystem::path theme_path() { return theme_path(paths::environment()); }

Result<StartupState> start_up(const paths::PathEnvironment& env, const theme::Environment& theme_env) {
    // The default database.
    const std::filesystem::path default_db = TRY(paths::database_path(env));

    // Its folder, with every missing ancestor.
    if (auto folder = default_db.parent_path(); !folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return base::fail(fmt::format("{}: {}", ec.message(), folder.string()));
    }

    // The registry, which always lists the default database.
    libraries::LibraryRegistry registry = TRY(libraries::load_registry(default_db));
    if (registry.libraries.empty()) return base::fail("the library registry lists no library");

    // The last-used library, else the first one.
    const libraries::LibraryEntry* chosen = &registry.libraries.front();
    for (const auto& entry : registry.libraries) {
        if (entry.id == registry.last_used) {
            chosen = &entry;
            break;
        }
    }
    // Copies: `chosen` points into the registry, which moves into the state below.
    std::filesystem::path library_path = chosen->path;
    std::string library_id = chosen->id;

    // One process per library.
    auto lock = TRY(libraries::hold_library(library_path, lock_owner));

    // The database; a failure drops the lock on the way out. A damaged file opens held damaged:
    // the window shows it so and offers another library, where an error here would end the
    // program at every start, the registry still naming that library. A file restored where a
    // damaged one was held opens only once the window's check has read it.
    std::optional<db::NotChecked> unchecked;
    auto opened = Store::open(library_path, store::OpenOptions{.even_if_damaged = true});
    if (!opened) {
        const auto* not_checked = opened.error().find<db::NotChecked>();
        if (!not_checked) return base::fail(std::move(opened.error()));
        unchecked = *not_checked;
        opened = stand_in_store();
    }
    Store store = TRY(std::move(opened));

    // The start-up theme: no window yet, so no appearance; System falls back to dark.
    std::filesystem::path choice_file = theme_path(env);
    const theme::ThemeChoice choice = theme::load_choice(choice_file);
    theme::Theme start_theme = theme::palette(choice, true, theme_env);
    const ui::Size size{start_theme.window_width, start_theme.window_height};

    return StartupState{std::move(lock),        std::move(library_path), std::move(library_id), std::move(registry),
                        std::move(start_theme), std::move(choice_file),  std::move(store),      size,
                        std::move(unchecked)};
}

std::string startup_error_report(const Error& error) {
    const auto chain = error.chain();
    std::string out = "Error: ";
    out += chain.empty() ? std::string("unknown error") : chain.front();
    out += '\n';
    if (chain.size() > 1) {
        out += "\nCaused by:\n";
        if (chain.size() == 2) {
            out += "    " + chain[1] + '\n';
        } else {
            for (std::size_t i = 1; i < chain.size(); ++i) out += fmt::format("{:>5}: {}\n", i - 1, chain[i]);
        }
    }
    return out;
}

} // namespace desktop
