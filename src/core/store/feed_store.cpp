#include "core/store/feed_store.hpp"

#include "base/parallel.hpp"
#include "base/unicode.hpp"
#include "base/uuid.hpp"
#include "core/artwork/cache.hpp"
#include "core/services/chapters.hpp"
#include "core/services/queue.hpp"
#include "core/services/transcripts.hpp"
#include "core/store/change_log.hpp"
#include "core/sync_client/outbox.hpp"
#include "feed/notes.hpp"
#include "net/address.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <set>
#include <tuple>
#include <unordered_map>

namespace store {

using sync_model::OpKind;

Result<std::string> subscription_id_for_feed_url(Store& store, std::string_view feed_url) {
    return store.db().query_one<std::string>("SELECT id FROM subscriptions WHERE feed_url = ?1", feed_url);
}

Result<bool> subscription_has_no_episodes(Store& store, std::string_view subscription_id) {
    return store.db().query_one<bool>("SELECT NOT EXISTS(SELECT 1 FROM episodes WHERE subscription_id = ?1)",
                                      subscription_id);
}

namespace {

bool being_stepped(std::string_view show_id);

// The show of the other episode that holds `sync_id`, and whether that show exists; none when no
// other episode holds it.
Result<std::optional<std::tuple<std::string, bool>>> sync_id_holder(Store& store, std::string_view sync_id,
                                                                    std::string_view subscription_id,
                                                                    std::string_view publisher_id) {
    return store.db().query_optional<std::string, bool>(
        "SELECT e.subscription_id, EXISTS(SELECT 1 FROM subscriptions s WHERE s.id = e.subscription_id)"
        " FROM episodes e WHERE e.sync_id = ?1 AND NOT (e.subscription_id = ?2 AND e.publisher_id = ?3)",
        sync_id, subscription_id, publisher_id);
}

// A row of no show that no store of this process is writing is what a killed store left: it
// holds no identity, whatever its column says.
bool holds_identity(const std::tuple<std::string, bool>& holder) {
    return std::get<1>(holder) || being_stepped(std::get<0>(holder));
}

// Whether the episode may take `sync_id`, which a killed store's leftover lets go here for it
// (the unique index would refuse a second row with it).
Result<bool> claim_episode_sync_id(Store& store, std::string_view sync_id, std::string_view subscription_id,
                                   std::string_view publisher_id) {
    const auto holder = TRY(sync_id_holder(store, sync_id, subscription_id, publisher_id));
    if (!holder) return true;
    if (holds_identity(*holder)) return false;
    TRY(store.db().execute("UPDATE episodes SET sync_id = NULL WHERE sync_id = ?1", sync_id));
    return true;
}

} // namespace

Result<bool> episode_sync_id_taken(Store& store, std::string_view sync_id, std::string_view subscription_id,
                                   std::string_view publisher_id) {
    const auto holder = TRY(sync_id_holder(store, sync_id, subscription_id, publisher_id));
    return holder && holds_identity(*holder);
}

std::size_t newest_episode_index(const std::vector<feed::ParsedEpisode>& episodes) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < episodes.size(); ++i) {
        const auto& pa = episodes[i].published_at;
        const auto& pb = episodes[best].published_at;
        std::string_view a = pa ? std::string_view(*pa) : std::string_view();
        std::string_view b = pb ? std::string_view(*pb) : std::string_view();
        if (a >= b) best = i;
    }
    return best;
}

