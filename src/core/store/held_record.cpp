/*
 * Keeps the record of a damaged library file as a small text file beside it, and works out two of
 * the marks such a record holds: the identity of the write-ahead log and a digest of the content.
 * Writing formats a HeldRecord into named lines and replaces the file; reading parses them back
 * and refuses any text that strays from that form. Reading, writing and removing find the file
 * through the same canonical path, so they agree on it. The log identity and the digest are
 * computed apart, and reach a record only when a caller puts them into it.
 */
#include "core/store/held_record.hpp"

#include "base/file_io.hpp"
#include "base/unicode.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <system_error>

namespace db {

namespace {

namespace fs = std::filesystem;

// Compared whole with a record's first line, so changing any of this text makes the records
// already on disk unreadable.
constexpr std::string_view heading = "orbelwick damaged file 1";
// A record is a few hundred bytes; SQLite's message is cut well below this.
constexpr std::uint64_t record_cap = 8 * 1024;
constexpr std::size_t message_cap = 2000;
// The header of a write-ahead log: a magic number, then the format, the page size and the
// checkpoint's sequence, then the two salts.
constexpr std::size_t log_header_bytes = 32;

// Resolves links and dots in the part of the path that exists, so two spellings of one database
// share a record; when that fails the path is used as given.
fs::path canonical_database(const fs::path& database) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(database, ec);
    return ec || canonical.empty() ? database : canonical;
}

// One line of SQLite's message: controls become blanks, and a long message is cut at a
// character's start.
std::string one_line(std::string_view message) {
    // The four extra bytes keep an overlong message over the cap, so the cut below still happens.
    // A character torn here starts past byte 2000 and goes with that cut.
    std::string line = base::unicode::decode_lossy(std::string(message.substr(0, message_cap + 4)));
    for (char& c : line) {
        // A newline left in would end the record's line early and make the record unreadable. The
        // cast matters where char is signed: bytes of multibyte characters would be negative and
        // turn into blanks.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    if (line.size() > message_cap) {
        // Steps back while the first dropped byte continues a character: one occupying bytes 1999
        // to 2001 moves the cut from 2000 to 1999.
        std::size_t cut = message_cap;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) --cut;
        line.resize(cut);
    }
    return line;
}

template <class T>
std::optional<T> number(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12x", an empty text and a value too large for T all give
    // nothing.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Accepts the form log_identity builds, such as "file:5:12". In "file:5:12:3" the part after the
// second colon is "12:3", which is no number, so it is refused.
bool is_key(std::string_view text) {
    if (!text.starts_with("file:")) return false;
    const auto rest = text.substr(5);
    const auto colon = rest.find(':');
    return colon != std::string_view::npos && number<std::uint64_t>(rest.substr(0, colon)) &&
           number<std::uint64_t>(rest.substr(colon + 1));
}

bool is_digest(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// An absent log or digest is written as "-", because parse_record wants every line present. The
// key must pass is_key, or the record cannot be read back.
std::string record_text(const HeldRecord& record) {
    const HeldFile& f = record.file;
    std::string log = "-";
    if (f.log) log = fmt::format("{} {} {}", f.log->key, f.log->salt1, f.log->salt2);
    return fmt::format("{}\nfile {}\nsize {}\nmodified {}\nchanged {}\ndigest {}\nlog {}\nmessage {}\n", heading, f.key,
                       f.size, f.modified_ns, f.changed_ns, f.digest.empty() ? "-" : f.digest, log,
                       one_line(record.message));
}

// Each line sets its own bit in seen, so the lines after the heading may come in any order but
// none may be missing. Empty text skips the loop and fails on that same check.
Result<HeldRecord> parse_record(std::string_view text) {
    auto bad = [](std::string_view why) { return base::fail(fmt::format("record of a damaged file: {}", why)); };
    HeldRecord record;
    std::size_t at = 0;
    int line_number = 0;
    int seen = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return bad("its last line is cut short");
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line_number++ == 0) {
            if (line != heading) return bad("it is not of the form this program writes");
            continue;
        }
        // Only the first blank separates, so a message keeps its own blanks and may be empty.
        const auto blank = line.find(' ');
        if (blank == std::string_view::npos) return bad("a line has no value");
        const std::string_view name = line.substr(0, blank);
        const std::string_view value = line.substr(blank + 1);
        HeldFile& f = record.file;
        if (name == "file" && is_key(value)) {
            f.key = std::string(value);
            seen |= 1;
        } else if (name == "size" && number<std::uint64_t>(value)) {
            f.size = *number<std::uint64_t>(value);
            seen |= 2;
        } else if (name == "modified" && number<std::int64_t>(value)) {
            f.modified_ns = *number<std::int64_t>(value);
            seen |= 4;
        } else if (name == "changed" && number<std::int64_t>(value)) {
            f.changed_ns = *number<std::int64_t>(value);
            seen |= 8;
        } else if (name == "digest" && (value == "-" || is_digest(value))) {
            if (value != "-") f.digest = std::string(value);
            seen |= 16;
        } else if (name == "log") {
            if (value != "-") {
                const auto first = value.find(' ');
                // A missing first blank carries over as npos, so one test covers both. "file:5:12
                // 7 9" splits into the key file:5:12 and the salts 7 and 9.
                const auto second = first == std::string_view::npos ? first : value.find(' ', first + 1);
                if (second == std::string_view::npos) return bad("its log is not named whole");
                const auto key = value.substr(0, first);
                const auto salt1 = number<std::uint32_t>(value.substr(first + 1, second - first - 1));
                const auto salt2 = number<std::uint32_t>(value.substr(second + 1));
                if (!is_key(key) || !salt1 || !salt2) return bad("its log is not named whole");
                f.log = LogIdentity{std::string(key), *salt1, *salt2};
            }
            seen |= 32;
        } else if (name == "message" && base::unicode::is_valid_utf8(value)) {
            record.message = std::string(value);
            seen |= 64;
        } else {
            return bad(fmt::format("line {} is not of the form this program writes", line_number));
        }
    }
    // 127 is the sum of the seven bits, 1 through 64.
    if (seen != 127) return bad("a line is missing");
    return record;
}

