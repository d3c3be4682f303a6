/*
 * Runs whole downloads against a scripted local HTTP server and judges them by three things: the
 * returned path or error, the files left in the media folder, and the requests the server
 * recorded. Tests of resuming first plant a part and its record, then call download_episode and
 * look at the Range and If-Range headers it sent. A part that cannot be continued leads to one
 * fresh request without a range, so request counts matter as much as the final bytes. The last
 * tests drive the partial writer directly to reach its size bounds.
 */
#include "core/downloads/resume.hpp"
#include "core/downloads/transfer.hpp"
#include "net/address.hpp"
#include "net/http.hpp"
#include "support/file_size_limit.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::HttpReply;
using test_support::HttpRequest;
using test_support::ScriptedServer;

// The quotes belong to the header value, so they are stored, sent and compared with it.
const std::string strong_etag = "\"v1\"";
const std::string date = "Tue, 15 Nov 1994 08:12:31 GMT";

// Makes repeatable bytes in which neighbours differ: 7, 138, 13 and so on. The pattern repeats
// after 256 bytes, so a resume at a wrong offset shows up in the comparison unless the shift is a
// multiple of 256, and then the file length still gives it away.
std::string audio_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return s;
}

// A file server that honours Range with If-Range the way an origin does: a matching validator
// gives 206 with the rest, anything else the whole file.
struct AudioServer {
    ScriptedServer server;
    std::string body = audio_bytes(300'000);
    // The handler reads these fields when a request arrives, so a test may change them after
    // construction and before the download.
    std::optional<std::string> etag = strong_etag;
    std::optional<std::string> last_modified = date;

    AudioServer() {
        // The handler holds this object's address, so an AudioServer must stay where it was built
        // and not be copied or moved.
        server.on("/ep.mp3", [this](const HttpRequest& r) { return answer(r); });
    }
    std::string url() const { return server.url("/ep.mp3"); }

    HttpReply answer(const HttpRequest& r) {
        HttpReply reply;
        if (etag) reply.headers.push_back({"ETag", *etag});
        if (last_modified) reply.headers.push_back({"Last-Modified", *last_modified});
        auto range = r.header("range");
        auto if_range = r.header("if-range");
        // An empty optional compares unequal to any string, so a validator the test has cleared
        // cannot match by accident.
        const bool validator_matches = if_range && (*if_range == etag || *if_range == last_modified);
        if (range && validator_matches && range->starts_with("bytes=")) {
            // Parsing stops at the dash: "bytes=120000-" gives 120000. An end position after the
            // dash would be ignored.
            const std::uint64_t from = std::stoull(range->substr(6));
            // A start equal to the size is already past the last byte, so 300000 of 300000 gives
            // 416. The validator headers collected above are not sent with it.
            if (from >= body.size()) return HttpReply::status_only(416);
            reply.status = 206;
            // The end is inclusive: a start of 120000 gives "bytes 120000-299999/300000".
            reply.headers.push_back(
                {"Content-Range", fmt::format("bytes {}-{}/{}", from, body.size() - 1, body.size())});
            reply.body = body.substr(from);
            return reply;
        }
        reply.body = body;
        return reply;
    }
};

// The folder setup of one test; the temporary directory has to be declared first because the media
// path is built from it.
struct Media {
    test_support::TempDir dir;
    fs::path media = dir / "media";
    // The result is dereferenced directly, so the address must be one that download_paths accepts.
    // The names depend on the address as well as on the id, so tests must pass the same address
    // here as to the download.
    downloads::DownloadPaths paths(const std::string& url) { return *downloads::download_paths(media, "ep", url); }
    // Leaves a partial file as an interrupted transfer would.
    void leave_partial(const std::string& url, const std::string& bytes, resume::Metadata meta) {
        auto p = paths(url);
        test_support::write_file(p.part_path, bytes);
        // A failed ASSERT returns from this helper alone, which also requires it to return void;
        // the calling test carries on.
        ASSERT_TRUE(resume::write_metadata(p.metadata_path, meta));
    }
};

// The baseline: one plain request, the finished file in place, and no part, record or lock left
// over.
TEST(DownloadTransfer, FreshDownloadPublishesTheFileAndProgress) {
    AudioServer audio;
    Media m;
    auto progress = std::make_shared<downloads::DownloadProgressMap>();
    auto path = downloads::download_episode(m.media, "ep", audio.url(), downloads::ProgressTarget{progress, "ep"});
    ASSERT_TRUE(path) << path.error().full();
    const auto p = m.paths(audio.url());
    EXPECT_EQ(*path, p.final_path);
    EXPECT_TRUE(test_support::read_file(*path) == audio.body);
    EXPECT_FALSE(fs::exists(p.part_path));
    EXPECT_FALSE(fs::exists(p.metadata_path));
    EXPECT_FALSE(fs::exists(p.lock_path)) << "the lock file goes with the transfer";
    // At the end both the bytes received and the total equal the body size of 300000.
    EXPECT_EQ(progress->get("ep"), (downloads::DownloadProgress{audio.body.size(), audio.body.size()}));

    auto reqs = audio.server.requests_for("/ep.mp3");
    ASSERT_EQ(reqs.size(), 1u);
    // Compressed bodies are refused, as RefusedAnswers shows, so the request has to ask for the
    // plain bytes.
    EXPECT_EQ(reqs[0].header("accept-encoding"), "identity");
    EXPECT_EQ(reqs[0].header("user-agent"), feed::user_agent());
    // With nothing held, a range or a condition would make no sense and could turn a plain answer
    // into a partial one.
    EXPECT_EQ(reqs[0].header("range"), std::nullopt);
    EXPECT_EQ(reqs[0].header("if-range"), std::nullopt);
}

// The If-Range value follows the same choice as if_range_validator: a strong ETag first, then the
// date.
TEST(DownloadTransfer, ResumesWithTheStrongestValidator) {
    struct Case {
        const char* name;
        std::optional<std::string> etag;          // what the server and the stored metadata hold
        std::optional<std::string> last_modified;
        std::string if_range;
    };
    const Case cases[] = {
        {"strong etag", strong_etag, date, strong_etag},
        {"weak etag uses last-modified", "W/\"v1\"", date, date},
        {"last-modified only", std::nullopt, date, date},
    };
    for (const auto& c : cases) {
        // A new server and folder for each case keep the expected request count at exactly one.
        AudioServer audio;
        audio.etag = c.etag;
        audio.last_modified = c.last_modified;
        Media m;
        const std::size_t held = 120'000;
        // The planted bytes are a true prefix of the body, so the result matches just when the
        // remaining 180000 bytes are appended at the right place.
        m.leave_partial(audio.url(), audio.body.substr(0, held), {audio.url(), c.etag, c.last_modified, audio.body.size()});
        auto path = downloads::download_episode(m.media, "ep", audio.url(), std::nullopt);
        ASSERT_TRUE(path) << c.name << ": " << path.error().full();
        EXPECT_TRUE(test_support::read_file(*path) == audio.body) << c.name;
        auto reqs = audio.server.requests_for("/ep.mp3");
        ASSERT_EQ(reqs.size(), 1u) << c.name;
        EXPECT_EQ(reqs[0].header("range"), fmt::format("bytes={}-", held)) << c.name;
        EXPECT_EQ(reqs[0].header("if-range"), c.if_range) << c.name;
    }
}

// When nothing can be written, the earlier progress must survive: the old part and record stay as
// they were, and no temporary or lock file remains.
TEST(DownloadTransfer, AFullDiskLeavesOnlyThePartialAndItsMetadata) {
    AudioServer audio;
    Media m;
    const std::string held = audio.body.substr(0, 120'000);
    const resume::Metadata stored{audio.url(), strong_etag, date, audio.body.size()};
    m.leave_partial(audio.url(), held, stored);
    const auto p = m.paths(audio.url());
    // Declared outside the block so that the result outlives the limit, which has to be lifted
    // before the checks below.
    Result<fs::path> path;
    {
        test_support::FileSizeLimit full_disk(0); // no write finds room any more
        path = downloads::download_episode(m.media, "ep", audio.url(), std::nullopt);
    }
    ASSERT_FALSE(path);
    // The write that fails is the one for the record's temporary file. The audio part is therefore
    // still untouched, and the old record has not been replaced.
    EXPECT_EQ(path.error().full(), fmt::format("write {}: File too large", (m.media / ".ep.mp3.resume.tmp").string()));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m.media)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".ep.mp3.part", ".ep.mp3.resume.json"}));
    EXPECT_TRUE(test_support::read_file(p.part_path) == held);
    EXPECT_EQ(resume::read_metadata(p.metadata_path), stored) << "still resumable once there is room";
}

