// The shortcuts overlay and the settings modal in windows from large to small, worked through
// the window's own keys and wheel: everything they hold can be brought into view, their columns
// stay inside the window, the cue over an edge shows exactly while something lies past it, and
// the settings' focused control is always in view.

#include "core/libraries/libraries.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "desktop/theme/theme.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::testing::DesktopFixture;

namespace {

struct WindowSize {
    const char* name;
    ui::Size size;
};

const WindowSize window_sizes[] = {
    {"1440x900", {1440, 900}},
    {"1024x768", {1024, 768}},
    {"760x640", {760, 640}},
    {"640x480", {640, 480}},
};

// A way of moving a scrolling overlay on: one key or one turn of the wheel.
struct Way {
    const char* name;
    std::function<void(DesktopFixture&)> step;
};

bool wholly_inside(const ui::Rect& r, const ui::Rect& view) {
    constexpr float slack = 0.5f;
    return r.y >= view.y - slack && r.bottom() <= view.bottom() + slack && r.x >= view.x - slack &&
           r.right() <= view.right() + slack;
}

// What an overlay holds, as its test finds it in the last frame: the elements that must each come
// into view, the scrolling box they show in, its cues, and what a key or a wheel turn can change
// (a key may move the focus without scrolling).
struct Overlay {
    const char* scroller;
    const char* cue_above;
    const char* cue_below;
    std::function<std::vector<const ui::Node*>(const ui::testing::Harness&)> items;
    bool keys_move_focus; // the settings' keys move a focus position first, the body follows it

    // Where the content stands in the box (its first item's top) and the focus position.
    std::pair<float, std::size_t> state(DesktopFixture& f) const {
        return {items(f.h()).front()->bounds.y, keys_move_focus ? f.d().settings_focus : 0};
    }
};

// Every group's heading and every shortcut line: the children of each column.
std::vector<const ui::Node*> shortcut_items(const ui::testing::Harness& h) {
    std::vector<const ui::Node*> out;
    for (const auto& column : h.get("shortcuts-groups").children) {
        for (const auto& item : column->children) out.push_back(item.get());
    }
    return out;
}

// Every row with its headings, every section and the About line: the body's children but the
// separators.
std::vector<const ui::Node*> settings_items(const ui::testing::Harness& h) {
    std::vector<const ui::Node*> out;
    for (const auto& child : h.get("global-settings-body").children) {
        if (child->height > 1.5f) out.push_back(child.get());
    }
    return out;
}

// Every block of the credits: the headings, paragraphs, table rows and the quoted licence.
std::vector<const ui::Node*> about_items(const ui::testing::Harness& h) {
    std::vector<const ui::Node*> out;
    for (const auto& child : h.get("about-body").children) out.push_back(child.get());
    return out;
}

const Overlay about_box{"about-body", "about-more-above", "about-more-below", about_items, false};
const Overlay shortcuts_overlay{"shortcuts-groups", "shortcuts-more-above", "shortcuts-more-below", shortcut_items, false};
const Overlay settings_modal{"global-settings-body", "global-settings-more-above", "global-settings-more-below",
                             settings_items, true};

// The first item's top at the box's top, the last item's bottom at the box's bottom.
bool at_top(DesktopFixture& f, const Overlay& o) {
    return std::abs(o.items(f.h()).front()->bounds.y - f.h().bounds(o.scroller).y) < 0.5f;
}
bool at_end(DesktopFixture& f, const Overlay& o) {
    return o.items(f.h()).back()->bounds.bottom() <= f.h().bounds(o.scroller).bottom() + 0.5f;
}

// Marks what shows whole in the box now, and checks that each cue shows exactly while something
// lies past its edge. The items are counted by their place in the list of the frame.
void look(DesktopFixture& f, const Overlay& o, std::vector<bool>& seen, const std::string& where) {
    ui::testing::Harness& h = f.h();
    const ui::Rect view = h.bounds(o.scroller);
    const ui::Rect window{0, 0, h.window().viewport_size().width, h.window().viewport_size().height};
    const auto items = o.items(h);
    ASSERT_EQ(items.size(), seen.size()) << where;
    bool above = false, below = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ui::Rect r = items[i]->bounds;
        EXPECT_TRUE(r.x >= view.x - 0.5f && r.right() <= view.right() + 0.5f) << where << ": item " << i << " fits across";
        if (wholly_inside(r, view) && wholly_inside(r, window)) seen[i] = true;
        above = above || r.y < view.y - 0.5f;
        below = below || r.bottom() > view.bottom() + 0.5f;
    }
    EXPECT_EQ(h.exists(o.cue_above), above) << where << ": the cue at the top";
    EXPECT_EQ(h.exists(o.cue_below), below) << where << ": the cue at the bottom";
    // A cue never lies over the box: what it would cover, a link or the top of a row of chips,
    // stays in sight and within reach.
    for (const char* cue : {o.cue_above, o.cue_below}) {
        if (!h.exists(cue)) continue;
        const ui::Rect r = h.bounds(cue);
        EXPECT_TRUE(r.bottom() <= view.y + 0.5f || r.y >= view.bottom() - 0.5f) << where << ": " << cue << " lies over the box";
    }
    EXPECT_TRUE(wholly_inside(view, window)) << where << ": the box stays inside the window";
}

