/*
 * Exercises a registry of libraries kept as JSON beside a primary SQLite database: reading and
 * repairing it, changing it from several holders, and creating, renaming, binding and removing the
 * libraries it lists. Tests build a temporary folder, load the registry to get a copy in memory,
 * make a change, then compare that copy, the file text and the folder contents. The copy in memory
 * and the file are separate states, and much of the checking is that they agree after success and
 * both stay put after failure. Failures are provoked with real obstacles such as folders, FIFOs,
 * file size limits, held locks and killed child processes, so setup has to come before the call
 * under test and be lifted before the final checks.
 */
#include "core/libraries/libraries.hpp"

#include "base/file_io.hpp"
#include "base/uuid.hpp"
#include "core/libraries/library_lock.hpp"
#include "core/store/damaged_files.hpp"
#include "core/store/held_record.hpp"
#include "core/store/store.hpp"
#include "support/bad_files.hpp"
#include "support/held_measuring.hpp"
#include "support/fifo_guard.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace libraries {
// Failures name the library rather than dump its bytes.
void PrintTo(const LibraryEntry& e, std::ostream* out) { *out << e.name << " (" << e.id << ", " << e.path << ")"; }
} // namespace libraries

namespace {

using namespace libraries;
using test_support::TempDir;
namespace fs = std::filesystem;

// A folder where libraries.json should be makes every save fail at its rename.
void break_saves(const TempDir& dir) {
    fs::remove_all(dir / "libraries.json");
    // The child makes the folder non-empty, so a plain remove could not clear it; that is why
    // remove_all is used on both the way in and the way out.
    fs::create_directories(dir / "libraries.json" / "in-the-way");
}

// Leaves no registry file at all rather than the old one. The next successful update has to write
// it from the copy its holder passes in.
void mend_saves(const TempDir& dir) { fs::remove_all(dir / "libraries.json"); }

// Applies `edit` to the registry file through the one way a change reaches it.
void change(LibraryRegistry& r, const std::function<void(LibraryRegistry&)>& edit) {
    // The edit itself cannot refuse, so a failure here comes from reading or saving the file.
    auto changed = update_registry(r, [&](LibraryRegistry& now) -> Result<void> {
        edit(now);
        return {};
    });
    // A fatal assertion returns from this helper only; the calling test records the failure but
    // carries on with its next statement.
    ASSERT_TRUE(changed) << changed.error().full();
}

// Lists one level, without descending. Directory order is unspecified, so the names are sorted to
// let callers compare against a fixed list; a folder that does not exist throws.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A library's database and the write-ahead log and index that stay beside it.
std::vector<std::string> library_files(const std::string& id) {
    // Written in sorted order to match names_in. Comparing with the exact list also means that a
    // stray lock or temporary file in the folder fails the test.
    return {id + ".sqlite", id + ".sqlite-shm", id + ".sqlite-wal"};
}

// A library "Work" beside `db` in the older layout: its media in "<id>-media" next to the
// libraries' folders, and one artwork folder that all libraries shared.
LibraryEntry work_in_the_old_layout(const fs::path& db) {
    // The first load creates the registry file, and the create adds Work to it. This local copy is
    // then dropped, so callers see the library again only by loading from disk, which is when the
    // old folders are moved.
    auto registry = *load_registry(db);
    auto lib = *create_library(registry, "Work");
    const fs::path libs = db.parent_path() / "libraries";
    fs::create_directories(libs / (lib.id + "-media"));
    fs::create_directories(libs / "artwork");
    return lib;
}

// Compares the saved content and leaves file_path out, as that says where the registry lives
// rather than what it holds. The expectations are non-fatal, so one call reports each differing
// part.
void expect_same_registry(const LibraryRegistry& a, const LibraryRegistry& b) {
    EXPECT_EQ(a.libraries, b.libraries);
    EXPECT_EQ(a.server_only, b.server_only);
    EXPECT_EQ(a.last_used, b.last_used);
}

// With no registry file present, loading has to produce one entry for the given database, mark it
// as last used and save that at once.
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
    // Pins the exact bytes: key order, two-space indentation, explicit nulls for unset fields and
    // no newline at the end. Doubled braces are fmt's escape for a literal brace. The path goes in
    // unescaped, so this holds for temporary paths without quotes or backslashes.
    EXPECT_EQ(test_support::read_file(dir / "libraries.json"),
              fmt::format("{{\n  \"libraries\": [\n    {{\n      \"id\": \"{}\",\n      \"name\": \"Personal\",\n"
                          "      \"path\": \"{}\",\n      \"server_library_id\": null,\n      \"last_page\": null,\n"
                          "      \"last_source\": null,\n      \"last_selected\": null\n    }}\n  ],\n"
                          "  \"server_only\": [],\n  \"last_used\": \"{}\"\n}}",
                          e.id, db.string(), e.id));
    // The id is generated, so a second load that made a new entry instead of reading the saved one
    // would differ here.
    auto again = load_registry(db);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->libraries, r->libraries);
}

// Table of texts for the parser alone, with no file involved. Objects and positional arrays are
// both accepted, and the expected error texts are compared word for word.
TEST(Registry, ReaderForms) {
    struct Case {
        const char* name;
        std::string text;
        std::string error; // empty: parses
    };
    // The order matters: the checks after the loop parse entries 1 and 2 again by index, so a new
    // case belongs after them.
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
            // A question mark stands for a case that must be refused but whose wording is left
            // open; the trailing text case uses it.
            if (c.error != "?") {
                EXPECT_EQ(r.error().full(), c.error) << c.name;
            }
        }
    }
    // Array fields are read by position. For library b the values after the path are server id
    // "srv", last page null, last source "src" and last selected "sel"; library a stops after its
    // path, so its four optional fields stay unset.
    auto arrays = *parse_registry(cases[2].text);
    ASSERT_EQ(arrays.libraries.size(), 2u);
    EXPECT_EQ(arrays.libraries[1].server_library_id, "srv");
    EXPECT_EQ(arrays.libraries[1].last_selected, "sel");
    EXPECT_EQ(arrays.libraries[0].last_page, std::nullopt);
    EXPECT_EQ(arrays.server_only, (std::vector<ServerLibraryRef>{{"s", "S"}}));
    // This text has no server_only key, which counts as an empty list. A missing last_used, by
    // contrast, is an error.
    EXPECT_TRUE(parse_registry(cases[1].text)->server_only.empty());
}