// Here the stored record alone shows that resuming is impossible, so the first and single request
// already goes out without a range.
TEST(DownloadTransfer, UnresumablePartialsStartOver) {
    struct Case {
        const char* name;
        resume::Metadata meta;
        std::size_t held;
    };
    AudioServer audio;
    const std::string url = audio.url();
    // A weak ETag without a date leaves no validator, a different query makes a different address,
    // and 1000 held bytes cannot belong to a file of 500.
    const Case cases[] = {
        {"no validator at all", {url, "W/\"weak\"", std::nullopt, std::nullopt}, 1000},
        {"another address", {url + "?v=2", strong_etag, std::nullopt, std::nullopt}, 1000},
        {"longer than the stored total", {url, strong_etag, std::nullopt, 500}, 1000},
    };
    for (const auto& c : cases) {
        Media m;
        // The filler does not occur at the start of the real body, so any old bytes that were kept
        // would spoil the comparison.
        m.leave_partial(url, std::string(c.held, 'x'), c.meta);
        // The server is shared by all cases, so each case counts the requests made since this
        // point.
        const auto before = audio.server.requests_for("/ep.mp3").size();
        auto path = downloads::download_episode(m.media, "ep", url, std::nullopt);
        ASSERT_TRUE(path) << c.name << ": " << path.error().full();
        EXPECT_TRUE(test_support::read_file(*path) == audio.body) << c.name;
        auto reqs = audio.server.requests_for("/ep.mp3");
        ASSERT_EQ(reqs.size(), before + 1) << c.name;
        EXPECT_EQ(reqs.back().header("range"), std::nullopt) << c.name;
    }
}

