/*
 * Turns address text into a Url and back, after the URL Standard's parser. Input is cleaned first,
 * then run() walks it byte by byte, gathers a part in a buffer and stores it in the Url when a
 * delimiter ends it, borrowing from the base what a relative reference leaves out. Hosts take
 * their own path: bracketed ones are read as IPv6, opaque ones are only escaped, and the others
 * are decoded, normalised and tried as IPv4. The path and query setters enter the same machine
 * midway. Parts are stored in their final escaped form, so href() only has to join them.
 */
#include "net/url.hpp"

#include <unicode/uidna.h>
#include <unicode/uvernum.h>

#include <array>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "base/unicode.hpp"

namespace url {
namespace {

// ---------------------------------------------------------------------------------------------
// Code point classes and percent-encode sets. The parser walks UTF-8 bytes: every character the
// algorithm tests is ASCII, and every non-ASCII code point is percent-encoded (or handed to IDNA
// whole), so working on bytes gives exactly the code point algorithm's result.

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// These tests take int so that the end marker -1 and bytes that are negative as plain char simply
// fall outside the ranges; the C library's own isdigit family has undefined behaviour for such
// values.
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
using base::unicode::ascii_iequal;
using base::unicode::ascii_lower;

// The values index set_tables, so a new set has to be added at the same position in both places.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component, form };

// One 256-bit membership table per set, built at compile time: the parser consults it for
// every byte of every address.
struct SetTable {
    // The upper two bits of a byte pick the word and the lower six the bit: '#' is 35, so word 0,
    // bit 35; 'a' is 97, so word 1, bit 33.
    std::array<std::uint64_t, 4> bits{};
    constexpr void add(unsigned char c) { bits[c >> 6] |= std::uint64_t{1} << (c & 63); }
    constexpr bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

// The C0 controls and all bytes from 0x7F up belong to each set, whatever `extra` holds, so
// non-ASCII text is escaped under any of them. The counters are int because an unsigned char could
// never reach the bound 0x100 and the loop would not end.
constexpr SetTable make_set(const char* extra) {
    SetTable t;
    for (int c = 0; c < 0x20; ++c) t.add(static_cast<unsigned char>(c));
    for (int c = 0x7F; c < 0x100; ++c) t.add(static_cast<unsigned char>(c));
    for (const char* p = extra; *p != '\0'; ++p) t.add(static_cast<unsigned char>(*p));
    return t;
}

// '%' is missing from the first six sets on purpose: escapes already present in an address pass
// through instead of turning into "%25". The component and form sets include it, since they encode
// raw text that must decode to exactly what went in.
constexpr SetTable set_tables[] = {
    make_set(""),                                       // c0_control
    make_set(" \"<>`"),                                 // fragment
    make_set(" \"#<>"),                                 // query
    make_set(" \"#<>'"),                                // special_query
    make_set(" \"#<>?^`{}"),                            // path
    make_set(" \"#<>?^`{}/:;=@[\\]|"),                  // userinfo
    make_set(" \"#<>?^`{}/:;=@[\\]|$%&+,"),             // component
    make_set(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~"),        // form
};

bool in_set(unsigned char c, EncodeSet set) { return set_tables[static_cast<int>(set)].has(c); }

// Writes upper-case hex, so a space (0x20) becomes "%20". The byte has to arrive unsigned, or the
// shift and the table lookup would work on a negative number.
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    if (in_set(c, set)) {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
    } else {
        out += static_cast<char>(c);
    }
}

std::string encode(std::string_view text, EncodeSet set) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) append_encoded(out, c, set);
    return out;
}

// The comparison is case-sensitive and relies on run() having lower-cased the scheme. A special
// scheme makes the parser treat a backslash like a slash, process the host as a domain, and escape
// "'" in queries.
bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Forbidden host code points; a domain also forbids C0 controls, "%" and DEL.
bool is_forbidden_host(unsigned char c) {
    // strchr would also match 0 through the string's terminator; the separate test states that
    // rule openly.
    return c == 0 || std::strchr("\t\n\r #/:<>?@[\\]^|", c) != nullptr;
}
// Applied after percent-decoding, so "a%25b" has become "a%b" by then and is refused. Opaque hosts
// are checked with the shorter list and may keep their '%'.
bool is_forbidden_domain(unsigned char c) { return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// Accepts the old "C|" spelling as well as "C:". The path state rewrites the bar to a colon when
// storing the segment, which is why the normalised test below looks for the colon alone.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The letter must be a whole segment: "C|/x" and "C|" qualify, "C|x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Path segments are compared while still escaped, so the escaped spellings of a dot must count
// too; otherwise "/a/%2e%2e/b" would keep a segment that other readers treat as "..".
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequal(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || ascii_iequal(s, ".%2e") || ascii_iequal(s, "%2e.") || ascii_iequal(s, "%2e%2e");
}

// ---------------------------------------------------------------------------------------------
// Hosts.

Result<std::string> parse_ipv6(std::string_view input) {
    // The input is the text between the brackets. Pieces are filled from the left, `compress`
    // remembers where "::" stood, and the gap is opened at the end, once the number of pieces
    // after it is known. The result is the canonical text with its brackets.
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t p = 0;
    const std::size_t n = input.size();
    // Reading past the end yields -1, which matches no character test, so the lookahead below
    // needs no bounds checks.
    auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return base::fail("invalid IPv6 address: leading single colon");
        p += 2;
        // The index moves on before it is stored, so "::" always accounts for at least one zero
        // piece, and `compress` is the slot of the first piece after it.
        compress = ++piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8) return base::fail("invalid IPv6 address: too many pieces");
        if (at(p) == ':') {
            if (compress != -1) return base::fail("invalid IPv6 address: more than one compression");
            ++p;
            compress = ++piece_index;
            continue;
        }
        int value = 0;
        int length = 0;
        // At most four digits are taken. In "12345" the fifth digit is then neither '.' nor ':'
        // and ends up in the invalid character branch.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + base::hex_digit_value(static_cast<char>(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return base::fail("invalid IPv6 address: empty IPv4 part");
            // The digits just read as hexadecimal turn out to be the first decimal number of an
            // IPv4 tail, so step back and read them again.
            p -= static_cast<std::size_t>(length);
            // The IPv4 tail fills two pieces, so it can start at index 6 at the latest.
            if (piece_index > 6) return base::fail("invalid IPv6 address: IPv4 part after too many pieces");
            int numbers_seen = 0;
            while (at(p) != -1) {
                // -1 means no digit yet, which keeps a lone "0" apart from a leading zero: "0" is
                // accepted, "01" is refused.
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return base::fail("invalid IPv6 address: malformed IPv4 part");
                    }
                }
                if (!is_digit(at(p))) return base::fail("invalid IPv6 address: malformed IPv4 part");
                while (is_digit(at(p))) {
                    int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return base::fail("invalid IPv6 address: malformed IPv4 part");
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return base::fail("invalid IPv6 address: IPv4 part out of range");
                    ++p;
                }
                // Two decimal numbers share one piece: 192 then 168 gives 192 * 256 + 168 = 49320,
                // which is c0a8. The index moves only after the second and the fourth number.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return base::fail("invalid IPv6 address: IPv4 part too short");
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon must be followed by something. "1::" still passes, because its second
            // colon is seen here as the next character and then handled as a compression.
            if (at(p) == -1) return base::fail("invalid IPv6 address: trailing colon");
        } else if (at(p) != -1) {
            return base::fail("invalid IPv6 address: invalid character");
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        // Moves the pieces after "::" to the right end. For "1::2" the array holds 1, 0, 2 with
        // compress 2 and piece_index 3, so one swap exchanges slots 7 and 2 and leaves 1, six
        // zeros, 2.
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return base::fail("invalid IPv6 address: too few pieces");
    }

    // Serialise: compress the first longest run of two or more zero pieces.
    int best = -1, best_len = 1;
    // Since best_len starts at 1, a lone zero piece is never compressed, and the strict comparison
    // keeps the first of two equally long runs.
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (best == i) {
            // A piece before the run has already written its own colon, so one more completes
            // "::"; at index 0 nothing came before and both are needed. The remaining zeros of the
            // run are skipped by ignore0.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// An IPv4 number part: decimal, "0x" hexadecimal or "0" octal. Saturates far above 2^32 so
// that overlong parts stay out of range without overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // A bare "0x" leaves no digits and counts as zero. A single "0" misses both prefix
        // branches and is read as decimal.
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c)) {
            d = base::hex_digit_value(c);
        } else if (radix == 10 && is_digit(c)) {
            d = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            d = c - '0';
        } else {
            return std::nullopt;
        }
        value = value * radix + d;
        // The cap is above the largest limit parse_ipv4 tests (2^32), so a capped part is still
        // refused, and 2^40 * 16 + 15 fits easily in 64 bits.
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

