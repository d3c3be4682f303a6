/*
 * Finds a usable transcript for an episode and keeps it, or the reason it failed, in
 * episode_transcripts. load_transcript takes the links from list_links in order of preference,
 * answers from a link's stored row where it can, and otherwise fetches the document, settles its
 * format, parses it and writes the outcome back. What is kept is the JSON text of
 * transcript_to_json, which transcript_from_json reads back strictly, so the two must change
 * together. Rows are keyed by episode and link address.
 */
#include "core/services/transcripts.hpp"

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "net/document.hpp"
#include "net/url.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace transcripts {
namespace uc = base::unicode;

namespace {

// "en-US" and "en_gb" share the key "en".
std::string primary_subtag(std::string_view tag) {
    auto cut = tag.find_first_of("-_");
    return uc::ascii_lower(uc::trim(tag.substr(0, cut)));
}

// The first sort key of list_links, lower first: 0 for WebVTT, SRT and JSON, 1 for HTML and plain
// text, 2 when the format is unknown and can only be settled after fetching.
int format_rank(const std::optional<TranscriptFormat>& f) {
    if (!f) return 2;
    return *f == TranscriptFormat::html || *f == TranscriptFormat::plain ? 1 : 0;
}

Result<std::string> required_string(const json::Object& o, std::string_view key) {
    const json::Value* v = o.find(key);
    if (!v) return base::fail(fmt::format("stored transcript lacks \"{}\"", key));
    if (!v->is_string()) return base::fail(fmt::format("stored transcript \"{}\" is not a string", key));
    return *v->as_string();
}

// Missing and null both mean no value, since transcript_to_json writes null for an absent one;
// another type is an error rather than being taken for absence.
Result<std::optional<std::string>> optional_string(const json::Object& o, std::string_view key) {
    const json::Value* v = o.find(key);
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return base::fail(fmt::format("stored transcript \"{}\" is not a string", key));
    return std::optional(*v->as_string());
}

// Sniffs the document when neither the link nor the answer says what it is.
Result<TranscriptFormat> choose_format(const StoredTranscriptLink& link, const net::FetchedDocument& doc,
                                       std::string_view text) {
    // The format list_links derived from the link wins, even over a different type in the answer.
    if (link.format) return *link.format;
    // The address after redirects can carry an extension that the link itself lacked, but it is
    // looked at only when the answer names a media type.
    if (doc.media_type)
        if (auto f = detect_format(*doc.media_type, doc.final_url)) return *f;
    auto t = uc::trim_start(text);
    if (t.starts_with("WEBVTT")) return TranscriptFormat::webvtt;
    if (t.starts_with("{")) return TranscriptFormat::json;
    // An SRT cue opens with its number, so the timing is looked for on the second line: "1", then
    // "00:00:01,000 --> 00:00:02,000". A text of one line is tested itself.
    if (!t.empty()) {
        auto first_nl = t.find('\n');
        std::string_view line;
        if (first_nl == std::string_view::npos) {
            line = t;
        } else {
            auto rest = t.substr(first_nl + 1);
            line = rest.substr(0, rest.find('\n'));
        }
        if (line.find("-->") != std::string_view::npos) return TranscriptFormat::srt;
    }
    return base::fail("transcript type is not supported");
}

Result<void> store_outcome(Store& store, std::string_view episode_id, std::string_view url,
                           const std::optional<std::string>& json_text, const std::optional<std::string>& error) {
    // The SELECT yields no row when the episode is gone, for instance deleted during the fetch;
    // nothing is written then and the call still succeeds. On a conflict both columns are
    // replaced, so a success clears an earlier error, and fetched_at moves too, because the
    // one-day wait in load_transcript counts from it.
    TRY(store.db().execute(
        "INSERT INTO episode_transcripts (episode_id, url, transcript_json, error)"
        " SELECT ?1, ?2, ?3, ?4 WHERE EXISTS(SELECT 1 FROM episodes WHERE id = ?1)"
        " ON CONFLICT(episode_id, url) DO UPDATE SET transcript_json = excluded.transcript_json,"
        " error = excluded.error, fetched_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
        episode_id, url, json_text, error));
    return {};
}

} // namespace

