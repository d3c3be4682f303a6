#include "core/store/held_record.hpp"

#include "base/file_io.hpp"
#include "core/store/damaged_files.hpp"
#include "core/store/store.hpp"
#include "support/bad_files.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::string bytes_of(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? test_support::read_file(p) : std::string();
}

std::vector<fs::path> set_aside_in(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".of-damaged-file-") != std::string::npos) found.push_back(entry.path());
    }
    return found;
}

// A library of many pages, and a backup of it.
void library_with_backup(const fs::path& path, const fs::path& backup) {
    {
        auto s = *Store::open(path);
        ASSERT_TRUE(s.db().exec("CREATE TABLE t (n INTEGER PRIMARY KEY, body TEXT)"));
        for (int i = 0; i < 400; ++i)
            ASSERT_TRUE(s.db().execute("INSERT INTO t (body) VALUES (?1)", std::string(900, 'a' + i % 26)));
    }
    fs::copy_file(path, backup);
}

// A run of the program that commits a change into the log, meets the file's damage (its middle
// scribbled over meanwhile) and ends without closing its connection: a forked child, so that
// this process knows nothing of the hold but what the child left on the disk.
void a_run_meets_the_damage(const fs::path& path) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 1;
        if (auto s = Store::open(path)) {
            if (s->db().exec("PRAGMA wal_autocheckpoint = 0; CREATE TABLE after_backup (n INTEGER);"
                             " INSERT INTO after_backup VALUES (1);")) {
                test_support::scribble_over_middle(path, 16 * 1024);
                (void)s->db().query_one<std::int64_t>("SELECT sum(length(body)) FROM t");
                // The record is written again, durably, once the content is measured.
                if (auto held = db::held_file_of(s->db()))
                    code = db::wait_until_measured(*held).digest.empty() ? 3 : 0;
            }
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_FALSE(bytes_of(path.string() + "-wal").empty()) << "the change is in the log alone";
}

// What a user does while the program is closed, and what the next opening of the library makes
// of it.
TEST(HeldRecord, WhatIsKnownOfAHeldFileOutlivesTheProcess) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& path, const fs::path& backup)> meanwhile;
        db::Standing::Kind standing;
    };
    const Case cases[] = {
        {"nothing", [](const auto&, const auto&) {}, db::Standing::Kind::held},
        {"a backup copied over it",
         [](const auto& path, const auto& backup) { fs::copy_file(backup, path, fs::copy_options::overwrite_existing); },
         db::Standing::Kind::unchecked},
        {"a backup renamed into its place", [](const auto& path, const auto& backup) { fs::rename(backup, path); },
         db::Standing::Kind::unchecked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "library.sqlite";
        const fs::path backup = dir / "backup.sqlite";
        library_with_backup(path, backup);
        a_run_meets_the_damage(path);
        const std::string log = bytes_of(path.string() + "-wal");
        ASSERT_FALSE(log.empty());
        auto record = db::read_record(path);
        ASSERT_TRUE(record && *record) << (record ? "no record" : record.error().full());
        EXPECT_EQ((*record)->message, "database disk image is malformed");
        EXPECT_EQ((*record)->file.log, db::log_identity(path)) << "the log written for it is named";
        EXPECT_EQ((*record)->file.digest.size(), 32u);

        c.meanwhile(path, backup);
        const std::string file = bytes_of(path);
        const db::Standing standing = db::standing_of(path);
        EXPECT_EQ(standing.kind, c.standing);
        EXPECT_EQ(standing.message, "database disk image is malformed");

        auto plain = Store::open(path, store::OpenOptions{.create = false});
        ASSERT_FALSE(plain) << "no worker opens it";
        auto shown = Store::open(path, store::OpenOptions{.create = false, .even_if_damaged = true});
        if (c.standing == db::Standing::Kind::held) {
            EXPECT_TRUE(plain.error().has<db::HeldDamaged>()) << plain.error().full();
            ASSERT_TRUE(shown) << shown.error().full();
            EXPECT_EQ(db::damage_of(shown->db()), std::optional<std::string>("database disk image is malformed"));
            EXPECT_FALSE(shown->db().exec("CREATE TABLE v (n INTEGER)"));
            { auto closing = std::move(*shown); }
        } else {
            // Not even the window's: the check reads it first, with the held file's log aside.
            for (const auto* refused : {&plain, &shown}) {
                ASSERT_FALSE(*refused);
                const auto* not_checked = refused->error().find<db::NotChecked>();
                ASSERT_NE(not_checked, nullptr) << refused->error().full();
                ASSERT_TRUE(not_checked->held);
                EXPECT_EQ(not_checked->held->key, (*record)->file.key);
                EXPECT_EQ(not_checked->held->log, (*record)->file.log);
            }
        }
        EXPECT_TRUE(bytes_of(path) == file) << "nothing was written into the file";
        EXPECT_TRUE(bytes_of(path.string() + "-wal") == log) << "nor into the log, nor was it copied over the file";
    }
}