// The record looks resumable, but the server's answer to the range request does not fit. The part
// is then dropped and the file is fetched once more from the start.
TEST(DownloadTransfer, ChangedValidatorOrBadRangeRestartsOnce) {
    struct Case {
        const char* name;
        std::function<HttpReply(const HttpRequest&, const std::string& body)> ranged; // reply to a range request
    };
    const Case cases[] = {
        {"validator changed",
         [](const HttpRequest&, const std::string& body) {
             HttpReply r;
             r.status = 206;
             // The range is correct for 1000 held bytes, 1000-49999 of 50000, so the changed ETag
             // is the one thing that can cause the restart.
             r.headers = {{"ETag", "\"v2\""}, {"Content-Range", fmt::format("bytes 1000-{}/{}", body.size() - 1, body.size())}};
             r.body = body.substr(1000);
             return r;
         }},
        {"range starts elsewhere",
         [](const HttpRequest&, const std::string& body) {
             HttpReply r;
             r.status = 206;
             // The server sends the whole file marked as partial. Appending it to the 1000 held
             // bytes would corrupt the result, so the start has to be compared with what is held.
             r.headers = {{"Content-Range", fmt::format("bytes 0-{}/{}", body.size() - 1, body.size())}};
             r.body = body;
             return r;
         }},
        {"no content-range",
         [](const HttpRequest&, const std::string& body) {
             HttpReply r;
             r.status = 206;
             // The body is what was asked for, but without Content-Range its position is unproven
             // and it must not be appended.
             r.body = body.substr(1000);
             return r;
         }},
        {"unparsable content-range",
         [](const HttpRequest&, const std::string& body) {
             HttpReply r;
             r.status = 206;
             // The start matches the held count, yet the end and total are not numbers, so the
             // answer as a whole is rejected.
             r.headers = {{"Content-Range", "bytes 1000-*/*"}};
             r.body = body.substr(1000);
             return r;
         }},
        {"416", [](const HttpRequest&, const std::string&) { return HttpReply::status_only(416); }},
    };
    for (const auto& c : cases) {
        ScriptedServer server;
        const std::string body = audio_bytes(50'000);
        server.on("/ep.mp3", [&](const HttpRequest& r) {
            // Requests with a range get the bad answer and those without get the full file, so the
            // download succeeds only by dropping the range.
            if (r.header("range")) return c.ranged(r, body);
            HttpReply full;
            // The fresh answer carries another ETag than the stored record, which must not count
            // as a change once the old record is discarded.
            full.headers = {{"ETag", "\"v2\""}};
            full.body = body;
            return full;
        });
        Media m;
        const std::string url = server.url("/ep.mp3");
        m.leave_partial(url, std::string(1000, 'x'), {url, strong_etag, std::nullopt, body.size()});
        auto path = downloads::download_episode(m.media, "ep", url, std::nullopt);
        ASSERT_TRUE(path) << c.name << ": " << path.error().full();
        EXPECT_TRUE(test_support::read_file(*path) == body) << c.name;
        auto reqs = server.requests_for("/ep.mp3");
        // Exactly two requests: the ranged attempt and the restart.
        ASSERT_EQ(reqs.size(), 2u) << c.name;
        EXPECT_TRUE(reqs[0].header("range")) << c.name;
        EXPECT_FALSE(reqs[1].header("range")) << c.name;
    }
}

TEST(DownloadTransfer, APartAsLongAsItsTotalIsPublishedWithoutARequest) {
    // A transfer cut off after its last byte but before the rename: nothing is left to fetch,
    // and a Range from the end would only earn a 416 and a download from zero.
    AudioServer audio;
    Media m;
    // Held and total are both 300000, which is what lets the part be published as it stands.
    m.leave_partial(audio.url(), audio.body, {audio.url(), strong_etag, date, audio.body.size()});
    auto progress = std::make_shared<downloads::DownloadProgressMap>();
    auto path = downloads::download_episode(m.media, "ep", audio.url(), downloads::ProgressTarget{progress, "ep"});
    ASSERT_TRUE(path) << path.error().full();
    EXPECT_TRUE(test_support::read_file(*path) == audio.body);
    EXPECT_TRUE(audio.server.requests_for("/ep.mp3").empty());
    const auto p = m.paths(audio.url());
    EXPECT_FALSE(fs::exists(p.part_path));
    EXPECT_FALSE(fs::exists(p.metadata_path));
    // Progress has to read as complete even though no byte was transferred in this run.
    EXPECT_EQ(progress->get("ep"), (downloads::DownloadProgress{audio.body.size(), audio.body.size()}));

    // Without a known total the length proves nothing: the rest is asked for.
    Media unknown;
    // The request asks for bytes from 300000 on, which the server answers with 416, and the
    // restart then fetches all of it. The first half of this test made no requests, so the count
    // below is two.
    unknown.leave_partial(audio.url(), audio.body, {audio.url(), strong_etag, date, std::nullopt});
    auto asked = downloads::download_episode(unknown.media, "ep", audio.url(), std::nullopt);
    ASSERT_TRUE(asked) << asked.error().full();
    EXPECT_TRUE(test_support::read_file(*asked) == audio.body);
    EXPECT_EQ(audio.server.requests_for("/ep.mp3").size(), 2u) << "416 for the range, then the whole file";
}

// The restart happens once; without that limit, a server that answers every request with 206 would
// keep the download looping.
TEST(DownloadTransfer, ASecondBadAnswerAfterTheRestartFails) {
    ScriptedServer server;
    server.on("/ep.mp3", [](const HttpRequest&) {
        HttpReply r;
        r.status = 206;
        r.headers = {{"Content-Range", "bytes 0-9/10"}};
        r.body = "0123456789";
        return r;
    });
    Media m;
    const std::string url = server.url("/ep.mp3");
    // Five bytes are held but the answer starts at 0, so the first reply forces a restart. The
    // second request has no range, and a 206 to it is refused even though its ten bytes are the
    // complete file.
    m.leave_partial(url, "xxxxx", {url, strong_etag, std::nullopt, 10});
    auto path = downloads::download_episode(m.media, "ep", url, std::nullopt);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().full(), "unexpected partial response without a range request");
    EXPECT_EQ(server.requests_for("/ep.mp3").size(), 2u);
}

