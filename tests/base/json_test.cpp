/*
 * Checks the JSON code from text to tree and back: json::parse builds a Value, the writers turn it
 * into compact or pretty text, and several tests parse that text again and expect an equal tree.
 * The pull reader is tested apart from the tree, for skipping values and for describing a value of
 * the wrong type. Most tests walk a table of cases and compare exact text, so error wording,
 * columns and number forms are all fixed here.
 */
#include "base/json.hpp"
#include "base/json_reader.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace {

std::string error_of(std::string_view text) {
    auto r = json::parse(text);
    // No expected message reads like this, so input accepted by mistake shows up as a plain
    // mismatch.
    if (r) return "(accepted)";
    return r.error().message();
}

using test_support::read_file;

// Repeats the opening and closing text around the inner one: nested(2, "[", "1", "]") gives [[1]].
// The levels count repeats, not depth, as one opening text may open two containers.
std::string nested(int levels, std::string_view open, std::string_view inner, std::string_view close) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    s += inner;
    for (int i = 0; i < levels; ++i) s += close;
    return s;
}

} // namespace

TEST(JsonParse, GrammarErrorsWithPosition) {
    struct Case {
        const char* name;
        std::string_view text;
        const char* message;
    } cases[] = {
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
        {"blank", "  \n ", "EOF while parsing a value at line 2 column 1"},
        {"trailing", "{} x", "trailing characters at line 1 column 4"},
        {"trailing on line 2", "[1]\n  2", "trailing characters at line 2 column 3"},
        {"open list", "[1", "EOF while parsing a list at line 1 column 2"},
        {"open list after comma", "[1,", "EOF while parsing a value at line 1 column 3"},
        {"open object", "{", "EOF while parsing an object at line 1 column 1"},
        {"open object after key", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"open object after colon", "{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"open string", "\"abc", "EOF while parsing a string at line 1 column 4"},
        {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"missing comma in list", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"missing comma in object", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"misspelt true", "tru e", "expected ident at line 1 column 4"},
        {"cut null", "nul", "EOF while parsing a value at line 1 column 3"},
        {"no value", "]", "expected value at line 1 column 1"},
        {"leading plus", "+1", "expected value at line 1 column 1"},
        {"single quote", "['a']", "expected value at line 1 column 2"},
        {"bad escape", "\"a\\x\"", "invalid escape at line 1 column 4"},
        {"bad hex escape", "\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"cut hex escape", "\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"leading zero", "01", "invalid number at line 1 column 2"},
        {"bare minus", "-", "EOF while parsing a value at line 1 column 1"},
        {"minus letter", "-a", "invalid number at line 1 column 2"},
        {"dot without digits", "1.]", "invalid number at line 1 column 3"},
        {"dot at end", "1.", "EOF while parsing a value at line 1 column 2"},
        {"exponent without digits", "1e]", "invalid number at line 1 column 3"},
        {"huge", "1e400", "number out of range at line 1 column 5"},
        {"huge negative", "[-1e400]", "number out of range at line 1 column 7"},
        {"control in string", "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
        {"trailing comma list", "[1,]", "trailing comma at line 1 column 4"},
        {"trailing comma object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"lone trailing surrogate", "\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"leading surrogate alone", "\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        {"leading surrogate then letter", "\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"surrogate pair wrong second", "\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"invalid utf-8", "\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"comment", "[1]//", "trailing characters at line 1 column 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.name;

    // The error also carries the position as a typed cause.
    auto r = json::parse("[\n  1,\n  x]");
    ASSERT_FALSE(r);
    const json::Position* p = r.error().find<json::Position>();
    ASSERT_NE(p, nullptr);
    // The x stands on the third line after two spaces, hence 3 and 3.
    EXPECT_EQ(p->line, 3u);
    EXPECT_EQ(p->column, 3u);
}

TEST(JsonParse, NestingLimit) {
    // 127 open containers are the most that parse accepts, and lists and objects count alike.
    EXPECT_TRUE(json::parse(nested(127, "[", "", "]")));
    EXPECT_TRUE(json::parse(nested(127, "{\"a\":", "1", "}")));
    // Each bracket is one column wide, so the one that opens level 128 stands in column 128.
    EXPECT_EQ(error_of(nested(128, "[", "", "]")), "recursion limit exceeded at line 1 column 128");
    // Each repeat opens two levels in six characters, so level 128 is the brace of the 64th
    // repeat: 63 * 6 + 2 = 380.
    EXPECT_EQ(error_of(nested(64, "[{\"k\":", "1", "}]")), "recursion limit exceeded at line 1 column 380");
    // Far deeper input fails the same way without exhausting the stack.
    EXPECT_EQ(error_of(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonParse, NumbersKeepTheirKind) {
    struct Case {
        const char* text;
        // The kind follows from the text: a whole number is u64, or i64 when negative, as long as
        // it fits, and f64 beyond that. 18446744073709551615 is the largest u64, so one more
        // becomes a double. A fraction or an exponent makes f64 even for whole values such as 1.0
        // and 1E2. An exponent too small to hold gives 0.0, whereas one too large is an error.
        json::Kind kind;
        json::Value value;
    } cases[] = {
        {"0", json::Kind::u64, json::Value(0)},
        {"18446744073709551615", json::Kind::u64, json::Value(std::uint64_t{18446744073709551615u})},
        {"18446744073709551616", json::Kind::f64, json::Value(18446744073709551616.0)},
        {"-1", json::Kind::i64, json::Value(-1)},
        {"-9223372036854775808", json::Kind::i64, json::Value(std::numeric_limits<std::int64_t>::min())},
        {"-9223372036854775809", json::Kind::f64, json::Value(-9223372036854775809.0)},
        {"-0", json::Kind::f64, json::Value(-0.0)},
        {"1.0", json::Kind::f64, json::Value(1.0)},
        {"1E2", json::Kind::f64, json::Value(100.0)},
        {"1e-400", json::Kind::f64, json::Value(0.0)},
        {"0.1", json::Kind::f64, json::Value(0.1)},
        {"123456789012345678901234567890", json::Kind::f64, json::Value(1.2345678901234568e29)},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().full();
        EXPECT_EQ(v->kind(), c.kind) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
    // Doubles compare -0.0 and 0.0 as equal, so the sign needs a check of its own. It is also why
    // -0 cannot be an i64, which has no negative zero.
    EXPECT_TRUE(std::signbit(*json::parse("-0")->as_f64()));
}

TEST(JsonParse, StringsAndEscapes) {
    struct Case {
        const char* name;
        std::string_view text;
        // A string_view rather than a C string, because the NUL case has to give its length of 3;
        // measured as a C string it would end after the a. The surrogate pair joins to 0x10000 +
        // (0x3d << 10) + 0x200 = 0x1f600, which takes four bytes in UTF-8.
        std::string_view value;
    } cases[] = {
        {"plain", "\"abc\"", "abc"},
        {"simple escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {"bmp escape", R"("\u00e9")", "\xc3\xa9"},
        {"surrogate pair", R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {"nul escape", R"("a\u0000b")", std::string_view("a\0b", 3)},
        {"raw utf-8", "\"\xc3\xa9\xe2\x82\xac\"", "\xc3\xa9\xe2\x82\xac"},
        {"escape after text", R"("ab\ncd")", "ab\ncd"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v) << c.name << ": " << v.error().full();
        ASSERT_TRUE(v->as_string()) << c.name;
        EXPECT_EQ(*v->as_string(), c.value) << c.name;
    }
}

TEST(JsonObject, RepeatedKeysKeepFirstPlaceAndLaterValue) {
    auto v = json::parse(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(v);
    // The second "a" overwrites the value in the first one's place, so "a" stays ahead of "b".
    EXPECT_EQ(json::to_text(*v), R"({"a":3,"b":2})");

    auto kept = json::parse(R"({"a":1,"b":2,"a":3})", {.keep_repeated_keys = true});
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->as_object()->size(), 3u);
    EXPECT_EQ(json::to_text(*kept), R"({"a":1,"b":2,"a":3})");
    // With both members kept, a lookup gives the first, 1, whereas the default parse above ends
    // with 3.
    EXPECT_EQ(*kept->find("a"), json::Value(1));

    json::Object o;
    o.set("x", 1);
    o.set("y", 2);
    // A later set may also change the type of the value; the key keeps its place.
    o.set("x", "later");
    EXPECT_EQ(json::to_text(json::Value(o)), R"({"x":"later","y":2})");
}

TEST(JsonObject, LargeObjectsLookUpThroughTheIndex) {
    json::Object o;
    for (int i = 0; i < 5000; ++i) o.set("k" + std::to_string(i), i);
    // Every seventh key is set again, which must replace and not append, so the size stays 5000.
    // The extra -1 makes key 0 differ from its old value too.
    for (int i = 0; i < 5000; i += 7) o.set("k" + std::to_string(i), -i - 1);
    ASSERT_EQ(o.size(), 5000u);
    EXPECT_EQ(*o.find("k0"), json::Value(-1));
    EXPECT_EQ(*o.find("k4999"), json::Value(4999));
    // 4998 is 7 * 714 and was set again to -4998 - 1, while 4999 is no multiple of 7 and keeps its
    // first value.
    EXPECT_EQ(*o.find("k4998"), json::Value(-4999));
    EXPECT_EQ(o.find("k5000"), nullptr);
    json::Object copy = o;
    copy.set("k1", "changed");
    // The copy shares no members with its source: a change to one is not seen through the other.
    EXPECT_EQ(*o.find("k1"), json::Value(1));
    // Members stay in the order they were added, so k1 is the second.
    EXPECT_EQ(copy.members()[1].value, json::Value("changed"));

    // Repeated keys past the index threshold: find gives the first.
    json::Object rep;
    // Odd numbers all get the key "odd" and even ones a key of their own, which makes 40 members
    // with 21 different keys. The first "odd" is the one added with 1.
    for (int i = 0; i < 40; ++i) rep.append_repeated(i % 2 ? "odd" : "k" + std::to_string(i), i);
    EXPECT_EQ(*rep.find("odd"), json::Value(1));
    EXPECT_EQ(*rep.find("k38"), json::Value(38));
}

TEST(JsonWrite, DoubleForms) {
    struct Case {
        // Values from 0.00001 up to just below 1e16 are written plainly and others with an
        // exponent, as are 1e-6 and 1e16 on either side. A whole number gets ".0", without which 2
        // would read back as an integer. JSON has no text for NaN or infinity, so they become
        // null.
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {2, "2.0"},
        {100, "100.0"},
        {1234.5, "1234.5"},
        {1.5, "1.5"},
        {0.5, "0.5"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {0.0000025, "2.5e-6"},
        {1e-7, "1e-7"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {-2.5, "-2.5"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::nan(""), "null"},
        {INFINITY, "null"},
        {-INFINITY, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::format_f64(c.value), c.text) << c.text;
    // Every form reads back to the same double.
    for (const auto& c : cases) {
        // These were written as null, so there is no double to read back, and NaN would not equal
        // even itself.
        if (!std::isfinite(c.value)) continue;
        auto v = json::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(*v->as_f64(), c.value) << c.text;
    }
}

TEST(JsonWrite, CompactText) {
    json::Object o;
    o.set("s", std::string("tab\t lf\n \x1f / \" \\ \x7f \xc3\xa9 \x08\x0c\x0d \x01"));
    o.set("n", json::Value());
    o.set("b", false);
    o.set("u", std::uint64_t{18446744073709551615u});
    // Written as a subtraction because 9223372036854775808 fits no signed 64-bit literal, and the
    // minus sign is applied only after the literal is read.
    o.set("i", std::int64_t{-9223372036854775807 - 1});
    o.set("d", 2.0);
    o.set("a", json::Array{1, json::Array{}, json::Object{}});
    const std::string text = json::to_text(json::Value(o));
    EXPECT_EQ(text, "{\"s\":\"tab\\t lf\\n \\u001f / \\\" \\\\ \x7f \xc3\xa9 \\b\\f\\r \\u0001\",\"n\":null,\"b\":false,"
                    "\"u\":18446744073709551615,\"i\":-9223372036854775808,\"d\":2.0,\"a\":[1,[],{}]}");
    auto back = json::parse(text);
    ASSERT_TRUE(back);
    // The whole tree comes back equal, the two 64-bit extremes included, so no integer went
    // through a double on the way.
    EXPECT_EQ(*back, json::Value(o));
}

TEST(JsonWrite, PrettyText) {
    // Holds each layout case once: a list and an object with members, nested in one another, which
    // are spread over lines with two spaces a level, and an empty list and object, which stay on
    // one line as [] and {}.
    auto v = json::parse(R"({"libraries":[{"id":"x","server_library_id":null}],"server_only":[],"e":{},"last_used":"x"})");
    ASSERT_TRUE(v);
    EXPECT_EQ(json::to_pretty_text(*v), "{\n"
                                        "  \"libraries\": [\n"
                                        "    {\n"
                                        "      \"id\": \"x\",\n"
                                        "      \"server_library_id\": null\n"
                                        "    }\n"
                                        "  ],\n"
                                        "  \"server_only\": [],\n"
                                        "  \"e\": {},\n"
                                        "  \"last_used\": \"x\"\n"
                                        "}");
    // A lone scalar gets no line break or indent.
    EXPECT_EQ(json::to_pretty_text(json::Value(1.0)), "1.0");
}

TEST(JsonDescribe, FoundValues) {
    struct Case {
        const char* text;
        // Descriptions go into error messages, so a string is shown quoted and escaped, and a line
        // break in it cannot split the message. Lists and objects are named only by kind.
        const char* description;
    } cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"5", "integer `5`"},
        {"-5", "integer `-5`"},
        {"1.0", "floating point `1.0`"},
        {"-0", "floating point `-0.0`"},
        {R"("a\"b\\c\n")", R"(string "a\"b\\c\n")"},
        {"[]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::describe(*json::parse(c.text)), c.description) << c.text;
}

TEST(JsonReader, SkipsDeepValuesWithoutLimit) {
    // The deep value is the first element of an outer list and a 2 follows it, which shows that
    // the skip stops exactly at its end. Its 200000 levels are far more than parse would accept.
    const std::string deep = "[" + nested(200000, "[", "{\"a\":[1,\"x\",null]}", "]") + ",2]";
    json::Reader r(deep);
    // Steps over the outer bracket, so the reader stands at the first element.
    r.bump();
    ASSERT_TRUE(r.skip_value());
    // False because an element has already gone by: the reader then has to find a comma before the
    // next one.
    bool first = false;
    auto more = r.next_element(first);
    // Two separate answers: the read did not fail, and the list has another element.
    ASSERT_TRUE(more && *more);
    auto two = r.number();
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, json::Value(2));

    struct Case {
        const char* name;
        std::string_view text;
        const char* message;
    } bad[] = {
        {"unclosed", "[[[", "EOF while parsing a list at line 1 column 3"},
        {"missing comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"object missing comma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"key not string", "{\"a\":{1:2}}", "key must be a string at line 1 column 7"},
        {"bad literal", "[nul]", "expected ident at line 1 column 5"},
        {"bad escape", "[\"\\q\"]", "invalid escape at line 1 column 4"},
        {"no value", "[1,,2]", "expected value at line 1 column 4"},
    };
    for (const auto& c : bad) {
        json::Reader rr(c.text);
        auto res = rr.skip_value();
        ASSERT_FALSE(res) << c.name;
        EXPECT_EQ(res.error().message(), c.message) << c.name;
    }
}

TEST(JsonReader, InvalidTypeDescribesTheValueFound) {
    struct Case {
        const char* name;
        std::string_view text;
        // The column tells how far the reader had to go to name the value. A scalar is read whole,
        // so the string after two spaces ends in column 5. A list or object is known by its
        // bracket, which is not consumed, so " [1]" gives column 1 and "{}" column 0. A value that
        // cannot be read reports its own syntax error instead of a type mismatch.
        const char* message;
    } cases[] = {
        {"string", "  \"5\"", "invalid type: string \"5\", expected u64 at line 1 column 5"},
        {"float", "1.0", "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
        {"array before bracket", " [1]", "invalid type: sequence, expected u64 at line 1 column 1"},
        {"object", "{}", "invalid type: map, expected u64 at line 1 column 0"},
        {"null", "null", "invalid type: null, expected u64 at line 1 column 4"},
        {"broken literal", "nulx", "expected ident at line 1 column 4"},
        {"nothing", "", "EOF while parsing a value at line 1 column 0"},
        {"no value", "?", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        json::Reader r(c.text);
        EXPECT_EQ(r.invalid_type("u64").message(), c.message) << c.name;
    }
}

// The conformance files: every y_ file is accepted, every n_ file refused, and i_ files are
// decided either way without a crash.
TEST(JsonParse, ConformanceSuite) {
    // The data folder is a macro that has to be defined as a string when the tests are compiled.
    const std::filesystem::path dir = std::filesystem::path(ORBELWICK_TEST_DATA) / "json-testsuite" / "test_parsing";
    int y = 0, n = 0, i = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const std::string text = read_file(entry.path());
        auto r = json::parse(text);
        if (name.starts_with("y_")) {
            ++y;
            EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().full());
            // A wrongly refused file has already been reported above and has no tree to write.
            if (r) {
                // What was accepted writes and reads back to the same tree.
                auto again = json::parse(json::to_text(*r));
                ASSERT_TRUE(again) << name;
                EXPECT_EQ(*again, *r) << name;
            }
        } else if (name.starts_with("n_")) {
            ++n;
            EXPECT_FALSE(r) << name;
        } else if (name.starts_with("i_")) {
            // Only counted: whichever way parse decided, getting here is the check.
            ++i;
        }
    }
    // Exact counts, since a folder with missing files would otherwise pass with fewer or no checks
    // made. Adding or removing a suite file means changing them.
    EXPECT_EQ(y, 95);
    EXPECT_EQ(n, 188);
    EXPECT_EQ(i, 35);
}