// Two kinds of trouble are told apart: a readable registry with wrong content is repaired, while
// one that does not parse is reported and left alone.
TEST(Registry, LoadRepairsPrimaryAndLastUsedAndReportsBadFiles) {
    TempDir dir;
    auto db = dir / "orbelwick.sqlite";
    // Lists only a library at some other path, so the primary database is absent, and last_used
    // names an id that no entry has.
    test_support::write_file(dir / "libraries.json",
                             R"({"libraries":[{"id":"11111111-1111-4111-8111-111111111111","name":"Old","path":"/elsewhere/old.sqlite"}],"last_used":"gone"})");
    auto r = load_registry(db);
    ASSERT_TRUE(r) << r.error().full();
    ASSERT_EQ(r->libraries.size(), 2u);
    // The primary entry goes in front of what the file listed, pushing Old from index 0 to 1.
    // Other tests rely on this when they take libraries[0] as the primary.
    EXPECT_EQ(r->libraries[0].name, "Personal");
    EXPECT_EQ(r->libraries[1].name, "Old");
    // "gone" matches no id, so the copy in memory falls back to the first library.
    EXPECT_EQ(r->last_used, r->libraries[0].id);
    // The insertion was saved; the last-used correction was not.
    auto text = test_support::read_file(dir / "libraries.json");
    EXPECT_NE(text.find("Personal"), std::string::npos);
    // The file therefore still differs from the loaded copy in this one field until a later change
    // saves it.
    EXPECT_NE(text.find("\"last_used\": \"gone\""), std::string::npos);

    test_support::write_file(dir / "libraries.json", R"({"libraries":[],"last_used":null})");
    auto bad = load_registry(db);
    ASSERT_FALSE(bad);
    // message() gives the outermost context only; the underlying cause is appended by full(), as
    // other tests show.
    EXPECT_EQ(bad.error().message(), fmt::format("parse {}", (dir / "libraries.json").string()));
    // The unreadable text must survive byte for byte, or a load would destroy what the user could
    // still rescue by hand.
    EXPECT_EQ(test_support::read_file(dir / "libraries.json"), R"({"libraries":[],"last_used":null})");
}

// Each case puts something else where the registry file belongs. The load has to refuse it
// promptly and say why, without waiting or reading an unbounded amount.
TEST(Registry, ReadsOnlyASmallRegularFile) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "x"); }, "Is a directory"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"over the cap",
         [](const fs::path& p) {
             // Padding of 5 << 20 is 5,242,880 spaces against a cap of 4,194,304 bytes. The spaces
             // sit before the closing brace, so the text is valid JSON and size is the only ground
             // for refusing it.
             test_support::write_file(p, R"({"libraries": [], "last_used": "x")" + std::string(5 << 20, ' ') + "}");
         },
         "larger than 4 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "libraries.json";
        c.make(file);
        // Opening a FIFO for reading normally blocks until a writer comes. The guard keeps such a
        // wait from hanging the test run, and disarm() tells whether it had to step in.
        test_support::FifoGuard guard(file);
        auto r = load_registry(dir / "orbelwick.sqlite");
        EXPECT_FALSE(guard.disarm()) << "the load waited on the FIFO";
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().full(), fmt::format("read {}: {}", file.string(), c.reason));
    }
}

// Two entries with one id would make lookups ambiguous, and two with one path would let removing
// one delete the other's database. The whole registry is refused rather than one entry dropped.
TEST(Registry, RepeatedIdsOrPathsAreRefused) {
    TempDir dir;
    const fs::path db = dir / "orbelwick.sqlite";
    const std::string a = "11111111-1111-4111-8111-111111111111";
    const std::string b = "22222222-2222-4222-8222-222222222222";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries; // id, path
        std::string reason;
    };
    const std::string one = (dir / "one.sqlite").string();
    // The extra dot makes a different string for the same file, so this case passes only if paths
    // are compared after normalising. The error quotes the second spelling, the one that repeats.
    const std::string one_again = (dir / "." / "one.sqlite").string();
    const Case cases[] = {
        {"one id twice", {{a, one}, {a, (dir / "two.sqlite").string()}},
         fmt::format("library id {} is listed twice", a)},
        {"one path twice", {{a, one}, {b, one_again}}, fmt::format("library path {} is listed twice", one_again)},
        {"the primary twice", {{a, db.string()}, {b, db.string()}},
         fmt::format("library path {} is listed twice", db.string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string list;
        for (const auto& [id, path] : c.entries) {
            if (!list.empty()) list += ",";
            // The name is the first four characters of the id, "1111" or "2222". In the first case
            // the names repeat as well, yet the id is what gets reported.
            list += fmt::format(R"({{"id":"{}","name":"{}","path":"{}"}})", id, id.substr(0, 4), path);
        }
        const std::string text = fmt::format(R"({{"libraries":[{}],"last_used":"{}"}})", list, a);
        test_support::write_file(dir / "libraries.json", text);
        auto r = load_registry(db);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().full(), fmt::format("parse {}: {}", (dir / "libraries.json").string(), c.reason));
        // Refusing must not trigger the repair save, which would otherwise rewrite the user's
        // list.
        EXPECT_EQ(test_support::read_file(dir / "libraries.json"), text);
    }
}

// A name of 1000 characters from the file is shortened to the 40 that validate_name allows, rather
// than making the load fail. Names of server libraries get the same cut.
TEST(Registry, LongNamesAreCutOnLoad) {
    TempDir dir;
    const std::string long_name(1000, 'x');
    // The entry's path is the primary database itself, so no Personal entry is inserted and index
    // 0 is still the long-named one.
    test_support::write_file(dir / "libraries.json",
                             fmt::format(R"({{"libraries":[{{"id":"a","name":"{}","path":"{}"}}],
                                            "server_only":[{{"id":"s","name":"{}"}}],"last_used":"a"}})",
                                         long_name, (dir / "orbelwick.sqlite").string(), long_name));
    auto r = load_registry(dir / "orbelwick.sqlite");
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->libraries[0].name, std::string(40, 'x'));
    EXPECT_EQ(r->server_only[0].name, std::string(40, 'x'));
}

TEST(Registry, SamePath) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Separators of both kinds are equal, as is the case of a drive letter; repeated slashes,
    // inner dots and a trailing slash are ignored. Letter case elsewhere counts, a leading "./" is
    // kept, and a relative path does not equal an absolute one.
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

