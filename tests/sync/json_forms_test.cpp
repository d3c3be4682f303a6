// The written forms of operations and the state, and that every form reads back on each path.

#include "sync/sync_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace sync_model;

// Everything except the kind is fixed, and OperationGolden spells these values out in its expected
// text, so a change here has to be made there too.
Op sample_op(OpKind kind) {
    Op op;
    op.schema_version = 1;
    op.id = "I";
    op.device = "A";
    op.seq = 3;
    op.context = {{"A", 2}, {"B", 7}};
    op.wall_time_ms = 1700000000000;
    op.kind = std::move(kind);
    return op;
}

// Runs the streaming writer by itself. The opening brace plus "kind": makes eight characters,
// which is what substr(8) drops; the outer object is left unclosed, so there is no trailing brace
// to trim.
std::string kind_text(const OpKind& kind) {
    std::string out = "{";
    sync_json::write_op_kind(out, kind);
    // Strip the member name: {"kind":{...}} -> {...}
    return out.substr(8);
}

// A parse failure is recorded without stopping the test, because the fatal ASSERT macros need a
// function returning void. The caller then gets a default Value, and error() is touched only when
// there is an error.
json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().full());
    return v ? *v : json::Value();
}

} // namespace

// Fixes the member order and spacing of a written operation, so reordering members fails here even
// where a reader would still accept the result.
TEST(SyncJsonForms, OperationGolden) {
    const Op op = sample_op(OpKind::Unsubscribe{"S"});
    const std::string text = sync_json::op_to_text(op);
    EXPECT_EQ(text, R"({"schema_version":1,"id":"I","device":"A","seq":3,"context":{"A":2,"B":7},)"
                    R"("wall_time_ms":1700000000000,"kind":{"type":"unsubscribe","show":"S"}})");
    // The tree path has to print exactly the bytes of the streaming path.
    EXPECT_EQ(json::to_text(sync_json::op_to_value(op)), text);
    // write_op appends to its buffer: the bracket already there must survive, which lets a caller
    // build an array around several operations.
    std::string appended = "[";
    sync_json::write_op(op, appended);
    EXPECT_EQ(appended, "[" + text);

    // An empty context is still written as {} and not left out.
    Op empty_context = op;
    empty_context.context.clear();
    EXPECT_NE(sync_json::op_to_text(empty_context).find(R"("context":{})"), std::string::npos);
}

TEST(SyncJsonForms, KindGoldens) {
    // Each row pairs a kind with its exact text. The rows cover the less obvious rules: an absent
    // optional becomes null, a speed that is not finite also becomes null, and a whole speed keeps
    // its fraction, so 2.0 is not shortened to 2.
    struct Case {
        const char* name;
        OpKind kind;
        const char* text;
    } cases[] = {
        {"subscribe", OpKind::Subscribe{"s1", "News"}, R"({"type":"subscribe","show":"s1","title":"News"})"},
        {"set_setting none", OpKind::SetSetting{"k", std::nullopt}, R"({"type":"set_setting","key":"k","value":null})"},
        {"set_show_setting", OpKind::SetShowSetting{"s1", ShowSetting::Pinned{true}},
         R"({"type":"set_show_setting","show":"s1","setting":{"field":"pinned","value":true}})"},
        {"checkpoint",
         OpKind::Checkpoint{EpisodeKey{"s1", "p9"}, "x", std::nullopt, true, 1500, 1.5},
         R"({"type":"checkpoint","episode":{"show":"s1","publisher_id":"p9"},"session":"x","generation":null,"start":true,"position_ms":1500,"speed":1.5})"},
        {"queue_move", OpKind::QueueMove{Dot{"d1", 4}, {Component{32768, "d1"}}},
         R"({"type":"queue_move","entry":{"device":"d1","seq":4},"position":[{"digit":32768,"device":"d1"}]})"},
        {"speed not finite", OpKind::Checkpoint{EpisodeKey{"s", "p"}, "x", Dot{"d", 1}, false, 0, NAN},
         R"({"type":"checkpoint","episode":{"show":"s","publisher_id":"p"},"session":"x","generation":{"device":"d","seq":1},"start":false,"position_ms":0,"speed":null})"},
        {"speed integral", OpKind::SetShowSetting{"s", ShowSetting::PlaybackSpeed{2.0}},
         R"({"type":"set_show_setting","show":"s","setting":{"field":"playback_speed","value":2.0}})"},
        {"mode", OpKind::SetShowSetting{"s", ShowSetting::NextEpisodeMode{NextEpisodeMode::SamePodcast}},
         R"({"type":"set_show_setting","show":"s","setting":{"field":"next_episode_mode","value":"same_podcast"}})"},
        {"cleared limit", OpKind::SetShowSetting{"s", ShowSetting::EpisodeLimit{}},
         R"({"type":"set_show_setting","show":"s","setting":{"field":"episode_limit","value":null}})"},
    };
    // Comparing text and not values lets the NAN row take part, since null no longer carries the
    // number and NAN does not equal itself. The name column serves only to label a failure.
    for (const auto& c : cases) {
        EXPECT_EQ(kind_text(c.kind), c.text) << c.name;
        EXPECT_EQ(json::to_text(sync_json::op_kind_to_value(c.kind)), c.text) << c.name;
    }
}