namespace {

Result<std::optional<std::string>> checked_artwork(const std::optional<std::string>& url) {
    if (!url) return std::optional<std::string>();
    return std::optional(TRY(feed::validate_url(*url)));
}

// What the library holds of one episode of the show, to leave untouched rows alone.
struct StoredEpisode {
    std::string id;
    std::string title;
    std::string enclosure_url;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::string> published_at;
    std::string show_notes;
    std::optional<std::string> artwork_url;
    std::optional<std::string> sync_id;
};

Result<std::unordered_map<std::string, StoredEpisode>> stored_episodes(db::Connection& db, const std::string& show_id) {
    auto st = TRY(db.prepare("SELECT publisher_id, id, title, enclosure_url, duration_ms, published_at, show_notes,"
                             " artwork_url, sync_id FROM episodes WHERE subscription_id = ?1"));
    TRY(st.bind_all(show_id));
    std::unordered_map<std::string, StoredEpisode> out;
    while (TRY(st.step())) {
        StoredEpisode e;
        auto publisher_id = TRY(st.get<std::string>(0));
        e.id = TRY(st.get<std::string>(1));
        e.title = TRY(st.get<std::string>(2));
        e.enclosure_url = TRY(st.get<std::string>(3));
        e.duration_ms = TRY(st.get<std::optional<std::int64_t>>(4));
        e.published_at = TRY(st.get<std::optional<std::string>>(5));
        e.show_notes = TRY(st.get<std::string>(6));
        e.artwork_url = TRY(st.get<std::optional<std::string>>(7));
        e.sync_id = TRY(st.get<std::optional<std::string>>(8));
        out.emplace(std::move(publisher_id), std::move(e));
    }
    return out;
}

bool unchanged(const std::unordered_map<std::string, StoredEpisode>& stored, const feed::ParsedEpisode& ep,
               const std::optional<std::string>& artwork_url) {
    auto found = stored.find(ep.publisher_id);
    if (found == stored.end()) return false;
    const StoredEpisode& s = found->second;
    return s.sync_id && s.title == ep.title && s.enclosure_url == ep.enclosure_url && s.duration_ms == ep.duration_ms &&
           s.published_at == ep.published_at && s.show_notes == ep.show_notes && s.artwork_url == artwork_url;
}

// The summaries and plain texts of the episodes to be written. A pure function of the notes, so
// a long feed is converted on several threads while the write lock waits.
std::vector<ConvertedNotes> convert_notes(const std::vector<feed::ParsedEpisode>& episodes,
                                          const std::vector<char>& wanted) {
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < episodes.size(); ++i) {
        if (wanted[i]) todo.push_back(i);
    }
    std::vector<ConvertedNotes> out(episodes.size());
    base::parallel_for(todo.size(), todo.size() < 256 ? 1 : 8, [&](std::size_t k) {
        const std::string& html = episodes[todo[k]].show_notes;
        out[todo[k]] = ConvertedNotes{notes::html_to_summary(html), notes::html_to_text(html)};
    });
    return out;
}

// Writes one episode with the feed's values.
Result<void> store_episode(Store& store, const std::string& show_id, const std::optional<std::string>& show_sync_id,
                           const feed::ParsedEpisode& ep, const std::optional<std::string>& artwork_url,
                           ConvertedNotes converted, bool current, std::unordered_map<std::string, StoredEpisode>& stored) {
    auto& db = store.db();
    auto found = stored.find(ep.publisher_id);
    std::optional<std::string> sync_id;
    if (show_sync_id && (found == stored.end() || !found->second.sync_id)) {
        std::string candidate = feed::episode_sync_id(*show_sync_id, ep.publisher_id);
        if (TRY(claim_episode_sync_id(store, candidate, show_id, ep.publisher_id))) sync_id = std::move(candidate);
    }
    const std::string new_id = found != stored.end() ? found->second.id : base::uuid::v4();
    TRY(db.execute(
        "INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, duration_ms, published_at,"
        " show_notes, artwork_url, summary, notes_text, sync_id, current)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"
        " ON CONFLICT(subscription_id, publisher_id) DO UPDATE SET title = excluded.title,"
        " enclosure_url = excluded.enclosure_url, duration_ms = excluded.duration_ms,"
        " published_at = excluded.published_at, show_notes = excluded.show_notes,"
        " artwork_url = excluded.artwork_url, summary = excluded.summary, notes_text = excluded.notes_text,"
        " sync_id = COALESCE(episodes.sync_id, excluded.sync_id),"
        " measured_duration_ms = CASE WHEN episodes.enclosure_url = excluded.enclosure_url"
        " THEN episodes.measured_duration_ms ELSE NULL END",
        new_id, show_id, ep.publisher_id, ep.title, ep.enclosure_url, ep.duration_ms, ep.published_at, ep.show_notes,
        artwork_url, converted.summary, converted.text, sync_id, current));
    StoredEpisode now{new_id,         ep.title,     ep.enclosure_url, ep.duration_ms,
                      ep.published_at, ep.show_notes, artwork_url,      std::nullopt};
    if (found != stored.end()) {
        now.sync_id = found->second.sync_id ? found->second.sync_id : sync_id;
        found->second = std::move(now);
    } else {
        now.sync_id = sync_id;
        stored.emplace(ep.publisher_id, std::move(now));
    }
    return {};
}

} // namespace

