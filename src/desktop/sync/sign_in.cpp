/*
 * Turns what stands in the server and code boxes into a background sign-in job. The job's answer
 * comes back on connect_channel, and the sync tick applies it.
 */
#include "desktop/sync/sign_in.hpp"

#include "base/unicode.hpp"
#include "core/sync_client/sync_client.hpp"
#include "desktop/jobs/sync_run.hpp"
#include "desktop/sync/account.hpp"
#include "desktop/text_input/text_input_view.hpp"


namespace desktop {

void sign_in_with_code(Desktop& d, DesktopCx& cx) {
    if (d.connect_pending) return;
    const std::string server(base::unicode::trim(d.sync_server_input ? d.sync_server_input.read().content : std::string()));
    // Copied out before the box is emptied below, so a refused address also costs the typed code.
    const std::string code(base::unicode::trim(d.sign_in_code_input ? d.sign_in_code_input.read().content : std::string()));
    if (d.sign_in_code_input) text_input::set_text(d.sign_in_code_input, "");

    auto address = sync_client::validate_server_address(server);
    if (!address) {
        d.sync_message = address.error().message();
        cx.notify();
        return;
    }
    if (code.empty()) {
        d.sync_message = "Enter a sign-in code.";
        cx.notify();
        return;
    }
    // Set before the job starts, so that a second press returns at the top until the answer clears
    // it.
    d.connect_pending = true;
    d.sync_message.reset();
    worker::SignInJob job{d.db_path, std::move(*address), code, d.sync_db_path, account::device_name(d.deps.environment), d.deps.tokens};
    (void)worker::start_sign_in(d.deps.spawn, d.connect_channel.sender(), std::move(job));
    cx.notify();
}

} // namespace desktop
