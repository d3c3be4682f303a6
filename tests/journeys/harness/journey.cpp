/*
 * Runs desktop programs under test in folders, displays and a session bus of their own, and drives
 * them as a user would. start() builds the environment, spawns the program and waits for a drawn
 * window; input then goes through the screen, and text is found by running captures through a text
 * recogniser. Waiting goes through wait_until(), which also notices a program that ended early and
 * puts its last output in the failure. A program must be started before it gets input, and quit()
 * judges its exit status and output. LibraryFile reads the program's database from outside,
 * without writing to it.
 */
#include "journeys/harness/journey.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace journeys {

namespace {

std::map<std::string, std::string> inherited_environment() {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        // An entry without "=" has no name to store it under.
        if (eq == std::string_view::npos) continue;
        vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    // Nothing of the machine's own session reaches the program: its folders, display, bus,
    // theme and servers are the journey's.
    for (const char* name :
         {"ORBELWICK_DB", "ORBELWICK_MEDIA_DIR", "ORBELWICK_THEME_FILE", "ORBELWICK_OPEN_URL_LOG", "ORBELWICK_SCREENSHOT",
          "ORBELWICK_EXIT_AFTER_FIRST_FRAME", "ORBELWICK_SYNC_SERVER", "ORBELWICK_ACCOUNT_URL", "ORBELWICK_DIRECTORY_URL",
          "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM",
          "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY"})
        vars.erase(name);
    return vars;
}

std::string tail(const std::string& text, std::size_t lines) {
    std::size_t pos = text.size();
    // One line break more than asked for is stepped over, because a log usually ends with one: for
    // "a\nb\nc\n" and 2 lines the search stops at the break after "a" and gives "b\nc\n".
    for (std::size_t n = 0; n <= lines; ++n) {
        // Also keeps pos - 1 below from wrapping around at the start of the text.
        if (pos == 0) return text;
        pos = text.rfind('\n', pos - 1);
        if (pos == std::string::npos) return text;
    }
    return text.substr(pos + 1);
}

// A word as it is compared: ASCII letters and digits lower-cased, other letters kept, marks of
// punctuation (ASCII, general punctuation, the middle dot) dropped.
std::string normalise(std::string_view word) {
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (c < 0x80) {
            // Bytes below 0x80 are ASCII. The two branches after this know punctuation by its
            // UTF-8 bytes: a curly apostrophe is E2 80 99, so "Don’t" and "Don't" both become
            // "dont". A word of punctuation alone becomes empty.
            if (std::isalnum(c)) out.push_back(static_cast<char>(std::tolower(c)));
        } else if (c == 0xe2 && i + 2 < word.size() && static_cast<unsigned char>(word[i + 1]) == 0x80) {
            i += 2;
        } else if (c == 0xc2 && i + 1 < word.size() && static_cast<unsigned char>(word[i + 1]) == 0xb7) {
            i += 1;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string run_capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // A command that can't be started looks the same as one that printed nothing, and the exit
    // status is dropped, so callers judge by the text alone.
    if (!pipe) return out;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

Rect unite(const Rect& a, const Rect& b) {
    // The smallest box around both, worked out from the far edges: {0, 0, 10, 10} and {20, 5, 10,
    // 10} give {0, 0, 30, 15}.
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

bool sanitizer_report(const std::string& output) {
    // The text is searched because the exit status is not enough: the undefined behaviour
    // sanitizer by default prints "runtime error:" and lets the program go on to a normal end.
    return output.find("ERROR: AddressSanitizer") != std::string::npos ||
           output.find("ERROR: LeakSanitizer") != std::string::npos ||
           output.find("runtime error:") != std::string::npos;
}

} // namespace

Program::Program(const std::map<std::string, std::string>& env, const fs::path& log) : log_(log) {
    std::vector<std::string> entries;
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    // A second pass, once the list is complete: adding to it may move the strings and would leave
    // earlier pointers dangling. The strings must also outlive the spawn call.
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Comes after the log is opened as descriptor 1, so that errors share its file and position
    // and both streams stay in the order written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(ORBELWICK_PROGRAM), nullptr};
    const int rc = ::posix_spawn(&pid_, ORBELWICK_PROGRAM, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // 127 is what a shell reports for a command it can't run. With a status set, running()
        // never reaches waitpid with -1, which would collect any child of the test process.
        pid_ = -1;
        status_ = 127;
    }
}

Program::~Program() {
    // The wait after the kill collects the ended process, which would otherwise stay behind as a
    // zombie.
    if (running()) kill(SIGKILL);
    (void)wait(10s);
}

bool Program::running() {
    // An end can be collected only once, so the status is kept and answers every later call.
    if (status_) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        // A death by signal is told as shells do, 128 plus the signal's number: SIGKILL, 9, gives
        // 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return done == 0;
}

std::optional<int> Program::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        // No value means the program still runs at the limit; it is left running, and the caller
        // decides what to do with it.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
    return status_;
}

void Program::kill(int signal) {
    // No signal goes out once the end is collected, as the system may have given the number to
    // another process. The check for a positive number matters too: kill() with -1 signals every
    // process it may.
    if (!status_ && pid_ > 0) ::kill(pid_, signal);
}

std::string Program::output() const { return test_support::read_file(log_); }

std::optional<std::vector<std::vector<std::string>>> LibraryFile::rows(const std::string& sql) const {
    std::error_code ec;
    // No value stands for a missing file, one that can't be opened or a failed statement; an empty
    // list means the query ran and found no rows.
    if (!fs::exists(path_, ec)) return std::nullopt;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed as
        // well.
        sqlite3_close(db);
        return std::nullopt;
    }
    // The program may be writing at this moment, so a locked database is retried for up to five
    // seconds before it counts as a failure.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    std::optional<std::vector<std::vector<std::string>>> out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        out.emplace();
        int rc = 0;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                // A null column becomes the text "NULL", so a stored text "NULL" reads the same.
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            out->push_back(std::move(row));
        }
        // Anything but a regular end drops the rows read so far, so that a caller never takes part
        // of a result for the whole.
        if (rc != SQLITE_DONE) out.reset();
    }
    // The statement goes before the connection, which SQLite refuses to close while a statement is
    // still open.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