// Opens the overlay, then moves on the one way until it changes nothing any more, looking at each
// step; every item must have shown whole. Returns how many steps scrolled the box.
int walk(DesktopFixture& f, const Overlay& o, const std::function<void(DesktopFixture&)>& open, const Way& way,
         const std::string& where) {
    open(f);
    std::vector<bool> seen(o.items(f.h()).size(), false);
    look(f, o, seen, where + ", opened");
    int scrolls = 0;
    for (int step = 0; step < 80; ++step) {
        const auto before = o.state(f);
        way.step(f);
        f.h().settle();
        const auto after = o.state(f);
        look(f, o, seen, where + ", step " + std::to_string(step + 1));
        if (after == before) break;
        scrolls += after.first != before.first;
    }
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << where << ": item " << i << " never showed whole";
    return scrolls;
}

void press(DesktopFixture& f, const char* key) { f.h().key(key); }

} // namespace

TEST(OverlayScrolling, EveryShortcutGroupComesIntoViewByKeyAndWheel) {
    const Way ways[] = {
        {"down", [](DesktopFixture& f) { press(f, "down"); }},
        {"j", [](DesktopFixture& f) { press(f, "j"); }},
        {"page down", [](DesktopFixture& f) { press(f, "pagedown"); }},
        {"wheel", [](DesktopFixture& f) { f.h().wheel("shortcuts-groups", 60); }},
    };
    auto open = [](DesktopFixture& f) {
        if (f.d().shortcuts_open) press(f, "escape");
        press(f, "?");
        ASSERT_TRUE(f.d().shortcuts_open);
    };
    for (const auto& size : window_sizes) {
        DesktopFixture f(size.size);
        f.start();
        for (const auto& way : ways) {
            const std::string where = std::string(size.name) + ", " + way.name;
            const int moves = walk(f, shortcuts_overlay, open, way, where);
            if (size.size.height >= 768) EXPECT_EQ(moves, 0) << where << ": everything fits, nothing scrolls";
            else EXPECT_GT(moves, 0) << where << ": the groups scroll";
        }
        // End goes to the end at once; back up from there by each key.
        for (const char* key : {"home", "up", "k", "pageup"}) {
            press(f, "end");
            EXPECT_TRUE(at_end(f, shortcuts_overlay)) << size.name << ": end";
            EXPECT_FALSE(f.h().exists("shortcuts-more-below")) << size.name << ": at the end";
            for (int i = 0; i < 80 && !at_top(f, shortcuts_overlay); ++i) press(f, key);
            EXPECT_TRUE(at_top(f, shortcuts_overlay)) << size.name << ", " << key << " goes back to the top";
            EXPECT_FALSE(f.h().exists("shortcuts-more-above")) << size.name << ", " << key;
        }
        // Opened again, the overlay starts at its top.
        press(f, "end");
        press(f, "escape");
        press(f, "?");
        EXPECT_TRUE(at_top(f, shortcuts_overlay)) << size.name << ": opened again";
        press(f, "escape");
    }
}

TEST(OverlayScrolling, EverySettingsSectionComesIntoViewByKeyAndWheel) {
    const Way ways[] = {
        {"down", [](DesktopFixture& f) { press(f, "down"); }},
        {"tab", [](DesktopFixture& f) { press(f, "tab"); }},
        {"wheel", [](DesktopFixture& f) { f.h().wheel("global-settings-body", 60); }},
    };
    auto open = [](DesktopFixture& f) {
        // The first Escape may only take the keys out of a field.
        for (int i = 0; i < 2 && f.d().settings_open; ++i) press(f, "escape");
        press(f, "secondary-,");
        ASSERT_TRUE(f.d().settings_open);
    };
    for (const auto& size : window_sizes) {
        DesktopFixture f(size.size);
        f.h().app().bind_keys(text_input::key_bindings()); // as the program binds them
        f.start();
        for (const auto& way : ways) {
            const std::string where = std::string(size.name) + ", " + way.name;
            EXPECT_GT(walk(f, settings_modal, open, way, where), 0) << where << ": the body is taller than the panel";
        }
    }
}

