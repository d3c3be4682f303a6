#include "desktop/jobs/opml_files.hpp"

#include "base/file_io.hpp"
#include "base/unicode.hpp"
#include "core/libraries/held_store.hpp"
#include "core/store/change_log.hpp"
#include "core/store/episodes.hpp"
#include "core/store/feed_store.hpp"
#include "core/store/store.hpp"
#include "desktop/jobs/feed_fetcher.hpp"
#include "feed/fetch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace subscription_tools {

Result<std::filesystem::path> write_opml_file(const std::filesystem::path& database_path,
                                              const std::filesystem::path& chosen) {
    std::string text;
    {
        auto store = TRY(Store::open(database_path, store::OpenOptions{.create = false}));
        text = TRY(opml::export_opml(store));
    }
    TRY(opml::save_document(chosen, text).context("write OPML file"));
    return chosen;
}

Result<std::string> read_opml_file(const std::filesystem::path& chosen) {
    base::file_io::Fd fd(::open(chosen.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return base::fail(base::file_io::errno_error(errno).context("open OPML file"));
    std::string text(opml_read_cap, '\0');
    auto n = base::file_io::read_up_to(fd.get(), text.data(), text.size());
    if (!n) return base::fail(base::file_io::errno_error(errno).context("read OPML file"));
    text.resize(*n);
    // A file cut at the cap may end inside a character; the size check of the reader is the
    // error that file deserves, not a UTF-8 one.
    if (text.size() < opml_read_cap && !base::unicode::is_valid_utf8(text))
        return base::fail(Error("stream did not contain valid UTF-8").context("read OPML file"));
    return text;
}

namespace {

// The library, not the feed, failed: every later feed would fail the same way.
bool is_storage_failure(const Error& error) { return error.has<db::SqliteError>(); }

// The imported feeds, committed a group at a time: one sync of the disk per group instead of
// one per feed. Each feed is stored in a savepoint of the group's transaction, so it is whole
// or absent after a kill, which undoes at most the open group. The group is committed when the
// next feed is not there yet, so the write lock is not held across a transfer, and once it
// holds import_group_feeds feeds or has been open import_group_time, so that the window's own
// writes never wait long. A feed that store_feed writes in steps is stored with no group open.
// The groups are one db::LongWrite: a group's commit does not wait for the disk inside the lock,
// and the log is copied into the file by size and at the end, not after every group.
class ImportGroup {
public:
    ImportGroup(db::Connection& db, db::LongWrite& long_write) : db_(db), long_write_(long_write) {}

    Result<void> open() {
        if (tx_) return {};
        // A writer that waited while the last group held the lock goes first.
        db_.change_log()->let_waiting_writers_in(store::feed_step_yield_limit);
        tx_.emplace(TRY(db::Transaction::immediate(db_)));
        opened_ = std::chrono::steady_clock::now();
        feeds_ = 0;
        return {};
    }
    Result<void> stored_one() {
        ++feeds_;
        if (feeds_ >= import_group_feeds || std::chrono::steady_clock::now() - opened_ >= import_group_time)
            return commit();
        return {};
    }
    Result<void> commit() {
        if (!tx_) return {};
        auto tx = std::move(*tx_);
        tx_.reset();
        TRY(tx.commit().context("commit imported feeds"));
        long_write_.committed();
        return {};
    }

private:
    db::Connection& db_;
    db::LongWrite& long_write_;
    std::optional<db::Transaction> tx_;
    std::chrono::steady_clock::time_point opened_;
    std::size_t feeds_ = 0;
};

} // namespace

Result<OpmlImportSummary> import_opml_file(const std::filesystem::path& database_path,
                                           const std::filesystem::path& chosen, unsigned parallel_fetches,
                                           std::atomic<bool>* stop) {
    const std::string text = TRY(read_opml_file(chosen));
    // The library stays locked until the import ends, even once the window has left it.
    auto held = TRY(libraries::open_held_store(database_path));
    Store& store = held.store;
    const opml::ParsedOpml parsed = TRY(opml::parse_opml(text));
    std::unordered_set<std::string> known;
    for (auto& url : TRY(store.db().query_all<std::string>("SELECT feed_url FROM subscriptions")))
        known.insert(std::move(url));

    OpmlImportSummary summary;
    summary.skipped = parsed.skipped;
    // The reader drops repeated addresses, so every address the library lacks now is fetched
    // once; outlines the library has are counted without a request.
    std::vector<const opml::OpmlOutline*> wanted;
    std::vector<std::string> urls;
    for (const auto& outline : parsed.outlines) {
        if (known.contains(outline.feed_url)) {
            ++summary.already_subscribed;
            continue;
        }
        wanted.push_back(&outline);
        urls.push_back(outline.feed_url);
    }

    std::atomic<bool> own_stop{false};
    std::atomic<bool>& stopped = stop ? *stop : own_stop;
    // Before the group, which ends first: its open transaction is rolled back before the long
    // write finishes.
    auto long_write = TRY(db::LongWrite::begin(store.db()));
    ImportGroup group(store.db(), long_write);
    std::optional<Error> storage_failure;
    auto failed = [&](const opml::OpmlOutline& outline, const Error& error) {
        ++summary.failed;
        if (!summary.first_failure) summary.first_failure = ImportFailure{outline.title, error.full()};
    };
    auto asked_to_stop = [&] {
        if (!stopped.load() || storage_failure) return false;
        storage_failure = Error(std::string(import_stopped_text));
        return true;
    };
    // The show notes of each short feed, read on the thread that fetched it (by address; the
    // addresses fetched are distinct).
    std::mutex prepared_mutex;
    std::unordered_map<std::string, std::vector<store::ConvertedNotes>> prepared;
    auto take_notes = [&](const std::string& url) {
        std::lock_guard lock(prepared_mutex);
        auto found = prepared.find(url);
        if (found == prepared.end()) return std::vector<store::ConvertedNotes>();
        auto notes = std::move(found->second);
        prepared.erase(found);
        return notes;
    };
    worker::OrderedTake steps;
    steps.grace = import_group_grace;
    steps.cancel = &stopped;
    steps.before_wait = [&] {
        if (asked_to_stop()) return false;
        auto committed = group.commit();
        if (!committed) storage_failure = std::move(committed).error();
        return committed.has_value();
    };
    steps.take = [&](std::size_t i, Result<feed::ParsedFeed> fetched) {
        // A transfer cancelled by the stop is no failure of its feed.
        if (asked_to_stop()) return false;
        const opml::OpmlOutline& outline = *wanted[i];
        if (!fetched) {
            failed(outline, fetched.error());
            return true;
        }
        // A long feed is stored in steps of its own, which a transaction around it would join
        // into one long hold of the write lock; a short one joins the group. Either way with its
        // notes read on the thread that fetched it, which under the group's lock would hold it
        // longer than writing the rows, and would keep the steps waiting.
        const bool stepped = fetched->episodes.size() > store::stepped_store_episodes;
        std::vector<store::ConvertedNotes> notes = take_notes(urls[i]);
        auto opened = stepped ? group.commit() : group.open();
        if (!opened) {
            storage_failure = std::move(opened).error();
            return false;
        }
        // Storing the feed subscribes the show (and records the subscription for sync). The
        // one address is looked up, not the whole list read again for every outline, which made
        // a large import quadratic.
        const bool held = store::subscription_id_for_feed_url(store, outline.feed_url).has_value();
        auto stored = notes.empty() ? store::store_feed(store, outline.feed_url, *fetched)
                                    : store::store_feed(store, outline.feed_url, *fetched, notes);
        const Error* error = !stored ? &stored.error() : stored->sync_state_error ? &*stored->sync_state_error : nullptr;
        if (error && is_storage_failure(*error)) {
            storage_failure = Error(*error).context(fmt::format("store feed {}", outline.feed_url));
            return false;
        }
        if (error) {
            failed(outline, *error);
        } else {
            ++(held ? summary.already_subscribed : summary.added);
        }
        if (auto committed = group.stored_one(); !committed) {
            storage_failure = std::move(committed).error();
            return false;
        }
        return true;
    };
    worker::fetch_in_order(urls, parallel_fetches, steps, [&](const std::string& url) {
        auto fetched = feed::fetch_feed(url, &stopped);
        if (fetched) {
            auto notes = store::prepare_notes(*fetched);
            std::lock_guard lock(prepared_mutex);
            prepared[url] = std::move(notes);
        }
        return fetched;
    });
    // What was stored before a failure stays: the open group holds only whole feeds.
    auto committed = group.commit();
    // On the disk before the answer says what was added.
    auto written = long_write.finish().context("write the imported feeds through to the disk");
    if (storage_failure) return base::fail(std::move(*storage_failure));
    TRY(std::move(committed));
    TRY(std::move(written));
    return summary;
}

} // namespace subscription_tools
