/*
 * Decodes, encodes, trims, splits, escapes and measures UTF-8 text, and finds the borders of
 * grapheme clusters. Forward decoding rests on sequence_length; decode_at turns its answer into a
 * scalar value or U+FFFD and moves on by at least one byte, so loops over ill-formed input still
 * end. The cluster functions take ICU's boundaries and pass over those that inside_conjunct
 * rejects. They share one break iterator per thread, so each call attaches its own text and
 * detaches it before returning. If ICU cannot be set up, they fall back to scalar values.
 */
#include "base/unicode.hpp"

#include <fmt/format.h>

#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace base::unicode {

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

namespace {

// Length of the well-formed sequence starting at text[pos], or the length of its maximal
// subpart (negated) when it is ill-formed. Follows the table of well-formed byte sequences.
int sequence_length(std::string_view text, std::size_t pos, char32_t& out) {
    auto byte = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(text[i]); };
    unsigned b0 = byte(pos);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    int need;
    // The range allowed for the next continuation byte. Only the first one can have a narrower
    // range, so the loop widens it again after that byte.
    unsigned lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // E0 followed by less than A0 would be an overlong form, and ED followed by more than 9F a
        // surrogate. In the same way F0 needs at least 90, and F4 at most 8F to stay within
        // U+10FFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so one byte is given
        // up.
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        // The bad or absent byte is not counted: E2 82 41 gives -2, and the 41 is then decoded on
        // its own as "A".
        if (pos + i >= text.size()) return -i;
        unsigned b = byte(pos + i);
        if (b < lo || b > hi) return -i;
        lo = 0x80;
        hi = 0xBF;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    out = cp;
    return need + 1;
}

bool ascii_white(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

} // namespace

// pos must be below text.size(), as the first byte is read unchecked. Ill-formed input gives one
// U+FFFD for each maximal subpart.
char32_t decode_at(std::string_view text, std::size_t& pos) {
    char32_t cp = 0;
    int n = sequence_length(text, pos, cp);
    if (n < 0) {
        pos += static_cast<std::size_t>(-n);
        return 0xFFFD;
    }
    pos += static_cast<std::size_t>(n);
    return cp;
}

// pos must be above 0, and the offset has to fit in 32 bits for ICU. U8_PREV moves i back to the
// start of the sequence before it and makes c negative when that is ill-formed.
char32_t decode_before(std::string_view text, std::size_t& pos) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c;
    U8_PREV(s, 0, i, c);
    pos = static_cast<std::size_t>(i);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Expects a scalar value, such as decode_at gives. U+00E9 takes the two-byte form: 0xC0 | 3 and
