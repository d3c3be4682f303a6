#pragma once

// What the background jobs send back to the window, one message type per channel. Every message
// owns what it carries; the jobs keep nothing of it.

#include "base/error.hpp"
#include "core/artwork/cache.hpp"
#include "core/services/chapters.hpp"
#include "core/services/directory.hpp"
#include "core/services/library_search.hpp"
#include "core/services/transcripts.hpp"
#include "core/store/library_lists.hpp"
#include "core/store/store.hpp"
#include "core/sync_client/outbox.hpp"
#include "desktop/jobs/opml_files.hpp"
#include "feed/feed.hpp"
#include "ui/style.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace detail_media {
struct PreparedNotes;
}

namespace worker {

// A fetched feed as the refresh worker stored it (on its own connection, in one transaction):
// what the window says of it and the show it went into.
struct StoredFeed {
    std::string subscription_id;
    std::string title;
    std::size_t episodes = 0;
    std::uint64_t skipped_items = 0;
    // The feed is stored; applying the synced state to its rows afterwards failed.
    std::optional<Error> sync_state_error;
    // For a subscribing store: the id of the show's newest episode to play (none when every one
    // is played), which the window downloads when the show is new to it. Read here, since it
    // looks at every episode of the show.
    Result<std::optional<std::string>> newest_episode = std::optional<std::string>();
};

// One per feed address of a refresh, in the order of the request.
struct FeedRefreshResult {
    std::string feed_url; // as requested, not where redirects led
    // The stored feed, or the error of the fetch, or of the store when `store_failed`.
    Result<StoredFeed> outcome;
    bool store_failed = false;
    // The library the feed was stored in: the one in view when the refresh started.
    std::filesystem::path database_path;
    // Nothing stored and nothing to say: the show was unsubscribed, or the library removed,
    // while the refresh ran.
    bool passed_over = false;
};

// A previewed directory show: what the preview page shows and the feed as fetched, which
// subscribing from the preview stores without fetching it again.
struct PreviewFeed {
    feed::FeedPreview finished;
    feed::ParsedFeed feed;
};

struct PreviewFeedResult {
    std::uint64_t request = 0;
    Result<PreviewFeed> outcome;
};

// The one message of a download thread. No error: the episode has a usable file.
struct DownloadResult {
    std::string episode_id;
    std::optional<Error> error;
};

// The refresh of the libraries not in view has ended.
struct BackgroundRefreshDone {};

// What the opening view of a large library lists, read before every episode is: the episodes
// in progress (Continue), the counts beside the views in the sidebar, and the subscription list
// when nothing is in progress (the window then opens on Sources).
struct OpeningLists {
    std::vector<store::EpisodeRow> in_progress;
    store::LibraryCounts counts; // the shows, the queue, the saved list and the episodes in progress
    std::optional<std::vector<store::SubscriptionSummary>> subscriptions;
};

// Every episode of a large library, read on a worker: the root view adopts the lists and goes on
// refreshing them itself. A synced library's merged state, as large, is read there too: the
// window's connection takes it up and later only reads what changed. The job sends the opening
// view's lists first, in a message of their own (`opening` set, `lists` empty).
struct LibraryLoadResult {
    Result<store::LibraryLists> lists;
    outbox::KeptState sync_state;
    std::optional<OpeningLists> opening;
    std::filesystem::path database_path; // the library read: an answer for one left behind is dropped
};

// Try again on a damaged library: the file at its path checked by SQLite, on a worker. `store` is
// the library opened anew, held damaged still when `damage` says so (the check's first finding);
// an error when it could not be opened at all. `set_aside` lists the damaged file's log, moved
// aside because the file at the path is no longer the one it was written for.
struct LibraryCheckResult {
    std::filesystem::path database_path;
    Result<Store> store = base::fail("not checked");
    std::optional<std::string> damage;
    std::vector<std::filesystem::path> set_aside;
};

struct LibrarySearchResult {
    std::uint64_t generation = 0;
    Result<std::vector<library_search::LibrarySearchHit>> outcome;
};

struct DirectorySearchResult {
    std::string query;
    std::uint64_t generation = 0;
    bool explicit_search = false; // asked for directly, not typed-ahead
    Result<std::vector<directory::DirectoryShow>> outcome;
};

struct ChartResult {
    std::uint64_t generation = 0;
    Result<std::vector<directory::ChartShow>> outcome;
};

// One fetched preview image; failures send nothing.
struct ArtworkPreviewResult {
    std::string url; // as queued, before the size in its path was rewritten
    std::filesystem::path path;
};

// One page of an artwork pass; the ids come back so that the next page has the same scope.
struct ArtworkCacheResult {
    std::optional<std::vector<std::string>> episode_ids;
    Result<artwork::ArtworkBatchOutcome> outcome;
    std::filesystem::path database_path; // the library the pass ran on
};

// A paragraph of a timed transcript: segments joined by single spaces.
struct TranscriptParagraph {
    std::string text;
    std::optional<std::string> speaker;
    std::int64_t start_ms = 0;
    // A later piece of a paragraph too long to lay out at once (long_paragraphs.hpp), with its
    // start: drawn on below the piece before, without the time or the speaker again.
    bool continued = false;
    // The direction of the paragraph a piece belongs to (Auto for a paragraph of one piece).
    ui::TextDirection direction = ui::TextDirection::Auto;
    friend bool operator==(const TranscriptParagraph&, const TranscriptParagraph&) = default;
};

// A transcript ready to show, or why there is none.
struct TranscriptView {
    struct Timed {
        std::vector<TranscriptParagraph> paragraphs;
        friend bool operator==(const Timed&, const Timed&) = default;
    };
    struct Plain {
        std::vector<std::string> lines;
        // Per line (or none when no line is): a later piece of a line too long to lay out at once.
        std::vector<bool> continued;
        // Per line, as `continued`: the direction of the line a piece belongs to.
        std::vector<ui::TextDirection> directions;
        friend bool operator==(const Plain&, const Plain&) = default;
    };
    struct Failed {
        std::string text;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    std::variant<Timed, Plain, Failed> body;
    // Copied from the loaded document; meaningful with Timed and Plain only.
    std::string url;
    std::optional<std::string> language;
    transcripts::TranscriptFormat format = transcripts::TranscriptFormat::plain;
    friend bool operator==(const TranscriptView&, const TranscriptView&) = default;
};

// The chapters of an episode, or the text of the failure.
using ChapterList = std::expected<std::vector<chapters::Chapter>, std::string>;

// One message per loader run: the chapters or the transcript of one episode.
struct DetailResult {
    std::string episode_id;
    std::variant<ChapterList, TranscriptView> detail;

    const ChapterList* chapters() const { return std::get_if<ChapterList>(&detail); }
    const TranscriptView* transcript() const { return std::get_if<TranscriptView>(&detail); }
};

// Show notes too long to prepare in a frame, prepared whole on a worker for the start `job`;
// none when no worker could start.
struct NotesPrepared {
    std::uint64_t job = 0;
    std::shared_ptr<const detail_media::PreparedNotes> notes;
};

// The answer of an OPML export (the file written) or import (what it did), applied by the poll.
struct OpmlExported {
    Result<std::filesystem::path> outcome;
};
struct OpmlImported {
    Result<subscription_tools::OpmlImportSummary> outcome;
    std::filesystem::path database_path; // the library the import wrote to
};
using OpmlResult = std::variant<OpmlExported, OpmlImported>;

} // namespace worker
