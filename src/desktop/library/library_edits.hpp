#pragma once

// The root view's edits of the open library: the two-press unsubscribe, moving the selected
// queue entry, queueing, saving, marking played or current, starting and removing downloads,
// and saving a show's settings. Each writes through the UI thread's store, reloads the lists
// and reports a failure on the status line.

#include "core/store/settings.hpp"
#include "desktop/desktop.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace desktop {

// After an edit the server must learn of: with a device token and nothing marked yet, notes now
// as the first unsynced change, which the sync tick answers with a pass.
void mark_local_change(Desktop& d);

// The first press asks; the second press for the same show removes it with its history and
// downloads (stopping the audio worker first when it plays that show).
void unsubscribe_active_source(Desktop& d, const std::string& show_id, DesktopCx& cx);
// The selected episode one place down or up in the queue.
void move_queue_entry(Desktop& d, bool down, DesktopCx& cx);
// Queues or unqueues (`saved` false), or saves or unsaves, the selected episode.
void toggle_membership(Desktop& d, bool saved, DesktopCx& cx);
void toggle_played(Desktop& d, DesktopCx& cx);
void toggle_current(Desktop& d, DesktopCx& cx);
// Removes a ready download of the selected episode, else starts one; nothing while its
// download thread runs.
void toggle_download(Desktop& d, DesktopCx& cx);
// Nothing without a downloads folder or while the episode's thread runs.
void start_download(Desktop& d, std::string_view episode_id, DesktopCx& cx);
void save_show_settings(Desktop& d, const std::string& show_id, const store::SubscriptionSettings& settings,
                        DesktopCx& cx);
// One override of the show changed by `edit` on the record as stored, so the show's other
// overrides stay as they are; when the stored record cannot be read nothing is saved and the
// status line says why.
void change_show_setting(Desktop& d, const std::string& show_id,
                         const std::function<void(store::SubscriptionSettings&)>& edit, DesktopCx& cx);

} // namespace desktop
