// The root view's operations on a library of 100,000 episodes, as the UI thread runs them: a key
// press that moves the selection, opens a show or switches the view (the operation, before the
// next frame), and one refreshed feed of 3,000 episodes applied as the poll applies it (stored
// by the worker before, taken up, redrawn).
// BM_KeyToFrame (below) times keys up to the frame that shows what they did.

#include "core/store/playback.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/frame/construction.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/jobs/feed_refresh.hpp"
#include "desktop/library/feed_results.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/playback/playback.hpp"
#include "desktop/shell/keys.hpp"
#include "support/big_library.hpp"
#include "ui/qt/offscreen.hpp"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::View;
using commands::CommandId;

constexpr int refreshed_episodes = 3000;
const std::string refreshed_url = "https://cdn.example.com/big/feed.xml";

struct BigDesktop {
    std::unique_ptr<desktop::testing::DesktopFixture> f = std::make_unique<desktop::testing::DesktopFixture>();
    BigDesktop() {
        test_support::fill_big_library(f->library(), f->dir / "files");
        auto stored = store::store_feed(f->library(), refreshed_url, test_support::big_library_feed(900, refreshed_episodes));
        if (!stored) std::abort();
        f->start();
        // The lists of a library this large are read by a job: run it and apply its answer, as
        // the window does before a user can press a key.
        f->run_jobs();
        f->poll();
        if (f->d().library_loading || f->d().subscriptions.size() < 6) std::abort();
        f->discard_jobs();
    }
};

BigDesktop& big_desktop() {
    static BigDesktop desktop;
    return desktop;
}

// Times the operation alone, as the UI thread runs it in an update; the frame after it is drawn
// outside the timing (the window's own benchmark measures frames).
template <class F>
void timed_update(benchmark::State& state, desktop::testing::DesktopFixture& f, F&& op) {
    f.view().update(op);
    state.PauseTiming();
    f.h().settle();
    f.discard_jobs();
    state.ResumeTiming();
}

void key(benchmark::State& state, desktop::testing::DesktopFixture& f, const ui::Keystroke& k) {
    timed_update(state, f, [&](Desktop& d, DesktopCx& cx) { desktop::on_key_down(d, {k, false}, cx); });
}

// "j" and "k" in turn on a show page of 1,000 episodes, the list focused.
void BM_KeyMovesTheSelection(benchmark::State& state) {
    auto& b = big_desktop();
    auto& f = *b.f;
    f.update([](Desktop& d, DesktopCx& cx) {
        desktop::show_view(d, View::Sources, d.subscriptions.at(5).id, cx);
        d.current_only = false;
        desktop::rebuild_episode_list(d);
        d.focus_pane = desktop::PaneFocus::List;
    });
    f.h().window().focus(f.d().focus);
    const auto down = *ui::Keystroke::parse("j");
    const auto up = *ui::Keystroke::parse("k");
    bool forward = true;
    for (auto _ : state) {
        key(state, f, forward ? down : up);
        forward = !forward;
    }
    state.counters["listed"] = static_cast<double>(f.d().episode_list.size());
    f.discard_jobs();
}

// Opening one show page after another, as Enter on the Sources grid does.
void BM_OpenAShow(benchmark::State& state) {
    auto& b = big_desktop();
    auto& f = *b.f;
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.update([&](Desktop& d, DesktopCx&) {
            d.sources_selection = next++ % d.subscriptions.size();
            d.view = View::Sources;
            d.active_source.reset();
            d.focus_pane = desktop::PaneFocus::List;
        });
        state.ResumeTiming();
        timed_update(state, f, [](Desktop& d, DesktopCx& cx) { desktop::dispatch_command(d, CommandId::PlayOrOpen, cx); });
    }
    f.discard_jobs();
}

// The view keys 1 to 5 in turn.
void BM_SwitchViews(benchmark::State& state) {
    auto& b = big_desktop();
    auto& f = *b.f;
    static constexpr CommandId views[] = {CommandId::GoContinue, CommandId::GoQueue, CommandId::GoSaved, CommandId::GoSources,
                                          CommandId::GoBrowse};
    std::size_t next = 0;
    for (auto _ : state) {
        const CommandId c = views[next++ % std::size(views)];
        timed_update(state, f, [c](Desktop& d, DesktopCx& cx) { desktop::dispatch_command(d, c, cx); });
    }
    f.discard_jobs();
}

