#pragma once

// One library's database: a Store is one SQLite connection with its statement cache, opened and
// migrated to the current schema by Store::open. One per thread; threads never share one (a store
// may be handed over to another thread, which alone uses it from then on).

#include "base/error.hpp"
#include "core/store/db.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

namespace store {

inline constexpr int schema_version = 16;

// Entry v - 1 is the script that takes a file from version v - 1 to v.
extern const std::array<std::string_view, schema_version> MIGRATIONS;

struct OpenOptions {
    // Stops migrating once the file reaches this version. Tests use it to build files of an
    // older version with the real scripts and backfills.
    int stop_at_version = schema_version;
    // False: a missing file is an error rather than a new empty database, for a caller that must
    // not bring back a library removed meanwhile.
    bool create = true;
    // True: a file held damaged, or one that SQLite reports damaged as it is set up or migrated
    // (not a database at all, a page it cannot read), opens all the same, held damaged
    // (damaged_files.hpp) and no further set up, for the window that shows the library as damaged
    // rather than not at all. False: such a file is refused (the cause db::HeldDamaged).
    bool even_if_damaged = false;
};

} // namespace store

class Store {
public:
    // Opens (or, unless told not to, creates) the file and brings its schema to the current
    // version. The folder must exist. A file of a newer version is refused. A file of the current
    // version that lacks a table of the schema is held damaged: something other than this
    // program took the table away, and what refers to it no longer holds.
    //
    // Every opening of a library passes here, and asks first what is known of the file
    // (db::standing_of): a file held damaged opens only as even_if_damaged says; a file where one
    // was held damaged and that is not it as held (a backup restored in its place) opens for no
    // one (the cause db::NotChecked) until the library check has read it, so that the log of
    // the held file is never read over it.
    static Result<Store> open(const std::filesystem::path& path, const store::OpenOptions& options = {});

    db::Connection& db() { return db_; }

    // What the operation log keeps of the merged sync state for this connection. The store only
    // holds it, so that it lives and dies with the connection.
    std::shared_ptr<void>& sync_state_cache() { return sync_state_cache_; }

private:
    explicit Store(db::Connection db) : db_(std::move(db)) {}
    db::Connection db_;
    std::shared_ptr<void> sync_state_cache_;
};

namespace store {
// The schema backfills, run inside the migration step that adds their columns.
Result<void> backfill_summary(db::Connection& db);
Result<void> backfill_notes_text(db::Connection& db);
Result<void> assign_sync_ids(db::Connection& db);
Result<void> backfill_current_flags(db::Connection& db);
} // namespace store
