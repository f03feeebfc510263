/*
 * Exercises the store's message cache on a real database file: saving, counting, deleting, reading
 * a channel's history, the bound on each channel and the error texts. The tests finish one
 * operation with run before they start the next. Where fixed dates, odd values or a missing table
 * are needed, a second raw connection changes the same file while the store stays open. Redating
 * comes after the saves, because a row gets its date when it is inserted.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/server/message_retention.h"
#include "tests/core/server/store_fixture.h"

namespace pelmaris::server::store::testing {
namespace {

using ::testing::StartsWith;

std::vector<std::string> ids_of(const std::vector<StoredMessage>& messages) {
    std::vector<std::string> ids;
    for (const StoredMessage& m : messages) ids.push_back(m.id);
    return ids;
}

TEST_F(StoreTest, SavedMessagesAreCountedAndRead) {
    Store store = open_store();
    EXPECT_EQ(run(store.count_messages()).value(), 0u);
    ASSERT_TRUE(run(store.save_message(message("1", "c1", "ilk"))).ok());
    ASSERT_TRUE(run(store.save_message(message("2", "c2", "ikinci"))).ok());
    EXPECT_EQ(run(store.count_messages()).value(), 2u);
    auto recent = run(store.recent_messages("c1", 100));
    ASSERT_TRUE(recent.ok());
    EXPECT_EQ(*recent, std::vector<StoredMessage>{message("1", "c1", "ilk")});
    EXPECT_EQ(run(store.recent_messages("nowhere", 100)).value(), std::vector<StoredMessage>{});
}

TEST_F(StoreTest, SavingAStoredIdKeepsTheFirstCopy) {
    Store store = open_store();
    ASSERT_TRUE(run(store.save_message(message("1", "c1", "ilk hali"))).ok());
    // The repeat has another channel and another text and still reports success. If it replaced
    // the row, message 1 would leave c1; if it added one, the count would be 2.
    ASSERT_TRUE(run(store.save_message(message("1", "c9", "ikinci hali"))).ok());
    EXPECT_EQ(run(store.count_messages()).value(), 1u);
    EXPECT_EQ(run(store.recent_messages("c1", 10)).value(),
              std::vector<StoredMessage>{message("1", "c1", "ilk hali")});
}

TEST_F(StoreTest, DeletingAMessageRemovesOnlyThatId) {
    Store store = open_store();
    ASSERT_TRUE(run(store.save_message(message("1"))).ok());
    ASSERT_TRUE(run(store.save_message(message("2"))).ok());
    ASSERT_TRUE(run(store.delete_message("1")).ok());
    EXPECT_EQ(ids_of(run(store.recent_messages("c1", 10)).value()), std::vector<std::string>{"2"});
    // A missing row is no error.
    EXPECT_TRUE(run(store.delete_message("1")).ok());
    EXPECT_TRUE(run(store.delete_message("")).ok());
    EXPECT_EQ(run(store.count_messages()).value(), 1u);
}

TEST_F(StoreTest, RecentMessagesAreTheNewestOldestFirst) {
    Store store = open_store();
    // The 150 rows for c1 must fit within kKeptMessagesPerChannel, or saving would already drop
    // the oldest. Rows of the other channel are saved in between and get the same dates (m007 and
    // o007 both 1700000007), so a read that forgot the channel would mix them in.
    for (int i = 0; i < 150; ++i) {
        ASSERT_TRUE(run(store.save_message(message(fmt::format("m{:03}", i)))).ok());
        ASSERT_TRUE(run(store.save_message(message(fmt::format("o{:03}", i), "other"))).ok());
    }
    // Date them one second apart, newest last, so the test does not depend on the clock.
    raw().exec("UPDATE messages SET saved_at = 1700000000 + CAST(substr(id, 2) AS INTEGER)");

    auto recent = run(store.recent_messages("c1", 100));
    ASSERT_TRUE(recent.ok());
    ASSERT_EQ(recent->size(), 100u);
    // The limit counts from the newest end: of m000 to m149 the last 100 begin at 150 - 100 = 50.
    EXPECT_EQ(recent->front().id, "m050");
    EXPECT_EQ(recent->back().id, "m149");
    for (std::size_t i = 1; i < recent->size(); ++i) {
        EXPECT_LT((*recent)[i - 1].id, (*recent)[i].id);
        EXPECT_EQ((*recent)[i].channel_id, "c1");
    }
    EXPECT_EQ(run(store.recent_messages("c1", 0)).value().size(), 0u);
    EXPECT_EQ(run(store.recent_messages("c1", 4294967295u)).value().size(), 150u);
}

TEST_F(StoreTest, TimeDecidesBeforeIdAndEqualTimesGoByIdText) {
    Store store = open_store();
    // As numbers these ids would sort 8, 9, 10, 11, 100; as texts 10, 100, 11, 8, 9. The expected
    // lists below tell the two orders apart.
    for (const char* id : {"9", "10", "11", "8", "100"}) {
        ASSERT_TRUE(run(store.save_message(message(id))).ok());
    }
    RawDatabase db = raw();
    db.exec("UPDATE messages SET saved_at = 1700000000");
    // "8" was stored a second later than the others: it is the newest whatever its id.
    db.exec("UPDATE messages SET saved_at = 1700000001 WHERE id = '8'");

    // Equal times: the greater id text is newer ("9" > "11" > "100" > "10" as texts).
    EXPECT_EQ(ids_of(run(store.recent_messages("c1", 10)).value()),
              (std::vector<std::string>{"10", "100", "11", "9", "8"}));
    // The tie-break also decides which rows fit the limit: after 8, the greatest text among the
    // equal times is 9.
    EXPECT_EQ(ids_of(run(store.recent_messages("c1", 2)).value()),
              (std::vector<std::string>{"9", "8"}));
}

// Each channel keeps its newest kKeptMessagesPerChannel rows: the one after drops the oldest by
// the history's order (time, then id), the new row always stays, and other channels and stored
// ids are left alone.
TEST_F(StoreTest, EachChannelKeepsItsNewestRows) {
    constexpr std::size_t kept = kKeptMessagesPerChannel;
    struct Case {
        const char* name;
        // saved_at of the full channel's row i, before the next message comes.
        const char* dating;
        std::string next_id;
        std::vector<std::string> gone;  // ids of c1 that the next message pushes out
    };
    // The padded ids sort as texts in the order they were stored. m999 has to be an unused id, so
    // the bound must stay below 1000, and m005 has to be a stored one.
    const Case cases[] = {
        {"rows a second apart: the first stored goes", "1700000000 + rowid", "m999", {"m000"}},
        {"the same second: the smallest id text goes", "1700000000", "m999", {"m000"}},
        {"the same second and a smaller id: the new row still stays", "1700000000", "a", {"m000"}},
        {"a stored id comes again: nothing goes", "1700000000 + rowid", "m005", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty database. The store of the case before is already destroyed, at
        // the end of the loop body.
        std::filesystem::remove_all(path.parent_path());
        Store store = open_store();
        for (std::size_t i = 0; i < kept; ++i) {
            ASSERT_TRUE(run(store.save_message(message(fmt::format("m{:03}", i)))).ok());
        }
        ASSERT_TRUE(run(store.save_message(message("o1", "other"))).ok());
        // The dating is an SQL expression worked out per row: with rowid a row stored earlier is
        // older, while the bare number leaves the id to decide.
        raw().exec(std::string("UPDATE messages SET saved_at = ") + c.dating);
        ASSERT_EQ(run(store.count_messages()).value(), kept + 1);

        ASSERT_TRUE(run(store.save_message(message(c.next_id))).ok());

        const auto recent = run(store.recent_messages("c1", 4294967295u));
        ASSERT_TRUE(recent.ok());
        const auto ids = ids_of(*recent);
        EXPECT_EQ(ids.size(), kept);
        EXPECT_NE(std::find(ids.begin(), ids.end(), c.next_id), ids.end());
        for (const auto& id : c.gone) {
            EXPECT_EQ(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
        }
        EXPECT_EQ(run(store.count_messages()).value(), kept + 1);
        EXPECT_EQ(ids_of(run(store.recent_messages("other", 10)).value()),
                  std::vector<std::string>{"o1"});
    }
}

TEST_F(StoreTest, HistoryNeverServesMoreThanTheBound) {
    Store store = open_store();
    // The database dates these rows, and many may share a second. Four padded digits make id order
    // equal to saving order, so ties cannot change which rows survive.
    for (std::size_t i = 0; i < 3 * kKeptMessagesPerChannel; ++i) {
        ASSERT_TRUE(run(store.save_message(message(fmt::format("m{:04}", i)))).ok());
    }
    const auto recent = run(store.recent_messages("c1", 4294967295u));
    ASSERT_TRUE(recent.ok());
    ASSERT_EQ(recent->size(), kKeptMessagesPerChannel);
    EXPECT_EQ(recent->front().id, fmt::format("m{:04}", 2 * kKeptMessagesPerChannel));
    EXPECT_EQ(recent->back().id, fmt::format("m{:04}", 3 * kKeptMessagesPerChannel - 1));
}

TEST_F(StoreTest, MessageTextsAreStoredVerbatim) {
    Store store = open_store();
    // The length 8 is given because a string built from the literal alone would end at the NUL.
    const std::string awkward[] = {
        "'; DELETE FROM messages; --", "a'b\"c", "?1 ?2 %s {} \\", "ünicode İ ğ 😀",
        std::string("nul\0byte", 8),   "",
    };
    int n = 0;
    for (const std::string& text : awkward) {
        const StoredMessage stored{
            .id = text + "#" + std::to_string(n++),
            .channel_id = "kanal " + text,
            .sender_id = text,
            .content = text,
        };
        ASSERT_TRUE(run(store.save_message(stored)).ok());
        EXPECT_EQ(run(store.recent_messages(stored.channel_id, 5)).value(),
                  std::vector<StoredMessage>{stored});
    }
    EXPECT_EQ(run(store.count_messages()).value(), 6u);
    // The id is the first text with its number. As a plain value it matches one row; run as SQL it
    // would empty the table.
    ASSERT_TRUE(run(store.delete_message("'; DELETE FROM messages; --#0")).ok());
    EXPECT_EQ(run(store.count_messages()).value(), 5u);
}

TEST_F(StoreTest, RowThatCannotBeReadEndsTheHistoryRead) {
    Store store = open_store();
    ASSERT_TRUE(run(store.save_message(message("1"))).ok());
    // SQLite keeps a blob as a blob even in a text column, so the row is stored but its content is
    // not text.
    raw().exec(
        "INSERT INTO messages (id, channel_id, sender_id, content) "
        "VALUES ('2', 'c1', 'u1', x'00ff')");
    auto recent = run(store.recent_messages("c1", 10));
    ASSERT_FALSE(recent.ok());
    // Counted from zero over id, channel_id, sender_id and content, column 3 is the content.
    EXPECT_EQ(recent.error(), "satirlar okunamadi: 3. sutun metin degil");
}

TEST_F(StoreTest, MissingCacheTableGivesTheStatementTexts) {
    Store store = open_store();
    raw().exec("DROP TABLE messages");
    // The first statement after the drop still runs against the connection's cached schema and
    // fails while stepping; the ones after it fail while preparing.
    struct Case {
        const char* operation;
        std::string error;
        const char* expected;
    };
    // The calls run while the list is built, from top to bottom, so count_messages takes the
    // stepping failure. With recent_messages first, its text would be the one at the end of this
    // test.
    const Case cases[] = {
        {"count_messages", error_of(run(store.count_messages())),
         "sayim yapilamadi: no such table: messages"},
        {"save_message", error_of(run(store.save_message(message("1")))),
         "mesaj yazilamadi: no such table: messages"},
        {"delete_message", error_of(run(store.delete_message("1"))),
         "mesaj silinemedi: no such table: messages"},
        {"recent_messages", error_of(run(store.recent_messages("c1", 10))),
         "sorgu hazirlanamadi: no such table: messages"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error, c.expected) << c.operation;

    raw().exec("DROP TABLE oturumlar");
    EXPECT_EQ(error_of(run(store.count_sessions())), "oturum sayilamadi: no such table: oturumlar");
    EXPECT_EQ(error_of(run(store.delete_session("x"))),
              "oturum silinemedi: no such table: oturumlar");
    EXPECT_EQ(error_of(run(store.save_session(session_for("x")))),
              "oturum yazilamadi: no such table: oturumlar");
    // Loading a session differs from the operations above: a missing table counts as no saved
    // session, not as an error.
    EXPECT_EQ(run(store.load_session("x")).value(), std::nullopt);

    // Stepping a statement prepared against the cached schema fails while reading rows.
    Store fresh = open_store();
    // Opening fresh created the table again, so it can be dropped a second time. The read is then
    // that connection's first statement after the drop.
    raw().exec("DROP TABLE messages");
    EXPECT_EQ(error_of(run(fresh.recent_messages("c1", 10))),
              "satirlar okunamadi: no such table: messages");
}

}  // namespace
}  // namespace pelmaris::server::store::testing
