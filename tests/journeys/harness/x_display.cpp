/*
 * Starts helper daemons such as a virtual X server and a session bus, and drives windows on an X
 * display with synthetic input. A daemon counts as ready once it writes a line on descriptor 3,
 * and that line carries the display number or bus address that clients need. Keyboard and mouse
 * input goes through the XTEST extension, so it reaches programs by way of the X server; keys land
 * in whichever window has the focus, which therefore has to be set first. Pointer positions are
 * given relative to a window and turned into screen positions at each move.
 */
#include "journeys/harness/x_display.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace journeys {

using namespace std::chrono_literals;

namespace {

// A descriptor above the standard ones, closed on exec.
int high_cloexec(int fd) {
    // Starting at 10 keeps both pipe ends clear of 3, the number the child is given. Closed on
    // exec, they do not leak into other children, where a stray write end would hide the daemon's
    // end of file.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

void stop_child(pid_t pid) {
    // A pid of -1 passed to kill would signal every process the user may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Up to 100 looks 20 ms apart give the child about two seconds to end by itself; waitpid also
    // reaps it, so no zombie stays behind.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Decodes UTF-8 into code points; a malformed byte stands for itself.
std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The leading bits give the number of bytes that follow. For C3 A9, C3 >> 5 is 6, so one
        // follows; the mask keeps 3, and (3 << 6) | 29 hex gives E9, the letter é.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        // Also catches a sequence cut off by the end of the string, before the loop below would
        // read past it.
        if (extra < 0 || i + extra >= s.size()) {
            out.push_back(b);
            ++i;
            continue;
        }
        char32_t cp = extra == 0 ? b : b & (0x3f >> extra);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

// Latin-1 characters have keysyms equal to their code points; others use X's Unicode range, so
// U+20AC becomes 0x010020AC. Newline and tab become the keys that type them.
unsigned long keysym_of(char32_t cp) {
    if (cp == '\n') return XK_Return;
    if (cp == '\t') return XK_Tab;
    if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
    return 0x01000000ul | cp;
}

} // namespace

// Starts the program and blocks until it has written a whole line on descriptor 3. It throws when
// the program cannot be started, ends early or stays silent past the limit.
Daemon::Daemon(std::vector<std::string> argv, std::chrono::seconds ready_within) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const int reader = high_cloexec(fds[0]);
    const int writer = high_cloexec(fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on 3 does not inherit close-on-exec, so it is the one pipe end that survives
    // into the daemon.
    posix_spawn_file_actions_adddup2(&actions, writer, 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // The pointers lead into argv's own strings, which must stay unchanged until the spawn
    // returns.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(writer);
    // posix_spawnp returns its error code rather than setting errno, so strerror takes rc.
    if (rc != 0) {
        ::close(reader);
        throw std::runtime_error("could not start " + argv[0] + ": " + std::strerror(rc));
    }

    const auto deadline = std::chrono::steady_clock::now() + ready_within;
    std::string got;
    // The line may arrive in several reads. A poll that times out or is interrupted goes round
    // again, where the time left is worked out afresh.
    while (got.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        pollfd p{reader, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(reader, buf, sizeof buf);
        // End of file means that the daemon closed its end or died. It can be seen because the
        // parent closed its own write end above.
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(reader);
    const auto nl = got.find('\n');
    if (nl == std::string::npos) {
        // A constructor that throws gets no destructor call, so the child has to be stopped here.
        stop_child(pid_);
        throw std::runtime_error(argv[0] + " did not report ready");
    }
    line_ = got.substr(0, nl);
}

Daemon::~Daemon() { stop_child(pid_); }

// With -displayfd, Xvfb picks a free display number and writes it to descriptor 3, so journeys
// running side by side do not collide; a line of "99" becomes ":99". The screen's depth of 24 is
// what capture() relies on to unpack colours.
VirtualDisplay::VirtualDisplay()
    : server_({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"}, 30s),
      name_(":" + server_.line()) {}

// --nofork keeps the daemon as the direct child, so the pid held is the one to stop. The line it
// reports is the bus address.
SessionBus::SessionBus() : bus_({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, 30s) {}

Screen::Screen(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_) throw std::runtime_error("cannot open display " + display);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) throw std::runtime_error("no XTEST extension");
    // A keycode without symbols, borrowed for characters the keyboard map lacks.
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    // Searches from the highest keycode down and stops at the first free one. When there is none
    // it stays 0, and press_keysym throws for characters missing from the map.
    for (int code = max_code; code >= min_code && !scratch_keycode_; --code) {
        if (XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0) == NoSymbol) scratch_keycode_ = code;
    }
}

Screen::~Screen() {
    if (display_) XCloseDisplay(display_);
}

// Looks through the root's direct children for a visible window whose _NET_WM_PID is this process.
// It gives 0 when there is none yet, so a caller can poll it.
unsigned long Screen::window_of(pid_t pid) {
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    ::Window root_return = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return 0;
    unsigned long found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data && items == 1 && format == 32) {
            // Xlib hands over 32-bit properties as an array of longs, even where a long has 64
            // bits, so the data must be read as unsigned long.
            const auto owner = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
            XWindowAttributes attrs;
            // Windows not mapped yet, or one pixel wide, are passed over even when they belong to
            // the process.
            if (owner == pid && XGetWindowAttributes(display_, children[i], &attrs) && attrs.map_state == IsViewable &&
                attrs.width > 1)
                found = children[i];
        }
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
}

Rect Screen::geometry(unsigned long window) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display_, window, &attrs)) return {};
    int x = 0, y = 0;
    ::Window child = 0;
    // The position in the attributes is relative to the parent window; translating the window's
    // origin to the root gives screen coordinates. An unreadable window gives an empty Rect above.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attrs.width, attrs.height};
}

std::string Screen::title(unsigned long window) {
    const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    // The length is counted in units of four bytes, so up to 4096 bytes of title are read. Without
    // the property the title is empty.
    if (XGetWindowProperty(display_, window, name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
            Success &&
        data)
        out.assign(reinterpret_cast<char*>(data), items);
    if (data) XFree(data);
    return out;
}

// Raises the window and gives it the keyboard. The window must be viewable, or X answers with a
// BadMatch error. The sync makes sure the server has handled both requests before keys are sent.
void Screen::focus(unsigned long window) {
    XRaiseWindow(display_, window);
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
}

void Screen::pace() {
    // Flushes the queued events and waits until the server has processed them, so the pause starts
    // after delivery.
    XSync(display_, False);
    // Room for the program to take each event in turn, as a typist's pace would give it.
    std::this_thread::sleep_for(12ms);
}

// Types one keysym, adding Shift when the map needs it, or lending the spare keycode to a
// character with no key of its own.
void Screen::press_keysym(unsigned long keysym, unsigned modifiers) {
    KeyCode code = XKeysymToKeycode(display_, keysym);
    bool shift = false;
    bool remapped = false;
    if (code != 0) {
        // The key carries this symbol only on its shifted level: "A" shares a key with "a", so
        // Shift has to be held.
        if (XkbKeycodeToKeysym(display_, code, 0, 0) != keysym && XkbKeycodeToKeysym(display_, code, 0, 1) == keysym)
            shift = true;
    } else if (scratch_keycode_) {
        // The symbol is put on both levels, so it comes out the same with or without Shift.
        KeySym syms[2] = {keysym, keysym};
        XChangeKeyboardMapping(display_, scratch_keycode_, 2, syms, 1);
        XSync(display_, False);
        std::this_thread::sleep_for(60ms); // the client reloads its keyboard map on the mapping notice
        code = static_cast<KeyCode>(scratch_keycode_);
        remapped = true;
    }
    if (code == 0) throw std::runtime_error("no key types keysym " + std::to_string(keysym));

    std::vector<KeyCode> held;
    auto hold = [&](KeySym mod) {
        const KeyCode m = XKeysymToKeycode(display_, mod);
        XTestFakeKeyEvent(display_, m, True, CurrentTime);
        held.push_back(m);
    };
    if (modifiers & ControlMask) hold(XK_Control_L);
    if (modifiers & Mod1Mask) hold(XK_Alt_L);
    if ((modifiers & ShiftMask) || shift) hold(XK_Shift_L);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    // Modifiers are let go after the key and in reverse order, as fingers would, so that none
    // stays down for the next key.
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    pace();
    if (remapped) {
        // Frees the keycode for the next borrowed character. This comes after pace(), because the
        // program needs the mapping while it translates the key press.
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(display_, scratch_keycode_, 2, none, 1);
        XSync(display_, False);
    }
}

// Splits a chord such as "ctrl+shift+i" into modifiers and a last part, which is either one
// character or an X key name such as "Return" or "comma". Unknown names throw.
void Screen::key(std::string_view chord) {
    unsigned modifiers = 0;
    std::string_view rest = chord;
    while (true) {
        const auto plus = rest.find('+');
        // A plus at the very end is the key itself: "ctrl++" gives Ctrl, then "+".
        if (plus == std::string_view::npos || plus + 1 == rest.size()) break;
        const std::string_view part = rest.substr(0, plus);
        if (part == "ctrl") modifiers |= ControlMask;
        else if (part == "shift") modifiers |= ShiftMask;
        else if (part == "alt") modifiers |= Mod1Mask;
        else throw std::runtime_error("unknown modifier in " + std::string(chord));
        rest.remove_prefix(plus + 1);
    }
    const auto points = code_points(rest);
    if (points.size() == 1) {
        unsigned long ks = keysym_of(points[0]);
        // A letter with Shift is its upper-case key.
        if ((modifiers & ShiftMask) && points[0] >= 'a' && points[0] <= 'z') ks = points[0] - 'a' + 'A';
        press_keysym(ks, modifiers);
        return;
    }
    const KeySym ks = XStringToKeysym(std::string(rest).c_str());
    if (ks == NoSymbol) throw std::runtime_error("unknown key " + std::string(rest));
    press_keysym(ks, modifiers);
}

// No modifiers are passed; press_keysym finds out by itself which characters need Shift.
void Screen::type(std::string_view utf8) {
    for (char32_t cp : code_points(utf8)) press_keysym(keysym_of(cp), 0);
}

void Screen::move(unsigned long window, int x, int y) {
    // The window's place is asked for at every move, so a window that has moved is still hit. The
    // -1 below means the screen the pointer is on.
    const Rect r = geometry(window);
    XTestFakeMotionEvent(display_, -1, r.x + x, r.y + y, CurrentTime);
    pace();
}

void Screen::click(unsigned long window, int x, int y, int button) {
    // The pointer arrives and the program gets time to notice it before the button goes down.
    move(window, x, y);
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
    pace();
}

void Screen::wheel(unsigned long window, int x, int y, int turns) {
    move(window, x, y);
    // X reports the wheel as buttons: 5 scrolls down and 4 up. Three turns of -3 are thus three
    // clicks of button 4, and 0 turns only moves the pointer.
    const unsigned button = turns > 0 ? 5 : 4;
    for (int i = 0; i < std::abs(turns); ++i) {
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
        pace();
    }
}

// Copies the window's pixels into an image, which is null when the window or its contents cannot
// be read. XGetImage needs the window to be viewable and wholly on the screen.
QImage Screen::capture(unsigned long window) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display_, window, &attrs)) return {};
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attrs.width),
                              static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!image) return {};
    QImage out(attrs.width, attrs.height, QImage::Format_RGB32);
    for (int y = 0; y < attrs.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < attrs.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            // The fixed shifts fit eight bits per colour with red on top: 0x336699 gives red 0x33,
            // green 0x66 and blue 0x99.
            line[x] = qRgb(static_cast<int>((p & image->red_mask) >> 16), static_cast<int>((p & image->green_mask) >> 8),
                           static_cast<int>(p & image->blue_mask));
        }
    }
    XDestroyImage(image);
    return out;
}

// Sends the WM_DELETE_WINDOW message that a window manager sends for its close button. The program
// decides how to react and can shut down in order; this call does not wait for that.
void Screen::close(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask, the event goes to the client that created the window.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

} // namespace journeys
