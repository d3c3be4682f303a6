/*
 * Builds the two kinds of opener, each around one shared callable, so copies of an opener run the
 * same function. Both kinds report failure on standard error, and the caller of the opener gets no
 * result.
 */
#include "desktop/frame/url_opener.hpp"

#include "base/file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace desktop {

UrlOpener UrlOpener::platform(ui::Platform& platform) {
    UrlOpener o;
    // The callable keeps this bare pointer, so the platform must outlive every copy of the opener.
    ui::Platform* p = &platform;
    o.open_ = std::make_shared<const std::function<void(std::string_view)>>([p](std::string_view url) {
        if (auto opened = p->open_url(url); !opened)
            std::fprintf(stderr, "Could not open %.*s: %s\n", static_cast<int>(url.size()), url.data(),
                         opened.error().full().c_str());
    });
    return o;
}

UrlOpener UrlOpener::log(std::filesystem::path file) {
    UrlOpener o;
    o.log_file_ = std::make_shared<const std::filesystem::path>(std::move(file));
    // The callable holds its own share of the path, which stays valid after the opener is gone.
    auto path = o.log_file_;
    o.open_ = std::make_shared<const std::function<void(std::string_view)>>(
        [path](std::string_view url) { log_opened_url(*path, url); });
    return o;
}

void log_opened_url(const std::filesystem::path& file, std::string_view url) {
    // Address and line feed share one buffer, so a single write_all call covers the whole entry.
    std::string line(url);
    line.push_back('\n');
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "Could not log URL: open %s: %s\n", file.c_str(), std::strerror(errno));
        return;
    }
    base::file_io::Fd guard(fd);
    if (auto written = base::file_io::write_all(fd, line); !written)
        std::fprintf(stderr, "Could not log URL: %s\n", written.error().full().c_str());
}

} // namespace desktop