// Absent optional values are written as null. The body holds one member whose name, "Segments" or
// "Text", tells the reader which alternative of the variant to rebuild.
std::string transcript_to_json(const Transcript& t) {
    json::Object o;
    o.set("url", t.url);
    o.set("format", std::string(format_name(t.format)));
    o.set("language", t.language ? json::Value(*t.language) : json::Value(nullptr));
    json::Object body;
    if (const auto* segs = std::get_if<TranscriptBody::Segments>(&t.body.value)) {
        json::Array list;
        list.reserve(segs->segments.size());
        for (const auto& s : segs->segments) {
            json::Object so;
            so.set("start_ms", s.start_ms);
            so.set("end_ms", s.end_ms ? json::Value(*s.end_ms) : json::Value(nullptr));
            so.set("speaker", s.speaker ? json::Value(*s.speaker) : json::Value(nullptr));
            so.set("text", s.text);
            list.push_back(std::move(so));
        }
        body.set("Segments", std::move(list));
    } else {
        body.set("Text", std::get<TranscriptBody::Text>(t.body.value).text);
    }
    o.set("body", std::move(body));
    return json::to_text(std::move(o));
}

// Checks shape and types and stops at the first mismatch. It does not check content: an empty list
// of segments is accepted here although parse_body would refuse it.
Result<Transcript> transcript_from_json(std::string_view text) {
    auto doc = TRY(json::parse(text));
    const json::Object* o = doc.as_object();
    if (!o) return base::fail("stored transcript is not an object");
    Transcript t;
    t.url = TRY(required_string(*o, "url"));
    auto name = TRY(required_string(*o, "format"));
    auto format = format_from_name(name);
    if (!format) return base::fail(fmt::format("stored transcript has unknown format \"{}\"", name));
    t.format = *format;
    t.language = TRY(optional_string(*o, "language"));
    const json::Value* body = o->find("body");
    if (!body) return base::fail("stored transcript lacks \"body\"");
    const json::Object* bo = body->as_object();
    // Exactly one, so that a body with both "Segments" and "Text" is refused instead of one
    // silently winning.
    if (!bo || bo->size() != 1) return base::fail("stored transcript body must have exactly one member");
    if (const json::Value* segs = bo->find("Segments")) {
        if (!segs->is_array()) return base::fail("stored transcript segments are not a list");
        TranscriptBody::Segments out;
        for (const auto& item : *segs->as_array()) {
            const json::Object* so = item.as_object();
            if (!so) return base::fail("stored transcript segment is not an object");
            Segment s;
            const json::Value* start = so->find("start_ms");
            if (!start || !start->as_i64()) return base::fail("stored transcript segment lacks an integer \"start_ms\"");
            s.start_ms = *start->as_i64();
            if (const json::Value* end = so->find("end_ms"); end && !end->is_null()) {
                if (!end->as_i64()) return base::fail("stored transcript segment \"end_ms\" is not an integer");
                s.end_ms = *end->as_i64();
            }
            s.speaker = TRY(optional_string(*so, "speaker"));
            s.text = TRY(required_string(*so, "text"));
            out.segments.push_back(std::move(s));
        }
        t.body.value = std::move(out);
    } else if (const json::Value* txt = bo->find("Text")) {
        if (!txt->is_string()) return base::fail("stored transcript text is not a string");
        t.body.value = TranscriptBody::Text{*txt->as_string()};
    } else {
        return base::fail("stored transcript body is neither segments nor text");
    }
    return t;
}

// The media type is tried first, the extension when the table has no match. The comparison is
// exact, so upper case or parameters in the type also lead to the extension.
std::optional<TranscriptFormat> detect_format(std::string_view media_type, std::string_view address) {
    static constexpr std::pair<std::string_view, TranscriptFormat> by_type[] = {
        {"text/vtt", TranscriptFormat::webvtt},        {"text/srt", TranscriptFormat::srt},
        {"text/x-srt", TranscriptFormat::srt},         {"application/srt", TranscriptFormat::srt},
        {"application/x-subrip", TranscriptFormat::srt}, {"text/json", TranscriptFormat::json},
        {"application/json", TranscriptFormat::json},  {"text/html", TranscriptFormat::html},
        {"text/plain", TranscriptFormat::plain},
    };
    for (auto [type, format] : by_type)
        if (type == media_type) return format;
    auto parsed = url::parse(address);
    if (!parsed) return std::nullopt;
    // Only the path counts, so a query cannot hide the extension: "/a/Ep1.VTT?v=2" gives "vtt".
    auto path = uc::ascii_lower(parsed->pathname());
    auto dot = path.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    auto ext = std::string_view(path).substr(dot + 1);
    if (ext == "vtt") return TranscriptFormat::webvtt;
    if (ext == "srt") return TranscriptFormat::srt;
    if (ext == "json") return TranscriptFormat::json;
    if (ext == "html" || ext == "htm") return TranscriptFormat::html;
    if (ext == "txt") return TranscriptFormat::plain;
    return std::nullopt;
}

