// Joining an account, the parts without a socket: which callback requests the listener
// accepts, the credential check, the escapes of addresses and queries, the request head's caps,
// and where the account site, the sync server and the device name come from.

#include "desktop/sync/account.hpp"

#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <map>
#include <string>

using account::CallbackOutcome;

namespace {

// The state the tests expect back, as long as the ones new_state() makes. A row of the callback
// table writes its first character as %61, which decodes to 'a', so another fill character would
// break that row.
const std::string state(64, 'a');

// Ends the line with CRLF. Rows about another method or another line ending spell out the whole
// line instead.
std::string get(const std::string& target, const std::string& version = "HTTP/1.1") {
    return "GET " + target + " " + version + "\r\n";
}

// Stands in for the process environment, so no test has to change real variables. The returned
// function owns the map and can be called after the argument is gone. A name that is not in the
// map gives nullopt, which is distinct from a variable set to blank text.
account::Environment env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

} // namespace

TEST(CallbackRequest, Table) {
    const std::string good = "device_id=dev-1&state=" + state + "&token=tok-1";
    std::string one_off = state;
    // Only one character in the middle changes and the length stays 64, so the mismatch has to
    // come from comparing the contents.
    one_off[10] = 'b';
    // A verdict carries credentials only when its outcome is Connected; the refused rows all
    // expect nullopt.
    struct Case {
        const char* name;
        std::string line;
        CallbackOutcome outcome;
        std::optional<account::DeviceCredentials> credentials;
    };
    // StateMismatch is expected only where the line, its three keys and their escapes are
    // otherwise sound. A state of "%" is a broken escape and therefore InvalidRequest, while an
    // empty state is merely a wrong one. The repeated-key row has three parts like a good query,
    // so counting parts is not enough to accept it. Method, path and version must match exactly,
    // but the order of the keys is free and the line ending may be CRLF, a bare line feed or
    // nothing.
    const Case cases[] = {
        {"well formed", get("/callback?" + good), CallbackOutcome::Connected, account::DeviceCredentials{"dev-1", "tok-1"}},
        {"keys in another order", get("/callback?token=tok-1&device_id=dev-1&state=" + state), CallbackOutcome::Connected,
         account::DeviceCredentials{"dev-1", "tok-1"}},
        {"HTTP/1.0, bare line feed", "GET /callback?" + good + " HTTP/1.0\n", CallbackOutcome::Connected,
         account::DeviceCredentials{"dev-1", "tok-1"}},
        {"no line ending (end of stream)", "GET /callback?" + good + " HTTP/1.1", CallbackOutcome::Connected,
         account::DeviceCredentials{"dev-1", "tok-1"}},
        {"%2B decodes to a plus", get("/callback?device_id=dev-1&state=" + state + "&token=a%2Bb"),
         CallbackOutcome::Connected, account::DeviceCredentials{"dev-1", "a+b"}},
        {"state percent-encoded", get("/callback?device_id=dev-1&state=%61" + state.substr(1) + "&token=tok-1"),
         CallbackOutcome::Connected, account::DeviceCredentials{"dev-1", "tok-1"}},
        {"POST", "POST /callback?" + good + " HTTP/1.1\r\n", CallbackOutcome::InvalidRequest, std::nullopt},
        {"lower-case method", "get /callback?" + good + " HTTP/1.1\r\n", CallbackOutcome::InvalidRequest, std::nullopt},
        {"HTTP/2", get("/callback?" + good, "HTTP/2"), CallbackOutcome::InvalidRequest, std::nullopt},
        {"a fourth word", "GET /callback?" + good + " HTTP/1.1 extra\r\n", CallbackOutcome::InvalidRequest, std::nullopt},
        {"trailing slash", get("/callback/?" + good), CallbackOutcome::InvalidRequest, std::nullopt},
        {"path in another case", get("/Callback?" + good), CallbackOutcome::InvalidRequest, std::nullopt},
        {"no query", get("/callback"), CallbackOutcome::InvalidRequest, std::nullopt},
        {"a fourth key", get("/callback?" + good + "&x=1"), CallbackOutcome::InvalidRequest, std::nullopt},
        {"a repeated key", get("/callback?device_id=a&device_id=b&state=" + state), CallbackOutcome::InvalidRequest,
         std::nullopt},
        {"a key without =", get("/callback?device_id=dev-1&state=" + state + "&token"), CallbackOutcome::InvalidRequest,
         std::nullopt},
        {"a trailing &", get("/callback?" + good + "&"), CallbackOutcome::InvalidRequest, std::nullopt},
        {"a token with + (a blank)", get("/callback?device_id=dev-1&state=" + state + "&token=a+b"),
         CallbackOutcome::InvalidRequest, std::nullopt},
        {"a token with a line break", get("/callback?device_id=dev-1&state=" + state + "&token=a%0Ab"),
         CallbackOutcome::InvalidRequest, std::nullopt},
        {"an empty device id", get("/callback?device_id=&state=" + state + "&token=tok-1"), CallbackOutcome::InvalidRequest,
         std::nullopt},
        {"a token of 8193 bytes", get("/callback?device_id=d&state=" + state + "&token=" + std::string(8193, 't')),
         CallbackOutcome::InvalidRequest, std::nullopt},
        {"a broken escape in the token", get("/callback?device_id=d&state=" + state + "&token=%G1"),
         CallbackOutcome::InvalidRequest, std::nullopt},
        {"a token that decodes to invalid UTF-8", get("/callback?device_id=d&state=" + state + "&token=%FF"),
         CallbackOutcome::InvalidRequest, std::nullopt},
        {"the state missing its value's escape", get("/callback?device_id=d&state=%&token=t"),
         CallbackOutcome::InvalidRequest, std::nullopt},
        {"one character of the state changed", get("/callback?device_id=d&state=" + one_off + "&token=t"),
         CallbackOutcome::StateMismatch, std::nullopt},
        {"the state one character short", get("/callback?device_id=d&state=" + state.substr(1) + "&token=t"),
         CallbackOutcome::StateMismatch, std::nullopt},
        {"an empty state", get("/callback?device_id=d&state=&token=t"), CallbackOutcome::StateMismatch, std::nullopt},
        {"an empty line", "\r\n", CallbackOutcome::InvalidRequest, std::nullopt},
    };
    for (const auto& c : cases) {
        auto verdict = account::judge_callback(c.line, state);
        EXPECT_EQ(verdict.outcome, c.outcome) << c.name;
        EXPECT_EQ(verdict.credentials, c.credentials) << c.name;
    }
}

