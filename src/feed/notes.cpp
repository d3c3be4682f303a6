/*
 * Turns show notes into lines made of text and link runs. tokenize first cuts the input into text
 * and the few tags that affect lines; a LineBuilder then takes the tokens in order, holding one
 * open line and at most one open link, and parse_notes closes both at the end. Tokens borrow from
 * the input and from an arena of decoded texts, so both must stay alive until the builder is done.
 * The plain-text forms and the summary are made from the same lines, with br reduced to a space.
 */
#include "feed/notes.hpp"

#include <array>
#include <cstring>
#include <optional>

#include "base/unicode.hpp"
#include "feed/plain_link.hpp"
#include "feed/xml_reader.hpp"
#include "net/address.hpp"

namespace notes {

namespace {

namespace uc = base::unicode;

enum class TokenKind : std::uint8_t { Text, Start, End };

// What the line builder needs to know of a tag name.
enum class Tag : std::uint8_t { Other, A, Li, Br, Block };

// Kept small: a long note holds thousands of tokens.
struct Token {
    TokenKind kind;
    Tag tag = Tag::Other;
    bool has_href = false;
    bool decoded = false;   // the text lives in the arena of decoded texts
    std::string_view text;  // text tokens not decoded: the text; a tags: the raw address
    // Meaningful only when `decoded` is set; Tokens::view makes a view of them once the arena has
    // stopped growing.
    std::size_t arena_offset = 0, arena_size = 0;
};

// ASCII white space by the White_Space property: tab to carriage return, and space.
constexpr bool is_ascii_white(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

struct NamedEntity {
    std::string_view entity;
    std::string_view replacement;
};
// Every entity ends in ";", so no row is a prefix of another and their order does not matter.
// "&amp;" is left to the XML step on purpose of order: "&amp;nbsp;" passes this table unchanged
// and then becomes the literal text "&nbsp;".
constexpr std::array<NamedEntity, 11> named_entities{{
    {"&nbsp;", " "},
    {"&rsquo;", "\u2019"},
    {"&lsquo;", "\u2018"},
    {"&ldquo;", "\u201C"},
    {"&rdquo;", "\u201D"},
    {"&hellip;", "\u2026"},
    {"&mdash;", "\u2014"},
    {"&ndash;", "\u2013"},
    {"&copy;", "\u00A9"},
    {"&apos;", "'"},
    {"&quot;", "\""},
}};

// The named-entity table, applied in one scan. None of the replacements holds "&", ";" or a
// letter, so no replacement can complete another entity, and one scan gives what replacing
// row by row would.
void replace_named_entities(std::string_view text, std::string& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        const void* amp = std::memchr(text.data() + i, '&', text.size() - i);
        if (!amp) break;
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(amp) - text.data());
        out.append(text.substr(i, at - i));
        bool replaced = false;
        for (const auto& e : named_entities) {
            if (text.substr(at).starts_with(e.entity)) {
                out.append(e.replacement);
                i = at + e.entity.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += '&';
            // Only the "&" itself is passed over, so an entity right behind it is still found:
            // "&&nbsp;" gives "&" and a space.
            i = at + 1;
        }
    }
    out.append(text.substr(i));
}

// The XML character references of a text, all or nothing: nullopt when any "&" cannot be
// decoded.
bool decode_xml_references(std::string_view text, std::string& out) {
    // On failure `out` is left with the part decoded so far, so a caller may use it only after a
    // true result.
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t at = text.find('&', i);
        if (at == std::string_view::npos) break;
        out.append(text.substr(i, at - i));
        // The name reaches to the next ";" however far away. In "AT&T &lt;b" it is "T &lt", which
        // resolves to nothing, so the whole text stays undecoded, "&lt;" included.
        std::size_t semi = text.find(';', at + 1);
        if (semi == std::string_view::npos) return false;
        // The reader's own rule: the five XML names and numeric references to a character.
        auto c = xml::resolve_reference(text.substr(at + 1, semi - at - 1));
        // Both levels must hold a value: the outer one is empty for a failed lookup, the inner one
        // for a reference that gives no character.
        if (!c || !*c) return false;
        uc::append_utf8(out, **c);
        i = semi + 1;
    }
    out.append(text.substr(i));
    return true;
}

void push_text(std::vector<Token>& tokens, std::string& arena, std::string& scratch, std::string_view raw) {
    Token t{TokenKind::Text};
    t.text = raw;
    // Text without "&" stays a view into the input, which spares the copy for the common case.
    if (raw.find('&') != std::string_view::npos) {
        // Named entities first, into the arena; then the XML references of that result, all
        // or nothing. The arena may still grow, so the token keeps an offset.
        std::size_t start = arena.size();
        replace_named_entities(raw, arena);
        scratch.clear();
        // The result goes to `scratch` because the source is a view into the arena, and appending
        // there could move the bytes being read. If decoding fails, the arena keeps the text with
        // its named entities replaced: "R&B&hellip;" ends as "R&B…".
        if (decode_xml_references(std::string_view(arena).substr(start), scratch)) {
            arena.resize(start);
            arena.append(scratch);
        }
        t.arena_offset = start;
        t.arena_size = arena.size() - start;
        t.decoded = true;
    }
    tokens.push_back(t);
}

// Position of a whole white-space character at `pos`, or 0 when there is none.
std::size_t white_space_length(std::string_view s, std::size_t pos) {
    // `pos` must lie inside `s`, at the start of a character. The result is in bytes, so a
    // no-break space in UTF-8 counts 2.
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
    std::size_t next = pos;
    char32_t c = uc::decode_at(s, next);
    return uc::is_white_space(c) ? next - pos : 0;
}

void skip_white_space(std::string_view s, std::size_t& pos) {
    while (pos < s.size()) {
        std::size_t n = white_space_length(s, pos);
        if (n == 0) return;
        pos += n;
    }
}

// The raw address of an a tag: the first "href" (wherever it stands) followed by "=".
std::optional<std::string_view> read_href(std::string_view inner) {
    std::size_t from = 0;
    for (;;) {
        std::size_t at = inner.find("href", from);
        // With nothing behind "href" there can be no "=", and a later match is impossible too.
        if (at == std::string_view::npos || at + 4 >= inner.size()) return std::nullopt;
        std::size_t pos = at + 4;
        skip_white_space(inner, pos);
        if (pos < inner.size() && inner[pos] == '=') {
            ++pos;
            skip_white_space(inner, pos);
            // An address that is present but empty differs from none here, but close_link finds
            // neither usable and keeps the link's text as plain text.
            if (pos >= inner.size()) return std::string_view{};
            char q = inner[pos];
            if (q == '"' || q == '\'') {
                std::size_t end = inner.find(q, pos + 1);
                // The quote can lack its partner although the tag was closed, because the match
                // may lie inside another attribute's value: in a x="href='y" the single quote
                // never closes, and the rest of the tag is taken.
                if (end == std::string_view::npos) return inner.substr(pos + 1);
                return inner.substr(pos + 1, end - pos - 1);
            }
            std::size_t end = pos;
            // An unquoted value ends at white space. The scan moves by whole characters, so that a
            // continuation byte is never tested as the start of one.
            while (end < inner.size() && white_space_length(inner, end) == 0) {
                std::size_t n = 1;
                unsigned char b = static_cast<unsigned char>(inner[end]);
                if (b >= 0x80) {
                    std::size_t next = end;
                    uc::decode_at(inner, next);
                    n = next - end;
                }
                end += n;
            }
            return inner.substr(pos, end - pos);
        }
        // This "href" had no "=", as in "href-x href=b"; the search goes on one byte later and
        // finds the second one.
        from = at + 1;
    }
}

// `lower` is already lower case, so folding it again changes nothing.
bool equals_lower(std::string_view name, std::string_view lower) { return uc::ascii_iequal(name, lower); }

Tag classify_tag(std::string_view name) {
    // Ten is the length of "blockquote", the longest name recognised below. The test also keeps
    // the loop inside the buffer.
    if (name.size() > 10) return Tag::Other;
    char lower[10];
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        lower[i] = uc::ascii_lower(c);
    }
    std::string_view n(lower, name.size());
    if (n == "a") return Tag::A;
    if (n == "li") return Tag::Li;
    // This must stand before is_block_tag, which also lists br. As Tag::Br its start tag can
    // become a break within the line, where Tag::Block would end the line.
    if (n == "br") return Tag::Br;
    return is_block_tag(n) ? Tag::Block : Tag::Other;
}

