/*
 * Registers test_hook() as an SQLite auto-extension, so that later connections define it as they
 * open, while the hook it calls sits in one mutex-guarded pointer that can be swapped at any time.
 */
#include "support/sql_hook.hpp"

#include <memory>
#include <mutex>
#include <sqlite3.h>

namespace test_support {

namespace {

std::mutex hook_mutex;
std::shared_ptr<const std::function<void()>> current_hook;

void call_hook(sqlite3_context* context, int, sqlite3_value**) {
    // This copy keeps the hook alive while it runs unlocked, even if set_sql_hook() replaces it
    // meanwhile.
    std::shared_ptr<const std::function<void()>> hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = current_hook;
    }
    if (hook && *hook) (*hook)();
    sqlite3_result_null(context);
}

// SQLITE_INNOCUOUS, so that triggers may call it whatever the connection's trusted_schema says.
int define_hook(sqlite3* db, const char**, const sqlite3_api_routines*) {
    return sqlite3_create_function_v2(db, "test_hook", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, call_hook, nullptr,
                                      nullptr, nullptr);
}

} // namespace

void set_sql_hook(std::function<void()> hook) {
    static const int installed = sqlite3_auto_extension(reinterpret_cast<void (*)()>(define_hook));
    (void)installed;
    std::lock_guard lock(hook_mutex);
    current_hook = std::make_shared<const std::function<void()>>(std::move(hook));
}

} // namespace test_support