// One result of a feed refresh as the window thread applies it: the refresh worker has stored
// the show's 3,000 episodes again (one title changed each time) on its own connection, outside
// the timing; the window takes up the change (the lists read what the commit changed), rebuilds
// the lists and draws the frame. "apply_ms" is the result's step without the frame,
// "worker_store_ms" what the worker spent storing.
void BM_ApplyARefreshedFeedOf3000Episodes(benchmark::State& state) {
    auto& b = big_desktop();
    auto& f = *b.f;
    auto feed = test_support::big_library_feed(900, refreshed_episodes);
    auto worker_store = *Store::open(f.db_path);
    double worker_ms = 0, apply_ms = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        feed.episodes[round % refreshed_episodes].title = "Renamed " + std::to_string(round);
        ++round;
        const auto started = std::chrono::steady_clock::now();
        auto result = worker::store_fetched_feed(worker_store, f.db_path, refreshed_url, feed);
        worker_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (!result.outcome) state.SkipWithError(result.outcome.error().full().c_str());
        f.d().refresh_outstanding = 1;
        f.d().feeds_in_flight = {refreshed_url};
        state.ResumeTiming();
        // The redraw belongs to this figure.
        f.update([&](Desktop& d, DesktopCx& cx) {
            const auto applying = std::chrono::steady_clock::now();
            desktop::apply_feed_refresh_result(d, std::move(result), cx);
            desktop::take_up_refreshed_feeds(d, cx); // as the poll does after its results
            apply_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - applying).count();
        });
        state.PauseTiming();
        f.discard_jobs();
        state.ResumeTiming();
    }
    if (f.d().status.error) state.SkipWithError(f.d().status.error->c_str());
    state.counters["episodes"] = static_cast<double>(f.d().episodes.size());
    state.counters["worker_store_ms"] = round > 0 ? worker_ms / round : 0;
    state.counters["apply_ms"] = round > 0 ? apply_ms / round : 0;
}

BENCHMARK(BM_KeyMovesTheSelection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAShow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwitchViews)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyARefreshedFeedOf3000Episodes)->Unit(benchmark::kMillisecond);

} // namespace

