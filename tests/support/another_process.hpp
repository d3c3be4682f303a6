#pragma once

// Another process trying a library: a forked child takes the library's lock as a second
// instance of the program would (its lock is not this process's), then runs `then` while it
// holds it. Header-only: it needs the library layer, which the support library does not link.

#include "core/libraries/library_lock.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

enum class OtherProcess {
    GotTheLibrary,     // and `then` succeeded
    RefusedNamingThis, // the usual refusal, naming this process as the holder
    Failed,            // refused otherwise, or `then` failed
};

inline OtherProcess another_process_opens(const std::filesystem::path& database,
                                          const std::function<bool()>& then = {}) {
    const pid_t child = ::fork();
    if (child < 0) return OtherProcess::Failed;
    if (child == 0) {
        auto lock = libraries::lock_library(database, "another app");
        if (!lock) {
            const auto* cause = lock.error().find<libraries::LibraryLockError>();
            const bool named = lock.error().message().find(fmt::format("orbelwick-desktop (pid {})", ::getppid())) !=
                               std::string::npos;
            ::_exit(cause && cause->kind == libraries::LibraryLockError::Kind::AlreadyLocked && named ? 1 : 2);
        }
        ::_exit(!then || then() ? 0 : 2);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return OtherProcess::Failed;
    switch (WEXITSTATUS(status)) {
    case 0: return OtherProcess::GotTheLibrary;
    case 1: return OtherProcess::RefusedNamingThis;
    default: return OtherProcess::Failed;
    }
}

} // namespace test_support