// First a change whose text cannot be stored, then many concurrent ones: a save either replaces
// the file completely or leaves it alone, and none fails because another is running.
TEST(Registry, SavesAreWholeAndSerialised) {
    TempDir dir;
    auto r = *load_registry(dir / "orbelwick.sqlite");
    auto refused = update_registry(r, [](LibraryRegistry& now) -> Result<void> {
        // The byte 0xff cannot occur in UTF-8, so the path has no JSON form and the save must
        // refuse it before touching the file.
        now.libraries[0].path = std::string("/x/\xff.sqlite");
        return {};
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "path contains invalid UTF-8 characters");

    std::vector<std::thread> threads;
    // Workers only count failures, and the main thread checks the sum after joining; an atomic is
    // needed because four threads may increment it together.
    std::atomic<int> failures = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread works on its own copy, so r is only read while they run and the file is
            // the single thing they contend for. Together they make 4 times 20, or 80, saves.
            auto copy = r;
            for (int i = 0; i < 20; ++i) {
                const std::string page = fmt::format("page-{}-{}", t, i);
                auto saved = update_registry(copy, [&](LibraryRegistry& now) -> Result<void> {
                    now.libraries[0].last_page = page;
                    return {};
                });
                if (!saved) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    auto loaded = load_registry(dir / "orbelwick.sqlite");
    ASSERT_TRUE(loaded) << loaded.error().full();
    // Which thread saves last is not fixed, so only the prefix is checked. Reading the registry
    // back without a parse error is the evidence that writes did not mix.
    EXPECT_EQ(loaded->libraries[0].last_page->substr(0, 5), "page-");
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        // Besides the registry, only .sqlite files may remain, so a leftover temporary or lock
        // file in this folder shows up by its extension.
        EXPECT_EQ(entry.path().extension(), entry.path().filename() == "libraries.json" ? ".json" : ".sqlite")
            << entry.path();
    }
}

// The temporary files of registry writes beside the registry.
std::vector<std::string> registry_temporaries(const fs::path& folder) {
    // Matches on the fixed start and end of the name and ignores the varying middle. The result
    // keeps the sorted order of names_in, so two lists can be compared directly.
    std::vector<std::string> found;
    for (const auto& name : names_in(folder)) {
        if (name.starts_with("libraries.json.") && name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
}

// The pipes through which a write held at its size limit says it is there, and is let go.
int held_write_there = -1;
// These are globals because a signal handler receives nothing but the signal number. They are set
// only in the forked child that holds its write, before the handler is installed.
int held_write_go = -1;

// Runs in the child when its write hits the size limit. It reports with one byte and then blocks
// until the test sends a byte or closes its end. Only write and read are called, both of which
// POSIX permits in a handler. Once it returns, the interrupted write fails with "File too large"
// instead of killing the process.
extern "C" void hold_the_write(int) {
    char c = 'x';
    (void)!::write(held_write_there, &c, 1);
    (void)!::read(held_write_go, &c, 1);
}

// A registry write killed between its temporary file's creation and its rename leaves that file
// behind: the next write removes it, and leaves be the temporary file of a write still under way
// in another program. Forked children write as another process would; a file size limit stops
// their write half-way (its signal ending the child, or caught where the write is held).
TEST(Registry, TheTemporaryFilesOfKilledWritesAreRemovedAtTheNextWrite) {
    TempDir dir;
    auto r = *load_registry(dir / "orbelwick.sqlite");
    const std::string primary = r.libraries[0].id;
    auto write_limited = [&] {
        // The default action of SIGXFSZ also dumps core; a zero limit stops core files from being
        // left behind.
        const rlimit no_core{0, 0};
        // The registry text is longer than 100 bytes, so the temporary file is created and partly
        // filled before the limit strikes. Limits belong to a process, so this lambda must run in
        // a child: a lowered hard limit could not be raised again by an ordinary user.
        const rlimit small{100, 100};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setrlimit(RLIMIT_FSIZE, &small);
        (void)r.set_last_used(primary);
    };
    auto killed_write = [&] {
        // The child gets a copy of the registry and of the temporary folder object, but shares the
        // folder on disk with its parent.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Normally the signal ends the child inside this call. Should it return, _exit skips
            // destructors, so the child does not delete the temporary folder the parent still
            // uses.
            write_limited();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Ending by SIGXFSZ proves that the write was cut short; a normal exit would mean that it
        // finished or failed early and left nothing to clean up.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    };
    // Each write, killed in its turn too, removes what the one before left: they no longer pile up.
    for (int kill = 0; kill < 3; ++kill) {
        killed_write();
        // The count stays at one in each round: a write first clears the file of its dead
        // predecessor, then dies and leaves its own.
        EXPECT_EQ(registry_temporaries(dir.path()).size(), 1u) << kill;
    }

    int there[2];
    int go[2];
    ASSERT_EQ(::pipe(there), 0);
    ASSERT_EQ(::pipe(go), 0);
    // This second kind of child survives the signal through its handler and so plays a live
    // writer, paused with its temporary file on disk.
    const pid_t writing = ::fork();
    ASSERT_GE(writing, 0);
    if (writing == 0) {
        // Only this side's ends: the write goes on once the test lets it, or once the test ends.
        ::close(there[0]);
        ::close(go[1]);
        held_write_there = there[1];
        held_write_go = go[0];
        // Zero-initialised, so no flags are set and no further signals are blocked while the
        // handler runs.
        struct sigaction hold {};
        hold.sa_handler = hold_the_write;
        ::sigaction(SIGXFSZ, &hold, nullptr);
        write_limited();
        ::_exit(0);
    }
    // Ownership passes to these wrappers, so an assertion that leaves the test early still closes
    // the pipes, and the held child wakes on end of input rather than staying forever.
    base::file_io::Fd heard(there[0]);
    base::file_io::Fd let_go(go[1]);
    ::close(there[1]);
    ::close(go[0]);
    char c = 0;
    // Blocks until the child is inside its handler, so the listing that follows cannot run too
    // early. The parent has closed its copy of the write end, so a child that died first yields 0
    // here instead of a hang.
    ASSERT_EQ(::read(heard.get(), &c, 1), 1);
    const auto under_way = registry_temporaries(dir.path());
    ASSERT_EQ(under_way.size(), 1u);
    // Adds a dead writer's file while the live one is paused: one file each makes two.
    killed_write();
    EXPECT_EQ(registry_temporaries(dir.path()).size(), 2u) << "the write under way kept its file";

    // An empty edit still performs a full write, and the cleaning goes with it. Comparing whole
    // names, not counts, proves that the right one of the two files was removed.
    change(r, [](LibraryRegistry&) {});
    EXPECT_EQ(registry_temporaries(dir.path()), under_way) << "the killed write's file is gone, the one under way stays";

    // Closing the only remaining write end makes the handler's read return, after which the
    // child's write fails as an ordinary error.
    let_go.reset();
    int status = 0;
    ASSERT_EQ(::waitpid(writing, &status, 0), writing);
    EXPECT_TRUE(registry_temporaries(dir.path()).empty()) << "the write that failed took its own file with it";
    EXPECT_EQ(load_registry(dir / "orbelwick.sqlite")->libraries.size(), 1u);
}

// Here the save fails by an error the program can handle, unlike the killed writes: it must clean
// up after itself and name both the file and the cause.
TEST(Registry, AFailedSaveNamesTheFileAndTheReason) {
    TempDir dir;
    auto r = *load_registry(dir / "orbelwick.sqlite");
    const std::string before = test_support::read_file(dir / "libraries.json");
    // Declared outside the block so that the size limit ends before the checks, which read files
    // and may write test output.
    Result<void> saved;
    {
        // The file reads; the new text cannot be written.
        test_support::FileSizeLimit full_disk(16);
        saved = update_registry(r, [](LibraryRegistry& now) -> Result<void> {
            now.libraries[0].last_page = "Queue";
            return {};
        });
    }
    ASSERT_FALSE(saved);
    const std::string text = saved.error().full();
    // The text goes to a temporary file beside the registry, named libraries.json.<something>.tmp,
    // so the error names that file. Only its start and end are fixed.
    const std::string temporary_prefix = fmt::format("write {}.", (dir / "libraries.json").string());
    EXPECT_EQ(text.substr(0, temporary_prefix.size()), temporary_prefix) << text;
    EXPECT_TRUE(text.ends_with(".tmp: File too large")) << text;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"libraries.json"})) << "no temporary file stays";
    EXPECT_EQ(test_support::read_file(dir / "libraries.json"), before);
    // The edit set last_page on the value handed to the callback, and the holder's copy must not
    // show it, since the file does not have it.
    EXPECT_EQ(r.libraries[0].last_page, std::nullopt);
}

// Separates a registry that is missing, which may be written anew, from one that is present but
// unusable, which must stop the change. Mistaking the second for the first would overwrite the
// user's list with one holder's copy.
TEST(Registry, AFileThatIsThereButUnreadableFailsTheChangeAndStays) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        std::string error; // after "read {file}: " or "parse {file}: "
    };
    const Case cases[] = {
        {"not JSON", [](const fs::path& f) { test_support::write_file(f, "{\"libraries\": ["); }, "parse"},
        {"invalid UTF-8", [](const fs::path& f) { test_support::write_file(f, "{\"x\": \"\xff\"}"); }, "read"},
        {"a folder", [](const fs::path& f) {
             fs::remove(f);
             fs::create_directories(f / "in-the-way");
         }, "read"},
        {"a link that leads nowhere", [](const fs::path& f) {
             // A link whose target is missing looks absent to checks that follow links, so this
             // case needs the reader to notice the link itself.
             fs::remove(f);
             fs::create_symlink(f.parent_path() / "gone.json", f);
         }, "read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto r = *load_registry(dir / "orbelwick.sqlite");
        // Made while the file is still good, so the later rename has a valid target and can fail
        // only because of the spoiled file.
        auto work = *create_library(r, "Work");
        const fs::path file = dir / "libraries.json";
        c.spoil(file);
        const auto before = r;
        // A folder and a dangling link are not regular files and have no text to keep; the empty
        // string is not compared for them.
        const std::string text_before = fs::is_regular_file(file) ? test_support::read_file(file) : std::string();

        auto renamed = rename_library(r, work.id, "Office");
        ASSERT_FALSE(renamed);
        EXPECT_TRUE(renamed.error().full().starts_with(fmt::format("{} {}: ", c.error, file.string())))
            << renamed.error().full();
        expect_same_registry(r, before);
        if (fs::is_regular_file(file)) EXPECT_EQ(test_support::read_file(file), text_before) << "nothing written over it";
        // The link must remain a link: replacing it through a rename would pass unnoticed
        // otherwise. The next check covers the other way round, a write that followed the link and
        // created its target.
        EXPECT_EQ(fs::is_symlink(file), std::string_view(c.name) == "a link that leads nowhere");
        EXPECT_FALSE(fs::exists(dir / "gone.json"));
    }
    // A missing file is the one the holder's copy writes anew.
    TempDir dir;
    auto r = *load_registry(dir / "orbelwick.sqlite");
    auto work = *create_library(r, "Work");
    fs::remove(dir / "libraries.json");
    ASSERT_TRUE(rename_library(r, work.id, "Office"));
    auto loaded = load_registry(dir / "orbelwick.sqlite");
    ASSERT_TRUE(loaded) << loaded.error().full();
    // The rebuilt file must hold everything in the copy, Personal and the renamed library alike,
    // not just the changed entry.
    expect_same_registry(*loaded, r);
    EXPECT_EQ(loaded->libraries[1].name, "Office");
}