// ---- From a key to its frame ----------------------------------------------------------------
//
// How long the window thread is held up by a key press, until the window shows what the key
// did: the key and its frame, then the polls up to the frame that shows the key's effect (the
// player's answer to Enter) or else the next poll, which applies what the key changed (the media
// controls' state among others). Each of these runs without a break; the time reported is the
// longest of them, the longest the window cannot draw a frame (the target is one frame at
// 60 Hz, 16 ms), and window_ms the sum. Frames are built, laid out and painted into their display
// list with real text. The library is the large one with a show of 3,000 episodes, seven in ten
// of them played, and an episode plays all along on a real audio worker into the null output,
// so that every poll has a position to publish. Each row of the table sets the window up
// (untimed), then presses its key.

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct KeyWindow {
    std::unique_ptr<desktop::testing::DesktopFixture> f;
    std::string big_show;            // the show of 3,000 episodes
    std::vector<std::string> played; // two of its played episodes, downloaded
    std::vector<std::string> last;   // its last two rows, downloaded

    KeyWindow() {
        ui::qt::ensure_gui_application("offscreen");
        f = std::make_unique<desktop::testing::DesktopFixture>(ui::Size{1440, 900}, ui::qt::real_text_shaper());
        test_support::fill_big_library(f->library(), f->dir / "files");
        auto stored = store::store_feed(f->library(), refreshed_url, test_support::big_library_feed(900, refreshed_episodes));
        if (!stored) std::abort();
        big_show = stored->subscription_id;
        f->exec("UPDATE episodes SET played = 1 WHERE subscription_id = '" + big_show + "' AND rowid % 10 >= 3");
        f->start_player = [](const fs::path& db, std::shared_ptr<player::SyncGate> gate) {
            return player::spawn_worker(db, true, std::move(gate));
        };
        f->start();
        f->run_jobs();
        f->poll();
        if (f->d().library_loading || f->d().subscriptions.size() < 6 || !f->d().player) std::abort();
        f->discard_jobs();

        // Ten minutes of a tone for the episodes the rows play.
        const fs::path tone = f->dir / "tone.wav";
        const std::string make = "ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=8000:duration=600' -ac 1 '" +
                                 tone.string() + "'";
        if (std::system(make.c_str()) != 0) std::abort();
        f->update([&](Desktop& d, DesktopCx& cx) {
            open_big_show(d, cx);
            for (const auto& row : d.episode_list) {
                if (row.played && played.size() < 2) played.push_back(row.id);
            }
            last = {d.episode_list[d.episode_list.size() - 2].id, d.episode_list.back().id};
            for (const auto& id : {played[0], played[1], last[0], last[1], d.episode_list.front().id}) {
                if (!d.store.db().execute("INSERT INTO downloads (episode_id, status, local_path) VALUES (?1, 'ready', ?2)", id,
                                          tone.string()))
                    std::abort();
            }
            if (!desktop::reload_library(d)) std::abort();
            // Something plays from the start.
            desktop::play_episode(d, d.episode_list.front().id, cx);
        });
        if (!wait_until([&] { return f->d().audio.episode_id && !f->d().audio.loading; }, [](Clock::duration) {})) std::abort();
    }

    void open_big_show(Desktop& d, DesktopCx& cx) const {
        if (d.view != View::Sources || d.active_source != big_show) desktop::show_view(d, View::Sources, big_show, cx);
        if (d.current_only) {
            d.current_only = false;
            desktop::rebuild_episode_list(d);
        }
        d.focus_pane = desktop::PaneFocus::List;
    }

    // Polls until `done`, for at most ten seconds, giving each poll's time to `timed`.
    template <class Done, class Timed>
    bool wait_until(Done&& done, Timed&& timed) {
        const auto limit = Clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (Clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto from = Clock::now();
            f->poll();
            timed(Clock::now() - from);
        }
        return true;
    }
};

KeyWindow& key_window() {
    static KeyWindow w;
    return w;
}

void select_row(Desktop& d, std::size_t row) {
    d.selected_episode = d.episode_list.at(row).id;
    d.episode_list_scroll.scroll_to_item(row);
}

std::size_t row_of(const Desktop& d, const std::string& id) {
    for (std::size_t i = 0; i < d.episode_list.size(); ++i) {
        if (d.episode_list[i].id == id) return i;
    }
    std::abort();
}

struct KeyCase {
    std::vector<const char*> keys; // one a press, in turn
    // Before each press, untimed; the iteration's number given. Returns the episode the press
    // plays, when it plays one.
    std::function<std::optional<std::string>(KeyWindow&, Desktop&, DesktopCx&, std::size_t)> before;
};

void BM_KeyToFrame(benchmark::State& state, const KeyCase& c) {
    auto& w = key_window();
    auto& f = *w.f;
    std::size_t round = 0;
    Clock::duration busy{};
    for (auto _ : state) {
        std::optional<std::string> plays;
        const char* key = c.keys[round % c.keys.size()];
        f.update([&](Desktop& d, DesktopCx& cx) {
            d.status = {};
            plays = c.before(w, d, cx, round++);
            cx.notify();
        });
        f.h().window().focus(f.d().focus);
        f.h().settle();
        f.discard_jobs();

        Clock::duration longest{};
        auto timed = [&](Clock::duration stretch) {
            longest = std::max(longest, stretch);
            busy += stretch;
        };
        const auto from = Clock::now();
        f.h().key(key);
        f.h().settle();
        timed(Clock::now() - from);
        if (plays) {
            const Desktop& d = f.d();
            if (!w.wait_until([&] { return d.audio.episode_id == plays && !d.audio.loading; }, timed)) {
                state.SkipWithError("the player did not answer");
                break;
            }
        } else {
            const auto poll_from = Clock::now();
            f.poll();
            timed(Clock::now() - poll_from);
        }
        state.SetIterationTime(std::chrono::duration<double>(longest).count());
    }
    state.counters["window_ms"] =
        benchmark::Counter(std::chrono::duration<double, std::milli>(busy).count(), benchmark::Counter::kAvgIterations);
    if (f.d().status.error) state.SkipWithError(f.d().status.error->c_str());
    f.discard_jobs();
}