// Answers to a plain request that must end the download at once, leaving neither a finished file
// nor a resume record.
TEST(DownloadTransfer, RefusedAnswers) {
    struct Case {
        const char* name;
        HttpReply reply;
        const char* error;
    };
    // The default body is valid audio as far as the download can tell, so a refusal comes from the
    // headers or status set by the case.
    auto with = [](std::vector<std::pair<std::string, std::string>> headers, std::string body = "abc") {
        HttpReply r;
        r.headers = std::move(headers);
        r.body = std::move(body);
        return r;
    };
    HttpReply huge = with({});
    // The declared length is one byte above 2147483648. The body is emptied, so the refusal has to
    // come from the header and no large transfer is needed.
    huge.content_length = 2147483649ULL;
    huge.body.clear();
    HttpReply empty = with({}, "");
    HttpReply partial_unasked = with({{"Content-Range", "bytes 0-2/3"}});
    partial_unasked.status = 206;
    // The encoding name is compared by exact case, so "Identity" is refused. A 416 leads to a
    // restart just when a range was sent, and a redirect without a target is reported as a plain
    // status. Zero length and excess length share one message.
    const Case cases[] = {
        {"gzip", with({{"Content-Encoding", "gzip"}}), "encoded audio responses cannot be safely resumed"},
        {"capital Identity", with({{"Content-Encoding", "Identity"}}), "encoded audio responses cannot be safely resumed"},
        {"not found", HttpReply::status_only(404), "audio server returned HTTP 404"},
        {"server error", HttpReply::status_only(503), "audio server returned HTTP 503"},
        {"416 without a range", HttpReply::status_only(416), "audio server returned HTTP 416"},
        {"redirect without location", HttpReply::status_only(302), "audio server returned HTTP 302"},
        {"above 2 GiB", huge, "empty audio or enclosure exceeds 2 GiB limit"},
        {"empty", empty, "empty audio or enclosure exceeds 2 GiB limit"},
        {"206 unasked", partial_unasked, "unexpected partial response without a range request"},
    };
    for (const auto& c : cases) {
        ScriptedServer server;
        server.on("/ep.mp3", c.reply);
        Media m;
        auto path = downloads::download_episode(m.media, "ep", server.url("/ep.mp3"), std::nullopt);
        ASSERT_FALSE(path) << c.name;
        EXPECT_EQ(path.error().full(), c.error) << c.name;
        const auto p = m.paths(server.url("/ep.mp3"));
        EXPECT_FALSE(fs::exists(p.final_path)) << c.name;
        EXPECT_FALSE(fs::exists(p.metadata_path)) << c.name << ": nothing was accepted";
    }
}

