#include "desktop/sync/sync_panel.hpp"

#include "desktop/frame/reload.hpp"
#include "desktop/frame/status_line.hpp"
#include "desktop/jobs/connect_jobs.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/sync/account.hpp"
#include "desktop/sync/library_actions.hpp"

namespace desktop {

void start_browser_sign_in(Desktop& d, DesktopCx& cx) {
    if (d.sync_status.has_token || d.browser_sign_in || d.connect_pending) return;
    const std::string name = account::device_name(d.deps.environment);
    const std::string base = account::account_base_url(d.deps.environment);
    auto redirect = account::redirect_base(base);
    if (!redirect) {
        d.sync_message = redirect.error().full();
        cx.notify();
        return;
    }
    auto listener = worker::listen_on_loopback();
    if (!listener) {
        d.sync_message = listener.error().full();
        cx.notify();
        return;
    }
    const std::string state = account::new_state();
    BrowserSignIn sign_in;
    sign_in.browser_url = account::browser_address(base, name, listener->port, state);
    sign_in.started = d.now();
    sign_in.attempt = ++d.browser_sign_ins;
    d.sync_message.reset();

    worker::CallbackListenerJob job;
    job.state = state;
    job.reply = account::ReplyContext{name, std::move(*redirect)};
    job.database_path = d.sync_db_path;
    job.server_address = account::sync_server_url(d.deps.environment);
    job.device_name = name;
    job.tokens = d.deps.tokens;
    job.listener = std::make_shared<worker::LoopbackListener>(std::move(*listener));
    job.cancel = sign_in.cancel;
    job.attempt = sign_in.attempt;
    const std::string address = sign_in.browser_url;
    d.browser_sign_in.emplace(std::move(sign_in));
    // A job that cannot start answers with its failure, which ends the waiting at the next poll.
    (void)worker::start_callback_listener(d.deps.spawn, d.connect_channel.sender(), std::move(job));
    d.url_opener(address);
    cx.notify();
}

void cancel_browser_sign_in(Desktop& d, DesktopCx& cx) {
    // Dropping the sign-in tells its listener to stop.
    if (auto sign_in = std::exchange(d.browser_sign_in, std::nullopt)) sign_in->stop();
    cx.notify();
}

void open_account_page(Desktop& d, DesktopCx&) { d.url_opener(account::account_base_url(d.deps.environment) + "/account"); }

void turn_on_sync(Desktop& d, DesktopCx& cx) {
    open_global_settings(d, cx);
    focus_sync_section(d);
    start_browser_sign_in(d, cx);
}

void turn_off_sync(Desktop& d, DesktopCx& cx) {
    if (d.sync_status.pending != 0 && !d.turn_off_confirm) {
        d.turn_off_confirm = true;
        cx.notify();
        return;
    }
    d.turn_off_confirm = false;
    if (auto deleted = d.deps.tokens->delete_device_token(d.sync_db_path); !deleted) {
        push_error(d, "Sign out", deleted.error());
    } else {
        d.sync_hold = false;
        d.sync_failure.reset();
        d.sync_retry_at.reset();
        d.sync_unreachable_since.reset();
        d.sync_change_at.reset();
        if (d.sync_gate) d.sync_gate->set_enabled(false);
        (void)reload_library(d);
    }
    cx.notify();
    // The other libraries' tokens go by path: their databases are not opened (nor migrated) for it.
    for (const auto& entry : d.registry.libraries) {
        if (libraries::same_path(entry.path, d.sync_db_path)) continue;
        if (auto deleted = d.deps.tokens->delete_device_token(entry.path); !deleted)
            push_error(d, "Turn off sync for " + entry.name, deleted.error());
    }
    refresh_sync_summary(d);
    // The section is now the shorter one of sync off, with Turn on sync at its top: the body
    // brings it into view, wherever the press on Turn off left the body.
    focus_sync_section(d);
    cx.notify();
}

} // namespace desktop