TEST(OverlayScrolling, TheAboutBoxShowsItsCuesWhileTheCreditsGoOnPastAnEdge) {
    const Way ways[] = {
        {"down", [](DesktopFixture& f) { press(f, "down"); }},
        {"j", [](DesktopFixture& f) { press(f, "j"); }},
        {"page down", [](DesktopFixture& f) { press(f, "pagedown"); }},
        {"wheel", [](DesktopFixture& f) { f.h().wheel("about-body", 60); }},
    };
    auto open = [](DesktopFixture& f) {
        f.update([](Desktop& d, DesktopCx& cx) { desktop::open_about(d, cx); });
        f.h().settle();
        ASSERT_TRUE(f.d().about_open);
    };
    for (const auto& size : window_sizes) {
        DesktopFixture f(size.size);
        f.start();
        f.h().window().focus(f.d().focus);
        for (const auto& way : ways) {
            const std::string where = std::string(size.name) + ", " + way.name;
            EXPECT_GT(walk(f, about_box, open, way, where), 0) << where << ": the credits are longer than the box";
        }
        // Back up from the end by each key: the cue at the top goes once the top is reached.
        for (const char* key : {"up", "k", "pageup", "home"}) {
            for (int i = 0; i < 80 && !at_end(f, about_box); ++i) press(f, "down");
            EXPECT_FALSE(f.h().exists("about-more-below")) << size.name << ": at the end";
            EXPECT_TRUE(f.h().exists("about-more-above")) << size.name << ": at the end";
            for (int i = 0; i < 80 && !at_top(f, about_box); ++i) press(f, key);
            EXPECT_TRUE(at_top(f, about_box)) << size.name << ", " << key << " goes back to the top";
            EXPECT_FALSE(f.h().exists("about-more-above")) << size.name << ", " << key;
            EXPECT_TRUE(f.h().exists("about-more-below")) << size.name << ", " << key;
        }
    }
}

// Wherever the wheel leaves the settings, the sync section's "Advanced: your own sync server"
// link, once in the box, is in sight and answers a click: no cue lies over it.
TEST(OverlayScrolling, TheSyncServerLinkAnswersAClickWhereverTheWheelLeavesIt) {
    for (const auto& size : window_sizes) {
        DesktopFixture f(size.size);
        f.start();
        press(f, "secondary-,");
        ASSERT_TRUE(f.d().settings_open) << size.name;
        int clicked = 0;
        for (int step = 0; step < 400; ++step) {
            const std::string where = std::string(size.name) + ", step " + std::to_string(step);
            ui::testing::Harness& h = f.h();
            const ui::Rect view = h.bounds("global-settings-body");
            const ui::Rect link = h.bounds("sync-advanced-toggle");
            if (wholly_inside(link, view)) {
                for (const char* cue : {"global-settings-more-above", "global-settings-more-below"}) {
                    if (!h.exists(cue)) continue;
                    const ui::Rect r = h.bounds(cue);
                    EXPECT_TRUE(r.bottom() <= link.y || r.y >= link.bottom() || r.right() <= link.x || r.x >= link.right())
                        << where << ": " << cue << " lies over the link";
                }
                h.click("sync-advanced-toggle");
                EXPECT_TRUE(f.d().sync_advanced_open) << where;
                f.update([](Desktop& d, DesktopCx& cx) {
                    d.sync_advanced_open = false;
                    cx.notify();
                });
                h.settle();
                ++clicked;
            }
            const float before = h.bounds("sync-advanced-toggle").y;
            h.wheel("global-settings-body", 8);
            h.settle();
            if (h.bounds("sync-advanced-toggle").y == before) break;
        }
        EXPECT_GT(clicked, 0) << size.name;
    }
}