// Returns at least one part, even for empty input, so callers may use back() freely. Empty labels
// are kept: "a..b" gives three parts. The parts are views into `s` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored. An all-digit last
// label counts even if it is no valid number: "a.09" returns true, and parse_ipv4 then rejects it
// instead of letting it pass as a name.
bool ends_in_number(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, the last one filling all bytes the others leave: "127.1" has 127 in
// the top byte and 1 in the lower three, giving 127.0.0.1. Parts may be hexadecimal or octal, so
// "0x7f.1" gives the same address.
Result<std::string> parse_ipv4(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return base::fail("invalid IPv4 address: more than four parts");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return base::fail("invalid IPv4 address: non-numeric part");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return base::fail("invalid IPv4 address: part out of range");
    }
    // With k parts the last one covers 5 - k bytes: below 2^32 for one part, below 2^24 for two,
    // below 256 for four. The list cannot be empty here, because split_dots returns at least one
    // part.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
        return base::fail("invalid IPv4 address: part out of range");
    std::uint64_t ipv4 = numbers.back();
    // Part i belongs in byte 3 - i counted from the low end, so the first part is shifted by 24
    // bits. The range checks above ensure that the sums never overlap.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (ipv4 >> 24) & 255, (ipv4 >> 16) & 255, (ipv4 >> 8) & 255, ipv4 & 255);
}

