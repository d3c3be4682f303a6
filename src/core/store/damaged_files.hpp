#pragma once

// A file that SQLite reported damaged takes no write from this process until it reads cleanly
// again: a write into a damaged b-tree can spread the damage over pages that still read. From
// the error on, every connection of this process to that file, on whatever thread, by whatever
// name and whenever opened, runs with query_only (each write fails with "attempt to write a
// readonly database"), runs no checkpoint (PRAGMA wal_checkpoint is refused, none runs by itself
// after a commit) and does not checkpoint its log into the file when it closes. The file is known
// by what it is (device and inode), not by its path: a copy restored in its place is a file of
// its own, and a hard link of a held file is held.

#include "core/store/db.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace db {

// SQLITE_CORRUPT or SQLITE_NOTADB.
bool is_damage(const SqliteError& error);

// SQLite's message while the connection's file is held as damaged, else none.
std::optional<std::string> damage_of(const Connection& connection);

// The connection's file read cleanly: every connection to it takes writes again.
void clear_damage(const Connection& connection);

// Holds the connection's file damaged with this message (a check that found it not whole), or
// renews the message and what the file is now for one held already.
void hold_damage(const Connection& connection, const std::string& message);

// A held file as it was when it was taken as damaged (or last found still damaged): its key and
// what tells a change of its content.
struct HeldFile {
    std::string key;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0; // the inode's change time, which no restore can set back
};

// The held file the connection reads, else none.
std::optional<HeldFile> held_file_of(const Connection& connection);

// True when the file at `path` is not the held file as it was held: another file (put in its
// place by a rename, say) or the same file with its content changed (a backup copied over it).
// Its -wal and -shm were then written for the damaged file, not for the file there now.
bool replaced_since(const HeldFile& held, const std::filesystem::path& path);

// Waits until no connection of this process reads the held file, for up to `limit`: false when
// one still does. A file's log can be set aside only when nothing of this process has it open,
// since connections to one file share its shared-memory index.
bool wait_until_unused(const HeldFile& held, std::chrono::milliseconds limit);

} // namespace db
