#include "core/libraries/libraries.hpp"

#include "base/uuid.hpp"
#include "core/libraries/library_lock.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace libraries;
using test_support::TempDir;
namespace fs = std::filesystem;

TEST(Registry, FirstLoadMakesPersonalAndWritesTheFile) {
    TempDir dir;
    auto db = dir / "orbelwick.sqlite";
    auto r = load_registry(db);
    ASSERT_TRUE(r) << r.error().full();
    ASSERT_EQ(r->libraries.size(), 1u);
    const auto& e = r->libraries[0];
    EXPECT_EQ(e.name, "Personal");
    EXPECT_EQ(e.path, db);
    EXPECT_TRUE(base::uuid::is_uuid_shaped(e.id));
    EXPECT_EQ(r->last_used, e.id);
    EXPECT_EQ(r->file_path, dir / "libraries.json");
    EXPECT_EQ(test_support::read_file(dir / "libraries.json"),
              fmt::format("{{\n  \"libraries\": [\n    {{\n      \"id\": \"{}\",\n      \"name\": \"Personal\",\n"
                          "      \"path\": \"{}\",\n      \"server_library_id\": null,\n      \"last_page\": null,\n"
                          "      \"last_source\": null,\n      \"last_selected\": null\n    }}\n  ],\n"
                          "  \"server_only\": [],\n  \"last_used\": \"{}\"\n}}",
                          e.id, db.string(), e.id));
    auto again = load_registry(db);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->libraries, r->libraries);
}

TEST(Registry, ReaderForms) {
    struct Case {
        const char* name;
        std::string text;
        std::string error; // empty: parses
    };
    const Case cases[] = {
        {"object form", R"({"libraries":[{"id":"a","name":"A","path":"/x.sqlite","last_page":"queue"}],
                            "server_only":[{"id":"s","name":"S"}],"last_used":"a"})", ""},
        {"keys in any order, unknown keys", R"({"last_used":"a","extra":{"deep":[1,2]},
                            "libraries":[{"path":"/x.sqlite","zzz":null,"name":"A","id":"a"}]})", ""},
        {"array forms", R"([[["a","A","/x.sqlite"],["b","B","/y.sqlite","srv",null,"src","sel"]],[["s","S"]],"a"])", ""},
        {"duplicate key", R"({"libraries":[],"last_used":"a","last_used":"b"})", "duplicate field `last_used`"},
        {"duplicate key in a library", R"({"libraries":[{"id":"a","id":"b","name":"A","path":"/x"}],"last_used":"a"})",
         "duplicate field `id`"},
        {"missing id", R"({"libraries":[{"name":"A","path":"/x"}],"last_used":"a"})", "missing field `id`"},
        {"missing last_used", R"({"libraries":[]})", "missing field `last_used`"},
        {"null last_used", R"({"libraries":[],"last_used":null})", "invalid type: null, expected a string"},
        {"trailing text", R"({"libraries":[],"last_used":"a"} x)", "?"},
        {"short registry array", R"([[], "a"])", "invalid length 2, expected 3 registry fields"},
        {"short library array", R"([[["a","A"]],[],"a"])", "invalid length 2, expected 3 to 7 library fields"},
        {"number for a name", R"({"libraries":[{"id":"a","name":5,"path":"/x"}],"last_used":"a"})",
         "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = parse_registry(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().full();
        } else {
            ASSERT_FALSE(r) << c.name;
            if (c.error != "?") {
                EXPECT_EQ(r.error().full(), c.error) << c.name;
            }
        }
    }
    auto arrays = *parse_registry(cases[2].text);
    ASSERT_EQ(arrays.libraries.size(), 2u);
    EXPECT_EQ(arrays.libraries[1].server_library_id, "srv");
    EXPECT_EQ(arrays.libraries[1].last_selected, "sel");
    EXPECT_EQ(arrays.libraries[0].last_page, std::nullopt);
    EXPECT_EQ(arrays.server_only, (std::vector<ServerLibraryRef>{{"s", "S"}}));
    EXPECT_TRUE(parse_registry(cases[1].text)->server_only.empty());
}

TEST(Registry, LoadRepairsPrimaryAndLastUsedAndReportsBadFiles) {
    TempDir dir;
    auto db = dir / "orbelwick.sqlite";
    test_support::write_file(dir / "libraries.json",
                             R"({"libraries":[{"id":"11111111-1111-4111-8111-111111111111","name":"Old","path":"/elsewhere/old.sqlite"}],"last_used":"gone"})");
    auto r = load_registry(db);
    ASSERT_TRUE(r) << r.error().full();
    ASSERT_EQ(r->libraries.size(), 2u);
    EXPECT_EQ(r->libraries[0].name, "Personal");
    EXPECT_EQ(r->libraries[1].name, "Old");
    EXPECT_EQ(r->last_used, r->libraries[0].id);
    // The insertion was saved; the last-used correction was not.
    auto text = test_support::read_file(dir / "libraries.json");
    EXPECT_NE(text.find("Personal"), std::string::npos);
    EXPECT_NE(text.find("\"last_used\": \"gone\""), std::string::npos);

    test_support::write_file(dir / "libraries.json", R"({"libraries":[],"last_used":null})");
    auto bad = load_registry(db);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), fmt::format("parse {}", (dir / "libraries.json").string()));
    EXPECT_EQ(test_support::read_file(dir / "libraries.json"), R"({"libraries":[],"last_used":null})");
}

