#pragma once

// How far the last reload read the library, so that the next one reads again only the parts
// whose tables a commit changed since (the database's change log says which): most reloads
// follow an edit of one or two tables.

#include "core/store/change_log.hpp"

#include <cstdint>
#include <memory>

struct sqlite3;

namespace desktop {

struct ReloadMarks {
    // The connection and the log the marks are of; any other means everything is read.
    const sqlite3* connection = nullptr;
    std::shared_ptr<db::ChangeLog> log;
    std::uint64_t seen = 0; // the log's generation when the last complete reload began
    // The file's schema then: a table created or dropped changes no row the log would report.
    std::int64_t schema_version = 0;
    bool valid = false;
};

} // namespace desktop