bool is_ascii(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

struct IdnaCloser {
    void operator()(UIDNA* p) const { uidna_close(p); }
};

// Returns a borrowed pointer that callers must not close. The static is initialised once, and
// thread-safely, so if ICU cannot open its data the null result stays for the life of the process;
// domain_to_ascii turns that into an error.
const UIDNA* uts46() {
    // Nontransitional processing with bidi and joiner checks, no STD3 rules: the URL
    // Standard's settings. One shared instance; ICU allows concurrent use of a UIDNA.
    static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                       UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                   &status);
        return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? p : nullptr);
    }();
    return idna.get();
}

#if U_ICU_VERSION_MAJOR_NUM < 76
// The IDNA mapping table changed in Unicode 15.1 and 16.0, after the data of the ICU we may be
// built against; browsers follow the newer table. The changes all turn disallowed code points
// into mapped or ignored ones, so they can be applied before ICU's own mapping: capital sharp s
// maps to the small one instead of "ss"; a few capital letters whose small forms were valid
// (Georgian, reversed C, turned F, palochka) map to them; five CJK compatibility ideographs map
// to their unified forms; Hangul fillers, two Khmer inherent vowels and the musical formatting
// controls are ignored.
std::string apply_newer_idna_mappings(const std::string& domain) {
    static constexpr std::pair<char32_t, char32_t> table[] = {
        {0x1E9E, 0x00DF},  {0x2132, 0x214E},  {0x2183, 0x2184},  {0x04C0, 0x04CF},
        {0x2F868, 0x36FC}, {0x2F874, 0x5F53}, {0x2F91F, 0x243AB}, {0x2F95F, 0x7AEE},
        {0x2F9BF, 0x45D7},
    };
    auto ignored = [](char32_t c) {
        return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x17B4 || c == 0x17B5 ||
               (c >= 0x1D173 && c <= 0x1D17A);
    };
    // None of the remapped code points is ASCII, so such names need no rewriting.
    if (is_ascii(domain)) return domain;
    std::string out;
    out.reserve(domain.size());
    for (std::size_t i = 0; i < domain.size();) {
        char32_t c = base::unicode::decode_at(domain, i);
        // decode_at moves `i` past the code point it read, which is why the loop header has no
        // increment and why skipping here still makes progress.
        if (ignored(c)) continue;
        for (const auto& [from, to] : table) {
            if (c == from) c = to;
        }
        // The Georgian capitals and their small forms lie in the same order, so a fixed offset
        // does it: 0x10A1 becomes 0x2D01.
        if (c >= 0x10A0 && c <= 0x10C5) c = c - 0x10A0 + 0x2D00;
        base::unicode::append_utf8(out, c);
    }
    return out;
}
#endif

