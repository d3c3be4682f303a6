/*
 * Turns a document into a stream of events whose strings are views into the input, so the input
 * must outlive the reader and its events. next() looks at the byte at pos_ and either cuts out
 * text or a reference itself or calls read_markup, which passes tags on to read_tag and
 * read_end_tag. These share pos_, which on failure still marks the start of the construct, and
 * open_, the stack of names that end tags are matched against. Attribute areas and references are
 * handed out raw; read_attributes, resolve_reference and decode_into interpret them later without
 * touching any reader state.
 */
#include "feed/xml_reader.hpp"

#include <cstring>

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace xml {

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that may not appear in a tag or attribute name. Names are otherwise accepted as
// written: this reader checks structure, not the full name grammar.
bool is_name_stop(char c) {
    return is_xml_space(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' || c == '\'' || c == '&';
}

// Any byte from 0x80 up is taken, so a name may begin with a multi-byte UTF-8 character without
// being decoded. Digits, "-" and "." cannot begin a name.
bool is_name_start(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b == ':';
}

// Includes "#" so that "&#233;" is scanned by the same loop as "&amp;". Whether the "#" stands in
// a sensible place is left to resolve_reference.
bool is_reference_char(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' ||
           b == ':' || b == '.' || b == '-' || b == '#';
}

// Needs pos to be at most s.size(): the subtraction is unsigned and would wrap to a huge length
// beyond that.
bool starts_with_at(std::string_view s, std::size_t pos, std::string_view prefix) {
    return s.size() - pos >= prefix.size() && s.compare(pos, prefix.size(), prefix) == 0;
}

bool starts_with_ascii_nocase_at(std::string_view s, std::size_t pos, std::string_view prefix) {
    return s.size() - pos >= prefix.size() && base::unicode::ascii_iequal(s.substr(pos, prefix.size()), prefix);
}

// Length of the reference name starting after the "&" at `pos`, ending at ";"; npos when the
// reference is not terminated by ";".
std::size_t reference_length(std::string_view s, std::size_t amp) {
    // For "&amp;" at offset 0 the loop stops at the ";" at 4, and the length returned is 4 - 0 - 1
    // = 3.
    std::size_t i = amp + 1;
    while (i < s.size() && is_reference_char(s[i])) ++i;
    // A bare ampersand, as in "a & b", and the nameless "&;" both end here.
    if (i == s.size() || s[i] != ';' || i == amp + 1) return std::string_view::npos;
    return i - amp - 1;
}

} // namespace

Reader::Reader(std::string_view document) : doc_(document) {
    // The byte order mark is skipped but still counted, so offset() and error positions are
    // measured from the document's very first byte.
    if (doc_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

// Stores the error before returning it, which is what makes next() repeat it. The byte reported is
// where the faulty tag, comment or reference begins, not where the scan gave up.
Result<Event> Reader::fail_at(std::string message) {
    Error e(fmt::format("{} at byte {}", message, pos_));
    error_ = e;
    return base::fail(std::move(e));
}

Result<Event> Reader::next() {
    if (error_) return base::fail(*error_);
    // A default event has kind End, and further calls return it again. Elements still open do not
    // cause an error here; depth() tells the caller about them.
    if (pos_ >= doc_.size()) return Event{};
    char c = doc_[pos_];
    if (c == '<') return read_markup();
    if (c == '&') {
        std::size_t n = reference_length(doc_, pos_);
        if (n == std::string_view::npos) return fail_at("malformed or unterminated entity reference");
        Event e{EventKind::Reference, {}, doc_.substr(pos_ + 1, n), {}};
        // n counts the name alone, so 2 more bytes are passed for "&" and ";".
        pos_ += n + 2;
        return e;
    }
    // Text runs to the next "<" or "&", found with fast byte searches.
    const char* start = doc_.data() + pos_;
    std::size_t rest = doc_.size() - pos_;
    const void* lt = std::memchr(start, '<', rest);
    std::size_t end = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - start) : rest;
    // Only the bytes before the "<" just found are searched, so text without references does not
    // cost a scan to the end of the document. The run is never empty, because its first byte is
    // neither "<" nor "&".
    const void* amp = std::memchr(start, '&', end);
    if (amp) end = static_cast<std::size_t>(static_cast<const char*>(amp) - start);
    Event e{EventKind::Text, {}, doc_.substr(pos_, end), {}};
    pos_ += end;
    return e;
}

// Expects pos_ on a "<" and decides by the byte after it. Comments, CDATA sections and processing
// instructions end at the first occurrence of their closing marker, so nothing inside them is
// taken as markup.
Result<Event> Reader::read_markup() {
    if (pos_ + 1 >= doc_.size()) return fail_at("unexpected end of input in markup");
    char c = doc_[pos_ + 1];
    if (c == '/') return read_end_tag();
    if (c == '?') {
        std::size_t end = doc_.find("?>", pos_ + 2);
        if (end == std::string_view::npos) return fail_at("unterminated processing instruction");
        std::string_view body = doc_.substr(pos_ + 2, end - pos_ - 2);
        pos_ = end + 2;
        // The target must be exactly "xml": in "<?xml-stylesheet ...?>" the byte at body[3] is
        // "-", so that stays a processing instruction.
        bool decl = body.starts_with("xml") && (body.size() == 3 || is_xml_space(body[3]));
        if (decl) return Event{EventKind::Declaration, {}, body.substr(3), {}};
        return Event{EventKind::ProcessingInstruction, {}, body, {}};
    }
    if (c == '!') {
        if (starts_with_at(doc_, pos_, "<!--")) {
            // The search starts behind the four opening bytes, so the dashes of "<!-->" cannot
            // also serve as its end.
            std::size_t end = doc_.find("-->", pos_ + 4);
            if (end == std::string_view::npos) return fail_at("unterminated comment");
            std::string_view body = doc_.substr(pos_ + 4, end - pos_ - 4);
            pos_ = end + 3;
            return Event{EventKind::Comment, {}, body, {}};
        }
        if (starts_with_at(doc_, pos_, "<![CDATA[")) {
            std::size_t end = doc_.find("]]>", pos_ + 9);
            if (end == std::string_view::npos) return fail_at("unterminated CDATA section");
            std::string_view body = doc_.substr(pos_ + 9, end - pos_ - 9);
            pos_ = end + 3;
            return Event{EventKind::CData, {}, body, {}};
        }
        if (starts_with_ascii_nocase_at(doc_, pos_, "<!DOCTYPE")) {
            // Reported as soon as it is seen; its content (an internal subset in brackets,
            // quoted literals) is only skipped, never interpreted. The keyword is taken in any
            // case, so that an HTML page ("<!doctype html>") is reported as such a declaration
            // rather than as broken markup.
            std::size_t start = pos_;
            std::size_t i = pos_ + 9;
            int brackets = 0;
            // In "<!DOCTYPE a [<!ENTITY b "]>">]>" the quoted "]>" is jumped over, the next ">" is
            // passed because brackets is 1, the "]" brings it back to 0, and the last ">" ends the
            // declaration.
            while (i < doc_.size()) {
                char d = doc_[i];
                if (d == '"' || d == '\'') {
                    std::size_t q = doc_.find(d, i + 1);
                    if (q == std::string_view::npos) break;
                    i = q + 1;
                    continue;
                }
                if (d == '[') ++brackets;
                else if (d == ']' && brackets > 0) --brackets;
                else if (d == '>' && brackets == 0) break;
                ++i;
            }
            // When the scan runs off the end, the declaration takes the rest of the input and the
            // following call returns End.
            pos_ = i < doc_.size() ? i + 1 : doc_.size();
            return Event{EventKind::DocType, {}, doc_.substr(start, pos_ - start), {}};
        }
        return fail_at("unknown markup declaration");
    }
    return read_tag();
}

Result<Event> Reader::read_tag() {
    std::size_t name_start = pos_ + 1;
    // This index is in range because read_markup has already checked that a byte follows the "<".
    if (!is_name_start(doc_[name_start])) return fail_at("invalid tag name");
    std::size_t i = name_start;
    while (i < doc_.size() && !is_name_stop(doc_[i])) ++i;
    std::string_view name = doc_.substr(name_start, i - name_start);
    std::size_t attr_start = i;
    // The tag ends at the first ">" outside quoted attribute values.
    for (;;) {
        if (i >= doc_.size()) return fail_at("unterminated tag");
        char d = doc_[i];
        if (d == '>') break;
        if (d == '"' || d == '\'') {
            std::size_t q = doc_.find(d, i + 1);
            if (q == std::string_view::npos) return fail_at("unterminated attribute value");
            i = q + 1;
            continue;
        }
        // Keeps a tag that lacks its ">" from swallowing the one after it: "<a <b>" fails here.
        if (d == '<') return fail_at("\"<\" inside a tag");
        ++i;
    }
    // For "<br/>" the name stops at the "/", so attr_start is 3, i is 4 and attr_end becomes 3,
    // which leaves an empty attribute area.
    bool empty = i > attr_start && doc_[i - 1] == '/';
    std::size_t attr_end = empty ? i - 1 : i;
    // The name loop stops at several characters, but only white space or "/" may follow a name, so
    // "<a=b>" fails. "<a/b>" passes here and is refused by read_attributes if the caller asks for
    // its attributes.
    if (attr_start < attr_end && !is_xml_space(doc_[attr_start]) && doc_[attr_start] != '/')
        return fail_at("invalid tag name");
    Event e{empty ? EventKind::EmptyTag : EventKind::StartTag, name, {}, doc_.substr(attr_start, attr_end - attr_start)};
    pos_ = i + 1;
    // An empty tag is not pushed, since no end tag will come to pop it; depth() is the same before
    // and after it.
    if (!empty) open_.push_back(name);
    return e;
}

// White space may follow the name but not precede it: "</a >" is accepted, while "</ a>" gives an
// empty name and fails.
Result<Event> Reader::read_end_tag() {
    std::size_t name_start = pos_ + 2;
    std::size_t i = name_start;
    while (i < doc_.size() && !is_name_stop(doc_[i])) ++i;
    std::string_view name = doc_.substr(name_start, i - name_start);
    while (i < doc_.size() && is_xml_space(doc_[i])) ++i;
    if (i >= doc_.size()) return fail_at("unterminated end tag");
    if (doc_[i] != '>' || name.empty()) return fail_at("malformed end tag");
    if (open_.empty()) return fail_at(fmt::format("end tag </{}> without a start tag", name));
    // Names are compared byte for byte, prefix included, so "<A>" is not closed by "</a>".
    if (open_.back() != name) return fail_at(fmt::format("end tag </{}> does not match <{}>", name, open_.back()));
    open_.pop_back();
    pos_ = i + 1;
    return Event{EventKind::EndTag, name, {}, {}};
}

// Each round reads a name, "=" and a quoted value, with white space allowed around the "=". The
// results are views into `raw`, and after a failure `out` still holds the attributes read before
// it.
Result<void> read_attributes(std::string_view raw, std::vector<Attribute>& out) {
    out.clear();
    std::size_t i = 0;
    for (;;) {
        while (i < raw.size() && is_xml_space(raw[i])) ++i;
        if (i >= raw.size()) return {};
        std::size_t name_start = i;
        while (i < raw.size() && !is_name_stop(raw[i])) ++i;
        std::string_view name = raw.substr(name_start, i - name_start);
        if (name.empty()) return base::fail("malformed attribute");
        while (i < raw.size() && is_xml_space(raw[i])) ++i;
        if (i >= raw.size() || raw[i] != '=') return base::fail(fmt::format("attribute {} has no value", name));
        ++i;
        while (i < raw.size() && is_xml_space(raw[i])) ++i;
        if (i >= raw.size() || (raw[i] != '"' && raw[i] != '\''))
            return base::fail(fmt::format("attribute {} has an unquoted value", name));
        char quote = raw[i];
        std::size_t end = raw.find(quote, i + 1);
        if (end == std::string_view::npos) return base::fail(fmt::format("attribute {} has an unterminated value", name));
        std::string_view value = raw.substr(i + 1, end - i - 1);
        i = end + 1;
        // Attributes must be separated by white space, so a="1"b="2" fails.
        if (i < raw.size() && !is_xml_space(raw[i])) return base::fail(fmt::format("malformed attribute after {}", name));
        // Compares with each name already read, so the cost grows with the square of the number of
        // attributes. Prefixes are not resolved: "x:a" and "y:a" count as different names.
        for (const auto& a : out) {
            if (a.name == name) return base::fail(fmt::format("attribute {} is repeated", name));
        }
        out.push_back({name, value});
    }
}

Result<std::optional<char32_t>> resolve_reference(std::string_view name) {
    if (name.empty()) return base::fail("empty entity reference");
    if (name[0] != '#') {
        if (name == "lt") return U'<';
        if (name == "gt") return U'>';
        if (name == "amp") return U'&';
        if (name == "apos") return U'\'';
        if (name == "quot") return U'"';
        return std::optional<char32_t>{};
    }
    std::string_view digits = name.substr(1);
    int radix = 10;
    // Only a lower-case "x" selects hexadecimal; with "#X41" the radix stays 10 and the "X" fails
    // as a digit.
    if (!digits.empty() && digits[0] == 'x') {
        radix = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return base::fail(fmt::format("malformed character reference &{};", name));
    std::uint32_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (radix == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (radix == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return base::fail(fmt::format("malformed character reference &{};", name));
        value = value * radix + d;
        // Checking after each digit also prevents overflow: value is at most 0x10FFFF before the
        // next step, and sixteen times that plus 15 still fits in 32 bits. "#xE9" runs through 14
        // to 14 * 16 + 9 = 233.
        if (value > 0x10FFFF) return base::fail(fmt::format("character reference &{}; is out of range", name));
    }
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF))
        return base::fail(fmt::format("character reference &{}; names no character", name));
    return std::optional<char32_t>{static_cast<char32_t>(value)};
}

// Copies the stretches between references unchanged. After a failure `out` keeps what was appended
// before the bad reference; decode drops that partial text.
Result<void> decode_into(std::string_view raw, std::string& out) {
    std::size_t i = 0;
    while (i < raw.size()) {
        const void* amp = std::memchr(raw.data() + i, '&', raw.size() - i);
        if (!amp) {
            out.append(raw.substr(i));
            return {};
        }
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(amp) - raw.data());
        out.append(raw.substr(i, at - i));
        std::size_t n = reference_length(raw, at);
        if (n == std::string_view::npos) return base::fail("malformed or unterminated entity reference");
        std::string_view name = raw.substr(at + 1, n);
        auto c = TRY(resolve_reference(name));
        if (!c) return base::fail(fmt::format("unrecognised entity reference &{};", name));
        base::unicode::append_utf8(out, *c);
        // Goes on behind the ";" and never rescans the decoded character, so "&amp;lt;" gives
        // "&lt;" and not "<".
        i = at + n + 2;
    }
    return {};
}

Result<std::string> decode(std::string_view raw) {
    std::string out;
    TRY(decode_into(raw, out));
    return out;
}

} // namespace xml