TEST(SyncJsonForms, StateGoldens) {
    state::State empty;
    const std::string empty_text = R"({"version":{},"shows":{},"episodes":[],"queue":{"entries":[],"removed":[]},"settings":{}})";
    EXPECT_EQ(sync_json::state_to_text(empty), empty_text);
    // Four spellings of the same empty state: members by name, members by position with a named
    // queue, the queue by position as well, and the named form with whitespace around it. Both the
    // direct text reader and the tree reader must accept each of them.
    for (const char* text : {empty_text.c_str(), R"([{},{},[],{"entries":[],"removed":[]},{}])", "[{},{},[],[[],[]],{}]",
                             " \n{\"version\":{},\"shows\":{},\"episodes\":[],\"queue\":{\"entries\":[],\"removed\":[]},\"settings\":{}}\t"}) {
        auto s = sync_json::state_from_text(text);
        ASSERT_TRUE(s) << text << ": " << s.error().full();
        EXPECT_EQ(*s, empty) << text;
        auto v = sync_json::state_from_value(parsed(text));
        ASSERT_TRUE(v) << text << ": " << v.error().full();
        EXPECT_EQ(*v, empty) << text;
    }

    state::State one;
    one.version = {{"d1", 3}};
    // Queue entries are keyed by a Dot, and a JSON member name has to be a string, so the map is
    // written as an array of [key, value] pairs. The golden below shows one such pair, and the
    // register inside it as stamp, then value.
    one.queue.entries[Dot{"d1", 3}] =
        QueueEntryState{EpisodeKey{"s1", "p1"}, Lww<QueuePosition>{Stamp{3, "d1", 3}, {Component{65536, "d1"}}}};
    const std::string one_text =
        R"({"version":{"d1":3},"shows":{},"episodes":[],"queue":{"entries":[[{"device":"d1","seq":3},{"episode":{"show":"s1","publisher_id":"p1"},"position":{"stamp":{"rank":3,"device":"d1","seq":3},"value":[{"digit":65536,"device":"d1"}]}}]],"removed":[]},"settings":{}})";
    EXPECT_EQ(sync_json::state_to_text(one), one_text);
    auto back = sync_json::state_from_text(one_text);
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_EQ(*back, one);

    // One episode element with empty texts, a current register and one session.
    state::State ep;
    // saved and played stay unset and must appear as null, while current is set. Empty strings in
    // the episode and session keys must be written out as ordinary values, not treated as missing.
    EpisodeState es;
    es.current = Lww<bool>{Stamp{2, "", 2}, true};
    es.sessions[SessionKey{"", ""}] = SessionState{Stamp{2, "", 2}, 900, 1.5, 950};
    ep.episodes[EpisodeKey{"", ""}] = es;
    const std::string ep_text = sync_json::state_to_text(ep);
    // Searching for the fragment keeps this check to the episodes member; the other members of the
    // state are covered by the goldens above.
    EXPECT_NE(ep_text.find(
                  R"("episodes":[[{"show":"","publisher_id":""},{"saved":null,"current":{"stamp":{"rank":2,"device":"","seq":2},"value":true},"played":null,"sessions":[[{"device":"","session":""},{"stamp":{"rank":2,"device":"","seq":2},"position_ms":900,"speed":1.5,"wall_time_ms":950}]]}]])"),
              std::string::npos)
        << ep_text;
}

