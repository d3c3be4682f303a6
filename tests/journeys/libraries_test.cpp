// A second library: made from the settings' Libraries section, switched to from its line there
// (empty, a library of its own, where a show is added), switched back and forth with the
// shortcut, renamed, the last one used opened again at the next start, and removed.

#include "journeys/harness/library_journey.hpp"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace journeys {
namespace {

struct RegistryEntry {
    std::string id, name;
    fs::path path;
};

// The registry of libraries as the program left it in libraries.json.
struct Registry {
    std::vector<RegistryEntry> libraries;
    std::string last_used;

    const RegistryEntry* named(std::string_view name) const {
        for (const auto& e : libraries)
            if (e.name == name) return &e;
        return nullptr;
    }
};

Registry read_registry(const fs::path& file) {
    const std::string text = test_support::read_file(file);
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    Registry r;
    r.last_used = root.value("last_used").toString().toStdString();
    for (const auto& v : root.value("libraries").toArray()) {
        const QJsonObject o = v.toObject();
        r.libraries.push_back({o.value("id").toString().toStdString(), o.value("name").toString().toStdString(),
                               fs::path(o.value("path").toString().toStdString())});
    }
    return r;
}

// The box of the nearest word `then` right of the word `first` and level with it (a button on
// the line of a library's name); the recogniser may put words far apart on lines of their own.
std::optional<Rect> word_after(const std::vector<Word>& words, std::string_view first, std::string_view then) {
    std::optional<Rect> found;
    for (const Word& name : words) {
        if (name.text != first) continue;
        const int middle = name.box.y + name.box.height / 2;
        for (const Word& w : words) {
            const bool level = w.box.y <= middle && middle <= w.box.y + w.box.height;
            if (w.text == then && level && w.box.x > name.box.x && (!found || w.box.x < found->x)) found = w.box;
        }
        if (found) return found;
    }
    return std::nullopt;
}

} // namespace

class LibrariesJourney : public LibraryJourney {
protected:
    fs::path registry_file(const App& a) const { return a.db.parent_path() / "libraries.json"; }

    // The status bar's left part, where the notices are, also under the settings' shade.
    Rect status_bar(App& a) {
        const QImage image = capture(a);
        const int height = image.isNull() ? 1000 : image.height();
        return {0, std::max(0, height - 32), image.isNull() ? 800 : image.width() / 2, 32};
    }

    // The settings' column in the middle of the window (600 pixels wide): reading only it keeps
    // the recogniser quick on a busy machine.
    Rect settings(App& a) {
        const QImage image = capture(a);
        const int width = image.isNull() ? 1220 : image.width(), height = image.isNull() ? 800 : image.height();
        return {std::max(0, (width - 640) / 2), 0, std::min(640, width), height};
    }

    // Opens the settings and wheels their body down to the Libraries section, at the foot.
    ::testing::AssertionResult open_libraries_section(App& a) {
        press(a, "ctrl+comma");
        const Rect column = settings(a);
        if (auto r = wait_for_text(a, "Settings", 10s, column); !r) return r;
        return wait_until(a, "the Libraries section is in view", [&] {
            wheel(a, column.x + column.width / 2, column.height / 2, 10);
            return shows(a, "Rename selected", column);
        });
    }

    // Clicks into the library name field (right of its label "Name"), replaces what it holds
    // with `name` and presses Enter.
    ::testing::AssertionResult enter_library_name(App& a, const std::string& name) {
        std::optional<Rect> label;
        if (auto r = wait_until(a, "the name field's label is shown", [&] {
                label.reset();
                for (const Word& w : read_words(a, settings(a)))
                    if (w.text == "Name" && (!label || w.box.x < label->x)) label = w.box;
                return label.has_value();
            }, 20s);
            !r)
            return r;
        // The label column is 112 pixels wide; the field starts beside it.
        click(a, label->x + 150, label->y + label->height / 2);
        press(a, "ctrl+a");
        type(a, name);
        shot(a, "name-typed");
        press(a, "Return");
        return ::testing::AssertionSuccess();
    }

    // Clicks the button `label` on the line of the library `name` in the Libraries section.
    ::testing::AssertionResult click_beside(App& a, std::string_view name, std::string_view label) {
        std::optional<Rect> button;
        if (auto r = wait_until(a, fmt::format("{} is shown beside {}", label, name),
                                [&] { return (button = word_after(read_words(a, settings(a)), name, label)).has_value(); }, 20s);
            !r)
            return r;
        click(a, button->x + button->width / 2, button->y + button->height / 2);
        return ::testing::AssertionSuccess();
    }
};