TEST(Registry, SamePath) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"C:\\Users\\me\\db.sqlite", "c:/Users/me/db.sqlite", true},
        {"/a//b/./c/", "/a/b/c", true},
        {"./a", "./a", true},
        {"./a", "a", false},
        {"/a/B", "/a/b", false},
        {"/a", "a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(Registry, SavesAreWholeAndSerialised) {
    TempDir dir;
    auto r = *load_registry(dir / "orbelwick.sqlite");
    auto bad = r;
    bad.libraries[0].path = std::string("/x/\xff.sqlite");
    auto refused = bad.save();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "path contains invalid UTF-8 characters");

    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto copy = r;
            for (int i = 0; i < 20; ++i) {
                copy.libraries[0].last_page = fmt::format("page-{}-{}", t, i);
                if (!copy.save()) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    auto loaded = load_registry(dir / "orbelwick.sqlite");
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(loaded->libraries[0].last_page->substr(0, 5), "page-");
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().extension(), entry.path().filename() == "libraries.json" ? ".json" : ".sqlite")
            << entry.path();
    }
}

TEST(Registry, OldLayoutsMoveIntoPlace) {
    TempDir dir;
    auto db = dir / "orbelwick.sqlite";
    auto r = *load_registry(db);
    auto lib = *create_library(r, "Work");
    const fs::path libs = dir / "libraries";
    const fs::path shared = libs / "artwork";
    fs::create_directories(libs / (lib.id + "-media"));
    fs::create_directories(shared);
    test_support::write_file(libs / (lib.id + "-media") / "ep.mp3", "audio");
    for (const char* f : {"abc.jpg", "abc.128.jpg", "abcd.jpg", "other.png"}) test_support::write_file(shared / f, f);
    {
        auto s = *Store::open(lib.path);
        ASSERT_TRUE(s.db().exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('s', 'https://f', 'T');"
                                "INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url) VALUES ('e', 's', 'p', 't', 'u');"));
        ASSERT_TRUE(s.db().execute("INSERT INTO downloads (episode_id, status, local_path) VALUES ('e', 'ready', ?1)",
                                   (libs / (lib.id + "-media") / "ep.mp3").string()));
        ASSERT_TRUE(s.db().execute("INSERT INTO artwork_cache (url, path) VALUES ('https://a', ?1)", (shared / "abc.jpg").string()));
    }
    auto loaded = load_registry(db);
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_TRUE(fs::exists(libs / lib.id / "media" / "ep.mp3"));
    EXPECT_FALSE(fs::exists(libs / (lib.id + "-media")));
    EXPECT_TRUE(fs::exists(libs / lib.id / "artwork" / "abc.jpg"));
    EXPECT_TRUE(fs::exists(libs / lib.id / "artwork" / "abc.128.jpg"));
    EXPECT_FALSE(fs::exists(libs / lib.id / "artwork" / "abcd.jpg"));
    EXPECT_FALSE(fs::exists(shared)); // nothing refers to it any more
    auto s = *Store::open(lib.path);
    EXPECT_EQ(*s.db().query_one<std::string>("SELECT local_path FROM downloads"), (libs / lib.id / "media" / "ep.mp3").string());
    EXPECT_EQ(*s.db().query_one<std::string>("SELECT path FROM artwork_cache"), (libs / lib.id / "artwork" / "abc.jpg").string());
}

TEST(Registry, RewritePathPrefixNeedsASeparator) {
    TempDir dir;
    auto s = *Store::open(dir / "x.sqlite");
    ASSERT_TRUE(s.db().exec("INSERT INTO artwork_cache (url, path) VALUES ('1', '/m'), ('2', '/m/a.jpg'), ('3', '/m\\b.jpg'),"
                            " ('4', '/mx/c.jpg')"));
    EXPECT_EQ(*rewrite_path_prefix(s, "/m", "/n"), 2);
    EXPECT_EQ(*s.db().query_all<std::string>("SELECT path FROM artwork_cache ORDER BY url"),
              (std::vector<std::string>{"/m", "/n/a.jpg", "/n\\b.jpg", "/mx/c.jpg"}));
}

