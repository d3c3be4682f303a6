#pragma once

// OPML export and import from the root view: a file dialog, then the file, network and database
// work as one job off the UI thread, then its outcome on the status line.

#include "desktop/desktop.hpp"

#include <filesystem>
#include <optional>

namespace desktop {

// The save dialog in the user's profile folder with "orbelwick-subscriptions.opml"; a chosen path
// gets the subscriptions of the library in view now. Cancelling says nothing.
void prompt_export_opml(Desktop& d, DesktopCx& cx);
// The open dialog for one file; a chosen file is imported into the library in view, unless an
// import runs already (the file is then dropped without a word).
void prompt_import_opml(Desktop& d, DesktopCx& cx);

// What the dialogs answered (exposed for the platforms whose dialogs answer on their own terms).
void export_dialog_answered(Desktop& d, const std::filesystem::path& database_path,
                            Result<std::vector<std::filesystem::path>> answer, DesktopCx& cx);
void import_dialog_answered(Desktop& d, Result<std::vector<std::filesystem::path>> answer, DesktopCx& cx);

// The poll's step for a finished export or import job.
void apply_opml_result(Desktop& d, worker::OpmlResult result, DesktopCx& cx);

// Where the save dialog opens: USERPROFILE, else HOME; none when neither is set.
std::optional<std::filesystem::path> export_start_folder(const theme::Environment& env);

} // namespace desktop