// Loading the registry migrates media and artwork into a folder per library and rewrites the paths
// stored in that library's database. Files and rows have to move together, or the database would
// point at places that no longer exist.
TEST(Registry, OldLayoutsMoveIntoPlace) {
    TempDir dir;
    auto db = dir / "orbelwick.sqlite";
    const LibraryEntry lib = work_in_the_old_layout(db);
    const fs::path libs = dir / "libraries";
    const fs::path shared = libs / "artwork";
    test_support::write_file(libs / (lib.id + "-media") / "ep.mp3", "audio");
    // Only abc.jpg is referred to by the database. abc.128.jpg is a sized variant of it and must
    // follow; abcd.jpg merely begins with the same letters and must not; other.png is unrelated.
    for (const char* f : {"abc.jpg", "abc.128.jpg", "abcd.jpg", "other.png"}) test_support::write_file(shared / f, f);
    {
        // The inner block closes the store before the load, which has to open the same database to
        // rewrite its paths.
        auto s = *Store::open(lib.path);
        ASSERT_TRUE(s.db().exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('s', 'https://f', 'T');"
                                "INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url) VALUES ('e', 's', 'p', 't', 'u');"));
        ASSERT_TRUE(s.db().execute("INSERT INTO downloads (episode_id, status, local_path) VALUES ('e', 'ready', ?1)",
                                   (libs / (lib.id + "-media") / "ep.mp3").string()));
        ASSERT_TRUE(s.db().execute("INSERT INTO artwork_cache (url, path) VALUES ('https://a', ?1)", (shared / "abc.jpg").string()));
    }
    // The migration happens inside this call; no separate step asks for it.
    auto loaded = load_registry(db);
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_TRUE(fs::exists(libs / lib.id / "media" / "ep.mp3"));
    EXPECT_FALSE(fs::exists(libs / (lib.id + "-media")));
    EXPECT_TRUE(fs::exists(libs / lib.id / "artwork" / "abc.jpg"));
    EXPECT_TRUE(fs::exists(libs / lib.id / "artwork" / "abc.128.jpg"));
    EXPECT_FALSE(fs::exists(libs / lib.id / "artwork" / "abcd.jpg"));
    EXPECT_FALSE(fs::exists(shared)); // nothing refers to it any more
    // Opened afresh to read what was saved. Both rows held absolute paths in the old folders and
    // must now name the new ones.
    auto s = *Store::open(lib.path);
    EXPECT_EQ(*s.db().query_one<std::string>("SELECT local_path FROM downloads"), (libs / lib.id / "media" / "ep.mp3").string());
    EXPECT_EQ(*s.db().query_one<std::string>("SELECT path FROM artwork_cache"), (libs / lib.id / "artwork" / "abc.jpg").string());
}

