// Real feeds from another podcast client's test suite (tests/data/feeds-podcastparser, ISC)
// and the Podcasting 2.0 namespace's example feed (tests/data/feeds-podcastnamespace, CC0).
// Every feed must parse or fail with one of our messages. Where both readings define a field
// the same way, ours must match that client's expected reading (its .json files); known
// differences of definition are listed below, so that any new disagreement fails.

#include "feed/feed.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <variant>

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;

// Just enough JSON for the expectation files: objects, arrays, strings, numbers, literals.
struct Json {
    // Null comes first, so a default-built Json is null; the object reader relies on that when it
    // creates a map entry before assigning it.
    std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>, std::map<std::string, Json>> v;
    // Gives null both for a missing key and for a value that is no object, so callers need one
    // check. The pointer refers into this tree and lasts only as long as it does.
    const Json* get(const std::string& key) const {
        auto* m = std::get_if<std::map<std::string, Json>>(&v);
        if (!m) return nullptr;
        auto it = m->find(key);
        return it == m->end() ? nullptr : &it->second;
    }
    // This and the next two accessors give null when the value has another type, so a wrongly
    // typed field is skipped like a missing one.
    const std::string* str() const { return std::get_if<std::string>(&v); }
    const double* num() const { return std::get_if<double>(&v); }
    const std::vector<Json>* arr() const { return std::get_if<std::vector<Json>>(&v); }
};

// A recursive reader with one cursor, i, which each method leaves just past what it read. It
// reports no errors and expects well-formed JSON. The text is only viewed, so the caller's string
// must outlive the reader.
struct JsonReader {
    std::string_view s;
    std::size_t i = 0;
    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    // Must be entered with the cursor on the opening quote. Bytes outside escapes are copied
    // unchanged, so UTF-8 text passes through.
    std::string string() {
        std::string out;
        ++i; // opening quote
        while (s[i] != '"') {
            if (s[i] == '\\') {
                char e = s[++i];
                if (e == 'u') {
                    // The cursor stands on the u here. Adding 4 leaves it on the last hex digit,
                    // and the shared step after the branches moves past it.
                    unsigned cp = std::stoul(std::string(s.substr(i + 1, 4)), nullptr, 16);
                    i += 4;
                    // Characters above U+FFFF arrive as two escapes. D83C followed by DFA7 gives
                    // 0x10000 + 0xF000 + 0x3A7 = 0x1F3A7. Skipping 6 covers the second backslash,
                    // its u and four digits, again ending on the last digit.
                    if (cp >= 0xD800 && cp <= 0xDBFF && s.substr(i + 1, 2) == "\\u") {
                        unsigned lo = std::stoul(std::string(s.substr(i + 3, 4)), nullptr, 16);
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        i += 6;
                    }
                    // Writes the code point as one to four bytes of UTF-8; E9, for example,
                    // becomes C3 A9.
                    if (cp < 0x80) out += static_cast<char>(cp);
                    else if (cp < 0x800) out += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
                    else if (cp < 0x10000)
                        out += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                                static_cast<char>(0x80 | (cp & 0x3F))};
                    else
                        out += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                                static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
                } else {
                    // An escaped quote, backslash or slash stands for itself.
                    out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e;
                }
                ++i;
            } else {
                out += s[i++];
            }
        }
        ++i;
        return out;
    }
    Json value() {
        ws();
        char c = s[i];
        if (c == '{') {
            std::map<std::string, Json> m;
            ++i;
            ws();
            // The empty object needs its own exit, because the loop below begins by reading a key.
            if (s[i] == '}') {
                ++i;
                return {m};
            }
            for (;;) {
                ws();
                std::string k = string();
                ws();
                ++i; // ':'
                m[k] = value();
                ws();
                // Consumes either the comma or the closing brace; only the brace ends the loop.
                if (s[i++] == '}') return {m};
            }
        }
        if (c == '[') {
            std::vector<Json> a;
            ++i;
            ws();
            if (s[i] == ']') {
                ++i;
                return {a};
            }
            for (;;) {
                a.push_back(value());
                ws();
                if (s[i++] == ']') return {a};
            }
        }
        if (c == '"') return {string()};
        if (s.substr(i, 4) == "null") {
            i += 4;
            return {nullptr};
        }
        if (s.substr(i, 4) == "true") {
            i += 4;
            return {true};
        }
        if (s.substr(i, 5) == "false") {
            i += 5;
            return {false};
        }
        // std::stod needs a string of its own, so a slice of at most 40 characters is copied
        // instead of the whole remainder, and the count it returns moves the cursor. Every number
        // becomes a double, which holds whole Unix seconds exactly.
        std::size_t used = 0;
        double d = std::stod(std::string(s.substr(i, 40)), &used);
        i += used;
        return {d};
    }
};

using test_support::read_file;