TEST_F(LibrariesJourney, CreatesASecondLibrarySwitchesRenamesAndRemovesIt) {
    host.add_show("radio", "Journey Radio", {{"r-1", "First Light", 20}});
    host.add_show("desk", "Desk Notes", {{"d-1", "Morning Memo", 20}});
    App& a = app();
    ASSERT_TRUE(start(a));
    ASSERT_TRUE(subscribe(a, {"radio"}));
    ASSERT_TRUE(wait_for_text(a, "Journey Radio", 30s, sidebar(a)));
    const std::string first_id = read_registry(registry_file(a)).last_used;

    ASSERT_TRUE(open_libraries_section(a));
    shot(a, "libraries-section");
    ASSERT_TRUE(enter_library_name(a, "Work"));
    ASSERT_TRUE(wait_for_text(a, "Library Work created", 20s, status_bar(a)));
    shot(a, "library-created");
    Registry registry = read_registry(registry_file(a));
    const RegistryEntry* work = registry.named("Work");
    ASSERT_NE(work, nullptr) << test_support::read_file(registry_file(a));
    EXPECT_EQ(registry.libraries.size(), 2u);
    EXPECT_EQ(registry.last_used, first_id) << "a new library is not opened";
    const std::string work_id = work->id;
    const fs::path work_path = work->path;
    const LibraryFile work_library(work_path);

    // Its Switch button: the window shows the new library, empty.
    ASSERT_TRUE(click_beside(a, "Work", "Switch"));
    ASSERT_TRUE(wait_until(a, "the registry names Work the open library",
                           [&] { return read_registry(registry_file(a)).last_used == work_id; }, 20s));
    ASSERT_TRUE(wait_for_text(a, "Work (in view)", 20s, settings(a)));
    shot(a, "switched-in-the-settings");
    press(a, "Escape");
    ASSERT_TRUE(wait_until(a, "the settings close", [&] { return !shows(a, "Rename selected", settings(a)); }, 20s));
    ASSERT_TRUE(wait_for_text(a, "No subscriptions yet", 30s, sidebar(a)));
    EXPECT_FALSE(shows(a, "Journey Radio", sidebar(a)));
    shot(a, "in-the-second-library");

    // A show of its own, in its own file; the first library keeps its one show.
    ASSERT_TRUE(subscribe(a, {"desk"}, work_path));
    ASSERT_TRUE(wait_for_text(a, "Desk Notes", 30s, sidebar(a)));
    EXPECT_EQ(work_library.text("SELECT title FROM subscriptions"), "Desk Notes");
    EXPECT_EQ(library(a).count("SELECT count(*) FROM subscriptions"), 1);
    EXPECT_EQ(library(a).text("SELECT title FROM subscriptions"), "Journey Radio");

    // The shortcut back to the first, with its show unchanged, and on to the second again.
    press(a, "ctrl+shift+l");
    ASSERT_TRUE(wait_for_text(a, "Journey Radio", 30s, sidebar(a)));
    EXPECT_FALSE(shows(a, "Desk Notes", sidebar(a)));
    // Written by a worker, a moment after the switch.
    EXPECT_TRUE(wait_until(a, "the registry names the first library the open one",
                           [&] { return read_registry(registry_file(a)).last_used == first_id; }, 20s));
    shot(a, "back-in-the-first");
    press(a, "ctrl+shift+l");
    ASSERT_TRUE(wait_for_text(a, "Desk Notes", 30s, sidebar(a)));

    // Renamed from its line: Rename puts its name in the field, the new one replaces it.
    ASSERT_TRUE(open_libraries_section(a));
    ASSERT_TRUE(click_beside(a, "Work", "Rename"));
    ASSERT_TRUE(enter_library_name(a, "Office"));
    ASSERT_TRUE(wait_for_text(a, "Library renamed", 20s, status_bar(a)));
    shot(a, "renamed");
    registry = read_registry(registry_file(a));
    ASSERT_NE(registry.named("Office"), nullptr) << test_support::read_file(registry_file(a));
    EXPECT_EQ(registry.named("Office")->id, work_id);
    EXPECT_EQ(registry.named("Work"), nullptr);
    press(a, "Escape");
    press(a, "Escape");
    ASSERT_TRUE(wait_until(a, "the settings close", [&] { return !shows(a, "Rename selected", settings(a)); }, 20s));
    ASSERT_TRUE(quit(a));

    // The next start opens the library last used.
    ASSERT_TRUE(start(a));
    ASSERT_TRUE(wait_for_text(a, "Desk Notes", 30s, sidebar(a)));
    EXPECT_FALSE(shows(a, "Journey Radio", sidebar(a)));
    EXPECT_EQ(read_registry(registry_file(a)).last_used, work_id);
    shot(a, "second-library-after-restart");

    // Removed, the open one: Remove, its name typed to confirm, Enter; the window goes back to
    // the first library and the second's file is gone.
    ASSERT_TRUE(open_libraries_section(a));
    ASSERT_TRUE(click_beside(a, "Office", "Remove"));
    ASSERT_TRUE(wait_for_text(a, "Confirm remove", 20s, settings(a)));
    ASSERT_TRUE(enter_library_name(a, "Office"));
    ASSERT_TRUE(wait_for_text(a, "Library removed", 20s, status_bar(a)));
    shot(a, "removed");
    registry = read_registry(registry_file(a));
    EXPECT_EQ(registry.libraries.size(), 1u) << test_support::read_file(registry_file(a));
    EXPECT_EQ(registry.last_used, first_id);
    EXPECT_FALSE(fs::exists(work_path));
    press(a, "Escape");
    press(a, "Escape");
    ASSERT_TRUE(wait_until(a, "the settings close", [&] { return !shows(a, "Rename selected", settings(a)); }, 20s));
    ASSERT_TRUE(wait_for_text(a, "Journey Radio", 30s, sidebar(a)));
    EXPECT_EQ(library(a).count("SELECT count(*) FROM subscriptions"), 1);
    ASSERT_TRUE(quit(a));
}

} // namespace journeys