namespace {

// upsert_feed in one transaction; with `may_add` false a library without a show of this feed is
// left as it is, and the answer is none.
Result<std::optional<std::string>> upsert_in_one_transaction(Store& store, const std::string& validated,
                                                             const std::string& normalized,
                                                             const feed::ParsedFeed& parsed, bool may_add,
                                                             std::vector<ConvertedNotes>* prepared) {
    auto& db = store.db();
    // IMMEDIATE although the first statements only read: a deferred transaction that has read
    // cannot take the write lock once another connection has written in between.
    return db::with_immediate(db, [&]() -> Result<std::optional<std::string>> {
        // The show that already carries this identity takes the feed, whatever address it came from.
        auto target = TRY(db.query_optional<std::string>("SELECT feed_url FROM subscriptions WHERE sync_id = ?1",
                                                         normalized))
                          .value_or(validated);
        auto show_artwork = TRY(checked_artwork(parsed.artwork_url));
        auto existing = TRY((db.query_optional<std::string, std::optional<std::string>, bool>(
            "SELECT id, sync_id, title IS ?2 AND artwork_url IS ?3 AND description IS ?4 AND author IS ?5"
            " FROM subscriptions WHERE feed_url = ?1",
            target, parsed.title, show_artwork, parsed.description, parsed.author)));
        const bool new_show = !existing;
        // Looked at under the write lock: an unsubscription committed while the feed was being
        // fetched stands, and so does the unsubscription it recorded for sync.
        if (new_show && !may_add) return std::optional<std::string>();
        std::string show_sync = existing && std::get<1>(*existing) ? *std::get<1>(*existing) : normalized;
        // A show whose row already holds all of this is left alone: the upsert would write the
        // same values, and every reader that keeps the show list would read it again.
        const bool show_unchanged = existing && std::get<1>(*existing) && std::get<2>(*existing);
        if (!show_unchanged) {
            TRY(db.execute("INSERT INTO subscriptions (id, feed_url, title, artwork_url, description, author, sync_id)"
                           " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
                           " ON CONFLICT(feed_url) DO UPDATE SET title = excluded.title,"
                           " artwork_url = excluded.artwork_url, description = excluded.description,"
                           " author = excluded.author, sync_id = COALESCE(subscriptions.sync_id, excluded.sync_id)",
                           base::uuid::v4(), target, parsed.title, show_artwork, parsed.description, parsed.author,
                           show_sync));
        }

        const std::string id = TRY(subscription_id_for_feed_url(store, target));
        const auto sync_id = TRY(outbox::subscription_sync_id(store, id));
        const bool first_import = TRY(subscription_has_no_episodes(store, id));

        const std::size_t newest = parsed.episodes.empty() ? 0 : newest_episode_index(parsed.episodes);
        auto stored = TRY(stored_episodes(db, id));
        // Which rows to write: new ones, changed ones, and every repeat of a publisher id (the
        // second item updates the row the first one wrote). A row whose stored values all equal
        // the feed's is left alone: the upsert would write the same values, the summary and
        // plain text following from the notes, so an unchanged feed costs reads only.
        const std::size_t n = parsed.episodes.size();
        std::vector<std::optional<std::string>> artwork(n);
        std::vector<char> write(n, 0);
        std::set<std::string_view> seen;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& ep = parsed.episodes[i];
            artwork[i] = TRY(checked_artwork(ep.artwork_url));
            const bool repeat = !seen.insert(ep.publisher_id).second;
            write[i] = repeat || !unchanged(stored, ep, artwork[i]);
        }
        auto converted =
            prepared && prepared->size() == n ? std::move(*prepared) : convert_notes(parsed.episodes, write);
        bool added = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!write[i]) continue;
            const bool current = !first_import || i == newest;
            added = added || !stored.contains(parsed.episodes[i].publisher_id);
            TRY(store_episode(store, id, sync_id, parsed.episodes[i], artwork[i], std::move(converted[i]), current,
                              stored));
        }
        if (new_show) TRY(outbox::record_local_op(store, OpKind::Subscribe{normalized, parsed.title}));
        // Episodes new to a show arrive current, which a later first import elsewhere would not
        // give them.
        if (added && !first_import) TRY(outbox::record_refreshed_current_flags(store, id));