enum class Skip : std::uint8_t { None, Script, Style };

struct Tokens {
    std::vector<Token> list;
    std::string arena; // decoded texts
    std::string scratch;
    // The view holds until the arena changes. Offsets also survive the move of the whole struct,
    // where a view into a short string's inner buffer would not.
    std::string_view view(const Token& t) const {
        if (!t.decoded) return t.text;
        return std::string_view(arena).substr(t.arena_offset, t.arena_size);
    }
};

Tokens tokenize(std::string_view s) {
    Tokens out;
    std::vector<Token>& tokens = out.list;
    tokens.reserve(s.size() / 24 + 4);
    Skip skipping = Skip::None; // while inside script or style, their content is dropped
    std::size_t pos = 0;
    const std::size_t n = s.size();
    while (pos < n) {
        if (s[pos] != '<') {
            const void* lt = std::memchr(s.data() + pos, '<', n - pos);
            std::size_t end = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - s.data()) : n;
            if (skipping == Skip::None) push_text(tokens, out.arena, out.scratch, s.substr(pos, end - pos));
            pos = end;
            continue;
        }
        // A "<" that cannot open a tag is text. "a < b" becomes the tokens "a ", "<" and " b",
        // which append_text joins again into one run.
        if (pos + 1 >= n || !(is_ascii_letter(s[pos + 1]) || s[pos + 1] == '!' || s[pos + 1] == '/' || s[pos + 1] == '?')) {
            if (skipping == Skip::None) {
                Token t{TokenKind::Text};
                t.text = s.substr(pos, 1);
                tokens.push_back(t);
            }
            ++pos;
            continue;
        }
        if (s.substr(pos).starts_with("<!--")) {
            // The search begins behind the opening dashes, so "<!-->" does not close itself.
            std::size_t end = s.find("-->", pos + 4);
            if (end == std::string_view::npos) break; // an unterminated comment ends the notes
            pos = end + 3;
            continue;
        }
        // The tag ends at the first ">" outside quotes.
        std::size_t i = pos + 1;
        // Quotes are tracked so that the first ">" in title="1 > 0" does not end the tag.
        char quote = 0;
        for (; i < n; ++i) {
            char c = s[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (i >= n) break; // an unterminated tag ends the notes
        std::string_view inner = s.substr(pos + 1, i - pos - 1);
        pos = i + 1;
        // The first character alone decides this, so "<br/>" is a start tag; its name stops at the
        // slash.
        bool is_end = !inner.empty() && inner[0] == '/';
        std::size_t k = 0;
        while (k < inner.size() && inner[k] == '/') ++k;
        std::size_t name_start = k;
        while (k < inner.size() && is_ascii_alnum(inner[k])) ++k;
        std::string_view name = inner.substr(name_start, k - name_start);
        if (skipping != Skip::None) {
            // Inside script or style only the matching end tag counts; other tags are dropped with
            // the content.
            if (is_end && equals_lower(name, skipping == Skip::Script ? "script" : "style")) skipping = Skip::None;
            continue;
        }
        if (!is_end && equals_lower(name, "script")) {
            skipping = Skip::Script;
            continue;
        }
        if (!is_end && equals_lower(name, "style")) {
            skipping = Skip::Style;
            continue;
        }
        Token t{is_end ? TokenKind::End : TokenKind::Start};
        t.tag = classify_tag(name);
        // The texts on both sides become neighbouring tokens and join without a space:
        // "un<b>bold</b>" reads "unbold".
        if (t.tag == Tag::Other) continue; // no other tag changes the lines
        if (!is_end && t.tag == Tag::A) {
            if (auto href = read_href(inner)) {
                t.has_href = true;
                t.text = *href;
            }
        }
        tokens.push_back(t);
    }
    return out;
}

bool is_white_space_at_start(std::string_view s) { return !s.empty() && white_space_length(s, 0) > 0; }

bool is_white_space_at_end(std::string_view s) {
    if (s.empty()) return false;
    // White space may take several bytes, so the end is judged by what trimming removes instead of
    // by the last byte.
    return uc::trim_end(s).size() != s.size();
}

// Appends the words of `text` joined by single spaces, without leading or trailing space.
void collapse_into(std::string_view text, std::string& out) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t pos = 0;
    bool first = true;
    // A space is owed until another word comes, so trailing white space is never written, and
    // `first` drops the leading kind. "  a \n b " gives "a b".
    bool pending_space = false;
    while (pos < n) {
        unsigned char b = static_cast<unsigned char>(p[pos]);
        if (b < 0x80) {
            if (is_ascii_white(b)) {
                pending_space = true;
                ++pos;
                continue;
            }
        } else {
            std::size_t next = pos;
            if (uc::is_white_space(uc::decode_at(text, next))) {
                pending_space = true;
                pos = next;
                continue;
            }
        }
        std::size_t start = pos;
        while (pos < n) {
            b = static_cast<unsigned char>(p[pos]);
            if (b < 0x80) {
                if (is_ascii_white(b)) break;
                ++pos;
            } else {
                std::size_t next = pos;
                if (uc::is_white_space(uc::decode_at(text, next))) break;
                pos = next;
            }
        }
        if (pending_space && !first) out += ' ';
        pending_space = false;
        first = false;
        out.append(p + start, pos - start);
    }
}

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    collapse_into(text, out);
    return out;
}

