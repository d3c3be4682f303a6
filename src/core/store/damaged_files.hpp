#pragma once

// A file that SQLite reported damaged takes no write from this process until it reads cleanly
// again: a write into a damaged b-tree can spread the damage over pages that still read. From
// the error on, every connection of this process to that file, on whatever thread and whenever
// opened, runs with query_only (each write fails with "attempt to write a readonly database")
// and does not checkpoint its log into the file when it closes. The file is known by what it is
// (device and inode) as well as its path: a copy restored in its place is a file of its own.

#include "core/store/db.hpp"

#include <optional>
#include <string>

namespace db {

// SQLITE_CORRUPT or SQLITE_NOTADB.
bool is_damage(const SqliteError& error);

// SQLite's message while the connection's file is held as damaged, else none.
std::optional<std::string> damage_of(const Connection& connection);

// The connection's file read cleanly: every connection to it takes writes again.
void clear_damage(const Connection& connection);

} // namespace db
