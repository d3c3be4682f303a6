#include "desktop/frame/library_load.hpp"
#include "desktop/library/opml_prompts.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/views/main_pane.hpp"
#include "desktop/views/pane_buttons.hpp"
#include "ui/display_text.hpp"

#include <fmt/format.h>

namespace desktop::views {

using builders::IconName;
using builders::rgba_of;
using ui::Element;
using ui::div;

namespace {

Element panel(const theme::Theme& t, float gap) {
    return div()
        .id("empty-state")
        .flex_1()
        .min_h(0)
        .p(t.space_20)
        .flex_col()
        .items_center()
        .justify_center()
        .gap(gap);
}

Element button_row(const theme::Theme& t) { return div().flex_row().items_center().gap(t.space_8); }

ui::ClickFn open_add_feed_click(const RenderCx& rc) {
    return pane_click(rc.root, true, AfterClick::Nothing,
                      [](Desktop& d, ui::Window&, DesktopCx& cx) { open_add_feed(d, cx); });
}

// A file's path laid out in pieces that each end at a separator, so that a path too long for
// one line breaks after a "/" rather than inside a folder's or the file's name; a single name
// wider than the panel wraps inside itself. The user restores the file at this path: every
// character of it is shown.
Element path_lines(const theme::Theme& t, float width, const std::string& path) {
    Element lines = div().flex_row().flex_wrap().justify_center().max_w(width).text_size(t.text_sm).text_color(
        rgba_of(t.foreground));
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        end = end == std::string::npos ? path.size() : end + 1;
        lines.child(div().min_w(0).max_w(width).text_center().child(ui::text(path.substr(start, end - start))));
        start = end;
    }
    return lines;
}

std::string record_failure_text(const Desktop& d) {
    std::string text = fmt::format("What is known of this damage could not be written beside the library: {}.",
                                   *d.library_record_failure);
    if (d.library_held_file && d.library_held_file->log) {
        text += fmt::format(" Restore a backup only while this program is open, or first move {}-wal and {}-shm out of "
                            "the folder: a backup restored beside them is read with the damaged file's log.",
                            d.db_path.filename().string(), d.db_path.filename().string());
    }
    return text;
}

} // namespace

Element render_damaged_library(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const float width = t.metric_82;
    // With one library there is none to switch to: the Libraries section makes one.
    const bool others = d.registry.libraries.size() + d.registry.server_only.size() >= 2;
    // A file found in the damaged one's place (restored while the program was closed): SQLite has
    // said nothing of it yet, and the damage known is the earlier file's.
    const bool replaced = d.library_check_of_replaced;
    const std::string heading = replaced ? "Another file was found in the damaged file's place" : "This library's file is damaged";
    const std::string reason = replaced ? "The file found damaged here earlier has been replaced. The file there now is "
                                          "checked before it opens."
                                        : "SQLite reports: " + d.library_damage.value_or("");
    const std::string advice = replaced ? "Nothing is written to it until SQLite has read it whole."
                                        : "Nothing is written to it while it is damaged. Open another library, or restore "
                                          "the file from a backup and try again.";
    Element pane = panel(t, t.space_12)
                       .id("library-damaged")
                       .child(builders::icon(IconName::Alert, t.icon_xl, replaced ? t.muted : t.red))
                       .child(builders::text(t.text_md, t.foreground, width, heading).id("library-damaged-heading"))
                       .child(path_lines(t, width, ui::display_line(d.db_path.string())).id("library-damaged-path"))
                       .child(builders::text_centered(t.text_sm, t.dark_foreground, width, reason)
                                  .id("library-damaged-reason"))
                       .child(builders::text_centered(t.text_sm, t.dark_foreground, width, advice));
    // The record that keeps a backup restored while the program is closed from being read with the
    // damaged file's log could not be written: the user keeps the log away from it.
    if (d.library_record_failure) {
        pane.child(builders::text_centered(t.text_sm, t.red, width, record_failure_text(d)).id("library-damaged-record"));
    }
    // What the last Try again found, or that the check runs.
    if (d.library_check_note) {
        pane.child(builders::text_centered(t.text_sm, d.library_checking ? t.foreground : t.red, width, *d.library_check_note)
                       .id("library-damaged-finding"));
    }
    return pane.child(button_row(t)
                          .child(content_button(t, "library-damaged-open-other", std::nullopt,
                                                others ? "Open another library" : "New library")
                                     .on_click(pane_click(rc.root, true, AfterClick::Nothing,
                                                          [others](Desktop& desk, ui::Window&, DesktopCx& cx) {
                                                              if (!others) return open_new_library(desk, cx);
                                                              desk.library_switcher_open = true;
                                                              cx.notify();
                                                          })))
                          .child(content_button(t, "library-damaged-retry", std::nullopt,
                                                d.library_checking ? "Checking…" : "Try again")
                                     .on_click(pane_click(rc.root, true, AfterClick::Focus,
                                                          [](Desktop& desk, ui::Window&, DesktopCx& cx) {
                                                              retry_damaged_library(desk, cx);
                                                          }))));
}