// Settings are inserted as limit, pinned, speed and expected back as speed, pinned, limit, so the
// output order must come from the field and not from insertion.
TEST(SyncJsonForms, ShowSettingsWrittenInFieldOrder) {
    state::State s;
    ShowState show;
    show.unsubscribed = {{"d", 4}};
    show.settings[ShowSettingField::EpisodeLimit] = Lww<ShowSetting>{Stamp{1, "d", 1}, ShowSetting::EpisodeLimit{10}};
    // A Pinned without a value is a setting that was cleared: its register and stamp are still
    // written, with null as the inner value.
    show.settings[ShowSettingField::Pinned] = Lww<ShowSetting>{Stamp{1, "d", 2}, ShowSetting::Pinned{}};
    show.settings[ShowSettingField::PlaybackSpeed] = Lww<ShowSetting>{Stamp{1, "d", 3}, ShowSetting::PlaybackSpeed{1.25}};
    // Inserted as b, a, B, but expected with B first, since uppercase letters have smaller byte
    // values than lowercase ones.
    s.shows["b"] = show;
    s.shows["a"] = ShowState{};
    s.shows["B"] = ShowState{{}, {SubscribeRecord{Stamp{1, "x", 1}, {{"x", 0}}, "T\"itle"}}, {}};
    const std::string text = sync_json::state_to_text(s);
    // The fragment runs on to the "a" member name, which proves that it directly follows B. In the
    // raw string the backslash before the quote is literal, so it is the JSON escape itself that
    // is being checked.
    EXPECT_NE(text.find(R"("shows":{"B":{"unsubscribed":{},"subscribes":[{"stamp":{"rank":1,"device":"x","seq":1},"context":{"x":0},"title":"T\"itle"}],"settings":{}},"a":)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("settings":{"playback_speed":{"stamp":{"rank":1,"device":"d","seq":3},"value":{"field":"playback_speed","value":1.25}},"pinned":{"stamp":{"rank":1,"device":"d","seq":2},"value":{"field":"pinned","value":null}},"episode_limit":)"),
              std::string::npos)
        << text;
    auto back = sync_json::state_from_text(text);
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_EQ(*back, s);
}

// ---- Seeded round trips ----

namespace {

// All values come from one engine, so a seed fixes the whole sequence and a failure can be
// repeated. Adding or removing a draw shifts every later value. The nested draws sit in braced
// initialisers, which evaluate left to right; parentheses would leave that order to the compiler.
struct Gen {
    std::mt19937_64 rng;
    explicit Gen(std::uint64_t seed) : rng(seed) {}

    // Gives 0 to n - 1, so pick(3) yields 0, 1 or 2. n must not be zero, because the remainder
    // would be undefined.
    std::uint64_t pick(std::uint64_t n) { return rng() % n; }
    bool coin() { return rng() & 1; }

