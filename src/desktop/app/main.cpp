// Orbelwick: start-up, then the window. The program reads no command-line arguments.

#include "desktop/frame/app_run.hpp"
#include "desktop/frame/startup.hpp"

#include <cstdio>

int main() {
    auto state = desktop::start_up(paths::environment(), theme::process_environment());
    if (!state) {
        std::fputs(desktop::startup_error_report(state.error()).c_str(), stderr);
        return 1;
    }
    desktop::run_app(std::move(*state), desktop::default_deps());
}