// A new library where the held file was removed: the held file's log goes aside first, since
// SQLite would read it over the new file, and nothing of the hold stands for the new one. So too
// for the empty file that the library's lock makes where its database is missing: no backup, and
// nothing to check, yet only the window's own opening, which makes libraries, takes it for new.
TEST(HeldRecord, ANewLibraryInThePlaceOfARemovedHeldFileReadsNoneOfItsLog) {
    for (const bool empty_file : {false, true}) {
        SCOPED_TRACE(empty_file ? "an empty file in its place" : "no file in its place");
        TempDir dir;
        const fs::path path = dir / "library.sqlite";
        library_with_backup(path, dir / "backup.sqlite");
        a_run_meets_the_damage(path);
        const std::string log = bytes_of(path.string() + "-wal");
        fs::remove(path);
        if (empty_file) {
            test_support::write_file(path, "");
            auto by_a_worker = Store::open(path, store::OpenOptions{.create = false});
            ASSERT_FALSE(by_a_worker);
            EXPECT_TRUE(by_a_worker.error().has<db::NotChecked>()) << by_a_worker.error().full();
        }

        auto fresh = Store::open(path);
        ASSERT_TRUE(fresh) << fresh.error().full();
        EXPECT_EQ(db::damage_of(fresh->db()), std::nullopt);
        EXPECT_FALSE(*fresh->db().query_optional<std::string>("SELECT name FROM sqlite_schema WHERE name = 'after_backup'"));
        EXPECT_TRUE(fresh->db().exec("CREATE TABLE u (n INTEGER)"));
        const auto kept = set_aside_in(dir.path());
        ASSERT_EQ(kept.size(), 2u) << "the log and its index";
        EXPECT_TRUE(bytes_of(kept[0]) == log || bytes_of(kept[1]) == log);
        EXPECT_FALSE(*db::read_record(path));
    }
}

// The record is outside input: anything but a small record of this program's own form is refused
// before it is read whole, and no pipe in its place stalls the opening.
TEST(HeldRecord, IsReadAsOutsideInput) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& record)> place;
        db::Standing::Kind standing;
    };
    auto bad = [](test_support::BadFile kind) {
        return [kind](const fs::path& record) { test_support::place_bad_file(record, kind); };
    };
    auto text = [](std::string body) {
        return [body](const fs::path& record) { test_support::write_file(record, body); };
    };
    const std::string whole = "orbelwick damaged file 1\nfile file:1:2\nsize 3\nmodified 4\nchanged 5\ndigest -\nlog -\nmessage m\n";
    const Case cases[] = {
        {"a FIFO", bad(test_support::BadFile::Fifo), db::Standing::Kind::whole},
        {"a folder", bad(test_support::BadFile::Folder), db::Standing::Kind::whole},
        {"a 100 MiB file", bad(test_support::BadFile::Huge), db::Standing::Kind::unchecked},
        {"random bytes", bad(test_support::BadFile::RandomBytes), db::Standing::Kind::unchecked},
        {"cut short", text(whole.substr(0, whole.size() - 5)), db::Standing::Kind::unchecked},
        {"a line missing", text(whole.substr(0, whole.find("log -"))), db::Standing::Kind::unchecked},
        {"a number that is not one", text(fmt::format("{}size 3x\n", whole.substr(0, whole.find("size")))),
         db::Standing::Kind::unchecked},
        {"whole, of another file", text(whole), db::Standing::Kind::unchecked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "library.sqlite";
        { ASSERT_TRUE(Store::open(path)); }
        c.place(db::record_path(path));
        const db::Standing standing = db::standing_of(path);
        EXPECT_EQ(standing.kind, c.standing) << standing.message;
        if (c.standing == db::Standing::Kind::unchecked) {
            auto refused = Store::open(path);
            ASSERT_FALSE(refused);
            EXPECT_TRUE(refused.error().has<db::NotChecked>()) << refused.error().full();
        } else {
            EXPECT_TRUE(Store::open(path));
        }
    }
}

