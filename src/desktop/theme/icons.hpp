#pragma once

// The icons every part of the window names: the views draw them, and the palette's entries say
// which one stands beside them. Naming an icon draws nothing, so what lists entries does not
// depend on the views.

#include <cstdint>
#include <string_view>

namespace theme {

// The embedded icons; value n is row n of the asset table ("icons/" + name + ".svg").
enum class IconName : std::uint8_t {
    Continue = 0,
    Queue,
    Saved,
    Sources,
    Browse,
    Podcast,
    Artwork,
    Search,
    Refresh,
    Plus,
    Import,
    Export,
    Play,
    Pause,
    SkipBack,
    SkipForward,
    Download,
    Cloud,
    Check,
    Trash,
    ArrowUp,
    ArrowDown,
    ArrowLeft,
    Alert,
    Close,
    Settings,
};

std::string_view icon_path(IconName icon);

} // namespace theme
