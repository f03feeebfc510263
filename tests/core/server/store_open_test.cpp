/*
 * Checks what opening the store does to the file it finds: it creates the schema, turns on WAL,
 * adds a column to an old session table, drops messages beyond the bounds, narrows file modes and
 * names the step that failed. Many tests prepare the file through a raw connection, or through an
 * earlier store that its block closes, then open the store and look at the result from outside.
 * Tests that begin with the raw connection make the parent directory first, which the store would
 * otherwise create.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/server/message_retention.h"
#include "tests/core/server/store_fixture.h"

namespace pelmaris::server::store::testing {
namespace {

using pelmaris::testing::mode_of;
using ::testing::ElementsAre;
using ::testing::StartsWith;

std::vector<std::string> column_names(RawDatabase& db, const std::string& table) {
    std::vector<std::string> names;
    // Column 1 of table_info is the name, and the rows come in the order of the table's columns. A
    // table that does not exist gives an empty list.
    for (const Row& row : db.query("PRAGMA table_info(" + table + ")")) names.push_back(*row[1]);
    return names;
}

TEST_F(StoreTest, OpenCreatesTheSchema) {
    Store store = open_store();
    RawDatabase db = raw();
    EXPECT_THAT(column_names(db, "messages"),
                ElementsAre("id", "channel_id", "sender_id", "content", "saved_at"));
    EXPECT_THAT(column_names(db, "oturumlar"),
                ElementsAre("sunucu", "user_id", "username", "token", "refresh_token", "server_id",
                            "channel_id"));
    EXPECT_THAT(column_names(db, "session"),
                ElementsAre("id", "user_id", "username", "token", "server_id", "channel_id",
                            "refresh_token"));
    EXPECT_EQ(db.single("SELECT sql FROM sqlite_master WHERE name = 'messages_channel'"),
              "CREATE INDEX messages_channel ON messages (channel_id, saved_at)");
    EXPECT_EQ(db.single("PRAGMA journal_mode"), "wal");

    // The constraints hold: the database, not the core, dates a message, and a session needs a
    // server and the legacy table one row at most.
    db.exec(
        "INSERT INTO messages (id, channel_id, sender_id, content) VALUES ('m', 'c', 'u', 'x')");
    EXPECT_GT(std::stoll(db.single("SELECT saved_at FROM messages WHERE id = 'm'")), 1700000000);
    EXPECT_TRUE(
        db.query("INSERT INTO oturumlar VALUES ('', 'u', 'n', 't', 'r', 's', 'c')").empty());
    // An INSERT returns no rows whether it is accepted or refused; the count shows that the empty
    // server name was refused.
    EXPECT_EQ(db.single("SELECT COUNT(*) FROM oturumlar"), "0");
    EXPECT_TRUE(
        db.query("INSERT INTO session (id, user_id, username, token, server_id, channel_id) "
                 "VALUES (2, 'u', 'n', 't', 's', 'c')")
            .empty());
    EXPECT_EQ(db.single("SELECT COUNT(*) FROM session"), "0");
}

TEST_F(StoreTest, OpeningAgainKeepsEverything) {
    {
        Store store = open_store();
        ASSERT_TRUE(run(store.save_session(session_for("https://a.example"))).ok());
        ASSERT_TRUE(run(store.save_message(message("1"))).ok());
    }
    Store store = open_store();
    auto loaded = run(store.load_session("https://a.example"));
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, session_for("https://a.example"));
    EXPECT_EQ(*run(store.count_messages()), 1u);
}

// An earlier build kept every message: opening such a file drops what is beyond the bound (rows
// longer than the server allows, all but each channel's newest rows) and gives the room back.
TEST_F(StoreTest, OpenDropsWhatAnEarlierBuildKeptBeyondTheBound) {
    const std::size_t kept = kKeptMessagesPerChannel;
    { Store store = open_store(); }
    {
        RawDatabase db = raw();
        // The bound is kept by a trigger, and the number in its name is the bound less one (199
        // for a bound of 200). Left in place, it would drop rows while the loop below inserts
        // them.
        db.exec(fmt::format("DROP TRIGGER messages_keep_newest_{}", kept - 1));
        db.exec("BEGIN");
        for (std::size_t i = 0; i < kept + 50; ++i) {
            db.exec(
                fmt::format("INSERT INTO messages (id, channel_id, sender_id, content, saved_at) "
                            "VALUES ('m{:03}', 'c1', 'u1', 'x', {})",
                            i, 1700000000 + i));
        }
        db.exec(
            "INSERT INTO messages (id, channel_id, sender_id, content) "
            "VALUES ('o1', 'c2', 'u1', 'y')");
        // One row sits exactly at the length limit and one is a character above it. The hex of
        // 4194304 zero bytes is 8388608 characters, which makes the file large. The last row is
        // 20000 NULs: SQLite's length() stops at the first NUL and gives 0, so a check by length()
        // alone would let it stay.
        db.exec(
            fmt::format("INSERT INTO messages (id, channel_id, sender_id, content) VALUES "
                        "('at-limit', 'c3', 'u1', '{}'), ('long', 'c3', 'u1', '{}'), "
                        "('huge', 'c3', 'u1', hex(zeroblob(4194304))), "
                        "('nul-first', 'c3', 'u1', CAST(zeroblob(20000) AS TEXT))",
                        std::string(kServerMessageLengthLimit, 'a'),
                        std::string(kServerMessageLengthLimit + 1, 'a')));
        db.exec("COMMIT");
    }
    // In WAL mode data may lie in the main file or still in the -wal file, so both count; a
    // missing one adds nothing.
    const auto file_size = [&] {
        std::uintmax_t total = 0;
        for (const char* suffix : {"", "-wal"}) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(path.string() + suffix, ec);
            if (!ec) total += size;
        }
        return total;
    };
    ASSERT_GT(file_size(), 8u << 20);

    Store store = open_store();
    // The rows left are the newest of c1, plus o1 and at-limit. Of c1 the rows m000 to m049 go,
    // since 50 more than the bound were stored.
    EXPECT_EQ(run(store.count_messages()).value(), kept + 2);
    const auto c1 = run(store.recent_messages("c1", 4294967295u)).value();
    ASSERT_EQ(c1.size(), kept);
    EXPECT_EQ(c1.front().id, "m050");
    EXPECT_EQ(c1.back().id, fmt::format("m{:03}", kept + 49));
    EXPECT_EQ(run(store.recent_messages("c2", 10)).value().size(), 1u);
    const auto c3 = run(store.recent_messages("c3", 10)).value();
    ASSERT_EQ(c3.size(), 1u);
    EXPECT_EQ(c3[0].id, "at-limit");
    // Deleting rows leaves free pages in an SQLite file. To come from over 8 MiB to under 1 MiB,
    // the open must also shrink the file and its WAL, with the store still in use.
    EXPECT_LT(file_size(), 1u << 20);

    // From now on the bound holds as messages come.
    ASSERT_TRUE(run(store.save_message(message("m999"))).ok());
    // The trigger dropped above must be back after opening, or this would be kept + 1.
    EXPECT_EQ(run(store.recent_messages("c1", 4294967295u)).value().size(), kept);
}

TEST_F(StoreTest, OpenMigratesTheLegacySessionTableOfAnEarlierBuild) {
    std::filesystem::create_directories(path.parent_path());
    {
        RawDatabase db = raw();
        db.exec(
            "CREATE TABLE session (id INTEGER PRIMARY KEY CHECK (id = 1), user_id TEXT NOT NULL, "
            "username TEXT NOT NULL, token TEXT NOT NULL, server_id TEXT NOT NULL, "
            "channel_id TEXT NOT NULL)");
        db.exec("INSERT INTO session VALUES (1, 'u', 'n', 't', 's', 'c')");
    }
    { Store store = open_store(); }
    RawDatabase db = raw();
    EXPECT_EQ(column_names(db, "session").back(), "refresh_token");
    const auto rows = db.query("SELECT * FROM session");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][6], std::optional<std::string>(""));
    // Nothing is copied into the new table.
    EXPECT_EQ(db.single("SELECT COUNT(*) FROM oturumlar"), "0");
    // The text of the whole schema is compared, so a second opening may not add the column or
    // anything else again.
    const std::string schema = db.single("SELECT group_concat(sql, ';') FROM sqlite_master");

    { Store again = open_store(); }
    EXPECT_EQ(db.single("SELECT group_concat(sql, ';') FROM sqlite_master"), schema);
}

TEST_F(StoreTest, DatabaseFilesAndNewDirectoriesArePrivate) {
    // With a mask of 0 the process takes no bits away, so the modes seen below come from the store
    // itself. A mask such as 077 would hide a missing restriction.
    const mode_t old_mask = ::umask(0);
    Store store = open_store();
    ::umask(old_mask);
    ASSERT_TRUE(run(store.save_message(message("1"))).ok());
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    // The journal files written in WAL mode carry the database file's mode.
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::filesystem::path journal = path.string() + suffix;
        ASSERT_TRUE(std::filesystem::exists(journal)) << journal;
        EXPECT_EQ(mode_of(journal), 0600u) << journal;
    }
}

TEST_F(StoreTest, FilesOfAnOlderBuildAreNarrowed) {
    {
        // The first store stays open here: SQLite removes the -wal file when the last connection
        // closes, and then there would be no old one to narrow.
        Store store = open_store();
        ASSERT_TRUE(run(store.save_message(message("1"))).ok());
        std::filesystem::permissions(path, std::filesystem::perms(0644));
        std::filesystem::permissions(path.string() + "-wal", std::filesystem::perms(0644));
        Store again = open_store();
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_EQ(mode_of(path.string() + "-wal"), 0600u);
    }
    // An existing parent directory is not ours to change.
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms(0755));
    Store store = open_store();
    EXPECT_EQ(mode_of(path.parent_path()), 0755u);
}

TEST_F(StoreTest, OpenFailuresNameTheirStep) {
    std::filesystem::create_directories(temp / "dir");
    std::ofstream(temp / "file") << "x";
    std::ofstream(temp / "garbage.sqlite3") << std::string(4096, 'g');

    struct Case {
        std::filesystem::path path;
        std::string expected_start;
    };
    // The directory under a regular file cannot be made. Passed as a C string, the path with a NUL
    // would be cut short and name another file. The garbage file does open, because SQLite reads
    // the header later; setting WAL is the step that meets it.
    const Case cases[] = {
        {temp / "file" / "core.sqlite3", "veri dizini olusturulamadi: "},
        {temp / "dir", "veritabani acilamadi: "},
        {std::filesystem::path(std::string((temp / "nul").string()) + std::string("\0x", 2)),
         "veritabani acilamadi: yol NUL karakteri iceriyor"},
        {temp / "bad-\xff\xfe.sqlite3", "veritabani acilamadi: yol gecerli Unicode metni degil"},
        {temp / "garbage.sqlite3", "WAL acilamadi: file is not a database"},
    };
    for (const Case& c : cases) {
        auto opened = Store::open(c.path, key);
        ASSERT_FALSE(opened.ok()) << c.path;
        EXPECT_THAT(opened.error(), StartsWith(c.expected_start)) << c.path;
    }
    EXPECT_FALSE(std::filesystem::exists(temp / "bad-\xff\xfe.sqlite3"));
}

TEST_F(StoreTest, SchemaFailureIsReportedAndTheFileLeftUsable) {
    std::filesystem::create_directories(path.parent_path());
    {
        // A view where the cache table belongs: the schema script cannot create its index.
        RawDatabase db = raw();
        db.exec("CREATE VIEW messages AS SELECT 1 AS id");
    }
    auto opened = Store::open(path, key);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "sema kurulamadi: views may not be indexed");
    // The failed open closed its connection: the file is not held locked.
    RawDatabase db = raw();
    // Dropping the view needs the write lock, so it would fail if the failed open still held the
    // file.
    db.exec("DROP VIEW messages");
    EXPECT_TRUE(Store::open(path, key).ok());
}

TEST_F(StoreTest, SessionsTableReplacedByHandGivesStatementFailures) {
    std::filesystem::create_directories(path.parent_path());
    {
        RawDatabase db = raw();
        db.exec("CREATE VIEW oturumlar AS SELECT 1 AS sunucu");
    }
    // CREATE TABLE IF NOT EXISTS accepts the view; the statements on it then fail.
    Store store = open_store();
    // Saving to the view is an error that the caller sees, while the load below is ok and empty,
    // as if no session had been saved.
    auto saved = run(store.save_session(session_for("https://a.example")));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "oturum yazilamadi: cannot modify oturumlar because it is a view");
    auto loaded = run(store.load_session("https://a.example"));
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, std::nullopt);
}

}  // namespace
}  // namespace pelmaris::server::store::testing