// True when a label of the domain's Unicode form begins with "xn--": without hyphen checks
// that is the one hyphen rule left, and it catches punycode that decodes to punycode.
bool has_nested_punycode(const UIDNA* idna, const std::string& ascii) {
    std::string unicode(ascii.size() * 4 + 16, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uidna_nameToUnicodeUTF8(idna, ascii.data(), static_cast<int32_t>(ascii.size()),
                                             unicode.data(), static_cast<int32_t>(unicode.size()), &info, &status);
    // A name that cannot be converted back is reported as nested, so the caller refuses it.
    if (U_FAILURE(status)) return true;
    unicode.resize(static_cast<std::size_t>(length));
    for (auto label : split_dots(unicode)) {
        if (label.size() >= 4 && ascii_iequal(label.substr(0, 4), "xn--")) return true;
    }
    return false;
}

// Maps a name to its lower-case ASCII form through ICU. ICU reports trouble in two places, and
// both are needed: `status` for a call that failed as a whole, and info.errors for labels that
// break a rule although text was produced.
Result<std::string> domain_to_ascii(std::string domain) {
#if U_ICU_VERSION_MAJOR_NUM < 76
    domain = apply_newer_idna_mappings(domain);
#endif
    const UIDNA* idna = uts46();
    if (idna == nullptr) return base::fail("international domain names are unavailable");
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    // ICU has returned the length it needs, so a second call with exactly that size suffices.
    // Status must be reset first, because ICU functions return at once when they are handed a
    // failure code.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(length), '\0');
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                        static_cast<int32_t>(out.size()), &info, &status);
    }
    if (U_FAILURE(status)) return base::fail("invalid international domain name");
    out.resize(static_cast<std::size_t>(length));
    // CheckHyphens and VerifyDnsLength are off for URLs: hyphen placement and label or name
    // lengths (empty labels included) are not errors.
    constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                 UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                 UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~ignored) != 0) return base::fail("invalid international domain name");
    // The flag says that a label has hyphens in its third and fourth places. That alone is
    // allowed, as in "ab--c", but a decoded label starting with "xn--" sets it too, so only then
    // is the costlier reverse conversion made.
    if ((info.errors & UIDNA_ERROR_HYPHEN_3_4) != 0 && has_nested_punycode(idna, out))
        return base::fail("invalid international domain name");
    // A non-empty input can still map to nothing, for instance when it consists only of ignored
    // code points.
    if (out.empty()) return base::fail("empty host");
    return out;
}

// `is_opaque` is set for schemes that are not special: their hosts are escaped but neither decoded
// nor lower-cased, and may be empty. Brackets are tested first, so IPv6 is read the same way for
// both kinds.
Result<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return base::fail("invalid IPv6 address: unclosed bracket");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (is_opaque) {
        for (unsigned char c : input) {
            if (is_forbidden_host(c)) return base::fail("host contains a forbidden character");
        }
        return encode(input, EncodeSet::c0_control);
    }
    // Decoding comes before all the checks, so an escaped character is judged by what it stands
    // for. The decoded bytes may not be valid UTF-8, hence the lossy conversion before IDNA.
    std::string domain = base::unicode::decode_lossy(percent_decode(input));
    std::string ascii;
    // ASCII labels without a punycode prefix only need lower-casing; IDNA would return the same.
    bool plain = is_ascii(domain);
    if (plain) {
        for (auto label : split_dots(domain)) {
            if (label.size() >= 4 && ascii_iequal(label.substr(0, 4), "xn--")) plain = false;
        }
    }
    if (plain) {
        ascii.reserve(domain.size());
        for (char c : domain) ascii += ascii_lower(c);
        if (ascii.empty()) return base::fail("empty host");
    } else {
        ascii = TRY(domain_to_ascii(domain));
    }
    // This has to run on the final text: "a%2Fb" shows its slash only after decoding, and IDNA
    // mapping can turn a full-width character into a forbidden ASCII one.
    for (unsigned char c : ascii) {
        if (is_forbidden_domain(c)) return base::fail("host contains a forbidden character");
    }
    // Once the last label looks numeric there is no way back to a name: a failure in parse_ipv4
    // fails the whole host.
    if (ends_in_number(ascii)) return parse_ipv4(ascii);
    return ascii;
}