TEST(Registry, MovingOldLayoutsMakesNoMissingLibraryAgain) {
    TempDir dir;
    auto db = dir / "orbelwick.sqlite";
    const LibraryEntry lib = work_in_the_old_layout(db);
    const fs::path libs = dir / "libraries";
    // Listed, but its file is gone (removed while a job that loads the registry runs).
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(lib.path.string() + suffix);
    auto loaded = load_registry(db);
    ASSERT_TRUE(loaded) << loaded.error().full();
    // Opening a store normally creates a missing file, so a migration that opened each listed
    // library without care would bring back an empty database here.
    EXPECT_FALSE(fs::exists(lib.path));
    EXPECT_TRUE(fs::exists(libs / lib.id / "media")) << "the folders still move";
    EXPECT_FALSE(fs::exists(libs / "artwork")) << "nothing refers to the shared folder";
}

TEST(Registry, RewritePathPrefixNeedsASeparator) {
    TempDir dir;
    auto s = *Store::open(dir / "x.sqlite");
    // Four rows around the prefix "/m": the prefix alone, the prefix followed by each kind of
    // separator, and a longer name that merely starts with it.
    ASSERT_TRUE(s.db().exec("INSERT INTO artwork_cache (url, path) VALUES ('1', '/m'), ('2', '/m/a.jpg'), ('3', '/m\\b.jpg'),"
                            " ('4', '/mx/c.jpg')"));
    // Two rows change. "/m" has nothing after it and "/mx/c.jpg" continues without a separator, so
    // both keep their text; a plain starts-with test would have turned the last into "/nx/c.jpg".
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
    // Both strings look 40 characters long. The first has 40 code points in 80 UTF-8 bytes; the
    // second has 80 code points, as each letter is an e plus a combining accent.
    for (int i = 0; i < 40; ++i) {
        accents += "\u00e9";
        combining += "e\u0301";
    }
    // Names are trimmed before they are measured, so blanks alone count as empty. Accepting
    // accents and refusing combining shows that the limit counts code points, neither bytes nor
    // visible characters.
    const Case cases[] = {
        {"  Work  ", "Work"}, {"", std::nullopt},          {"   ", std::nullopt},
        {std::string(40, 'x'), std::string(40, 'x')}, {std::string(41, 'x'), std::nullopt},
        {accents, accents},   {combining, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = validate_name(c.name);
        // Success and refusal are folded into one optional, so a single comparison covers both
        // whether the name is accepted and what is stored.
        EXPECT_EQ(r ? std::optional(*r) : std::nullopt, c.stored) << c.name;
        if (!r) {
            EXPECT_EQ(r.error().full(), "library names are 1 to 40 characters");
        }
    }
}

// Follows one registry through its ordinary life. The steps build on each other: later clashes and
// counts depend on the names left by earlier ones.
TEST(Libraries, CreateRenameBind) {
    TempDir dir;
    auto r = *load_registry(dir / "orbelwick.sqlite");
    auto work = create_library(r, " Work ");
    ASSERT_TRUE(work) << work.error().full();
    // The database is named after the generated id, not after the name, which is why a rename
    // needs no file to move.
    EXPECT_EQ(work->path, dir / "libraries" / (work->id + ".sqlite"));
    EXPECT_TRUE(fs::exists(work->path));
    // Creating makes only the database; the folder for media and artwork is absent until something
    // needs it.
    EXPECT_FALSE(fs::exists(dir / "libraries" / work->id));
    EXPECT_NE(r.last_used, work->id);
    // Differs from the stored "Work" in case only, and that counts as the same name.
    auto clash = create_library(r, "work");
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().full(), "a library named work already exists on this device");
    // A library does not clash with itself, so changing only the case of its own name is allowed,
    // whereas the primary may not take it.
    EXPECT_TRUE(rename_library(r, work->id, "WORK"));
    EXPECT_FALSE(rename_library(r, r.libraries[0].id, "work"));
    auto unknown = rename_library(r, "nope", "Fresh");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().full(), "unknown library nope");
    EXPECT_EQ(load_registry(dir / "orbelwick.sqlite")->libraries[1].name, "WORK");

    change(r, [](LibraryRegistry& now) { now.server_only = {{"acct-1", "Family"}, {"acct-2", "Personal"}}; });
    // No local library is bound to acct-1 yet, so one is created and bound, and the account entry
    // leaves the server_only list because it is now on this device.
    auto family = open_server_library(r, {"acct-1", "Family"});
    ASSERT_TRUE(family) << family.error().full();
    EXPECT_EQ(family->server_library_id, "acct-1");
    EXPECT_EQ(r.server_only, (std::vector<ServerLibraryRef>{{"acct-2", "Personal"}}));
    // Asking again finds the bound library by its server id and returns it; the total of three
    // below confirms that no second one was made.
    EXPECT_EQ(open_server_library(r, {"acct-1", "Family"})->id, family->id);
    EXPECT_FALSE(open_server_library(r, {"acct-2", "personal"})); // clashes with the local name
    EXPECT_EQ(r.libraries.size(), 3u);
    EXPECT_FALSE(r.set_last_used("nope"));
    EXPECT_TRUE(r.set_last_used(family->id));
    EXPECT_EQ(load_registry(dir / "orbelwick.sqlite")->last_used, family->id);
}