TEST(CallbackRequest, TokenOfTheLargestSizePasses) {
    // With the 8193-byte row of the table this fixes the limit from both sides: 8192 bytes is the
    // largest token that passes.
    auto verdict =
        account::judge_callback(get("/callback?device_id=d&state=" + state + "&token=" + std::string(8192, 't')), state);
    // Stops the test on another outcome, because the credentials are dereferenced next.
    ASSERT_EQ(verdict.outcome, CallbackOutcome::Connected);
    EXPECT_EQ(verdict.credentials->token.size(), 8192u);
}

TEST(CallbackRequest, RepliesRedirectAndNeverCarryTheState) {
    // The apostrophe and the blank in the name have to be escaped in the Location, as %27 and %20.
    const account::ReplyContext context{"Ann's laptop", "https://account.example"};
    const std::string connected = account::reply_text(context, CallbackOutcome::Connected);
    // The whole reply is compared, so the order of the headers and the blank line that ends them
    // count too. reply_text gets just the device name, the site address and the outcome, which
    // leaves the state no way into the redirect.
    EXPECT_EQ(connected, "HTTP/1.1 303 See Other\r\n"
                         "Location: https://account.example/connected?device=Ann%27s%20laptop&kind=desktop\r\n"
                         "Content-Type: text/html; charset=utf-8\r\n"
                         "Content-Length: 0\r\n"
                         "Cache-Control: no-store\r\n"
                         "Referrer-Policy: no-referrer\r\n"
                         "Connection: close\r\n"
                         "\r\n");
    for (auto [outcome, reason] : {std::pair{CallbackOutcome::InvalidRequest, "invalid_request"},
                                   std::pair{CallbackOutcome::StateMismatch, "state_mismatch"},
                                   std::pair{CallbackOutcome::AlreadyUsed, "already_used"}}) {
        const std::string text = account::reply_text(context, outcome);
        // The search text includes the line ending, so the reason must be the last thing in the
        // address and nothing may be appended to it.
        EXPECT_NE(text.find(std::string("Location: https://account.example/connect/failed?reason=") + reason + "\r\n"),
                  std::string::npos)
            << reason;
    }
}