// The iteration's row of a pair, the other one than the last time.
const std::string& one_of(const std::vector<std::string>& pair, std::size_t round) { return pair[round % 2]; }

const KeyCase j_on_the_show{{"j"}, [](KeyWindow& w, Desktop& d, DesktopCx& cx, std::size_t round) -> std::optional<std::string> {
                                w.open_big_show(d, cx);
                                // Down the list, a row a press, as quick presses go.
                                select_row(d, 1000 + round % 1000);
                                return std::nullopt;
                            }};
const KeyCase end_of_the_show{{"end"}, [](KeyWindow& w, Desktop& d, DesktopCx& cx, std::size_t) -> std::optional<std::string> {
                                  w.open_big_show(d, cx);
                                  select_row(d, 0);
                                  return std::nullopt;
                              }};
const KeyCase enter_on_the_last{{"enter"}, [](KeyWindow& w, Desktop& d, DesktopCx& cx, std::size_t round) -> std::optional<std::string> {
                                    w.open_big_show(d, cx);
                                    const auto& id = one_of(w.last, round);
                                    select_row(d, row_of(d, id));
                                    return id;
                                }};
const KeyCase enter_on_a_played_one{
    {"enter"}, [](KeyWindow& w, Desktop& d, DesktopCx& cx, std::size_t round) -> std::optional<std::string> {
        w.open_big_show(d, cx);
        const auto& id = one_of(w.played, round);
        // Playing it made it unplayed.
        if (!store::set_played(d.store, id, true) || !desktop::reload_library(d)) std::abort();
        select_row(d, row_of(d, id));
        return id;
    }};
const KeyCase open_the_show{{"enter"}, [](KeyWindow& w, Desktop& d, DesktopCx& cx, std::size_t) -> std::optional<std::string> {
                                desktop::show_view(d, View::Sources, std::nullopt, cx);
                                d.focus_pane = desktop::PaneFocus::List;
                                for (std::size_t i = 0; i < d.subscriptions.size(); ++i) {
                                    if (d.subscriptions[i].id == w.big_show) d.sources_selection = i;
                                }
                                return std::nullopt;
                            }};
const KeyCase queue_one{{"q"}, [](KeyWindow& w, Desktop& d, DesktopCx& cx, std::size_t round) -> std::optional<std::string> {
                            w.open_big_show(d, cx);
                            // Queued and taken out again in turn.
                            select_row(d, 500 + round / 2 % 500);
                            return std::nullopt;
                        }};
const KeyCase download_one{{"d"}, [](KeyWindow& w, Desktop& d, DesktopCx& cx, std::size_t round) -> std::optional<std::string> {
                               w.open_big_show(d, cx);
                               // The job is not run: each press asks for another episode.
                               d.downloads_started.clear();
                               select_row(d, 2000 + round % 1000);
                               return std::nullopt;
                           }};
// Continue, Queue, Saved, Sources, Browse, a key a press.
const KeyCase switch_views{{"1", "2", "3", "4", "5"}, [](KeyWindow&, Desktop& d, DesktopCx&, std::size_t) -> std::optional<std::string> {
                               d.focus_pane = desktop::PaneFocus::List;
                               return std::nullopt;
                           }};

BENCHMARK_CAPTURE(BM_KeyToFrame, j, j_on_the_show)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyToFrame, End, end_of_the_show)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyToFrame, EnterOnTheLastEpisode, enter_on_the_last)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyToFrame, EnterOnAPlayedEpisode, enter_on_a_played_one)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyToFrame, EnterOpensTheShow, open_the_show)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyToFrame, q, queue_one)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyToFrame, d, download_one)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyToFrame, SwitchViews, switch_views)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