// Their expectations resolve relative addresses against file://tests/data/<name>.rss; ours
// need an HTTP base, so the same host and path are used under https.
std::string their_url(std::string u) {
    // The prefix is 7 characters long, so the host and path after it carry over unchanged.
    if (u.starts_with("file://")) u = "https://" + u.substr(7);
    return u;
}

// Turns the parser's normalised date back into Unix seconds for comparison. That text is already
// in UTC, so the offset and any fraction can be left unread.
std::optional<std::int64_t> unix_seconds(const std::optional<std::string>& rfc3339) {
    if (!rfc3339) return std::nullopt;
    int y, mo, d, h, mi, s;
    if (std::sscanf(rfc3339->c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return std::nullopt;
    using namespace std::chrono;
    auto days = sys_days{year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)}};
    // Whole days since 1970 plus the time of day: 1970-01-02T00:00:05 gives 86405. Second 60
    // counts as 59, since Unix time has no number of its own for a leap second.
    return days.time_since_epoch().count() * 86400LL + h * 3600 + mi * 60 + std::min(s, 59);
}

// Compared with the outermost message only, so details further down the error chain may vary
// freely.
const std::set<std::string> our_messages = {
    "feed is incomplete or has no title",
    "expected an RSS or Atom podcast feed",
    "DTD declarations are not supported",
    "unsupported XML entity",
    "text outside feed root",
    "feed has multiple root elements",
    "feed XML nesting exceeds limit",
    "invalid feed XML",
};

bool is_our_message(const std::string& m) {
    // This message ends in a count of skipped items, so only its beginning can be matched.
    return our_messages.contains(m) || m.starts_with("feed contains no playable audio episodes (");
}

// Where the two readings define a field differently, the difference is expected. Keys are
// "<file>: <what>".
const std::set<std::string> known_differences = {
#include "feed_corpus_differences.inc"
};

