#include "desktop/jobs/opml_files.hpp"

#include "base/file_io.hpp"
#include "base/unicode.hpp"
#include "core/store/episodes.hpp"
#include "core/store/feed_store.hpp"
#include "core/store/store.hpp"
#include "desktop/jobs/feed_fetcher.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

namespace subscription_tools {

Result<std::filesystem::path> write_opml_file(const std::filesystem::path& database_path,
                                              const std::filesystem::path& chosen) {
    std::string text;
    {
        auto store = TRY(Store::open(database_path));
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

Result<OpmlImportSummary> import_opml_file(const std::filesystem::path& database_path,
                                           const std::filesystem::path& chosen, unsigned parallel_fetches) {
    const std::string text = TRY(read_opml_file(chosen));
    auto store = TRY(Store::open(database_path));
    const opml::ParsedOpml parsed = TRY(opml::parse_opml(text));
    std::unordered_set<std::string> known;
    for (auto& show : TRY(store::subscriptions(store, store::SubscriptionOrder::ByTitle)))
        known.insert(std::move(show.feed_url));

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
    worker::fetch_in_order(urls, parallel_fetches, [&](std::size_t i, Result<feed::ParsedFeed> fetched) {
        const opml::OpmlOutline& outline = *wanted[i];
        if (!fetched) {
            ++summary.failed;
            return;
        }
        // Storing the feed subscribes the show (and records the subscription for sync). The
        // one address is looked up, not the whole list read again for every outline, which made
        // a large import quadratic.
        const bool held = store::subscription_id_for_feed_url(store, outline.feed_url).has_value();
        auto stored = store::store_feed(store, outline.feed_url, *fetched);
        if (!stored || stored->sync_state_error) {
            ++summary.failed;
            return;
        }
        ++(held ? summary.already_subscribed : summary.added);
    });
    return summary;
}

} // namespace subscription_tools
