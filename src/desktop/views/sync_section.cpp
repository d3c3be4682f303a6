/*
 * Draws the Sync section in one of three states and turns its clicks into operations on the root
 * view. render_sync_section picks the state from has_token and browser_sign_in, and the chosen
 * function appends its rows to a shared list in display order. Nothing is remembered between
 * draws: a button's handler runs its operation on Desktop and then notifies, and the next draw
 * reads the changed fields. The text functions take the current time as an argument, so they
 * depend on their inputs alone.
 */
#include "desktop/views/sync_section.hpp"

#include "base/unicode.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/sync/account.hpp"
#include "desktop/sync/library_actions.hpp"
#include "desktop/sync/sign_in.hpp"
#include "desktop/sync/sync_panel.hpp"
#include "desktop/sync/sync_start.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/buttons.hpp"
#include "desktop/views/settings_controls.hpp"

#include <fmt/format.h>

namespace desktop::views {

namespace {

using theme::rgba_of;
using Op = void (*)(Desktop&, DesktopCx&);

// Elapsed time rounded down, so 1.9 seconds count as 1. A start at or after now gives 0; without
// that test a negative count would turn into a huge unsigned number.
std::uint64_t whole_seconds(Instant since, Instant now) {
    if (now <= since) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
}

enum class Size { Small, Large };

// The shared look and click path of the section's buttons. The size picks padding, gap, text size
// and text colour together, and focus changes only the border colour, so a button keeps its
// dimensions when focus moves.
ui::Element button(const theme::Theme& t, const RenderCx& rc, std::string id, std::string label, Size size, bool focused,
                   std::function<void(Desktop&, DesktopCx&)> op, std::optional<builders::IconName> icon = std::nullopt) {
    const bool small = size == Size::Small;
    ui::Element b = ui::div()
                        .id(std::move(id))
                        .flex_row()
                        .items_center()
                        .gap(small ? t.space_4 : t.space_6)
                        .px_(small ? t.control_padding_x : t.large_padding_x)
                        .py(small ? t.control_padding_y : t.large_padding_y)
                        .rounded(t.radius)
                        .border(1)
                        .border_color(rgba_of(focused ? t.accent : t.border))
                        .bg(rgba_of(t.hover))
                        .text_size(small ? t.text_xs : t.text_sm)
                        .text_color(rgba_of(small ? t.light_foreground : t.foreground))
                        .whitespace_nowrap()
                        .cursor_pointer()
                        .hover([fill = rgba_of(t.pressed), text = rgba_of(t.foreground)](ui::Style& s) {
                            s.background = fill;
                            s.text.color = text;
                        })
                        .on_click([root = rc.root, op = std::move(op)](const ui::ClickEvent&, ui::EventContext& cx) {
                            // Keeps the click from also reaching handlers of the elements around
                            // the button.
                            cx.stop_propagation();
                            root.update([&](Desktop& d, DesktopCx& dcx) {
                                // The operation runs first, so focus_root and the redraw requested
                                // by notify work with the state it left behind.
                                op(d, dcx);
                                focus_root(d, dcx);
                                dcx.notify();
                            });
                        });
    // Added before the label, which puts the icon to the left of the text in the row.
    if (icon) b.child(builders::icon(*icon, t.icon_xs, t.dark_foreground));
    return b.child(ui::text(std::move(label)));
}

// Indents the buttons by the same amount as the content of a labelled row, so they line up with
// the values above them. With wrap set, buttons that don't fit move to a further line.
ui::Element button_line(const theme::Theme& t, std::vector<ui::Element> buttons, bool wrap) {
    ui::Element line = ui::div()
                           .pl(row_content_indent(settings_label_width))
                           .flex_row()
                           .items_center()
                           .gap(t.space_8)
                           .children(std::move(buttons));
    if (wrap) line.flex_wrap();
    return line;
}

ui::Element small_text(std::string id, std::string text, theme::Color color, const theme::Theme& t) {
    // flex_1 gives the text the rest of the row, and the zero minimum width lets it become
    // narrower than its content instead of pushing the row wider.
    return ui::div().id(std::move(id)).flex_1().min_w(0).pt(t.control_padding_y).text_size(t.text_xs).text_color(rgba_of(color)).child(
        ui::text(std::move(text)));
}


// With nothing focused the optional is empty and compares unequal to every code, so callers need
// no separate test.
bool is(std::optional<SyncFocus> focused, SyncFocus code) { return focused == code; }

// Moves the element into the vector; a braced initializer list would have to copy it.
std::vector<ui::Element> one(ui::Element e) {
    std::vector<ui::Element> v;
    v.push_back(std::move(e));
    return v;
}

// One of the section's text fields on a line of its own under its label, with what follows it
// on that line.
ui::Element input_row(std::string_view label, std::string line_id, std::string wrap_id, InputView Desktop::*input,
                      bool focused, const Desktop& d, const RenderCx& rc, std::optional<ui::Element> after = std::nullopt) {
    std::vector<ui::Element> line;
    line.push_back(render_settings_input(std::move(wrap_id), input, d, rc));
    if (after) line.push_back(std::move(*after));
    return render_row_label(label, settings_label_width, focused, std::move(line), d.theme).id(std::move(line_id));
}

void sync_now_pressed(Desktop& d, DesktopCx& cx) {
    // The button stays clickable in a draw where a sync is running, so the press is turned away
    // here rather than by the drawing code.
    if (!d.sync_status.has_token || d.sync_running) return;
    // A press by hand overrides any waiting: the retry time and the hold are both cleared before
    // start_sync runs and can look at them.
    d.sync_retry_at.reset();
    d.sync_hold = false;
    start_sync(d, cx);
}

void open_again(Desktop& d, DesktopCx&) {
    // The sign-in may have ended between the draw and the click, so it is tested again before its
    // address is read.
    if (d.browser_sign_in) d.url_opener(std::string(d.browser_sign_in->browser_url));
}

void sync_on(std::vector<ui::Element>& out, const Desktop& d, std::optional<SyncFocus> focused, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    out.push_back(render_row_label("This device", settings_label_width, false,
                                   one(small_text("sync-device-name", account::device_name(d.deps.environment),
                                                  t.light_foreground, t)),
                                   t));
    // Text and colour come from the same call, so the red always belongs to the text shown.
    const SyncStatusText status = sync_status_text(d, d.now());
    out.push_back(render_row_label("Status", settings_label_width, false,
                                   one(small_text("sync-status-value", status.text, status.failed ? t.red : t.dark_foreground, t)),
                                   t));
    std::vector<ui::Element> buttons;
    buttons.push_back(button(t, rc, "sync-manage-account", "Manage account", Size::Small, is(focused, SyncFocus::ManageAccount),
                             open_account_page));
    buttons.push_back(button(t, rc, "sync-now-button", d.sync_running ? "Syncing…" : "Sync now", Size::Small,
                             is(focused, SyncFocus::SyncNow), sync_now_pressed, builders::IconName::Refresh));
    // Both presses run turn_off_sync; here turn_off_confirm only changes the label and adds the
    // warning below. The operation itself has to tell the first press from the second.
    buttons.push_back(button(t, rc, "sync-turn-off", d.turn_off_confirm ? "Confirm: turn off sync" : "Turn off sync on this device",
                             Size::Small, is(focused, SyncFocus::TurnOff), turn_off_sync));
    out.push_back(button_line(t, std::move(buttons), true));
    if (d.turn_off_confirm) {
        // The count is read at each draw, so the warning follows it while the confirmation is
        // open: 1 gives "1 change is", 3 gives "3 changes are".
        const std::uint64_t n = d.sync_status.pending;
        out.push_back(builders::body_text(
            fmt::format("{} {} not synced yet; turning sync off now keeps them on this computer only. Press again to confirm.", n,
                        n == 1 ? "change is" : "changes are"),
            t.dark_foreground, t));
    }
}

void waiting(std::vector<ui::Element>& out, const Desktop& d, std::optional<SyncFocus> focused, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    // Reads browser_sign_in without a test. The caller must have checked that it is set, as
    // render_sync_section does before choosing this state.
    out.push_back(render_row_label("Waiting", settings_label_width, false,
                                   one(small_text("sync-waiting-text", waiting_text(d.browser_sign_in->started, d.now()),
                                                  t.light_foreground, t)),
                                   t));
    std::vector<ui::Element> buttons;
    buttons.push_back(button(t, rc, "sync-open-again", "Open the page again", Size::Small, is(focused, SyncFocus::ReopenSignIn),
                             open_again));
    buttons.push_back(button(t, rc, "sync-cancel-connect", "Cancel", Size::Small, is(focused, SyncFocus::CancelSignIn),
                             cancel_browser_sign_in));
    out.push_back(button_line(t, std::move(buttons), false));
}

void sync_off(std::vector<ui::Element>& out, const Desktop& d, std::optional<SyncFocus> focused, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    // The toggles compare plain numbers instead of an optional. 255 stands for no focus, so no
    // SyncFocus member may have that value.
    const std::uint8_t focus_code = focused ? static_cast<std::uint8_t>(*focused) : 255;
    std::vector<ui::Element> turn_on;
    // connect_pending changes the label only; a click still reaches start_browser_sign_in. The
    // sign-in button of the advanced form works the same way.
    turn_on.push_back(button(t, rc, "sync-turn-on", d.connect_pending ? "Connecting…" : "Turn on sync", Size::Large,
                             is(focused, SyncFocus::TurnOn), start_browser_sign_in));
    out.push_back(
        render_row_label("", settings_label_width, is(focused, SyncFocus::TurnOn), std::move(turn_on), t).id("sync-turn-on-line"));
    out.push_back(builders::body_text("Sync keeps your shows, your queue and where you are in each episode the same on all "
                                      "your devices. Everything works without it.",
                                      t.dark_foreground, t));
    // Placed outside both folding forms, so the message stays visible when they are closed.
    if (d.sync_message) out.push_back(builders::body_text(*d.sync_message, t.red, t));

    out.push_back(ui::div().pl(row_content_indent(settings_label_width)).flex_row().child(builders::disclosure_toggle(
        t, focus_code, t.accent, "sync-paste-toggle", d.sync_paste_open ? "Hide the code field" : "Paste a code instead",
        static_cast<std::uint8_t>(SyncFocus::TogglePaste), rc)));
    if (d.sync_paste_open) {
        // The row for the device token also carries the Connect button, which acts on both fields.
        out.push_back(input_row("Device ID", "sync-paste-device-line", "sync-paste-device-wrap", &Desktop::device_id_input,
                                is(focused, SyncFocus::DeviceIdInput), d, rc));
        out.push_back(input_row("Device token", "sync-paste-line", "sync-paste-wrap", &Desktop::device_token_input,
                                is(focused, SyncFocus::DeviceTokenInput), d, rc,
                                button(t, rc, "sync-paste-connect", "Connect", Size::Small, is(focused, SyncFocus::Connect),
                                       connect_with_pasted_token)));
    }

    // This toggle shows its state by the arrow, while the one above changes its wording.
    const char* arrow = d.sync_advanced_open ? "▾" : "▸";
    out.push_back(ui::div().pl(row_content_indent(settings_label_width)).flex_row().child(builders::disclosure_toggle(
        t, focus_code, t.accent, "sync-advanced-toggle", fmt::format("{} Advanced: your own sync server", arrow),
        static_cast<std::uint8_t>(SyncFocus::ToggleAdvanced), rc)));
    if (d.sync_advanced_open) {
        // The form is one child of the section, so it repeats the section's gap to keep its rows
        // at the same distance as those outside.
        ui::Element group = ui::div().flex_col().gap(t.space_8);
        group.child(input_row("Server address", "sync-server-input-line", "sync-server-input-wrap", &Desktop::sync_server_input,
                              is(focused, SyncFocus::ServerInput), d, rc));
        group.child(input_row("Sign-in code", "sync-code-input-line", "sync-code-input-wrap", &Desktop::sign_in_code_input,
                              is(focused, SyncFocus::SignInCodeInput), d, rc));
        // Checked at every draw, so the message follows the typing. An input that does not exist
        // yet counts as empty text and gives no message. The returned message owns its text, so it
        // does not depend on the temporary string passed in.
        if (auto message = server_address_message(d.sync_server_input ? d.sync_server_input.read().content : std::string())) {
            group.child(ui::div()
                            .pl(row_content_indent(settings_label_width))
                            .text_size(t.text_xs)
                            .text_color(rgba_of(t.red))
                            .child(ui::text(*message)));
        }
        std::vector<ui::Element> sign_in;
        sign_in.push_back(button(t, rc, "sync-sign-in-button", d.connect_pending ? "Signing in…" : "Sign in", Size::Large,
                                 is(focused, SyncFocus::SignIn), sign_in_with_code));
        group.child(button_line(t, std::move(sign_in), false));
        out.push_back(std::move(group));
    }
}

} // namespace

// The first matching state wins: a running sync, a recorded failure, waiting changes, the last
// success, an older error, then plain "Signed in". Changes waiting therefore hide the time of the
// last success.
SyncStatusText sync_status_text(const Desktop& d, Instant now) {
    const bool failed = d.sync_failure.has_value();
    // A retry after a failure keeps the red colour until sync_failure is cleared, although the
    // text already says that it is syncing.
    if (d.sync_running) return {"Syncing…", failed};
    if (d.sync_failure) {
        switch (d.sync_failure->kind) {
        case sync_client::SyncErrorKind::SignedOut: return {"Signed out on the server. Sign in again.", true};
        case sync_client::SyncErrorKind::UpdateRequired: return {"Update Orbelwick to keep syncing.", true};
        // The other kinds have no fixed wording here, so the failure's own message is shown.
        default: return {d.sync_failure->message, true};
        }
    }
    if (d.sync_status.pending == 1) return {"1 change waiting", false};
    if (d.sync_status.pending > 1) return {fmt::format("{} changes waiting", d.sync_status.pending), false};
    if (d.sync_succeeded_at) {
        const std::uint64_t s = whole_seconds(*d.sync_succeeded_at, now);
        // The limits are in seconds and division rounds down: 59 is "just now", 119 is "1 minute
        // ago", 3599 is "59 minutes ago" and 7199 is "1h ago".
        if (s < 60) return {"Synced just now", false};
        if (s < 120) return {"Synced 1 minute ago", false};
        if (s < 3600) return {fmt::format("Synced {} minutes ago", s / 60), false};
        return {fmt::format("Synced {}h ago", s / 3600), false};
    }
    // Reached only with no failure, no waiting change and no success time, and not marked as
    // failed, so it is drawn in the normal colour.
    if (d.sync_status.last_error) return {*d.sync_status.last_error, false};
    return {"Signed in", false};
}

std::string waiting_text(Instant started, Instant now) {
    const std::uint64_t minutes = whole_seconds(started, now) / 60;
    std::string text = "Finish in your browser: sign in or create your account, then come back here.";
    // After 59 seconds nothing is added; after 150 seconds the text ends in " (2 of 10 minutes)".
    // The 10 is fixed text and does not limit the count.
    if (minutes >= 1) text += fmt::format(" ({} of 10 minutes)", minutes);
    return text;
}

std::optional<std::string> server_address_message(std::string_view typed) {
    const std::string_view trimmed = base::unicode::trim(typed);
    // A field left blank is not a mistake, so it returns before the validation that could reject
    // it.
    if (trimmed.empty()) return std::nullopt;
    auto checked = sync_client::validate_server_address(trimmed);
    if (checked) return std::nullopt;
    return checked.error().message();
}

ui::Element render_sync_section(const Desktop& d, std::optional<SyncFocus> focused, const RenderCx& rc) {
    std::vector<ui::Element> children;
    children.push_back(section_heading("Sync", d.theme));
    // A token wins over a browser sign-in that is still set, so the waiting state appears only
    // without one.
    if (d.sync_status.has_token)
        sync_on(children, d, focused, rc);
    else if (d.browser_sign_in)
        waiting(children, d, focused, rc);
    else
        sync_off(children, d, focused, rc);
    return ui::div().id("sync-section").flex_col().gap(d.theme.space_8).children(std::move(children));
}

} // namespace desktop::views
