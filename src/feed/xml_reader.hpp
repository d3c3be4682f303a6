#pragma once

// A small non-validating XML pull reader: one pass over the document, events that point into
// the input, no tree. It checks what well-formedness needs for safe reading (markup syntax,
// matching end tags, reference syntax) and leaves meaning to its caller: document type
// declarations are reported, never read, so no entity is ever defined or fetched; attribute
// values are decoded only when the caller asks for them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace xml {

enum class EventKind {
    StartTag,    // name, attributes
    EmptyTag,    // <name .../>: name, attributes; no end tag follows
    EndTag,      // name
    Text,        // raw character data between markup, never holding "&"
    CData,       // the content of a CDATA section, without its markers
    Reference,   // "&name;": text holds the name ("amp", "#233", "#xE9")
    Declaration, // <?xml ...?>: text holds what lies between "<?xml" and "?>"
    ProcessingInstruction, // text holds the target and its data
    Comment,     // text holds the comment's content
    DocType,     // <!DOCTYPE ...>: text holds the whole declaration
    End,         // end of input
};

struct Event {
    EventKind kind = EventKind::End;
    std::string_view name; // tag name of start, empty and end tags
    std::string_view text; // see EventKind
    std::string_view attributes; // raw attribute area of start and empty tags
};

struct Attribute {
    std::string_view name;
    std::string_view raw_value; // as written, between the quotes
};

class Reader {
public:
    explicit Reader(std::string_view document);

    // The next event; a syntax error is returned once and then again on every later call.
    [[nodiscard]] Result<Event> next();

    // Number of elements open after the last event.
    std::size_t depth() const { return open_.size(); }
    // Byte offset in the document of the next unread byte.
    std::size_t offset() const { return pos_; }

private:
    Result<Event> fail_at(std::string message);
    Result<Event> read_markup();
    Result<Event> read_tag();
    Result<Event> read_end_tag();

    std::string_view doc_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> open_;
    std::optional<Error> error_;
};

// Splits a raw attribute area into attributes; fails on malformed syntax and on a name
// written twice. `out` is cleared first, so a caller can reuse one vector.
[[nodiscard]] Result<void> read_attributes(std::string_view raw, std::vector<Attribute>& out);

// The character of one reference name: the five predefined entities and numeric references.
// nullopt for any other name (the caller decides); an error for a numeric reference that
// names no Unicode scalar value or is malformed.
[[nodiscard]] Result<std::optional<char32_t>> resolve_reference(std::string_view name);

// Appends the decoded form of an attribute value or of text with references: predefined
// entities and numeric references are decoded, any other entity fails.
[[nodiscard]] Result<void> decode_into(std::string_view raw, std::string& out);
[[nodiscard]] Result<std::string> decode(std::string_view raw);

// The part of a qualified name after the first ":", or the whole name.
inline std::string_view local_name(std::string_view qname) {
    auto c = qname.find(':');
    return c == std::string_view::npos ? qname : qname.substr(c + 1);
}

} // namespace xml
