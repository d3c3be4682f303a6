#pragma once

// Counts what SQLite writes to database files: a shim over the default file system layer,
// installed as the new default, so that connections opened afterwards report every write to
// their database and write-ahead log files. Benchmarks use it to show bytes written per change;
// the syncs of the write-ahead logs count commits at synchronous=FULL (one each), and those of the
// database files count checkpoints.

#include <cstdint>
#include <functional>

namespace test_support {

struct SqliteWrites {
    std::uint64_t database_bytes = 0; // the main database files
    std::uint64_t wal_bytes = 0;      // their write-ahead logs
    std::uint64_t wal_syncs = 0;      // syncs of the write-ahead logs to the disk
    std::uint64_t database_syncs = 0; // syncs of the main database files (a checkpoint ends with one)
    // What the open write-ahead logs were written since each one's last sync through its own
    // connection: what a power loss now could take back.
    std::uint64_t wal_unsynced_bytes = 0;
    std::uint64_t total() const { return database_bytes + wal_bytes; }
};

// Installs the counting layer once; later calls do nothing.
void count_sqlite_writes();
// Everything counted since the layer was installed, across all connections.
SqliteWrites sqlite_writes();
// What the calling thread's connections wrote and synced since the layer was installed.
SqliteWrites sqlite_writes_of_this_thread();

// Called on the writing thread before each write into a main database file, which in WAL mode
// only a checkpoint makes (it copies the log's pages); none to stop. The callback may hold the
// checkpoint there.
void on_database_write(std::function<void()> callback);

} // namespace test_support
