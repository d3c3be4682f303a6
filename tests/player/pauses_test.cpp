/*
 * Checks how the silences of an audio file are found: ffmpeg's silencedetect filter writes its
 * findings to a temporary text file, which is read under a size limit and parsed into intervals.
 * The first tests feed the parsers and the reader with text and files made here. The last two run
 * a real search and a cancelled analysis thread, with TMPDIR pointing into a folder of their own
 * so that a file left behind would show.
 */
#include "player/pauses.hpp"

#include "support/bad_files.hpp"
#include "support/fifo_guard.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <unistd.h>
#include <thread>

namespace pauses = player::pauses;
using player::SilenceInterval;

TEST(Pauses, SilenceValue) {
    struct Case {
        const char* line;
        const char* key;
        // Nullopt covers a missing key, a key not followed directly by "=" or ":", and a value
        // that is empty or not finite. Text after the number, as in "2.25 x", is ignored.
        std::optional<double> value;
    } cases[] = {
        {"lavfi.silence_start=1.5", "silence_start", 1.5},
        {"lavfi.silence_end: 2.25 x", "silence_end", 2.25},
        {"lavfi.silence_end =2", "silence_end", std::nullopt},
        {"lavfi.silence_end=inf", "silence_end", std::nullopt},
        {"lavfi.silence_end=nan", "silence_end", std::nullopt},
        {"lavfi.silence_end=", "silence_end", std::nullopt},
        {"frame:12 pts:4", "silence_end", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pauses::silence_value(c.line, c.key), c.value) << c.line;
}

TEST(Pauses, ParseSilenceFile) {
    struct Case {
        const char* name;
        const char* text;
        // Starts and ends pair up in file order. In the first row 3 to 2.9 runs backwards and the
        // start at 4 has no end, so only 1.5 to 2.5 remains. A start before zero is raised to 0,
        // and a second end without a new start is ignored. An interval that begins inside the one
        // before it, such as 2 to 4 after 1 to 3, is dropped whole, not merged or cut.
        std::vector<SilenceInterval> out;
    } cases[] = {
        {"dropped pairs", "silence_start=1.5\nsilence_end=2.5\nsilence_start=3\nsilence_end=2.9\nsilence_start=4\n", {{1.5, 2.5}}},
        {"negative start", "silence_start=-0.02\r\nsilence_end=0.8\r\n", {{0, 0.8}}},
        {"two ends", "silence_start=1\nsilence_end=2\nsilence_end=3\n", {{1, 2}}},
        {"overlap dropped", "silence_start=1\nsilence_end=3\nsilence_start=2\nsilence_end=4\nsilence_start=5\nsilence_end=6", {{1, 3}, {5, 6}}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pauses::parse_silence_file(c.text), c.out) << c.name;
}

TEST(Pauses, TheSilenceFileIsReadOnlyFromASmallRegularFile) {
    // The file lies in the temporary folder, where anything may stand in its place.
    test_support::TempDir dir;
    const auto path = dir / "orbelwick-pauses-0.txt";
    const std::string named = fmt::format("read silence file {}: ", path.string());
    // ftruncate stretches the empty file to the wanted length without writing any data. The bytes
    // read back as zeros, which are valid UTF-8, so only the size decides whether the file is
    // taken.
    auto sparse = [&](std::uint64_t bytes) {
        std::filesystem::remove_all(path);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
        ::close(fd);
    };
    for (const auto& bad : test_support::bad_files) {
        SCOPED_TRACE(bad.name);
        test_support::place_bad_file(path, bad.kind);
        // Opening a FIFO for reading normally blocks until a writer comes, which would hang the
        // test. A true result from disarm() below counts as having waited.
        test_support::FifoGuard guard(path);
        auto read = pauses::read_silence_file(path);
        EXPECT_FALSE(guard.disarm()) << "waited on the FIFO";
        ASSERT_FALSE(read);
        std::string expected;
        switch (bad.kind) {
        case test_support::BadFile::Fifo: expected = named + "not a regular file"; break;
        case test_support::BadFile::Folder: expected = named + "Is a directory"; break;
        case test_support::BadFile::Huge: expected = named + "larger than 64 MiB"; break;
        // The one message without the path: it is about the text that was read, not about the
        // file.
        case test_support::BadFile::RandomBytes: expected = "silence file is not valid UTF-8 at byte 0"; break;
        }
        EXPECT_EQ(read.error().full(), expected);
    }

    // The longest analysis fits; one byte more is refused.
    sparse(pauses::max_silence_file_bytes);
    auto at_cap = pauses::read_silence_file(path);
    ASSERT_TRUE(at_cap) << at_cap.error().full();
    EXPECT_EQ(at_cap->size(), pauses::max_silence_file_bytes);
    sparse(pauses::max_silence_file_bytes + 1);
    auto past_cap = pauses::read_silence_file(path);
    ASSERT_FALSE(past_cap);
    EXPECT_EQ(past_cap.error().full(), named + "larger than 64 MiB");

    std::filesystem::remove_all(path);
    // The frame line carries no silence key, so the parser has to pass over it and find only the
    // pair.
    test_support::write_file(path, "frame:68 pts:69632 pts_time:1.57\nlavfi.silence_start=1\nlavfi.silence_end=2\n");
    auto text = pauses::read_silence_file(path);
    ASSERT_TRUE(text) << text.error().full();
    EXPECT_EQ(pauses::parse_silence_file(*text), (std::vector<SilenceInterval>{{1, 2}}));
}

TEST(Pauses, EscapingAndFilterOption) {
    EXPECT_EQ(pauses::escape_filter_text("a b:c'd", pauses::level1_specials), "a\\ b\\:c\\'d");
    EXPECT_EQ(pauses::escape_filter_text("x[1],y;\\", pauses::level2_specials), "x\\[1\\]\\,y\\;\\\\");
    // Whitespace is escaped even with an empty list of specials. The no-break space is two bytes,
    // C2 A0, and gets one backslash in front of both. The literal is split because "b" would
    // otherwise be read as part of the hex escape.
    EXPECT_EQ(pauses::escape_filter_text("a\xC2\xA0" "b", ""), "a\\\xC2\xA0" "b");
    std::string option = pauses::filter_option("/tmp/p.txt");
    std::string graph = "silencedetect=n=-50dB:d=0.6,ametadata=mode=print:file=/tmp/p.txt";
    // The number between the percent signs is the length of the graph in bytes, mpv's quoting by
    // count, so the commas, colons and equals signs inside the graph need no quoting at this
    // level.
    EXPECT_EQ(option, "lavfi=graph=%" + std::to_string(graph.size()) + "%" + graph);
}

namespace {
// A tone, 1.5 s of silence, a tone: made with ffmpeg for the test.
std::filesystem::path make_tone_silence_tone(const std::filesystem::path& dir) {
    auto path = dir / "tone-silence-tone.wav";
    // The expression is 0 from 1 s to 2.5 s and a 440 Hz tone at half amplitude for the rest of
    // the 3.5 s. The gap of 1.5 s is well over the 0.6 s that the filter asks for.
    std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i \"aevalsrc='if(between(t,1,2.5),0,0.5*sin(440*2*PI*t))':s=22050:d=3.5\" '" +
                      path.string() + "'";
    // An empty path tells the caller that ffmpeg could not be run or failed.
    if (std::system(cmd.c_str()) != 0) return {};
    return path;
}
} // namespace

TEST(Pauses, FindsTheSilenceOfARealFile) {
    // The silence file lands in the temporary folder; give it a name that needs escaping.
    test_support::TempDir dir;
    auto tmp = dir.path() / "it's a, [tmp]; dir:x";
    std::filesystem::create_directories(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    auto media = make_tone_silence_tone(dir.path());
    ASSERT_FALSE(media.empty()) << "ffmpeg could not make the test audio";
    std::atomic<bool> cancel{false};
    auto found = pauses::find_silences(media.string(), cancel);
    unsetenv("TMPDIR");
    ASSERT_TRUE(found) << found.error().full();
    ASSERT_EQ(found->size(), 1u);
    // The ends may lie up to 50 ms away from the times set in the generated tone.
    EXPECT_NEAR((*found)[0].start, 1.0, 0.05);
    EXPECT_NEAR((*found)[0].end, 2.5, 0.05);
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the silence file was left behind";
}

TEST(Pauses, CancelEndsQuicklyAndLeavesNoFile) {
    test_support::TempDir dir;
    setenv("TMPDIR", dir.c_str(), 1);
    auto [tx, rx] = base::make_channel<player::AnalysisResult>();
    // The cancel flag is already true when the thread starts. The media file does not exist
    // either, but the failure reported must be the cancellation.
    player::AnalysisJob job{tx, {"/nonexistent/never.mp3", 0, 0}, std::make_shared<std::atomic<bool>>(true)};
    auto start = std::chrono::steady_clock::now();
    std::thread t(pauses::analysis_thread, job);
    player::AnalysisResult result;
    ASSERT_EQ(rx.recv_timeout(result, std::chrono::seconds(5)), base::RecvStatus::Value);
    t.join();
    unsetenv("TMPDIR");
    // Taken after the join, so the limit covers the end of the thread and not just the arrival of
    // its result.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(result.intervals);
    EXPECT_EQ(result.failure, "analysis cancelled");
    // The result carries the job's key back, so a receiver can tell which file it belongs to.
    EXPECT_EQ(result.key.path, "/nonexistent/never.mp3");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
