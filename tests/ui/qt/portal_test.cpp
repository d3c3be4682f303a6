// The desktop portal client against a stand-in portal on the test's private session bus.

#include "ui/qt/portal.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

using namespace ui;

namespace {

constexpr const char* service = "org.freedesktop.portal.Desktop";
constexpr const char* path = "/org/freedesktop/portal/desktop";

// Plays the portal for the client under test. Once start has returned true, method calls are
// handled on the connection's own loop thread: ReadOne reads scheme, and the two dialog methods
// record their arguments and reply with response and uris. A test therefore sets the answers
// before it calls the client and reads last_title and last_options after that call has returned.
struct FakePortal {
    // Declared first so that it is destroyed last: obj and the request objects are registered on
    // this connection.
    std::unique_ptr<sdbus::IConnection> conn;
    std::unique_ptr<sdbus::IObject> obj;
    // Keeps each request object registered after answer returns; destroying it would take its path
    // off the bus.
    std::vector<std::unique_ptr<sdbus::IObject>> requests;
    // The value ReadOne gives for color-scheme: 1 is dark, 2 is light and 0 is no preference.
    std::uint32_t scheme = 1;
    // The code sent in the Response signal: 0 means files were chosen, 1 that the user cancelled,
    // and 2 is reported by the client as an error.
    std::uint32_t response = 0;
    std::vector<std::string> uris;
    std::map<std::string, sdbus::Variant> last_options;
    std::string last_title;

