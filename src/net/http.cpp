/*
 * Performs HTTP requests with libcurl, using a new easy handle for each hop. perform checks the
 * scheme, then calls perform_once in a loop and follows redirects itself, so that each target
 * passes the program's URL rule before it is requested. During a hop, on_header_line and
 * on_body_bytes fill a Transfer, and either can end it by setting stopped or too_large and
 * returning 0. perform_once reads those flags once curl returns, and classify turns the remaining
 * curl codes into a ClientError.
 */
#include "net/http.hpp"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "base/unicode.hpp"
#include "net/address.hpp"
#include "net/url.hpp"

namespace http {
namespace {

struct EasyCloser {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyCloser>;

struct ListCloser {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, ListCloser>;

void global_init() {
    // Must run once before any thread makes a handle; curl_global_init is not thread-safe.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using base::unicode::ascii_lower;

// Line ends are removed only at the back, because curl hands over header lines with their CRLF
// still attached.
std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// State shared with the curl callbacks during one transfer.
struct Transfer {
    const Request* request = nullptr;
    Response response;
    // Set at the blank line that ends the final head. From then on header lines are trailers, and
    // errors carry a HeadReceived.
    bool head_done = false;
    bool discard_body = false; // a redirect answer that follow mode will replace
    bool too_large = false;
    // Stopping and exceeding the limit both make curl report a write error, so this flag and
    // too_large are what tells the two apart.
    bool stopped = false;
    // Counts what curl delivers, which is the decoded body when curl undoes a content coding.
    // Discarded redirect bodies are not counted, but the piece that crosses the limit is.
    std::uint64_t body_bytes = 0;
};

// A header that is empty or says "identity" counts as no coding.
bool response_is_encoded(const Response& r) {
    auto enc = r.header("content-encoding");
    return enc && ascii_lower(trim_ows(*enc)) != "identity" && !trim_ows(*enc).empty();
}

// curl calls this once for each header line, including the status line and the closing blank line,
// with text that is not null-terminated. Returning anything but n makes curl abort the transfer.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (t->head_done) return n; // trailers of a chunked body

    if (line.starts_with("HTTP/")) {
        // A new status line: an interim 1xx answer came first, or this is the only one.
        t->response.headers.clear();
        // Takes the three characters after the first space, so "HTTP/1.1 200 OK" builds 2, 20,
        // 200. A line without a code leaves the status at 0.
        auto space = line.find(' ');
        long status = 0;
        if (space != std::string_view::npos) {
            auto code = line.substr(space + 1, 3);
            for (char c : code) {
                if (c < '0' || c > '9') break;
                status = status * 10 + (c - '0');
            }
        }
        t->response.status = status;
        return n;
    }
    std::string_view trimmed = trim_ows(line);
    if (trimmed.empty()) {
        const long status = t->response.status;
        if (status >= 100 && status < 200) return n; // wait for the final answer
        t->head_done = true;
        const Request& req = *t->request;
        // The answers perform will replace are hidden from on_head and exempt from the size limit.
        // This condition must agree with the one in perform, or a body would be discarded from a
        // response that is then returned.
        if (req.redirects == Redirects::follow && is_redirect_status(status) && t->response.header("location")) {
            t->discard_body = true;
            return n;
        }
        // Runs before the declared length is checked, so a caller that stops here gets its
        // response and not a too_large error.
        if (req.on_head && !req.on_head(t->response)) {
            t->stopped = true;
            return 0;
        }
        // A declared length is the body's length only when no content coding applies.
        if (req.max_body && req.method != "HEAD" && !response_is_encoded(t->response)) {
            // A HEAD answer is exempt because its Content-Length describes a body that is not
            // sent. When the length is absent or unreadable, the count in on_body_bytes enforces
            // the limit alone.
            auto declared = t->response.content_length();
            if (declared && *declared > *req.max_body) {
                t->too_large = true;
                return 0;
            }
        }
        return n;
    }
    // Tested before the colon search, because a continuation may hold a colon of its own: "X-A: b"
    // followed by " c:d" gives the value "b c:d".
    if ((line.front() == ' ' || line.front() == '\t') && !t->response.headers.empty()) {
        // An obsolete folded continuation of the previous header.
        auto& value = t->response.headers.back().value;
        value += ' ';
        value += trimmed;
        return n;
    }
    // Splits at the first colon only, so the colons in a Location address stay in the value. A
    // line without a colon is ignored.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    // Names are stored in lower case because Response::header compares them exactly.
    t->response.headers.push_back({ascii_lower(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
    return n;
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t->discard_body) return n;
    t->body_bytes += n;
    const Request& req = *t->request;
    if (req.max_body && t->body_bytes > *req.max_body) {
        t->too_large = true;
        return 0;
    }
    if (req.on_body) {
        if (!req.on_body(std::string_view(data, n))) {
            t->stopped = true;
            return 0;
        }
        return n;
    }
    t->response.body.append(data, n);
    return n;
}

// Registered only when request->cancel is set, which is why the pointer is not tested here. A
// nonzero return makes curl end with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* t = static_cast<const Transfer*>(user);
    return t->request->cancel->load() ? 1 : 0;
}

// While nothing arrives, libcurl promises the progress callback only about once a second, too
// seldom for a cancel that the user waits on. The same transfer driven by a loop of our own,
// which waits a tenth of a second at most between its looks, ends soon after the flag is set.
CURLcode perform_cancellable(CURL* h) {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    if (curl_multi_add_handle(multi, h) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_OUT_OF_MEMORY;
    }
    for (bool done = false; !done;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        int left = 0;
        // The result of a finished transfer comes only through these messages, so they are read
        // before `running` is tested; the other way round, a failure would leave the loop as
        // CURLE_OK.
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        // Returns early when a socket is ready and otherwise after 100 milliseconds; the next
        // curl_multi_perform then lets on_progress look at the flag.
        if (curl_multi_poll(multi, nullptr, 0, 100, nullptr) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
    }
    // The easy handle must leave the multi handle before either is cleaned up. It still belongs to
    // the caller, which may query it in classify.
    curl_multi_remove_handle(multi, h);
    curl_multi_cleanup(multi);
    return result;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return ascii_lower(haystack).find(ascii_lower(needle)) != std::string::npos;
}

// Prefers the message curl wrote for this transfer over its general text for the code. Whatever
// the kind, an error raised after the head carries the status and byte count, which
// get_following_redirects uses to choose its message.
Error classify(CURLcode code, const char* error_buffer, const Transfer& t, CURL* easy) {
    std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    auto make = [&](ClientError kind, std::string text) {
        Error e = Error::with_cause(kind, std::move(text));
        if (t.head_done) e.add_cause(HeadReceived{t.response.status, t.body_bytes});
        return e;
    };
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return make(ClientError::refused_protocol, "unsupported protocol: " + detail);
    case CURLE_URL_MALFORMAT: return make(ClientError::bad_url, "invalid URL: " + detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return make(ClientError::dns, "host not found");
    case CURLE_COULDNT_CONNECT: return make(ClientError::connect, "connection failed");
    case CURLE_OPERATION_TIMEDOUT: {
        const char* phase = "receiving the body";
        // Without a head, curl's timers show how far the transfer came, since each stays 0 until
        // its step is complete. An https target with a connect time of 40000 microseconds and a
        // handshake time of 0 timed out in the "tls handshake"; a plain http target would be
        // "waiting for the response".
        if (!t.head_done) {
            curl_off_t connected = 0, secured = 0;
            curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
            curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &secured);
            const bool tls = std::string_view(t.response.effective_url).starts_with("https:");
            if (connected == 0) {
                phase = "connecting";
            } else if (tls && secured == 0) {
                phase = "tls handshake";
            } else {
                phase = "waiting for the response";
            }
        }
        return make(ClientError::timeout, fmt::format("timeout: {}", phase));
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED: return make(ClientError::tls, "tls: " + detail);
    case CURLE_GOT_NOTHING: return make(ClientError::empty_reply, "io: empty reply from server");
    case CURLE_SEND_ERROR:
        // A reset while sending is classed as a reset only once the head has arrived; before that
        // it counts as a failure to send.
        if (t.head_done && contains(detail, "reset")) return make(ClientError::reset, "io: connection reset");
        return make(ClientError::send, "io: " + detail);
    case CURLE_RECV_ERROR:
        // curl uses one code for different receive failures, so its message is searched to tell a
        // reset or an abort from the rest.
        if (contains(detail, "reset")) return make(ClientError::reset, "io: connection reset");
        if (contains(detail, "abort")) return make(ClientError::reset, "io: connection aborted");
        return make(ClientError::io, "io: " + detail);
    case CURLE_PARTIAL_FILE: return make(ClientError::partial, "response ended before Content-Length");
    case CURLE_BAD_CONTENT_ENCODING: {
        auto enc = t.response.header("content-encoding");
        std::string encoding = enc ? ascii_lower(trim_ows(*enc)) : std::string("content");
        return make(ClientError::decompression, fmt::format("{} decompression failed: {}", encoding, detail));
    }
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        return make(ClientError::protocol, "io: " + detail);
    default: return make(ClientError::io, "io: " + detail);
    }
}

// Makes a single request and follows nothing. The target, method and body are passed separately
// because a redirect may have changed them; the other settings come from `request` on each hop.
Result<Response> perform_once(const Request& request, const std::string& target, const std::string& method,
                              const std::optional<std::string>& body) {
    // Catches a flag set before the start or between two hops, before a connection is opened.
    if (request.cancel && request.cancel->load()) return base::fail_with(ClientError::cancelled, "transfer cancelled");
    global_init();
    Easy easy(curl_easy_init());
    if (!easy) return base::fail_with(ClientError::io, "io: could not create a transfer");
    CURL* h = easy.get();

    Transfer t;
    t.request = &request;
    // Starts empty so that classify can see whether curl wrote a message.
    char error_buffer[CURL_ERROR_SIZE] = {};

    // curl keeps a pointer to this list and makes no copy, so the list must live until the
    // transfer has ended.
    HeaderList list;
    auto add_header = [&](const std::string& line) {
        // Appending to a list that is not empty returns the same head pointer. The old pointer is
        // therefore released before the reset, which would otherwise free the list it is about to
        // hold.
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next != nullptr) {
            (void)list.release();
            list.reset(next);
        }
    };
    for (const auto& header : request.headers) {
        // "Name;" sends a header with an empty value; "Name:" would remove it.
        add_header(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    add_header("Expect:"); // no 100-continue round trip for large bodies

    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are left to perform, which checks each target first.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its timeouts, which does not work well in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A proxy's answer to CONNECT would otherwise read as the head of the real answer.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body_bytes);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    // The two only work as a pair: curl gives up when the speed stays below the limit for that
    // many seconds, and reports it as a timeout.
    if (request.low_speed_bytes > 0 && request.low_speed_time.count() > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed_bytes));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
    }
    // Setting this option also makes curl decode the body; when it is left unset, the body arrives
    // as the server sent it.
    if (!request.accept_encoding.empty()) {
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING,
                         request.accept_encoding == "*" ? "" : request.accept_encoding.c_str());
    }
    if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // This replaces only the method word in the request; a body is added by the POST options
        // below.
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (body || method == "POST") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            // The size is given explicitly because curl would otherwise measure the data as a C
            // string and stop at a null byte. The data itself is not copied, so `body` must stay
            // unchanged during the transfer.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body ? body->data() : "");
        }
    }