std::optional<std::string> LibraryFile::text(const std::string& sql) const {
    auto r = rows(sql);
    if (!r || r->empty() || r->front().empty()) return std::nullopt;
    return r->front().front();
}

std::int64_t LibraryFile::count(const std::string& sql) const {
    auto t = text(sql);
    // -1 tells "no answer" from a count of 0. A result that doesn't begin with a number, such as
    // "NULL" from a sum over no rows, ends up as -1 too.
    if (!t) return -1;
    try {
        return std::stoll(*t);
    } catch (...) {
        return -1;
    }
}

Journey::Journey() {
    screen_ = std::make_unique<Screen>(display_.name());
    // There is a current test only while one runs, so a Journey must be made inside a test or its
    // fixture.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    artefacts_ = fs::path(ORBELWICK_JOURNEY_ARTEFACTS) / fmt::format("{}.{}", info->test_suite_name(), info->name());
    std::error_code ec;
    // Pictures and logs of an earlier run go first. A failure to remove them is ignored, while
    // failing to create the folder throws.
    fs::remove_all(artefacts_, ec);
    fs::create_directories(artefacts_);
}

Journey::~Journey() {
    // Whatever is still running goes with the journey, and its output stays with the pictures.
    for (auto& [name, a] : apps_) {
        // Only programs the test left running are pictured and killed; one that has ended is
        // passed over.
        if (a->program && a->program->running()) {
            shot(*a, "left-running");
            kill(*a);
        }
    }
}

Journey::App& Journey::app(const std::string& name) {
    auto& slot = apps_[name];
    // The first call for a name sets up its folders and later calls give the same App, so a
    // program that is quit and started again finds its earlier data.
    if (!slot) {
        slot = std::make_unique<App>();
        slot->name = name;
        slot->home = root() / name;
        slot->db = slot->home / "library" / "orbelwick.sqlite";
        slot->media = slot->home / "media";
        slot->open_url_log = slot->home / "opened-addresses.txt";
        // A runtime folder must be open to its owner alone, by the XDG rules, hence the mode 0700
        // set next.
        fs::create_directories(slot->home / "run");
        ::chmod((slot->home / "run").c_str(), 0700);
    }
    return *slot;
}

Journey::App& Journey::app_on_own_display(const std::string& name) {
    App& a = app(name);
    // Call this before start(): a program takes its display from the environment at its start and
    // does not move afterwards.
    if (!a.own_display) {
        a.own_display = std::make_unique<VirtualDisplay>();
        a.own_screen = std::make_unique<Screen>(a.own_display->name());
    }
    return a;
}

std::string Journey::display_name(const App& a) const { return a.own_display ? a.own_display->name() : display_.name(); }

