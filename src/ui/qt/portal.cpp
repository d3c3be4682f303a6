/*
 * Talks to the desktop portal over the session bus, for the light or dark setting and for file
 * dialogs. The watcher subscribes to setting changes, reads the current value on its own thread,
 * then stays in the bus event loop until it is destroyed. A dialog call opens a connection of its
 * own, packs its options into a map of variants and blocks until the Response signal arrives, then
 * returns the chosen file URIs as paths. Such a call therefore belongs on a thread that can wait.
 */
#include "ui/qt/portal.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace ui::qt {

namespace {
constexpr const char* portal_service = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_iface = "org.freedesktop.portal.Settings";
constexpr const char* chooser_iface = "org.freedesktop.portal.FileChooser";
constexpr const char* request_iface = "org.freedesktop.portal.Request";

// Looks through nested variants: a 1 inside a variant inside another variant still gives 1. A
// value of another type gives nullopt.
std::optional<std::uint32_t> unwrap_scheme(const sdbus::Variant& v) {
    if (v.containsValueOfType<std::uint32_t>()) return v.get<std::uint32_t>();
    if (v.containsValueOfType<sdbus::Variant>()) return unwrap_scheme(v.get<sdbus::Variant>());
    return std::nullopt;
}
} // namespace

// 0 and unknown values express no preference, which is reported as nullopt and not as light.
std::optional<Appearance> appearance_from_color_scheme(std::uint32_t value) {
    if (value == 1) return Appearance::Dark;
    if (value == 2) return Appearance::Light;
    return std::nullopt;
}

// The thread works through a raw pointer to this state, so it must stay allocated until done is
// true. The proxy uses the connection and is declared after it, so that it is destroyed first.
struct AppearanceWatcher::Impl {
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<sdbus::IProxy> proxy;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> done{false};
};

// The callback runs on the watcher's thread, except when the bus set-up fails: then it gets
// nullopt on the constructing thread, before the constructor returns.
AppearanceWatcher::AppearanceWatcher(std::function<void(std::optional<Appearance>)> changed)
    : impl_(std::make_unique<Impl>()) {
    Impl* impl = impl_.get();
    try {
        impl->connection = sdbus::createSessionBusConnection();
        impl->proxy = sdbus::createProxy(*impl->connection, portal_service, portal_path);
        // Registered before the first read, so that a change between that read and the event loop
        // is not lost.
        impl->proxy->uponSignal("SettingChanged")
            .onInterface(settings_iface)
            .call([changed](const std::string& ns, const std::string& key, const sdbus::Variant& value) {
                // The signal covers other portal settings too, so those are filtered out here.
                if (ns != "org.freedesktop.appearance" || key != "color-scheme") return;
                auto scheme = unwrap_scheme(value);
                changed(scheme ? appearance_from_color_scheme(*scheme) : std::nullopt);
            });
        impl->proxy->finishRegistration();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "desktop appearance unavailable: %s\n", e.what());
        impl->proxy.reset();
        impl->connection.reset();
        changed(std::nullopt);
        return;
    }
    impl->thread = std::thread([impl, changed] {
        try {
            std::optional<std::uint32_t> scheme;
            // ReadOne returns the value in one variant, while the older Read wraps it in a second;
            // unwrap_scheme accepts both.
            for (const char* method : {"ReadOne", "Read"}) {
                try {
                    sdbus::Variant v;
                    impl->proxy->callMethod(method)
                        .onInterface(settings_iface)
                        .withTimeout(std::chrono::seconds(3))
                        .withArguments(std::string("org.freedesktop.appearance"), std::string("color-scheme"))
                        .storeResultsTo(v);
                    scheme = unwrap_scheme(v);
                    break;
                } catch (const sdbus::Error&) {
                    // An older portal has only Read; none at all leaves the setting not given.
                }
            }
            changed(scheme ? appearance_from_color_scheme(*scheme) : std::nullopt);
            if (!impl->stopping) impl->connection->enterEventLoop();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "desktop appearance unavailable: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "desktop appearance unavailable\n");
        }
        // Set last: once this is true, the thread no longer uses impl.
        impl->done = true;
    });
}

AppearanceWatcher::~AppearanceWatcher() {
    impl_->stopping = true;
    // No thread means that set-up failed and the constructor has already dropped the proxy and the
    // connection.
    if (!impl_->thread.joinable()) return;
    // The thread may not have entered its loop yet: keep asking it to leave until it has ended.
    for (int i = 0; i < 400 && !impl_->done; ++i) {
        // Up to 400 rounds of 10 ms, about four seconds in all.
        try {
            impl_->connection->leaveEventLoop();
        } catch (...) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (impl_->done) {
        impl_->thread.join();
    } else {
        // The state is released rather than freed, because the detached thread still uses it.
        impl_->thread.detach(); // stuck in a portal call; the process is ending anyway
        (void)impl_.release();
        return;
    }
    impl_->proxy.reset();
    impl_->connection.reset();
}

std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri) {
    if (!uri.starts_with("file://")) return std::nullopt;
    uri.remove_prefix(7);
    auto slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    uri.remove_prefix(slash); // a host part ("localhost") is dropped
    std::string out;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // For "%20" this gives 2 * 16 + 0 = 32, a space. Decoding goes byte by byte, so a
        // multi-byte UTF-8 character is rebuilt from its escapes. A percent sign without two hex
        // digits after it is kept as it stands.
        if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
            out += static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return std::filesystem::path(out);
}

