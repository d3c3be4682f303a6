/*
 * Puts a VFS in front of SQLite's default one that forwards the file operations and counts bytes
 * written and syncs for main databases and write-ahead logs. c_open picks a file's counter from
 * its open flags, and c_write, c_sync and c_close go by that choice. The totals are atomics shared
 * by all threads, with a thread-local tally beside them. count_sqlite_writes() has to run before
 * the connections to be measured are opened, since a connection keeps the VFS it was opened with.
 */
#include "support/sqlite_writes.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <sqlite3.h>

namespace test_support {

namespace {

std::atomic<std::uint64_t> database_bytes{0};
std::atomic<std::uint64_t> wal_bytes{0};
std::atomic<std::uint64_t> wal_syncs{0};
std::atomic<std::uint64_t> database_syncs{0};
// Unlike the other counts this one also falls: a sync or close of a log takes that file's share
// back out.
std::atomic<std::uint64_t> wal_unsynced{0};

// The calling thread's share of the counts above.
thread_local SqliteWrites this_thread;

std::mutex callback_mutex;
std::shared_ptr<std::function<void()>> database_write_callback;

// Runs on the writing thread, before the bytes reach the file. The callback is called without the
// lock, so it may itself call on_database_write().
void before_database_write() {
    std::shared_ptr<std::function<void()>> callback;
    {
        std::lock_guard lock(callback_mutex);
        callback = database_write_callback;
    }
    if (callback) (*callback)();
}

sqlite3_vfs* real_vfs = nullptr;
// Static, because SQLite keeps the pointer once the VFS is registered.
sqlite3_vfs counting_vfs;

// The counting file wraps the real one, which SQLite sizes by szOsFile and places right after.
struct CountingFile {
    // Must stay the first member: SQLite handles only a sqlite3_file pointer, which counting()
    // casts back to the whole struct.
    sqlite3_file base;
    // Null for other files, such as rollback journals, which pass through uncounted.
    std::atomic<std::uint64_t>* counter;
    std::uint64_t unsynced; // bytes written to this write-ahead log since its last sync
    // this + 1 is the first byte after the struct, where c_open lets the real VFS build its file.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

CountingFile* counting(sqlite3_file* f) { return reinterpret_cast<CountingFile*>(f); }
sqlite3_file* real(sqlite3_file* f) { return counting(f)->real(); }

int c_close(sqlite3_file* f) {
    // exchange returns the old figure and zeroes it, so the same bytes are not subtracted twice.
    // For files other than logs it is 0.
    wal_unsynced.fetch_sub(std::exchange(counting(f)->unsynced, 0));
    return real(f)->pMethods->xClose(real(f));
}
int c_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) { return real(f)->pMethods->xRead(real(f), buf, n, off); }
// Counting comes before the real write, so a write that fails is counted as well. A 4096-byte log
// write adds 4096 to both wal_bytes and wal_unsynced; the next sync takes it off wal_unsynced
// only.
int c_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
    if (auto* counter = counting(f)->counter) counter->fetch_add(static_cast<std::uint64_t>(n));
    if (counting(f)->counter == &database_bytes) {
        this_thread.database_bytes += static_cast<std::uint64_t>(n);
        before_database_write();
    }
    if (counting(f)->counter == &wal_bytes) {
        this_thread.wal_bytes += static_cast<std::uint64_t>(n);
        counting(f)->unsynced += static_cast<std::uint64_t>(n);
        wal_unsynced.fetch_add(static_cast<std::uint64_t>(n));
    }
    return real(f)->pMethods->xWrite(real(f), buf, n, off);
}
int c_truncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
int c_sync(sqlite3_file* f, int flags) {
    if (counting(f)->counter == &wal_bytes) {
        wal_syncs.fetch_add(1);
        ++this_thread.wal_syncs;
        wal_unsynced.fetch_sub(std::exchange(counting(f)->unsynced, 0));
    }
    if (counting(f)->counter == &database_bytes) {
        database_syncs.fetch_add(1);
        ++this_thread.database_syncs;
    }
    return real(f)->pMethods->xSync(real(f), flags);
}
int c_file_size(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
int c_lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int c_unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int c_check_lock(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int c_control(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int c_sector(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int c_device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int c_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}
int c_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void c_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int c_shm_unmap(sqlite3_file* f, int del) { return real(f)->pMethods->xShmUnmap(real(f), del); }
int c_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
    return real(f)->pMethods->xFetch(real(f), off, n, out);
}
int c_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) { return real(f)->pMethods->xUnfetch(real(f), off, p); }

// One table of methods per version of the real file's table, so that SQLite asks the shim only
// for what the real file offers.
sqlite3_io_methods methods_for(int version) {
    // Zeroed first, so methods beyond the given version stay null.
    sqlite3_io_methods m{};
    m.iVersion = version;
    m.xClose = c_close;
    m.xRead = c_read;
    m.xWrite = c_write;
    m.xTruncate = c_truncate;
    m.xSync = c_sync;
    m.xFileSize = c_file_size;
    m.xLock = c_lock;
    m.xUnlock = c_unlock;
    m.xCheckReservedLock = c_check_lock;
    m.xFileControl = c_control;
    m.xSectorSize = c_sector;
    m.xDeviceCharacteristics = c_device;
    if (version >= 2) {
        m.xShmMap = c_shm_map;
        m.xShmLock = c_shm_lock;
        m.xShmBarrier = c_shm_barrier;
        m.xShmUnmap = c_shm_unmap;
    }
    if (version >= 3) {
        m.xFetch = c_fetch;
        m.xUnfetch = c_unfetch;
    }
    return m;
}

// Indexed by version. Open files point into this array, so it has to outlive them.
const sqlite3_io_methods methods[4] = {methods_for(0), methods_for(1), methods_for(2), methods_for(3)};

int c_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    auto* file = counting(f);
    // Stays null until the real open has succeeded, because SQLite calls xClose on a file with
    // methods set even when xOpen reports an error.
    file->base.pMethods = nullptr;
    file->counter = nullptr;
    file->unsynced = 0;
    if (flags & SQLITE_OPEN_MAIN_DB) file->counter = &database_bytes;
    if (flags & SQLITE_OPEN_WAL) file->counter = &wal_bytes;
    const int rc = real_vfs->xOpen(real_vfs, name, file->real(), flags, out_flags);
    if (rc == SQLITE_OK && file->real()->pMethods) {
        const int version = file->real()->pMethods->iVersion;
        // Clamped to the table: a real version of 4 uses entry 3, a negative one entry 0.
        file->base.pMethods = &methods[version < 0 ? 0 : version > 3 ? 3 : version];
    }
    return rc;
}

int c_delete(sqlite3_vfs*, const char* name, int sync_dir) { return real_vfs->xDelete(real_vfs, name, sync_dir); }
int c_access(sqlite3_vfs*, const char* name, int flags, int* out) { return real_vfs->xAccess(real_vfs, name, flags, out); }
int c_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return real_vfs->xFullPathname(real_vfs, name, n, out);
}
void* c_dl_open(sqlite3_vfs*, const char* name) { return real_vfs->xDlOpen(real_vfs, name); }
void c_dl_error(sqlite3_vfs*, int n, char* out) { real_vfs->xDlError(real_vfs, n, out); }
void (*c_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return real_vfs->xDlSym(real_vfs, handle, symbol); }
void c_dl_close(sqlite3_vfs*, void* handle) { real_vfs->xDlClose(real_vfs, handle); }
int c_randomness(sqlite3_vfs*, int n, char* out) { return real_vfs->xRandomness(real_vfs, n, out); }
int c_sleep(sqlite3_vfs*, int us) { return real_vfs->xSleep(real_vfs, us); }
int c_current_time(sqlite3_vfs*, double* out) { return real_vfs->xCurrentTime(real_vfs, out); }
int c_last_error(sqlite3_vfs*, int n, char* out) { return real_vfs->xGetLastError(real_vfs, n, out); }
int c_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) { return real_vfs->xCurrentTimeInt64(real_vfs, out); }

} // namespace