std::string* last_text(NotesLine& line) {
    // A link also gives null, so text behind it starts a run of its own. The pointer is good only
    // until `runs` changes.
    if (line.runs.empty() || line.runs.back().is_link()) return nullptr;
    return &std::get<NotesRun::Text>(line.runs.back().value).text;
}

// Unlike collapse_into, this keeps one space at each edge that had white space, because the
// neighbouring token may continue the sentence. `text` must not point into `piece`, which is
// cleared before it is read.
void append_text(NotesLine& line, std::string_view text, std::string& piece) {
    if (text.empty()) return;
    piece.clear();
    if (is_white_space_at_start(text)) piece += ' ';
    std::size_t before = piece.size();
    collapse_into(text, piece);
    if (piece.size() == before) {
        piece.assign(" ", 1); // white space only: a single space
    } else if (is_white_space_at_end(text)) {
        piece += ' ';
    }
    if (std::string* last = last_text(line)) {
        std::string_view p = piece;
        // Two adjoining spaces become one: "a " followed by " b" gives "a b". After a line feed
        // the space goes too, so a kept break starts its row without indent.
        if (!last->empty() && (last->back() == ' ' || last->back() == '\n')) p = uc::trim_start(p);
        last->append(p);
        return;
    }
    line.runs.push_back({NotesRun::Text{piece}});
}

