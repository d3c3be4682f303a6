#pragma once

// Program start-up before any window exists: find the default database, create its folder, load
// the library registry, choose the last-used library, take its lock, open its database and build
// the start-up theme. Any failure here ends the program with its report on standard error and
// exit status 1; nothing of it is shown in a window.

#include "base/error.hpp"
#include "core/libraries/libraries.hpp"
#include "core/store/paths.hpp"
#include "core/store/damaged_files.hpp"
#include "core/store/store.hpp"
#include "desktop/theme/theme.hpp"
#include "desktop/theme/theme_choice.hpp"
#include "core/libraries/library_lock.hpp"
#include "ui/geometry.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace desktop {

// The owner text written into the lock's owner file; a second instance quotes it.
inline constexpr std::string_view lock_owner = libraries::desktop_lock_owner;

// What start-up hands to the root view.
struct StartupState {
    // Shared so that the report at quit can keep the library locked until the audio worker it
    // releases has made its last write.
    std::shared_ptr<libraries::LibraryLock> library_lock;
    std::filesystem::path library_path; // the chosen library's database
    std::string library_id;             // the chosen library's id
    libraries::LibraryRegistry registry;
    theme::Theme theme;
    std::filesystem::path theme_path; // the theme choice file
    Store store;
    ui::Size window_size; // from the theme's window metrics
    // The chosen library's file is not the one held damaged at its path (a backup restored while
    // the program was closed): `store` is a stand-in until the window's check has read the file.
    std::optional<db::NotChecked> unchecked;
};

Result<StartupState> start_up(const paths::PathEnvironment& env, const theme::Environment& theme_env);

// The theme choice file: "theme" in the folder of the default database (the folder of
// ORBELWICK_DB when it is set), whichever library is open; "./theme" when that folder cannot be
// worked out.
std::filesystem::path theme_path(const paths::PathEnvironment& env);
std::filesystem::path theme_path();

// "Error: {outermost}", then, when there are causes, a blank line, "Caused by:" and the causes
// outermost first: one cause indented by four blanks, several numbered from 0 in five columns.
std::string startup_error_report(const Error& error);

} // namespace desktop