// What the record keeps of a hold, and SQLite's message as one line of bounded length.
TEST(HeldRecord, KeepsTheHeldFileItsLogAndItsMessage) {
    TempDir dir;
    const fs::path path = dir / "library.sqlite";
    const db::HeldRecord written{
        db::HeldFile{"file:64769:1234", 409600, 1766870000123456789, 1766870000987654321,
                     "0123456789abcdef0123456789abcdef", db::LogIdentity{"file:64769:1235", 3141592653u, 27182818u}},
        "row 7 missing from index\nepisodes_by_feed\x01" + std::string(5000, 'x')};
    ASSERT_TRUE(db::write_record(path, written, true));
    auto read = db::read_record(path);
    ASSERT_TRUE(read && *read) << (read ? "none" : read.error().full());
    const db::HeldRecord& back = **read;
    EXPECT_EQ(back.file.key, written.file.key);
    EXPECT_EQ(back.file.size, written.file.size);
    EXPECT_EQ(back.file.modified_ns, written.file.modified_ns);
    EXPECT_EQ(back.file.changed_ns, written.file.changed_ns);
    EXPECT_EQ(back.file.digest, written.file.digest);
    EXPECT_EQ(back.file.log, written.file.log);
    EXPECT_TRUE(back.message.starts_with("row 7 missing from index episodes_by_feed ")) << back.message;
    EXPECT_LE(back.message.size(), 2000u);

    db::HeldRecord without_log = written;
    without_log.file.log.reset();
    without_log.file.digest.clear();
    ASSERT_TRUE(db::write_record(path, without_log, false));
    read = db::read_record(path);
    ASSERT_TRUE(read && *read);
    EXPECT_FALSE((*read)->file.log);
    EXPECT_TRUE((*read)->file.digest.empty());

    ASSERT_TRUE(db::remove_record(path));
    read = db::read_record(path);
    ASSERT_TRUE(read);
    EXPECT_FALSE(*read);
}

// A second program learns a hold from the first's record as it opens the library (its libraries
// panel reads every library): once the first finds the file whole and removes the record, the
// second opens it too. Two processes: the second forked before the first holds anything, so that
// it knows of the hold only what the record says.
TEST(HeldRecord, AHoldLearntFromAnotherProcesssRecordLastsAsLongAsTheRecord) {
    TempDir dir;
    const fs::path path = dir / "library.sqlite";
    { ASSERT_TRUE(Store::open(path)); }
    int to_second[2];
    int to_first[2];
    ASSERT_EQ(::pipe(to_second), 0);
    ASSERT_EQ(::pipe(to_first), 0);
    auto tell = [](int fd) { return ::write(fd, "x", 1) == 1; };
    auto hear = [](int fd) {
        char c = 0;
        return ::read(fd, &c, 1) == 1;
    };
    const pid_t second = ::fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        // Only this side's ends: a test that ends early ends the second program's wait.
        ::close(to_second[1]);
        ::close(to_first[0]);
        int code = 0;
        if (!hear(to_second[0])) ::_exit(10);
        auto refused = Store::open(path, store::OpenOptions{.create = false});
        if (refused || !refused.error().has<db::HeldDamaged>()) code = 11;
        if (!tell(to_first[1]) || !hear(to_second[0])) ::_exit(12);
        auto opened = Store::open(path, store::OpenOptions{.create = false});
        if (!opened) {
            code = 13;
        } else if (!opened->db().exec("CREATE TABLE written_by_the_second (n INTEGER)")) {
            code = 14;
        }
        ::_exit(code);
    }
    base::file_io::Fd to_the_second(to_second[1]);
    base::file_io::Fd from_the_second(to_first[0]);
    ::close(to_second[0]);
    ::close(to_first[1]);
    // The first program: a check finds the file not whole, then whole.
    auto first = Store::open(path, store::OpenOptions{.create = false});
    ASSERT_TRUE(first) << first.error().full();
    db::hold_damage(first->db(), "row 3 missing from index");
    const auto held = db::held_file_of(first->db());
    ASSERT_TRUE(held);
    (void)db::wait_until_measured(*held);
    ASSERT_TRUE(*db::read_record(path));
    ASSERT_TRUE(tell(to_the_second.get()));
    ASSERT_TRUE(hear(from_the_second.get()));
    db::clear_damage(first->db());
    EXPECT_FALSE(*db::read_record(path));
    ASSERT_TRUE(tell(to_the_second.get()));
    int status = 0;
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11: not refused while the record stood; 13: refused once it was gone";
    EXPECT_TRUE(*first->db().query_optional<std::string>("SELECT name FROM sqlite_schema WHERE name = 'written_by_the_second'"));
}

} // namespace