    bool start() {
        // Checked before connecting, because sd-bus would otherwise fall back to the user's own
        // session bus.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
        // Another test of this suite may hold the name for a moment: wait for it.
        for (int attempt = 0; attempt < 100 && !conn; ++attempt) {
            try {
                conn = sdbus::createSessionBusConnection(service);
            } catch (const sdbus::Error&) {
                // 100 attempts 50 ms apart: about 5 s before start gives up and the test is
                // skipped.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (!conn) return false; // a real portal owns the name, or there is no bus
        obj = sdbus::createObject(*conn, path);
        obj->registerMethod("ReadOne")
            .onInterface("org.freedesktop.portal.Settings")
            .implementedAs([this](const std::string& ns, const std::string& key) -> sdbus::Variant {
                // Only the colour scheme is known; a client asking for another key gets a D-Bus
                // error, not an empty value.
                if (ns != "org.freedesktop.appearance" || key != "color-scheme")
                    throw sdbus::Error("org.freedesktop.portal.Error.NotFound", "no such setting");
                return sdbus::Variant(scheme);
            });
        obj->registerSignal("SettingChanged")
            .onInterface("org.freedesktop.portal.Settings")
            .withParameters<std::string, std::string, sdbus::Variant>();
        // Taking a Result instead of returning a value lets answer send the reply itself, before
        // it emits the signal.
        obj->registerMethod("OpenFile").onInterface("org.freedesktop.portal.FileChooser").implementedAs(
            [this](sdbus::Result<sdbus::ObjectPath>&& result, std::string, std::string title,
                   std::map<std::string, sdbus::Variant> options) { answer(std::move(result), title, options); });
        obj->registerMethod("SaveFile").onInterface("org.freedesktop.portal.FileChooser").implementedAs(
            [this](sdbus::Result<sdbus::ObjectPath>&& result, std::string, std::string title,
                   std::map<std::string, sdbus::Variant> options) { answer(std::move(result), title, options); });
        // Registration is finished before the loop starts, so no call can meet a half-built
        // object.
        obj->finishRegistration();
        conn->enterEventLoopAsync();
        return true;
    }

    // The request object lives under the caller's sender name; the portal answers on it.
    void answer(sdbus::Result<sdbus::ObjectPath>&& result, const std::string& title,
                const std::map<std::string, sdbus::Variant>& options) {
        last_title = title;
        last_options = options;
        auto msg = obj->getCurrentlyProcessedMessage();
        std::string sender = msg ? msg->getSender() : "";
        // Turns a unique bus name into a path element: ":1.42" becomes "1_42", and with the token
        // "t1" the request lives at /org/freedesktop/portal/desktop/request/1_42/t1.
        if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
        for (char& c : sender) {
            if (c == '.') c = '_';
        }
        std::string token = options.at("handle_token").get<std::string>();
        std::string request_path = std::string(path) + "/request/" + sender + "/" + token;
        auto req = sdbus::createObject(*conn, request_path);
        req->registerSignal("Response")
            .onInterface("org.freedesktop.portal.Request")
            .withParameters<std::uint32_t, std::map<std::string, sdbus::Variant>>();
        req->finishRegistration();
        // The handle goes out first and the signal follows at once. A client that subscribed only
        // after reading the reply could miss the signal, which is why the path can be worked out
        // from the sender and token beforehand.
        result.returnResults(sdbus::ObjectPath(request_path));
        std::map<std::string, sdbus::Variant> results;
        // Sent with every response code, so a cancelled dialog carries the uris too and the client
        // has to go by the code.
        results["uris"] = sdbus::Variant(uris);
        req->emitSignal("Response").onInterface("org.freedesktop.portal.Request").withArguments(response, results);
        requests.push_back(std::move(req));
    }

    ~FakePortal() {
        // Stops the handlers before the members they use are destroyed. There is no connection
        // when start has failed.
        if (conn) conn->leaveEventLoop();
    }
};

TEST(PortalService, AppearanceIsReadAndFollowed) {
    FakePortal portal;
    if (!portal.start()) GTEST_SKIP() << "no private session bus for a stand-in portal";
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::optional<Appearance>> seen;
    {
        // The callback runs on another thread while the test waits, hence the lock around seen and
        // the notification.
        qt::AppearanceWatcher watcher([&](std::optional<Appearance> a) {
            std::lock_guard lock(m);
            seen.push_back(a);
            cv.notify_all();
        });
        auto wait_for = [&](std::size_t n) {
            std::unique_lock lock(m);
            return cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= n; });
        };
        ASSERT_TRUE(wait_for(1));
        EXPECT_EQ(seen[0], Appearance::Dark);
        // Give the watcher a moment to enter its loop, then change the setting.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        portal.obj->emitSignal("SettingChanged")
            .onInterface("org.freedesktop.portal.Settings")
            .withArguments(std::string("org.freedesktop.appearance"), std::string("color-scheme"),
                           sdbus::Variant(sdbus::Variant(std::uint32_t(2))));
        ASSERT_TRUE(wait_for(2));
        EXPECT_EQ(seen[1], Appearance::Light);
        // If the namespace were not checked, this 1 would be reported as Dark and would stand in
        // seen[2] in place of the empty value.
        portal.obj->emitSignal("SettingChanged")
            .onInterface("org.freedesktop.portal.Settings")
            .withArguments(std::string("org.freedesktop.other"), std::string("color-scheme"),
                           sdbus::Variant(std::uint32_t(1)));
        portal.obj->emitSignal("SettingChanged")
            .onInterface("org.freedesktop.portal.Settings")
            .withArguments(std::string("org.freedesktop.appearance"), std::string("color-scheme"),
                           sdbus::Variant(std::uint32_t(0)));
        ASSERT_TRUE(wait_for(3));
        EXPECT_EQ(seen[2], std::nullopt); // "no preference" is not given; the other namespace was ignored
    }
}

TEST(PortalService, FileChooserAnswersAndCancels) {
    FakePortal portal;
    if (!portal.start()) GTEST_SKIP() << "no private session bus for a stand-in portal";
    portal.uris = {"file:///tmp/My%20Shows.opml"};
    OpenDialogOptions open{"Import OPML", {{"OPML files", {"*.opml", "*.xml"}}}, false};
    // The answer has to come back as a plain path, with %20 decoded to a space.
    auto chosen = qt::portal_open_file(open);
    ASSERT_TRUE(chosen.has_value()) << chosen.error().full();
    EXPECT_EQ(*chosen, (std::vector<std::filesystem::path>{"/tmp/My Shows.opml"}));
    EXPECT_EQ(portal.last_title, "Import OPML");
    EXPECT_TRUE(portal.last_options.contains("filters"));

    portal.response = 1; // the user cancelled
    SaveDialogOptions save{"Export OPML", "/tmp", "orbelwick-subscriptions.opml", {}};
    auto cancelled = qt::portal_save_file(save);
    // Cancelling is a successful call with an empty result; only code 2 below makes the call
    // itself fail.
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_TRUE(cancelled->empty());
    EXPECT_EQ(portal.last_options.at("current_name").get<std::string>(), "orbelwick-subscriptions.opml");

    portal.response = 2;
    EXPECT_FALSE(qt::portal_open_file(open).has_value());
}

} // namespace