std::uint32_t big_endian(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

} // namespace

fs::path record_path(const fs::path& database) {
    fs::path path = canonical_database(database);
    path += ".damaged";
    return path;
}

// An empty optional means there is no record; a record that exists but cannot be read or parsed is
// an error, so callers can tell the two apart.
Result<std::optional<HeldRecord>> read_record(const fs::path& database) {
    const fs::path path = record_path(database);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<HeldRecord>();
        return base::fail(base::file_io::errno_error(errno).context(fmt::format("read {}", path.string())));
    }
    // A folder or a pipe of that name is not a record this program wrote.
    if (!S_ISREG(st.st_mode)) return std::optional<HeldRecord>();
    auto text = TRY(base::file_io::read_regular_file(path, record_cap).context(fmt::format("read {}", path.string())));
    auto record = TRY(parse_record(text).context(path.string()));
    return std::optional<HeldRecord>(std::move(record));
}

Result<void> write_record(const fs::path& database, const HeldRecord& record, bool durable) {
    const fs::path path = record_path(database);
    fs::path temporary = path;
    temporary += ".tmp";
    return base::file_io::replace_file(path, temporary, record_text(record),
                                       base::file_io::ReplaceOptions{.no_follow = true, .flush = durable});
}

// Leaves alone whatever read_record would not take for a record, such as a folder or a link, and
// reports success.
Result<void> remove_record(const fs::path& database) {
    const fs::path path = record_path(database);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return {};
    return base::file_io::remove_if_exists(path);
}

std::optional<LogIdentity> log_identity(const fs::path& database) {
    fs::path log = database;
    log += "-wal";
    // Without O_NONBLOCK, opening a pipe of this name could wait for a writer. The type and size
    // are then checked on the open descriptor, so they belong to the very file that is read.
    base::file_io::Fd fd(::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < log_header_bytes)
        return std::nullopt;
    std::array<std::uint8_t, log_header_bytes> header{};
    if (base::file_io::read_up_to(fd.get(), header.data(), header.size()) != header.size()) return std::nullopt;
    const std::uint32_t magic = big_endian(header.data());
    if (magic != 0x377f0682u && magic != 0x377f0683u) return std::nullopt;
    // The salts follow four 4-byte fields, hence offsets 16 and 20. SQLite changes them when it
    // restarts a log in place, so they tell apart logs that share one inode.
    return LogIdentity{fmt::format("file:{}:{}", static_cast<unsigned long long>(st.st_dev),
                                   static_cast<unsigned long long>(st.st_ino)),
                       big_endian(header.data() + 16), big_endian(header.data() + 20)};
}

// Gives 32 lowercase hex digits, the form is_digest accepts, or nothing on a read error or when
// go_on returns false. go_on is asked after each buffer, the last included; an empty function lets
// it run to the end. pread leaves the descriptor's offset untouched.
std::optional<std::string> content_digest(int fd, const std::function<bool()>& go_on) {
    // Two lanes of multiplies and rotations over the content's 8-byte words, then its length,
    // each lane mixed through a finalizer that spreads every bit: 128 bits that tell a backup from
    // the file it replaced. Computed here rather than by the crypto library, whose state is torn
    // down as the process ends while the thread reading a large file may still run.
    constexpr std::uint64_t k1 = 0x9e3779b97f4a7c15ull;
    constexpr std::uint64_t k2 = 0xc2b2ae3d27d4eb4full;
    auto rotl = [](std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); };
    auto finish = [](std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    };
    std::uint64_t a = 0x243f6a8885a308d3ull;
    std::uint64_t b = 0x13198a2e03707344ull;
    std::uint64_t length = 0;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (bool more = true; more;) {
        // The buffer filled whole but at the file's end, so that the words do not shift with the
        // sizes of the reads.
        std::size_t bytes = 0;
        while (bytes < buffer.size()) {
            const ssize_t n = ::pread(fd, buffer.data() + bytes, buffer.size() - bytes, static_cast<off_t>(length + bytes));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::nullopt;
            if (n == 0) {
                more = false;
                break;
            }
            bytes += static_cast<std::size_t>(n);
        }
        // The file's last word is padded with zeros.
        for (std::size_t at = 0; at < bytes; at += 8) {
            std::uint64_t word = 0;
            // The buffer's size is a multiple of 8, so only the file's last word can be short: 10
            // bytes give one full word, then 2 bytes and six zeros.
            std::memcpy(&word, buffer.data() + at, std::min<std::size_t>(8, bytes - at));
            a = rotl((a ^ word) * k1, 29);
            // Takes in the a just updated, so swapping these two lines would change every digest.
            b = rotl(b + word * k2, 31) ^ a;
        }
        length += bytes;
        if (go_on && !go_on()) return std::nullopt;
    }
    // The length separates contents that padding makes alike, such as one file and the same file
    // with a zero byte added within its last word.
    return fmt::format("{:016x}{:016x}", finish(a ^ length), finish(b + length * k1));
}

} // namespace db