// ---- The window's writes beside a worker's ----------------------------------------------------
//
// How long the window thread is held by a write of its own while a worker writes to the same
// library: SQLite lets one writer in at a time, so the window's write waits for the worker's
// transaction to end. Each iteration the window marks an episode played (and unplayed the next
// time), adds one to the queue (and takes it out the next time) and saves a position, again and
// again on its own connection, 5 ms apart, for as long as the worker runs beside it: a first store of a new
// feed of 5,000 episodes (as subscribing stores it), an OPML import of 200 new feeds of 100
// episodes each served over loopback, or the clean-up of what killed first stores left (14,343
// episodes of no show, with links and a queue entry, in ten leftovers), as opening the library
// runs it. Beside them runs what the program runs beside the window: every poll period the
// poll's look at the log, and its copy of the log into the file on a thread of its own when one
// is due (worker::start_log_checkpoint). The time reported is the longest any of these writes
// took in an iteration (the target is one frame at 60 Hz, 16 ms), "longest_ms" the longest of
// every iteration; "median_ms" is the median write, "writes" how many there were, "worker_ms"
// how long the worker ran, "copies" the poll's copies in the row, "log_max_mb" the size of the
// library's -wal at the end of an iteration at its largest, and "log_mb" its size at the row's
// end, once the window has paused for as long as the poll waits before it copies what is left
// (and cuts back the log's file a long write grew). The row without a worker runs the same writes
// alone (40 of each), the ordinary figure. The library is the large one of 100,000 episodes.

#include "core/services/opml.hpp"
#include "core/services/queue.hpp"
#include "core/store/feed_store.hpp"
#include "desktop/frame/poll.hpp"
#include "desktop/jobs/log_checkpoint.hpp"
#include "desktop/jobs/opml_files.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace {

enum class Beside { Nothing, NewFeed, OpmlImport, LeftoverCleanup };

// What first stores killed in their steps leave: `rows` episodes under ten show ids that have no
// show row, every third with a chapter link, one of them queued.
void leave_leftovers(Store& store, int round, int rows) {
    auto& db = store.db();
    if (!db.exec("PRAGMA foreign_keys = OFF") || !db.exec("BEGIN IMMEDIATE")) std::abort();
    for (int i = 0; i < rows; ++i) {
        const std::string id = fmt::format("left-{}-{}", round, i);
        if (!db.execute("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, show_notes)"
                        " VALUES (?1, ?2, ?3, 'Left', 'https://cdn.example.com/left.mp3', '')",
                        id, fmt::format("killed-{}-{}", round, i % 10), fmt::format("p{}", i)))
            std::abort();
        if (i % 3 == 0 && !db.execute("INSERT INTO episode_chapter_links (episode_id, url) VALUES (?1, ?2)", id,
                                      fmt::format("https://cdn.example.com/{}.json", i)))
            std::abort();
    }
    if (!db.exec("COMMIT") || !db.exec("PRAGMA foreign_keys = ON")) std::abort();
    if (!queue::toggle(store, fmt::format("left-{}-0", round))) std::abort();
}

struct WriteLibrary {
    test_support::TempDir dir;
    fs::path path = dir / "lib.sqlite";
    Store window = *Store::open(path);
    std::vector<std::string> played, queued, positioned; // one of each a show, over ten shows
    test_support::ScriptedServer server;
    int next_show = 1000; // shows new to the library, one an iteration
    int next_import = 0;

    WriteLibrary() {
        test_support::fill_big_library(window, dir / "files");
        // The fill's log copied and its file cut back, as the poll's copy leaves them once the
        // writes pause.
        if (!window.db().checkpoint_passive(true)) std::abort();
        // As the window keeps its own connection.
        desktop::set_up_window_connection(window);
        for (int show = 0; show < 10; ++show) {
            auto ids = *window.db().query_all<std::string>(
                "SELECT e.id FROM episodes e JOIN subscriptions s ON s.id = e.subscription_id WHERE s.feed_url = ?1"
                " ORDER BY e.rowid DESC LIMIT 3",
                fmt::format("https://feeds.example.com/show-{}", show * 10 + 1));
            if (ids.size() != 3) std::abort();
            played.push_back(ids[0]);
            queued.push_back(ids[1]);
            positioned.push_back(ids[2]);
        }
    }