void count_sqlite_writes() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_initialize();
        // Has to be looked up before the registration below; afterwards the default would be the
        // counting VFS itself, and c_open would call itself without end.
        real_vfs = sqlite3_vfs_find(nullptr);
        counting_vfs = sqlite3_vfs{};
        // Version 2 is the one that adds xCurrentTimeInt64; version 3 would promise system-call
        // methods that are not set here.
        counting_vfs.iVersion = 2;
        // SQLite allocates this many bytes per file: the wrapper, then the real file right behind
        // it.
        counting_vfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + real_vfs->szOsFile;
        counting_vfs.mxPathname = real_vfs->mxPathname;
        counting_vfs.zName = "orbelwick-counting";
        counting_vfs.xOpen = c_open;
        counting_vfs.xDelete = c_delete;
        counting_vfs.xAccess = c_access;
        counting_vfs.xFullPathname = c_full_pathname;
        counting_vfs.xDlOpen = c_dl_open;
        counting_vfs.xDlError = c_dl_error;
        counting_vfs.xDlSym = c_dl_sym;
        counting_vfs.xDlClose = c_dl_close;
        counting_vfs.xRandomness = c_randomness;
        counting_vfs.xSleep = c_sleep;
        counting_vfs.xCurrentTime = c_current_time;
        counting_vfs.xGetLastError = c_last_error;
        counting_vfs.xCurrentTimeInt64 = c_current_time_int64;
        // The 1 makes this the default, so connections that name no VFS are counted.
        sqlite3_vfs_register(&counting_vfs, 1);
    });
}

SqliteWrites sqlite_writes_of_this_thread() { return this_thread; }

void on_database_write(std::function<void()> callback) {
    std::lock_guard lock(callback_mutex);
    // An empty function is stored as null, which turns the call off. A callback already running is
    // kept alive by the copy its thread holds.
    database_write_callback = callback ? std::make_shared<std::function<void()>>(std::move(callback)) : nullptr;
}

// The five values are loaded one by one, so while other threads write they may belong to slightly
// different moments.
SqliteWrites sqlite_writes() {
    return SqliteWrites{database_bytes.load(), wal_bytes.load(), wal_syncs.load(), database_syncs.load(),
                        wal_unsynced.load()};
}

} // namespace test_support
