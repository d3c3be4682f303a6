#pragma once

// A file that SQLite reported damaged takes no write from this process until it reads cleanly
// again: a write into a damaged b-tree can spread the damage over pages that still read. From
// the error on, every connection of this process to that file, on whatever thread, by whatever
// name and whenever opened, runs with query_only (each write fails with "the library's file is
// damaged; nothing is written to it"), commits nothing (a transaction begun before the error is
// rolled back at its commit), runs no checkpoint (PRAGMA wal_checkpoint is refused, none runs by
// itself after a commit) and does not checkpoint its log into the file when it closes. The file
// is known by what it is (device and inode), not by its path: a copy restored in its place is a
// file of its own, and a hard link of a held file is held.
//
// What is known of a held file outlives the process: a record beside the library names the file
// and the write-ahead log written for it (held_record.hpp). Every opening of a library asks
// standing_of before SQLite sees the file: the held file itself opens only for a caller that
// shows the damage, and a file that is not the one held at that path (a backup restored while
// the program was closed, or renamed into place) is checked before anything opens it, with the
// held file's log set aside first, so that no log is read over a file it was not written for.
// Whether the file there is the held one its content decides (its digest), not its inode nor its
// times: the held file's own bytes copied into its place keep their log. A record follows its
// library: none is written once nothing lies at the library's path, and a removal takes it and
// lets go of the held file.

#include "core/store/db.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace db {

// SQLITE_CORRUPT or SQLITE_NOTADB.
bool is_damage(const SqliteError& error);

// What a write refused on a held file says.
inline constexpr std::string_view refused_write_text = "the library's file is damaged; nothing is written to it";

// Typed cause of a write, or of an opening, that a held file refused.
struct HeldDamaged {};

// A write-ahead log, known by its inode and the salts of its header, which SQLite draws anew
// whenever it starts a log over: a log copied or renamed in from elsewhere is another log.
struct LogIdentity {
    std::string key;
    std::uint32_t salt1 = 0;
    std::uint32_t salt2 = 0;
    bool operator==(const LogIdentity&) const = default;
};

// A held file as it was when it was taken as damaged (or last found still damaged): its key and
// what tells a change of its content.
struct HeldFile {
    std::string key;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0; // the inode's change time, which no restore can set back
    // A digest of its content (held_record.hpp), measured on a thread of its own after the hold;
    // empty until then, and for good when a write reached the file during the read.
    std::string digest;
    // The log written for it, when a non-empty one lay beside it.
    std::optional<LogIdentity> log;
};

// Typed cause of an opening of a path where a damaged file was held and another file, or the
// same file with other times, lies now: it opens once the library check has read it.
struct NotChecked {
    std::optional<HeldFile> held; // none when the record of it could not be read
    std::string message;          // SQLite's message of the held file
};

// SQLite's message while the connection's file is held as damaged, else none.
std::optional<std::string> damage_of(const Connection& connection);

// The connection's file read cleanly: every connection to it takes writes again, and the record
// beside it goes.
void clear_damage(const Connection& connection);

// Nothing known of a damaged file at `path` stands for the path any more: its record goes, and a
// file held there before (one replaced since) is held for the connections still reading it
// alone; one that no name reaches and nothing reads is let go (its descriptor closed, its
// measuring stopped), so that a removed library's space is freed. For a new library made where a
// held file was, for a check that read the file there whole, and for a library removed.
void forget_damage_at(const std::filesystem::path& path);

// Holds the connection's file damaged with this message (a check that found it not whole), or
// renews the message and what the file is now for one held already.
void hold_damage(const Connection& connection, const std::string& message);

// Makes a connection that stands in for a library's own while that is closed (an empty in-memory
// database) refuse every write as a held file's connections do, with the same message and cause.
[[nodiscard]] Result<void> refuse_writes_as_damaged(Connection& connection);

// The held file the connection reads, else none.
std::optional<HeldFile> held_file_of(const Connection& connection);

// What this process and the record beside the library know of the file at `path`, asked before
// SQLite opens it. A held file known from the record alone (held by an earlier run, or by another
// process) is held in this process for as long as the record names it.
struct Standing {
    enum class Kind {
        whole,     // nothing is known against it
        held,      // the file held damaged, as it was held
        unchecked, // not the file held at this path, or the held one with other times
    };
    Kind kind = Kind::whole;
    std::optional<HeldFile> held;
    std::string message;
};
Standing standing_of(const std::filesystem::path& path);

// True when the file at `path` is not the held file as it was held: a file of other content (a
// backup copied over it or renamed into its place). The content decides, not the inode: times
// that moved (a touch, a change of mode) and a copy of the held file's own bytes renamed into its
// place (as sync tools write) are no replacement when the content's digest is still the held
// one's. The digest is read here, so this runs on a worker.
bool replaced_since(const HeldFile& held, const std::filesystem::path& path);

// Where the log file `log` (a -wal or -shm) of a damaged file goes: beside it, under a name that
// says whose it was and when it was set aside ("<name>-wal.of-damaged-file-20261227-215300").
std::filesystem::path set_aside_name(const std::filesystem::path& log, std::string_view stamp);

// Moves the held file's -wal (and its index, the -shm) out of the way of the file now at `path`,
// when the -wal there is the one written for the held file; a log that came with the file now
// there is that file's, and stays. Kept, never deleted: the log may hold the user's last changes.
// Gives the files moved.
[[nodiscard]] Result<std::vector<std::filesystem::path>> set_aside_log_of(const HeldFile& held,
                                                                          const std::filesystem::path& path);
// The same for whatever log lies beside `path`, when it holds one: for a log of unknown origin
// (no record of the damaged file could be read) beside a file that reads whole without it and
// damaged with it.
[[nodiscard]] Result<std::vector<std::filesystem::path>> set_aside_log_at(const std::filesystem::path& path);

// Waits until no connection of this process reads the held file, for up to `limit`: false when
// one still does. A file's log can be set aside only when nothing of this process has it open,
// since connections to one file share its shared-memory index.
bool wait_until_unused(const HeldFile& held, std::chrono::milliseconds limit);

// Waits until the held file's content is measured, however long that takes (a large library on a
// slow disk), and gives the held file as this process knows it now (the digest included, unless
// the file did not keep its content through the read), or `held` as it is when the process does
// not hold it.
HeldFile wait_until_measured(const HeldFile& held);

// Whether the held file's content is being measured now.
bool being_measured(const HeldFile& held);

// Why the record beside the library of this held file could not be written (a folder in its
// place, a full disk), the last time it was; none once it was written.
std::optional<std::string> record_failure_of(const HeldFile& held);

// For tests: the thread measuring a held file tells this hook, with the file's key, of each part it
// read (a MiB) and of its end, once the record is written, so that a test holds it at a known
// point. Process-wide; none by default.
enum class MeasuringStep { part_read, done };
void set_measuring_hook(std::function<void(const std::string& key, MeasuringStep)> hook);

} // namespace db