TEST(FeedCorpus, EveryFeedParsesOrFailsWithOurMessage) {
    fs::path dir = fs::path(ORBELWICK_TEST_DATA) / "feeds-podcastparser";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".rss") files.push_back(entry.path());
    // Directory order is unspecified; sorting makes failures appear in the same order on each run.
    std::sort(files.begin(), files.end());
    // Without this floor, a folder with few or no feeds could leave little to check.
    ASSERT_GE(files.size(), 70u);

    std::set<std::string> differences;
    // Entries name the file and the kind of difference but no episode, so several differing dates
    // in one file make a single entry.
    auto differ = [&](const std::string& file, const std::string& what) { differences.insert(file + ": " + what); };
    std::size_t parsed_count = 0, compared_episodes = 0, compared_durations = 0, compared_dates = 0;
    for (const auto& path : files) {
        std::string name = path.stem().string();
        // Gives the same host and path as their_url(), so relative addresses resolve alike on both
        // sides.
        std::string base = fmt::format("https://tests/data/{}.rss", name);
        std::string text = read_file(path);
        auto parsed = feed::parse_feed(text, base);
        bool title_added = false;
        if (!parsed && parsed.error().message() == "feed is incomplete or has no title" &&
            text.find("<channel>") != std::string::npos) {
            // Many of these test feeds have no show title, which we require; read their
            // episodes again with one added, so that their fields are still compared.
            differ(name, "fails: " + parsed.error().message());
            std::string with_title = text;
            // 9 is the length of the opening channel tag, so the title lands directly after it.
            with_title.insert(with_title.find("<channel>") + 9, "<title>added</title>");
            parsed = feed::parse_feed(with_title, base);
            title_added = true;
        }
        bool enclosures_added = false;
        if (!parsed && parsed.error().message().starts_with("feed contains no playable audio episodes (") &&
            text.find("</item>") != std::string::npos) {
            // Many items of these feeds have no enclosure, which we require; give each item an
            // enclosure at its end (the first usable one wins, so a real one is kept) so that
            // their titles, durations and dates are still compared.
            differ(name, "fails: " + parsed.error().message());
            std::string with_audio = text;
            // This starts again from the original text, so a title added by the first retry has to
            // be added once more.
            if (title_added) with_audio.insert(with_audio.find("<channel>") + 9, "<title>added</title>");
            std::size_t at = 0;
            while ((at = with_audio.find("</item>", at)) != std::string::npos) {
                std::string added = "<enclosure url='https://tests/added.mp3'/>";
                with_audio.insert(at, added);
                // Moves past the new enclosure and the 7 characters of the closing item tag.
                // Otherwise the search would find the same tag again and never finish.
                at += added.size() + 7;
            }
            parsed = feed::parse_feed(with_audio, base);
            enclosures_added = true;
        }
        std::string expected_text = read_file(path.parent_path() / (name + ".json"));
        JsonReader jr{expected_text};
        Json expected = jr.value();
        const auto* their_episodes = expected.get("episodes") ? expected.get("episodes")->arr() : nullptr;
        if (!parsed) {
            // A feed that still fails after the retries must do so with a known message. The
            // failure is recorded as a difference too, so it also has to be listed.
            EXPECT_TRUE(is_our_message(parsed.error().message())) << name << ": " << parsed.error().full();
            differ(name, "fails: " + parsed.error().message());
            continue;
        }
        ++parsed_count;
        if (const Json* t = expected.get("title"); !title_added && t && t->str() && *t->str() != parsed->title)
            differ(name, "show title");
        // Only their episodes with an enclosure are counted, because ours are never made without
        // one. The count means nothing once enclosures were added to every item.
        std::size_t theirs_with_audio = 0;
        if (their_episodes) {
            for (const Json& e : *their_episodes) {
                const auto* encs = e.get("enclosures") ? e.get("enclosures")->arr() : nullptr;
                if (encs && !encs->empty()) ++theirs_with_audio;
            }
        }
        if (!enclosures_added && theirs_with_audio != parsed->episodes.size()) differ(name, "episode count");
        for (const auto& ours : parsed->episodes) {
            // Match by enclosure address: that client sorts episodes by date.
            const Json* match = nullptr;
            if (their_episodes) {
                for (const Json& e : *their_episodes) {
                    const auto* encs = e.get("enclosures") ? e.get("enclosures")->arr() : nullptr;
                    if (!encs || encs->empty()) continue;
                    for (const Json& enc : *encs) {
                        const Json* u = enc.get("url");
                        if (u && u->str() && their_url(*u->str()) == ours.enclosure_url) match = &e;
                    }
                    if (match) break;
                }
            }
            // Added enclosures all share one address, which cannot tell episodes apart, so the
            // title decides. If titles repeat, the last one matches.
            if (!match && ours.enclosure_url == "https://tests/added.mp3" && their_episodes) {
                for (const Json& e : *their_episodes) {
                    const Json* t = e.get("title");
                    if (t && t->str() && *t->str() == ours.title) match = &e;
                }
            }
            if (!match) {
                differ(name, "enclosure address");
                continue;
            }
            ++compared_episodes;
            if (const Json* t = match->get("title"); t && t->str() && *t->str() != ours.title) differ(name, "episode title");
            if (const Json* tt = match->get("total_time"); tt && tt->num()) {
                std::int64_t theirs = static_cast<std::int64_t>(*tt->num());
                // Their durations are whole seconds, so ours lose the fraction, and a missing
                // duration counts as 0.
                std::int64_t mine = ours.duration_ms.value_or(0) / 1000;
                if (theirs != mine) differ(name, "duration");
                if (theirs != 0) ++compared_durations;
            }
            if (const Json* p = match->get("published"); p && p->num()) {
                std::int64_t theirs = static_cast<std::int64_t>(*p->num());
                auto mine = unix_seconds(ours.published_at);
                // Their 0 means no date, so ours must be absent too. Otherwise an absent date of
                // ours compares unequal and is recorded.
                if (theirs == 0 ? mine.has_value() : mine != theirs) differ(name, "date");
                if (theirs != 0) ++compared_dates;
            }
        }
    }
    // These floors catch a change that makes matching fail quietly, since fewer comparisons would
    // also mean fewer differences. Zero durations and dates are left out of the counts.
    EXPECT_GE(parsed_count, 29u);
    EXPECT_GE(compared_episodes, 44u);
    EXPECT_GE(compared_durations, 5u);
    EXPECT_GE(compared_dates, 9u);
    // The message is printed quoted and with a comma, in the form of an entry for the list of
    // known differences.
    for (const auto& d : differences) EXPECT_TRUE(known_differences.contains(d)) << "new difference:\n\"" << d << "\",";
    // The list must shrink as well: an entry that no longer occurs fails the test until it is
    // removed.
    for (const auto& d : known_differences) EXPECT_TRUE(differences.contains(d)) << "difference now gone: " << d;
}

TEST(FeedCorpus, PodcastNamespaceExample) {
    fs::path dir = fs::path(ORBELWICK_TEST_DATA) / "feeds-podcastnamespace";
    auto parsed = feed::parse_feed(read_file(dir / "example.xml"), "https://example.com/feed.xml");
    ASSERT_TRUE(parsed) << parsed.error().full();
    ASSERT_FALSE(parsed->episodes.empty());
    // One episode with a transcript and one with chapters are enough, but every enclosure must use
    // https.
    bool any_transcript = false, any_chapters = false;
    for (const auto& e : parsed->episodes) {
        any_transcript = any_transcript || !e.transcript_links.empty();
        any_chapters = any_chapters || e.chapters_url.has_value();
        EXPECT_TRUE(e.enclosure_url.starts_with("https://")) << e.enclosure_url;
    }
    EXPECT_TRUE(any_transcript);
    EXPECT_TRUE(any_chapters);

    // The second file must be refused because its root is neither RSS nor Atom.
    auto wrapper = feed::parse_feed(read_file(dir / "podcast-example.xml"), "https://example.com/feed.xml");
    ASSERT_FALSE(wrapper);
    EXPECT_EQ(wrapper.error().message(), "expected an RSS or Atom podcast feed");
}

} // namespace
