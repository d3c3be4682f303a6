#pragma once

// The library check, off the UI thread, for Try again on a damaged library and for a library whose
// file is not the one held damaged at its path (restored while the program was closed, say): once
// no connection of this process reads the file held damaged, the log written for that file is
// moved aside when the file at the library's path is another one (a backup renamed into place) or
// was rewritten (a backup copied over it), as the content's digest tells, and SQLite checks the
// file there. With no record of the damaged file to go by, a log found beside a file that reads
// damaged with it and whole without it is set aside too. Only a file that reads whole takes
// writes again.

#include "base/channel.hpp"
#include "core/store/damaged_files.hpp"
#include "desktop/jobs/results.hpp"
#include "desktop/jobs/spawn.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace worker {

// How long the check waits for the process's other connections to the held file to close.
inline constexpr std::chrono::milliseconds library_check_wait{5000};

LibraryCheckResult check_library_file(const std::filesystem::path& database_path, const std::optional<db::HeldFile>& held);

[[nodiscard]] Result<void> start_library_check(const Spawner& spawn, base::Sender<LibraryCheckResult> sender,
                                               std::filesystem::path database_path, std::optional<db::HeldFile> held);

} // namespace worker