Element render_empty_state(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const float width = t.metric_82;
    // The lists are empty because the library could not be read, not because it is empty.
    if (d.library_load_error) {
        return panel(t, t.space_12)
            .child(builders::text(t.text_md, t.foreground, width, "The library could not be read"))
            .child(builders::text_centered(t.text_sm, t.dark_foreground, width, *d.library_load_error))
            .child(content_button(t, "library-load-retry", std::nullopt, "Try again")
                       .on_click(pane_click(rc.root, true, AfterClick::Focus, [](Desktop& desk, ui::Window&, DesktopCx& cx) {
                           retry_library_load(desk, cx);
                       })));
    }
    // The lists are empty because the first read has not finished, not because the library is.
    if (d.library_loading)
        return panel(t, t.space_12).child(builders::text(t.text_sm, t.dark_foreground, width, "Loading the library\u2026"));
    if (d.view == View::Continue) {
        return panel(t, t.space_12)
            .child(builders::text(t.text_sm, t.dark_foreground, width, "Nothing in progress"))
            .child(content_button(t, "empty-continue-sources", std::nullopt, "Go to Sources")
                       .on_click(pane_click(rc.root, true, AfterClick::Focus, [](Desktop& desk, ui::Window&, DesktopCx& cx) {
                           show_view(desk, View::Sources, std::nullopt, cx);
                       })));
    }
    if (d.subscriptions.empty()) {
        return panel(t, t.space_12)
            .child(builders::icon(IconName::Podcast, t.icon_xl, t.muted))
            .child(builders::text(t.text_md, t.foreground, width, "No podcasts subscribed"))
            .child(builders::text(t.text_sm, t.dark_foreground, width,
                                  "Subscribe to an RSS feed or import an OPML file to start listening."))
            .child(button_row(t)
                       .child(content_button(t, "empty-add-podcast", IconName::Plus, "Add a podcast")
                                  .on_click(open_add_feed_click(rc)))
                       .child(content_button(t, "empty-import-opml", IconName::Import, "Import OPML")
                                  .on_click(pane_click(rc.root, true, AfterClick::Nothing,
                                                       [](Desktop& desk, ui::Window&, DesktopCx& cx) {
                                                           prompt_import_opml(desk, cx);
                                                       }))));
    }
    std::string_view title = "No episodes";
    std::string_view hint = "This feed has not published any playable episodes.";
    if (d.view == View::Queue) {
        title = "Queue is empty";
        hint = "Select an episode and add it to your queue.";
    } else if (d.view == View::Saved) {
        title = "No saved episodes";
        hint = "Save episodes you want to revisit later.";
    }
    return panel(t, t.space_8)
        .child(builders::text(t.text_md, t.foreground, width, title))
        .child(builders::text_centered(t.text_sm, t.dark_foreground, width, std::string(hint)))
        .child(button_row(t).child(content_button(t, "empty-secondary-add-podcast", IconName::Plus, "Add a podcast")
                                       .on_click(open_add_feed_click(rc))));
}

} // namespace desktop::views
