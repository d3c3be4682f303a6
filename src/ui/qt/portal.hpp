#pragma once

// The desktop portal over D-Bus: the appearance setting (org.freedesktop.appearance
// color-scheme, read and watched) and the file chooser. Without a session bus or a portal every
// call answers "not given" or an error; nothing here throws.

#include "base/error.hpp"
#include "ui/platform.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ui::qt {

// 1 = prefers dark, 2 = prefers light; 0 (no preference) and no portal are "not given".
std::optional<Appearance> appearance_from_color_scheme(std::uint32_t value);

class AppearanceWatcher {
public:
    // Starts a thread that reads the setting and then reports every change; `changed` runs on
    // that thread.
    explicit AppearanceWatcher(std::function<void(std::optional<Appearance>)> changed);
    ~AppearanceWatcher();
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Blocking: they wait for the user's answer (run them off the UI thread). An empty list means
// the user cancelled.
base::Result<std::vector<std::filesystem::path>> portal_open_file(const OpenDialogOptions& options);
base::Result<std::vector<std::filesystem::path>> portal_save_file(const SaveDialogOptions& options);

// "file:///a%20b" → "/a b"; nullopt for other schemes.
std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri);

} // namespace ui::qt