// 0x80 | 0x29, that is C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            if (!ascii_white(b)) break;
            ++pos;
            continue;
        }
        // Decoding moves a copy, so pos still stands before the character if it turns out to be
        // text.
        std::size_t next = pos;
        if (!is_white_space(decode_at(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        unsigned char b = static_cast<unsigned char>(text[end - 1]);
        if (b < 0x80) {
            if (!ascii_white(b)) break;
            --end;
            continue;
        }
        // Step back to the lead byte of the last sequence (at most four bytes).
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t p = start;
        char32_t c = decode_at(text, p);
        // The decoded sequence must end exactly at end; otherwise the tail is ill-formed and
        // counts as text. For "a" followed by a stray 80, start steps back to the "a", p becomes 1
        // while end is 2, and trimming stops.
        if (p != end || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> out;
    // word is the start of the word being read, or npos between words, so a run of white space
    // yields no empty pieces.
    std::size_t pos = 0, word = std::string_view::npos;
    while (pos < text.size()) {
        std::size_t next = pos;
        char32_t c = decode_at(text, next);
        bool white = is_white_space(c);
        if (white && word != std::string_view::npos) {
            out.push_back(text.substr(word, pos - word));
            word = std::string_view::npos;
        } else if (!white && word == std::string_view::npos) {
            word = pos;
        }
        pos = next;
    }
    // A word that reaches the end of the text has no white space after it to close it.
    if (word != std::string_view::npos) out.push_back(text.substr(word));
    return out;
}

std::string to_lower(std::string_view text) {
    bool ascii = true;
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return ascii_lower(text);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result the same for every user; Turkish rules, for one, would turn
    // "I" into a dotless i.
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Counts the bytes that are not continuation bytes, which equals the number of scalar values only
// in well-formed text.
std::size_t count_scalars(std::string_view text) {
    std::size_t n = 0;
    for (char ch : text)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

// Gives the offset where the first ill-formed sequence starts, not that of the byte that broke it:
// for "a", E2, 41 it is 1.
std::optional<std::size_t> invalid_utf8_position(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        char32_t cp;
        int n = sequence_length(bytes, pos, cp);
        if (n < 0) return pos;
        pos += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

std::string decode_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    // A single bad byte grows to the three bytes of U+FFFD, so the result can be longer than the
    // input.
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t start = pos;
        char32_t c = decode_at(bytes, pos);
        // decode_at also gives U+FFFD for one really present in the text, so the source bytes tell
        // the two apart. E2 82 at the end becomes one mark, FF FF two.
        if (c == 0xFFFD && !(pos - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD"))
            append_utf8(out, 0xFFFD);
        else
            out.append(bytes.substr(start, pos - start));
    }
    return out;
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = decode_at(text, pos);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // The backslash is doubled so that a backslash and an "n" in the text cannot be mistaken
        // for an escaped line feed.
        case '\\': out += "\\\\"; break;
        default:
            // Embeddings, overrides and isolates would turn the rest of the terminal's line around.
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
                (c >= 0x2066 && c <= 0x2069)) {
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            } else {
                append_utf8(out, c);
            }
        }
    }
    return out;
}

// Reduces the result to -1, 0 or 1. For well-formed UTF-8, byte order is also code point order.
int compare_bytes(std::string_view a, std::string_view b) {
    int c = a.compare(b); // char_traits<char>::compare uses memcmp: unsigned bytes
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[end] is the first byte left out; if it is a continuation byte, the cut would split a
    // character. With "a" and E2 82 AC cut to 2 bytes, end goes from 2 to 1 and only "a" stays.
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::size_t utf16_length(std::string_view text) {
    std::size_t n = 0;
    for (char ch : text) {
        unsigned char b = static_cast<unsigned char>(ch);
        // A lead byte of F0 or more starts a character above U+FFFF, which takes a surrogate pair
        // in UTF-16.
        if ((b & 0xC0) != 0x80) n += (b >= 0xF0) ? 2 : 1;
    }
    return n;
}

namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

// One character break iterator per thread, opened on first use.
UBreakIterator* character_breaks() {
    // An iterator carries its text and position, so threads cannot share one. A failed open leaves
    // null for the rest of the thread's life, and callers must check for it.
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iter = [] {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* b = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status)) b = nullptr;
        return std::unique_ptr<UBreakIterator, BreakIteratorCloser>(b);
    }();
    return iter.get();
}

// Indic conjunct break classes (InCB), for the rule that keeps a consonant, a virama and the
// next consonant in one cluster. The ICU in use predates that rule, so it is applied here on
// top of ICU's cluster boundaries.
bool incb_linker(char32_t c) {
    // One virama for each script that incb_consonant accepts; a script added to one list needs its
    // entry in the other.
    return c == 0x094D || c == 0x09CD || c == 0x0ACD || c == 0x0B4D || c == 0x0C4D || c == 0x0D4D;
}

bool incb_consonant(char32_t c) {
    auto cp = static_cast<UChar32>(c);
    if (u_getIntPropertyValue(cp, UCHAR_INDIC_SYLLABIC_CATEGORY) != U_INSC_CONSONANT) return false;
    UErrorCode status = U_ZERO_ERROR;
    switch (uscript_getScript(cp, &status)) {
    case USCRIPT_DEVANAGARI:
    case USCRIPT_BENGALI:
    case USCRIPT_GUJARATI:
    case USCRIPT_ORIYA:
    case USCRIPT_TELUGU:
    case USCRIPT_MALAYALAM: return U_SUCCESS(status);
    default: return false;
    }
}

bool incb_extend(char32_t c) {
    auto cp = static_cast<UChar32>(c);
    // Viramas are Grapheme_Extend characters too, so linkers are ruled out first to keep the two
    // classes apart.
    return !incb_linker(c) &&
           (c == 0x200D || u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND) || u_hasBinaryProperty(cp, UCHAR_EMOJI_MODIFIER));
}

// Whether a boundary at `pos` falls inside a conjunct: a consonant follows, and before it,
// past extenders and at least one linker, stands another consonant.
bool inside_conjunct(std::string_view text, std::size_t pos) {
    std::size_t probe = pos;
    if (!incb_consonant(decode_at(text, probe))) return false;
    // For U+0915 U+094D U+0937 with pos before the last, the walk back meets the linker U+094D,
    // then the consonant U+0915, and answers true. Without the linker it would answer false.
    bool linked = false;
    std::size_t back = pos;
    while (back > 0) {
        std::size_t before = back;
        char32_t c = decode_before(text, before);
        if (incb_linker(c)) {
            linked = true;
        } else if (!incb_extend(c)) {
            return linked && incb_consonant(c);
        }
        back = before;
    }
    return false;
}

// Calls `f` with every cluster start after 0, in order, then with the text's length, until it
// returns false. ICU walks the text lazily, so a caller that stops early pays only for what it
// looked at.
template <class F>
void walk_boundaries(std::string_view text, F&& f) {
    if (text.empty()) return;
    UBreakIterator* breaks = character_breaks();
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the UTF-8 bytes in place, so ICU's boundaries are byte offsets into text.
    UText* ut = breaks ? utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status) : nullptr;
    if (ut && U_SUCCESS(status)) ubrk_setUText(breaks, ut, &status);
    if (!ut || U_FAILURE(status)) {
        // Without ICU, step by scalar values.
        std::size_t pos = 0;
        while (pos < text.size()) {
            decode_at(text, pos);
            if (!f(pos)) break;
        }
    } else {
        for (int32_t b = ubrk_following(breaks, 0); b != UBRK_DONE; b = ubrk_next(breaks)) {
            const auto pos = std::min(static_cast<std::size_t>(b), text.size());
            // Passing over this boundary joins the clusters on both sides of it into one.
            if (pos < text.size() && inside_conjunct(text, pos)) continue;
            if (!f(pos) || pos == text.size()) break;
        }
        // Detach the text before it goes away.
        UErrorCode ignored = U_ZERO_ERROR;
        UText* empty = utext_openUTF8(nullptr, "", 0, &ignored);
        ubrk_setUText(breaks, empty, &ignored);
        utext_close(empty);
    }
    if (ut) utext_close(ut);
}

} // namespace