    if (request.cancel) {
        // Progress reports are off by default, and without this on_progress would not be called.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    }

    // Set before the transfer because classify reads it to tell https from http after a timeout.
    t.response.effective_url = target;
    CURLcode code = request.cancel ? perform_cancellable(h) : curl_easy_perform(h);
    t.response.stopped = t.stopped;
    if (code == CURLE_ABORTED_BY_CALLBACK && request.cancel && request.cancel->load()) {
        Error e = Error::with_cause(ClientError::cancelled, "transfer cancelled");
        if (t.head_done) e.add_cause(HeadReceived{t.response.status, t.body_bytes});
        return base::fail(std::move(e));
    }
    // A stop requested by on_head or on_body reaches curl as a write error but is a normal result
    // here, with response.stopped set and whatever had arrived by then.
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.stopped)) return std::move(t.response);
    if (t.too_large) {
        Error e = Error::with_cause(ClientError::too_large,
                                    fmt::format("response body exceeds {}", base::counted(request.max_body.value_or(0), "byte", "bytes")));
        if (t.head_done) e.add_cause(HeadReceived{t.response.status, t.body_bytes});
        return base::fail(std::move(e));
    }
    return base::fail(classify(code, error_buffer, t, h));
}

} // namespace

// The name must be given in lower case. If a header occurs more than once the first one wins, and
// the view stays valid only while this response's headers are unchanged.
std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (h.name == name) return std::string_view(h.value);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Response::content_length() const {
    auto v = header("content-length");
    if (!v) return std::nullopt;
    std::string_view text = trim_ows(*v);
    // Nineteen digits are at most 9999999999999999999, which is below the 64-bit limit, so the
    // loop cannot overflow.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<Response> perform(const Request& request) {
    {
        // Refuse other schemes with our own parser first: curl's idea of a URL is looser.
        auto parsed = url::parse(request.url);
        if (!parsed) return base::fail_with(ClientError::bad_url, "invalid URL: " + parsed.error().full());
        if (parsed->scheme != "http" && parsed->scheme != "https")
            return base::fail_with(ClientError::refused_protocol, "unsupported protocol: " + parsed->scheme);
    }
    std::string target = request.url;
    std::string method = request.method;
    std::optional<std::string> body = request.body;
    for (unsigned redirects = 0;; ++redirects) {
        Response response = TRY(perform_once(request, target, method, body));
        // A redirect status is handed to the caller as it is when following is off or when there
        // is no Location to follow.
        if (request.redirects != Redirects::follow || !is_redirect_status(response.status) ||
            !response.header("location")) {
            response.redirects = redirects;
            return response;
        }
        // `redirects` counts those already followed: with a maximum of 5, the fifth is followed
        // and a sixth fails.
        if (redirects == request.max_redirects)
            return base::fail_with(ClientError::redirect, fmt::format("more than {}", base::counted(request.max_redirects, "redirect", "redirects")));
        auto base_url = url::parse(target);
        if (!base_url) return base::fail_with(ClientError::redirect, "redirect from an invalid URL");
        // A relative Location is resolved against the address of this hop, not the one first
        // requested.
        auto next = url::parse(*response.header("location"), &*base_url);
        if (!next) return base::fail_with(ClientError::redirect, "redirect Location is invalid: " + next.error().full());
        auto checked = feed::validate_url(next->href());
        if (!checked)
            return base::fail_with(ClientError::redirect, "redirect target is not usable: " + checked.error().full());
        target = std::move(*checked);
        // A POST answered with 301, 302 or 303 continues as a GET without a body, and 303 does the
        // same for other methods except HEAD. 307 and 308 keep method and body, and so does a PUT
        // answered with 302.
        if ((response.status == 301 || response.status == 302 || response.status == 303) && method == "POST") {
            method = "GET";
            body.reset();
        } else if (response.status == 303 && method != "HEAD") {
            method = "GET";
            body.reset();
        }
    }
}

Result<Response> get(std::string url, std::vector<Header> headers) {
    Request request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return perform(request);
}

} // namespace http
