#pragma once

// A journey with a sync account: a local sync server and the account site in front of it on
// 127.0.0.1, and the steps a user takes to join an instance to the account through the browser
// from the settings' Sync section. The addresses the program "opens in the browser" are read
// back from its ORBELWICK_OPEN_URL_LOG; the journey's Browser visits them.

#include "journeys/harness/account_site.hpp"
#include "journeys/harness/library_journey.hpp"
#include "support/sync_server.hpp"

#include <fstream>
#include <thread>

namespace journeys {

class SyncJourney : public LibraryJourney {
protected:
    SyncJourney() : site(server) {}

    // The instance's account site and sync server are the journey's from its next start on.
    void use_account(App& a) {
        a.env["ORBELWICK_ACCOUNT_URL"] = site.url();
        a.env["ORBELWICK_SYNC_SERVER"] = server.url();
    }

    // The addresses the instance handed to the browser, in turn.
    std::vector<std::string> opened(const App& a) const {
        std::vector<std::string> out;
        std::ifstream in(a.open_url_log);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(line);
        return out;
    }

    // Waits until the instance has opened `count` addresses; the last one.
    ::testing::AssertionResult wait_for_opened(App& a, std::size_t count, std::string& last) {
        auto done = wait_until(a, fmt::format("{} addresses are opened in the browser", count),
                               [&] { return opened(a).size() >= count; });
        if (done) last = opened(a).back();
        return done;
    }

    // The device token beside the library, which says that the library is signed in.
    fs::path token_file(const App& a) const { return fs::path(a.db.string() + ".sync-token"); }

    // Scrolls the middle of the window down until it shows `phrase`; where. The phrase is looked
    // for again once the window has come to rest: the last wheel turns may still be on their way
    // when it is first seen, and a click at that place would land beside it.
    ::testing::AssertionResult scroll_to(App& a, std::string_view phrase, Rect& where) {
        const QImage window = capture(a);
        std::optional<Rect> found;
        auto shown = wait_until(a, fmt::format("the window shows \"{}\" at rest", phrase), [&] {
            if ((found = find_text(a, phrase))) {
                come_to_rest(a);
                if ((found = find_text(a, phrase))) return true;
            }
            wheel(a, window.width() / 2, window.height() / 2, 2);
            return false;
        });
        if (shown) where = *found;
        return shown;
    }

    // Waits (at most a few seconds) until two pictures of the window a moment apart are the same.
    void come_to_rest(App& a) {
        QImage last = capture(a);
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(150ms);
            QImage now = capture(a);
            if (now == last) return;
            last = std::move(now);
        }
    }

    // Clicks into a text field and waits until the window shows it focused, as a user looks for
    // the cursor before typing.
    ::testing::AssertionResult click_into(App& a, int x, int y) {
        const QImage before = capture(a);
        click(a, x, y);
        return wait_until(a, "the field takes the keyboard", [&] { return changed(a, before); }, 10s);
    }

    // Runs a command from the palette: Ctrl+K, its name typed once the palette shows, Enter.
    ::testing::AssertionResult run_command(App& a, std::string_view name) {
        const QImage before = capture(a);
        press(a, "ctrl+k");
        if (auto r = wait_until(a, "the palette opens", [&] { return changed(a, before); }, 10s); !r) return r;
        type(a, name);
        if (auto r = wait_for_text(a, name, 10s); !r) return r;
        press(a, "Return");
        return ::testing::AssertionSuccess();
    }

    // Opens the settings (Ctrl+,) and scrolls down until the Sync section shows `phrase`; where.
    ::testing::AssertionResult scroll_settings_to(App& a, std::string_view phrase, Rect& where) {
        press(a, "ctrl+comma");
        if (auto open = wait_for_text(a, "Settings", 15s); !open) return open;
        return scroll_to(a, phrase, where);
    }

    // The whole sign-in through the browser as a user does it: the settings' Sync section,
    // "Turn on sync", the connect page followed in the browser to the account site and back to
    // the program, and the section saying that sync is on.
    ::testing::AssertionResult sign_in_through_browser(App& a) {
        Rect turn_on;
        if (auto r = scroll_settings_to(a, "Turn on sync", turn_on); !r) return r;
        const std::size_t before = opened(a).size();
        click(a, turn_on.x + turn_on.width / 2, turn_on.y + turn_on.height / 2);
        std::string address;
        if (auto r = wait_for_opened(a, before + 1, address); !r) return r;
        const auto hops = Browser().visit(address);
        if (hops.empty() || hops.back().url.find("/connected?") == std::string::npos)
            return ::testing::AssertionFailure() << "the browser did not end on the connected page: "
                                                 << (hops.empty() ? address : hops.back().url);
        return wait_until(a, "the Sync section says that sync is on",
                          [&] { return fs::exists(token_file(a)) && shows(a, "Turn off sync"); });
    }

    test_support::SyncServer server;
    AccountSite site;
};

} // namespace journeys
