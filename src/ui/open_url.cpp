#include "ui/open_url.hpp"

#include "base/unicode.hpp"
#include "ui/platform.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace ui {

bool url_may_be_opened(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string scheme = base::unicode::ascii_lower(url.substr(0, colon));
    if (scheme == "mailto") return colon + 1 < url.size();
    if (scheme != "http" && scheme != "https") return false;
    return url.substr(colon + 1).starts_with("//") && url.size() > colon + 3;
}

base::Result<void> open_url(std::string_view url) {
    if (const char* log = std::getenv("ORBELWICK_OPEN_URL_LOG"); log && *log) {
        std::FILE* f = std::fopen(log, "ab");
        if (!f) return base::fail(std::string("append to open-url log: ") + std::strerror(errno));
        std::string line(url);
        // One address per line: a line break inside would forge a second entry.
        for (char& c : line) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        line += '\n';
        bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
        ok = std::fclose(f) == 0 && ok;
        if (!ok) return base::fail("append to open-url log");
        return {};
    }
    if (!url_may_be_opened(url)) return base::fail("only http, https and mailto addresses can be opened");
    // The address is one argument vector entry: no shell ever sees it. A leading "-" cannot
    // occur because the scheme test passed.
    std::string arg(url);
    char prog[] = "xdg-open";
    char* argv[] = {prog, arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, prog, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return base::fail(std::string("start xdg-open: ") + std::strerror(rc));
    // Reap the child off the UI thread so that it leaves no zombie behind.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

base::Result<void> Platform::open_url(std::string_view url) { return ui::open_url(url); }

} // namespace ui
