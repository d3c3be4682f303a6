#pragma once

// Building the root view once, while the main window opens: the text inputs and their event
// subscriptions, the sync status, the audio worker, the downloads folder, the media controls,
// the first library load, the first view, the first background jobs and the poll loop.
// Construction never fails: each failure leaves its member empty and at most one text on the
// status line.

#include "desktop/desktop.hpp"
#include "desktop/frame/deps.hpp"
#include "desktop/frame/startup.hpp"
#include "ui/app.hpp"
#include "ui/window.hpp"

namespace desktop {

// An example address for the own-server input.
inline constexpr std::string_view sync_server_placeholder = "https://sync.example.com";

DesktopView new_desktop(ui::App& app, ui::Window& window, StartupState state, DesktopDeps deps);

// Sets up a connection the window thread keeps to its library (at construction, after a switch,
// after a damaged file is opened again), as no worker's is set up.
void set_up_window_connection(Store& store);

// The first view: Continue when something is in progress, else the shows, or Browse for a
// library without shows; then the first artwork pass or the chart.
void choose_first_view(Desktop& d, DesktopCx& cx);

} // namespace desktop
