/*
 * Reads JSON strings, optional strings and optional array elements through a reader and checks
 * both the value and the exact error text with its position. The first test takes one value from a
 * fresh reader per row and folds success, null and failure into one string to compare. The second
 * walks an array element by element, with one reader and one flag carried from call to call.
 */
#include "base/json_text.hpp"

#include <gtest/gtest.h>

TEST(JsonText, StringAndOptionString) {
    struct Case {
        const char* name;
        std::string_view text;
        bool optional;
        const char* expected; // the text read, "(none)", or the error
    } cases[] = {
        {"string", " \"a\\u00e9\\n\"", false, "a\xc3\xa9\n"},
        {"number is no string", "12", false, "invalid type: integer `12`, expected a string at line 1 column 2"},
        {"true is no string", "true", false, "invalid type: boolean `true`, expected a string at line 1 column 4"},
        {"array is no string", "\n[]", false, "invalid type: sequence, expected a string at line 2 column 0"},
        {"null", "null", true, "(none)"},
        {"optional string", "\"x\"", true, "x"},
        {"misspelt null", "nulL", true, "expected ident at line 1 column 4"},
        {"cut null", "nu", true, "EOF while parsing a value at line 1 column 2"},
        {"optional number", "1.5", true, "invalid type: floating point `1.5`, expected a string at line 1 column 3"},
    };
    for (const auto& c : cases) {
        json::Reader r(c.text);
        std::string got;
        if (c.optional) {
            auto v = json_text::option_string(r);
            // Null is a success holding an empty option, so the result is unwrapped first and the
            // option second.
            got = !v ? v.error().message() : (*v ? **v : "(none)");
        } else {
            auto v = json_text::string(r);
            got = v ? *v : v.error().message();
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// A record whose array form may stop before its optional fields.
TEST(JsonText, OptionStringFieldReportsTheEndOfTheArray) {
    json::Reader r(R"(["a", null, "c"])");
    // The element reader starts inside the array, so the opening bracket must be consumed first.
    // The flag starts true and has to outlive the loop, since it tells the first element from
    // those that need a comma.
    r.bump();
    bool first = true;
    std::vector<std::string> got;
    for (;;) {
        auto e = json_text::option_string_field(r, first);
        ASSERT_TRUE(e) << e.error().full();
        // An absent element means the array has ended; a null is present with an empty value, so
        // it does not stop the loop.
        if (!e->present) break;
        got.push_back(e->value.value_or("(none)"));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a", "(none)", "c"}));

    struct Case {
        const char* text;
        const char* message;
    } bad[] = {
        {R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
        {R"(["a",])", "trailing comma at line 1 column 6"},
        {R"(["a",5])", "invalid type: integer `5`, expected a string at line 1 column 6"},
    };
    for (const auto& c : bad) {
        json::Reader rr(c.text);
        rr.bump();
        bool f = true;
        // The first element of these arrays reads well, so the loop must go on to the later call
        // that fails.
        Result<json_text::OptionElement> e = json_text::option_string_field(rr, f);
        while (e && e->present) e = json_text::option_string_field(rr, f);
        ASSERT_FALSE(e) << c.text;
        EXPECT_EQ(e.error().message(), c.message) << c.text;
    }
}