TEST(CallbackRequest, StateComparison) {
    EXPECT_TRUE(account::state_matches(state, state));
    // The expected state is a full prefix of this one, so a comparison that stops at the shorter
    // length would wrongly accept it.
    EXPECT_FALSE(account::state_matches(state + "a", state));
    EXPECT_FALSE(account::state_matches("", state));
    std::string last = state;
    // The difference sits in the last character, so the comparison has to cover the whole length.
    last.back() = 'b';
    EXPECT_FALSE(account::state_matches(last, state));
    const std::string fresh = account::new_state();
    // 64 lower-case hexadecimal digits stand for 32 bytes. Such a state needs no escaping in an
    // address, and two calls in a row must not give the same one.
    EXPECT_EQ(fresh.size(), 64u);
    EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(fresh, account::new_state());
}

TEST(Credentials, Check) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::size_t max;
        bool passes;
    };
    // The maximum counts bytes and is inclusive. Blanks and control characters are refused
    // wherever they stand, also the ones outside ASCII, which take several bytes in UTF-8 and
    // would slip past a check of single ASCII bytes. Other non-ASCII text passes as long as it is
    // valid UTF-8. The NUL row gives its length of 5 explicitly, since a string built from the
    // bare literal would end at the NUL and look harmless.
    const Case cases[] = {
        {"absent", std::nullopt, 512, false},
        {"empty", "", 512, false},
        {"plain", "dev-123_abc.XYZ~", 512, true},
        {"exactly the maximum", std::string(8192, 'x'), 8192, true},
        {"one byte over", std::string(8193, 'x'), 8192, false},
        {"an inner blank", "dev 1", 512, false},
        {"a tab", "dev\t1", 512, false},
        {"a line feed", "tok\n", 8192, false},
        {"a carriage return", "tok\r", 8192, false},
        {"a no-break space", "tok\u00a0x", 8192, false},
        {"an ideographic space", "tok\u3000x", 8192, false},
        {"a C1 control", "tok\u0085x", 8192, false},
        {"DEL", "tok\x7fx", 8192, false},
        {"NUL", std::string("tok\0x", 5), 8192, false},
        {"not UTF-8", "tok\xff", 8192, false},
        {"non-ASCII letters are fine", "geräte-ü", 512, true},
    };
    for (const auto& c : cases) {
        // The view points into the case's own string, which lives as long as the table.
        auto out = account::credential_value(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt, c.max);
        EXPECT_EQ(out.has_value(), c.passes) << c.name;
        // A value that passes comes back unchanged; nothing is trimmed or repaired on the way.
        if (out) EXPECT_EQ(*out, *c.text) << c.name;
    }
}