struct LineBuilder {
    bool keep_breaks;
    std::vector<NotesLine> lines;
    // Empty means that no line is open. A line without runs is a different state: an li tag opens
    // one to carry its list_item mark.
    std::optional<NotesLine> current;
    struct OpenLink {
        bool has_href = false;
        std::string_view href;
        // Link text is held back here until the end tag, so a block tag in between ends the line
        // but not the link, whose whole text then lands on the line open at that moment.
        std::string buffer;
    };
    std::optional<OpenLink> link;
    std::string piece; // scratch of append_text

    NotesLine& ensure_line() {
        if (!current) current.emplace();
        return *current;
    }

    void finish_line() {
        if (!current) return;
        NotesLine line = std::move(*current);
        current.reset();
        // Only the outer edges are trimmed; spaces between runs separate words from links. A
        // single text run is trimmed by both steps.
        if (!line.runs.empty() && !line.runs.front().is_link()) {
            auto& t = std::get<NotesRun::Text>(line.runs.front().value).text;
            t.erase(0, t.size() - uc::trim_start(t).size());
        }
        if (!line.runs.empty() && !line.runs.back().is_link()) {
            auto& t = std::get<NotesRun::Text>(line.runs.back().value).text;
            t.resize(uc::trim_end(t).size());
        }
        // Trimming can empty a run, and runs must not be empty. A line left with none is dropped,
        // so empty paragraphs and list items leave no trace.
        std::erase_if(line.runs, [](const NotesRun& r) { return r.text().empty(); });
        if (!line.runs.empty()) lines.push_back(std::move(line));
    }

    void close_link() {
        // An end tag without an open link does nothing, and parse_notes can call this at the end
        // without a check.
        if (!link) return;
        OpenLink l = std::move(*link);
        link.reset();
        std::string text = collapse_whitespace(l.buffer);
        NotesLine& line = ensure_line();
        if (l.has_href) {
            // The quick form returns nothing for any address it cannot take over as written, which
            // is no verdict on it; validate_url then decides.
            auto href = feed::plain_http_address(l.href);
            if (!href) {
                if (auto valid = feed::validate_url(l.href)) href = std::move(*valid);
            }
            if (href) {
                // The address is copied here when it serves as the text, since the next line moves
                // it away.
                std::string shown = text.empty() ? *href : std::move(text);
                line.runs.push_back({NotesRun::Link{std::move(shown), std::move(*href)}});
                return;
            }
        }
        append_text(line, text, piece);
    }