::testing::AssertionResult Journey::start(App& a) {
    if (a.program && a.program->running()) return ::testing::AssertionFailure() << a.name << " is already running";
    auto vars = inherited_environment();
    vars["DISPLAY"] = display_name(a);
    vars["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    vars["QT_QPA_PLATFORM"] = "xcb";
    vars["HOME"] = a.home.string();
    vars["XDG_DATA_HOME"] = (a.home / "data").string();
    vars["XDG_CACHE_HOME"] = (a.home / "cache").string();
    vars["XDG_CONFIG_HOME"] = (a.home / "config").string();
    vars["XDG_STATE_HOME"] = (a.home / "state").string();
    vars["XDG_RUNTIME_DIR"] = (a.home / "run").string();
    vars["ORBELWICK_DB"] = a.db.string();
    vars["ORBELWICK_MEDIA_DIR"] = a.media.string();
    vars["ORBELWICK_OPEN_URL_LOG"] = a.open_url_log.string();
    vars["ORBELWICK_AUDIO_OUTPUT"] = "null";
    // Nothing reaches the network: the public directory and the sync server are a port on
    // 127.0.0.1 that refuses, unless the journey gives its own.
    vars["ORBELWICK_DIRECTORY_URL"] = nowhere_.url("");
    vars["ORBELWICK_SYNC_SERVER"] = nowhere_.url("");
    vars["ORBELWICK_ACCOUNT_URL"] = nowhere_.url("");
    vars["HOSTNAME"] = "journey-" + a.name;
    // The journey's own variables come last and win over everything above, which is how a test
    // puts its servers in place of the refusing address.
    for (const auto& [k, v] : a.env) vars[k] = v;

    ++a.starts;
    // Forgets the window of an earlier run, so that the wait below looks for one belonging to the
    // new process.
    a.window = 0;
    // The number of the start is in the log's name, so a second start writes "name-2.log" and the
    // first log stays readable.
    a.program = std::make_unique<Program>(vars, artefacts_ / fmt::format("{}-{}.log", a.name, a.starts));
    auto drawn = wait_until(
        a, fmt::format("the window of {} is drawn", a.name),
        [&] {
            if (!a.window) a.window = screen(a).window_of(a.program->pid());
            if (!a.window) return false;
            // Drawn: the frame holds more than one colour.
            const QImage image = screen(a).capture(a.window);
            if (image.isNull()) return false;
            // Every seventh pixel in both directions is compared with the corner: a 700 by 700
            // window takes at most 10,000 looks instead of 490,000, and a frame still blank has
            // one colour throughout.
            const QRgb first = image.pixel(0, 0);
            for (int y = 0; y < image.height(); y += 7)
                for (int x = 0; x < image.width(); x += 7)
                    if (image.pixel(x, y) != first) return true;
            return false;
        },
        60s);
    if (!drawn) return drawn;
    screen(a).focus(a.window);
    // Notes which window has the keyboard, so that press() and type() ask for the focus only when
    // another had it last.
    focused(a) = a.window;
    shot(a, fmt::format("{}-started", a.name));
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Journey::quit(App& a) {
    if (!a.program || !a.program->running()) return ::testing::AssertionFailure() << a.name << " is not running";
    shot(a, fmt::format("{}-before-quit", a.name));
    screen(a).close(a.window);
    const auto status = a.program->wait(60s);
    // Read after the wait, because the leak checker writes its report as the program ends.
    const std::string output = a.program->output();
    if (!status) {
        // The output was read before this, so the failure shows what the program said up to the
        // time limit.
        kill(a);
        return ::testing::AssertionFailure() << a.name << " did not end after its window closed\n" << tail(output, 40);
    }
    if (*status != 0) return ::testing::AssertionFailure() << a.name << " ended with status " << *status << "\n" << tail(output, 40);
    if (sanitizer_report(output)) return ::testing::AssertionFailure() << a.name << " reported:\n" << tail(output, 80);
    return ::testing::AssertionSuccess();
}

void Journey::kill(App& a) {
    if (!a.program) return;
    a.program->kill(SIGKILL);
    (void)a.program->wait(30s);
    // The note is cleared only if it names this window; a note of another window stays true. With
    // the window at 0, capture() then gives an empty image.
    if (focused(a) == a.window) focused(a) = 0;
    a.window = 0;
}

void Journey::press(App& a, std::string_view chord) {
    if (focused(a) != a.window) {
        screen(a).focus(a.window);
        focused(a) = a.window;
    }
    screen(a).key(chord);
}

void Journey::type(App& a, std::string_view text) {
    if (focused(a) != a.window) {
        screen(a).focus(a.window);
        focused(a) = a.window;
    }
    screen(a).type(text);
}

void Journey::click(App& a, int x, int y, int button) {
    screen(a).click(a.window, x, y, button);
    // The click itself is taken to bring the focus, so the next key press does not ask for it
    // again.
    focused(a) = a.window;
}

void Journey::wheel(App& a, int x, int y, int turns) { screen(a).wheel(a.window, x, y, turns); }

QImage Journey::capture(App& a) { return a.window ? screen(a).capture(a.window) : QImage(); }

QImage Journey::shot(App& a, const std::string& label) {
    // The picture of a settled window: two captures a moment apart agree (or two seconds pass).
    QImage image = capture(a);
    // If the window disappears meanwhile, the empty capture replaces the image, ends the loop and
    // leaves nothing to save.
    for (int i = 0; i < 20 && !image.isNull(); ++i) {
        std::this_thread::sleep_for(100ms);
        QImage again = capture(a);
        if (again == image) break;
        image = std::move(again);
    }
    if (!image.isNull()) {
        // Labels can hold names and spaces, so all but letters, digits and "-" become "-". The
        // running number in front keeps the pictures in the order taken, as in
        // "03-left-running.png".
        std::string name = label;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '-';
        image.save(QString::fromStdString((artefacts_ / fmt::format("{:02}-{}.png", ++step_, name)).string()));
    }
    return image;
}

bool Journey::changed(App& a, const QImage& before) {
    const QImage now = capture(a);
    // A window that can't be captured counts as unchanged, so a program that has gone doesn't pass
    // for one that reacted.
    return !now.isNull() && now != before;
}

std::vector<Word> Journey::read_words(App& a, std::optional<Rect> region, Threshold threshold) {
    QImage image = capture(a);
    if (image.isNull()) return {};
    const Rect area = region.value_or(Rect{0, 0, image.width(), image.height()});
    QImage gray = image.copy(area.x, area.y, area.width, area.height).convertToFormat(QImage::Format_Grayscale8);
    // Dark themes are read as dark text on light, which the recogniser reads best, at twice the size.
    std::int64_t sum = 0;
    for (int y = 0; y < gray.height(); ++y) {
        const uchar* line = gray.constScanLine(y);
        for (int x = 0; x < gray.width(); ++x) sum += line[x];
    }
    // At least 1, so that an empty region does not divide by zero.
    const std::int64_t pixels = std::max<std::int64_t>(1, std::int64_t{gray.width()} * gray.height());
    if (sum / pixels < 128) gray.invertPixels();
    constexpr int scale = 2;
    gray = gray.scaled(gray.width() * scale, gray.height() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Each reading overwrites this one file, so readings of a journey must not overlap.
    const fs::path file = root() / "read.png";
    if (!gray.save(QString::fromStdString(file.string()))) return {};
    const std::string tsv =
        run_capture(fmt::format("OMP_THREAD_LIMIT=1 tesseract '{}' - --psm 11 {}tsv 2>/dev/null", file.string(),
                                threshold == Threshold::Local ? "-c thresholding_method=2 " : ""));

    std::vector<Word> words;
    std::map<std::string, int> line_numbers;
    std::size_t start = 0;
    while (start < tsv.size()) {
        std::size_t end = tsv.find('\n', start);
        if (end == std::string::npos) end = tsv.size();
        std::vector<std::string> cols;
        std::size_t c = start;
        while (true) {
            const std::size_t tab = tsv.find('\t', c);
            if (tab == std::string::npos || tab >= end) {
                cols.push_back(tsv.substr(c, end - c));
                break;
            }
            cols.push_back(tsv.substr(c, tab - c));
            c = tab + 1;
        }
        start = end + 1;
        // level page block paragraph line word left top width height confidence text
        if (cols.size() < 12 || cols[0] != "5" || cols[11].find_first_not_of(' ') == std::string::npos) continue;
        try {
            Word w;
            w.text = cols[11];
            // Boxes come back in the enlarged cut-out, so they are halved and moved to the
            // window's coordinates: a left edge of 240 in a region that starts at 100 becomes 220.
            w.box = {std::stoi(cols[6]) / scale + area.x, std::stoi(cols[7]) / scale + area.y,
                     std::stoi(cols[8]) / scale, std::stoi(cols[9]) / scale};
            // Lines are numbered afresh in each paragraph, so block, paragraph and line together
            // name one. Each new key gets the next number, counted from 0, in order of appearance.
            const std::string key = cols[2] + "." + cols[3] + "." + cols[4];
            auto [it, fresh] = line_numbers.emplace(key, static_cast<int>(line_numbers.size()));
            w.line = it->second;
            words.push_back(std::move(w));
        } catch (...) {
        }
    }
    return words;
}

std::string Journey::read_text(App& a, std::optional<Rect> region) {
    std::string out;
    for (const Word& w : read_words(a, region)) {
        const std::string n = normalise(w.text);
        // Words of punctuation alone are left out, as are stray marks the recogniser makes of
        // icons or borders.
        if (n.empty()) continue;
        if (!out.empty()) out.push_back(' ');
        out += n;
    }
    return out;
}

std::optional<Rect> Journey::find_text(App& a, std::string_view phrase, std::optional<Rect> region) {
    std::string wanted;
    std::size_t from = 0;
    while (from <= phrase.size()) {
        std::size_t space = phrase.find(' ', from);
        if (space == std::string_view::npos) space = phrase.size();
        // The phrase loses its spaces as well as its punctuation: "Add show…" is looked for as
        // "addshow".
        wanted += normalise(phrase.substr(from, space - from));
        from = space + 1;
    }
    // A phrase of nothing but punctuation is never found; an empty text would otherwise match at
    // the start of any line.
    if (wanted.empty()) return std::nullopt;
    const auto words = read_words(a, region);
    // Per line, the words run together, so that a phrase the recogniser split or joined is found.
    std::map<int, std::vector<const Word*>> lines;
    for (const Word& w : words) lines[w.line].push_back(&w);
    for (const auto& [number, line] : lines) {
        std::string joined;
        std::vector<std::size_t> starts;
        for (const Word* w : line) {
            starts.push_back(joined.size());
            joined += normalise(w->text);
        }
        // The match may begin or end inside a word, so "hour" is also found in "Hours". A phrase
        // that wraps onto a second line is not found, as each line is searched by itself.
        const std::size_t at = joined.find(wanted);
        if (at == std::string::npos) continue;
        std::optional<Rect> box;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const std::size_t end = i + 1 < line.size() ? starts[i + 1] : joined.size();
            // Keeps the words that overlap the match. For "Har", "bour", "Hour" the starts are 0,
            // 3 and 7; "harbour" covers 0 to 7, so the first two words make the box and the third
            // is skipped.
            if (end <= at || starts[i] >= at + wanted.size()) continue;
            box = box ? unite(*box, line[i]->box) : line[i]->box;
        }
        if (box) return box;
    }
    return std::nullopt;
}

bool Journey::shows(App& a, std::string_view phrase, std::optional<Rect> region) {
    return find_text(a, phrase, region).has_value();
}

::testing::AssertionResult Journey::wait_for_text(App& a, std::string_view phrase, std::chrono::milliseconds limit,
                                                  std::optional<Rect> region) {
    auto found = wait_until(a, fmt::format("the window shows \"{}\"", phrase), [&] { return shows(a, phrase, region); }, limit);
    // This is a new reading made after the wait gave up, so it can differ from the last one that
    // was checked.
    if (!found) found << "the window read: " << read_text(a, region);
    return found;
}

::testing::AssertionResult Journey::click_text(App& a, std::string_view phrase, std::chrono::milliseconds limit,
                                               std::optional<Rect> region) {
    std::optional<Rect> box;
    auto found = wait_until(a, fmt::format("the window shows \"{}\" to click", phrase),
                            [&] { return (box = find_text(a, phrase, region)).has_value(); }, limit);
    if (!found) return found << "the window read: " << read_text(a, region);
    // Uses the box from the reading that ended the wait and clicks its middle: a box at 220 that
    // is 30 wide is clicked at 235.
    click(a, box->x + box->width / 2, box->y + box->height / 2);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Journey::wait_until(App& a, const std::string& what, const std::function<bool()>& done,
                                               std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // The condition is asked before anything else, so it is tried at least once even with a
        // limit of zero, and it still counts if the program has just ended.
        if (done()) return ::testing::AssertionSuccess();
        // A program that has ended fails the wait at once instead of using up the limit.
        if (!a.program || !a.program->running()) {
            const auto status = a.program ? a.program->status() : std::nullopt;
            return ::testing::AssertionFailure() << "waiting until " << what << ": " << a.name << " ended with status "
                                                 << (status ? *status : -1) << "\n"
                                                 << (a.program ? tail(a.program->output(), 60) : "");
        }
        // The limit is looked at only between tries, so a slow condition, such as reading the
        // window's text, can run past it.
        if (std::chrono::steady_clock::now() >= deadline) {
            shot(a, "timed-out");
            return ::testing::AssertionFailure() << "gave up waiting until " << what << "\n" << tail(a.program->output(), 40);
        }
        std::this_thread::sleep_for(100ms);
    }
}

} // namespace journeys
