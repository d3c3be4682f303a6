/*
 * Looks up podcasts in a public directory: text search, top charts by country and genre, and the
 * fixed genre tree that chart requests are checked against. A chart takes two requests, because
 * the ranking gives ids and the lookup gives the feed addresses; parse_lookup joins them. Both raw
 * answers are cached together in one file per country, genre and limit, and parsed anew on each
 * use. top_charts serves a recent cache, otherwise fetches, and falls back to a cache of whatever
 * age when that fails. Items without a usable feed address are counted as skipped.
 */
#include "core/services/directory.hpp"

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"
#include "core/store/paths.hpp"
#include "core/store/settings.hpp"
#include "net/address.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace directory {
namespace uc = base::unicode;
namespace fs = std::filesystem;

namespace {

// Each entry holds a name, its child genres and the numeric id that goes into a chart request.
// These arrays have to stand before tree, whose spans point into them, and their static lifetime
// keeps those spans valid.
constexpr DirectoryGenre arts[] = {{"Books", {}, 1482}, {"Design", {}, 1402}, {"Fashion & Beauty", {}, 1459},
                                   {"Food", {}, 1306}, {"Performing Arts", {}, 1405}, {"Visual Arts", {}, 1406}};
constexpr DirectoryGenre business[] = {{"Careers", {}, 1410}, {"Entrepreneurship", {}, 1493}, {"Investing", {}, 1412},
                                       {"Management", {}, 1491}, {"Marketing", {}, 1492}, {"Non-Profit", {}, 1494}};
constexpr DirectoryGenre comedy[] = {{"Comedy Interviews", {}, 1496}, {"Improv", {}, 1495}, {"Stand-Up", {}, 1497}};
constexpr DirectoryGenre education[] = {{"Courses", {}, 1501}, {"How To", {}, 1499}, {"Language Learning", {}, 1498},
                                        {"Self-Improvement", {}, 1500}};
constexpr DirectoryGenre fiction[] = {{"Comedy Fiction", {}, 1486}, {"Drama", {}, 1484}, {"Science Fiction", {}, 1485}};
constexpr DirectoryGenre health[] = {{"Alternative Health", {}, 1513}, {"Fitness", {}, 1514}, {"Medicine", {}, 1518},
                                     {"Mental Health", {}, 1517},      {"Nutrition", {}, 1515}, {"Sexuality", {}, 1516}};
constexpr DirectoryGenre kids[] = {{"Education for Kids", {}, 1519}, {"Parenting", {}, 1521},
                                   {"Pets & Animals", {}, 1522}, {"Stories for Kids", {}, 1520}};
constexpr DirectoryGenre leisure[] = {{"Animation & Manga", {}, 1510}, {"Automotive", {}, 1503}, {"Aviation", {}, 1504},
                                      {"Crafts", {}, 1506}, {"Games", {}, 1507}, {"Hobbies", {}, 1505},
                                      {"Home & Garden", {}, 1508}, {"Video Games", {}, 1509}};
constexpr DirectoryGenre music[] = {{"Music Commentary", {}, 1523}, {"Music History", {}, 1524},
                                    {"Music Interviews", {}, 1525}};
constexpr DirectoryGenre news[] = {{"Business News", {}, 1490},      {"Daily News", {}, 1526}, {"Entertainment News", {}, 1531},
                                   {"News Commentary", {}, 1530},    {"Politics", {}, 1527},   {"Sports News", {}, 1529},
                                   {"Tech News", {}, 1528}};
constexpr DirectoryGenre religion[] = {{"Buddhism", {}, 1438}, {"Christianity", {}, 1439}, {"Hinduism", {}, 1463},
                                       {"Islam", {}, 1440},    {"Judaism", {}, 1441},      {"Religion", {}, 1532},
                                       {"Spirituality", {}, 1444}};
constexpr DirectoryGenre science[] = {{"Astronomy", {}, 1538},      {"Chemistry", {}, 1539},       {"Earth Sciences", {}, 1540},
                                      {"Life Sciences", {}, 1541},  {"Mathematics", {}, 1536},     {"Natural Sciences", {}, 1534},
                                      {"Nature", {}, 1537},         {"Physics", {}, 1542},         {"Social Sciences", {}, 1535}};
constexpr DirectoryGenre society[] = {{"Documentary", {}, 1543}, {"Personal Journals", {}, 1302}, {"Philosophy", {}, 1443},
                                      {"Places & Travel", {}, 1320}, {"Relationships", {}, 1544}};
constexpr DirectoryGenre sports[] = {{"Baseball", {}, 1549}, {"Basketball", {}, 1548}, {"Cricket", {}, 1554},
                                     {"Fantasy Sports", {}, 1560}, {"Football", {}, 1547}, {"Golf", {}, 1553},
                                     {"Hockey", {}, 1550}, {"Rugby", {}, 1552}, {"Running", {}, 1551},
                                     {"Soccer", {}, 1546}, {"Swimming", {}, 1558}, {"Tennis", {}, 1556},
                                     {"Volleyball", {}, 1557}, {"Wilderness", {}, 1559}, {"Wrestling", {}, 1555}};
constexpr DirectoryGenre tv[] = {{"After Shows", {}, 1562}, {"Film History", {}, 1564}, {"Film Interviews", {}, 1565},
                                 {"Film Reviews", {}, 1563}, {"TV Reviews", {}, 1561}};

// The top level; genres without subgenres have an empty child list.
constexpr DirectoryGenre tree[] = {
    {"Arts", arts, 1301},
    {"Business", business, 1321},
    {"Comedy", comedy, 1303},
    {"Education", education, 1304},
    {"Fiction", fiction, 1483},
    {"Government", {}, 1511},
    {"Health & Fitness", health, 1512},
    {"History", {}, 1487},
    {"Kids & Family", kids, 1305},
    {"Leisure", leisure, 1502},
    {"Music", music, 1310},
    {"News", news, 1489},
    {"Religion & Spirituality", religion, 1314},
    {"Science", science, 1533},
    {"Society & Culture", society, 1324},
    {"Sports", sports, 1545},
    {"TV & Film", tv, 1309},
    {"Technology", {}, 1318},
    {"True Crime", {}, 1488},
};

// A JSON pointer of plain member names ("/feed/entry"); no escapes are needed for ours.
const json::Value* at_pointer(const json::Value& root, std::string_view pointer) {
    // Each round drops the leading slash, looks up one name and keeps the rest with its slash:
    // "/feed/entry" finds "feed", then goes on with "/entry". An empty pointer gives the root. The
    // result points into root and lives no longer than it.
    const json::Value* v = &root;
    while (!pointer.empty()) {
        pointer.remove_prefix(1);
        auto slash = pointer.find('/');
        auto name = pointer.substr(0, slash);
        // Only objects are entered; a list or a plain value on the way means not found.
        if (!v->is_object()) return nullptr;
        v = v->find(name);
        if (!v) return nullptr;
        pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
    }
    return v;
}

// Returns a trimmed copy; missing, not a string and blank all count as absent.
std::optional<std::string> nonblank_string(const json::Value* v) {
    if (!v || !v->is_string()) return std::nullopt;
    auto t = uc::trim(*v->as_string());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Takes an optional so that the result of nonblank_string can be passed straight in. An address
// that fails validation becomes nullopt, not an error.
std::optional<std::string> valid_address(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto v = feed::validate_url(*text);
    if (!v) return std::nullopt;
    return std::move(*v);
}

// Chart texts are wrapped as an object with a "label" member; an empty string stands for a missing
// or odd one.
std::string label_of(const json::Value& entry, std::string_view member) {
    const json::Value* o = entry.find(member);
    if (!o || !o->is_object()) return {};
    const json::Value* label = o->find("label");
    if (!label || !label->is_string()) return {};
    return std::string(uc::trim(*label->as_string()));
}

// Joins the words with single spaces, so that line breaks and runs of blanks disappear from
// summaries.
std::string collapse(std::string_view text) {
    std::string out;
    for (auto piece : uc::split_white_space(text)) {
        if (!out.empty()) out.push_back(' ');
        out.append(piece);
    }
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Keeps the date part of a timestamp, so "2024-05-01T07:00:00Z" gives "2024-05-01". Digits and
// dashes are checked by position, and text of another shape gives nullopt.
std::optional<std::string> release_day(const json::Value* v) {
    auto t = nonblank_string(v);
    if (!t || t->size() < 10) return std::nullopt;
    const std::string& s = *t;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!is_digit(s[static_cast<std::size_t>(i)])) return std::nullopt;
    if (s[4] != '-' || s[7] != '-') return std::nullopt;
    return s.substr(0, 10);
}

// An explicit folder wins, then the user's cache folder, then one below the system's temporary
// folder. The error_code overload is used so that a missing temporary folder does not throw.
fs::path charts_folder(const std::optional<fs::path>& given) {
    if (given) return *given;
    if (auto dir = paths::cache_dir()) return *dir / "charts";
    std::error_code ec;
    auto tmp = fs::temp_directory_path(ec);
    return tmp / "orbelwick" / "charts";
}

// A clock before 1970 gives 0 here, which top_charts cannot tell from a real 0; it therefore tests
// the clock separately.
std::int64_t unix_seconds(const base::Clock& clock) {
    const auto ms = clock.now_unix_ms();
    return ms < 0 ? 0 : ms / 1000;
}

} // namespace

std::span<const DirectoryGenre> genres() { return tree; }

// Searches depth first and tests a genre before its children. The pointer refers into the given
// list, so it stays valid for good when the list comes from genres().
const DirectoryGenre* find_genre(std::span<const DirectoryGenre> list, std::uint32_t id) {
    for (const auto& g : list) {
        if (g.id == id) return &g;
        if (auto* hit = find_genre(g.children, id)) return hit;
    }
    return nullptr;
}

// Missing, unreadable and malformed files all give nullopt, so a damaged cache leads to a fetch
// instead of an error.
std::optional<ChartCache> ChartCache::load(const fs::path& folder, std::string_view key) {
    // The two answers are kept as JSON strings, whose escapes at most double a JSON text; a FIFO,
    // a folder or a larger file in the cache's place is no cache.
    constexpr std::uint64_t max_cache_bytes = 2 * (max_chart_bytes + max_lookup_bytes) + 4096;
    auto text = base::file_io::read_regular_file(folder / fmt::format("chart-{}.json", key), max_cache_bytes);
    if (!text) return std::nullopt;
    auto doc = json::parse(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    const json::Value* at = doc->find("fetched_at");
    const json::Value* chart = doc->find("chart");
    const json::Value* lookup = doc->find("lookup");
    if (!at || !chart || !lookup || !chart->is_string() || !lookup->is_string()) return std::nullopt;
    // Fractions and negative numbers are refused here, and values too large for a signed 64-bit
    // integer by the conversion below.
    if (at->kind() != json::Kind::u64) return std::nullopt;
    auto seconds = at->as_i64();
    if (!seconds) return std::nullopt;
    return ChartCache{*seconds, *chart->as_string(), *lookup->as_string()};
}

Result<void> ChartCache::save(const fs::path& folder, std::string_view key) const {
    json::Object o;
    // Negative times are stored as 0, because load accepts unsigned numbers only.
    o.set("fetched_at", fetched_at < 0 ? 0 : fetched_at);
    o.set("chart", chart);
    o.set("lookup", lookup);
    const std::string text = json::to_text(json::Value(std::move(o)));
    std::error_code ec;
    // A folder that exists already sets no error here.
    fs::create_directories(folder, ec);
    if (ec) return base::fail(fmt::format("create {}: {}", folder.string(), ec.message()));
    const fs::path target = folder / fmt::format("chart-{}.json", key);
    // A per-writer temporary name: two workers refreshing the same chart never share one.
    const fs::path temp = folder / fmt::format(".chart-{}.{}.tmp", key,
                                               std::hash<std::thread::id>{}(std::this_thread::get_id()));
    // A cache: not worth a flush to the disk.
    return base::file_io::replace_file(target, temp, text, {.flush = false});
}

// Returns the body of a 2xx answer as valid UTF-8 or an error. The cap limits the body while it is
// received, and the timeout covers the request as a whole, redirects included.
Result<std::string> fetch(std::string_view address, std::uint64_t cap) {
    http::Request req;
    req.url = std::string(address);
    req.headers.push_back({"User-Agent", feed::user_agent()});
    req.redirects = http::Redirects::follow;
    req.max_redirects = 5;
    req.total_timeout = std::chrono::seconds(15);
    req.max_body = cap;
    auto response = http::perform(req);
    if (!response) {
        // HeadReceived in the error shows that an answer had begun. With a 2xx status the failure
        // lies in reading the body, so the message says that instead of blaming the request.
        auto head = response.error().find<http::HeadReceived>();
        if (head && head->status >= 200 && head->status <= 299)
            return base::fail(std::move(response.error()).context("read directory response"));
        return base::fail(std::move(response.error()).context("request podcast directory"));
    }
    if (response->status < 200 || response->status > 299)
        return base::fail(Error(fmt::format("HTTP status {}", response->status)).context("request podcast directory"));
    // Checked once for all directory answers, so the parsers and the cache get UTF-8 from here.
    if (!uc::is_valid_utf8(response->body)) return base::fail("directory response must be UTF-8");
    return std::move(response->body);
}

// Returns usable shows in the order of the response. A malformed document is an error, while a
// single bad result just raises the skipped count.
Result<DirectoryList<DirectoryShow>> parse_search_results(std::string_view text) {
    if (text.size() > max_search_bytes) return base::fail("search response exceeds 2 MiB");
    auto doc = json::parse(text);
    if (!doc) return base::fail(std::move(doc.error()).context("invalid search response"));
    const json::Value* results = doc->is_object() ? doc->find("results") : nullptr;
    if (!results || !results->is_array()) return base::fail("search response has no results list");
    DirectoryList<DirectoryShow> list;
    for (const auto& r : *results->as_array()) {
        if (!r.is_object()) {
            ++list.skipped;
            continue;
        }
        auto title = nonblank_string(r.find("collectionName"));
        // The track name serves as title when the collection name is missing or blank.
        if (!title) title = nonblank_string(r.find("trackName"));
        auto feed_url = valid_address(nonblank_string(r.find("feedUrl")));
        // Title and feed address are required; the fields read after this point are optional and
        // never cause a skip.
        if (!title || !feed_url) {
            ++list.skipped;
            continue;
        }
        DirectoryShow show;
        show.title = std::move(*title);
        show.feed_url = std::move(*feed_url);
        for (const char* key : {"artworkUrl600", "artworkUrl100", "artworkUrl60", "artworkUrl30"}) {
            if (auto art = nonblank_string(r.find(key))) {
                // The first artwork given decides; a bad one is not replaced by a smaller size.
                show.artwork_url = valid_address(art);
                break;
            }
        }
        if (const json::Value* a = r.find("artistName"); a && a->is_string()) show.artist = std::string(uc::trim(*a->as_string()));
        // "Podcasts" is the directory's catch-all genre and says nothing about a show, so it is
        // not kept.
        if (auto g = nonblank_string(r.find("primaryGenreName")); g && *g != "Podcasts") show.genre = std::move(*g);
        // A number written as a fraction is ignored even if whole. The range check makes the cast
        // to 32 bits exact and leaves the count unset for 0.
        if (const json::Value* n = r.find("trackCount"); n && n->kind() != json::Kind::f64) {
            if (auto count = n->as_u64(); count && *count >= 1 && *count <= 4294967295u)
                show.track_count = static_cast<std::uint32_t>(*count);
        }
        show.release_date = release_day(r.find("releaseDate"));
        list.items.push_back(std::move(show));
    }
    return list;
}

// Entries without an id are dropped and not counted, as they could not be matched with a lookup
// result. The other fields may stay empty.
Result<std::vector<ChartEntry>> parse_chart(std::string_view text) {
    if (text.size() > max_chart_bytes) return base::fail("chart response exceeds 4 MiB");
    auto doc = json::parse(text);
    if (!doc) return base::fail(std::move(doc.error()).context("invalid chart response"));
    const json::Value* entries = at_pointer(*doc, "/feed/entry");
    if (!entries) return base::fail("chart response has no entries");
    // A view into doc, which therefore has to live until the loop is done.
    std::span<const json::Value> all;
    if (const json::Array* a = entries->as_array()) {
        all = *a;
    } else {
        // A chart of one entry comes as a bare object.
        all = std::span<const json::Value>(entries, 1);
    }
    std::vector<ChartEntry> out;
    for (const auto& e : all) {
        const json::Value* idv = at_pointer(e, "/id/attributes/im:id");
        if (!idv || !idv->is_string() || idv->as_string()->empty()) continue;
        ChartEntry c;
        c.id = *idv->as_string();
        if (const json::Value* images = e.is_object() ? e.find("im:image") : nullptr) {
            if (const json::Array* a = images->as_array(); a && !a->empty()) {
                // The last image of the list is used; if its address is not valid, the entry has
                // no artwork.
                const json::Value& last = a->back();
                const json::Value* label = last.is_object() ? last.find("label") : nullptr;
                if (label && label->is_string()) c.artwork_url = valid_address(*label->as_string());
            }
        }
        c.name = label_of(e, "im:name");
        c.artist = label_of(e, "im:artist");
        c.summary = collapse(label_of(e, "summary"));
        if (const json::Value* cat = at_pointer(e, "/category/attributes/label"); cat && cat->is_string())
            c.category = *cat->as_string();
        out.push_back(std::move(c));
    }
    return out;
}

// Joins the two answers by id. The result follows the order of the chart, which is the ranking,
// whatever order the lookup results have.
Result<DirectoryList<ChartShow>> parse_lookup(std::string_view chart, std::string_view lookup) {
    auto entries = TRY(parse_chart(chart));
    if (lookup.size() > max_lookup_bytes) return base::fail("lookup response exceeds 8 MiB");
    auto doc = json::parse(lookup);
    if (!doc) return base::fail(std::move(doc.error()).context("invalid lookup response"));
    const json::Value* results = doc->is_object() ? doc->find("results") : nullptr;
    if (!results || !results->is_array()) return base::fail("lookup response has no results list");
    // Feed address by id, with ids as text because the chart gives them as strings; a numeric
    // collectionId 123 is stored as "123".
    std::unordered_map<std::string, std::string> feeds;
    for (const auto& r : *results->as_array()) {
        if (!r.is_object()) continue;
        const json::Value* idv = r.find("collectionId");
        if (!idv) continue;
        std::string id;
        if (idv->is_string()) {
            id = *idv->as_string();
        } else if (idv->kind() == json::Kind::u64) {
            // The kind test just above is what makes the unchecked read valid.
            id = std::to_string(idv->u64_unchecked());
        } else {
            continue;
        }
        auto feed_url = valid_address(nonblank_string(r.find("feedUrl")));
        if (!feed_url) continue;
        // If an id occurs more than once, the last result with a valid address counts.
        feeds[id] = std::move(*feed_url);
    }
    DirectoryList<ChartShow> list;
    for (auto& e : entries) {
        auto hit = feeds.find(e.id);
        // A chart entry that the lookup gave no usable feed for cannot be subscribed to, so it is
        // counted and left out.
        if (hit == feeds.end()) {
            ++list.skipped;
            continue;
        }
        // The address is copied and not moved, so that a chart naming the same id twice finds it
        // both times.
        list.items.push_back({std::move(e.id), std::move(e.name), std::move(e.artist), hit->second,
                              std::move(e.summary), std::move(e.category), std::move(e.artwork_url)});
    }
    return list;
}

// Sends the trimmed text to the directory and asks for 25 shows at most. The host is put in front
// of the path as it is, so it has to include the scheme.
Result<DirectoryList<DirectoryShow>> search(std::string_view text, std::string_view host) {
    auto term = uc::trim(text);
    if (term.empty()) return base::fail("search query must not be empty");
    // Form encoding keeps characters such as "&" and "=" in the user's text from changing the
    // query.
    const std::string query = url::form_encode(std::vector<std::pair<std::string, std::string>>{
        {"term", std::string(term)}, {"media", "podcast"}, {"entity", "podcast"}, {"limit", "25"}});
    auto body = TRY(fetch(fmt::format("{}/search?{}", host, query), max_search_bytes));
    return parse_search_results(body);
}

// Goes through checks, cache, fetch and stale cache in that order. Invalid arguments fail before a
// file or the network is touched.
Result<DirectoryList<ChartShow>> top_charts(const std::optional<fs::path>& folder_arg, std::string_view country_arg,
                                            std::optional<std::uint32_t> genre, std::uint32_t limit_arg,
                                            std::string_view host, const base::Clock& clock) {
    // The checked code goes into both the cache file's name and the request address.
    const std::string country = TRY(store::country_code(country_arg));
    if (genre && !find_genre(genres(), *genre)) return base::fail(fmt::format("unknown podcast genre id {}", *genre));
    // Nothing was asked for, so neither cache nor network is used.
    if (limit_arg == 0) return DirectoryList<ChartShow>{};
    // Capped before the key is built, so that limits of 100 and 150 share one cache file.
    const std::uint32_t limit = std::min<std::uint32_t>(limit_arg, 100);
    const fs::path folder = charts_folder(folder_arg);
    const std::string key = fmt::format("{}-{}-{}", country, genre ? std::to_string(*genre) : std::string("all"), limit);

    const bool clock_before_1970 = clock.now_unix_ms() < 0;
    const std::int64_t now = unix_seconds(clock);
    if (auto cache = ChartCache::load(folder, key)) {
        // A stamp later than the current time, as after the clock was set back, gives age 0 and
        // counts as fresh; a plain subtraction would be negative.
        const std::int64_t age = now > cache->fetched_at ? now - cache->fetched_at : 0;
        // With a clock before 1970 no age can be measured, so a cache that loads is used whatever
        // its stamp.
        if (age < chart_cache_seconds || clock_before_1970) return parse_lookup(cache->chart, cache->lookup);
    }

    // Inside a lambda a failed TRY ends only the refresh, which leaves room for the stale cache
    // below.
    auto fresh = [&]() -> Result<DirectoryList<ChartShow>> {
        std::string chart_url = fmt::format("{}/{}/rss/toppodcasts/limit={}", host, country, limit);
        if (genre) chart_url += fmt::format("/genre={}", *genre);
        chart_url += "/json";
        auto chart = TRY(fetch(chart_url, max_chart_bytes));
        // Parsed before anything is saved: the ids are needed for the lookup, and a chart that
        // does not parse never reaches the cache.
        auto entries = TRY(parse_chart(chart));
        std::string lookup;
        if (entries.empty()) {
            // A lookup without ids would be pointless, so an empty answer is put in its place; it
            // parses like a real one and can be cached with the chart.
            lookup = R"({"resultCount":0,"results":[]})";
        } else {
            std::string ids;
            // The ids are joined with commas, so one request covers the whole chart.
            for (const auto& e : entries) {
                if (!ids.empty()) ids.push_back(',');
                ids += e.id;
            }
            const std::string query = url::form_encode(
                std::vector<std::pair<std::string, std::string>>{{"id", ids}, {"entity", "podcast"}});
            lookup = TRY(fetch(fmt::format("{}/lookup?{}", host, query), max_lookup_bytes));
        }
        // A cache that cannot be written only costs a later fetch.
        (void)ChartCache{now, chart, lookup}.save(folder, key);
        return parse_lookup(chart, lookup);
    };
    auto result = fresh();
    if (result) return result;
    // After a failed refresh the age no longer matters: an old chart is better than none.
    if (auto stale = ChartCache::load(folder, key)) return parse_lookup(stale->chart, stale->lookup);
    // No cache either, so the caller gets the error of the refresh.
    return result;
}

// Tells whether typed text is worth a search while the user is still typing: three characters that
// are not white space are needed. "a b c" qualifies, "ab " does not.
bool live_search_ready(std::string_view query, bool enabled,
                       std::optional<std::chrono::steady_clock::time_point> paused_until,
                       std::chrono::steady_clock::time_point now) {
    // The pause ends at paused_until itself, since only an earlier time holds the search back.
    if (!enabled || (paused_until && now < *paused_until) || query.empty()) return false;
    std::size_t visible = 0;
    std::size_t pos = 0;
    while (pos < query.size()) {
        // decode_at moves pos on by a whole character, so an accented letter of two bytes counts
        // once; the loop stops at the third hit without reading the rest.
        if (!uc::is_white_space(uc::decode_at(query, pos)) && ++visible >= 3) return true;
    }
    return false;
}

} // namespace directory
