#include "feed/plain_link.hpp"

#include <array>
#include <cstdint>

namespace feed {

namespace {

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A domain that the host parser (IDNA in its ASCII range) returns unchanged and that is not
// read as an IPv4 address. Rare forms (punycode, hyphens at label edges or in positions 3-4,
// long labels, a trailing dot) are left to the full parser.
bool is_plain_domain(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    std::size_t start = 0;
    std::string_view last;
    for (;;) {
        std::size_t dot = host.find('.', start);
        std::string_view label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63) return false;
        for (char c : label)
            if (!is_lower_alnum(c) && c != '-') return false;
        if (label.front() == '-' || label.back() == '-') return false;
        if (label.size() >= 4 && label[2] == '-' && label[3] == '-') return false;
        last = label;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // A last label that begins with a digit may make the host an IPv4 address.
    return !(last.front() >= '0' && last.front() <= '9');
}

// Printable ASCII kept as written: in a path of a special scheme (bit 1), in a query or
// fragment (bit 2).
constexpr std::array<std::uint8_t, 256> char_classes = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0x21; c < 0x7F; ++c) t[c] = 3;
    for (char c : std::string_view("\"<>`{}^|\\")) t[static_cast<unsigned char>(c)] = 0;
    t['?'] = 2; // ends the path
    t['#'] = 0; // ends the path or query
    t['\''] = 1; // encoded in the query of a special scheme
    return t;
}();

bool is_plain_path_char(char c) { return char_classes[static_cast<unsigned char>(c)] & 1; }
bool is_plain_query_char(char c) { return char_classes[static_cast<unsigned char>(c)] & 2; }

bool is_dot_segment(std::string_view segment) {
    if (segment == "." || segment == "..") return true;
    // Percent-encoded dots also count as dot segments.
    for (std::size_t i = 0; i + 2 < segment.size(); ++i) {
        if (segment[i] == '%' && segment[i + 1] == '2' && (segment[i + 2] == 'e' || segment[i + 2] == 'E')) return true;
    }
    return false;
}

} // namespace

std::optional<std::string> plain_http_address(std::string_view text) {
    std::size_t pos;
    bool https;
    if (text.starts_with("https://")) {
        pos = 8;
        https = true;
    } else if (text.starts_with("http://")) {
        pos = 7;
        https = false;
    } else {
        return std::nullopt;
    }
    std::size_t authority_end = pos;
    while (authority_end < text.size() && text[authority_end] != '/' && text[authority_end] != '?' &&
           text[authority_end] != '#')
        ++authority_end;
    std::string_view authority = text.substr(pos, authority_end - pos);
    std::string_view host = authority;
    auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        std::string_view port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port[0] == '0') return std::nullopt;
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 65535 || value == (https ? 443u : 80u)) return std::nullopt;
    }
    if (!is_plain_domain(host)) return std::nullopt;

    std::size_t i = authority_end;
    std::size_t path_start = i;
    while (i < text.size() && text[i] != '?' && text[i] != '#') {
        if (!is_plain_path_char(text[i])) return std::nullopt;
        ++i;
    }
    std::string_view path = text.substr(path_start, i - path_start);
    // Every segment after a "/"; the serialiser resolves dot segments.
    for (std::size_t s = 0; s < path.size();) {
        std::size_t next = path.find('/', s + 1);
        std::string_view segment = path.substr(s + 1, next == std::string_view::npos ? std::string_view::npos : next - s - 1);
        if (is_dot_segment(segment)) return std::nullopt;
        if (next == std::string_view::npos) break;
        s = next;
    }
    if (i < text.size() && text[i] == '?') {
        ++i;
        while (i < text.size() && text[i] != '#') {
            if (!is_plain_query_char(text[i])) return std::nullopt;
            ++i;
        }
    }
    std::size_t end = i; // the fragment, if any, is dropped
    if (i < text.size()) {
        for (++i; i < text.size(); ++i)
            if (!is_plain_query_char(text[i]) && text[i] != '#') return std::nullopt;
    }
    std::string out;
    out.reserve(end + 1);
    out.append(text.substr(0, authority_end));
    if (path.empty()) out += '/';
    out.append(text.substr(authority_end, end - authority_end));
    return out;
}

} // namespace feed
