/*
 * Reads the two date styles found in feeds and writes both as one UTC text, such as
 * "2024-03-05T08:09:10+00:00". Each parser trims its input, then moves a position through it with
 * the small readers and fills a DateTime. The readers check the form and to_utc_text checks the
 * values, so a date is accepted only when both agree. The first mismatch ends the parse with no
 * value; there is no partial result.
 */
#include "feed/dates.hpp"

#include <chrono>
#include <cstdint>

#include "base/unicode.hpp"

namespace feed {

namespace {

// The date as written, in its own zone. Fields may hold impossible values until to_utc_text checks
// them, and parts the text leaves out, such as seconds or a zone, stay 0.
struct DateTime {
    int year = 0;
    unsigned month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    std::uint32_t nanos = 0;
    int offset_minutes = 0; // local time minus UTC
};

// Writes the moment in UTC. A leap second (second 60) is kept as second 60 of the converted
// minute rather than rolled into the next one.
std::optional<std::string> to_utc_text(const DateTime& t) {
    using namespace std::chrono;
    // The day and month are left to ymd.ok(), which knows the month lengths and refuses 30
    // February.
    if (t.year < 0 || t.year > 9999 || t.hour > 23 || t.minute > 59 || t.second > 60) return std::nullopt;
    year_month_day ymd{year{t.year}, month{t.month}, day{t.day}};
    if (!ymd.ok()) return std::nullopt;
    bool leap = t.second == 60;
    // Second 60 is counted as 59 for the arithmetic, since 60 would carry into the next minute.
    // 23:59:60 at +01:00 becomes 22:59:59 here and is written as 22:59:60.
    sys_seconds local = sys_days{ymd} + hours{t.hour} + minutes{t.minute} + seconds{leap ? 59 : t.second};
    // The offset is local minus UTC, so it is subtracted. This can change the date: 2024-03-01
    // 00:30 at +01:00 is 2024-02-29 23:30.
    sys_seconds utc = local - minutes{t.offset_minutes};
    auto day_start = floor<days>(utc);
    year_month_day out{day_start};
    hh_mm_ss hms{utc - day_start};
    int y = static_cast<int>(out.year());
    // Tested again because the offset can cross a year: 9999-12-31 23:30 at -01:00 falls in year
    // 10000, which four digits cannot hold.
    if (y < 0 || y > 9999) return std::nullopt;
    // Written by hand: this runs once per episode of every feed.
    char buf[40];
    // The longest text, with nine fraction digits, has 35 characters and fits the buffer.
    char* p = buf;
    auto put = [&p](unsigned value, int digits) {
        // Fills from the last digit backwards, which pads with zeros: put(7, 2) writes "07".
        for (int i = digits - 1; i >= 0; --i) {
            p[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        p += digits;
    };
    put(static_cast<unsigned>(y), 4);
    *p++ = '-';
    put(static_cast<unsigned>(out.month()), 2);
    *p++ = '-';
    put(static_cast<unsigned>(out.day()), 2);
    *p++ = 'T';
    put(static_cast<unsigned>(hms.hours().count()), 2);
    *p++ = ':';
    put(static_cast<unsigned>(hms.minutes().count()), 2);
    *p++ = ':';
    put(leap ? 60u : static_cast<unsigned>(hms.seconds().count()), 2);
    if (t.nanos != 0) {
        *p++ = '.';
        // Uses the shortest of 3, 6 or 9 digits that loses nothing: 500000000 gives ".500" and
        // 123456000 gives ".123456".
        if (t.nanos % 1'000'000 == 0) put(t.nanos / 1'000'000, 3);
        else if (t.nanos % 1'000 == 0) put(t.nanos / 1'000, 6);
        else put(t.nanos, 9);
    }
    for (char c : std::string_view("+00:00")) *p++ = c;
    return std::string(buf, p);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads between min and max digits at pos.
bool read_number(std::string_view s, std::size_t& pos, int min, int max, int& out) {
    int n = 0;
    int v = 0;
    while (pos < s.size() && n < max && is_digit(s[pos])) {
        v = v * 10 + (s[pos] - '0');
        ++pos;
        ++n;
    }
    // A digit left over after max is a failure, so "123" is not read as 12 followed by 3. On
    // failure out is untouched but pos may have moved, so callers give up instead of trying again.
    if (n < min || (pos < s.size() && is_digit(s[pos]))) return false;
    out = v;
    return true;
}

using base::unicode::ascii_iequal;

void skip_spaces(std::string_view s, std::size_t& pos) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r' || s[pos] == '\n')) ++pos;
}

std::string_view read_word(std::string_view s, std::size_t& pos) {
    std::size_t start = pos;
    while (pos < s.size() && ((s[pos] >= 'a' && s[pos] <= 'z') || (s[pos] >= 'A' && s[pos] <= 'Z'))) ++pos;
    return s.substr(start, pos - start);
}

unsigned month_number(std::string_view word) {
    static constexpr std::string_view names[] = {"january", "february", "march",     "april",   "may",      "june",
                                                 "july",    "august",   "september", "october", "november", "december"};
    for (unsigned i = 0; i < 12; ++i) {
        // Takes the three-letter form or the full name in either case, but no other shortening
        // except "sept" below. 0 means no month, which is also the answer for an empty word.
        if (ascii_iequal(word, names[i].substr(0, 3)) || ascii_iequal(word, names[i])) return i + 1;
    }
    if (ascii_iequal(word, "sept")) return 9;
    return 0;
}

// Obsolete zone names of RFC 2822 section 4.3, in minutes east of UTC.
std::optional<int> named_zone(std::string_view word) {
    struct Zone {
        std::string_view name;
        int minutes;
    };
    static constexpr Zone zones[] = {{"UT", 0},        {"UTC", 0},       {"GMT", 0},       {"Z", 0},
                                     {"EST", -5 * 60}, {"EDT", -4 * 60}, {"CST", -6 * 60}, {"CDT", -5 * 60},
                                     {"MST", -7 * 60}, {"MDT", -6 * 60}, {"PST", -8 * 60}, {"PDT", -7 * 60}};
    for (const auto& z : zones)
        if (ascii_iequal(word, z.name)) return z.minutes;
    // Military single letters carry no reliable meaning; RFC 2822 says to read them as -0000.
    if (word.size() == 1) return 0;
    // An empty word ends here too, so whatever follows the time must begin with a zone.
    return std::nullopt;
}

// "+hhmm", "-hhmm" or "+hh:mm".
bool read_numeric_offset(std::string_view s, std::size_t& pos, int& out) {
    if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int hh, mm;
    // The length test covers the three characters looked at here; read_number checks the end of
    // the text for the minutes itself.
    if (pos + 4 <= s.size() && is_digit(s[pos]) && is_digit(s[pos + 1]) && s[pos + 2] == ':') {
        if (!read_number(s, pos, 2, 2, hh)) return false;
        ++pos;
        if (!read_number(s, pos, 2, 2, mm)) return false;
    } else {
        int v;
        if (!read_number(s, pos, 4, 4, v)) return false;
        // The four digits are read as one number and split: "-0330" gives 330, then 3 and 30.
        hh = v / 100;
        mm = v % 100;
    }
    if (hh > 23 || mm > 59) return false;
    // The sign applies to hours and minutes together, so "-0330" becomes -210 and not -150.
    out = sign * (hh * 60 + mm);
    return true;
}

} // namespace

std::optional<std::string> parse_rfc2822_date(std::string_view text) {
    std::string_view s = base::unicode::trim(text);
    std::size_t pos = 0;
    DateTime t;
    // Optional weekday, not checked against the date.
    std::size_t save = pos;
    // The comma after the weekday is optional. A text that starts with a digit gives an empty word
    // and goes straight to the day.
    std::string_view word = read_word(s, pos);
    if (!word.empty()) {
        skip_spaces(s, pos);
        if (pos < s.size() && s[pos] == ',') ++pos;
        skip_spaces(s, pos);
    } else {
        pos = save;
    }
    int day;
    if (!read_number(s, pos, 1, 2, day)) return std::nullopt;
    t.day = static_cast<unsigned>(day);
    skip_spaces(s, pos);
    if (pos < s.size() && s[pos] == '-') ++pos; // "05-Mar-2024" is seen in the wild
    t.month = month_number(read_word(s, pos));
    if (t.month == 0) return std::nullopt;
    skip_spaces(s, pos);
    if (pos < s.size() && s[pos] == '-') ++pos;
    std::size_t year_start = pos;
    if (!read_number(s, pos, 2, 4, t.year)) return std::nullopt;
    // The century rule goes by the number of digits, not the value: "24" is 2024, "99" is 1999 and
    // "124" is 2024, while "0024" stays year 24.
    std::size_t year_digits = pos - year_start;
    // Obsolete years: two digits are 1950-2049, three digits add 1900.
    if (year_digits == 2) t.year += t.year < 50 ? 2000 : 1900;
    else if (year_digits == 3) t.year += 1900;
    skip_spaces(s, pos);
    if (!read_number(s, pos, 1, 2, t.hour)) return std::nullopt;
    if (pos >= s.size() || s[pos] != ':') return std::nullopt;
    ++pos;
    if (!read_number(s, pos, 2, 2, t.minute)) return std::nullopt;
    // Seconds may be missing and then stay 0.
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!read_number(s, pos, 2, 2, t.second)) return std::nullopt;
    }
    skip_spaces(s, pos);
    // A text that ends after the time keeps offset 0 and is read as UTC.
    if (pos < s.size()) {
        if (s[pos] == '+' || s[pos] == '-') {
            if (!read_numeric_offset(s, pos, t.offset_minutes)) return std::nullopt;
        } else {
            auto zone = named_zone(read_word(s, pos));
            if (!zone) return std::nullopt;
            t.offset_minutes = *zone;
        }
        skip_spaces(s, pos);
        // A comment after the zone, such as "(PST)", is allowed.
        if (pos < s.size() && s[pos] == '(' && s.back() == ')') pos = s.size();
        if (pos != s.size()) return std::nullopt;
    }
    return to_utc_text(t);
}

std::optional<std::string> parse_rfc3339_date(std::string_view text) {
    std::string_view s = base::unicode::trim(text);
    std::size_t pos = 0;
    DateTime t;
    int month, day;
    if (!read_number(s, pos, 4, 4, t.year)) return std::nullopt;
    // The length test comes first, so the character is read only when it exists; the increment
    // then steps over the separator.
    if (pos >= s.size() || s[pos++] != '-') return std::nullopt;
    if (!read_number(s, pos, 2, 2, month)) return std::nullopt;
    if (pos >= s.size() || s[pos++] != '-') return std::nullopt;
    if (!read_number(s, pos, 2, 2, day)) return std::nullopt;
    t.month = static_cast<unsigned>(month);
    t.day = static_cast<unsigned>(day);
    // A space or a small t is accepted between date and time as well as T.
    if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
    ++pos;
    if (!read_number(s, pos, 2, 2, t.hour)) return std::nullopt;
    if (pos >= s.size() || s[pos++] != ':') return std::nullopt;
    if (!read_number(s, pos, 2, 2, t.minute)) return std::nullopt;
    if (pos >= s.size() || s[pos++] != ':') return std::nullopt;
    if (!read_number(s, pos, 2, 2, t.second)) return std::nullopt;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        std::uint32_t nanos = 0;
        int kept = 0;
        while (pos < s.size() && is_digit(s[pos])) {
            // Digits after the ninth are skipped, not rounded, so the value stays below 1000000000
            // and fits 32 bits.
            if (kept < 9) {
                nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
                ++kept;
            }
            ++pos;
        }
        // A point must be followed by at least one digit.
        if (pos == start) return std::nullopt;
        // Scales a short fraction up to nanoseconds: ".5" is 5 and becomes 500000000.
        while (kept < 9) {
            nanos *= 10;
            ++kept;
        }
        t.nanos = nanos;
    }
    // The zone is required here, unlike in parse_rfc2822_date.
    if (pos >= s.size()) return std::nullopt;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else {
        if (!read_numeric_offset(s, pos, t.offset_minutes)) return std::nullopt;
    }
    // Anything left after the zone rejects the whole date; comments are not accepted in this form.
    if (pos != s.size()) return std::nullopt;
    return to_utc_text(t);
}

} // namespace feed
