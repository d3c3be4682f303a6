#pragma once

// What a connection (db.cpp) tells the bookkeeping of held files (damaged_files.cpp), and what it
// asks of it. Each connection is known by its handle and the key of the file it opened
// (change_log.hpp's file_key): a file renamed in later under the same name is not the one the
// connection reads. Nothing outside the store's connection uses this.

#include <cstdint>
#include <string>

struct sqlite3;

namespace db {

// Moves with every change of the held files, so that a connection looks its file up only after
// one.
std::uint64_t damage_generation_now();

// Whether the file of this key is held damaged; never for an empty key (an in-memory database).
bool is_held(const std::string& key);

// SQLite reported the connection's file damaged: it is held from here on, with this message (a
// file held already keeps its own), recorded beside the library and its content measured.
void hold_damaged_file(sqlite3* db, const std::string& message);

// Whether a write refused on this connection was refused for damage: its file is held, or the
// connection stands in for a held library's (refuse_writes_as_damaged).
bool refuses_writes_for_damage(sqlite3* db);

// A connection opened on the file of `key`, began to close (its handle may be given to another
// connection once SQLite has let go), and has let go of the file.
void note_connection_open(const sqlite3* db, const std::string& key);
void note_connection_closing(const sqlite3* db, const std::string& key);
void note_connection_closed(const std::string& key);

} // namespace db