// A connection lost midway must leave a part and a record from which the next call continues.
TEST(DownloadTransfer, InterruptedTransferResumesWhereItStopped) {
    AudioServer audio;
    HttpReply cut;
    cut.headers = {{"ETag", strong_etag}};
    cut.body = audio.body;
    // The connection is reset after 100000 of 300000 bytes.
    cut.reset_after = 100'000;
    bool first = true;
    audio.server.on("/ep.mp3", [&](const HttpRequest& r) {
        // The exchange yields true once, so the first request is cut off and later ones get the
        // normal, range-aware answer.
        if (std::exchange(first, false)) return cut;
        return audio.answer(r);
    });
    Media m;
    auto failed = downloads::download_episode(m.media, "ep", audio.url(), std::nullopt);
    ASSERT_FALSE(failed);
    // The outermost message is compared alone, because the underlying network error can differ
    // from run to run.
    EXPECT_EQ(failed.error().chain().front(), "read episode audio") << failed.error().full();
    const auto p = m.paths(audio.url());
    // The size is measured rather than assumed: a reset can discard bytes that were sent but not
    // yet read, so anything from 1 to 100000 is valid.
    const auto held = fs::file_size(p.part_path);
    EXPECT_GT(held, 0u);
    EXPECT_LE(held, 100'000u);
    EXPECT_FALSE(fs::exists(p.lock_path)) << "a failed transfer leaves its part, not its lock file";
    auto meta = resume::read_metadata(p.metadata_path);
    ASSERT_TRUE(meta);
    // The record is there although the body failed, so it does not depend on the transfer
    // finishing. The ETag equals the one AudioServer sends, which lets the second request be
    // answered with 206.
    EXPECT_EQ(meta->etag, strong_etag);
    EXPECT_EQ(meta->total, audio.body.size());

    auto path = downloads::download_episode(m.media, "ep", audio.url(), std::nullopt);
    ASSERT_TRUE(path) << path.error().full();
    EXPECT_TRUE(test_support::read_file(*path) == audio.body);
    auto reqs = audio.server.requests_for("/ep.mp3");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].header("range"), fmt::format("bytes={}-", held));
}