// ---------------------------------------------------------------------------------------------
// The state machine of the basic URL parser.

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Lies outside the byte range 0 to 255, so no input byte can be mistaken for the end.
constexpr int eof = -1;

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

// Trimming is for whole addresses only. The setters pass false, so spaces around a path or query
// are kept and get escaped.
std::string prepare_input(std::string_view raw, bool trim_controls) {
    if (trim_controls) {
        while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
        while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    }
    // The standard works on scalar values: ill-formed UTF-8 reads as U+FFFD.
    std::string text = base::unicode::is_valid_utf8(raw) ? std::string(raw) : base::unicode::decode_lossy(raw);
    // Tabs and line breaks vanish everywhere, not just at the ends, so a scheme broken across two
    // lines is still recognised.
    std::erase_if(text, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    return text;
}

// Runs the parser over `text` into `url`. `override` is set only by the path and query
// setters, which start in a later state and stop at its end.
Result<void> run(const std::string& text, const Url* base, Url& url, State state, bool override) {
    // Holds the part being read. States that hand over to another one clear it first; the
    // exception is the drive letter case in file_host, which passes it on filled.
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    // Positions are signed because states step back by one, and restarting sets the position to -1
    // before the loop's increment.
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(text.size());
    auto char_at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < n ? static_cast<unsigned char>(text[static_cast<std::size_t>(i)]) : eof;
    };
    auto remaining = [&](std::ptrdiff_t p) -> std::string_view {
        return p + 1 < n ? std::string_view(text).substr(static_cast<std::size_t>(p + 1)) : std::string_view();
    };
    auto from = [&](std::ptrdiff_t p) -> std::string_view {
        return p < n ? std::string_view(text).substr(static_cast<std::size_t>(p)) : std::string_view();
    };

    // Whether the scheme is special, kept in step with every change of url.scheme.
    bool special = url.is_special();
    buffer.reserve(text.size());

    // One turn handles one character, and the end counts as a character too. A state that only
    // wants to choose its successor does --p, so that the successor sees the same character again
    // after the increment.
    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = char_at(p);
        switch (state) {
        case State::scheme_start:
            if (is_alpha(c)) {
                buffer += ascii_lower(static_cast<char>(c));
                state = State::scheme;
            } else {
                state = State::no_scheme;
                --p;
            }
            break;

        case State::scheme:
            if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer += ascii_lower(static_cast<char>(c));
            } else if (c == ':') {
                url.scheme = std::move(buffer);
                buffer.clear();
                special = is_special_scheme(url.scheme);
                if (url.scheme == "file") {
                    // File addresses have their own states even without slashes, because of drive
                    // letters and because their host may be empty.
                    state = State::file;
                } else if (special && base != nullptr && base->scheme == url.scheme) {
                    state = State::special_relative_or_authority;
                } else if (special) {
                    state = State::special_authority_slashes;
                } else if (remaining(p).starts_with('/')) {
                    state = State::path_or_authority;
                    ++p;
                } else {
                    // Without a slash after the colon, as in "mailto:a@b", the rest is one opaque
                    // string. It must be set before the state is entered, since that state appends
                    // through the optional.
                    url.opaque_path = "";
                    state = State::opaque_path;
                }
            } else {
                buffer.clear();
                state = State::no_scheme;
                // No colon was found, so this was not a scheme. Reading starts again from the
                // first character, now as a relative reference.
                p = -1;
            }
            break;

        case State::no_scheme:
            // An opaque base has no segments to resolve against, so only a fragment can be
            // combined with it: "#x" against "mailto:a@b" works, "x" does not.
            if (base == nullptr || (base->opaque_path && c != '#')) {
                return base::fail(base == nullptr ? "relative URL without a base"
                                                  : "relative URL against a base that cannot have one");
            }
            if (base->opaque_path && c == '#') {
                url.scheme = base->scheme;
                special = base->is_special();
                url.path = base->path;
                url.opaque_path = base->opaque_path;
                url.query = base->query;
                url.fragment = "";
                state = State::fragment;
            } else if (base->scheme != "file") {
                state = State::relative;
                --p;
            } else {
                state = State::file;
                --p;
            }
            break;

        case State::special_relative_or_authority:
            if (c == '/' && remaining(p).starts_with('/')) {
                state = State::special_authority_ignore_slashes;
                ++p;
            } else {
                state = State::relative;
                --p;
            }
            break;

        case State::path_or_authority:
            if (c == '/') {
                state = State::authority;
            } else {
                state = State::path;
                --p;
            }
            break;

        case State::relative:
            // `base` is never null here: both ways into this state have tested it. At the end of
            // input everything copied below stays, query included, so an empty reference gives the
            // base without its fragment.
            url.scheme = base->scheme;
            special = base->is_special();
            if (c == '/' || (special && c == '\\')) {
                state = State::relative_slash;
            } else {
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                url.path = base->path;
                url.query = base->query;
                if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != eof) {
                    url.query.reset();
                    shorten_path(url);
                    state = State::path;
                    --p;
                }
            }
            break;

        case State::relative_slash:
            if (special && (c == '/' || c == '\\')) {
                state = State::special_authority_ignore_slashes;
            } else if (c == '/') {
                state = State::authority;
            } else {
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                state = State::path;
                --p;
            }
            break;

        case State::special_authority_slashes:
            state = State::special_authority_ignore_slashes;
            if (c == '/' && remaining(p).starts_with('/')) {
                ++p;
            } else {
                --p;
            }
            break;

        case State::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state = State::authority;
                --p;
            }
            break;

        case State::authority:
            if (c == '@') {
                // Only the last '@' separates credentials from the host, so an earlier one was
                // part of them and is put back escaped: "a@b@h" gives the user "a%40b" and the
                // host "h".
                if (at_sign_seen) buffer.insert(0, "%40");
                at_sign_seen = true;
                for (unsigned char b : buffer) {
                    // Only the first colon separates user and password; later ones belong to the
                    // password and are escaped. The flag outlives the buffer, so this also holds
                    // when more text follows another '@'.
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? url.password : url.username, b, EncodeSet::userinfo);
                }
                buffer.clear();
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (at_sign_seen && buffer.empty()) return base::fail("credentials without a host");
                // What was gathered since the last '@' is the host and port, not credentials. Step
                // back over it, plus one for the loop's increment, and read it again in the host
                // state.
                p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::host:
            // Colons inside brackets belong to an IPv6 address; without the flag "[::1]:80" would
            // be cut at its first colon.
            if (c == ':' && !inside_brackets) {
                if (buffer.empty()) return base::fail("missing host");
                url.host = TRY(parse_host(buffer, !special));
                buffer.clear();
                state = State::port;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                --p;
                if (special && buffer.empty()) return base::fail("missing host");
                url.host = TRY(parse_host(buffer, !special));
                buffer.clear();
                state = State::path_start;
            } else {
                if (c == '[') inside_brackets = true;
                if (c == ']') inside_brackets = false;
                buffer += static_cast<char>(c);
            }
            break;

        case State::port:
            if (is_digit(c)) {
                buffer += static_cast<char>(c);
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (!buffer.empty()) {
                    std::uint32_t port = 0;
                    for (char d : buffer) {
                        port = port * 10 + static_cast<std::uint32_t>(d - '0');
                        // Testing after each digit keeps the value small: at most 65535 * 10 + 9
                        // is ever computed, so a long run of digits cannot wrap around.
                        if (port > 65535) return base::fail("invalid port: out of range");
                    }
                    auto dflt = default_port(url.scheme);
                    if (dflt && *dflt == port) {
                        url.port.reset();
                    } else {
                        url.port = static_cast<std::uint16_t>(port);
                    }
                    buffer.clear();
                }
                state = State::path_start;
                --p;
            } else {
                return base::fail("invalid port");
            }
            break;

        case State::file:
            url.scheme = "file";
            special = true;
            url.host = "";
            if (c == '/' || c == '\\') {
                state = State::file_slash;
            } else if (base != nullptr && base->scheme == "file") {
                url.host = base->host;
                url.path = base->path;
                url.query = base->query;
                if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != eof) {
                    url.query.reset();
                    if (!starts_with_windows_drive_letter(from(p))) {
                        shorten_path(url);
                    } else {
                        url.path.clear();
                    }
                    state = State::path;
                    --p;
                }
            } else {
                state = State::path;
                --p;
            }
            break;

        case State::file_slash:
            if (c == '/' || c == '\\') {
                state = State::file_host;
            } else {
                if (base != nullptr && base->scheme == "file") {
                    url.host = base->host;
                    if (!starts_with_windows_drive_letter(from(p)) && !base->path.empty() &&
                        is_normalized_windows_drive_letter(base->path[0])) {
                        url.path.push_back(base->path[0]);
                    }
                }
                state = State::path;
                --p;
            }
            break;

        case State::file_host:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (is_windows_drive_letter(buffer)) {
                    // The drive letter quirk: the buffer carries on as the first path segment.
                    state = State::path;
                } else if (buffer.empty()) {
                    url.host = "";
                    state = State::path_start;
                } else {
                    std::string host = TRY(parse_host(buffer, !special));
                    // An empty host and localhost mean the same for files. parse_host has already
                    // lower-cased the name, so this comparison catches all spellings.
                    if (host == "localhost") host.clear();
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::path_start;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::path_start:
            if (special) {
                state = State::path;
                if (c != '/' && c != '\\') --p;
            } else if (!override && c == '?') {
                url.query = "";
                state = State::query;
            } else if (!override && c == '#') {
                url.fragment = "";
                state = State::fragment;
            } else if (c != eof) {
                state = State::path;
                if (c != '/') --p;
            } else if (override && !url.host) {
                url.path.emplace_back();
            }
            break;

        case State::path:
            // A segment ends here. While a setter runs, '?' and '#' are ordinary characters and
            // fall to the branch below, which escapes them: set_path("a?b") on an http address
            // gives "/a%3Fb".
            if (c == eof || c == '/' || (special && c == '\\') || (!override && (c == '?' || c == '#'))) {
                const bool slash = c == '/' || (special && c == '\\');
                if (is_double_dot(buffer)) {
                    shorten_path(url);
                    // A dot segment at the very end still names a directory, so an empty segment
                    // keeps the final slash: "/a/b/.." becomes "/a/". When a slash follows, the
                    // next segment supplies it.
                    if (!slash) url.path.emplace_back();
                } else if (is_single_dot(buffer) && !slash) {
                    url.path.emplace_back();
                } else if (!is_single_dot(buffer)) {
                    // '|' is not in the path set and so arrives here unescaped. Only the first
                    // segment of a file path can be a drive.
                    if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
                    url.path.push_back(std::move(buffer));
                }
                buffer.clear();
                if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                }
            } else {
                append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::path);
            }
            break;

        case State::opaque_path:
            if (c == '?' || c == '#') {
                // Spaces that end an opaque path are dropped, as they are at the end of the
                // input, so that removing the query or fragment later cannot expose them.
                while (url.opaque_path->ends_with(' ')) url.opaque_path->pop_back();
                if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else {
                    url.fragment = "";
                    state = State::fragment;
                }
            } else if (c != eof) {
                append_encoded(*url.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0_control);
            }
            break;

        case State::query:
            // The query is gathered raw and escaped in one go at its end. Whoever enters this
            // state must have set url.query to an empty string first, because the text is appended
            // through the optional.
            if ((!override && c == '#') || c == eof) {
                *url.query += encode(buffer, special ? EncodeSet::special_query : EncodeSet::query);
                buffer.clear();
                if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::fragment:
            if (c != eof) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
            break;
        }
        // The loop ends only when a state has consumed the end marker. A state that stepped back
        // leaves p below n, so its successor still gets to see the end and store what it has.
        if (p >= n) break;
    }
    return {};
}

} // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

