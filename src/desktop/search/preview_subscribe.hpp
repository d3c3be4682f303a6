#pragma once

// Subscribing from the preview of a directory show: the show goes through the feed refresh flow
// (with the feed the preview already fetched, so nothing is downloaded twice), and the chosen
// episode action waits until the feed is stored, then runs on the stored episode.

#include "desktop/desktop.hpp"

#include <optional>
#include <string>

namespace desktop {

// Subscribes the previewed show, or acts at once when it is a subscription already. Refused with
// "Feeds are already loading." while other feeds load; a newer request replaces the waiting one.
void subscribe_previewed_show(Desktop& d, PreviewAction action, std::optional<std::string> episode_key, DesktopCx& cx);
// "q" on the preview: queues the selected row among those shown (the first ten, or all).
void queue_selected_preview_episode(Desktop& d, DesktopCx& cx);
// Carries the action out on the stored show `subscription_id`; opens the show at the episode
// when the preview of that feed is still open.
void apply_preview_action(Desktop& d, const PendingPreviewAction& pending, const std::string& subscription_id,
                          DesktopCx& cx);
// Leaves the search, opens the show's page with every episode listed and selects the episode
// (the first row when it is not listed); the list gets the focus.
void open_show_at_episode(Desktop& d, const std::string& subscription_id, const std::optional<std::string>& episode_id,
                          DesktopCx& cx);

} // namespace desktop