    void line_break() {
        // Breaks before any content of a line are ignored.
        if (!current || current->runs.empty()) return;
        if (!keep_breaks) {
            append_text(*current, " ", piece);
            return;
        }
        if (std::string* last = last_text(*current)) {
            while (!last->empty() && last->back() == ' ') last->pop_back();
            // At most two line feeds follow each other, which is one blank row: three br tags
            // after "a" give "a\n\n".
            if (!last->ends_with("\n\n")) *last += '\n';
        } else {
            current->runs.push_back({NotesRun::Text{"\n"}});
        }
    }

    void on_token(const Token& t, std::string_view text) {
        switch (t.kind) {
        case TokenKind::Text:
            if (link) link->buffer.append(text);
            else append_text(ensure_line(), text, piece);
            return;
        case TokenKind::Start:
            switch (t.tag) {
            case Tag::A:
                link = OpenLink{t.has_href, t.text, {}}; // an unclosed earlier link is abandoned
                return;
            case Tag::Li:
                // The start of an item ends the previous one, so the li end tag needs no handling
                // of its own.
                finish_line();
                current.emplace().list_item = true;
                return;
            case Tag::Br:
                line_break();
                return;
            case Tag::Block:
                finish_line();
                return;
            case Tag::Other:
                return;
            }
            return;
        case TokenKind::End:
            if (t.tag == Tag::A) close_link();
            else if (t.tag == Tag::Block || t.tag == Tag::Br) finish_line();
            return;
        }
    }
};

} // namespace

bool is_block_tag(std::string_view name) {
    static constexpr std::string_view tags[] = {"p",  "div", "table", "header", "footer", "section",
                                                "article", "blockquote", "br", "ul", "ol", "tr",
                                                "h1", "h2",  "h3",    "h4",     "h5",     "h6"};
    // The comparison is exact; classify_tag lowers the name before it asks.
    for (auto t : tags)
        if (t == name) return true;
    return false;
}

std::vector<NotesLine> parse_notes(std::string_view html, bool keep_breaks) {
    Tokens tokens = tokenize(html);
    LineBuilder b{keep_breaks, {}, {}, {}, {}};
    // `tokens` stays in place through this loop and the two calls after it, since an open link
    // still refers to the address its token borrowed.
    for (const Token& t : tokens.list) b.on_token(t, tokens.view(t));
    // The link has to be closed before the line: an unclosed link at the end of the notes still
    // adds its run to the line that finish_line then stores.
    b.close_link();
    b.finish_line();
    return std::move(b.lines);
}

namespace {

// The lines' texts joined by `separator`, without the vector of lines.
std::string joined_lines(std::string_view html, char separator) {
    std::string out;
    out.reserve(html.size());
    for (const NotesLine& line : parse_notes(html, false)) {
        // Lines are never empty, so an empty `out` can only mean the first line.
        if (!out.empty()) out += separator;
        for (const NotesRun& r : line.runs) out += r.text();
    }
    return out;
}

} // namespace

std::vector<std::string> notes_lines(std::string_view html) {
    std::vector<std::string> out;
    for (const NotesLine& line : parse_notes(html, false)) {
        std::string text;
        for (const NotesRun& r : line.runs) text += r.text();
        out.push_back(std::move(text));
    }
    return out;
}

// With breaks reduced to spaces no line holds a line feed itself, so each "\n" in the result parts
// two lines.
std::string html_to_text(std::string_view html) { return joined_lines(html, '\n'); }

std::string html_to_summary(std::string_view html) {
    constexpr std::size_t limit = 240;
    std::string joined = joined_lines(html, ' ');
    std::string summary;
    std::size_t count = 0;
    for (std::string_view word : uc::split_white_space(joined)) {
        std::size_t len = uc::count_scalars(word);
        // The length is counted in Unicode characters, not bytes, and includes the space before
        // the word. After 236 characters a word of 5 would reach 242, so the summary ends there
        // and the ellipsis makes it 237.
        std::size_t reach = count + (count > 0 ? 1 : 0) + len;
        if (reach <= limit) {
            if (count > 0) {
                summary += ' ';
                ++count;
            }
            summary.append(word);
            count += len;
            continue;
        }
        // Exactly 240 characters leave no room for the ellipsis, so the last word gives way: if it
        // has 6 characters, 233 remain and the result has 234. A single word of 240 is removed
        // entirely, leaving the ellipsis alone.
        if (count == limit) {
            auto space = summary.rfind(' ');
            summary.resize(space == std::string::npos ? 0 : space);
        }
        summary += "\u2026";
        break;
    }
    return summary;
}

} // namespace notes