// Expects a lower-case scheme. "file" and unknown schemes have no default, so a port given with an
// unknown scheme is always kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// An IPv6 host already carries its brackets, so the port can be appended directly. The scheme's
// default port never shows, since parsing drops it.
std::string Url::host_and_port() const {
    if (!host) return "";
    return port ? fmt::format("{}:{}", *host, *port) : *host;
}

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

// Each segment brings its own leading slash: the segments "a" and "" give "/a/", and a path
// without segments gives an empty string.
std::string Url::pathname() const {
    if (opaque_path) return *opaque_path;
    std::string out;
    for (const auto& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

// An absent and an empty query look the same here, and likewise for the fragment below. href()
// keeps them apart and still writes the bare "?" or "#".
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

std::string Url::href() const {
    std::string out = scheme;
    out += ':';
    if (host) {
        out += "//";
        // Credentials appear only along with a host. A password without a user name is written as
        // ":password@", and an empty password leaves out the colon.
        if (has_credentials()) {
            out += username;
            if (!password.empty()) {
                out += ':';
                out += password;
            }
            out += '@';
        }
        out += *host;
        if (port) out += fmt::format(":{}", *port);
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        // Without the "/." a path starting with an empty segment would read as an authority.
        out += "/.";
    }
    out += pathname();
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

// Replaces the whole path, with dot segments resolved and the rules of the current scheme applied.
// An address with an opaque path is left unchanged.
void Url::set_path(std::string_view path_text) {
    if (opaque_path) return;
    path.clear();
    // The setters run the parser from a later state; only the path states can fail, and they
    // never do.
    (void)run(prepare_input(path_text, false), nullptr, *this, State::path_start, true);
}

void Url::set_query(std::string_view query_text) {
    // Empty text removes the query altogether, so href() no longer writes the "?".
    if (query_text.empty()) {
        query.reset();
        return;
    }
    // "?" alone leaves an empty query, as the URL API's search setter does.
    if (query_text.starts_with('?')) query_text.remove_prefix(1);
    query = "";
    (void)run(prepare_input(query_text, false), nullptr, *this, State::query, true);
}

// `base` may be null, in which case only absolute addresses succeed. run() fills the Url step by
// step, so a failure midway leaves it half set; it is local, and the caller receives only the
// error.
Result<Url> parse(std::string_view input, const Url* base) {
    Url url;
    TRY(run(prepare_input(input, true), base, url, State::scheme_start, false));
    return url;
}

// The base is parsed even when `input` is absolute, so a bad base fails the call in either case.
// run() copies the parts it takes, which lets the base be a local variable.
Result<Url> resolve(std::string_view input, std::string_view base_text) {
    Url base = TRY(parse(base_text).context("invalid base URL"));
    return parse(input, &base);
}

// Decodes once only: "%2541" gives "%41", not "A". A '%' without two hex digits after it stays as
// it is. The result may hold any byte, including zero and invalid UTF-8.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(base::hex_digit_value(text[i + 1]) * 16 + base::hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A space becomes '+', while a real '+' is in the form set and becomes "%2B", so the two stay
// distinct when decoded.
std::string form_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == ' ') {
            out += '+';
        } else {
            append_encoded(out, c, EncodeSet::form);
        }
    }
    return out;
}

// The separator test on `out` is sound because the first pair writes at least its '=', even when
// name and value are empty. The pair "a b" and "1&2" gives "a+b=1%262"; order and repeated names
// are kept.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += form_encode(name);
        out += '=';
        out += form_encode(value);
    }
    return out;
}

} // namespace url
