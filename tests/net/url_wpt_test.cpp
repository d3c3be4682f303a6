// The WHATWG conformance tables (web-platform-tests, tests/data/url-wpt, BSD-3-Clause) run
// against our parser: every row of urltestdata.json, whatever its scheme, and every row of
// IdnaTestV2.json but the empty one used as the host of an https URL.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/unicode.hpp"
#include "net/url.hpp"
#include "support/temp_dir.hpp"

namespace {

// Just enough JSON to read the tables: strings (with \u escapes and surrogate pairs; a lone
// surrogate reads as U+FFFD, as the browser's string conversion does), objects, arrays,
// null, booleans and numbers kept as text.
struct Json {
    // Numbers share the string alternative, so after reading, the number 1 and the string "1" look
    // the same.
    std::variant<std::nullptr_t, bool, std::string, std::vector<Json>, std::map<std::string, Json>> value;

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(value); }
    const std::string* string() const { return std::get_if<std::string>(&value); }
    const std::vector<Json>* array() const { return std::get_if<std::vector<Json>>(&value); }
    const std::map<std::string, Json>* object() const { return std::get_if<std::map<std::string, Json>>(&value); }
    // A null pointer means that the key is missing or that this value is no object. A key whose
    // value is a JSON null gives a pointer to a Json holding null instead. The pointer leads into
    // this object's own map and lasts no longer than it.
    const Json* get(const std::string& key) const {
        auto* o = object();
        if (!o) return nullptr;
        auto it = o->find(key);
        return it == o->end() ? nullptr : &it->second;
    }
    // A missing key, a null and any other value that is no string all come back as nullopt, so a
    // row whose base is null reads the same as a row without one.
    std::optional<std::string> text(const std::string& key) const {
        const Json* j = get(key);
        if (j && j->string()) return *j->string();
        return std::nullopt;
    }
};

// Recursive descent over one text with p_ as the shared cursor: each step starts at p_ and leaves
// it just past what it took. The reader keeps only a view, so the text must outlive it, while the
// Json it returns owns its strings. One call of read() takes one value and does not look at what
// follows it.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : s_(text) {}

    Json read() {
        skip();
        if (p_ >= s_.size()) throw std::runtime_error("unexpected end");
        char c = s_[p_];
        if (c == '{') {
            ++p_;
            std::map<std::string, Json> o;
            skip();
            if (s_[p_] == '}') {
                ++p_;
                return Json{std::move(o)};
            }
            for (;;) {
                skip();
                std::string key = read_string();
                skip();
                expect(':');
                // The nested call leaves the cursor behind the value, ready for the comma or
                // brace. A key that comes twice keeps its last value.
                o[key] = read();
                skip();
                if (s_[p_] == ',') {
                    ++p_;
                    continue;
                }
                expect('}');
                return Json{std::move(o)};
            }
        }
        if (c == '[') {
            ++p_;
            std::vector<Json> a;
            skip();
            if (s_[p_] == ']') {
                ++p_;
                return Json{std::move(a)};
            }
            for (;;) {
                a.push_back(read());
                skip();
                if (s_[p_] == ',') {
                    ++p_;
                    continue;
                }
                expect(']');
                return Json{std::move(a)};
            }
        }
        if (c == '"') return Json{read_string()};
        // substr shortens its length at the end of the text, so a tail of fewer than four
        // characters compares unequal instead of being read past its end.
        if (s_.substr(p_, 4) == "null") {
            p_ += 4;
            return Json{nullptr};
        }
        if (s_.substr(p_, 4) == "true") {
            p_ += 4;
            return Json{true};
        }
        if (s_.substr(p_, 5) == "false") {
            p_ += 5;
            return Json{false};
        }
        // What is left must be a number. It is taken as a run of number characters without a check
        // of its form; a run of length zero means a character that can start no value.
        std::size_t start = p_;
        while (p_ < s_.size() && std::string_view("+-.0123456789eE").find(s_[p_]) != std::string_view::npos) ++p_;
        if (start == p_) throw std::runtime_error("unexpected character");
        return Json{std::string(s_.substr(start, p_ - start))};
    }

