#pragma once

// The display a journey drives: a virtual X server of its own (so that journeys running side by
// side never share a keyboard focus), a private session bus, and a client that finds the
// program's window, types and clicks through the X test extension as a user's keyboard and
// mouse would, and takes screenshots.

#include <QImage>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

using Display = struct _XDisplay;

namespace journeys {

// A child process that prints one line on descriptor 3 once it is ready (Xvfb's display
// number, dbus-daemon's address); stopped and reaped with the object.
class Daemon {
public:
    Daemon(std::vector<std::string> argv, std::chrono::seconds ready_within);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    const std::string& line() const { return line_; }

private:
    pid_t pid_ = -1;
    std::string line_;
};

// Xvfb on a free display number, 1600 × 1000 at 24 bits.
class VirtualDisplay {
public:
    VirtualDisplay();
    const std::string& name() const { return name_; } // ":N"

private:
    Daemon server_;
    std::string name_;
};

// A private session bus (the media controls and the portal look for one).
class SessionBus {
public:
    SessionBus();
    const std::string& address() const { return bus_.line(); }

private:
    Daemon bus_;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class Screen {
public:
    explicit Screen(const std::string& display);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // The viewable top-level window that the process `pid` owns (its _NET_WM_PID), or 0.
    unsigned long window_of(pid_t pid);
    // The window's place on the screen.
    Rect geometry(unsigned long window);
    std::string title(unsigned long window);
    // Gives the window the keyboard focus, as a window manager does on a click.
    void focus(unsigned long window);

    // Presses and releases a chord: "ctrl+shift+a", "Return", "Escape", "space", "question",
    // "bracketright", "?", "a" (a single character presses the key that types it).
    void key(std::string_view chord);
    // Types text, character by character, as the keyboard would.
    void type(std::string_view utf8);

    // Pointer input, in coordinates relative to the window's top left corner.
    void move(unsigned long window, int x, int y);
    void click(unsigned long window, int x, int y, int button = 1);
    // Wheel turns: positive scrolls down.
    void wheel(unsigned long window, int x, int y, int turns);

    QImage capture(unsigned long window);
    // Asks the window to close as the window manager does for the title bar's close button.
    void close(unsigned long window);

private:
    void press_keysym(unsigned long keysym, unsigned modifiers);
    void pace();

    ::Display* display_ = nullptr;
    int scratch_keycode_ = 0;
};

} // namespace journeys
