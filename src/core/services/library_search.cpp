#include "core/services/library_search.hpp"

#include "base/unicode.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <unordered_map>

namespace library_search {
namespace uc = base::unicode;

namespace {

struct Candidate {
    std::int64_t rowid;
    SearchMatch matched;
    std::optional<std::string> published_at;
};

bool any_word_in(std::string_view lowered, const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& w) { return lowered.find(w) != std::string_view::npos; });
}

// Byte offset of the character with the given index (the end when the text is shorter).
std::size_t byte_of_char(std::string_view text, std::size_t index) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < index && pos < text.size(); ++i) uc::decode_at(text, pos);
    return pos;
}

// Eight bytes at a time: the check runs over every text the search reads.
bool is_ascii(std::string_view s) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, s.data() + i, 8);
        if (chunk & 0x8080808080808080ull) return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

using base::unicode::ascii_lower;

// The full lower-case mapping of `text`, appended to `out`. In the root locale it is the simple
// per-character mapping except for two characters: U+0130 (a capital I with a dot, which becomes
// two characters) and the capital sigma (whose form depends on the letters around it). Texts
// holding either go through the complete mapping; all others are folded character by
// character, which keeps ICU's per-call cost off the many texts with one stray "…" or "ü".
void fold_into(std::string& out, std::string_view text) {
    if (text.find("\xC4\xB0") != std::string_view::npos || text.find("\xCE\xA3") != std::string_view::npos) {
        out += uc::to_lower(text);
        return;
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            out.push_back(ascii_lower(text[pos++]));
            continue;
        }
        const std::size_t start = pos;
        const char32_t c = uc::decode_at(text, pos);
        const auto lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
        if (lower == c) {
            out.append(text.substr(start, pos - start)); // unchanged, ill-formed bytes included
        } else {
            uc::append_utf8(out, lower);
        }
    }
}

// Whether the lower-cased `text` contains `word` (already lower-cased): the meaning of
// LOWER(text) LIKE '%word%' with every wildcard of the word escaped, without building the
// folded copy of the many texts that are plain ASCII.
// `word` (ASCII, lower case) in `text`, ignoring ASCII case; other bytes never match.
bool ascii_search(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    const char first = word[0];
    const char first_upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    const std::size_t last = text.size() - word.size();
    for (std::size_t i = 0; i <= last; ++i) {
        // Jump to the next byte that can start the word.
        const char* hit = static_cast<const char*>(std::memchr(text.data() + i, first, last - i + 1));
        if (first_upper != first) {
            const std::size_t end = hit ? static_cast<std::size_t>(hit - text.data()) : last + 1;
            const char* upper = static_cast<const char*>(std::memchr(text.data() + i, first_upper, end - i));
            if (upper) hit = upper;
        }
        if (!hit) return false;
        i = static_cast<std::size_t>(hit - text.data());
        std::size_t k = 1;
        while (k < word.size() && ascii_lower(text[i + k]) == word[k]) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

// The longest run of ASCII bytes in the word.
std::string_view longest_ascii_run(std::string_view word) {
    std::string_view best;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= word.size(); ++i) {
        if (i == word.size() || static_cast<unsigned char>(word[i]) >= 0x80) {
            if (i - start > best.size()) best = word.substr(start, i - start);
            start = i + 1;
        }
    }
    return best;
}

bool contains_folded(std::string_view text, std::string_view word) {
    if (word.empty()) return true;
    const bool word_ascii = is_ascii(word);
    if (is_ascii(text)) return word_ascii && ascii_search(text, word);
    // Folded ASCII comes from ASCII alone, but for the Kelvin sign (folded to "k") and U+0130
    // (folded to "i" and a dot above). Without those two, an ASCII word is looked for in the text
    // itself, and a word's ASCII part must occur there before folding is worth it.
    const bool folds_into_ascii =
        text.find("\xE2\x84\xAA") != std::string_view::npos || text.find("\xC4\xB0") != std::string_view::npos;
    if (!folds_into_ascii) {
        if (word_ascii) return ascii_search(text, word);
        const auto run = longest_ascii_run(word);
        if (!run.empty() && !ascii_search(text, run)) return false;
    }
    thread_local std::string folded;
    folded.clear();
    fold_into(folded, text);
    return folded.find(word) != std::string::npos;
}

} // namespace

bool folded_contains(std::string_view text, std::string_view word) { return contains_folded(text, word); }

std::vector<std::string> query_words(std::string_view query) {
    std::vector<std::string> words;
    for (auto piece : uc::split_white_space(query))
        if (!piece.empty()) words.push_back(uc::to_lower(piece));
    return words;
}