// The server promises 5000 bytes and delivers 1000. Ending early is an error, but all the bytes
// that arrived stay available for a later resume.
TEST(DownloadTransfer, TruncatedBodyKeepsTheResumablePart) {
    ScriptedServer server;
    HttpReply lying;
    lying.headers = {{"ETag", strong_etag}};
    lying.body = audio_bytes(1000);
    lying.content_length = 5000;
    server.on("/ep.mp3", lying);
    Media m;
    auto path = downloads::download_episode(m.media, "ep", server.url("/ep.mp3"), std::nullopt);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().chain().front(), "read episode audio") << path.error().full();
    const auto p = m.paths(server.url("/ep.mp3"));
    EXPECT_TRUE(test_support::read_file(p.part_path) == lying.body);
    EXPECT_TRUE(resume::read_metadata(p.metadata_path));
}

// With no declared length, the close of the connection is the normal end of the body and must not
// be taken for truncation.
TEST(DownloadTransfer, CloseDelimitedBodyWithoutLength) {
    ScriptedServer server;
    HttpReply r;
    r.body = audio_bytes(20'000);
    r.close_delimited = true;
    server.on("/ep.mp3", r);
    Media m;
    auto path = downloads::download_episode(m.media, "ep", server.url("/ep.mp3"), std::nullopt);
    ASSERT_TRUE(path) << path.error().full();
    EXPECT_TRUE(test_support::read_file(*path) == r.body);
}

// Following a redirect to another scheme would let a server point the download at local files or
// other protocols, so such a hop ends in a redirect error.
TEST(DownloadTransfer, RedirectsStayOnHttp) {
    AudioServer audio;
    // The target is a bare path, so it has to be resolved against the address of the first
    // request.
    audio.server.on("/moved", HttpReply::redirect(302, "/ep.mp3"));
    audio.server.on("/to-file", HttpReply::redirect(302, "file:///etc/passwd"));
    audio.server.on("/to-ftp", HttpReply::redirect(301, "ftp://127.0.0.1/ep.mp3"));
    Media m;
    auto path = downloads::download_episode(m.media, "ep", audio.server.url("/moved"), std::nullopt);
    ASSERT_TRUE(path) << path.error().full();
    EXPECT_TRUE(test_support::read_file(*path) == audio.body);
    for (const char* hop : {"/to-file", "/to-ftp"}) {
        // Another id keeps these refused downloads apart from the file already published as "ep".
        auto refused = downloads::download_episode(m.media, "other", audio.server.url(hop), std::nullopt);
        ASSERT_FALSE(refused) << hop;
        EXPECT_EQ(refused.error().message(), "request episode audio") << hop;
        // The typed cause is searched for inside the error, behind the general message checked
        // above.
        EXPECT_EQ(*refused.error().find<http::ClientError>(), http::ClientError::redirect) << hop;
    }
}

// The lock is taken before any network traffic, and a busy lock is reported at once instead of
// being waited for.
TEST(DownloadTransfer, ASecondTransferOfTheSameFileIsRefused) {
    AudioServer audio;
    Media m;
    const auto p = m.paths(audio.url());
    int fd = ::open(p.lock_path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // A flock belongs to the open file description, not to the process, so this descriptor blocks
    // the download even though both run in the same process.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    auto path = downloads::download_episode(m.media, "ep", audio.url(), std::nullopt);
    ::close(fd);
    // The descriptor is closed before the checks, since a failed ASSERT would return and leave it
    // open.
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().full(),
              "this episode is already being downloaded: lock acquisition failed because the operation would block");
    EXPECT_TRUE(audio.server.requests().empty());
    EXPECT_TRUE(fs::exists(p.lock_path)) << "the refused transfer leaves the holder's lock file alone";
}

// What counts is whether the lock is held, not whether its file exists.
TEST(DownloadTransfer, ALockFileLeftBehindOrRemovedByItsHolderDoesNotStandInTheWay) {
    AudioServer audio;
    Media m;
    const auto p = m.paths(audio.url());
    // Left by a transfer that was killed: on disk, held by nobody.
    fs::create_directories(m.media);
    test_support::write_file(p.lock_path, "");
    auto path = downloads::download_episode(m.media, "ep", audio.url(), std::nullopt);
    ASSERT_TRUE(path) << path.error().full();
    EXPECT_FALSE(fs::exists(p.lock_path));

    // A holder that removed its file and has not yet let go holds a file no longer in the
    // folder; a new transfer locks a file of its own.
    fs::remove(*path);
    int fd = ::open(p.lock_path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // The removed file lives on, still locked, as long as the descriptor is open. A new file at
    // the same path is a different one, so the download can lock it while the old lock is held.
    ASSERT_EQ(::unlink(p.lock_path.c_str()), 0);
    path = downloads::download_episode(m.media, "ep", audio.url(), std::nullopt);
    ::close(fd);
    ASSERT_TRUE(path) << path.error().full();
    EXPECT_FALSE(fs::exists(p.lock_path));
}

// Neither call reaches a server: the second one reports the id rather than a failed connection, so
// the id is checked before the request. An id of blanks alone counts as empty.
TEST(DownloadTransfer, ChecksTheAddressAndTheId) {
    Media m;
    auto bad = downloads::download_episode(m.media, "ep", "ftp://h.example/a.mp3", std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().full(), "only HTTP and HTTPS feed/media URLs are supported");
    auto blank = downloads::download_episode(m.media, " \t", "http://127.0.0.1:9/a.mp3", std::nullopt);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().full(), "episode ID must not be empty");
}

// The blocks share one part file and run in order: each closes its writer before the next one
// opens, and some rely on the bytes left by the block before.
TEST(DownloadPartialWriter, BoundsAndTruncation) {
    Media m;
    const auto p = m.paths("https://h.example/ep.mp3");
    {
        auto w = downloads::PartialWriter::open(p, 0, 10, std::nullopt);
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->write("0123456789"));
        // Ten bytes fill the declared total exactly, so the eleventh is the first to be refused.
        auto over = w->write("x");
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().full(), "audio exceeds declared size or 2 GiB limit");
    }
    {
        // Opening at 0 empties the part. Without that, the five new bytes would sit over the ten
        // old ones and the file check below would see all ten.
        auto w = downloads::PartialWriter::open(p, 0, 10, std::nullopt);
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->write("01234"));
        auto done = w->finish({});
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().full(), "audio truncated (5 bytes retained)");
        // The error leaves the part in place, and its bytes are already readable while the writer
        // still exists.
        EXPECT_EQ(test_support::read_file(p.part_path), "01234");
    }
    {
        // The caller states how many bytes it believes are held. If the file disagrees, writing
        // would start at the wrong place, so opening fails.
        auto w = downloads::PartialWriter::open(p, 3, std::nullopt, std::nullopt);
        ASSERT_FALSE(w) << "the part holds 5 bytes, not 3";
        EXPECT_EQ(w.error().full(), "partial download changed while opening");
    }
    {
        auto w = downloads::PartialWriter::open(p, 0, std::nullopt, std::nullopt);
        ASSERT_TRUE(w);
        // Even with no known total, an empty result does not count as a finished download.
        auto done = w->finish({});
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().full(), "audio truncated (0 bytes retained)");
    }
    {
        auto w = downloads::PartialWriter::open(p, 0, 10, std::nullopt);
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->write("0"));
        auto done = w->finish({});
        ASSERT_FALSE(done);
        // The message uses the singular for exactly one byte.
        EXPECT_EQ(done.error().full(), "audio truncated (1 byte retained)");
    }
}