        TRY(db.execute("INSERT INTO feed_refresh_state (subscription_id, last_attempt_at, last_success_at, error)"
                       " VALUES (?1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), NULL)"
                       " ON CONFLICT(subscription_id) DO UPDATE SET last_success_at = excluded.last_success_at,"
                       " error = NULL",
                       id));
        TRY(chapters::store_links(store, id, parsed.episodes));
        TRY(transcripts::store_links(store, id, parsed.episodes));
        // A show new to the library adds references to pictures and takes none away.
        if (!new_show) TRY(artwork::prune_unreferenced(store));
        return std::optional(id);
    });
}

// The shows whose episodes this process is writing in steps now: their rows are no leftovers.
std::mutex stepped_mutex;
std::set<std::string, std::less<>>& stepped_shows() {
    static std::set<std::string, std::less<>> shows;
    return shows;
}

bool being_stepped(std::string_view show_id) {
    std::lock_guard lock(stepped_mutex);
    return stepped_shows().contains(show_id);
}

class SteppedMark {
public:
    explicit SteppedMark(std::string show_id) : show_id_(std::move(show_id)) {
        std::lock_guard lock(stepped_mutex);
        stepped_shows().insert(show_id_);
    }
    SteppedMark(const SteppedMark&) = delete;
    SteppedMark& operator=(const SteppedMark&) = delete;
    ~SteppedMark() {
        std::lock_guard lock(stepped_mutex);
        stepped_shows().erase(show_id_);
    }

private:
    std::string show_id_;
};

// The library files this process has looked through for the leftovers of a store in steps cut
// short by a kill and found clean: such rows come from a process before this one (or from one
// that held the library while this one did not), so the opening of a library looks, and a first
// store in steps looks only where no opening has yet.
std::set<std::string, std::less<>>& files_without_leftovers() {
    static std::set<std::string, std::less<>> files;
    return files;
}

std::optional<std::string> library_file(db::Connection& db) {
    const char* name = sqlite3_db_filename(db.handle(), "main");
    return db::file_key(name ? name : "");
}

bool leftovers_may_remain(db::Connection& db) {
    const auto file = library_file(db);
    std::lock_guard lock(stepped_mutex);
    return !file || !files_without_leftovers().contains(*file);
}

void mark_leftovers(db::Connection& db, bool remain) {
    const auto file = library_file(db);
    if (!file) return;
    std::lock_guard lock(stepped_mutex);
    if (remain)
        files_without_leftovers().erase(*file);
    else
        files_without_leftovers().insert(*file);
}

// The shows that episodes name and the library does not hold: the distinct show ids are walked
// in the index of (subscription_id, publisher_id), one seek per show, so that a library of a
// hundred shows costs a few hundred index pages to look through, however many episodes it holds.
Result<std::vector<std::string>> shows_missing_their_row(db::Connection& db) {
    return db.query_all<std::string>(
        "WITH RECURSIVE named(id) AS ("
        " SELECT (SELECT min(subscription_id) FROM episodes)"
        " UNION ALL"
        " SELECT (SELECT min(subscription_id) FROM episodes WHERE subscription_id > named.id) FROM named"
        " WHERE named.id IS NOT NULL)"
        " SELECT id FROM named WHERE id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM subscriptions s WHERE s.id = named.id)");
}

