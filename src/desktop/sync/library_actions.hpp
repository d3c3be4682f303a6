#pragma once

// The libraries of this device from the root view: creating, renaming, removing and switching
// libraries, pairing them with the account's server libraries, and their sync summary lines.

#include "desktop/desktop.hpp"

#include <string>

namespace desktop {

// Does nothing while a pairing runs or without a server address; else starts the pairing job.
void start_library_pairing(Desktop& d, DesktopCx& cx);
// Starts the job that works library_summaries out afresh; while one runs, another follows it.
// The lines shown stay until the answer comes.
void refresh_sync_summary(Desktop& d);
// Each reads library_name_input itself and reports on the status line.
void create_library(Desktop& d, DesktopCx& cx);
void rename_library(Desktop& d, DesktopCx& cx);
void remove_library(Desktop& d, std::string library_id, DesktopCx& cx);
// Reads device_id_input and device_token_input and starts the paste-connect job.
void connect_with_pasted_token(Desktop& d, DesktopCx& cx);
// Shows or hides the Sync section's device id and device token inputs.
void toggle_sync_paste(Desktop& d, DesktopCx& cx);
// Opens the library (an account-only one first gets a local library) or switches to it; reports
// its own errors on the status line.
void open_library(Desktop& d, std::string_view library_id, DesktopCx& cx);
// Puts the library's name into library_name_input for renaming.
void begin_rename_library(Desktop& d, std::string library_id, DesktopCx& cx);
// Opens the library after the open one in registry order, wrapping.
void switch_to_next_library(Desktop& d, DesktopCx& cx);

} // namespace desktop
