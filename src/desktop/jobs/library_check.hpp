#pragma once

// Try again on a damaged library, off the UI thread: once no connection of this process reads the
// file held damaged, the log of that file is moved aside when the file at the library's path is
// another one (a backup renamed into place) or was rewritten (a backup copied over it), and SQLite
// checks the file there. Only a file that reads whole takes writes again.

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

// Where the log file `log` (a -wal or -shm) of a damaged file goes: beside it, under a name that
// says whose it was and when it was set aside ("<name>-wal.of-damaged-file-20261227-215300").
std::filesystem::path set_aside_name(const std::filesystem::path& log, std::string_view stamp);

LibraryCheckResult check_library_file(const std::filesystem::path& database_path, const std::optional<db::HeldFile>& held);

[[nodiscard]] Result<void> start_library_check(const Spawner& spawn, base::Sender<LibraryCheckResult> sender,
                                               std::filesystem::path database_path, std::optional<db::HeldFile> held);

} // namespace worker