namespace {

using Filter = sdbus::Struct<std::string, std::vector<sdbus::Struct<std::uint32_t, std::string>>>;

// Each filter becomes a name with a list of typed patterns, where type 0 marks a glob: "*.png" is
// sent as (0, "*.png").
std::vector<Filter> portal_filters(const std::vector<FileFilter>& filters) {
    std::vector<Filter> out;
    for (const auto& f : filters) {
        std::vector<sdbus::Struct<std::uint32_t, std::string>> globs;
        for (const auto& p : f.patterns) globs.emplace_back(0u, p);
        out.emplace_back(f.name, std::move(globs));
    }
    return out;
}

// One file-chooser request: the answer comes as a Response signal on a request object whose path
// we predict from our unique bus name and a token, and listen to before asking.
base::Result<std::vector<std::filesystem::path>> run_request(const char* method, const std::string& title,
                                                             std::map<std::string, sdbus::Variant> options) {
    try {
        auto connection = sdbus::createSessionBusConnection();
        std::string sender = connection->getUniqueName();
        // The portal builds the request path from the bus name without its colon and with
        // underscores for dots, so ":1.42" becomes "1_42". A mismatch would leave the handler
        // listening on the wrong object.
        if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
        for (char& c : sender) {
            if (c == '.') c = '_';
        }
        std::mt19937_64 rng{std::random_device{}()};
        std::string token = "orbelwick" + std::to_string(rng() % 1000000000ull);
        options["handle_token"] = sdbus::Variant(token);
        std::string request_path = std::string(portal_path) + "/request/" + sender + "/" + token;

        // The Response handler runs on the connection's loop thread and refers to these locals, so
        // they are declared before its proxy and outlive it. The mutex guards the answer while it
        // is filled in.
        std::mutex mutex;
        std::condition_variable cv;
        bool answered = false;
        std::uint32_t response = 2;
        std::vector<std::filesystem::path> paths;
        auto request = sdbus::createProxy(*connection, portal_service, request_path);
        request->uponSignal("Response")
            .onInterface(request_iface)
            .call([&](std::uint32_t code, const std::map<std::string, sdbus::Variant>& results) {
                std::lock_guard lock(mutex);
                response = code;
                if (auto it = results.find("uris"); it != results.end() &&
                                                    it->second.containsValueOfType<std::vector<std::string>>()) {
                    for (const auto& uri : it->second.get<std::vector<std::string>>()) {
                        // Entries that are not file URIs are skipped.
                        if (auto p = path_from_file_uri(uri)) paths.push_back(*p);
                    }
                }
                answered = true;
                cv.notify_all();
            });
        // The handler must be in place, and the loop running on its own thread, before the dialog
        // is requested, because this thread then blocks until the answer comes.
        request->finishRegistration();
        connection->enterEventLoopAsync();
        auto chooser = sdbus::createProxy(*connection, portal_service, portal_path);
        sdbus::ObjectPath handle;
        chooser->callMethod(method)
            .onInterface(chooser_iface)
            .withArguments(std::string(), title, options)
            .storeResultsTo(handle);
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return answered; });
        }
        connection->leaveEventLoop();
        // Cancelling is a success with an empty list, so callers can tell it from an error.
        if (response == 1) return std::vector<std::filesystem::path>{}; // cancelled
        if (response != 0) return base::fail("the file chooser failed");
        return paths;
    } catch (const sdbus::Error& e) {
        return base::fail("no file chooser is available: " + e.getMessage());
    } catch (const std::exception& e) {
        return base::fail(std::string("no file chooser is available: ") + e.what());
    }
}

} // namespace

base::Result<std::vector<std::filesystem::path>> portal_open_file(const OpenDialogOptions& options) {
    std::map<std::string, sdbus::Variant> o;
    o["multiple"] = sdbus::Variant(options.multiple);
    o["modal"] = sdbus::Variant(true);
    if (!options.filters.empty()) o["filters"] = sdbus::Variant(portal_filters(options.filters));
    return run_request("OpenFile", options.title, std::move(o));
}

base::Result<std::vector<std::filesystem::path>> portal_save_file(const SaveDialogOptions& options) {
    std::map<std::string, sdbus::Variant> o;
    o["modal"] = sdbus::Variant(true);
    if (!options.suggested_name.empty()) o["current_name"] = sdbus::Variant(options.suggested_name);
    if (!options.directory.empty()) {
        std::string dir = options.directory.string();
        // For "/tmp" this sends five bytes: the four characters and the terminating zero.
        std::vector<std::uint8_t> bytes(dir.begin(), dir.end());
        bytes.push_back(0); // the portal wants a NUL-terminated byte string
        o["current_folder"] = sdbus::Variant(bytes);
    }
    if (!options.filters.empty()) o["filters"] = sdbus::Variant(portal_filters(options.filters));
    return run_request("SaveFile", options.title, std::move(o));
}

} // namespace ui::qt