private:
    void skip() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) ++p_;
    }
    void expect(char c) {
        if (p_ >= s_.size() || s_[p_] != c) throw std::runtime_error(std::string("expected ") + c);
        ++p_;
    }
    // Expects the cursor just past the "u" and moves it over the four digits; stoul throws when it
    // finds no digit to convert.
    unsigned hex4() {
        unsigned v = std::stoul(std::string(s_.substr(p_, 4)), nullptr, 16);
        p_ += 4;
        return v;
    }
    std::string read_string() {
        expect('"');
        std::string out;
        for (;;) {
            // at() throws at the end of the text, so a string without a closing quote ends in an
            // exception.
            char c = s_.at(p_++);
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            char e = s_.at(p_++);
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                char32_t cp = hex4();
                if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(p_, 2) == "\\u") {
                    std::size_t save = p_;
                    p_ += 2;
                    unsigned low = hex4();
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        p_ = save;
                    }
                }
                // A surrogate still here has no partner. It cannot be written as valid UTF-8, so
                // it has to be replaced before the append.
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                base::unicode::append_utf8(out, cp);
                break;
            }
            // Quote, backslash and slash stand for themselves after a backslash.
            default: out += e; break;
            }
        }
    }

    std::string_view s_;
    std::size_t p_ = 0;
};

// An empty text is recorded with the table's name, and then read() throws on it, which ends the
// calling test.
Json load(const std::string& name) {
    std::string text = test_support::read_file(test_support::data_path("url-wpt/" + name));
    EXPECT_FALSE(text.empty()) << name;
    return JsonReader(text).read();
}

TEST(UrlWpt, UrlTestData) {
    Json data = load("urltestdata.json");
    ASSERT_NE(data.array(), nullptr);
    int run = 0;
    for (const Json& row : *data.array()) {
        if (!row.object()) continue; // section comments
        const std::string input = *row.text("input");
        const std::optional<std::string> base_text = row.text("base");
        // Only the presence of the key counts, whatever its value.
        const bool failure = row.get("failure") != nullptr;
        SCOPED_TRACE("input <" + input + "> base <" + base_text.value_or("(none)") + ">");
        ++run;

        Result<url::Url> parsed = base_text ? url::resolve(input, *base_text) : url::parse(input);
        if (failure) {
            EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << parsed.error().full();
        const url::Url& u = *parsed;
        EXPECT_EQ(u.href(), *row.text("href"));
        EXPECT_EQ(u.protocol(), *row.text("protocol"));
        EXPECT_EQ(u.username, *row.text("username"));
        EXPECT_EQ(u.password, *row.text("password"));
        EXPECT_EQ(u.host_and_port(), *row.text("host"));
        EXPECT_EQ(u.hostname(), *row.text("hostname"));
        EXPECT_EQ(u.port_text(), *row.text("port"));
        EXPECT_EQ(u.pathname(), *row.text("pathname"));
        EXPECT_EQ(u.search(), *row.text("search"));
        EXPECT_EQ(u.hash(), *row.text("hash"));
        // The serialisation must read back as itself.
        auto again = url::parse(u.href());
        ASSERT_TRUE(again.has_value()) << u.href();
        EXPECT_EQ(again->href(), u.href());
    }
    // Pins the number of rows run, so a shortened table or a reader that skips rows cannot pass
    // unnoticed. It has to change together with the table.
    EXPECT_EQ(run, 866);
}

TEST(UrlWpt, IdnaTestData) {
    Json data = load("IdnaTestV2.json");
    ASSERT_NE(data.array(), nullptr);
    int run = 0;
    for (const Json& row : *data.array()) {
        if (!row.object()) continue;
        const std::string input = *row.text("input");
        const Json* output = row.get("output");
        // An empty host cannot be tested through a whole URL: "https:///x" reads "x" as the
        // host. The conformance harness skips this one row too.
        if (input.empty()) continue;
        SCOPED_TRACE("host <" + input + "> " + row.text("comment").value_or(""));
        ++run;
        auto parsed = url::parse("https://" + input + "/x");
        // A row with a null output, or with none at all, expects the host to be refused.
        if (output == nullptr || output->is_null()) {
            EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
            continue;
        }
        // A refused host is recorded and the loop goes on, unlike in the test above, so one run
        // lists all failing hosts and still reaches the count at the end.
        if (!parsed) {
            ADD_FAILURE() << parsed.error().full();
            continue;
        }
        EXPECT_EQ(parsed->host_and_port(), *output->string());
        // Shows that the host ended where the row's text did: a "/" inside the input would end it
        // early and move the rest into the path.
        EXPECT_EQ(parsed->pathname(), "/x");
    }
    EXPECT_EQ(run, 2621);
}

} // namespace
