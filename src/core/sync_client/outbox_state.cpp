// Loading and storing the merged state: a base text, a log of what was applied since, and the
// copy each connection keeps (see core/sync_client/outbox_state.hpp).

#include "core/sync_client/outbox_state.hpp"

#include "core/store/key_values.hpp"
#include "core/sync_client/outbox.hpp"
#include "sync/sync_json.hpp"

#include <fmt/format.h>
#include <random>
#include <variant>

namespace outbox {

StateCache& state_cache(Store& store) {
    auto& slot = store.sync_state_cache();
    if (!slot) slot = std::make_shared<StateCache>();
    return *static_cast<StateCache*>(slot.get());
}

using sync_model::EpisodeKey;
using sync_model::Op;
using sync_model::OpKind;
using sync_model::SessionKey;
namespace state = sync_model::state;

namespace {

// The log is folded into the base once it holds more than an eighth of the base's bytes: a
// cold load then parses at most an eighth more than the base, and each fold's rewrite of the
// base is spread over as many bytes of rows. Small states fold at a fixed size instead.
constexpr std::size_t min_log_bytes = 64 * 1024;

std::size_t log_limit(std::size_t base_bytes) { return std::max(min_log_bytes, base_bytes / 8); }

// Random and never 0, which stands for "no token"; within SQLite's signed integers.
std::int64_t new_token() {
    thread_local std::mt19937_64 random = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return static_cast<std::int64_t>(random() >> 2) + 1;
}

std::int64_t parse_token(std::string_view text) {
    auto value = parse_unsigned(text);
    if (!value || *value == 0 || *value > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    return static_cast<std::int64_t>(*value);
}

Error corrupt(Error cause) { return std::move(cause).context("stored sync state is corrupt"); }

// The state text is written whole at every fold; growing a buffer of its last size spares the
// reallocations of a megabyte-sized text.
std::string state_text(const state::State& st) {
    thread_local std::size_t last_size = 0;
    std::string text;
    text.reserve(last_size + last_size / 16 + 256);
    sync_json::write_state(st, text);
    last_size = text.size();
    return text;
}

// ---- Log rows -----------------------------------------------------------------------------------

struct LogRow {
    std::int64_t id = 0;
    std::int64_t token = 0;
    std::string kind;
    std::string entry;
};

// What one row does to the state.
struct ApplyOp {
    Op op;
};
struct UpdateSession {
    EpisodeKey episode;
    SessionKey key;
    std::uint64_t position_ms = 0;
    double speed = 1.0;
    std::uint64_t wall_time_ms = 0;
};
using LogEntry = std::variant<ApplyOp, UpdateSession>;

Result<LogEntry> read_entry(const LogRow& row) {
    auto op = TRY(sync_json::op_from_text(row.entry));
    if (row.kind == "op") return LogEntry(ApplyOp{std::move(op)});
    auto* checkpoint = std::get_if<OpKind::Checkpoint>(&op.kind.kind);
    if (row.kind != "session" || !checkpoint) {
        return base::fail(fmt::format("state log row {} is not an operation or a session update", row.id));
    }
    return LogEntry(UpdateSession{std::move(checkpoint->episode), SessionKey{op.device, std::move(checkpoint->session)},
                                  checkpoint->position_ms, checkpoint->speed, op.wall_time_ms});
}

Result<void> apply_entry(state::State& st, const LogEntry& entry, std::int64_t id) {
    if (const auto* apply = std::get_if<ApplyOp>(&entry)) {
        auto applied = state::apply_op(st, apply->op);
        if (!applied) return base::fail(fmt::format("state log row {} does not apply: {}", id, applied.error().text()));
        return {};
    }
    const auto& update = std::get<UpdateSession>(entry);
    state::update_session(st, update.episode, update.key, update.position_ms, update.speed, update.wall_time_ms);
    return {};
}

using SessionOf = std::optional<std::pair<EpisodeKey, SessionKey>>;

SessionOf session_of(const LogEntry& entry) {
    const auto* update = std::get_if<UpdateSession>(&entry);
    if (!update) return std::nullopt;
    return std::pair(update->episode, update->key);
}

Result<std::vector<LogRow>> read_log(Store& store, std::int64_t from_id) {
    auto rows = TRY((store.db().query_all<std::int64_t, std::int64_t, std::string, std::string>(
        "SELECT id, token, kind, entry FROM sync_state_log WHERE id >= ?1 ORDER BY id", from_id)));
    std::vector<LogRow> log;
    log.reserve(rows.size());
    for (auto& [id, token, kind, entry] : rows) log.push_back({id, token, std::move(kind), std::move(entry)});
    return log;
}

// ---- Loading ------------------------------------------------------------------------------------

// The stored tokens: the base's, and the last log row's with its id.
struct Position {
    std::int64_t base = 0;
    std::int64_t last_id = 0;
    std::int64_t last_token = 0;
};

Result<Position> read_position(Store& store) {
    Position at;
    if (auto text = TRY(meta_get(store, "state_base"))) at.base = parse_token(*text);
    auto last = TRY((store.db().query_optional<std::int64_t, std::int64_t>(
        "SELECT id, token FROM sync_state_log ORDER BY id DESC LIMIT 1")));
    if (last) std::tie(at.last_id, at.last_token) = *last;
    return at;
}

void note_row(StateCache& cache, const LogRow& row, SessionOf session) {
    cache.last_id = row.id;
    cache.last_token = row.token;
    cache.last_bytes = row.entry.size();
    cache.last_session = std::move(session);
    cache.log_bytes += row.entry.size();
}

// Reads the whole state: the base, then every log row applied in order.
Result<void> reload(Store& store, StateCache& cache, const Position& at) {
    cache.reset();
    auto text = TRY(meta_get(store, "state"));
    auto rows = TRY(read_log(store, 0));
    state::State st;
    if (text) {
        auto parsed = sync_json::state_from_text(*text);
        if (!parsed) return base::fail(corrupt(std::move(parsed.error())));
        st = std::move(*parsed);
    }
    StateCache next;
    next.base = at.base;
    next.base_bytes = text ? text->size() : 0;
    for (const auto& row : rows) {
        auto entry = read_entry(row);
        if (!entry) return base::fail(corrupt(std::move(entry.error())));
        if (auto applied = apply_entry(st, *entry, row.id); !applied) return base::fail(corrupt(std::move(applied.error())));
        note_row(next, row, session_of(*entry));
    }
    next.state = std::make_shared<state::State>(std::move(st));
    cache = std::move(next);
    return {};
}

// Applies the rows written since the kept position; false when the stored log is not the kept
// one with rows added (or its last session row replaced), and the state must be read whole.
Result<bool> catch_up(Store& store, StateCache& cache, const Position& at) {
    if (at.last_id < cache.last_id) return false;
    auto rows = TRY(read_log(store, cache.last_id));
    std::size_t first = 0;
    if (cache.last_id != 0) {
        if (rows.empty() || rows.front().id != cache.last_id) return false;
        if (rows.front().token == cache.last_token) first = 1;
    }
    std::vector<LogEntry> entries;
    entries.reserve(rows.size() - first);
    for (std::size_t i = first; i < rows.size(); ++i) {
        auto entry = read_entry(rows[i]);
        if (!entry) return false;
        entries.push_back(std::move(*entry));
    }
    // A replaced last row: only a session update of the same session may replace it.
    if (cache.last_id != 0 && first == 0) {
        if (!cache.last_session || entries.empty() || session_of(entries.front()) != cache.last_session) return false;
        cache.log_bytes -= cache.last_bytes;
    }
    // A caller may still hold the kept state; it must not see it change.
    if (cache.state.use_count() > 1) cache.state = std::make_shared<state::State>(*cache.state);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& row = rows[first + i];
        if (!apply_entry(*cache.state, entries[i], row.id)) {
            cache.reset();
            return false;
        }
        note_row(cache, row, session_of(entries[i]));
    }
    return true;
}

Result<void> refresh_now(Store& store, StateCache& cache) {
    const Position at = TRY(read_position(store));
    if (cache.state && cache.base != 0 && cache.base == at.base) {
        if (cache.last_id == at.last_id && cache.last_token == at.last_token) return {};
        if (TRY(catch_up(store, cache, at))) return {};
    }
    return reload(store, cache, at);
}

// Brings the kept state in line with the stored one. The tokens, the base and the rows must be
// read in one snapshot, so a caller outside a transaction gets a read transaction here.
Result<void> refresh(Store& store) {
    auto& cache = state_cache(store);
    auto& db = store.db();
    Result<void> done = db.in_transaction() ? refresh_now(store, cache)
                                            : db::with_deferred(db, [&] { return refresh_now(store, cache); });
    if (!done) cache.reset();
    return done;
}

// ---- Storing ------------------------------------------------------------------------------------

Result<void> write_base(Store& store, const state::State& st) {
    auto& cache = state_cache(store);
    cache.reset();
    std::string text = state_text(st);
    const std::int64_t token = new_token();
    TRY(store::write_value(store, store::KeyValueTable::sync_meta, "state", text));
    TRY(store::write_value(store, store::KeyValueTable::sync_meta, "state_base", fmt::format("{}", token)));
    TRY(store.db().execute("DELETE FROM sync_state_log"));
    cache.base = token;
    cache.base_bytes = text.size();
    return {};
}

// Hands the state back to the connection's cache after its rows were written; folds the log
// into a new base once it is too long.
Result<void> keep(Store& store, state::State&& st) {
    auto& cache = state_cache(store);
    cache.checked_out = false;
    cache.state = std::make_shared<state::State>(std::move(st));
    if (cache.log_bytes <= log_limit(cache.base_bytes)) return {};
    auto kept = cache.state;
    TRY(write_base(store, *kept));
    state_cache(store).state = std::move(kept);
    return {};
}

Result<void> append_row(Store& store, std::string_view kind, std::string entry_text, SessionOf session) {
    auto& cache = state_cache(store);
    LogRow row{0, new_token(), std::string(kind), std::move(entry_text)};
    TRY(store.db().execute("INSERT INTO sync_state_log (token, kind, entry) VALUES (?1, ?2, ?3)", row.token, kind,
                           row.entry));
    row.id = store.db().last_insert_rowid();
    note_row(cache, row, std::move(session));
    return {};
}

// Whether the stored log is still what load_state_for_update read, so that rows can go on top.
bool log_continues(const StateCache& cache) { return cache.checked_out && cache.base != 0; }

} // namespace

Result<std::shared_ptr<const state::State>> shared_state(Store& store) {
    TRY(refresh(store));
    return std::shared_ptr<const state::State>(state_cache(store).state);
}

Result<state::State> load_state(Store& store) { return state::State(*TRY(shared_state(store))); }

Result<KeptState> hand_over_state(Store& store) {
    TRY(refresh(store));
    KeptState kept{std::exchange(store.sync_state_cache(), nullptr)};
    return kept;
}

void take_up_state(Store& store, KeptState kept) {
    const auto* handed = static_cast<const StateCache*>(kept.cache.get());
    // Without a base token a kept state is read again at every load anyway.
    if (!handed || !handed->state || handed->checked_out || handed->base == 0) return;
    auto& slot = store.sync_state_cache();
    if (slot && static_cast<const StateCache*>(slot.get())->state) return;
    slot = std::move(kept.cache);
}

Result<state::State> load_state_for_update(Store& store) {
    TRY(refresh(store));
    auto& cache = state_cache(store);
    state::State st = cache.state.use_count() == 1 ? std::move(*cache.state) : *cache.state;
    cache.state.reset();
    cache.checked_out = true;
    return st;
}

Result<void> store_state(Store& store, const state::State& st) {
    auto written = write_base(store, st);
    if (!written) {
        state_cache(store).reset();
        return written;
    }
    state_cache(store).state = std::make_shared<state::State>(st);
    return {};
}

Result<void> store_state(Store& store, state::State&& st) {
    auto written = write_base(store, st);
    if (!written) {
        state_cache(store).reset();
        return written;
    }
    state_cache(store).state = std::make_shared<state::State>(std::move(st));
    return {};
}

Result<void> store_applied(Store& store, state::State&& st, std::span<const Op> applied) {
    auto& cache = state_cache(store);
    if (!log_continues(cache)) return store_state(store, std::move(st));
    auto written = [&]() -> Result<void> {
        for (const auto& op : applied) TRY(append_row(store, "op", sync_json::op_to_text(op), std::nullopt));
        return keep(store, std::move(st));
    }();
    if (!written) cache.reset();
    return written;
}

Result<void> store_session_update(Store& store, state::State&& st, const Op& checkpoint) {
    auto& cache = state_cache(store);
    const auto* kind = std::get_if<OpKind::Checkpoint>(&checkpoint.kind.kind);
    if (!kind) return base::fail("a session update needs a checkpoint operation");
    if (!log_continues(cache)) return store_state(store, std::move(st));
    const LogEntry entry = UpdateSession{kind->episode, SessionKey{checkpoint.device, kind->session},
                                         kind->position_ms, kind->speed, checkpoint.wall_time_ms};
    auto written = [&]() -> Result<void> {
        std::string text = sync_json::op_to_text(checkpoint);
        // A later update of the session overwrites every value an earlier one wrote, so while
        // it is the last row, the row is replaced: a long playback keeps one row.
        if (cache.last_id != 0 && cache.last_session == session_of(entry)) {
            LogRow row{cache.last_id, new_token(), "session", std::move(text)};
            TRY(store.db().execute("UPDATE sync_state_log SET token = ?1, entry = ?2 WHERE id = ?3", row.token,
                                   row.entry, row.id));
            cache.log_bytes -= cache.last_bytes;
            note_row(cache, row, session_of(entry));
        } else {
            TRY(append_row(store, "session", std::move(text), session_of(entry)));
        }
        return keep(store, std::move(st));
    }();
    if (!written) cache.reset();
    return written;
}

Result<void> forget_state_log(Store& store) {
    state_cache(store).reset();
    TRY(store.db().execute("DELETE FROM sync_state_log"));
    TRY(store.db().execute("DELETE FROM sync_meta WHERE key = 'state_base'"));
    return {};
}

} // namespace outbox