TEST(DownloadPartialWriter, TwoGibibytesIsTheLastByteAllowed) {
    Media m;
    const auto p = m.paths("https://h.example/ep.mp3");
    // A sparse part just short of the bound costs no disk space.
    const std::uint64_t almost = resume::MAX_DOWNLOAD_BYTES - 1;
    test_support::write_file(p.part_path, "");
    fs::resize_file(p.part_path, almost);
    // No total is given, so the general bound is the one limit in force.
    auto w = downloads::PartialWriter::open(p, almost, std::nullopt, std::nullopt);
    ASSERT_TRUE(w) << w.error().full();
    // Two bytes would end at 2147483649, one past the bound. The write is refused as a whole
    // rather than cut down to the byte that would fit.
    auto over = w->write("ab");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().full(), "audio exceeds declared size or 2 GiB limit");
    EXPECT_EQ(fs::file_size(p.part_path), almost) << "the refused bytes are not written";
    // A refused write does not spoil the writer: one more byte fits and brings the count exactly
    // to the bound.
    ASSERT_TRUE(w->write("a"));
    EXPECT_EQ(w->downloaded(), resume::MAX_DOWNLOAD_BYTES);
}

// The address and ETag are valid and the total is unknown, so the size of the part is the one
// reason to start over.
TEST(DownloadTransfer, APartAboveTwoGibibytesIsDiscarded) {
    AudioServer audio;
    Media m;
    const auto p = m.paths(audio.url());
    test_support::write_file(p.part_path, "");
    // Extending the file leaves a hole, so the oversized part takes almost no disk space.
    fs::resize_file(p.part_path, resume::MAX_DOWNLOAD_BYTES + 1);
    ASSERT_TRUE(resume::write_metadata(p.metadata_path, {audio.url(), strong_etag, std::nullopt, std::nullopt}));
    auto path = downloads::download_episode(m.media, "ep", audio.url(), std::nullopt);
    ASSERT_TRUE(path) << path.error().full();
    // The old part must be gone and not merely overwritten at the front, or the published file
    // would still exceed 2 GiB.
    EXPECT_EQ(fs::file_size(*path), audio.body.size());
    EXPECT_EQ(audio.server.requests_for("/ep.mp3").at(0).header("range"), std::nullopt);
}

} // namespace