    // An OPML document of 200 feeds new to the library, each served with 100 episodes.
    fs::path opml_of_new_feeds() {
        const int import = next_import++;
        std::vector<opml::OpmlOutline> outlines;
        for (int i = 0; i < 200; ++i) {
            const std::string path = fmt::format("/import-{}/feed-{}", import, i);
            std::string items;
            for (int e = 0; e < 100; ++e) {
                items += fmt::format("<item><title>Episode {1}</title><guid>i{2}-f{0}-e{1}</guid>"
                                     "<enclosure url=\"https://cdn.example.com/i{2}/f{0}/{1}.mp3\" type=\"audio/mpeg\""
                                     " length=\"1\"/><pubDate>Mon, 01 Jan 2024 06:00:00 GMT</pubDate>"
                                     "<description><![CDATA[{3}]]></description></item>",
                                     i, e, import, test_support::sample_notes_html(e));
            }
            server.on(path, test_support::HttpReply::text(
                                fmt::format("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Imported {}"
                                            "</title>{}</channel></rss>",
                                            i, items),
                                "application/rss+xml"));
            outlines.push_back({fmt::format("Imported {}", i), server.url(path), std::nullopt, std::nullopt});
        }
        const fs::path file = dir / fmt::format("import-{}.opml", import);
        test_support::write_file(file, opml::write_opml(outlines));
        return file;
    }
};

WriteLibrary& write_library() {
    static WriteLibrary lib;
    return lib;
}

// The poll's copy of the log beside the window's writes: the poll looks at the log once a poll
// period, and a copy due runs on a thread of its own, one at a time.
class PollCopy {
public:
    PollCopy(fs::path path, db::Connection& window) : path_(std::move(path)), window_(window) {}
    ~PollCopy() {
        if (copy_.joinable()) copy_.join();
    }
    PollCopy(const PollCopy&) = delete;
    PollCopy& operator=(const PollCopy&) = delete;

    // Between two of the window's writes, as the poll comes between two keys.
    void poll() {
        const auto now = Clock::now();
        if (now < next_) return;
        next_ = now + desktop::poll_period;
        const auto copy = watch_.copy_due(window_, now, !running_);
        if (!copy) return;
        if (copy_.joinable()) copy_.join();
        running_ = true;
        ++copies_;
        copy_ = std::thread([this, cut_back = copy->cut_back] {
            worker::checkpoint_library_log(path_, cut_back);
            running_ = false;
        });
    }
    int copies() const { return copies_; }
    // The window writes no more for a while, as a user pauses: the poll goes on, and the copies it
    // starts have ended when this returns.
    void pause() {
        const auto end = Clock::now() + worker::log_quiet_time + 2 * desktop::poll_period;
        while (Clock::now() < end) {
            std::this_thread::sleep_for(desktop::poll_period / 4);
            poll();
        }
        if (copy_.joinable()) copy_.join();
    }

private:
    fs::path path_;
    db::Connection& window_;
    worker::LogCopyWatch watch_;
    Clock::time_point next_ = Clock::now();
    std::thread copy_;
    std::atomic<bool> running_{false};
    int copies_ = 0;
};

double log_megabytes(const fs::path& database) {
    std::error_code ec;
    const auto size = fs::file_size(database.string() + "-wal", ec);
    return ec ? 0 : static_cast<double>(size) / 1e6;
}

