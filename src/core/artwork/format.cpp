/*
 * Decides whether a block of bytes is acceptable artwork and of which kind, trusting the leading
 * bytes over the declared type. sniff_format walks a fixed signature table whose rows either name
 * a kind or mark one to refuse. validate_artwork runs the cheap checks first, compares the sniffed
 * kind with the declared one, and decodes the pixels last. The cache file check looks at the size
 * alone.
 */
#include "core/artwork/format.hpp"

#include "base/file_io.hpp"
#include "base/unicode.hpp"
#include "core/artwork/image.hpp"
#include "core/store/paths.hpp"

#include <array>

namespace artwork {

std::string_view extension(ArtworkFormat format) {
    switch (format) {
    case ArtworkFormat::Png: return "png";
    case ArtworkFormat::Jpeg: return "jpg";
    case ArtworkFormat::WebP: return "webp";
    }
    // Reached only by a value outside the enum, since the switch covers all three kinds.
    return "png";
}

namespace {

// -1 stands for a byte that may hold any value.
struct Signature {
    // Held as int so that -1 stays distinct from every byte value, 0 to 255.
    std::array<int, 12> bytes;
    // How many leading entries count. Shorter rows are filled up with zeros, which must not be
    // compared: the JPEG row uses 3 of its 12.
    std::size_t length;
    std::optional<ArtworkFormat> format; // none: a kind we recognise and refuse
};

// Goes through unsigned char so that no character turns negative and acts as a wildcard.
constexpr int A(char c) { return static_cast<unsigned char>(c); }

// Order matters: the first row that matches decides.
const Signature signatures[] = {
    {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, 8, ArtworkFormat::Png},
    {{0xFF, 0xD8, 0xFF}, 3, ArtworkFormat::Jpeg},
    {{A('G'), A('I'), A('F'), A('8'), A('9'), A('a')}, 6, std::nullopt},
    {{A('G'), A('I'), A('F'), A('8'), A('7'), A('a')}, 6, std::nullopt},
    {{A('R'), A('I'), A('F'), A('F'), -1, -1, -1, -1, A('W'), A('E'), A('B'), A('P')}, 12, ArtworkFormat::WebP},
    {{A('M'), A('M'), 0x00, 0x2A}, 4, std::nullopt},
    {{A('I'), A('I'), 0x2A, 0x00}, 4, std::nullopt},
    {{A('D'), A('D'), A('S'), A(' ')}, 4, std::nullopt},
    {{A('B'), A('M')}, 2, std::nullopt},
    {{0x00, 0x00, 0x01, 0x00}, 4, std::nullopt},
    {{A('#'), A('?'), A('R'), A('A'), A('D'), A('I'), A('A'), A('N'), A('C'), A('E')}, 10, std::nullopt},
    {{0x00, 0x00, -1, -1, A('f'), A('t'), A('y'), A('p'), A('a'), A('v'), A('i'), A('f')}, 12, std::nullopt},
    {{0x76, 0x2F, 0x31, 0x01}, 4, std::nullopt},
    {{A('q'), A('o'), A('i'), A('f')}, 4, std::nullopt},
    {{A('f'), A('a'), A('r'), A('b'), A('f'), A('e'), A('l'), A('d')}, 8, std::nullopt},
};

bool matches(const Signature& sig, Bytes bytes) {
    // Must come before the loop, which indexes up to the row's length. An 11-byte RIFF file
    // therefore never matches the WebP row, which needs 12: bytes 0 to 3, any four, then 8 to 11.
    if (bytes.size() < sig.length) return false;
    for (std::size_t i = 0; i < sig.length; ++i) {
        if (sig.bytes[i] >= 0 && bytes[i] != sig.bytes[i]) return false;
    }
    return true;
}

bool is_pnm(Bytes bytes) { return bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7'; }

using base::unicode::ascii_lower;

} // namespace

Result<ArtworkFormat> sniff_format(Bytes bytes) {
    // PNM sits between QOI and farbfeld in the table; none of its neighbours starts with 'P',
    // so checking it after the loop gives the same first match.
    for (const auto& sig : signatures) {
        if (!matches(sig, bytes)) continue;
        if (sig.format) return *sig.format;
        // A refused kind ends the search here, so a GIF gets this message and never reaches the
        // libvips lookup below.
        return base::fail("artwork must be PNG, JPEG, or WebP");
    }
    if (is_pnm(bytes)) return base::fail("artwork must be PNG, JPEG, or WebP");
    return base::fail(Error(image::unknown_format_error(bytes)).context("artwork has no recognized image signature"));
}

Result<ArtworkFormat> validate_artwork(Bytes bytes, const std::optional<std::string>& content_type) {
    if (bytes.empty() || bytes.size() > MAX_ARTWORK_BYTES) return base::fail("artwork must contain 1 byte to 5 MiB");
    const ArtworkFormat sniffed = TRY(sniff_format(bytes));
    if (content_type) {
        std::string_view media = *content_type;
        // Parameters are cut off before comparing: "Image/PNG; q=1" becomes "image/png".
        if (auto semi = media.find(';'); semi != std::string_view::npos) media = media.substr(0, semi);
        const std::string normalised = ascii_lower(base::unicode::trim(media));
        // Stays empty for application/octet-stream, which says nothing about the kind, so the
        // signature alone decides.
        std::optional<ArtworkFormat> declared;
        if (normalised == "image/png") {
            declared = ArtworkFormat::Png;
        } else if (normalised == "image/jpeg" || normalised == "image/jpg") {
            declared = ArtworkFormat::Jpeg;
        } else if (normalised == "image/webp") {
            declared = ArtworkFormat::WebP;
        } else if (normalised != "application/octet-stream") {
            return base::fail("unsupported artwork Content-Type: " + normalised);
        }
        // JPEG bytes declared as image/png fail here, although either would pass alone.
        if (declared && *declared != sniffed) return base::fail("artwork signature does not match its Content-Type");
    }
    // The pixels are dropped on return; the decode only proves that the whole image is readable
    // and within the limits. It is the costliest step, hence last.
    auto decoded = image::decode(sniffed, bytes);
    if (!decoded) {
        return base::fail(std::move(decoded).error().context("invalid artwork or artwork exceeds decode/dimension limits"));
    }
    return sniffed;
}

std::optional<std::string> is_usable_cache_file(const std::string& path) {
    const auto normalised = paths::normalize(path);
    const auto size = base::file_io::regular_file_size(normalised);
    if (!size || *size < 1 || *size > MAX_ARTWORK_BYTES) return std::nullopt;
    return normalised.string();
}

} // namespace artwork
