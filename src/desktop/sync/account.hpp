#pragma once

// Joining a sync account: where the account site and the sync server are, what this device is
// called, which pasted or returned device credentials are acceptable, and the loopback callback
// through which the browser hands the credentials back. Everything here is plain computation
// over its arguments and can run on any thread; the threads that use it are in
// jobs/connect_jobs.hpp.
//
// The callback protocol: the browser is sent to
//     {account}/connect?device_name=…&kind=desktop&return=http%3A%2F%2F127.0.0.1%3A{port}%2Fcallback&state=…
// and comes back with GET /callback?device_id=…&state=…&token=… (any order). Every request is
// answered with a 303 to "{account}/connected?device=…&kind=desktop" or to
// "{account}/connect/failed?reason=…"; the state is never echoed.

#include "base/error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace account {

// The identity that the account site issues to this device.
struct DeviceCredentials {
    std::string device_id;
    std::string token;
    friend bool operator==(const DeviceCredentials&, const DeviceCredentials&) = default;
};

inline constexpr std::size_t max_device_id_bytes = 512;
inline constexpr std::size_t max_token_bytes = 8192;

// Passes a text of 1 to `max_bytes` bytes without white space or control characters (the
// C0 and C1 ranges and DEL); anything else, and an absent text, gives none. Not trimmed here.
std::optional<std::string> credential_value(std::optional<std::string_view> text, std::size_t max_bytes);

// Every byte but A-Z, a-z, 0-9 and "-._~" as "%XX" with upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

// The decoded value of the first "&"-separated part whose key (the text before its first "=",
// taken literally) is `key` and whose value decodes ("+" is a blank, "%XX" a byte) to UTF-8; a
// part with a broken escape or invalid UTF-8 does not count.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

// True for exactly the sorted keys device_id, state, token.
bool is_callback_query(const std::vector<std::string_view>& sorted_keys);

// Equal texts, in a time that does not depend on where they first differ.
bool state_matches(std::string_view given, std::string_view expected);

// A fresh state: two random version-4 UUIDs as 64 lower-case hexadecimal digits.
std::string new_state();

// ---- Addresses and the device name ------------------------------------------------------------

// Environment lookups; none for an unset variable.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The account site used when neither variable gives one.
inline constexpr std::string_view builtin_account_host = "https://account.orbelwick.invalid";

// ORBELWICK_ACCOUNT_URL, resp. ORBELWICK_SYNC_SERVER, trimmed and without trailing "/"; the
// built-in host when unset, not UTF-8 or empty. Unchecked: the callers check where they use it.
std::string account_base_url(const Environment& env);
std::string sync_server_url(const Environment& env);

// The first non-blank of: the file, the command's output (nullopt when it failed), the
// variable; else "Orbelwick desktop". Each source is asked only when the earlier ones gave
// nothing.
using NameSource = std::function<std::optional<std::string>()>;
std::string pick_device_name(const NameSource& hostname_file, const NameSource& hostname_command,
                             const NameSource& hostname_variable);
// The same over /etc/hostname, the name the `hostname` command prints and HOSTNAME; the first two
// are asked once per run.
std::string device_name(const Environment& env);
// The machine's name: the host name file's text when it is not blank, else the name that the
// `hostname` command prints, asked of the kernel without starting a process. None when neither
// gives one.
std::optional<std::string> machine_name(const std::filesystem::path& hostname_file);
// A host name file's text, read only from a small regular file: a FIFO, a folder or a huge file
// in its place gives none at once.
std::optional<std::string> hostname_file_text(const std::filesystem::path& path);

// Checks the account base for a browser sign-in and gives the base of the replies to the
// browser: no query, fragment or control character; a complete http(s) address, plain http
// only on a loopback host, as for sync servers; the normalised address without trailing "/".
Result<std::string> redirect_base(std::string_view account_base);

// "{base}/connect?device_name=…&kind=desktop&return=…&state=…", the base without trailing "/".
std::string browser_address(std::string_view account_base, std::string_view device_name, std::uint16_t port,
                            std::string_view state);
std::string return_address(std::uint16_t port);

// ---- The callback request -----------------------------------------------------------------------

enum class CallbackOutcome : std::uint8_t { Connected, InvalidRequest, StateMismatch, AlreadyUsed };
// "invalid_request", "state_mismatch", "already_used"; empty for Connected.
std::string_view reason_text(CallbackOutcome outcome);

struct CallbackVerdict {
    CallbackOutcome outcome = CallbackOutcome::InvalidRequest;
    std::optional<DeviceCredentials> credentials; // Connected only
};

// Judges a request line (its line feed and carriage return included or not): GET of
// "/callback" over HTTP/1.0 or 1.1 with exactly the keys device_id, state and token, usable
// credentials, and the expected state.
CallbackVerdict judge_callback(std::string_view request_line, std::string_view expected_state);

// What the listener tells the browser.
struct ReplyContext {
    std::string device_name;
    std::string redirect_base; // the checked account base, no trailing "/"
};
std::string reply_text(const ReplyContext& context, CallbackOutcome outcome);

// Gathers a request head from the bytes a connection delivers: the request line (up to its
// line feed or the end of the stream), then header lines until a line of at most two bytes.
// Lines are capped, so a client cannot make the listener hold an unbounded head; a head over a
// cap is refused as a whole.
class RequestHeadReader {
public:
    enum class Status : std::uint8_t { NeedMore, Complete, TooLong, NotText };

    static constexpr std::size_t max_request_line = 32 * 1024; // a valid callback fits, escaped
    static constexpr std::size_t max_header_line = 8 * 1024;
    static constexpr std::size_t max_head = 64 * 1024;

    // Takes the next bytes; what follows a complete head is ignored.
    Status feed(std::string_view bytes);
    // The stream ended: a head without its blank line counts as complete once its request line
    // has been read, and so does a request line without its line feed.
    Status finish();
    Status status() const { return status_; }
    // The request line with its line ending; valid once Complete.
    const std::string& request_line() const { return request_line_; }

private:
    Status step(char c);

    Status status_ = Status::NeedMore;
    bool in_headers_ = false;
    std::string request_line_;
    std::size_t line_bytes_ = 0; // of the header line being read
    std::size_t head_bytes_ = 0;
};

} // namespace account
