/*
 * Keeps the record beside a partial download and decides whether a server's answer may be appended
 * to it. A Metadata value goes through encode_metadata to disk and comes back through
 * read_metadata and decode_metadata, which turn any defect into "none" instead of an error.
 * if_range_validator picks what a resumed request can send, using the date parser built on Cursor.
 * check_partial_response then compares the answer's range and validators with the bytes held and
 * the stored record. No state is shared between calls.
 */
#include "core/downloads/resume.hpp"

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace resume {

Result<std::uint64_t> parse_u64(std::string_view text) {
    if (text.empty()) return base::fail("cannot parse integer from empty string");
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return base::fail("invalid digit found in string");
    std::uint64_t value = 0;
    // Overflow is only remembered, so the scan goes on and a bad character further along is still
    // reported as an invalid digit.
    bool overflow = false;
    for (char c : text) {
        if (c < '0' || c > '9') return base::fail("invalid digit found in string");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since the product itself would wrap. After 1844674407370955161
        // a digit 5 gives exactly UINT64_MAX and passes, while a digit 6 lowers the limit to
        // 1844674407370955160 and overflows.
        if (!overflow && (value > (UINT64_MAX - digit) / 10)) overflow = true;
        if (!overflow) value = value * 10 + digit;
    }
    if (overflow) return base::fail("number too large to fit in target type");
    return value;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A forward-only reader over text it doesn't own. A failed number() may already have moved i, so
// callers give up rather than try another reading.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    void skip_blanks() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    bool at_end() const { return i >= s.size(); }
    // Reads 1 to max digits.
    std::optional<int> number(std::size_t min_digits, std::size_t max_digits) {
        std::size_t start = i;
        int v = 0;
        while (i < s.size() && is_digit(s[i]) && i - start < max_digits) v = v * 10 + (s[i++] - '0');
        // A digit left after the maximum is a failure, not the start of the next field: "123" read
        // with a maximum of 2 gives nothing instead of 12.
        if (i - start < min_digits || (i < s.size() && is_digit(s[i]))) return std::nullopt;
        return v;
    }
    std::string_view word() {
        std::size_t start = i;
        while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
        return s.substr(start, i - start);
    }
    bool take(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
};

using base::unicode::ascii_iequal;

// Ignores ASCII case and gives the zero-based position, which the date check uses directly as its
// month index. An empty word matches no name and gives -1.
template <std::size_t N>
int index_of(std::string_view w, const std::array<std::string_view, N>& names) {
    for (std::size_t k = 0; k < N; ++k) {
        if (ascii_iequal(w, names[k])) return static_cast<int>(k);
    }
    return -1;
}

constexpr std::array<std::string_view, 7> day_names = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 10> zone_names = {"GMT", "UT", "UTC", "EST", "EDT",
                                                         "CST", "CDT", "MST", "MDT", "PST"};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

} // namespace

// Reads the fields from left to right and leaves most range checks to the end, because the last
// valid day depends on both month and year. A weekday must be a known name but isn't compared with
// the date.
bool is_rfc2822_date(std::string_view text) {
    Cursor c{text};
    c.skip_blanks();
    // Optional day of the week and a comma.
    std::size_t save = c.i;
    std::string_view w = c.word();
    if (!w.empty()) {
        if (index_of(w, day_names) < 0) return false;
        c.skip_blanks();
        if (!c.take(',')) return false;
        c.skip_blanks();
    } else {
        c.i = save;
    }
    auto day = c.number(1, 2);
    if (!day) return false;
    c.skip_blanks();
    const int month = index_of(c.word(), month_names);
    if (month < 0) return false;
    c.skip_blanks();
    std::size_t year_start = c.i;
    auto year = c.number(2, 4);
    if (!year) return false;
    // Short years are widened by digit count, not by value: "49" becomes 2049, "94" becomes 1994
    // and "103" becomes 2003, while "0094" stays 94.
    if (c.i - year_start == 2) *year += *year < 50 ? 2000 : 1900;
    else if (c.i - year_start == 3) *year += 1900;
    c.skip_blanks();
    auto hour = c.number(2, 2);
    if (!hour || !c.take(':')) return false;
    auto minute = c.number(2, 2);
    if (!minute) return false;
    int second = 0;
    if (c.take(':')) {
        auto s = c.number(2, 2);
        if (!s) return false;
        second = *s;
    }
    c.skip_blanks();
    if (c.take('+') || c.take('-')) {
        auto zone = c.number(4, 4);
        // The last two digits are minutes, so +0530 passes and +0060 fails; the hours have no
        // limit here.
        if (!zone || *zone % 100 > 59) return false;
    } else {
        std::string_view z = c.word();
        bool known = index_of(z, zone_names) >= 0 || ascii_iequal(z, "PDT");
        // Single-letter military zones.
        if (!known && z.size() == 1 && z != "j" && z != "J") known = true;
        if (!known) return false;
    }
    c.skip_blanks();
    if (!c.at_end()) return false;
    constexpr int days_in_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month 1 is February, which gains a day in leap years: 29 Feb 2000 passes, 29 Feb 1900
    // doesn't.
    const int max_day = days_in_month[month] + (month == 1 && leap(*year) ? 1 : 0);
    // Second 60 is allowed for leap seconds.
    return *day >= 1 && *day <= max_day && *hour <= 23 && *minute <= 59 && second <= 60;
}

std::optional<std::string> Metadata::if_range_validator() const {
    // A weak tag such as W/"abc" starts with W and is passed over, leaving the date as fallback.
    // The size test keeps a lone quote from serving as both opening and closing mark.
    if (etag && etag->size() >= 2 && etag->front() == '"' && etag->back() == '"') return etag;
    if (last_modified && is_rfc2822_date(*last_modified)) return last_modified;
    return std::nullopt;
}

Result<std::uint64_t> check_partial_response(std::uint64_t held, const Metadata& stored,
                                             std::string_view content_range,
                                             std::optional<std::uint64_t> content_length, const Metadata& answer) {
    if (content_range.size() < 6 || !content_range.starts_with("bytes ")) return base::fail("invalid Content-Range unit");
    const std::string_view rest = content_range.substr(6);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return base::fail("invalid Content-Range");
    const std::string_view bounds = rest.substr(0, slash);
    const auto dash = bounds.find('-');
    if (dash == std::string_view::npos) return base::fail("invalid Content-Range bounds");
    const std::uint64_t start = TRY(parse_u64(bounds.substr(0, dash)));
    const std::uint64_t end = TRY(parse_u64(bounds.substr(dash + 1)));
    // An unknown size, written "*", isn't a number and fails here.
    const std::uint64_t total = TRY(parse_u64(rest.substr(slash + 1)));
    // Bounds are inclusive, so end must stay below total, which also rules out a total of zero.
    // These limits keep the length sum below from wrapping.
    if (total > MAX_DOWNLOAD_BYTES || end < start || end >= total)
        return base::fail("invalid Content-Range bounds or size");
    // The range must begin right at the first missing byte, or appending would leave a gap or
    // repeat data. With 500 bytes held, "bytes 500-999/1000" fits a Content-Length of 999 - 500 +
    // 1 = 500.
    if (start != held || (stored.total && *stored.total != total) ||
        (content_length && *content_length != end - start + 1))
        return base::fail("server returned an inconsistent resume range");
    // A validator is compared only when both sides have it; one the answer omits doesn't count as
    // changed.
    if ((stored.etag && answer.etag && *stored.etag != *answer.etag) ||
        (stored.last_modified && answer.last_modified && *stored.last_modified != *answer.last_modified))
        return base::fail("media validator changed during resume");
    return total;
}

std::string encode_metadata(const Metadata& metadata) {
    auto optional_text = [](std::string& out, const std::optional<std::string>& v) {
        if (v) json::write_string(out, *v);
        else out += "null";
    };
    std::string out = "{\"url\":";
    json::write_string(out, metadata.url);
    out += ",\"etag\":";
    optional_text(out, metadata.etag);
    out += ",\"last_modified\":";
    optional_text(out, metadata.last_modified);
    out += ",\"total\":";
    if (metadata.total) json::write_u64(out, *metadata.total);
    else out += "null";
    out += '}';
    return out;
}

std::optional<Metadata> decode_metadata(std::string_view text) {
    // Repeated keys are kept so that the seen flags below can reject them.
    auto parsed = json::parse(text, {.keep_repeated_keys = true});
    if (!parsed || !parsed->is_object()) return std::nullopt;
    Metadata m;
    // Flags are needed because a null leaves its field empty, just like a key not yet met.
    bool seen_url = false, seen_etag = false, seen_modified = false, seen_total = false;
    auto optional_text = [](const json::Value& v, std::optional<std::string>& into) {
        if (v.is_null()) return true;
        if (!v.is_string()) return false;
        into = *v.as_string();
        return true;
    };
    for (const auto& member : *parsed->as_object()) {
        const auto& v = member.value;
        if (member.key == "url") {
            if (seen_url || !v.is_string()) return std::nullopt;
            seen_url = true;
            m.url = *v.as_string();
        } else if (member.key == "etag") {
            if (seen_etag || !optional_text(v, m.etag)) return std::nullopt;
            seen_etag = true;
        } else if (member.key == "last_modified") {
            if (seen_modified || !optional_text(v, m.last_modified)) return std::nullopt;
            seen_modified = true;
        } else if (member.key == "total") {
            if (seen_total) return std::nullopt;
            seen_total = true;
            if (v.is_null()) continue;
            auto n = v.as_u64();
            if (!n) return std::nullopt;
            m.total = *n;
        }
    }
    // Only the URL is required; other absent keys read the same as null.
    if (!seen_url) return std::nullopt;
    return m;
}

std::optional<Metadata> read_metadata(const std::filesystem::path& path) {
    // Opened without blocking, and only a regular file is read: a FIFO in its place describes no
    // partial file.
    base::file_io::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    // Checked on the open descriptor, so the file tested is the one read even if the path is
    // replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Only the first 64 KiB are ever read: an object that does not end within them fails.
    std::string text;
    text.resize(MAX_METADATA_BYTES);
    const auto got = base::file_io::read_up_to(fd.get(), text.data(), text.size());
    if (!got) return std::nullopt;
    // Cuts the unused zero bytes, which would otherwise reach the JSON parser as trailing text.
    text.resize(*got);
    return decode_metadata(text);
}

Result<void> write_metadata(const std::filesystem::path& path, const Metadata& metadata) {
    auto tmp = path;
    // Changing only the extension keeps the temporary file in the same folder, so a rename doesn't
    // cross filesystems.
    tmp.replace_extension("tmp");
    // A write that fails (a full disk) takes its temporary file with it: only the partial file
    // and the metadata it had stay.
    return base::file_io::replace_file(path, tmp, encode_metadata(metadata));
}

Result<void> discard_partial_files(const downloads::DownloadPaths& paths) {
    // If this removal fails, the metadata is left alone and still describes the part that remains.
    TRY(base::file_io::remove_if_exists(paths.part_path));
    TRY(base::file_io::remove_if_exists(paths.metadata_path));
    return {};
}

} // namespace resume
