/*
 * Checks how login sessions are kept in the oturumlar table: one row per exact server URL, with
 * both tokens sealed before they reach the disk. Most tests save through a store and load the
 * session back, while a second, raw connection to the same file inspects the stored columns or
 * plants rows the store would not write itself. A row that cannot be read counts as no saved
 * session and not as an error, so the tests check ok() apart from the optional inside the result.
 * Stores opened with different keys on the same file show which key seals and which ones can still
 * read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/platform/token_protection.h"
#include "tests/core/server/store_fixture.h"

namespace pelmaris::server::store::testing {
namespace {

using ::testing::StartsWith;

TEST_F(StoreTest, NoSavedSessionForAnUnknownServer) {
    Store store = open_store();
    auto loaded = run(store.load_session("https://a.example"));
    // Finding nothing is a success that holds an empty optional; an error result is kept for
    // operations that fail.
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, std::nullopt);
    EXPECT_EQ(run(store.count_sessions()).value(), false);
}

TEST_F(StoreTest, SavedSessionsAreKeyedByTheExactBaseUrl) {
    Store store = open_store();
    // The addresses differ only in a trailing slash, the scheme, letter case or a leading space.
    // Any trimming or normalising of the key would merge some of them and lower the count below 5.
    const char* urls[] = {"https://a.example", "https://a.example/", "http://a.example",
                          "https://A.example", " https://a.example"};
    // The index goes into each session's contents, so a row returned for the wrong URL would not
    // compare equal.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(run(store.save_session(session_for(urls[i], std::to_string(i)))).ok());
    }
    EXPECT_EQ(raw().single("SELECT COUNT(*) FROM oturumlar"), "5");
    for (int i = 0; i < 5; ++i) {
        auto loaded = run(store.load_session(urls[i]));
        ASSERT_TRUE(loaded.ok());
        EXPECT_EQ(*loaded, session_for(urls[i], std::to_string(i))) << urls[i];
    }
    // Five rows still compare equal to true, so the value tells whether any session exists and not
    // how many there are.
    EXPECT_EQ(run(store.count_sessions()).value(), true);
}

TEST_F(StoreTest, SavingAgainReplacesTheRowOfThatServer) {
    Store store = open_store();
    ASSERT_TRUE(run(store.save_session(session_for("https://a.example", "1"))).ok());
    ASSERT_TRUE(run(store.save_session(session_for("https://b.example", "b"))).ok());
    // The second session has empty ids where the first had its own. They must overwrite the old
    // values, so a save replaces the whole row and does not merge fields.
    SavedSession second = session_for("https://a.example", "2");
    second.server_id = "";
    second.channel_id = "";
    ASSERT_TRUE(run(store.save_session(second)).ok());

    EXPECT_EQ(raw().single("SELECT COUNT(*) FROM oturumlar WHERE sunucu = 'https://a.example'"),
              "1");
    EXPECT_EQ(run(store.load_session("https://a.example")).value(), second);
    EXPECT_EQ(run(store.load_session("https://b.example")).value(),
              session_for("https://b.example", "b"));
}

TEST_F(StoreTest, EmptyServerIsRefusedWithoutTouchingTheDatabase) {
    Store store = open_store();
    auto saved = run(store.save_session(session_for("")));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "oturumun sunucusu bos olamaz");
    // The refusal leaves no row behind, which the raw connection confirms without relying on the
    // store's own count.
    EXPECT_EQ(raw().single("SELECT COUNT(*) FROM oturumlar"), "0");
    EXPECT_EQ(run(store.count_sessions()).value(), false);
}

TEST_F(StoreTest, DeletingASessionRemovesOnlyThatServer) {
    Store store = open_store();
    ASSERT_TRUE(run(store.save_session(session_for("https://a.example"))).ok());
    ASSERT_TRUE(run(store.save_session(session_for("https://b.example"))).ok());
    ASSERT_TRUE(run(store.delete_session("https://a.example")).ok());
    EXPECT_EQ(run(store.load_session("https://a.example")).value(), std::nullopt);
    EXPECT_NE(run(store.load_session("https://b.example")).value(), std::nullopt);
    // A missing row is no error.
    EXPECT_TRUE(run(store.delete_session("https://a.example")).ok());
    // An empty server is refused on saving but accepted here, where it simply matches no row.
    EXPECT_TRUE(run(store.delete_session("")).ok());
    ASSERT_TRUE(run(store.delete_session("https://b.example")).ok());
    EXPECT_EQ(run(store.count_sessions()).value(), false);
}

TEST_F(StoreTest, TokensAreSealedAtRest) {
    Store store = open_store();
    const SavedSession session = session_for("https://a.example", "x");
    ASSERT_TRUE(run(store.save_session(session)).ok());
    {
        // Nothing in the file's rows gives the tokens away.
        const auto rows = raw().query("SELECT * FROM oturumlar");
        ASSERT_EQ(rows.size(), 1u);
        for (const auto& column : rows[0]) {
            ASSERT_TRUE(column);
            EXPECT_EQ(column->find(session.token), std::string::npos);
            EXPECT_EQ(column->find(session.refresh_token), std::string::npos);
            EXPECT_EQ(column->find("token-x"), std::string::npos);
        }
        EXPECT_THAT(*rows[0][3], StartsWith("$pelmaris$v1$"));
        EXPECT_THAT(*rows[0][4], StartsWith("$pelmaris$v1$"));
        // The prefix alone would not prove much. Opening the value with the fixture's key shows
        // that it really holds the token.
        EXPECT_EQ(platform::unprotect_token(key, *rows[0][3]), session.token);
        EXPECT_EQ(platform::unprotect_token(key, *rows[0][4]), session.refresh_token);
    }
    // Nor do the raw pages of the database and its write-ahead log.
    std::string bytes;
    // The store is still open, so the newest pages may so far be only in the write-ahead log. Both
    // files are read as one run of bytes.
    for (const char* suffix : {"", "-wal"}) {
        std::ifstream file(path.string() + suffix, std::ios::binary);
        bytes.append(std::istreambuf_iterator<char>(file), {});
    }
    // The URL is stored in plain form, so finding it proves that the bytes read do contain the
    // row. Without this, the two checks below would also pass on an empty read.
    EXPECT_NE(bytes.find("https://a.example"), std::string::npos);
    EXPECT_EQ(bytes.find(session.token), std::string::npos);
    EXPECT_EQ(bytes.find(session.refresh_token), std::string::npos);
}

TEST_F(StoreTest, PlainTokensOfAnOlderRowAreReadAndSealedOnTheNextSave) {
    Store store = open_store();
    // Inserting through the raw connection bypasses the sealing and leaves both tokens as plain
    // text.
    raw().exec(
        "INSERT INTO oturumlar VALUES ('https://a.example', 'u1', 'ayse', 'plain-access', "
        "'plain-refresh', 's1', 'c1')");
    auto loaded = run(store.load_session("https://a.example"));
    ASSERT_TRUE(loaded.ok());
    ASSERT_TRUE(*loaded);
    EXPECT_EQ((*loaded)->token, "plain-access");
    EXPECT_EQ((*loaded)->refresh_token, "plain-refresh");
    EXPECT_EQ((*loaded)->channel_id, "c1");

    // Loading gave back the plain values; it is this save that writes them sealed, over the same
    // row.
    ASSERT_TRUE(run(store.save_session(**loaded)).ok());
    const auto rows = raw().query("SELECT token, refresh_token FROM oturumlar");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_THAT(*rows[0][0], StartsWith("$pelmaris$v1$"));
    EXPECT_THAT(*rows[0][1], StartsWith("$pelmaris$v1$"));
    EXPECT_EQ(run(store.load_session("https://a.example")).value(), **loaded);
}

TEST_F(StoreTest, RowThatCannotBeReadIsNoSavedSession) {
    {
        // Sealed under another key, as in a database copied from another user.
        Store other = open_store_with(platform::random_secret_key());
        ASSERT_TRUE(run(other.save_session(session_for("https://other-key.example"))).ok());
    }
    Store store = open_store();
    ASSERT_TRUE(run(store.save_session(session_for("https://fine.example"))).ok());
    RawDatabase db = raw();
    // A properly sealed token is borrowed from the good row, so in the next insert only the
    // refresh token is at fault. One bad token is enough to lose the whole session.
    const std::string sealed =
        db.single("SELECT token FROM oturumlar WHERE sunucu = 'https://fine.example'");
    db.exec("INSERT INTO oturumlar VALUES ('https://refresh-damaged.example', 'u', 'n', '" +
            sealed + "', '$pelmaris$v1$AAAA', 's', 'c')");
    // A value with the marker but another version is not passed off as a plain token, although
    // text without the marker is.
    db.exec(
        "INSERT INTO oturumlar VALUES ('https://future.example', 'u', 'n', '$pelmaris$v9$x', "
        "'plain', 's', 'c')");
    db.exec("INSERT INTO oturumlar VALUES ('https://number.example', 42, 'n', 't', 'r', 's', 'c')");
    // TEXT affinity converts numbers but leaves a blob as a blob, so this token does not come back
    // as text.
    db.exec(
        "INSERT INTO oturumlar VALUES ('https://blob.example', 'u', 'n', x'00ff', 'r', 's', 'c')");

    for (const char* url : {"https://other-key.example", "https://refresh-damaged.example",
                            "https://future.example", "https://blob.example"}) {
        auto loaded = run(store.load_session(url));
        // An unreadable row is reported like a missing one, so the caller sees no session instead
        // of a failure.
        ASSERT_TRUE(loaded.ok()) << url;
        EXPECT_EQ(*loaded, std::nullopt) << url;
    }
    // A number in a TEXT column is stored as text by the column's affinity, so it reads fine.
    EXPECT_NE(run(store.load_session("https://number.example")).value(), std::nullopt);
    EXPECT_NE(run(store.load_session("https://fine.example")).value(), std::nullopt);
}

TEST_F(StoreTest, SessionsSealedWithAnyKnownKeyAreReadAndNewOnesUseTheSealingKey) {
    const platform::SecretKey older = platform::random_secret_key();
    {
        Store meanwhile = open_store_with(older);
        ASSERT_TRUE(run(meanwhile.save_session(session_for("https://older.example", "o"))).ok());
    }
    // New tokens are sealed with the first key; the others serve only to open what is already
    // stored.
    auto opened = Store::open(path, platform::TokenKeys{.sealing = key, .others = {older}});
    ASSERT_TRUE(opened.ok()) << opened.error();
    Store store = std::move(*opened);
    EXPECT_EQ(run(store.load_session("https://older.example")).value(),
              session_for("https://older.example", "o"));

    // Saving the same server again replaces the row, which moves its tokens from the older key to
    // the sealing one.
    ASSERT_TRUE(run(store.save_session(session_for("https://older.example", "n"))).ok());
    const std::string sealed =
        raw().single("SELECT token FROM oturumlar WHERE sunucu = 'https://older.example'");
    EXPECT_EQ(platform::unprotect_token(key, sealed), session_for("https://older.example", "n").token);
}

TEST_F(StoreTest, NullTokenInAHandEditedTableIsNoSavedSession) {
    // The raw connection comes before any store here, so the test makes the directory itself.
    std::filesystem::create_directories(path.parent_path());
    {
        RawDatabase db = raw();
        // The table is made by hand without NOT NULL, so the rows below can hold NULL. Opening the
        // store afterwards keeps this table and its rows.
        db.exec(
            "CREATE TABLE oturumlar (sunucu TEXT PRIMARY KEY, user_id TEXT, username TEXT, "
            "token TEXT, refresh_token TEXT, server_id TEXT, channel_id TEXT)");
        db.exec(
            "INSERT INTO oturumlar VALUES ('https://a.example', 'u', 'n', NULL, 'r', 's', 'c')");
        // Here both tokens are present and only channel_id is NULL, so the rule is not limited to
        // the token columns.
        db.exec(
            "INSERT INTO oturumlar VALUES ('https://b.example', 'u', 'n', 't', 'r', 's', NULL)");
    }
    Store store = open_store();
    for (const char* url : {"https://a.example", "https://b.example"}) {
        auto loaded = run(store.load_session(url));
        ASSERT_TRUE(loaded.ok());
        EXPECT_EQ(*loaded, std::nullopt) << url;
    }
    // The rows are still counted although neither can be loaded, so a true here does not promise a
    // usable session.
    EXPECT_EQ(run(store.count_sessions()).value(), true);
}

TEST_F(StoreTest, SessionTextsAreStoredVerbatim) {
    Store store = open_store();
    // The texts try SQL quoting, parameter and format markers, multi-byte characters, a NUL byte
    // and the empty string. The explicit length of 8 (3 + 1 + 4) is needed because a plain literal
    // would end at the NUL.
    const std::string awkward[] = {
        "'; DROP TABLE oturumlar; --", "a'b\"c", "?1 ?2 %s {} \\", "ünicode İ ğ 😀",
        std::string("nul\0byte", 8),   "",
    };
    for (const std::string& text : awkward) {
        // The server gets a fixed prefix, since an empty one would be refused, while the other
        // fields may be empty. The added "r" keeps the two tokens different, so swapping them
        // would show.
        const SavedSession session{
            .sunucu = "https://x.example/" + text,
            .user_id = text,
            .username = text,
            .token = text,
            .refresh_token = text + "r",
            .server_id = text,
            .channel_id = text,
        };
        ASSERT_TRUE(run(store.save_session(session)).ok());
        EXPECT_EQ(run(store.load_session(session.sunucu)).value(), session);
    }
    // Each of the six texts gives a different URL, so each has its own row. The count also shows
    // that the DROP TABLE text was stored and not executed.
    EXPECT_EQ(raw().single("SELECT COUNT(*) FROM oturumlar"), "6");
    // The URL with a NUL byte is its own key, not cut at the NUL.
    EXPECT_EQ(run(store.load_session("https://x.example/nul")).value(), std::nullopt);
}

}  // namespace
}  // namespace pelmaris::server::store::testing
