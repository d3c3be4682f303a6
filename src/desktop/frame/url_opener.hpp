#pragma once

// How the desktop opens a web page (the account page, a browser sign-in): in the user's browser
// through the platform, or, when ORBELWICK_OPEN_URL_LOG is set, by appending the address and a
// line feed to that file instead. The choice is made once, when the root view is built; the
// opener is a shared callable that callbacks may copy.

#include "ui/platform.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace desktop {

class UrlOpener {
public:
    UrlOpener() = default;
    // Asks the platform to open the address; a refusal goes to standard error.
    static UrlOpener platform(ui::Platform& platform);
    // Appends each address to the file.
    static UrlOpener log(std::filesystem::path file);

    void operator()(std::string_view url) const {
        if (open_) (*open_)(url);
    }
    bool is_log() const { return log_file_ != nullptr; }
    const std::filesystem::path* log_file() const { return log_file_.get(); }

private:
    std::shared_ptr<const std::function<void(std::string_view)>> open_;
    std::shared_ptr<const std::filesystem::path> log_file_;
};

// Appends the address and a line feed to the file, creating it; a failure is written to
// standard error as "Could not log URL: {}".
void log_opened_url(const std::filesystem::path& file, std::string_view url);

} // namespace desktop
