#include "desktop/library_actions.hpp"

namespace desktop {

// Filled in later: the pairing job.
void start_library_pairing(Desktop&, DesktopCx&) {}

// Filled in later.
void refresh_sync_summary(Desktop&) {}

// Filled in later.
void create_library(Desktop&, DesktopCx&) {}

// Filled in later.
void rename_library(Desktop&, DesktopCx&) {}

// Filled in later.
void remove_library(Desktop&, std::string, DesktopCx&) {}

// Filled in later.
void connect_with_pasted_token(Desktop&, DesktopCx&) {}

// Filled in later.
void open_library(Desktop&, std::string_view, DesktopCx&) {}

// Filled in later: the focus moves into the form it opens.
void toggle_sync_paste(Desktop& d, DesktopCx& cx) {
    d.sync_paste_open = !d.sync_paste_open;
    cx.notify();
}

// Filled in later.
void begin_rename_library(Desktop&, std::string, DesktopCx&) {}

// Filled in later.
void switch_to_next_library(Desktop&, DesktopCx&) {}

} // namespace desktop
