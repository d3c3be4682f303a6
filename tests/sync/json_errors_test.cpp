// What the readers of the sync forms accept and refuse, with their exact messages.

#include "sync/sync_json.hpp"

#include <gtest/gtest.h>

namespace {

using namespace sync_model;

// The readers under test. Those ending in text read characters directly and put a line and column
// in their messages; the value ones and snapshot take a tree that json::parse has already built,
// so their messages have no position. A rule that holds on both routes needs a row for each.
enum class Via { op_text, op_value, kind_text, kind_value, state_text, state_value, snapshot, setting_text, setting_value };

const char* via_name(Via v) {
    switch (v) {
    case Via::op_text: return "op text";
    case Via::op_value: return "op value";
    case Via::kind_text: return "kind text";
    case Via::kind_value: return "kind value";
    case Via::state_text: return "state text";
    case Via::state_value: return "state value";
    case Via::snapshot: return "snapshot";
    case Via::setting_text: return "setting text";
    case Via::setting_value: return "setting value";
    }
    return "";
}

// "ok" when the text reads, else the message.
std::string outcome(Via via, std::string_view text) {
    auto message = [](const auto& r) -> std::string { return r ? "ok" : r.error().message(); };
    // A lambda, so that the parse runs on the value routes alone: rows like "?" on the text route
    // are not JSON and would fail the check inside.
    auto tree = [&]() -> json::Value {
        auto v = json::parse(text);
        // EXPECT and not ASSERT, which cannot be used in a function returning a value. If a row's
        // text does not parse, the row is marked failed here and the reader gets a default Value.
        EXPECT_TRUE(v) << text;
        return v ? *v : json::Value();
    };
    switch (via) {
    case Via::op_text: return message(sync_json::op_from_text(text));
    case Via::op_value: return message(sync_json::op_element_from_value(tree()));
    case Via::kind_text: {
        json::Reader r(text);
        auto k = sync_json::op_kind_from_text(r);
        if (k) {
            // The kind reader stops after its own value, so finish is asked about what follows it;
            // otherwise text after the kind would go unnoticed. It is asked only after a good
            // read, which lets the reader's own message stand.
            auto end = r.finish();
            if (!end) return end.error().message();
        }
        return message(k);
    }
    case Via::kind_value: return message(sync_json::op_kind_from_value(tree()));
    case Via::state_text: return message(sync_json::state_from_text(text));
    case Via::state_value: return message(sync_json::state_from_value(tree()));
    case Via::snapshot: return message(sync_json::snapshot_from_value(tree()));
    case Via::setting_text: {
        // finish is not called on this route, so a row cannot rely on text after the setting being
        // refused. The trailing characters message in the rows below comes from a third element
        // inside the array.
        json::Reader r(text);
        return message(sync_json::show_setting_from_text(r));
    }
    case Via::setting_value: return message(sync_json::show_setting_from_value(tree()));
    }
    return "";
}

// One row: expected holds "ok" or the whole message, position included. Names repeat where the
// same point is checked on two routes, and the failure message adds the route to tell them apart.
struct Case {
    const char* name;
    Via via;
    std::string text;
    std::string expected;
};

void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(outcome(c.via, c.text), c.expected) << c.name << " (" << via_name(c.via) << "): " << c.text;
}

// An operation text with the kind and one member replaced.
std::string op_with(std::string_view members) {
    // This opening is 42 characters long and sets schema_version, id and device. Expected columns
    // count from it, so a change to its length moves the positions in many rows. The caller
    // supplies the remaining members without the closing brace.
    return std::string(R"({"schema_version":1,"id":"I","device":"A",)") + std::string(members) + "}";
}
// What follows seq, 70 characters without the closing brace. With seq 3 the operation is 48 + 1 +
// 1 + 70 + 1 = 121 characters long, so a stray x after it is reported at column 122.
const std::string tail = R"("context":{},"wall_time_ms":5,"kind":{"type":"unsubscribe","show":"S"})";
// The seq text starts at column 49, after the opening's 42 characters and 6 for the member name
// and colon. So -1 is reported at column 50, where it ends, and 18446744073709551616 at column 68.
// The value is pasted as written, so callers add their own quotes or brackets.
std::string op_seq(std::string_view seq) { return op_with("\"seq\":" + std::string(seq) + "," + tail); }

// A state with its five members present and empty, 89 characters long, so a second document pasted
// after it is reported at column 90.
const std::string empty_state = R"({"version":{},"shows":{},"episodes":[],"queue":{"entries":[],"removed":[]},"settings":{}})";

// The state_with helpers fill in one member and keep the other four empty, so a message points to
// the pasted part. Here that part starts at column 37; in the row "pair of three" the extra 5 is
// its 33rd character, and 36 + 33 gives column 69.
std::string state_with_episodes(std::string_view episodes) {
    return R"({"version":{},"shows":{},"episodes":)" + std::string(episodes) + R"(,"queue":{"entries":[],"removed":[]},"settings":{}})";
}
// The argument replaces the whole queue, so it must bring both entries and removed, or the array
// form with two elements.
std::string state_with_queue(std::string_view queue) {
    return R"({"version":{},"shows":{},"episodes":[],"queue":)" + std::string(queue) + R"(,"settings":{}})";
}
std::string state_with_shows(std::string_view shows) {
    return R"({"version":{},"shows":)" + std::string(shows) + R"(,"episodes":[],"queue":{"entries":[],"removed":[]},"settings":{}})";
}
std::string state_with_settings(std::string_view settings) {
    return R"({"version":{},"shows":{},"episodes":[],"queue":{"entries":[],"removed":[]},"settings":)" + std::string(settings) + "}";
}

} // namespace