std::string like_pattern(std::string_view word) {
    std::string lowered = uc::to_lower(word);
    std::string out = "%";
    for (char c : lowered) {
        if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('%');
    return out;
}

std::optional<std::string> snippet(std::string_view source, const std::vector<std::string>& words) {
    const std::string lowered = uc::to_lower(source);
    std::size_t best = std::string::npos, best_word = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        auto at = lowered.find(words[i]);
        if (at != std::string::npos && at < best) {
            best = at;
            best_word = i;
        }
    }
    if (best == std::string::npos) return std::nullopt;
    // Offsets are counted on the lower-cased text and applied to the stored one; the few
    // characters whose lower case has another length can shift them, hence the clamp.
    const std::size_t n = uc::count_scalars(source);
    const std::size_t m = std::min(uc::count_scalars(std::string_view(lowered).substr(0, best)), n);
    const std::size_t w = uc::count_scalars(words[best_word]);
    const std::size_t start = m >= 50 ? m - 50 : 0;
    const std::size_t end = std::min(m + w + 50, n);
    const std::size_t from = byte_of_char(source, start);
    const std::size_t to = from + byte_of_char(source.substr(from), end - start);
    std::string out;
    if (m > 50) out += "\u2026";
    bool first = true;
    for (auto piece : uc::split_white_space(source.substr(from, to - from))) {
        if (!first) out.push_back(' ');
        out.append(piece);
        first = false;
    }
    if (m + w + 50 < n) out += "\u2026";
    return out;
}

namespace {

constexpr const char* scan_pointer_type = "orbelwick-search-scan";

// The state of the scan of one search, shared with the SQL functions that look at each row's
// title and summary. SQLite copies every text column a statement reads, and the notes are most
// of a row: the functions decide, row by row, whether the notes need reading at all.
struct RowScan {
    const std::vector<std::string>* words = nullptr;
    std::unordered_map<std::string, std::string> show_titles;
    std::string last_show_id;
    const std::string* last_show_title = nullptr;
    // The row seen last.
    bool skip = false; // no show, or the row cannot match
    bool in_title = false, in_show = false;
    std::vector<bool> found; // per word: found in the title, the show's title or the summary
};

std::string_view value_text(sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    if (!p) return {};
    return {p, static_cast<std::size_t>(sqlite3_value_bytes(v))};
}

bool every_found(const RowScan& scan) {
    return std::all_of(scan.found.begin(), scan.found.end(), [](bool f) { return f; });
}

// search_title(scan, subscription_id, title): true when the summary must be read.
void search_title(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* scan = static_cast<RowScan*>(sqlite3_value_pointer(argv[0], scan_pointer_type));
    if (!scan) return sqlite3_result_error(ctx, "search_title() outside a search", -1);
    const std::string_view show_id = value_text(argv[1]);
    // Episodes of one show mostly follow each other, so the lookup is rarely repeated.
    if (!scan->last_show_title || show_id != scan->last_show_id) {
        scan->last_show_id.assign(show_id);
        auto found = scan->show_titles.find(scan->last_show_id);
        scan->last_show_title = found == scan->show_titles.end() ? nullptr : &found->second;
    }
    scan->in_title = scan->in_show = false;
    scan->found.assign(scan->words->size(), false);
    scan->skip = !scan->last_show_title; // an episode without its show is no hit, as in a join
    if (scan->skip) return sqlite3_result_int(ctx, 0);
    const std::string_view title = value_text(argv[2]);
    for (std::size_t i = 0; i < scan->words->size(); ++i) {
        const std::string& w = (*scan->words)[i];
        if (folded_contains(title, w)) {
            scan->in_title = scan->found[i] = true;
        } else if (folded_contains(*scan->last_show_title, w)) {
            scan->in_show = scan->found[i] = true;
        }
    }
    sqlite3_result_int(ctx, every_found(*scan) ? 0 : 1);
}

// search_summary(scan, summary): true when the notes must be read.
void search_summary(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* scan = static_cast<RowScan*>(sqlite3_value_pointer(argv[0], scan_pointer_type));
    if (!scan) return sqlite3_result_error(ctx, "search_summary() outside a search", -1);
    const std::string_view summary = value_text(argv[1]);
    for (std::size_t i = 0; i < scan->words->size(); ++i)
        if (!scan->found[i] && folded_contains(summary, (*scan->words)[i])) scan->found[i] = true;
    sqlite3_result_int(ctx, every_found(*scan) ? 0 : 1);
}

Result<void> register_scan_functions(db::Connection& db) {
    const int flags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
    for (auto [name, args, fn] : {std::tuple{"search_title", 3, &search_title}, std::tuple{"search_summary", 2, &search_summary}}) {
        if (sqlite3_create_function_v2(db.handle(), name, args, flags, nullptr, fn, nullptr, nullptr, nullptr) != SQLITE_OK)
            return base::fail(db.last_error(fmt::format("register {}()", name)));
    }
    return {};
}

// The rows in table order: the rowid, the date, and the notes only when the title, the show's
// title and the summary together lack a word.
constexpr std::string_view scan_sql =
    "SELECT rowid, published_at, CASE WHEN search_title(?1, subscription_id, title) AND search_summary(?1, summary)"
    " THEN notes_text END FROM episodes";

Result<db::Statement> prepare_scan(db::Connection& db) {
    auto st = db.prepare(scan_sql);
    if (st) return st;
    // The functions are registered once per connection, on its first search.
    TRY(register_scan_functions(db));
    return db.prepare(scan_sql);
}

} // namespace