// Runs every kind of change against a registry that cannot be saved. Each must give an error,
// leave the holder's copy as it was and undo any file it had already made.
TEST(Libraries, AFailedSaveLeavesTheRegistryAsTheFileHasIt) {
    TempDir dir;
    auto r = *load_registry(dir / "orbelwick.sqlite");
    auto work = *create_library(r, "Work");
    change(r, [](LibraryRegistry& now) { now.server_only = {{"acct-1", "Family"}}; });
    struct Case {
        const char* name;
        std::function<Result<void>(LibraryRegistry&)> run;
    };
    const Case cases[] = {
        {"create",
         [](LibraryRegistry& reg) -> Result<void> {
             TRY(create_library(reg, "Home"));
             return {};
         }},
        {"rename", [&](LibraryRegistry& reg) { return rename_library(reg, work.id, "Office"); }},
        {"mark last used", [&](LibraryRegistry& reg) { return reg.set_last_used(work.id); }},
        {"bind", [&](LibraryRegistry& reg) { return reg.set_server_library_id(work.id, "acct-9"); }},
        {"open an account library",
         [](LibraryRegistry& reg) -> Result<void> {
             TRY(open_server_library(reg, {"acct-1", "Family"}));
             return {};
         }},
        {"remove", [&](LibraryRegistry& reg) { return remove_library(reg, work.id, "Work", nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        break_saves(dir);
        // Each case works on a copy, so a change that leaked into memory is caught by comparing
        // with r and does not spoil the next case.
        auto copy = r;
        auto out = c.run(copy);
        ASSERT_FALSE(out);
        EXPECT_NE(out.error().full().find("Is a directory"), std::string::npos) << out.error().full();
        expect_same_registry(copy, r);
        mend_saves(dir);
        change(r, [](LibraryRegistry&) {}); // the missing file is written anew from `r`
        // Confirms that the repaired file is the starting state again before the next case breaks
        // it.
        expect_same_registry(*load_registry(dir / "orbelwick.sqlite"), r);
        // A failed create leaves no database behind, a failed removal the one it would remove.
        EXPECT_EQ(names_in(dir / "libraries"), library_files(work.id));
    }
    // Nothing of the failed attempts is in the way of a second one.
    auto home = create_library(r, "Home");
    ASSERT_TRUE(home) << home.error().full();
}

TEST(Libraries, AChangeKeepsWhatAnotherHolderSavedMeanwhile) {
    // Each holder (the window, the pairing worker) has a copy of its own; the second one's copy
    // is older than the file when it makes its change.
    struct Case {
        const char* name;
        std::function<Result<void>(LibraryRegistry&, const LibraryEntry& work)> run;
        std::function<void(const LibraryRegistry&, const LibraryEntry& work)> check;
    };
    // The pointer refers into the vector of the registry passed in, so it holds only while that
    // registry lives and is not changed.
    auto named = [](const LibraryRegistry& reg, std::string_view name) -> const LibraryEntry* {
        for (const auto& e : reg.libraries) {
            if (e.name == name) return &e;
        }
        return nullptr;
    };
    const Case cases[] = {
        {"create",
         [](LibraryRegistry& reg, const LibraryEntry&) -> Result<void> {
             TRY(create_library(reg, "Office"));
             return {};
         },
         [&](const LibraryRegistry& reg, const LibraryEntry&) { EXPECT_NE(named(reg, "Office"), nullptr); }},
        {"rename", [](LibraryRegistry& reg, const LibraryEntry& work) { return rename_library(reg, work.id, "Office"); },
         [&](const LibraryRegistry& reg, const LibraryEntry&) { EXPECT_NE(named(reg, "Office"), nullptr); }},
        {"mark last used", [](LibraryRegistry& reg, const LibraryEntry& work) { return reg.set_last_used(work.id); },
         [](const LibraryRegistry& reg, const LibraryEntry& work) { EXPECT_EQ(reg.last_used, work.id); }},
        {"bind", [](LibraryRegistry& reg, const LibraryEntry& work) { return reg.set_server_library_id(work.id, "acct-9"); },
         [&](const LibraryRegistry& reg, const LibraryEntry&) {
             EXPECT_EQ(named(reg, "Work")->server_library_id, std::optional<std::string>("acct-9"));
         }},
        {"open an account library",
         [](LibraryRegistry& reg, const LibraryEntry&) -> Result<void> {
             TRY(open_server_library(reg, {"acct-1", "Family"}));
             return {};
         },
         [&](const LibraryRegistry& reg, const LibraryEntry&) {
             ASSERT_NE(named(reg, "Family"), nullptr);
             EXPECT_EQ(named(reg, "Family")->server_library_id, std::optional<std::string>("acct-1"));
         }},
        {"remove", [](LibraryRegistry& reg, const LibraryEntry& work) { return remove_library(reg, work.id, "Work", nullptr); },
         [&](const LibraryRegistry& reg, const LibraryEntry&) { EXPECT_EQ(named(reg, "Work"), nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto window = *load_registry(dir / "orbelwick.sqlite");
        const auto work = *create_library(window, "Work");
        // Taken after Work but before Home, so it can act on Work and knows nothing of Home, which
        // exists only in the window's copy and the file.
        auto stale = window;
        ASSERT_TRUE(create_library(window, "Home"));

        auto changed = c.run(stale, work);
        ASSERT_TRUE(changed) << changed.error().full();
        const auto file = *load_registry(dir / "orbelwick.sqlite");
        EXPECT_NE(named(file, "Home"), nullptr) << "the other holder's library stays in the file";
        // A change is applied to what the file holds now, and the result replaces the caller's
        // copy. Saving the stale copy directly would have dropped Home.
        EXPECT_NE(named(stale, "Home"), nullptr) << "and the changed copy takes it up";
        // The same check runs on the file and on the copy, so neither can have the change without
        // the other.
        c.check(file, work);
        c.check(stale, work);
        expect_same_registry(stale, file);
    }
    // A change that the file as it is now refuses is refused: a name taken meanwhile.
    TempDir dir;
    auto window = *load_registry(dir / "orbelwick.sqlite");
    // This copy predates Home, so its own list shows the name as free; only the reread of the file
    // can reveal the clash.
    auto stale = window;
    const auto home = create_library(window, "Home");
    ASSERT_TRUE(home);
    auto clash = create_library(stale, "home");
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().full(), "a library named home already exists on this device");
    EXPECT_EQ(names_in(dir / "libraries"), library_files(home->id)) << "the refused library's database is gone again";
}

TEST(Libraries, ACreateThatCannotWriteItsDatabaseLeavesNoFile) {
    TempDir dir;
    auto r = *load_registry(dir / "orbelwick.sqlite");
    const auto before = r;
    // Starts as a failure with its own message, so a create that did not run cannot be mistaken
    // for the expected error.
    Result<LibraryEntry> created = base::fail("not run");
    {
        // With a limit of 0 no file can receive a byte, so the create fails at its database,
        // before the registry is reached.
        test_support::FileSizeLimit full_disk(0);
        created = create_library(r, "Work");
    }
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), "create library file");
    expect_same_registry(r, before);
    // Listing would throw if the folder were missing, so this also requires that the libraries
    // folder itself stays.
    EXPECT_TRUE(names_in(dir / "libraries").empty());
}

// Two entries may reach one database by paths that differ as text. Removing one entry must then
// drop only the entry, as the files still serve the other.
TEST(Libraries, RemovalKeepsADatabaseThatAnotherEntryNames) {
    struct Case {
        const char* name;
        std::function<fs::path(const TempDir&, const fs::path&)> alias; // another spelling of the database
    };
    // The same path spelled with a dot is no case here: the reader refuses a registry that lists
    // it twice.
    const Case cases[] = {
        {"through a linked folder",
         [](const TempDir& dir, const fs::path& db) {
             // Both spellings resolve to the same file, but only the filesystem can tell, so the
             // registry reader lets them through and the removal has to notice.
             fs::create_directory_symlink(db.parent_path(), dir / "linked");
             return dir / "linked" / db.filename();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto r = *load_registry(dir / "orbelwick.sqlite");
        auto work = *create_library(r, "Work");
        LibraryEntry alias{base::uuid::v4(), "Alias", c.alias(dir, work.path), {}, {}, {}, {}};
        change(r, [&](LibraryRegistry& now) { now.libraries.push_back(alias); });
        bool token_deleted = false;
        // The typed "alias" confirms "Alias", so confirmation ignores case. The callback is what
        // would delete the token, and it must not run here.
        auto removed = remove_library(r, alias.id, "alias", [&](const fs::path&) -> Result<void> {
            token_deleted = true;
            return {};
        });
        ASSERT_TRUE(removed) << removed.error().full();
        EXPECT_TRUE(fs::exists(work.path));
        EXPECT_FALSE(token_deleted) << "the device token belongs to the database too";
        EXPECT_TRUE(fs::exists(work.path.string() + ".lock")) << "so does its lock";
        // Personal and Work remain; the entry itself is gone even though its files stay.
        EXPECT_EQ(r.libraries.size(), 2u);
        auto s = Store::open(work.path);
        ASSERT_TRUE(s) << s.error().full();
    }
}

TEST(Libraries, RemoveChecksThenDeletesFiles) {
    TempDir dir;
    auto r = *load_registry(dir / "orbelwick.sqlite");
    const std::string primary = r.libraries[0].id;
    // The typed name is right once trimmed and case is ignored, so the refusal can only come from
    // this being the sole library.
    auto last = remove_library(r, primary, " personal ", nullptr);
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error().full(), "the last library cannot be removed");
    auto work = *create_library(r, "Work");
    struct Case {
        std::string id;
        std::string typed;
        std::string error;
    };
    // With a second library present the last-library rule no longer applies, and the primary is
    // refused on its own ground. Each row is correct except for the one thing its message names.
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
    // While the library is open somewhere (another process, or a worker of this one still writing
    // into it), its lock is held: nothing may be deleted under it, its lock files neither.
    const fs::path lock_file = work.path.string() + ".lock";
    const fs::path owner_file = work.path.string() + ".lock.owner";
    // Two ways to hold the same lock: taking it directly, and through the shared hold that stores
    // use. Both are wrapped as shared_ptr<void> so one loop can treat them alike.
    const std::function<std::shared_ptr<void>()> holders[] = {
        [&] { return std::make_shared<LibraryLock>(*lock_library(work.path, "orbelwick-desktop")); },
        [&] { return std::shared_ptr<void>(*hold_library(work.path, "orbelwick-desktop", {.create = false})); },
    };
    for (const auto& hold : holders) {
        // Must live until the end of the iteration: dropping it frees the lock, and the removal
        // would go through.
        auto held = hold();
        auto busy = remove_library(r, work.id, "work", nullptr);
        ASSERT_FALSE(busy);
        // Looks for the lock error by its type anywhere in the error, so callers can react to a
        // busy library without matching text.
        EXPECT_NE(busy.error().find<LibraryLockError>(), nullptr);
        EXPECT_TRUE(fs::exists(work.path));
        EXPECT_TRUE(fs::exists(lock_file));
        EXPECT_TRUE(fs::exists(owner_file));
        EXPECT_EQ(r.libraries.size(), 2u);
    }
    // Makes the library about to vanish the last used one, so that the removal also has to hand
    // that mark back to the primary.
    ASSERT_TRUE(r.set_last_used(work.id));
    fs::path token_deleted;
    auto removed = remove_library(r, work.id, "work", [&](const fs::path& p) -> Result<void> {
        token_deleted = p;
        return {};
    });
    ASSERT_TRUE(removed) << removed.error().full();
    // The callback receives the database path, which is how a caller knows whose token to delete.
    EXPECT_EQ(token_deleted, work.path);
    EXPECT_FALSE(fs::exists(work.path));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(lock_file));
    EXPECT_FALSE(fs::exists(owner_file));
    EXPECT_EQ(r.last_used, primary);
    EXPECT_EQ(load_registry(dir / "orbelwick.sqlite")->libraries.size(), 1u);
}

// The descriptors of this process open on the file once at `path`, removed since.
int descriptors_on_removed(const fs::path& path) {
    int found = 0;
    // On Linux each entry here is a link to what the descriptor has open, and the link of a
    // removed file reads as its former path with " (deleted)" added.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The error code form is used because a descriptor may close between listing and reading
        // its link; such an entry is skipped rather than throwing.
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.string() == path.string() + " (deleted)") ++found;
    }
    return found;
}

// A damaged library removed while its content's digest is read: the record does not come back
// beside the removed path once the read ends, and the removed file is let go, its space freed now
// rather than when the program ends.
TEST(Libraries, ARemovedDamagedLibraryGetsNoRecordBackAndIsLetGo) {
    TempDir dir;
    auto r = *load_registry(dir / "orbelwick.sqlite");
    auto work = *create_library(r, "Work");
    {
        auto s = *Store::open(work.path);
        ASSERT_TRUE(db::with_immediate(s.db(), [&]() -> Result<void> {
            TRY(s.db().exec("CREATE TABLE t (n INTEGER PRIMARY KEY, body TEXT)"));
            // 400 rows of 900 characters give about 360,000 bytes, so the 16 KiB overwritten in
            // the middle lands well inside the table's data rather than in the file's header.
            for (int i = 0; i < 400; ++i) TRY(s.db().execute("INSERT INTO t (body) VALUES (?1)", std::string(900, 'a' + i % 26)));
            return {};
        }));
    }
    test_support::scribble_over_middle(work.path, 16 * 1024);
    const fs::path record = db::record_path(work.path);
    // Has to be taken before the removal, as canonical() needs the file to exist. /proc shows
    // resolved paths, so a temporary folder reached through a link would not match otherwise.
    const fs::path canonical = fs::canonical(work.path);
    // Set up before the store is opened, because the query below finds the damage and so starts
    // the measuring that is to be held.
    test_support::HeldMeasuring measuring(work.path);
    {
        auto s = *Store::open(work.path);
        // Summing the lengths visits every row, so the read is bound to meet the damaged pages.
        ASSERT_FALSE(s.db().query_one<std::int64_t>("SELECT sum(length(body)) FROM t"));
        ASSERT_TRUE(db::damage_of(s.db()));
    }
    ASSERT_TRUE(measuring.wait_held(std::chrono::seconds(60)));
    // The record exists before the removal, so its absence afterwards is the removal's doing.
    ASSERT_TRUE(fs::exists(record));

    auto removed = remove_library(r, work.id, "Work", nullptr);
    ASSERT_TRUE(removed) << removed.error().full();
    EXPECT_FALSE(fs::exists(record));
    measuring.release();
    // The checks below mean something only once the digest has finished; looking earlier would
    // pass even if the record were about to be written again.
    ASSERT_TRUE(measuring.wait_done(std::chrono::seconds(60)));
    EXPECT_FALSE(fs::exists(record)) << "written again beside the removed library";
    EXPECT_EQ(descriptors_on_removed(canonical), 0) << "the removed file is still open";
}

// The registry is written before anything is deleted, so a failed write leaves the database,
// media, artwork and token all in place. The reverse order would leave a listed library without
// its files.
TEST(Libraries, ARemovalWhoseRegistryWriteFailsKeepsTheLibraryWhole) {
    TempDir dir;
    auto r = *load_registry(dir / "orbelwick.sqlite");
    auto work = *create_library(r, "Work");
    {
        auto s = *Store::open(work.path);
        ASSERT_TRUE(s.db().exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('s', 'https://f', 'T')"));
    }
    const fs::path folder = dir / "libraries" / work.id;
    fs::create_directories(folder / "media");
    fs::create_directories(folder / "artwork");
    test_support::write_file(folder / "media" / "x.mp3", "x");
    test_support::write_file(folder / "artwork" / "a.jpg", "a");
    const std::string registry_before = test_support::read_file(dir / "libraries.json");
    const auto before = r;
    bool token_deleted = false;
    Result<void> removed;
    {
        // The registry reads and every check passes; only its new text cannot be written.
        test_support::FileSizeLimit full_disk(64);
        removed = remove_library(r, work.id, "Work", [&](const fs::path&) -> Result<void> {
            token_deleted = true;
            return {};
        });
    }
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().full().find("File too large"), std::string::npos) << removed.error().full();
    expect_same_registry(r, before);
    EXPECT_EQ(test_support::read_file(dir / "libraries.json"), registry_before);
    EXPECT_FALSE(token_deleted);
    EXPECT_TRUE(fs::exists(folder / "media" / "x.mp3"));
    EXPECT_TRUE(fs::exists(folder / "artwork" / "a.jpg"));
    {
        // With creation turned off, a deleted database makes this fail instead of being replaced
        // by an empty one; the stored title then shows that it is the same database.
        auto s = Store::open(work.path, {.create = false});
        ASSERT_TRUE(s) << s.error().full();
        EXPECT_EQ(*s->db().query_one<std::string>("SELECT title FROM subscriptions"), "T");
    }
    // Nothing of the failed attempt stands in the way of the next one, the lock included.
    ASSERT_TRUE(remove_library(r, work.id, "Work", nullptr));
    EXPECT_FALSE(fs::exists(work.path));
    EXPECT_FALSE(fs::exists(folder));
}

// Folder names are built from ids, and the registry file can hold any text as an id. Only ids
// shaped like a UUID may become part of a path.
TEST(Libraries, IdsThatAreNoUuidNeverNameFolders) {
    TempDir dir;
    auto r = *load_registry(dir / "orbelwick.sqlite");
    fs::create_directories(dir / "keep");
    test_support::write_file(dir / "keep" / "precious", "x");
    // Joined to the libraries folder, this id would lead up and into the sibling folder "keep".
    // The database odd.sqlite is not created, so its entry is also removed without a file behind
    // it.
    LibraryEntry odd{"../keep", "Odd", dir / "odd.sqlite", {}, {}, {}, {}};
    change(r, [&](LibraryRegistry& now) { now.libraries.push_back(odd); });
    EXPECT_FALSE(media_dir_for(r, odd));
    ASSERT_TRUE(remove_library(r, "../keep", "odd", nullptr));
    // The entry can still be removed, but the folder its id points at is left with its contents.
    EXPECT_TRUE(fs::exists(dir / "keep" / "precious"));
}

} // namespace