// Letters, digits and the four marks - . _ ~ stay as they are, and everything else is escaped byte
// by byte. So "é", two bytes in UTF-8, becomes two escapes, and a blank becomes %20 rather than a
// plus.
TEST(Escapes, PercentEncode) {
    EXPECT_EQ(account::percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(account::percent_encode("a b:c/d"), "a%20b%3Ac%2Fd");
    EXPECT_EQ(account::percent_encode("é"), "%C3%A9");
    EXPECT_EQ(account::percent_encode("+&=?#%"), "%2B%26%3D%3F%23%25");
    EXPECT_EQ(account::percent_encode(""), "");
}

// The first part whose key matches and whose value decodes wins. A part is split at its first
// equals sign, so "a=1=2" gives "1=2", and a part without one has no value. A plus reads as a
// blank here, which is why a literal plus has to arrive as %2B.
TEST(Escapes, QueryValue) {
    EXPECT_EQ(account::query_value("a=1&b=2", "b"), "2");
    EXPECT_EQ(account::query_value("a=x+y%21", "a"), "x y!");
    EXPECT_EQ(account::query_value("a=%zz&a=ok", "a"), "ok") << "a part that does not decode does not count";
    EXPECT_EQ(account::query_value("a=%C3%A9", "a"), "é");
    EXPECT_EQ(account::query_value("a=%C3", "a"), std::nullopt) << "not UTF-8";
    EXPECT_EQ(account::query_value("a%62=1", "ab"), std::nullopt) << "keys are taken literally";
    EXPECT_EQ(account::query_value("a=1=2", "a"), "1=2");
    EXPECT_EQ(account::query_value("b", "b"), std::nullopt);
    // An escape cut short after one digit does not decode, so the only candidate drops out and
    // nothing is found.
    EXPECT_EQ(account::query_value("a=%4", "a"), std::nullopt);
}

TEST(BrowserAddress, CarriesTheReturnAddressEncoded) {
    // The slashes at the end of the base are dropped before "/connect" is added. The return
    // address is built from the port and escaped as a single value, its colons and slashes
    // included, so that it stays one parameter of the outer query.
    EXPECT_EQ(account::browser_address("https://acc.example//", "My PC", 49152, "abc"),
              "https://acc.example/connect?device_name=My%20PC&kind=desktop"
              "&return=http%3A%2F%2F127.0.0.1%3A49152%2Fcallback&state=abc");
}

TEST(BrowserAddress, AccountBaseCheck) {
    struct Case {
        const char* base;
        std::optional<std::string> redirect; // none: refused with `message`
        const char* message;
    };
    const Case cases[] = {
        {"https://acc.example/", "https://acc.example", ""},
        {"https://acc.example/site///", "https://acc.example/site", ""},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080", ""},
        {"http://localhost:9", "http://localhost:9", ""},
        {"http://[::1]:9/", "http://[::1]:9", ""},
        {"https://acc.example/?x=1", std::nullopt, "account URL must not contain a query, fragment or control characters"},
        {"https://acc.example/#top", std::nullopt, "account URL must not contain a query, fragment or control characters"},
        {"https://acc.example/\x7f", std::nullopt, "account URL must not contain a query, fragment or control characters"},
        {"http://acc.example", std::nullopt, "refusing a plain http:// account URL except on loopback"},
        {"ftp://acc.example", std::nullopt, "only HTTP and HTTPS feed/media URLs are supported"},
        {"not an address", std::nullopt, "enter a complete HTTP or HTTPS URL"},
    };
    for (const auto& c : cases) {
        auto out = account::redirect_base(c.base);
        if (c.redirect) {
            // An assertion rather than an expectation, since the next line dereferences the
            // result.
            ASSERT_TRUE(out) << c.base << ": " << out.error().full();
            EXPECT_EQ(*out, *c.redirect) << c.base;
        } else {
            ASSERT_FALSE(out) << c.base;
            EXPECT_EQ(out.error().message(), c.message) << c.base;
        }
    }
}

TEST(Addresses, FromTheEnvironment) {
    const std::string builtin(account::builtin_account_host);
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::string expected;
    };
    // Blanks go first and slashes after them: in the second row the slashes are followed by a
    // blank and a line feed and still have to disappear. A value with nothing left after that, or
    // one that is not UTF-8, counts as unset and gives the built-in address.
    const Case cases[] = {
        {"unset", std::nullopt, builtin},
        {"blanks and trailing slashes", "  https://sync.example/base/// \n", "https://sync.example/base"},
        {"slashes only", "///", builtin},
        {"blanks only", " \t ", builtin},
        {"not UTF-8", "https://sync.example/\xff", builtin},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> values;
        // The unset row leaves the map empty. Otherwise both variables get the same value, so one
        // row checks both functions.
        if (c.value) {
            values["ORBELWICK_SYNC_SERVER"] = *c.value;
            values["ORBELWICK_ACCOUNT_URL"] = *c.value;
        }
        EXPECT_EQ(account::sync_server_url(env_of(values)), c.expected) << c.name;
        EXPECT_EQ(account::account_base_url(env_of(values)), c.expected) << c.name;
    }
    EXPECT_EQ(account::sync_server_url(env_of({{"ORBELWICK_ACCOUNT_URL", "https://a.example"}})), builtin)
        << "each address reads its own variable";
    // Without any environment function the built-in address is used; the null function must not be
    // called.
    EXPECT_EQ(account::sync_server_url(nullptr), builtin);
}