Result<std::vector<LibrarySearchHit>> search_episodes(Store& store, std::string_view query, std::size_t limit) {
    const auto words = query_words(query);
    if (words.empty() || limit == 0) return std::vector<LibrarySearchHit>();
    auto& db = store.db();

    // Every episode is read once and matched here rather than with LOWER(...) LIKE in SQL: a word
    // matches a column when the column's full lower case contains it, which is what LIKE with
    // the word's wildcards escaped answers, but the texts are read in place, plain ASCII ones
    // (most of them) are compared without a folded copy, and the summary and the notes are only
    // read for the words the titles lack. Only the best `limit` rows are kept while scanning.
    auto better = [](const Candidate& a, const Candidate& b) {
        if (a.matched != b.matched) return a.matched < b.matched;
        if (a.published_at.has_value() != b.published_at.has_value()) return a.published_at.has_value();
        if (a.published_at && *a.published_at != *b.published_at)
            return uc::compare_bytes(*a.published_at, *b.published_at) > 0;
        return a.rowid > b.rowid;
    };
    std::vector<Candidate> candidates; // a heap whose front is the worst kept
    candidates.reserve(limit);
    {
        RowScan scan;
        scan.words = &words;
        for (auto& [id, title] : TRY((db.query_all<std::string, std::string>("SELECT id, title FROM subscriptions"))))
            scan.show_titles.emplace(std::move(id), std::move(title));
        auto st = TRY(prepare_scan(db));
        sqlite3_stmt* row = st.handle();
        if (sqlite3_bind_pointer(row, 1, &scan, scan_pointer_type, nullptr) != SQLITE_OK)
            return base::fail(db.last_error("bind the search"));
        Candidate next;
        while (TRY(st.step())) {
            if (scan.skip) continue;
            if (!every_found(scan)) {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(row, 2));
                const std::string_view notes = p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(row, 2)))
                                                 : std::string_view();
                bool all = true;
                for (std::size_t i = 0; all && i < words.size(); ++i)
                    all = scan.found[i] || folded_contains(notes, words[i]);
                if (!all) continue;
            }
            // Without a word in the title every word was tried on the show title, so in_show is exact.
            next.rowid = sqlite3_column_int64(row, 0);
            next.matched = scan.in_title ? SearchMatch::Title : scan.in_show ? SearchMatch::ShowTitle : SearchMatch::Text;
            if (const auto* date = reinterpret_cast<const char*>(sqlite3_column_text(row, 1)))
                next.published_at.emplace(date, static_cast<std::size_t>(sqlite3_column_bytes(row, 1)));
            else
                next.published_at.reset();
            if (candidates.size() < limit) {
                candidates.push_back(std::move(next));
                std::push_heap(candidates.begin(), candidates.end(), better);
            } else if (better(next, candidates.front())) {
                std::pop_heap(candidates.begin(), candidates.end(), better);
                std::swap(candidates.back(), next);
                std::push_heap(candidates.begin(), candidates.end(), better);
            }
        }
    }
    std::sort_heap(candidates.begin(), candidates.end(), better);
    const std::size_t kept = candidates.size();

    // One snapshot for the second stage; it writes nothing and is rolled back.
    std::optional<db::Transaction> snapshot;
    if (!db.in_transaction()) snapshot.emplace(TRY(db::Transaction::deferred(db)));
    std::vector<LibrarySearchHit> hits;
    hits.reserve(kept);
    for (const auto& c : candidates) {
        LibrarySearchHit hit;
        hit.matched = c.matched;
        if (c.matched == SearchMatch::Text) {
            // Text hits read their summary and notes again, for the excerpt.
            auto [summary, notes] = TRY((db.query_one<std::string, std::string>(
                "SELECT summary, notes_text FROM episodes WHERE rowid = ?1", c.rowid)));
            const bool in_summary = any_word_in(uc::to_lower(summary), words);
            hit.snippet = snippet(in_summary ? summary : notes, words);
        }
        const auto id = TRY(db.query_one<std::string>("SELECT id FROM episodes WHERE rowid = ?1", c.rowid));
        hit.episode = TRY(store::load_episode_row(store, id));
        hits.push_back(std::move(hit));
    }
    return hits;
}

} // namespace library_search
