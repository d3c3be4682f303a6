/*
 * Stores, reads back and picks an episode's chapters, and finds the chapter at a playback
 * position. load_chapters tries the linked publisher file, then the chapters stored for the audio
 * file, then the show notes, and returns the first list that is not empty. Fetch results, failures
 * included, go into episode_chapters, which later calls consult before using the network. The
 * stored JSON is checked strictly on reading, and a malformed list is an error instead of a reason
 * to try the next source.
 */
#include "core/services/chapters.hpp"

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "net/document.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace chapters {

namespace {

// The inverse of source_name, found by comparing names. A new source has to be added to this list
// too, or its stored chapters are refused on reading.
std::optional<ChapterSource> source_from_name(std::string_view name) {
    for (auto s : {ChapterSource::feed, ChapterSource::file, ChapterSource::notes})
        if (source_name(s) == name) return s;
    return std::nullopt;
}

// A missing key and an explicit null both give nullopt; another type is an error that names the
// key.
Result<std::optional<std::string>> optional_text(const json::Value* v, std::string_view key) {
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return base::fail(fmt::format("stored chapter \"{}\" is not a string or null", key));
    return std::optional(*v->as_string());
}

// The shared check for both stored forms. A null pointer means that the key was absent, which is
// accepted for link and image but not for the other three.
Result<Chapter> chapter_from_parts(const json::Value* start, const json::Value* title, const json::Value* link,
                                   const json::Value* image, const json::Value* source) {
    if (!start) return base::fail("stored chapter lacks \"start_ms\"");
    auto ms = start->as_i64();
    // A double (fraction, exponent) is no integer here even when its value is whole.
    if (!ms || start->kind() == json::Kind::f64) return base::fail("stored chapter \"start_ms\" is not an integer");
    if (!title) return base::fail("stored chapter lacks \"title\"");
    if (!title->is_string()) return base::fail("stored chapter \"title\" is not a string");
    if (!source) return base::fail("stored chapter lacks \"source\"");
    // A source that is not a string leaves s null and ends in the same error as an unknown name.
    const std::string* s = source->as_string();
    auto kind = s ? source_from_name(*s) : std::nullopt;
    if (!kind) return base::fail("stored chapter \"source\" is not feed, file or notes");
    Chapter c;
    c.start_ms = *ms;
    c.title = *title->as_string();
    c.url = TRY(optional_text(link, "url"));
    c.image_url = TRY(optional_text(image, "image_url"));
    c.source = *kind;
    return c;
}

// Callers pass either json_text or error and nullopt for the other, so each outcome overwrites the
// one before. A NULL chapters_json is how load_chapters recognises a failure.
Result<void> store_feed_outcome(Store& store, std::string_view episode_id, std::string_view url,
                                const std::optional<std::string>& json_text, const std::optional<std::string>& error) {
    // The EXISTS test drops the outcome when the episode is gone by the time the fetch ends. The
    // WHERE clause also keeps SQLite from reading ON CONFLICT as a join condition. stored_at is
    // renewed on update because the age of a failure is measured from it.
    TRY(store.db().execute(
        "INSERT INTO episode_chapters (episode_id, source, origin, chapters_json, error)"
        " SELECT ?1, 'feed', ?2, ?3, ?4 WHERE EXISTS(SELECT 1 FROM episodes WHERE id = ?1)"
        " ON CONFLICT(episode_id, source) DO UPDATE SET origin = excluded.origin,"
        " chapters_json = excluded.chapters_json, error = excluded.error,"
        " stored_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
        episode_id, url, json_text, error));
    return {};
}

} // namespace

