#pragma once

// The record beside a library ("<file>.damaged") of the file held damaged at its path: the file
// (device and inode, size, times, the digest of its content), the write-ahead log written for it
// and SQLite's message, in lines of a name and a value. Written when the file is taken as damaged
// (again once its digest is measured, then through to the disk), rewritten when a check finds the
// file at the path still damaged, removed when a check finds it whole or the library is removed,
// and never written once nothing lies at the library's path. A library without a record
// opens as it always did. The record is read as outside input: a small regular file, refused when
// longer, cut short or not of this form.

#include "base/error.hpp"
#include "core/store/damaged_files.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace db {

// The record's file beside the database at `database`: the canonical path, as the library lock's.
std::filesystem::path record_path(const std::filesystem::path& database);

struct HeldRecord {
    HeldFile file;
    std::string message;
};

// None when there is no record, or something other than a regular file in its place.
[[nodiscard]] Result<std::optional<HeldRecord>> read_record(const std::filesystem::path& database);
// `durable`: through to the disk before it returns, else only in place of the old record.
[[nodiscard]] Result<void> write_record(const std::filesystem::path& database, const HeldRecord& record, bool durable);
[[nodiscard]] Result<void> remove_record(const std::filesystem::path& database);

// The -wal beside `database`: none when there is none, or it holds no log yet (empty, or shorter
// than its header).
std::optional<LogIdentity> log_identity(const std::filesystem::path& database);

// A digest of the content of the file open at `fd` (32 hexadecimal digits), read from its start
// whatever the descriptor's offset; none on a read error. `go_on`, when given, is asked after each
// part read (a MiB), and the read ends without a digest when it says no.
std::optional<std::string> content_digest(int fd, const std::function<bool()>& go_on = {});

} // namespace db