TEST(DeviceName, FirstSourceWithANameWins) {
    int asked = 0;
    // Makes a source that counts how often it is asked. The text is copied into it, while the
    // counter is shared by all sources through the reference.
    auto says = [&asked](std::optional<std::string> text) {
        return [&asked, text] {
            ++asked;
            return text;
        };
    };
    EXPECT_EQ(account::pick_device_name(says(" kitchen\n"), says("other"), says("third")), "kitchen");
    EXPECT_EQ(asked, 1) << "later sources are not asked";
    // A source that answers with nothing but blanks counts as having no name, so the next one is
    // asked. The name that is found loses the blanks and line feed around it.
    EXPECT_EQ(account::pick_device_name(says("  \n"), says("from-command\n"), says("x")), "from-command");
    EXPECT_EQ(account::pick_device_name(says(std::nullopt), says(std::nullopt), says(" env-host ")), "env-host");
    EXPECT_EQ(account::pick_device_name(says(std::nullopt), says(std::nullopt), says(std::nullopt)), "Orbelwick desktop");
    // A name that is not UTF-8 is passed over like a missing one, which leads to the fixed
    // fallback.
    EXPECT_EQ(account::pick_device_name(says("\xff\xfe"), says(std::nullopt), says(std::nullopt)), "Orbelwick desktop");
    // The result depends on the machine running the test, so all that can be checked is that there
    // is one.
    EXPECT_FALSE(account::device_name(nullptr).empty());
}

TEST(DeviceName, TheMachinesNameStartsNoProcess) {
    // A `hostname` on the search path that tells when it runs: the name must come without it.
    test_support::TempDir dir;
    const auto marker = dir / "ran";
    std::filesystem::create_directories(dir / "bin");
    // The script uses only what the shell has built in, because PATH will hold just this directory
    // when it runs. The redirection creates the marker file, which is the proof looked for at the
    // end.
    test_support::write_file(dir / "bin" / "hostname",
                             fmt::format("#!/bin/sh\n: > '{}'\necho from-a-process\n", marker.string()));
    // Without the execute permission the script could not run, and a missing marker would prove
    // nothing.
    std::filesystem::permissions(dir / "bin" / "hostname", std::filesystem::perms::owner_all);
    // Copied into a string because the pointer getenv returns may no longer be valid once PATH is
    // set anew.
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir / "bin").c_str(), 1);
    utsname uts{};
    ASSERT_EQ(::uname(&uts), 0);
    // The name the kernel reports is the expected fallback, so the test holds on a machine of any
    // name.
    const std::string kernel = uts.nodename;

    struct Case {
        const char* name;
        std::optional<std::string> file; // nullopt: none
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"the file names it", " kitchen\n", "kitchen"},
        {"a blank file", "  \n", kernel},
        {"no file", std::nullopt, kernel},
    };
    for (const auto& c : cases) {
        const auto file = dir / "hostname";
        // Clears what the row before wrote; otherwise the "no file" row would still find the blank
        // file. Removing a file that is not there is no error.
        std::filesystem::remove(file);
        if (c.file) test_support::write_file(file, *c.file);
        EXPECT_EQ(account::machine_name(file), c.expected) << c.name;
    }
    ::setenv("PATH", saved_path.c_str(), 1);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a process was started";
}

