/*
 * Finds episodes in which every word of the query occurs somewhere, and ranks them in two stages.
 * The first reads a light row for each match, classes it by where a word was found, and sorts just
 * as many as the limit keeps. The second loads the full episode for those few and cuts a text
 * excerpt where neither title explains the match. Words are lower-cased once in query_words, and
 * the later comparisons rely on that.
 */
#include "core/library_search.hpp"

#include "base/unicode.hpp"

#include <algorithm>

namespace library_search {
namespace uc = base::unicode;

namespace {

struct Candidate {
    std::string id;
    SearchMatch matched;
    std::optional<std::string> published_at;
    std::int64_t rowid;
};

// One word is enough here, while the SQL asks for all of them: with "foo bar", an episode with foo
// in its title and bar in its notes counts as a title match.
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

} // namespace

std::vector<std::string> query_words(std::string_view query) {
    std::vector<std::string> words;
    // Empty pieces are dropped because an empty word would be found in every text. A query of
    // white space alone gives no words, which search_episodes answers with no hits.
    for (auto piece : uc::split_white_space(query))
        if (!piece.empty()) words.push_back(uc::to_lower(piece));
    return words;
}

std::string like_pattern(std::string_view word) {
    std::string lowered = uc::to_lower(word);
    std::string out = "%";
    for (char c : lowered) {
        // Wildcards typed by the user must match literally, and so must the escape character
        // itself: 50%_a becomes %50\%\_a%. The queries using this pattern need the matching ESCAPE
        // clause.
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
        // The earliest occurrence of any word wins; at the same position the word listed first is
        // kept, and its length sets the end of the excerpt.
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
    // Up to 50 characters are kept on each side, counted in characters so that no UTF-8 sequence
    // is cut. A 5-character word at 60 in a text of 200 gives 10 to 115, with an ellipsis at both
    // ends; at 50 the excerpt starts at 0 and has no leading one. The test for m also keeps the
    // unsigned subtraction from wrapping.
    const std::size_t start = m >= 50 ? m - 50 : 0;
    const std::size_t end = std::min(m + w + 50, n);
    const std::size_t from = byte_of_char(source, start);
    const std::size_t to = from + byte_of_char(source.substr(from), end - start);
    std::string out;
    if (m > 50) out += "\u2026";
    bool first = true;
    // Line breaks and runs of white space inside the excerpt become single spaces.
    for (auto piece : uc::split_white_space(source.substr(from, to - from))) {
        if (!first) out.push_back(' ');
        out.append(piece);
        first = false;
    }
    if (m + w + 50 < n) out += "\u2026";
    return out;
}

Result<std::vector<LibrarySearchHit>> search_episodes(Store& store, std::string_view query, std::size_t limit) {
    const auto words = query_words(query);
    if (words.empty() || limit == 0) return std::vector<LibrarySearchHit>();
    auto& db = store.db();

    // Only the columns needed to rank are read for every match; summaries and notes are read
    // again for the few hits kept.
    std::string sql = "SELECT e.id, e.title, s.title, e.published_at, e.rowid FROM episodes e"
                      " JOIN subscriptions s ON s.id = e.subscription_id WHERE ";
    // Each word adds one group of four placeholders, joined by AND, so the words may be spread
    // over different columns. The text of the query is never put into the SQL, just bound to it.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) sql += " AND ";
        sql += "(LOWER(e.title) LIKE ? ESCAPE '\\' OR LOWER(s.title) LIKE ? ESCAPE '\\'"
               " OR LOWER(e.summary) LIKE ? ESCAPE '\\' OR LOWER(e.notes_text) LIKE ? ESCAPE '\\')";
    }
    std::vector<Candidate> candidates;
    {
        auto st = TRY(db.prepare(sql));
        int index = 0;
        for (const auto& w : words) {
            const auto pattern = like_pattern(w);
            // The order of binding follows the placeholders, numbered from 1: two words fill 1 to
            // 8, four for each word.
            for (int k = 0; k < 4; ++k) TRY(st.bind(++index, pattern));
        }
        while (TRY(st.step())) {
            Candidate c;
            c.id = TRY(st.get<std::string>(0));
            const auto title = uc::to_lower(TRY(st.get<std::string>(1)));
            if (any_word_in(title, words)) {
                c.matched = SearchMatch::Title;
            } else if (any_word_in(uc::to_lower(TRY(st.get<std::string>(2))), words)) {
                c.matched = SearchMatch::ShowTitle;
            } else {
                c.matched = SearchMatch::Text;
            }
            c.published_at = TRY(st.get<std::optional<std::string>>(3));
            c.rowid = TRY(st.get<std::int64_t>(4));
            candidates.push_back(std::move(c));
        }
    }
    auto better = [](const Candidate& a, const Candidate& b) {
        // The order of the SearchMatch values decides first, then dated episodes come before
        // undated ones, then the greater date string. The rowid settles what is left, so equal
        // dates still sort the same way each time.
        if (a.matched != b.matched) return a.matched < b.matched;
        if (a.published_at.has_value() != b.published_at.has_value()) return a.published_at.has_value();
        if (a.published_at && *a.published_at != *b.published_at)
            return uc::compare_bytes(*a.published_at, *b.published_at) > 0;
        return a.rowid > b.rowid;
    };
    const std::size_t kept = std::min(limit, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(), better);
    candidates.resize(kept);

    // One snapshot for the second stage; it writes nothing and is rolled back.
    std::optional<db::Transaction> snapshot;
    // SQLite does not nest transactions, so when the caller already has one open, the reads run
    // inside that.
    if (!db.in_transaction()) snapshot.emplace(TRY(db::Transaction::deferred(db)));
    std::vector<LibrarySearchHit> hits;
    hits.reserve(kept);
    for (const auto& c : candidates) {
        LibrarySearchHit hit;
        hit.matched = c.matched;
        if (c.matched == SearchMatch::Text) {
            auto [summary, notes] = TRY((db.query_one<std::string, std::string>(
                "SELECT summary, notes_text FROM episodes WHERE id = ?1", c.id)));
            // The summary is preferred as soon as it holds any of the words, even if others occur
            // in the notes alone.
            const bool in_summary = any_word_in(uc::to_lower(summary), words);
            hit.snippet = snippet(in_summary ? summary : notes, words);
        }
        hit.episode = TRY(store::load_episode_row(store, c.id));
        hits.push_back(std::move(hit));
    }
    return hits;
}

} // namespace library_search