// The episodes go in ahead of their show's row, which the foreign key would refuse; the pragma
// is this connection's alone and cannot change inside a transaction.
class ForeignKeysOff {
public:
    static Result<ForeignKeysOff> begin(db::Connection& db) {
        TRY(db.exec("PRAGMA foreign_keys = OFF"));
        return ForeignKeysOff(db);
    }
    ForeignKeysOff(ForeignKeysOff&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    ForeignKeysOff& operator=(ForeignKeysOff&&) = delete;
    ~ForeignKeysOff() { (void)end(); }
    Result<void> end() {
        if (!db_) return {};
        return std::exchange(db_, nullptr)->exec("PRAGMA foreign_keys = ON");
    }

private:
    explicit ForeignKeysOff(db::Connection& db) : db_(&db) {}
    db::Connection* db_;
};

// The chapter and transcript links of an episode new to the library, which has none stored: what
// chapters::store_links and transcripts::store_links write for it, without reading every episode
// of the show for each step. The later item of a repeated publisher id replaces the links.
Result<void> store_new_links(db::Connection& db, const std::string& episode_id, const feed::ParsedEpisode& ep,
                             bool repeat) {
    if (repeat) {
        TRY(db.execute("DELETE FROM episode_chapter_links WHERE episode_id = ?1", episode_id));
        TRY(db.execute("DELETE FROM episode_transcript_links WHERE episode_id = ?1", episode_id));
    }
    if (ep.chapters_url) {
        TRY(db.execute("INSERT INTO episode_chapter_links (episode_id, url) VALUES (?1, ?2)", episode_id,
                       *ep.chapters_url));
    }
    for (std::size_t i = 0; i < ep.transcript_links.size(); ++i) {
        const auto& l = ep.transcript_links[i];
        TRY(db.execute("INSERT INTO episode_transcript_links (episode_id, position, url, mime_type, language, rel,"
                       " show_language) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       episode_id, static_cast<std::int64_t>(i), l.url, l.mime_type, l.language, l.rel,
                       ep.show_language));
    }
    return {};
}

// The most episodes one step of a discard reads the ids of; it deletes as many of them as
// feed_step_time allows.
constexpr std::int64_t discard_step_episodes = 100;

// Deletes, in steps of about feed_step_time each, the episodes of a show whose row was never
// committed, with what hangs on them. A show that exists by now, or that this process is still
// writing, is left alone. The caller runs it inside a db::LongWrite: a step's commit that waited
// for the disk would hold the window's writes behind it for as long as the disk takes.
Result<void> discard_unshown(Store& store, const std::string& show_id) {
    auto& db = store.db();
    for (;;) {
        // The window's waiting write goes first: it waits for one step at most.
        db.change_log()->let_waiting_writers_in(feed_step_yield_limit);
        const auto removed = TRY(db::with_immediate(db, [&]() -> Result<std::int64_t> {
            const auto started = std::chrono::steady_clock::now();
            if (TRY(db.query_one<bool>("SELECT EXISTS(SELECT 1 FROM subscriptions WHERE id = ?1)", show_id)) ||
                being_stepped(show_id))
                return 0;
            const auto ids = TRY(db.query_all<std::string>("SELECT id FROM episodes WHERE subscription_id = ?1 LIMIT ?2",
                                                           show_id, discard_step_episodes));
            std::int64_t dequeued = 0;
            std::int64_t deleted = 0;
            for (const auto& id : ids) {
                dequeued += TRY(db.execute("DELETE FROM queue_entries WHERE episode_id = ?1", id));
                TRY(db.execute("DELETE FROM saved_episodes WHERE episode_id = ?1", id));
                TRY(db.execute("DELETE FROM playback_checkpoints WHERE episode_id = ?1", id));
                TRY(db.execute("DELETE FROM downloads WHERE episode_id = ?1", id));
                TRY(db.execute("DELETE FROM download_partials WHERE episode_id = ?1", id));
                TRY(db.execute("DELETE FROM episodes WHERE id = ?1", id));
                ++deleted;
                if (std::chrono::steady_clock::now() - started >= feed_step_time) break;
            }
            if (dequeued > 0) TRY(queue::reposition(store, TRY(queue::entry_order(store))));
            return deleted;
        }));
        if (removed == 0) return {};
    }
}

std::mutex between_steps_mutex;
std::shared_ptr<const std::function<void()>>& between_steps() {
    static std::shared_ptr<const std::function<void()>> between;
    return between;
}

// Run outside the mutex: a test's hold may wait there for as long as it likes.
void run_between_steps() {
    std::shared_ptr<const std::function<void()>> between;
    {
        std::lock_guard lock(between_steps_mutex);
        between = between_steps();
    }
    if (between && *between) (*between)();
}

struct SteppedOutcome {
    std::string subscription_id;
    std::optional<Error> sync_state_error;
};

// A feed new to the library, stored in short steps so that no other writer (the window's own
// writes above all) waits behind the whole feed: the episodes first, a few milliseconds of rows
// a transaction, under the id of a show whose row does not exist yet, so that no list, search
// or count shows them; then one short transaction writes the show's row, which makes the whole
// feed appear at once, with the synced state applied to it. A kill before that last step leaves
// episodes of no show, which discard_unfinished_feeds deletes. None when the library already
// holds the show: then the feed goes into it in one transaction.
Result<std::optional<SteppedOutcome>> store_new_feed_in_steps(Store& store, const std::string& validated,
                                                              const std::string& normalized,
                                                              const feed::ParsedFeed& parsed, bool apply_sync_state,
                                                              std::vector<ConvertedNotes>* prepared) {
    auto& db = store.db();
    constexpr const char* show_exists =
        "SELECT EXISTS(SELECT 1 FROM subscriptions WHERE feed_url = ?1 OR sync_id = ?2)";
    if (TRY(db.query_one<bool>(show_exists, validated, normalized))) return std::nullopt;

    // Everything that needs no row is done before any lock is taken.
    const auto show_artwork = TRY(checked_artwork(parsed.artwork_url));
    const std::size_t n = parsed.episodes.size();
    std::vector<std::optional<std::string>> artwork(n);
    for (std::size_t i = 0; i < n; ++i) artwork[i] = TRY(checked_artwork(parsed.episodes[i].artwork_url));
    auto converted = prepared && prepared->size() == n ? std::move(*prepared)
                                                       : convert_notes(parsed.episodes, std::vector<char>(n, 1));
    const std::size_t newest = newest_episode_index(parsed.episodes);

    if (leftovers_may_remain(db)) TRY(discard_unfinished_feeds(store));
    const std::string id = base::uuid::v4();
    std::optional<SteppedMark> mark(std::in_place, id);
    const std::optional<std::string> show_sync(normalized);
    std::unordered_map<std::string, StoredEpisode> stored;
    // Until the last step the rows show nowhere, and a power loss that takes them back leaves
    // what a kill leaves: the steps' commits do not wait for the disk, and their log is copied
    // into the file once, after the last step, whose rows it writes through to the disk first.
    auto long_write = TRY(db::LongWrite::begin(db));
    auto written = [&]() -> Result<void> {
        auto keys_off = TRY(ForeignKeysOff::begin(db));
        std::size_t next = 0;
        while (next < n) {
            db.change_log()->let_waiting_writers_in(feed_step_yield_limit);
            TRY(db::with_immediate(db, [&]() -> Result<void> {
                const auto started = std::chrono::steady_clock::now();
                do {
                    const auto& ep = parsed.episodes[next];
                    const bool repeat = stored.contains(ep.publisher_id);
                    TRY(store_episode(store, id, show_sync, ep, artwork[next], std::move(converted[next]),
                                      next == newest, stored));
                    TRY(store_new_links(db, stored.at(ep.publisher_id).id, ep, repeat));
                    ++next;
                } while (next < n && std::chrono::steady_clock::now() - started < feed_step_time);
                return Result<void>();
            }));
            long_write.committed();
            run_between_steps();
        }
        return keys_off.end();
    }();
    if (written) {
        db.change_log()->let_waiting_writers_in(feed_step_yield_limit);
        auto shown = db::with_immediate(db, [&]() -> Result<std::optional<SteppedOutcome>> {
            // Another store took this address or identity while the episodes were written: the
            // feed goes into that show instead of a twin.
            if (TRY(db.query_one<bool>(show_exists, validated, normalized))) return std::nullopt;
            TRY(db.execute("INSERT INTO subscriptions (id, feed_url, title, artwork_url, description, author, sync_id)"
                           " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           id, validated, parsed.title, show_artwork, parsed.description, parsed.author, normalized));
            TRY(outbox::record_local_op(store, OpKind::Subscribe{normalized, parsed.title}));
            TRY(db.execute("INSERT INTO feed_refresh_state (subscription_id, last_attempt_at, last_success_at, error)"
                           " VALUES (?1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),"
                           " NULL)",
                           id));
            SteppedOutcome done{id, std::nullopt};
            // In a savepoint of this step: its failure undoes only itself, and comes back.
            if (apply_sync_state) {
                if (auto applied = apply_sync_state_to_subscription(store, id); !applied)
                    done.sync_state_error = std::move(applied).error().context("apply synced state");
            }
            return std::optional(std::move(done));
        });
        if (shown && *shown) {
            TRY(long_write.finish().context("write the stored feed through to the disk"));
            return shown;
        }
        if (!shown) written = base::fail(std::move(shown).error());
    }
    // The rows will never be a show's: they go now (a failure here leaves them to the next
    // discard_unfinished_feeds, which the next first store in steps then makes too).
    mark.reset();
    if (!discard_unshown(store, id)) mark_leftovers(db, true);
    if (!written) return base::fail(std::move(written).error());
    return std::optional<SteppedOutcome>();
}

} // namespace

void set_between_feed_steps(std::function<void()> between) {
    auto shared = std::make_shared<const std::function<void()>>(std::move(between));
    std::lock_guard lock(between_steps_mutex);
    between_steps() = std::move(shared);
}

Result<void> discard_unfinished_feeds(Store& store) {
    auto& db = store.db();
    const auto orphans = TRY(shows_missing_their_row(db));
    std::vector<std::string> left;
    for (const auto& id : orphans) {
        if (!being_stepped(id)) left.push_back(id);
    }
    if (!left.empty()) {
        auto long_write = TRY(db::LongWrite::begin(db));
        for (const auto& id : left) TRY(discard_unshown(store, id));
        TRY(long_write.finish().context("write the discard through to the disk"));
    }
    mark_leftovers(db, false);
    return {};
}

namespace {

// upsert_feed and then, with `apply_sync_state`, the synced state, in one transaction (the steps
// are savepoints within it), or a long feed new to the library in steps whose last one applies
// the state; the state's failure is rolled back alone and comes back in the outcome. With
// `may_add` false (a refresh) a show the library no longer holds is not added: none, and nothing
// written.
Result<std::optional<StoreFeedOutcome>> store_into(Store& store, std::string_view feed_url,
                                                   const feed::ParsedFeed& parsed, bool may_add,
                                                   bool apply_sync_state,
                                                   std::vector<ConvertedNotes>* prepared = nullptr) {
    const std::string validated = TRY(feed::validate_url(feed_url));
    const std::string normalized = TRY(feed::normalize_url(validated));
    if (may_add && !store.db().in_transaction() && parsed.episodes.size() > stepped_store_episodes) {
        if (auto stepped = TRY(store_new_feed_in_steps(store, validated, normalized, parsed, apply_sync_state, prepared)))
            return std::optional(StoreFeedOutcome{std::move(stepped->subscription_id), std::move(stepped->sync_state_error)});
    }
    return db::with_immediate(store.db(), [&]() -> Result<std::optional<StoreFeedOutcome>> {
        auto id = TRY(upsert_in_one_transaction(store, validated, normalized, parsed, may_add, prepared));
        if (!id) return std::optional<StoreFeedOutcome>();
        StoreFeedOutcome outcome{std::move(*id), std::nullopt};
        if (!apply_sync_state) return std::optional(std::move(outcome));
        if (auto applied = apply_sync_state_to_subscription(store, outcome.subscription_id); !applied) {
            outcome.sync_state_error = std::move(applied).error().context("apply synced state");
        }
        return std::optional(std::move(outcome));
    });
}

} // namespace

Result<std::string> upsert_feed(Store& store, std::string_view feed_url, const feed::ParsedFeed& parsed) {
    return std::move(TRY(store_into(store, feed_url, parsed, true, false))->subscription_id);
}

Result<void> apply_sync_state_to_subscription(Store& store, std::string_view subscription_id) {
    return db::with_immediate(store.db(), [&]() -> Result<void> {
        auto sync_id = TRY(outbox::subscription_sync_id(store, subscription_id));
        if (!sync_id) return {};
        if (!TRY(outbox::meta_get(store, "device_id"))) return {};
        // Synced state that arrived before these rows existed reaches them now.
        const auto shared = TRY(outbox::shared_state(store));
        const auto& merged = *shared;
        TRY(outbox::mirror_show_settings(store, merged, *sync_id));
        auto publishers = TRY(store.db().query_all<std::string>(
            "SELECT publisher_id FROM episodes WHERE subscription_id = ?1 ORDER BY rowid", subscription_id));
        for (auto& publisher : publishers) {
            const sync_model::EpisodeKey key{*sync_id, std::move(publisher)};
            TRY(outbox::mirror_played(store, merged, key));
            TRY(outbox::mirror_current(store, merged, key));
            // Only with a played register or a session: mirroring a checkpoint of an episode the
            // state holds no session of would delete the local one.
            if (sync_model::state::played_dot(merged, key) || !sync_model::state::sorted_sessions(merged, key).empty()) {
                TRY(outbox::mirror_checkpoint(store, merged, key));
            }
        }
        return outbox::mirror_queue(store, merged);
    });
}

Result<StoreFeedOutcome> store_feed(Store& store, std::string_view feed_url, const feed::ParsedFeed& parsed) {
    return std::move(*TRY(store_into(store, feed_url, parsed, true, true)));
}

std::vector<ConvertedNotes> prepare_notes(const feed::ParsedFeed& parsed) {
    return convert_notes(parsed.episodes, std::vector<char>(parsed.episodes.size(), 1));
}

Result<StoreFeedOutcome> store_feed(Store& store, std::string_view feed_url, const feed::ParsedFeed& parsed,
                                    std::vector<ConvertedNotes>& prepared) {
    return std::move(*TRY(store_into(store, feed_url, parsed, true, true, &prepared)));
}

Result<std::optional<StoreFeedOutcome>> refresh_feed(Store& store, std::string_view feed_url,
                                                     const feed::ParsedFeed& parsed) {
    return store_into(store, feed_url, parsed, false, true);
}

Result<std::string> subscribe(Store& store, std::string_view feed_url, std::string_view title) {
    if (base::unicode::is_blank(feed_url) || base::unicode::is_blank(title)) {
        return base::fail("feed URL and title must not be empty");
    }
    auto normalized = feed::normalize_url(feed_url);
    auto& db = store.db();
    return db::with_immediate(db, [&]() -> Result<std::string> {
        if (auto same = TRY(db.query_optional<std::string>("SELECT id FROM subscriptions WHERE feed_url = ?1", feed_url))) {
            return *same;
        }
        if (normalized) {
            // Another address of a show already here: that show, not an empty twin that no
            // refresh would ever fill (its feed is stored into the show with the identity).
            if (auto owner = TRY(db.query_optional<std::string>("SELECT id FROM subscriptions WHERE sync_id = ?1",
                                                                *normalized))) {
                return *owner;
            }
        }
        const std::optional<std::string> candidate = normalized ? std::optional(*normalized) : std::nullopt;
        const std::string id = base::uuid::v4();
        auto inserted = TRY(db.execute("INSERT INTO subscriptions (id, feed_url, title, sync_id) VALUES (?1, ?2, ?3, ?4)"
                                       " ON CONFLICT(feed_url) DO NOTHING",
                                       id, feed_url, title, candidate));
        if (inserted > 0 && candidate) {
            TRY(outbox::record_local_op(store, OpKind::Subscribe{*candidate, std::string(title)}));
        }
        return TRY(subscription_id_for_feed_url(store, feed_url));
    });
}

} // namespace store