// Covers the record as an object and as an array of seven in fixed order. Object members may come
// in any order and unknown ones are passed over. Missing ones are found at the closing brace, and
// the first in declared order is named, so a record without id and kind complains of id. Reading
// checks the form and no more: schema_version 2 reads as well as 1.
TEST(SyncJsonErrors, Operations) {
    // The array form is 52 characters long. Rows cut off its last bracket and add ",8]" or ",]",
    // which puts the added 8 or the stray bracket at column 53.
    const std::string seven = R"([1,"I","A",3,{},5,{"type":"unsubscribe","show":"S"}])";
    // Integers out of range and numbers of another kind fail differently. 4294967296 does not fit
    // u32 and is an invalid value, as -1 is for u64. 18446744073709551615 is the largest seq, and
    // one more is already read as a floating point number, so it is an invalid type, like 1.0 and
    // -0. A repeated member is refused at its second name on the text route, at column 50 for
    // device, but the value route accepts it and takes the later one.
    run({
        {"empty", Via::op_text, "", "EOF while parsing a value at line 1 column 0"},
        {"blank after", Via::op_text, op_seq("3") + " \n", "ok"},
        {"x after", Via::op_text, op_seq("3") + "x", "trailing characters at line 1 column 122"},
        {"not a record", Via::op_text, "5", "invalid type: integer `5`, expected struct Op at line 1 column 1"},
        {"not a value", Via::op_text, "?", "expected value at line 1 column 1"},
        {"not a record", Via::op_value, "\"op\"", "invalid type: string \"op\", expected struct Op"},
        {"members in any order", Via::op_text,
         R"({"kind":{"show":"S","type":"unsubscribe"},"seq":3,"wall_time_ms":5,"context":{},"device":"A","id":"I","schema_version":1,"extra":[[[]]]})",
         "ok"},
        {"no schema_version", Via::op_text, R"({"id":"I","device":"A","seq":3,)" + tail + "}",
         "missing field `schema_version` at line 1 column 102"},
        {"no id and no kind", Via::op_text, R"({"schema_version":1,"device":"A","seq":3,"context":{},"wall_time_ms":5})",
         "missing field `id` at line 1 column 71"},
        {"no id", Via::op_value, R"({"schema_version":1,"device":"A","seq":3,"context":{},"wall_time_ms":5})", "missing field `id`"},
        {"seq -1", Via::op_text, op_seq("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 50"},
        {"seq 1.0", Via::op_text, op_seq("1.0"), "invalid type: floating point `1.0`, expected u64 at line 1 column 51"},
        {"seq -0", Via::op_text, op_seq("-0"), "invalid type: floating point `-0.0`, expected u64 at line 1 column 50"},
        {"seq string", Via::op_text, op_seq("\"5\""), "invalid type: string \"5\", expected u64 at line 1 column 51"},
        {"seq array", Via::op_text, op_seq("[5]"), "invalid type: sequence, expected u64 at line 1 column 48"},
        {"seq max", Via::op_text, op_seq("18446744073709551615"), "ok"},
        {"seq too big", Via::op_text, op_seq("18446744073709551616"),
         "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 68"},
        {"seq 1e3", Via::op_value, op_seq("1e3"), "invalid type: floating point `1000.0`, expected u64"},
        {"seq null", Via::op_value, op_seq("null"), "invalid type: null, expected u64"},
        {"schema 2 reads", Via::op_text, R"({"schema_version":2,"id":"I","device":"A","seq":3,)" + tail + "}", "ok"},
        {"schema u32 max", Via::op_text, R"({"schema_version":4294967295,"id":"I","device":"A","seq":3,)" + tail + "}", "ok"},
        {"schema too big", Via::op_text, R"({"schema_version":4294967296,"id":"I","device":"A","seq":3,)" + tail + "}",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
        {"array form", Via::op_text, seven, "ok"},
        {"array form", Via::op_value, seven, "ok"},
        {"array of six", Via::op_text, R"([1,"I","A",3,{},5])", "invalid length 6, expected struct Op with 7 elements at line 1 column 18"},
        {"array of six", Via::op_value, R"([1,"I","A",3,{},5])", "invalid length 6, expected struct Op with 7 elements"},
        {"array of eight", Via::op_text, seven.substr(0, seven.size() - 1) + ",8]",
         "trailing characters at line 1 column 53"},
        {"array of eight", Via::op_value, seven.substr(0, seven.size() - 1) + ",8]", "invalid length 8, expected fewer elements in array"},
        {"array trailing comma", Via::op_text, seven.substr(0, seven.size() - 1) + ",]", "trailing comma at line 1 column 53"},
        {"device twice", Via::op_text, R"({"schema_version":1,"id":"I","device":"A","device":"B","seq":3,)" + tail + "}",
         "duplicate field `device` at line 1 column 50"},
        {"device twice", Via::op_value, R"({"schema_version":1,"id":"I","device":"A","device":"B","seq":3,)" + tail + "}", "ok"},
        {"id not text", Via::op_value, R"({"schema_version":1,"id":7,"device":"A","seq":3,)" + tail + "}",
         "invalid type: integer `7`, expected a string"},
        {"context array", Via::op_text, op_with(R"("seq":3,"context":[],"wall_time_ms":5,"kind":{"type":"unsubscribe","show":"S"})"),
         "invalid type: sequence, expected a map at line 1 column 60"},
    });
}

TEST(SyncJsonErrors, OperationNesting) {
    std::string deep(200, '[');
    deep += std::string(200, ']');
    // Skipped members are not limited...
    EXPECT_EQ(outcome(Via::op_text, op_with(R"("deep":)" + deep + R"(,"seq":3,)" + tail)), "ok");
    // ...but the kind is buffered, not skipped: operation, kind and arrays may reach 127 levels.
    auto kind_with = [](int arrays) {
        // The text up to the first bracket is 124 characters long, so bracket number k stands at
        // column 124 + k.
        return op_with(R"("seq":3,"context":{},"wall_time_ms":5,"kind":{"type":"unsubscribe","show":"S","n":)" +
                       std::string(arrays, '[') + std::string(arrays, ']') + "}");
    };
    // Two objects and 125 arrays make 127 levels, the largest depth that reads.
    EXPECT_EQ(outcome(Via::op_text, kind_with(125)), "ok");
    // The 126th bracket would open level 128; it stands at column 250, which is where the reader
    // gives up.
    EXPECT_EQ(outcome(Via::op_text, kind_with(126)), "recursion limit exceeded at line 1 column 250");
}

// A kind is told apart by its type member, which may stand anywhere, so the text reader has to
// hold back the other members until the tag is known. That decides which error wins and where: an
// unknown tag is reported at the tag itself even if a wrong show stands before it, while an error
// in the held members gets the position where the kind ends.
TEST(SyncJsonErrors, Kinds) {
    const std::string names = "one of `subscribe`, `unsubscribe`, `set_show_setting`, `set_setting`, `set_saved`, `set_current`, "
                              "`set_played`, `checkpoint`, `queue_add`, `queue_move`, `queue_remove`";
    // This text is left open after position_ms: a row adds speed, anything else it needs and the
    // closing brace. It is 108 characters long, so with the speed "2" the kind ends at column 120,
    // and that is the position given although the bad value stands earlier. As start is already
    // true here, a later null for start repeats the member, and the tree route then complains of
    // the null.
    const std::string cp = R"({"type":"checkpoint","episode":{"show":"s1","publisher_id":"p9"},"session":"x","start":true,"position_ms":1,)";
    // In the array form the tag comes first and the fields follow in fixed order; counts in
    // messages leave the tag out, so ["queue_remove"] has length 0. A checkpoint has six fields
    // there: episode, session, generation, start, position_ms and speed. An absent generation must
    // be written as null, since leaving it out shifts the rest and false is read as a Dot; in the
    // object form it may simply be missing. Empty names and an empty position read as ok, since
    // this reader checks types and not meaning.
    run({
        {"tag last", Via::kind_text, R"({"show":"s1","title":"News","type":"subscribe"})", "ok"},
        {"unknown members", Via::kind_text, R"({"type":"unsubscribe","show":"s1","note":[1,{"a":null}],"Type":"x"})", "ok"},
        {"no value", Via::kind_text, R"({"type":"set_setting","key":"k"})", "ok"},
        {"tag first checked", Via::kind_text, R"({"show":5,"type":"bogus"})", "unknown variant `bogus`, expected " + names + " at line 1 column 24"},
        {"tag first checked", Via::kind_value, R"({"show":5,"type":"bogus"})", "unknown variant `bogus`, expected " + names},
        {"no tag", Via::kind_text, R"({"show":"s1"})", "missing field `type` at line 1 column 13"},
        {"empty array", Via::kind_text, "[]", "missing field `type` at line 1 column 2"},
        {"empty array", Via::kind_value, "[]", "missing field `type`"},
        {"tag not text", Via::kind_text, R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        {"kind a string", Via::kind_text, R"("subscribe")", "invalid type: string \"subscribe\", expected internally tagged enum OpKind at line 1 column 11"},
        {"capital", Via::kind_value, R"({"type":"Subscribe","show":"s1","title":"t"})", "unknown variant `Subscribe`, expected " + names},
        {"queue_Add", Via::kind_value, R"({"type":"queue_Add"})", "unknown variant `queue_Add`, expected " + names},
        {"type twice", Via::kind_text, R"({"type":"subscribe","type":"unsubscribe","show":"s1"})", "duplicate field `type` at line 1 column 26"},
        {"type twice", Via::kind_value, R"({"type":"subscribe","type":"unsubscribe","show":"s1"})", "ok"},
        {"show twice", Via::kind_text, R"({"type":"unsubscribe","show":"a","show":"b"})", "duplicate field `show` at line 1 column 44"},
        {"show twice", Via::kind_value, R"({"type":"unsubscribe","show":"a","show":"b"})", "ok"},
        {"remove object", Via::kind_text, R"(["queue_remove",{"device":"d1","seq":3}])", "ok"},
        {"remove array", Via::kind_text, R"(["queue_remove",["d1",3]])", "ok"},
        {"remove short", Via::kind_text, R"(["queue_remove"])",
         "invalid length 0, expected struct variant OpKind::QueueRemove with 1 element at line 1 column 16"},
        {"remove long", Via::kind_text, R"(["queue_remove",{"device":"d1","seq":3},7])",
         "invalid length 2, expected 1 element in sequence at line 1 column 42"},
        {"remove long", Via::kind_value, R"(["queue_remove",{"device":"d1","seq":3},7])", "invalid length 2, expected 1 element in sequence"},
        {"dot long in kind", Via::kind_value, R"(["queue_remove",["d1",3,4]])", "invalid length 3, expected 2 elements in sequence"},
        {"checkpoint array", Via::kind_text, R"(["checkpoint",{"show":"s1","publisher_id":"p9"},"x",null,false,0,1])", "ok"},
        {"checkpoint short", Via::kind_text, R"(["checkpoint",{"show":"s1","publisher_id":"p9"},"x",null,false,0])",
         "invalid length 5, expected struct variant OpKind::Checkpoint with 6 elements at line 1 column 65"},
        {"checkpoint shifted", Via::kind_value, R"(["checkpoint",{"show":"s1","publisher_id":"p9"},"x",false,0,1])",
         "invalid type: boolean `false`, expected struct Dot"},
        {"checkpoint no generation", Via::kind_text, cp + R"("speed":1})", "ok"},
        {"checkpoint no start", Via::kind_value,
         R"({"type":"checkpoint","episode":{"show":"s1","publisher_id":"p9"},"session":"x","position_ms":1,"speed":1})",
         "missing field `start`"},
        {"checkpoint no session, no start", Via::kind_value,
         R"({"type":"checkpoint","episode":{"show":"s1","publisher_id":"p9"},"position_ms":1,"speed":1})", "missing field `session`"},
        {"saved 1", Via::kind_value, R"({"type":"set_saved","episode":["s","p"],"saved":1})", "invalid type: integer `1`, expected a boolean"},
        {"saved text", Via::kind_value, R"({"type":"set_saved","episode":["s","p"],"saved":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {"start null, later value stands", Via::kind_value, cp + R"("speed":1,"start":null})", "invalid type: null, expected a boolean"},
        {"speed 2", Via::kind_text, cp + R"("speed":2})", "ok"},
        {"speed text", Via::kind_text, cp + R"("speed":"2"})", "invalid type: string \"2\", expected f64 at line 1 column 120"},
        {"speed null", Via::kind_value, cp + R"("speed":null})", "invalid type: null, expected f64"},
        {"position -1", Via::kind_value,
         R"({"type":"checkpoint","episode":["s","p"],"session":"x","start":true,"position_ms":-1,"speed":1})",
         "invalid value: integer `-1`, expected u64"},
        {"position 1.5", Via::kind_value,
         R"({"type":"checkpoint","episode":["s","p"],"session":"x","start":true,"position_ms":1.5,"speed":1})",
         "invalid type: floating point `1.5`, expected u64"},
        {"validation is not ours", Via::kind_text, R"({"type":"queue_add","episode":{"show":"","publisher_id":""},"position":[]})", "ok"},
        {"position object", Via::kind_value, R"({"type":"queue_add","episode":["s","p"],"position":{"digit":1,"device":"d"}})",
         "invalid type: map, expected a sequence"},
        {"digit too big", Via::kind_value, R"({"type":"queue_add","episode":["s","p"],"position":[{"digit":4294967296,"device":"x"}]})",
         "invalid value: integer `4294967296`, expected u32"},
        {"digit array", Via::kind_value, R"({"type":"queue_add","episode":["s","p"],"position":[[7,"x"]]})", "ok"},
        {"digit swapped", Via::kind_value, R"({"type":"queue_add","episode":["s","p"],"position":[["x",7]]})",
         "invalid type: string \"x\", expected u32"},
        {"dot missing seq", Via::kind_value, R"({"type":"queue_remove","entry":{"device":"a"}})", "missing field `seq`"},
        {"dot empty", Via::kind_value, R"({"type":"queue_remove","entry":{}})", "missing field `device`"},
        {"dot short", Via::kind_value, R"({"type":"queue_remove","entry":["a"]})", "invalid length 1, expected struct Dot with 2 elements"},
        {"dot not record", Via::kind_value, R"({"type":"queue_remove","entry":"a"})", "invalid type: string \"a\", expected struct Dot"},
        {"dot device twice (buffered)", Via::kind_text, R"({"type":"queue_remove","entry":{"device":"a","device":"b","seq":1}})",
         "duplicate field `device` at line 1 column 67"},
    });
}

// A setting is a field name with an optional value, and no value means cleared. The value may come
// before the name, which is the harder case for the text reader, as the type to read it as is not
// known yet. The same setting can also arrive inside a kind, where it is read from buffered
// content, and some forms are accepted there that the direct readers refuse.
TEST(SyncJsonErrors, ShowSettings) {
    // The order matters twice: the message lists the names this way, and inside a kind a setting
    // may be named by its index in this list. 0 is playback_speed and 7 is episode_limit, so
    // [7,10] reads and [8,10] is out of range.
    const std::string eight = "one of `playback_speed`, `skip_intro_seconds`, `skip_outro_seconds`, `next_episode_mode`, `follow`, "
                              "`pinned`, `sort_oldest_first`, `episode_limit`";
    // Wraps a setting in a set_show_setting kind, which sends it down the buffered route. There
    // {"pinned":{}} passes as a name and [7,10] as a setting. Straight from text or from a tree
    // the index is refused, and the tree reader refuses the empty object too.
    auto kind = [](std::string_view setting) {
        return R"({"type":"set_show_setting","show":"s","setting":)" + std::string(setting) + "}";
    };
    // A name may be a string or an object with that name as its single key and null under it, but
    // the direct readers take the object form in the field member and not in the array form. A
    // repeated value is refused in text even before the name is known, at column 21 in the row
    // that puts both values first. Number rules follow the value's type: 2 will do for a speed,
    // which is a float, but 30.0 will not for a u32, whose largest value is 4294967295.
    run({
        {"cleared by absence", Via::setting_text, R"({"field":"pinned"})", "ok"},
        {"value first", Via::setting_text, R"({"value":true,"x":[1],"field":"pinned"})", "ok"},
        {"value only", Via::setting_text, R"({"value":true})", "missing field `field` at line 1 column 14"},
        {"empty", Via::setting_value, "{}", "missing field `field`"},
        {"field twice", Via::setting_text, R"({"field":"pinned","field":"pinned"})", "duplicate field `field` at line 1 column 25"},
        {"value twice", Via::setting_text, R"({"field":"pinned","value":true,"value":true})", "duplicate field `value` at line 1 column 38"},
        {"value twice first", Via::setting_text, R"({"value":true,"value":true,"field":"pinned"})", "duplicate field `value` at line 1 column 21"},
        {"value twice", Via::setting_value, R"({"field":"pinned","value":true,"value":false})", "ok"},
        {"capital", Via::setting_text, R"({"field":"Pinned"})", "unknown variant `Pinned`, expected " + eight + " at line 1 column 17"},
        {"object names", Via::setting_text, R"({"field":{"next_episode_mode":null},"value":{"same_podcast":null}})", "ok"},
        {"object names", Via::setting_value, R"({"field":{"next_episode_mode":null},"value":{"same_podcast":null}})", "ok"},
        {"object names", Via::kind_value, kind(R"({"field":{"next_episode_mode":null},"value":{"same_podcast":null}})"), "ok"},
        {"array", Via::setting_text, R"(["episode_limit",10])", "ok"},
        {"array", Via::setting_value, R"(["episode_limit",10])", "ok"},
        {"array object name", Via::setting_value, R"([{"episode_limit":null},10])",
         "invalid type: map, expected variant identifier"},
        {"array object name", Via::setting_text, R"([{"episode_limit":null},10])",
         "invalid type: map, expected variant identifier at line 1 column 1"},
        {"array short", Via::setting_text, R"(["episode_limit"])",
         "invalid length 1, expected adjacently tagged enum ShowSetting at line 1 column 17"},
        {"array long", Via::setting_text, R"(["pinned",true,1])", "trailing characters at line 1 column 16"},
        {"array long", Via::setting_value, R"(["pinned",true,1])", "invalid length 3, expected fewer elements in array"},
        {"array long buffered", Via::kind_value, kind(R"(["pinned",true,1])"), "invalid length 3, expected 2 elements in sequence"},
        {"index in kind", Via::kind_value, kind("[7,10]"), "ok"},
        {"index in text", Via::setting_text, "[7,10]", "invalid type: integer `7`, expected variant identifier at line 1 column 2"},
        {"index in tree", Via::setting_value, "[7,10]", "invalid type: integer `7`, expected variant identifier"},
        {"index too big", Via::kind_value, kind("[8,10]"), "invalid value: integer `8`, expected variant index 0 <= i < 8"},
        {"speed integer", Via::setting_text, R"({"field":"playback_speed","value":2})", "ok"},
        {"skip -1", Via::setting_value, R"({"field":"skip_intro_seconds","value":-1})", "invalid value: integer `-1`, expected u32"},
        {"skip too big", Via::setting_value, R"({"field":"skip_intro_seconds","value":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"skip float", Via::setting_text, R"({"field":"skip_intro_seconds","value":30.0})",
         "invalid type: floating point `30.0`, expected u32 at line 1 column 42"},
        {"skip max", Via::setting_text, R"({"field":"skip_intro_seconds","value":4294967295})", "ok"},
        {"follow 1", Via::setting_value, R"({"field":"follow","value":1})", "invalid type: integer `1`, expected a boolean"},
        {"mode capital", Via::setting_value, R"({"field":"next_episode_mode","value":"Queue"})",
         "unknown variant `Queue`, expected `queue` or `same_podcast`"},
        {"name of wrong kind (text)", Via::setting_text, R"({"field":5})", "expected value at line 1 column 10"},
        {"empty name object (text)", Via::setting_text, R"({"field":{}})", "expected value at line 1 column 11"},
        {"numeric key (text)", Via::setting_text, R"({"field":{5:null}})", "key must be a string at line 1 column 11"},
        {"name of wrong kind", Via::setting_value, R"({"field":5})", "invalid type: integer `5`, expected string or map"},
        {"two-member name", Via::setting_value, R"({"field":{"pinned":null,"follow":null}})",
         "invalid value: map, expected map with a single key"},
        {"unit not null", Via::setting_value, R"({"field":{"pinned":true}})", "invalid type: boolean `true`, expected unit"},
        {"unit empty object buffered", Via::kind_value, kind(R"({"field":{"pinned":{}},"value":true})"), "ok"},
        {"unit empty object value", Via::setting_value, R"({"field":{"pinned":{}},"value":true})",
         "invalid type: map, expected unit"},
        {"not a setting", Via::setting_text, "null", "invalid type: null, expected adjacently tagged enum ShowSetting at line 1 column 4"},
    });

    // A value given before the name is read once the name is known.
    json::Reader r(R"({"value":true,"field":"pinned"})");
    auto s = sync_json::show_setting_from_text(r);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, ShowSetting(ShowSetting::Pinned{true}));
}

// Works from the outside in: the record of five members, the pair lists, the registers, the shows
// and last the snapshot around a state. Records read as an object or as an array of their fields.
// Maps with text keys, such as shows, must be objects, while those with structured keys, such as
// episodes, must be arrays of pairs.
TEST(SyncJsonErrors, States) {
    // Members differ in what they may omit. In an episode object saved, current and played may be
    // left out, while sessions must be there and must be an array. A register on an episode needs
    // both stamp and value; one under settings may lack its value in the object form, as a setting
    // can be cleared, but its array form needs two elements. A pair with a third element is
    // refused on both routes, as trailing characters in text and as too many elements from a tree.
    run({
        {"empty text", Via::state_text, "", "EOF while parsing a value at line 1 column 0"},
        {"blank text", Via::state_text, "  ", "EOF while parsing a value at line 1 column 2"},
        {"two documents", Via::state_text, empty_state + empty_state, "trailing characters at line 1 column 90"},
        {"empty object", Via::state_text, "{}", "missing field `version` at line 1 column 2"},
        {"only version", Via::state_value, R"({"version":{}})", "missing field `shows`"},
        {"no settings", Via::state_value, R"({"version":{},"shows":{},"episodes":[],"queue":[[],[]]})", "missing field `settings`"},
        {"array of four", Via::state_text, "[{},{},[],[[],[]]]", "invalid length 4, expected struct State with 5 elements at line 1 column 18"},
        {"queue twice", Via::state_text,
         R"({"version":{},"shows":{},"episodes":[],"queue":[[],[]],"queue":[[],[]],"settings":{}})",
         "duplicate field `queue` at line 1 column 62"},
        {"extra member", Via::state_text, R"({"extra":{"a":[1,2]},)" + empty_state.substr(1), "ok"},
        {"shows array", Via::state_value, state_with_shows("[]"), "invalid type: sequence, expected a map"},
        {"episodes object", Via::state_value, state_with_episodes("{}"), "invalid type: map, expected a sequence"},
        {"entries object", Via::state_value, state_with_queue(R"({"entries":{},"removed":[]})"), "invalid type: map, expected a sequence"},
        {"pair of one", Via::state_text, state_with_episodes(R"([[{"show":"s","publisher_id":"p"}]])"),
         "invalid length 1, expected a tuple of size 2 at line 1 column 70"},
        {"pair of none", Via::state_value, state_with_episodes("[[]]"), "invalid length 0, expected a tuple of size 2"},
        {"pair of three", Via::state_text, state_with_episodes(R"([[["s","p"],[null,null,null,[]],5]])"),
         "trailing characters at line 1 column 69"},
        {"pair of three", Via::state_value, state_with_episodes(R"([[["s","p"],[null,null,null,[]],5]])"),
         "invalid length 3, expected fewer elements in array"},
        {"pair not array", Via::state_value, state_with_episodes("[5]"), "invalid type: integer `5`, expected a tuple of size 2"},
        {"entry without position", Via::state_value,
         state_with_queue(R"({"entries":[[["d",1],{"episode":{"show":"s","publisher_id":"p"}}]],"removed":[]})"),
         "missing field `position`"},
        {"entry position null", Via::state_value,
         state_with_queue(R"({"entries":[[["d",1],{"episode":["s","p"],"position":null}]],"removed":[]})"),
         "invalid type: null, expected struct Lww"},
        {"episode state array", Via::state_text, state_with_episodes(R"([[["s","p"],[null,null,null,[]]]])"), "ok"},
        {"episode state short", Via::state_text, state_with_episodes(R"([[["s","p"],[null,null,null]]])"),
         "invalid length 3, expected struct EpisodeState with 4 elements at line 1 column 64"},
        {"no sessions", Via::state_value, state_with_episodes(R"([[["s","p"],{"saved":null}]])"), "missing field `sessions`"},
        {"sessions null", Via::state_value, state_with_episodes(R"([[["s","p"],{"sessions":null}]])"),
         "invalid type: null, expected a sequence"},
        {"current twice", Via::state_text, state_with_episodes(R"([[["s","p"],{"current":null,"current":null,"sessions":[]}]])"),
         "duplicate field `current` at line 1 column 73"},
        {"session lacks speed", Via::state_value,
         state_with_episodes(R"([[["s","p"],{"sessions":[[["d","x"],{"stamp":[1,"d",1],"position_ms":1}]]}]])"), "missing field `speed`"},
        {"session speed null", Via::state_value,
         state_with_episodes(R"([[["s","p"],{"sessions":[[["d","x"],[[1,"d",1],1,null,1]]]}]])"), "invalid type: null, expected f64"},
        {"register value null", Via::state_value,
         state_with_episodes(R"([[["s","p"],{"current":{"stamp":[1,"d",1],"value":null},"sessions":[]}]])"),
         "invalid type: null, expected a boolean"},
        {"register no stamp no value", Via::state_value, state_with_episodes(R"([[["s","p"],{"played":{},"sessions":[]}]])"),
         "missing field `stamp`"},
        {"register only stamp", Via::state_value, state_with_episodes(R"([[["s","p"],{"played":{"stamp":[1,"d",1]},"sessions":[]}]])"),
         "missing field `value`"},
        {"register of one", Via::state_value, state_with_episodes(R"([[["s","p"],{"played":[[1,"d",1]],"sessions":[]}]])"),
         "invalid length 1, expected struct Lww with 2 elements"},
        {"Stamp key", Via::state_value, state_with_episodes(R"([[["s","p"],{"played":{"Stamp":[1,"d",1],"value":true},"sessions":[]}]])"),
         "missing field `stamp`"},
        {"stamp twice", Via::state_text,
         state_with_episodes(R"([[["s","p"],{"played":{"stamp":[1,"d",1],"stamp":[1,"d",1],"value":true},"sessions":[]}]])"),
         "duplicate field `stamp` at line 1 column 84"},
        {"stamp twice", Via::state_value,
         state_with_episodes(R"([[["s","p"],{"played":{"stamp":[1,"d",1],"stamp":[1,"d",1],"value":true},"sessions":[]}]])"), "ok"},
        {"rank quoted", Via::state_value, state_with_episodes(R"([[["s","p"],{"played":[["1","d",1],true],"sessions":[]}]])"),
         "invalid type: string \"1\", expected u64"},
        {"settings register without value", Via::state_text, state_with_settings(R"({"k":{"stamp":[1,"d",1]}})"), "ok"},
        {"settings register of one", Via::state_value, state_with_settings(R"({"k":[[1,"d",1]]})"),
         "invalid length 1, expected struct Lww with 2 elements"},
        {"settings not a map", Via::state_value, state_with_settings("[]"), "invalid type: sequence, expected a map"},
        {"show settings capital", Via::state_text,
         state_with_shows(R"({"s":{"unsubscribed":{},"subscribes":[],"settings":{"Pinned":[[1,"d",1],{"field":"pinned"}]}}})"),
         "unknown variant `Pinned`, expected one of `playback_speed`, `skip_intro_seconds`, `skip_outro_seconds`, "
         "`next_episode_mode`, `follow`, `pinned`, `sort_oldest_first`, `episode_limit` at line 1 column 82"},
        {"show without settings", Via::state_value, state_with_shows(R"({"s":{"unsubscribed":{},"subscribes":[]}})"),
         "missing field `settings`"},
        {"show array", Via::state_value, state_with_shows(R"({"s":[{},[],{}]})"), "ok"},
        {"subscribes null", Via::state_value, state_with_shows(R"({"s":[{},null,{}]})"), "invalid type: null, expected a sequence"},
        {"title null", Via::state_value, state_with_shows(R"({"s":[{},[[[1,"d",1],{},null]],{}]})"), "invalid type: null, expected a string"},
        {"setting register null", Via::state_value, state_with_shows(R"({"s":[{},[],{"pinned":null}]})"),
         "invalid type: null, expected struct Lww"},
        {"snapshot", Via::snapshot, R"({"schema_version":1,"cursor":0,"state":)" + empty_state + R"(,"more":1})", "ok"},
        {"snapshot no cursor", Via::snapshot, R"({"schema_version":1,"state":)" + empty_state + "}", "missing field `cursor`"},
        {"snapshot schema too big", Via::snapshot, R"({"schema_version":4294967296,"cursor":0,"state":)" + empty_state + "}",
         "invalid value: integer `4294967296`, expected u32"},
        {"snapshot schema -1", Via::snapshot, R"({"schema_version":-1,"cursor":0,"state":)" + empty_state + "}",
         "invalid value: integer `-1`, expected u32"},
        {"snapshot schema 1.5", Via::snapshot, R"({"schema_version":1.5,"cursor":0,"state":)" + empty_state + "}",
         "invalid type: floating point `1.5`, expected u32"},
        {"snapshot array", Via::snapshot, "[2,18446744073709551615," + empty_state + "]", "ok"},
        {"snapshot short", Via::snapshot, "[2,5]", "invalid length 2, expected struct Snapshot with 3 elements"},
    });
}

// Two kinds of repeats are mixed: names in objects (version, shows, settings) and keys in pair
// lists (episodes, queue entries, removed dots). Unlike in a record, where a repeated member is
// refused in text, both are allowed here, and the later one wins on either route. Comparing the
// written text checks the contents and the ascending order together.
TEST(SyncJsonErrors, MapsAndPairsKeepTheLaterEntry) {
    // Pairs in descending order, a repeated episode key, a repeated queue entry, a repeated removed dot
    // and a repeated setting key: all read, written back in ascending order with the later values.
    const std::string text =
        R"({"version":{"b":2,"a":1,"B":5,"a":9},"shows":{"z":[{},[],{}],"y":[{"d":1},[],{}],"z":[{"e":2},[],{}]},)"
        R"("episodes":[[["s","q"],[null,null,null,[]]],[["s","p"],[null,null,null,[]]],[["s","q"],[null,[[1,"d",1],true],null,[]]]],)"
        R"("queue":{"entries":[[["d",2],{"episode":["s","p"],"position":[[1,"d",1],[]]}],[["d",2],{"episode":["s","p"],"position":[[1,"d",1],[[9,"d"]]]}]],)"
        R"("removed":[["x",1],["d",5],["x",1]]},"settings":{"k":[[1,"d",1],"first"],"k":[[2,"d",2],null]}})";
    // Names compare byte by byte, so "B" comes before "a". The device "a" was given as 1 and then
    // as 9, and 9 is written. The later z brings its e 2, and the second pair for s and q brings
    // its current register. Records read as arrays are written as objects, and a cleared setting
    // is written with the value null.
    const std::string expected =
        R"({"version":{"B":5,"a":9,"b":2},"shows":{"y":{"unsubscribed":{"d":1},"subscribes":[],"settings":{}},"z":{"unsubscribed":{"e":2},"subscribes":[],"settings":{}}},)"
        R"("episodes":[[{"show":"s","publisher_id":"p"},{"saved":null,"current":null,"played":null,"sessions":[]}],)"
        R"([{"show":"s","publisher_id":"q"},{"saved":null,"current":{"stamp":{"rank":1,"device":"d","seq":1},"value":true},"played":null,"sessions":[]}]],)"
        R"("queue":{"entries":[[{"device":"d","seq":2},{"episode":{"show":"s","publisher_id":"p"},"position":{"stamp":{"rank":1,"device":"d","seq":1},"value":[{"digit":9,"device":"d"}]}}]],)"
        R"("removed":[{"device":"d","seq":5},{"device":"x","seq":1}]},"settings":{"k":{"stamp":{"rank":2,"device":"d","seq":2},"value":null}}})";
    auto from_text = sync_json::state_from_text(text);
    ASSERT_TRUE(from_text) << from_text.error().full();
    EXPECT_EQ(sync_json::state_to_text(*from_text), expected);
    // The same input again as a tree: a difference between the two readers shows up as a
    // difference from the one expected text.
    auto tree = json::parse(text);
    ASSERT_TRUE(tree);
    auto from_value = sync_json::state_from_value(*tree);
    ASSERT_TRUE(from_value) << from_value.error().full();
    EXPECT_EQ(sync_json::state_to_text(*from_value), expected);
}

// The reply holds three operations: a in array form, b without its kind and c with device given
// twice. One that does not read must not stop the pull, so the reader goes on to the next element
// by itself.
TEST(SyncJsonErrors, PullReplyPassesOverBadElements) {
    auto reply = json::parse(R"({"ops":[)"
                             R"([1,"a","A",1,{},5,{"type":"unsubscribe","show":"S"}],)"
                             R"({"schema_version":1,"id":"b","device":"A","seq":2,"context":{},"wall_time_ms":5},)"
                             R"({"schema_version":1,"id":"c","device":"A","device":"B","seq":3,"context":{"A":2},"wall_time_ms":5,"kind":{"type":"queue_remove","entry":["A",1]}}]})");
    ASSERT_TRUE(reply);
    const json::Value before = *reply;
    // The cursor keeps the place between calls, so the same one has to be passed each time; a new
    // one made from the array would start again at the first element.
    sync_json::OpsCursor cursor{*reply->find("ops")->as_array()};
    auto first = sync_json::op_from_value(cursor);
    // Passes over b, whose kind is missing, and returns c within this one call.
    auto second = sync_json::op_from_value(cursor);
    auto end = sync_json::op_from_value(cursor);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id, "a");
    EXPECT_EQ(second->id, "c");
    EXPECT_EQ(second->device, "B");
    // With no element left the result is empty, which is how a caller sees the end.
    EXPECT_FALSE(end);
    // Reading takes nothing out of the reply, so the same tree could be walked a second time.
    EXPECT_EQ(*reply, before);
}