void BM_WindowWriteWhileAFeedStores(benchmark::State& state) {
    auto& lib = write_library();
    const auto beside = static_cast<Beside>(state.range(0));
    std::vector<double> writes;
    double worker_ms = 0;
    double longest_ms = 0; // of every iteration
    double log_max_mb = 0;
    std::size_t round = 0;
    PollCopy poll(lib.path, lib.window.db());
    for (auto _ : state) {
        // The worker's input is made beforehand, as the fetch makes it.
        std::optional<feed::ParsedFeed> feed;
        std::optional<fs::path> opml;
        const std::string feed_url = fmt::format("https://feeds.example.com/new-{}", lib.next_show);
        if (beside == Beside::NewFeed) feed = test_support::big_library_feed(lib.next_show++, 5000);
        if (beside == Beside::OpmlImport) opml = lib.opml_of_new_feeds();
        if (beside == Beside::LeftoverCleanup) leave_leftovers(lib.window, lib.next_show++, 14'343);
        std::atomic<bool> done{beside == Beside::Nothing};
        std::atomic<bool> failed{false};
        const auto started = Clock::now();
        std::thread worker;
        if (beside != Beside::Nothing) {
            worker = std::thread([&] {
                auto store = Store::open(lib.path);
                if (!store) {
                    failed = true;
                } else if (feed) {
                    auto result = worker::store_fetched_feed(*store, lib.path, feed_url, std::move(*feed));
                    failed = !result.outcome.has_value();
                } else if (beside == Beside::LeftoverCleanup) {
                    failed = !store::discard_unfinished_feeds(*store) ||
                             *store->db().query_one<std::int64_t>(
                                 "SELECT count(*) FROM episodes WHERE subscription_id NOT IN (SELECT id FROM subscriptions)") != 0;
                } else {
                    auto summary = subscription_tools::import_opml_file(lib.path, *opml, 8);
                    failed = !summary || summary->added != 200;
                    if (!summary) {
                        fmt::print(stderr, "import failed: {}\n", summary.error().full());
                    } else if (summary->added != 200) {
                        fmt::print(stderr, "added {}, already {}, failed {}, skipped {}\n", summary->added,
                                   summary->already_subscribed, summary->failed, summary->skipped);
                    }
                    if (summary && summary->first_failure) {
                        fmt::print(stderr, "{} feeds failed, first {}: {}\n", summary->failed, summary->first_failure->title,
                                   summary->first_failure->reason);
                    }
                }
                worker_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
                done = true;
            });
        }
        double longest = 0;
        auto timed = [&](auto&& write) {
            // Keys come a few milliseconds apart at the quickest, not back to back: a window
            // writing without a break would keep the worker from the lock instead.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            poll.poll();
            const auto from = Clock::now();
            if (!write()) std::abort();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - from).count();
            writes.push_back(ms);
            longest = std::max(longest, ms);
        };
        for (std::size_t alone = 0; beside == Beside::Nothing ? alone < 40 : !done.load(); ++alone, ++round) {
            const std::size_t show = round % lib.played.size();
            const bool on = round / lib.played.size() % 2 == 0;
            timed([&] { return store::set_played(lib.window, lib.played[show], on).has_value(); });
            timed([&] { return queue::toggle(lib.window, lib.queued[show]).has_value(); });
            timed([&] {
                return store::seek_episode(lib.window, lib.positioned[show], static_cast<std::int64_t>(60'000 + round), 1.0)
                    .has_value();
            });
        }
        if (worker.joinable()) worker.join();
        if (failed) {
            state.SkipWithError("the worker failed");
            break;
        }
        state.SetIterationTime(longest / 1000.0);
        longest_ms = std::max(longest_ms, longest);
        log_max_mb = std::max(log_max_mb, log_megabytes(lib.path));
    }
    poll.pause();
    std::sort(writes.begin(), writes.end());
    state.counters["copies"] = poll.copies();
    state.counters["log_mb"] = log_megabytes(lib.path);
    state.counters["log_max_mb"] = log_max_mb;
    state.counters["longest_ms"] = longest_ms;
    state.counters["writes"] = static_cast<double>(writes.size());
    state.counters["median_ms"] = writes.empty() ? 0 : writes[writes.size() / 2];
    state.counters["worker_ms"] = benchmark::Counter(worker_ms, benchmark::Counter::kAvgIterations);
}
// Arguments: what the worker beside the window does (nothing, a new feed of 5,000 episodes, an
// OPML import of 200 feeds, the clean-up of 14,343 leftover episodes).
BENCHMARK(BM_WindowWriteWhileAFeedStores)
    ->ArgName("beside")
    ->Arg(static_cast<int>(Beside::Nothing))
    ->Arg(static_cast<int>(Beside::NewFeed))
    ->Arg(static_cast<int>(Beside::OpmlImport))
    ->Arg(static_cast<int>(Beside::LeftoverCleanup))
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