// The start at 0 is not listed: "ab" gives 1 and 2, and empty text gives an empty list.
std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
    std::vector<std::size_t> out;
    walk_boundaries(text, [&](std::size_t b) {
        out.push_back(b);
        return true;
    });
    // Callers can rely on the last entry being the text's length, even if the walk ended before
    // it.
    if (!text.empty() && (out.empty() || out.back() != text.size())) out.push_back(text.size());
    return out;
}

std::size_t grapheme_prefix_end(std::string_view text, std::size_t count) {
    if (count == 0) return 0;
    // Stays the answer when the text has fewer than count clusters.
    std::size_t end = text.size();
    std::size_t seen = 0;
    walk_boundaries(text, [&](std::size_t b) {
        if (++seen < count) return true;
        end = b;
        return false;
    });
    return end;
}

// Cutting at the result never splits a cluster while ICU works; without it, the result is only the
// start of the scalar value at pos.
std::size_t grapheme_boundary_at_or_before(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return text.size();
    if (pos == 0) return 0;
    UBreakIterator* breaks = character_breaks();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = breaks ? utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status) : nullptr;
    if (ut && U_SUCCESS(status)) ubrk_setUText(breaks, ut, &status);
    // From the start of the scalar value at pos: ICU would take a position inside one for the
    // start of the next.
    std::size_t at = pos;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    if (ut && U_SUCCESS(status)) {
        const auto i = static_cast<int32_t>(at);
        // For "e" and U+0301 (65 CC 81) with pos 2, at is 1, which is no boundary, so the
        // preceding one, 0, is taken. The loop then goes on back past boundaries inside a
        // conjunct.
        int32_t b = ubrk_isBoundary(breaks, i) ? i : ubrk_preceding(breaks, i);
        while (b > 0 && b != UBRK_DONE && inside_conjunct(text, static_cast<std::size_t>(b))) b = ubrk_preceding(breaks, b);
        at = b == UBRK_DONE ? 0 : static_cast<std::size_t>(b);
        UErrorCode ignored = U_ZERO_ERROR;
        UText* empty = utext_openUTF8(nullptr, "", 0, &ignored);
        ubrk_setUText(breaks, empty, &ignored);
        utext_close(empty);
    }
    if (ut) utext_close(ut);
    return at;
}

} // namespace base::unicode