namespace {

// The settings body's focus markers: the lines and controls drawn with an edge in the accent
// colour (a focused line's bar, a focused button's border).
void collect_marked(const ui::Node& n, ui::Rgba accent, std::vector<const ui::Node*>& out) {
    if (n.style.hidden) return;
    if (n.style.border_widths.any() && n.style.border_color == accent) out.push_back(&n);
    for (const auto& c : n.children) collect_marked(*c, accent, out);
}

// What shows of the body: its box inside the window, less the bands its cues lie over.
ui::Rect visible_body(ui::testing::Harness& h) {
    ui::Rect view = h.bounds("global-settings-body");
    float top = std::max(view.y, 0.0f);
    float bottom = std::min(view.bottom(), h.window().viewport_size().height);
    if (h.exists("global-settings-more-above")) top = std::max(top, h.bounds("global-settings-more-above").bottom());
    if (h.exists("global-settings-more-below")) bottom = std::min(bottom, h.bounds("global-settings-more-below").y);
    return {view.x, top, view.width, bottom - top};
}

void expect_focus_in_view(DesktopFixture& f, const std::string& where) {
    ui::testing::Harness& h = f.h();
    std::vector<const ui::Node*> marked;
    collect_marked(h.get("global-settings-body"), theme::rgba_of(f.d().theme.accent), marked);
    ASSERT_FALSE(marked.empty()) << where << ": position " << f.d().settings_focus << " marks a control";
    const ui::Rect view = visible_body(h);
    for (const ui::Node* n : marked) {
        EXPECT_TRUE(wholly_inside(n->bounds, view))
            << where << ": position " << f.d().settings_focus << (n->id.empty() ? "" : " (" + n->id + ")") << " at "
            << n->bounds.y << ".." << n->bounds.bottom() << ", the body shows " << view.y << ".." << view.bottom();
    }
}

} // namespace

TEST(OverlayScrolling, TheFocusedSettingsControlStaysInViewAsTheFocusMoves) {
    struct Case {
        const char* name;
        ui::Size window;
        bool sync_forms_open; // the pasted-code and the advanced forms make the Sync section tall
    };
    const Case cases[] = {
        {"1440x900", {1440, 900}, false},
        {"760x640", {760, 640}, false},
        {"640x480", {640, 480}, false},
        {"640x480, both sync forms", {640, 480}, true},
    };
    for (const auto& c : cases) {
        DesktopFixture f(c.window);
        f.h().app().bind_keys(text_input::key_bindings()); // as the program binds them
        {
            auto registry = libraries::load_registry(f.db_path);
            ASSERT_TRUE(registry) << c.name;
            for (int i = 1; i <= 14; ++i) ASSERT_TRUE(libraries::create_library(*registry, "Library " + std::to_string(i)));
            ASSERT_TRUE(libraries::update_registry(*registry, [](libraries::LibraryRegistry& now) -> Result<void> {
                now.server_only.push_back({"srv-1", "On the account"});
                now.server_only.push_back({"srv-2", "Also on the account"});
                return {};
            }));
        }
        f.start();
        f.h().window().focus(f.d().focus);
        f.update([&](Desktop& d, DesktopCx&) {
            d.sync_paste_open = c.sync_forms_open;
            d.sync_advanced_open = c.sync_forms_open;
        });
        press(f, "secondary-,");
        ASSERT_TRUE(f.d().settings_open) << c.name;
        const std::size_t last = desktop::sync_focus_offset(f.d()) + desktop::sync_focus_targets(f.d()).size() +
                                 desktop::libraries_focus_targets(f.d()).size();
        const struct {
            const char* key;
            std::size_t end;
        } walks[] = {{"down", last}, {"up", 0}, {"tab", last}, {"shift-tab", 0}};
        for (const auto& w : walks) {
            for (std::size_t step = 0; step <= last && f.d().settings_focus != w.end; ++step) {
                press(f, w.key);
                f.h().settle();
                expect_focus_in_view(f, std::string(c.name) + ", " + w.key);
            }
            EXPECT_EQ(f.d().settings_focus, w.end) << c.name << ", " << w.key;
        }
        const std::size_t rows = desktop::sync_focus_offset(f.d());
        const std::size_t sync = desktop::sync_focus_targets(f.d()).size();
        // Enter on "Paste a code instead", or a click on it, opens the form below it with the keys
        // in its Device ID field.
        if (!c.sync_forms_open) {
            const auto codes = desktop::sync_focus_targets(f.d());
            const std::size_t toggle =
                rows + static_cast<std::size_t>(std::find(codes.begin(), codes.end(), desktop::SyncFocus::TogglePaste) - codes.begin());
            for (const bool click : {false, true}) {
                const std::string where = std::string(c.name) + (click ? ", a click on the paste toggle" : ", Enter on the paste toggle");
                while (f.d().settings_focus < toggle) press(f, "down");
                if (click) f.h().click("sync-paste-toggle");
                else press(f, "enter");
                f.h().settle();
                ASSERT_TRUE(f.d().sync_paste_open) << where;
                EXPECT_EQ(f.d().settings_focus, toggle + 1) << where;
                EXPECT_TRUE(f.h().window().is_focused(f.d().device_id_input.read().focus_handle)) << where << ": the keys in the field";
                expect_focus_in_view(f, where);
                // The keys out of the field, back up to the toggle, and the form closed again.
                press(f, "escape");
                press(f, "up");
                press(f, "enter");
                ASSERT_FALSE(f.d().sync_paste_open) << where;
                while (f.d().settings_focus > 0) press(f, "up");
            }
        }
        // Enter on the last library's Rename puts the focus on the name field at the section's top.
        const auto targets = desktop::libraries_focus_targets(f.d());
        std::size_t last_rename = 0;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (targets[i].kind == desktop::LibrariesTarget::Kind::Rename) last_rename = rows + sync + i;
        }
        while (f.d().settings_focus < last_rename) press(f, "down");
        press(f, "enter");
        f.h().settle();
        EXPECT_EQ(f.d().settings_focus, rows + sync) << c.name << ": Rename moves the focus to the name field";
        expect_focus_in_view(f, std::string(c.name) + ", after Rename");
        // The palette's "New library…" from the modal's top.
        press(f, "escape");
        press(f, "escape");
        ASSERT_FALSE(f.d().settings_open) << c.name;
        press(f, "secondary-k");
        f.h().type("new library");
        press(f, "enter");
        f.h().settle();
        ASSERT_TRUE(f.d().settings_open) << c.name;
        expect_focus_in_view(f, std::string(c.name) + ", New library");
    }
}

