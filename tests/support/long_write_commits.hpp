#pragma once

// The commits of a long write (db::LongWrite) that grow a library's write-ahead log well past
// what a copy keeps, for the tests of that copy. Header only, for programs that link the store.

#include "core/store/db.hpp"
#include "core/store/store.hpp"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace test_support {

// Thirty commits of `long_write` through `writer`, about a hundred pages each (rows of
// `table`, a one-column table of blobs): some 13 MB of log. `between` runs after each commit.
inline void commit_long_write(Store& writer, db::LongWrite& long_write, std::string_view table,
                              const std::function<void()>& between) {
    const std::string insert = fmt::format("INSERT INTO {} VALUES (randomblob(16000))", table);
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(db::with_immediate(writer.db(), [&]() -> Result<void> {
            for (int k = 0; k < 25; ++k) TRY(writer.db().execute(insert));
            return {};
        }));
        long_write.committed();
        between();
    }
}

} // namespace test_support
