/*
 * Builds the part of the settings that manages libraries: a line for naming, one entry for each
 * library in the registry, then one for each library known only to the server. Every button is
 * made the same way, a choice from single drawn by button, and its click runs an operation on the
 * Desktop. The caller passes at most one focused target, and the small predicates compare it with
 * each button and row to decide what is highlighted. The pending rename or removal is read from
 * the Desktop on every draw.
 */
#include "desktop/views/libraries_section.hpp"

#include "desktop/sync/library_actions.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "desktop/views/settings_controls.hpp"
#include "ui/display_text.hpp"

#include <fmt/format.h>

namespace desktop::views {

namespace {

using theme::rgba_of;
using Kind = LibrariesTarget::Kind;

// Wraps the plain operation with setting_callback, so callers here can pass a function or a lambda
// that takes only the Desktop and its context.
SettingChoice single(std::string id, std::string label, bool selected, std::function<void(Desktop&, DesktopCx&)> op) {
    return SettingChoice{std::move(id), std::move(label), setting_callback(std::move(op)), selected};
}

// Kind and id must both agree, since every library has a button of the same kind and the kind
// alone would light up all of them. Targets that belong to no library are asked for without an id.
bool targets(const std::optional<LibrariesTarget>& focused, Kind kind, std::string_view id = {}) {
    return focused && focused->kind == kind && focused->library_id == id;
}

// An entry's row is highlighted when any of its three buttons has the focus. Open is left out
// because it belongs to the server entries, which have no other button.
bool targets_library(const std::optional<LibrariesTarget>& focused, std::string_view id) {
    return focused && (focused->kind == Kind::Switch || focused->kind == Kind::Rename || focused->kind == Kind::Remove) &&
           focused->library_id == id;
}

ui::Element button(const SettingChoice& choice, bool focused, const theme::Theme& t, const RenderCx& rc) {
    return render_choice_button(choice, false, t, rc, focused ? std::optional(t.accent) : std::nullopt);
}

} // namespace

ui::Element render_libraries_section(const Desktop& d, const std::optional<LibrariesTarget>& focused, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    ui::Element section = ui::div().id("libraries-section").flex_col().gap(t.space_8);

    std::vector<ui::Element> name_line;
    name_line.push_back(render_settings_input("library-name-wrap", &Desktop::library_name_input, d, rc));
    name_line.push_back(button(single("library-create", "New library", false, create_library),
                               targets(focused, Kind::NewLibrary), t, rc));
    // Drawn as selected for as long as a rename is pending, which shows that the name field now
    // applies to an existing library.
    name_line.push_back(button(single("library-rename-apply", "Rename selected", d.renaming_library.has_value(), rename_library),
                               targets(focused, Kind::ApplyRename), t, rc));
    // The heading with the name line, as one: the keys bring them into view together.
    section.child(ui::div()
                      .id("libraries-head")
                      .flex_col()
                      .gap(t.space_8)
                      .child(section_heading("Libraries", t))
                      .child(render_row_label("Name", settings_label_width, targets(focused, Kind::NameInput),
                                              std::move(name_line), t)));

    for (const auto& library : d.registry.libraries) {
        // A copy, because the click handlers below capture the id and run after this loop and its
        // reference into the registry are gone.
        const std::string id = library.id;
        const bool open = id == d.library_id;
        const bool removing = d.removing_library == id;
        std::vector<ui::Element> line;
        line.push_back(ui::div()
                           .id("library-name-" + id)
                           .flex_1()
                           .min_w(0)
                           .text_size(t.text_sm)
                           .text_color(rgba_of(t.foreground))
                           .truncate()
                           .child(ui::text(open ? fmt::format("{} (in view)", ui::isolate_line(library.name)) : ui::display_line(library.name))));
        // The library in view has this choice marked as selected, but the button is still drawn
        // and bound to the same operation.
        line.push_back(button(single("library-switch-" + id, "Switch", open,
                                     [id](Desktop& desk, DesktopCx& cx) { open_library(desk, id, cx); }),
                              targets(focused, Kind::Switch, id), t, rc));
        line.push_back(button(single("library-rename-" + id, "Rename", false,
                                     [id](Desktop& desk, DesktopCx& cx) { begin_rename_library(desk, id, cx); }),
                              targets(focused, Kind::Rename, id), t, rc));
        // Both labels run the same remove_library; the text changes to "Confirm remove" only for
        // the library whose id is in removing_library, so the other entries keep "Remove".
        line.push_back(button(single("library-remove-" + id, removing ? "Confirm remove" : "Remove", removing,
                                     [id](Desktop& desk, DesktopCx& cx) { remove_library(desk, id, cx); }),
                              targets(focused, Kind::Remove, id), t, rc));
        // Summaries are matched by id, not by position. A library without one keeps an empty
        // string and still gets its line, and if an id occurred twice the later text would win.
        std::string summary;
        for (const auto& [library_id, text] : d.library_summaries) {
            if (library_id == id) summary = text;
        }
        // The label is empty with width 0, and the summary's indent is worked out from the same 0,
        // so that it lines up under the row's content; the two numbers have to change together.
        section.child(ui::div()
                          .id("library-entry-" + id)
                          .flex_col()
                          .gap(t.space_4)
                          .child(render_row_label("", 0, targets_library(focused, id), std::move(line), t))
                          .child(ui::div()
                                     .pl(row_content_indent(0))
                                     .min_w(0)
                                     .text_size(t.text_xs)
                                     .text_color(rgba_of(t.dark_foreground))
                                     .child(ui::text(std::move(summary)))));
    }

    // These entries offer neither rename nor remove. Open runs the same open_library as Switch
    // does above, with the id the server gave.
    for (const auto& server : d.registry.server_only) {
        const std::string id = server.id;
        std::vector<ui::Element> line;
        line.push_back(ui::div()
                           .id("library-server-" + id)
                           .flex_1()
                           .min_w(0)
                           .flex_col()
                           .child(ui::div().text_size(t.text_sm).text_color(rgba_of(t.foreground)).child(ui::text(ui::display_line(server.name))))
                           .child(ui::div()
                                      .text_size(t.text_xs)
                                      .text_color(rgba_of(t.dark_foreground))
                                      .child(ui::text("On your account, not on this device"))));
        line.push_back(button(single("library-open-" + id, "Open", false,
                                     [id](Desktop& desk, DesktopCx& cx) { open_library(desk, id, cx); }),
                              targets(focused, Kind::Open, id), t, rc));
        // With a single button in the entry, the test that highlights the button also highlights
        // the row, so targets_library is not needed here.
        section.child(render_row_label("", 0, targets(focused, Kind::Open, id), std::move(line), t).id("library-server-entry-" + id));
    }
    return section;
}

} // namespace desktop::views