// Turning sync off replaces the section by the shorter one of sync off and puts the focus on its
// Turn on sync at the top: the body brings that into view, however far down the press on Turn off
// had left it.
TEST(OverlayScrolling, TurningSyncOffBringsTheFocusedTurnOnIntoView) {
    struct Case {
        const char* name;
        ui::Size window;
        std::uint64_t pending; // changes waiting ask for a second press
        bool by_enter;         // Enter on the focused Turn off instead of a click
    };
    const Case cases[] = {
        {"640x480, a click", {640, 480}, 0, false},
        {"640x480, two clicks with changes waiting", {640, 480}, 2, false},
        {"640x480, Enter", {640, 480}, 0, true},
        {"480x360, a click", {480, 360}, 0, false},
    };
    for (const auto& c : cases) {
        DesktopFixture f(c.window);
        f.device_token = "token";
        f.h().app().bind_keys(text_input::key_bindings()); // as the program binds them
        {
            auto registry = libraries::load_registry(f.db_path);
            ASSERT_TRUE(registry) << c.name;
            for (int i = 1; i <= 6; ++i) ASSERT_TRUE(libraries::create_library(*registry, "Library " + std::to_string(i)));
        }
        f.start();
        f.discard_jobs();
        f.h().window().focus(f.d().focus);
        ASSERT_TRUE(f.d().sync_status.has_token) << c.name;
        f.d().sync_status.pending = c.pending;
        press(f, "secondary-,");
        ASSERT_TRUE(f.d().settings_open) << c.name;
        if (c.by_enter) {
            const auto codes = desktop::sync_focus_targets(f.d());
            const std::size_t turn_off =
                desktop::sync_focus_offset(f.d()) +
                static_cast<std::size_t>(std::find(codes.begin(), codes.end(), desktop::SyncFocus::TurnOff) - codes.begin());
            while (f.d().settings_focus < turn_off) press(f, "down");
        }
        // The wheel on until Turn off stands at the body's top, with the lines above it out of view.
        for (int i = 0; i < 400 && f.h().bounds("sync-status-value").bottom() >= f.h().bounds("global-settings-body").y; ++i)
            f.h().wheel("global-settings-body", 4);
        ASSERT_GE(f.h().bounds("sync-turn-off").y, f.h().bounds("global-settings-body").y) << c.name;
        ASSERT_LT(f.h().bounds("sync-status-value").bottom(), f.h().bounds("global-settings-body").y) << c.name;
        for (int press_count = 0; press_count < (c.pending ? 2 : 1); ++press_count) {
            if (c.by_enter) press(f, "enter");
            else f.h().click("sync-turn-off");
            f.h().settle();
        }
        ASSERT_FALSE(f.d().sync_status.has_token) << c.name;
        ASSERT_EQ(f.d().settings_focus, desktop::sync_focus_offset(f.d())) << c.name;
        ASSERT_TRUE(f.h().exists("sync-turn-on")) << c.name;
        expect_focus_in_view(f, c.name);
    }
}