TEST(RequestHead, ReadsUpToTheBlankLine) {
    account::RequestHeadReader head;
    using S = account::RequestHeadReader::Status;
    // The chunk ends between the carriage return and the line feed, so the reader has to recognise
    // a line ending split over two calls.
    EXPECT_EQ(head.feed("GET /callback?x HTTP/1.1\r"), S::NeedMore);
    EXPECT_EQ(head.feed("\nHost: 127.0.0.1\r\nAccept: */*\r\n"), S::NeedMore);
    // The blank line arrives together with bytes of a body. The head is complete at that point,
    // and the extra bytes must not show up in the request line.
    EXPECT_EQ(head.feed("\r\nbody that is never read"), S::Complete);
    // The line keeps its CRLF, a form judge_callback accepts.
    EXPECT_EQ(head.request_line(), "GET /callback?x HTTP/1.1\r\n");
}

TEST(RequestHead, EndsAtTheEndOfTheStream) {
    using S = account::RequestHeadReader::Status;
    account::RequestHeadReader only_line;
    only_line.feed("GET / HTTP/1.1");
    // The end of the stream completes a head that never got its blank line. The request line then
    // has no line ending, which judge_callback accepts as well.
    EXPECT_EQ(only_line.finish(), S::Complete);
    EXPECT_EQ(only_line.request_line(), "GET / HTTP/1.1");
    account::RequestHeadReader headers_cut;
    headers_cut.feed("GET / HTTP/1.1\r\nHost: x");
    EXPECT_EQ(headers_cut.finish(), S::Complete);
    account::RequestHeadReader not_text;
    // Bytes that are not UTF-8 are reported by feed() itself, without waiting for the end of the
    // head.
    EXPECT_EQ(not_text.feed("GET /\xff HTTP/1.1\r\n"), S::NotText);
}

TEST(RequestHead, CapsEveryPart) {
    using S = account::RequestHeadReader::Status;
    using R = account::RequestHeadReader;
    account::RequestHeadReader line;
    // There is no line ending in these bytes, so the cap has to act on an unfinished line;
    // otherwise a sender could make the buffer grow by never ending it.
    EXPECT_EQ(line.feed(std::string(R::max_request_line + 1, 'a')), S::TooLong);
    account::RequestHeadReader header;
    // The request line has to be complete first, so that the bytes after it are measured as a
    // header line.
    header.feed("GET / HTTP/1.1\r\n");
    EXPECT_EQ(header.feed(std::string(R::max_header_line + 1, 'h')), S::TooLong);
    account::RequestHeadReader many;
    many.feed("GET / HTTP/1.1\r\n");
    S last = S::NeedMore;
    // Each header is 22 bytes and far below the cap of a single line. The bound of 10000 rounds,
    // about 220 kB, ends the loop even if no cap were applied.
    for (int i = 0; i < 10000 && last == S::NeedMore; ++i) last = many.feed("X-Filler: 1234567890\r\n");
    EXPECT_EQ(last, S::TooLong) << "many short headers add up to the cap of the whole head";
    // A callback with every value escaped in full still fits.
    std::string escaped;
    // Three bytes for each of 8192 characters make 24576 bytes, so the cap on the request line
    // must stay above that or the largest valid token could not be delivered.
    for (int i = 0; i < 8192; ++i) escaped += "%41";
    account::RequestHeadReader big;
    EXPECT_EQ(big.feed("GET /callback?device_id=d&state=s&token=" + escaped + " HTTP/1.1\r\n\r\n"), S::Complete);
}
