#pragma once

// Services the window's host provides: clipboard, file dialogs, opening addresses, assets and
// images. The Qt backend implements them; tests use the fakes in ui/testing.

#include "base/error.hpp"
#include "ui/display_list.hpp"
#include "ui/geometry.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

enum class Appearance : std::uint8_t { Light, VibrantLight, Dark, VibrantDark };
inline bool is_dark(Appearance a) { return a == Appearance::Dark || a == Appearance::VibrantDark; }

struct FileFilter {
    std::string name;                 // "OPML files"
    std::vector<std::string> patterns; // "*.opml", "*.xml"
};

struct OpenDialogOptions {
    std::string title;
    std::vector<FileFilter> filters;
    bool multiple = false;
};

struct SaveDialogOptions {
    std::string title;
    std::filesystem::path directory;
    std::string suggested_name;
    std::vector<FileFilter> filters;
};

// The chosen paths; an empty list when the user cancelled.
using PathsCallback = std::function<void(base::Result<std::vector<std::filesystem::path>>)>;

class Platform {
public:
    virtual ~Platform() = default;
    virtual std::optional<std::string> read_clipboard_text() = 0;
    virtual void write_clipboard_text(std::string text) = 0;
    // The callback runs on the UI thread.
    virtual void prompt_for_open(OpenDialogOptions options, PathsCallback done) = 0;
    virtual void prompt_for_save(SaveDialogOptions options, PathsCallback done) = 0;
    // Opens an address with the system (see open_url.hpp for what is allowed).
    virtual base::Result<void> open_url(std::string_view url);
    // Brings the application's windows to the front and asks for the keyboard, also when
    // another application is in front (as far as the window system lets an application do so).
    virtual void activate_windows() {}
};

// Where icons come from: a provider that answers by exact path.
class AssetSource {
public:
    virtual ~AssetSource() = default;
    virtual std::optional<std::span<const std::byte>> load(std::string_view path) const = 0;
    virtual std::vector<std::string> list(std::string_view prefix) const = 0;
};

// Images by file path. get() starts a load the first time it sees a path and answers what is
// known now; a finished load asks the window for a redraw.
class ImageLoader {
public:
    enum class Status : std::uint8_t { Loading, Ready, Failed };
    struct State {
        Status status = Status::Loading;
        std::shared_ptr<const ImageData> image;
    };
    virtual ~ImageLoader() = default;
    virtual State get(const std::string& path) = 0;
};

} // namespace ui