Result<bool> has_links(Store& store, std::string_view episode_id) {
    return store.db().query_one<bool>(
        "SELECT EXISTS(SELECT 1 FROM episode_transcript_links WHERE episode_id = ?1)", episode_id);
}

Result<std::vector<StoredTranscriptLink>> list_links(Store& store, std::string_view episode_id) {
    auto rows = TRY((store.db().query_all<std::string, std::string, std::optional<std::string>,
                                          std::optional<std::string>, std::optional<std::string>,
                                          std::optional<std::string>>(
        "SELECT l.url, l.mime_type, l.language, l.rel, l.show_language, t.error"
        " FROM episode_transcript_links l"
        " LEFT JOIN episode_transcripts t ON t.episode_id = l.episode_id AND t.url = l.url"
        " WHERE l.episode_id = ?1 ORDER BY l.position",
        episode_id)));
    std::optional<std::string> show_key;
    std::vector<StoredTranscriptLink> links;
    links.reserve(rows.size());
    for (auto& [url, mime, language, rel, show_language, error] : rows) {
        if (!show_key && show_language) show_key = primary_subtag(*show_language);
        StoredTranscriptLink l{url, mime, language, rel, error, detect_format(mime, url)};
        links.push_back(std::move(l));
    }
    // An unknown language on either side does not count as different, so such a link is not put
    // behind the others.
    auto differs = [&](const StoredTranscriptLink& l) {
        return show_key && l.language && primary_subtag(*l.language) != *show_key;
    };
    // Format weighs more than language, and the stable sort leaves ties in the order of position.
    // For a show in "en-US", the links HTML "en", WebVTT "de", WebVTT "en_gb" come out as WebVTT
    // "en_gb", WebVTT "de", HTML "en".
    std::stable_sort(links.begin(), links.end(), [&](const auto& a, const auto& b) {
        int ra = format_rank(a.format), rb = format_rank(b.format);
        if (ra != rb) return ra < rb;
        return !differs(a) && differs(b);
    });
    return links;
}

Result<std::optional<Transcript>> load_transcript(Store& store, std::string_view episode_id) {
    // Tells an unknown episode, which is an error, from a known one without a usable transcript,
    // which gives nullopt at the end.
    if (!TRY(store.db().query_one<bool>("SELECT EXISTS(SELECT 1 FROM episodes WHERE id = ?1)", episode_id)))
        return base::fail("episode not found");
    auto links = TRY(list_links(store, episode_id));
    for (const auto& link : links) {
        // The text comparison relies on fetched_at having this same fixed-width layout, year
        // first, so that text order is time order.
        auto stored = TRY((store.db().query_optional<std::optional<std::string>, bool>(
            "SELECT transcript_json, fetched_at > strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?3)"
            " FROM episode_transcripts WHERE episode_id = ?1 AND url = ?2",
            episode_id, link.url, "-1 day")));
        if (stored) {
            auto& [json_text, recent] = *stored;
            // A stored transcript is used whatever its age; `recent` matters only for a stored
            // failure.
            if (json_text) return std::optional(TRY(transcript_from_json(*json_text)));
            if (recent) continue; // a failed link is fetched at most once a day
        }
        // TRY inside the lambda returns from the lambda, so a failed fetch, an unknown format or a
        // parse error ends up in `got` and is recorded. Written straight into the loop, it would
        // leave load_transcript and the remaining links would not be tried.
        auto attempt = [&]() -> Result<Transcript> {
            auto doc = TRY(net::get_following_redirects(link.url, max_transcript_bytes, "transcript"));
            auto text = text::utf8_without_bom(doc.body);
            auto format = TRY(choose_format(link, doc, text));
            auto body = TRY(parse_body(format, text));
            // Keeps the link's own address, not the one reached by redirects, because links and
            // stored rows are matched by it.
            return Transcript{link.url, format, link.language, std::move(body)};
        };
        auto got = attempt();
        if (got) {
            TRY(store_outcome(store, episode_id, link.url, transcript_to_json(*got), std::nullopt));
            return std::optional(std::move(*got));
        }
        TRY(store_outcome(store, episode_id, link.url, std::nullopt, got.error().full()));
    }
    // Reached when the episode has no links or each one failed, now or within the last day.
    return std::optional<Transcript>();
}

} // namespace transcripts