    // Joins up to three pieces chosen to need care in JSON: quotes, backslashes, control
    // characters and multibyte characters. Each UTF-8 sequence is one whole piece, so joining
    // cannot split a character. An empty result is possible and wanted.
    std::string text() {
        static const std::string_view pieces[] = {"", "a", "B", "d1", "\"", "\\", "\n", "\t", "\x01", "\x1f", "/", "\xc3\xa9",
                                                  "\xf0\x9f\x98\x80", "checkpoint", "0f6c1a52-3f1e", " ", "\x7f"};
        std::string s;
        for (std::uint64_t n = pick(4); n > 0; --n) s += pieces[pick(std::size(pieces))];
        return s;
    }
    // Zero and the maximum each get a quarter of the draws. The maximum exposes a number that
    // passes through a double on the way, where 18446744073709551615 would round up to
    // 18446744073709551616.
    std::uint64_t u64() {
        switch (pick(4)) {
        case 0: return 0;
        case 1: return UINT64_MAX;
        case 2: return pick(100);
        default: return rng();
        }
    }
    // Half the draws keep the low 32 bits of a random word, the other half are 0, 1 or 2.
    std::uint32_t u32() { return static_cast<std::uint32_t>(coin() ? rng() : pick(3)); }
    // The table holds awkward cases such as negative zero, the largest double and the smallest
    // subnormal. Values must stay finite, because others are written as null and could not be read
    // back.
    double f64() {
        static const double values[] = {1.0, 1.5, 0.5, 3.0, 2.5e-6, 1e16, -0.0, 0.1, 1.7976931348623157e308, 5e-324};
        if (coin()) return values[pick(std::size(values))];
        // The mask clears the sign and the lowest exponent bit, so the exponent can never be all
        // ones, which is how infinity and NaN are encoded. The bits of infinity,
        // 0x7ff0000000000000, become 0x7fe0000000000000, which is 2 to the power 1023.
        return std::bit_cast<double>(rng() & 0x7fefffffffffffffull); // finite
    }
    Dot dot() { return Dot{text(), u64()}; }
    EpisodeKey key() { return EpisodeKey{text(), text()}; }
    Stamp stamp() { return Stamp{u64(), text(), u64()}; }
    QueuePosition position() {
        QueuePosition p;
        for (std::uint64_t n = pick(3); n > 0; --n) p.push_back(Component{u32(), text()});
        return p;
    }
    // Up to two entries, fewer when the same text is drawn twice, since the second draw overwrites
    // the first.
    VersionVector vector() {
        VersionVector v;
        for (std::uint64_t n = pick(3); n > 0; --n) v[text()] = u64();
        return v;
    }
    ShowSetting setting() {
        switch (pick(8)) {
        case 0: return ShowSetting::PlaybackSpeed{coin() ? std::optional<double>(f64()) : std::nullopt};
        case 1: return ShowSetting::SkipIntroSeconds{coin() ? std::optional<std::uint32_t>(u32()) : std::nullopt};
        case 2: return ShowSetting::SkipOutroSeconds{coin() ? std::optional<std::uint32_t>(u32()) : std::nullopt};
        // Draws the enumerator values 0 and 1, so a further mode would need a larger bound to be
        // exercised.
        case 3:
            return ShowSetting::NextEpisodeMode{coin() ? std::optional<NextEpisodeMode>(static_cast<NextEpisodeMode>(pick(2)))
                                                       : std::nullopt};
        case 4: return ShowSetting::Follow{coin() ? std::optional<bool>(coin()) : std::nullopt};
        case 5: return ShowSetting::Pinned{coin() ? std::optional<bool>(coin()) : std::nullopt};
        case 6: return ShowSetting::SortOldestFirst{coin() ? std::optional<bool>(coin()) : std::nullopt};
        default: return ShowSetting::EpisodeLimit{coin() ? std::optional<std::uint32_t>(u32()) : std::nullopt};
        }
    }
    // The bound must match the number of branches: 0 to 9 have their own case and 10 falls to
    // default. A new kind needs both a case and a larger bound, or it goes untested.
    OpKind kind() {
        switch (pick(11)) {
        case 0: return OpKind::Subscribe{text(), text()};
        case 1: return OpKind::Unsubscribe{text()};
        case 2: return OpKind::SetShowSetting{text(), setting()};
        case 3: return OpKind::SetSetting{text(), coin() ? std::optional<std::string>(text()) : std::nullopt};
        case 4: return OpKind::SetSaved{key(), coin()};
        case 5: return OpKind::SetCurrent{key(), coin()};
        case 6: return OpKind::SetPlayed{key(), coin()};
        case 7: return OpKind::Checkpoint{key(), text(), coin() ? std::optional<Dot>(dot()) : std::nullopt, coin(), u64(), f64()};
        case 8: return OpKind::QueueAdd{key(), position()};
        case 9: return OpKind::QueueMove{dot(), position()};
        default: return OpKind::QueueRemove{dot()};
        }
    }
    Op op() {
        Op o;
        o.schema_version = u32();
        o.id = text();
        o.device = text();
        o.seq = u64();
        o.context = vector();
        o.wall_time_ms = u64();
        o.kind = kind();
        return o;
    }
    // The parts are drawn independently, so the version need not cover the dots and stamps used
    // elsewhere. Such a state tests the written form, not the merge rules.
    state::State state() {
        state::State s;
        s.version = vector();
        for (std::uint64_t n = pick(3); n > 0; --n) {
            ShowState show;
            show.unsubscribed = vector();
            for (std::uint64_t m = pick(3); m > 0; --m) show.subscribes.push_back(SubscribeRecord{stamp(), vector(), text()});
            for (std::uint64_t m = pick(3); m > 0; --m) {
                // The setting is drawn first because its own field supplies the map key, which
                // keeps each register filed under the field it holds. Two draws of the same field
                // leave one entry.
                ShowSetting st = setting();
                show.settings[st.field()] = Lww<ShowSetting>{stamp(), st};
            }
            s.shows[text()] = show;
        }
        for (std::uint64_t n = pick(4); n > 0; --n) {
            EpisodeState es;
            // Each register is present about half the time, so both the null and the written form
            // are met.
            if (coin()) es.saved = Lww<SavedValue>{stamp(), SavedValue{coin(), u64()}};
            if (coin()) es.current = Lww<bool>{stamp(), coin()};
            if (coin()) es.played = Lww<bool>{stamp(), coin()};
            for (std::uint64_t m = pick(3); m > 0; --m) es.sessions[SessionKey{text(), text()}] = SessionState{stamp(), u64(), f64(), u64()};
            s.episodes[key()] = es;
        }
        for (std::uint64_t n = pick(3); n > 0; --n)
            s.queue.entries[dot()] = QueueEntryState{key(), Lww<QueuePosition>{stamp(), position()}};
        for (std::uint64_t n = pick(3); n > 0; --n) s.queue.removed.insert(dot());
        for (std::uint64_t n = pick(3); n > 0; --n)
            s.settings[text()] = Lww<std::optional<std::string>>{stamp(), coin() ? std::optional<std::string>(text()) : std::nullopt};
        return s;
    }
};

} // namespace