TEST(Libraries, Names) {
    struct Case {
        std::string name;
        std::optional<std::string> stored;
    };
    std::string accents;
    std::string combining;
    for (int i = 0; i < 40; ++i) {
        accents += "\u00e9";
        combining += "e\u0301";
    }
    const Case cases[] = {
        {"  Work  ", "Work"}, {"", std::nullopt},          {"   ", std::nullopt},
        {std::string(40, 'x'), std::string(40, 'x')}, {std::string(41, 'x'), std::nullopt},
        {accents, accents},   {combining, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = validate_name(c.name);
        EXPECT_EQ(r ? std::optional(*r) : std::nullopt, c.stored) << c.name;
        if (!r) {
            EXPECT_EQ(r.error().full(), "library names are 1 to 40 characters");
        }
    }
}

TEST(Libraries, CreateRenameBind) {
    TempDir dir;
    auto r = *load_registry(dir / "orbelwick.sqlite");
    auto work = create_library(r, " Work ");
    ASSERT_TRUE(work) << work.error().full();
    EXPECT_EQ(work->path, dir / "libraries" / (work->id + ".sqlite"));
    EXPECT_TRUE(fs::exists(work->path));
    EXPECT_FALSE(fs::exists(dir / "libraries" / work->id));
    EXPECT_NE(r.last_used, work->id);
    auto clash = create_library(r, "work");
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().full(), "a library named work already exists on this device");
    EXPECT_TRUE(rename_library(r, work->id, "WORK"));
    EXPECT_FALSE(rename_library(r, r.libraries[0].id, "work"));
    auto unknown = rename_library(r, "nope", "Fresh");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().full(), "unknown library nope");
    EXPECT_EQ(load_registry(dir / "orbelwick.sqlite")->libraries[1].name, "WORK");

    r.server_only = {{"acct-1", "Family"}, {"acct-2", "Personal"}};
    auto family = open_server_library(r, {"acct-1", "Family"});
    ASSERT_TRUE(family) << family.error().full();
    EXPECT_EQ(family->server_library_id, "acct-1");
    EXPECT_EQ(r.server_only, (std::vector<ServerLibraryRef>{{"acct-2", "Personal"}}));
    EXPECT_EQ(open_server_library(r, {"acct-1", "Family"})->id, family->id);
    EXPECT_FALSE(open_server_library(r, {"acct-2", "personal"})); // clashes with the local name
    EXPECT_EQ(r.libraries.size(), 3u);
    EXPECT_FALSE(r.set_last_used("nope"));
    EXPECT_TRUE(r.set_last_used(family->id));
    EXPECT_EQ(load_registry(dir / "orbelwick.sqlite")->last_used, family->id);
}

TEST(Libraries, RemoveChecksThenDeletesFiles) {
    TempDir dir;
    auto r = *load_registry(dir / "orbelwick.sqlite");
    const std::string primary = r.libraries[0].id;
    auto last = remove_library(r, primary, " personal ", nullptr);
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error().full(), "the last library cannot be removed");
    auto work = *create_library(r, "Work");
    struct Case {
        std::string id;
        std::string typed;
        std::string error;
    };
    const Case refusals[] = {
        {"nope", "Work", "unknown library nope"},
        {work.id, "Personal", "type the library name to confirm removal"},
        {primary, "personal", "the original library cannot be removed from this device; rename it instead"},
    };
    for (const auto& c : refusals) {
        auto out = remove_library(r, c.id, c.typed, nullptr);
        ASSERT_FALSE(out) << c.error;
        EXPECT_EQ(out.error().full(), c.error);
    }
    const fs::path folder = dir / "libraries" / work.id;
    fs::create_directories(folder / "media");
    fs::create_directories(folder / "artwork");
    test_support::write_file(folder / "media" / "x.mp3", "x");
    // While the library is open somewhere, its lock is held: nothing may be deleted under it.
    {
        auto held = *lock_library(work.path, "orbelwick-desktop");
        auto busy = remove_library(r, work.id, "work", nullptr);
        ASSERT_FALSE(busy);
        EXPECT_NE(busy.error().find<LibraryLockError>(), nullptr);
        EXPECT_TRUE(fs::exists(work.path));
        EXPECT_EQ(r.libraries.size(), 2u);
    }
    ASSERT_TRUE(r.set_last_used(work.id));
    fs::path token_deleted;
    auto removed = remove_library(r, work.id, "work", [&](const fs::path& p) -> Result<void> {
        token_deleted = p;
        return {};
    });
    ASSERT_TRUE(removed) << removed.error().full();
    EXPECT_EQ(token_deleted, work.path);
    EXPECT_FALSE(fs::exists(work.path));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(work.path.string() + ".lock"));
    EXPECT_EQ(r.last_used, primary);
    EXPECT_EQ(load_registry(dir / "orbelwick.sqlite")->libraries.size(), 1u);
}

TEST(Libraries, IdsThatAreNoUuidNeverNameFolders) {
    TempDir dir;
    auto r = *load_registry(dir / "orbelwick.sqlite");
    fs::create_directories(dir / "keep");
    test_support::write_file(dir / "keep" / "precious", "x");
    LibraryEntry odd{"../keep", "Odd", dir / "odd.sqlite", {}, {}, {}, {}};
    r.libraries.push_back(odd);
    EXPECT_FALSE(media_dir_for(r, odd));
    ASSERT_TRUE(remove_library(r, "../keep", "odd", nullptr));
    EXPECT_TRUE(fs::exists(dir / "keep" / "precious"));
}

} // namespace
