#pragma once

// A call from SQL into the test: once installed, every connection opened in this process
// afterwards (the program's own included) has the function test_hook(), which calls the hook set
// now and returns null. A trigger the test puts in a library's file then stops or marks one of
// the program's statements at the row it chooses, inside its transaction:
//
//     test_support::set_sql_hook([&] { held.wait_here(); });
//     db.exec("CREATE TRIGGER hold AFTER INSERT ON sync_outbox BEGIN SELECT test_hook(); END");
//
// The hook runs on the connection's thread, inside the statement.

#include <functional>

namespace test_support {

// Sets the hook (an empty one does nothing) and installs the function once.
void set_sql_hook(std::function<void()> hook);

} // namespace test_support