// Checks that both writers agree, then reads the text back directly and through a parsed tree. The
// ASSERT forms stop at the first failure, before a failed result could be dereferenced.
TEST(SyncJsonForms, OperationsRoundTripOnEveryPath) {
    Gen gen(20261221);
    for (int i = 0; i < 3000; ++i) {
        const Op op = gen.op();
        const std::string text = sync_json::op_to_text(op);
        ASSERT_EQ(json::to_text(sync_json::op_to_value(op)), text) << i;
        auto from_text = sync_json::op_from_text(text);
        ASSERT_TRUE(from_text) << text << ": " << from_text.error().full();
        ASSERT_EQ(*from_text, op) << text;
        auto tree = json::parse(text);
        ASSERT_TRUE(tree) << text;
        auto from_value = sync_json::op_element_from_value(*tree);
        ASSERT_TRUE(from_value) << text << ": " << from_value.error().full();
        ASSERT_EQ(*from_value, op) << text;
        // Writing the value again catches differences that equality can miss, such as a lost sign
        // on zero, as -0.0 == 0.0.
        ASSERT_EQ(sync_json::op_to_text(*from_value), text);
    }
}

// The same round trip for whole states, with fewer rounds than for operations, plus a snapshot
// built around each parsed tree.
TEST(SyncJsonForms, StatesRoundTripOnEveryPath) {
    Gen gen(7);
    for (int i = 0; i < 500; ++i) {
        const state::State s = gen.state();
        const std::string text = sync_json::state_to_text(s);
        auto from_text = sync_json::state_from_text(text);
        ASSERT_TRUE(from_text) << text << ": " << from_text.error().full();
        ASSERT_EQ(*from_text, s) << text;
        auto tree = json::parse(text);
        ASSERT_TRUE(tree) << text;
        auto from_value = sync_json::state_from_value(*tree);
        ASSERT_TRUE(from_value) << text << ": " << from_value.error().full();
        ASSERT_EQ(*from_value, s) << text;
        ASSERT_EQ(sync_json::state_to_text(*from_value), text);

        json::Object snap;
        snap.set("schema_version", 1);
        // The braces give the cursor an exact 64-bit unsigned type. The largest value shows that
        // it passes through the tree and the snapshot reader without rounding or a change of sign.
        snap.set("cursor", std::uint64_t{UINT64_MAX});
        snap.set("state", *tree);
        auto snapshot = sync_json::snapshot_from_value(json::Value(snap));
        ASSERT_TRUE(snapshot) << snapshot.error().full();
        EXPECT_EQ(snapshot->cursor, UINT64_MAX);
        EXPECT_EQ(snapshot->state, s);
    }
}
