#pragma once

// A connection reads every row of every table of its file, as a run of the program that reads the
// whole library would, and stops at the first damage SQLite reports (which holds the file, see
// core/store/damaged_files.hpp). True when it met one. Header-only: it needs the store, which the
// support library does not link.

#include "core/store/damaged_files.hpp"

#include <fmt/format.h>

#include <string>

namespace test_support {

inline bool read_to_the_damage(db::Connection& db) {
    const auto tables = db.query_all<std::string>("SELECT name FROM sqlite_schema WHERE type = 'table'");
    if (!tables) return db::damage_of(db).has_value();
    for (const auto& table : *tables) {
        auto st = db.prepare(fmt::format("SELECT * FROM \"{}\"", table));
        while (st) {
            auto row = st->step();
            if (!row || !*row) break;
        }
        if (db::damage_of(db)) return true;
    }
    return false;
}

} // namespace test_support