std::string_view source_name(ChapterSource source) {
    switch (source) {
    case ChapterSource::feed: return "feed";
    case ChapterSource::file: return "file";
    case ChapterSource::notes: return "notes";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "feed";
}

// Writes the object form with all five keys, null for an absent link, so that chapters_from_json
// gets back an equal list.
std::string chapters_to_json(const std::vector<Chapter>& chapters) {
    json::Array list;
    list.reserve(chapters.size());
    for (const auto& c : chapters) {
        json::Object o;
        o.set("start_ms", c.start_ms);
        o.set("title", c.title);
        o.set("url", c.url ? json::Value(*c.url) : json::Value(nullptr));
        o.set("image_url", c.image_url ? json::Value(*c.image_url) : json::Value(nullptr));
        o.set("source", std::string(source_name(c.source)));
        list.push_back(std::move(o));
    }
    return json::to_text(json::Value(std::move(list)));
}

// Reads two forms of a chapter, an object with named keys or a bare list of five values. One bad
// chapter fails the whole text.
Result<std::vector<Chapter>> chapters_from_json(std::string_view text) {
    // Repeated keys are kept so that a key written twice can be refused.
    auto doc = TRY(json::parse(text, json::ParseOptions{.keep_repeated_keys = true}));
    const json::Array* list = doc.as_array();
    if (!list) return base::fail("stored chapters are not a list");
    std::vector<Chapter> out;
    out.reserve(list->size());
    for (const auto& item : *list) {
        if (const json::Array* parts = item.as_array()) {
            if (parts->size() != 5) return base::fail("stored chapter list form must have five elements");
            // The list form has a fixed order: start, title, url, image, source.
            out.push_back(TRY(chapter_from_parts(&(*parts)[0], &(*parts)[1], &(*parts)[2], &(*parts)[3], &(*parts)[4])));
            continue;
        }
        const json::Object* o = item.as_object();
        if (!o) return base::fail("stored chapter is not an object");
        // Null marks a key not seen yet. The pointers reach into doc, so the values have to be
        // copied out before this function returns, as chapter_from_parts does.
        const json::Value *start = nullptr, *title = nullptr, *link = nullptr, *image = nullptr, *source = nullptr;
        for (const auto& m : *o) {
            const json::Value** slot = m.key == "start_ms"    ? &start
                                       : m.key == "title"     ? &title
                                       : m.key == "url"       ? &link
                                       : m.key == "image_url" ? &image
                                       : m.key == "source"    ? &source
                                                              : nullptr;
            // Unknown keys are ignored, even when repeated.
            if (!slot) continue;
            if (*slot) return base::fail(fmt::format("stored chapter has \"{}\" twice", m.key));
            *slot = &m.value;
        }
        out.push_back(TRY(chapter_from_parts(start, title, link, image, source)));
    }
    return out;
}

// With starts 0, 60000 and 120000, position 60000 finds index 2 as the first later start, so
// current is 1, previous_start 0 and next_start 120000. The list must be in ascending order for
// the binary search to hold.
ChapterPosition chapter_at(const std::vector<Chapter>& chapters, std::int64_t position_ms) {
    ChapterPosition at;
    if (chapters.empty()) return at;
    // The first chapter that starts after the position; the one before it contains it.
    auto after = std::upper_bound(chapters.begin(), chapters.end(), position_ms,
                                  [](std::int64_t p, const Chapter& c) { return p < c.start_ms; });
    // Before the first chapter nothing is current, but there is a next start to jump to.
    if (after == chapters.begin()) {
        at.next_start = chapters.front().start_ms;
        return at;
    }
    const auto i = static_cast<std::size_t>(after - chapters.begin()) - 1;
    at.current = i;
    if (i > 0) at.previous_start = chapters[i - 1].start_ms;
    if (i + 1 < chapters.size()) at.next_start = chapters[i + 1].start_ms;
    return at;
}

Result<std::optional<std::string>> chapters_url(Store& store, std::string_view episode_id) {
    return store.db().query_optional<std::string>("SELECT url FROM episode_chapter_links WHERE episode_id = ?1",
                                                  episode_id);
}

Result<std::vector<Chapter>> load_chapters(Store& store, std::string_view episode_id) {
    auto& db = store.db();
    // A measured duration takes precedence over the other one; with neither, the notes are read
    // without an upper limit.
    auto episode = TRY((db.query_optional<std::string, std::optional<std::int64_t>>(
        "SELECT show_notes, COALESCE(measured_duration_ms, duration_ms) FROM episodes WHERE id = ?1", episode_id)));
    if (!episode) return base::fail("episode not found");
    auto& [show_notes, duration_ms] = *episode;

    if (auto link = TRY(chapters_url(store, episode_id))) {
        // Matching on origin makes a row fetched from another address count as no cache. The age
        // test compares text, which works because the timestamps have a fixed width with the
        // largest unit first.
        auto cached = TRY((db.query_optional<std::optional<std::string>, bool>(
            "SELECT chapters_json, stored_at > strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?3) FROM episode_chapters"
            " WHERE episode_id = ?1 AND source = 'feed' AND origin = ?2",
            episode_id, *link, "-1 day")));
        bool fetch = true;
        if (cached) {
            auto& [json_text, recent] = *cached;
            if (json_text) {
                // A successful fetch stays in use for as long as the feed links the same file.
                auto list = TRY(chapters_from_json(*json_text));
                if (!list.empty()) return list;
                // An empty stored list is a successful answer: no new fetch, on to the next
                // source.
                fetch = false;
            } else if (recent) {
                // A failure less than a day old is not tried again yet.
                fetch = false;
            }
        }
        if (fetch) {
            // The lambda gathers download and parse errors in one Result, so that a failure can be
            // stored below; a TRY directly in load_chapters would leave the function.
            auto fetched = [&]() -> Result<std::vector<Chapter>> {
                auto doc = TRY(net::get_following_redirects(*link, max_chapters_file_bytes, "chapters"));
                return parse_chapters_file(text::utf8_without_bom(doc.body), doc.final_url);
            }();
            if (fetched) {
                // Stored even when empty, so that a file without chapters is not downloaded on the
                // next call.
                TRY(store_feed_outcome(store, episode_id, *link, chapters_to_json(*fetched), std::nullopt));
                if (!fetched->empty()) return std::move(*fetched);
            } else {
                // The failure is kept in the table and not returned; the other sources still get
                // their turn.
                TRY(store_feed_outcome(store, episode_id, *link, std::nullopt, fetched.error().full()));
            }
        }
    }

    auto file = TRY(db.query_optional<std::optional<std::string>>(
        "SELECT chapters_json FROM episode_chapters WHERE episode_id = ?1 AND source = 'file'", episode_id));
    if (file && *file) {
        auto list = TRY(chapters_from_json(**file));
        if (!list.empty()) return list;
    }
    // The last source, so its result is returned even when empty.
    return chapters_from_notes(plain_note_lines(show_notes), duration_ms);
}

} // namespace chapters
