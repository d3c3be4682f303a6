// The loopback listener reads whatever a local client sends, and the paste form takes whatever
// the clipboard held. The head reader must end on every input within its caps, whichever way the
// bytes are split; a request it accepts must only ever yield credentials that pass the check;
// and every text must come back unchanged through the escape and the query decoder.

#include "base/unicode.hpp"
#include "desktop/sync/account.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

const std::string expected_state(64, '7');

void check_credentials(const account::DeviceCredentials& c) {
    if (!account::credential_value(c.device_id, account::max_device_id_bytes)) std::abort();
    if (!account::credential_value(c.token, account::max_token_bytes)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    using Status = account::RequestHeadReader::Status;

    // The first byte chooses how the rest is cut into reads.
    const std::size_t step = size ? 1 + static_cast<std::uint8_t>(input[0]) % 64 : 1;
    account::RequestHeadReader head;
    for (std::size_t at = 0; at < input.size() && head.status() == Status::NeedMore; at += step)
        head.feed(input.substr(at, step));
    if (head.status() == Status::NeedMore) head.finish();
    if (head.status() == Status::NeedMore) std::abort();
    if (head.request_line().size() > account::RequestHeadReader::max_request_line) std::abort();
    if (head.status() == Status::Complete) {
        auto verdict = account::judge_callback(head.request_line(), expected_state);
        if (verdict.credentials.has_value() != (verdict.outcome == account::CallbackOutcome::Connected)) std::abort();
        if (verdict.credentials) check_credentials(*verdict.credentials);
    }
    auto direct = account::judge_callback(input, expected_state);
    if (direct.credentials) check_credentials(*direct.credentials);

    // Pasted values: what passes is the text itself, within its size, without blanks.
    for (std::size_t max : {account::max_device_id_bytes, account::max_token_bytes}) {
        auto kept = account::credential_value(base::unicode::trim(input), max);
        if (kept && (kept->empty() || kept->size() > max || kept->find_first_of(" \t\r\n") != std::string::npos))
            std::abort();
    }

    if (base::unicode::is_valid_utf8(input)) {
        const std::string encoded = account::percent_encode(input);
        if (account::query_value("x=1&k=" + encoded, "k") != std::string(input)) std::abort();
    }
    (void)account::query_value(input, "token");
    return 0;
}
