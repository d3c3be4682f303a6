#pragma once

// The Sync section of the global settings: sync on (this device, the status, the account page,
// "Sync now" and a two-step turn-off), waiting for the browser (the minutes waited, open the
// page again, cancel), or sync off (turn on, the explanation, the last connection message, and
// the folding forms for pasted device credentials and an own server with a sign-in code). It
// keeps nothing: every draw reads the root view, and every control runs an operation.

#include "desktop/settings/settings_modal.hpp"
#include "desktop/views/render_cx.hpp"

#include <optional>
#include <string>

namespace desktop::views {

// The status line of the sync-on state, and whether it is drawn in red (a failure is recorded).
struct SyncStatusText {
    std::string text;
    bool failed = false;
};
SyncStatusText sync_status_text(const Desktop& d, Instant now);

// "Finish in your browser: …", with " (m of 10 minutes)" once a minute has passed.
std::string waiting_text(Instant started, Instant now);

// The message under the advanced form for the address typed: none when it is blank or usable.
std::optional<std::string> server_address_message(std::string_view typed);

ui::Element render_sync_section(const Desktop& d, std::optional<SyncFocus> focused, const RenderCx& rc);

} // namespace desktop::views
