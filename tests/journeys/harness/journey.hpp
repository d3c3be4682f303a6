#pragma once

// The fixture of a journey: the real program started on folders of its own, on a virtual
// display and a session bus of the journey's own, driven by keyboard and mouse; states are
// waited for by polling what a user or the program leaves behind (the window, files, the
// library database read-only), and every step leaves a screenshot in the build folder
// (journeys/<suite>.<test>/NN-step.png).
//
//     TEST_F(Journey, Something) {
//         App& a = app();
//         ASSERT_TRUE(start(a));
//         press(a, "ctrl+k");
//         ASSERT_TRUE(wait_until(a, "the palette is open", [&] { return changed(a); }));
//         ASSERT_TRUE(quit(a));
//     }

#include "journeys/harness/x_display.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

namespace journeys {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A running start of the program.
class Program {
public:
    Program(const std::map<std::string, std::string>& env, const fs::path& log);
    ~Program(); // kills it when still running
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The exit status (128 + signal when killed), or none when still running at the deadline.
    std::optional<int> wait(std::chrono::milliseconds limit);
    std::optional<int> status() const { return status_; }
    void kill(int signal);
    std::string output() const; // what it wrote on standard error and output

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    fs::path log_;
};

// A library database, read through a read-only connection of its own for each question, as a
// user's look at the file would be; the program keeps writing meanwhile.
class LibraryFile {
public:
    explicit LibraryFile(fs::path path) : path_(std::move(path)) {}
    // The rows of a query, each column as text (NULL as "NULL"); none when the file cannot be
    // read (missing, or a table not made yet).
    std::optional<std::vector<std::vector<std::string>>> rows(const std::string& sql) const;
    // The first column of the first row; none without a row.
    std::optional<std::string> text(const std::string& sql) const;
    // A count query's answer; -1 when it cannot be read.
    std::int64_t count(const std::string& sql) const;

private:
    fs::path path_;
};

// A word the window shows, found by optical character recognition, with its box in window
// coordinates.
struct Word {
    std::string text;
    Rect box;
    int line = 0; // words of one line share the number
};

class Journey : public ::testing::Test {
protected:
    struct App {
        std::string name;
        fs::path home;         // HOME, with the XDG folders below it
        fs::path db;           // ORBELWICK_DB
        fs::path media;        // ORBELWICK_MEDIA_DIR
        fs::path open_url_log; // ORBELWICK_OPEN_URL_LOG
        std::map<std::string, std::string> env; // more variables for its next start
        std::unique_ptr<Program> program;
        unsigned long window = 0;
        int starts = 0;
        // The display it runs on: the journey's, or one of its own (`app_on_own_display`), so
        // that two running instances never cover each other's windows.
        std::unique_ptr<VirtualDisplay> own_display;
        std::unique_ptr<Screen> own_screen;
        unsigned long own_focused = 0;
    };

    Journey();
    ~Journey() override;

    // The instance `name`: the same name is the same folders, so starting it again is a restart.
    App& app(const std::string& name = "a");
    // The same on an X display of its own (its keyboard, pointer and pictures its own); the
    // session bus is the journey's.
    App& app_on_own_display(const std::string& name);
    // Starts it and waits until its window is drawn, then gives it the focus.
    ::testing::AssertionResult start(App& a);
    // Closes the window as a user does and waits for the program to end with status 0 and no
    // sanitizer report.
    ::testing::AssertionResult quit(App& a);
    // Ends the program at once (SIGKILL), as a crash or a power cut would.
    void kill(App& a);

    // Keyboard and mouse, into the instance's window.
    void press(App& a, std::string_view chord);
    void type(App& a, std::string_view text);
    void click(App& a, int x, int y, int button = 1);
    void wheel(App& a, int x, int y, int turns);

    // A screenshot of the window, saved as the journey's next step.
    QImage shot(App& a, const std::string& label);
    QImage capture(App& a);
    // Whether the window now looks different from `before`.
    bool changed(App& a, const QImage& before);

    // Reading the window as a user does: the words on it (of a region, or of all of it), the
    // whole text (words in reading order, lower-cased, punctuation dropped), whether a phrase is
    // shown (compared the same way, as consecutive words of one line), and where.
    // `Threshold::Local` separates text from its background around each letter rather than once
    // for the whole region: it reads text on a tinted band (a selected row) beside text on the
    // plain background, which the one threshold for all loses.
    enum class Threshold { Global, Local };
    std::vector<Word> read_words(App& a, std::optional<Rect> region = std::nullopt, Threshold threshold = Threshold::Global);
    std::string read_text(App& a, std::optional<Rect> region = std::nullopt);
    std::optional<Rect> find_text(App& a, std::string_view phrase, std::optional<Rect> region = std::nullopt);
    bool shows(App& a, std::string_view phrase, std::optional<Rect> region = std::nullopt);
    ::testing::AssertionResult wait_for_text(App& a, std::string_view phrase, std::chrono::milliseconds limit = 30s,
                                             std::optional<Rect> region = std::nullopt);
    // Clicks the middle of a shown phrase; fails when it cannot be found within the limit.
    ::testing::AssertionResult click_text(App& a, std::string_view phrase, std::chrono::milliseconds limit = 30s,
                                          std::optional<Rect> region = std::nullopt);

    // Polls `done` every 100 ms until it holds; fails, with a screenshot and the program's
    // output, when the program ends meanwhile or the limit passes.
    ::testing::AssertionResult wait_until(App& a, const std::string& what, const std::function<bool()>& done,
                                          std::chrono::milliseconds limit = 30s);

    // The sidebar's column of the window, where the shows are listed.
    Rect sidebar(App& a) {
        const QImage image = capture(a);
        return {0, 0, 220, image.isNull() ? 1000 : image.height()};
    }

    LibraryFile library(const App& a) const { return LibraryFile(a.db); }
    const fs::path& root() const { return root_.path(); }
    // The journey's session bus, for stand-ins of the desktop's services (the file chooser).
    const std::string& bus_address() const { return bus_.address(); }
    const fs::path& artefacts() const { return artefacts_; }
    Screen& screen() { return *screen_; }
    Screen& screen(const App& a) { return a.own_screen ? *a.own_screen : *screen_; }

private:
    std::string display_name(const App& a) const;
    unsigned long& focused(App& a) { return a.own_screen ? a.own_focused : focused_; }

    test_support::TempDir root_;
    VirtualDisplay display_;
    SessionBus bus_;
    test_support::RefusingPort nowhere_;
    std::unique_ptr<Screen> screen_;
    std::map<std::string, std::unique_ptr<App>> apps_;
    fs::path artefacts_;
    int step_ = 0;
    unsigned long focused_ = 0;
};

} // namespace journeys
