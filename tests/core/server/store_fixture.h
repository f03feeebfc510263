#pragma once
// Test helper for the local store: a store in a fresh directory with a known token key, a way to
// wait for its operations, and a second, raw SQLite connection to look at (or damage) the file
// behind the store's back.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/block_on.h"
#include "core/platform/secret_store.h"
#include "core/server/store.h"
#include "tests/core/platform/temp_directory.h"

namespace pelmaris::server::store::testing {

namespace fs = std::filesystem;
using Row = std::vector<std::optional<std::string>>;

// A plain SQLite connection to the store's file.
class RawDatabase {
  public:
    explicit RawDatabase(const fs::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
            ADD_FAILURE() << "raw open failed: " << sqlite3_errmsg(db_);
        }
        sqlite3_busy_timeout(db_, 5000);
    }
    ~RawDatabase() { sqlite3_close_v2(db_); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            ADD_FAILURE() << "raw exec failed: " << (message ? message : "") << "\n" << sql;
        }
        sqlite3_free(message);
    }

    // Every row of a query, each column as its bytes (numbers as SQLite renders them) or none
    // for NULL. Blobs come back as their bytes too.
    std::vector<Row> query(const std::string& sql) {
        std::vector<Row> rows;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "raw prepare failed: " << sqlite3_errmsg(db_) << "\n" << sql;
            return rows;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            Row row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                if (sqlite3_column_type(statement, i) == SQLITE_NULL) {
                    row.emplace_back();
                    continue;
                }
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
                row.emplace_back(
                    std::string(bytes ? bytes : "",
                                static_cast<std::size_t>(sqlite3_column_bytes(statement, i))));
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return rows;
    }

    std::string single(const std::string& sql) {
        const auto rows = query(sql);
        if (rows.size() != 1 || rows[0].empty() || !rows[0][0]) {
            ADD_FAILURE() << "expected one value from " << sql;
            return {};
        }
        return *rows[0][0];
    }

  private:
    sqlite3* db_ = nullptr;
};

class StoreTest : public ::testing::Test {
  protected:
    pelmaris::testing::TempDirectory temp;
    fs::path path = temp / "data" / "core.sqlite3";
    platform::SecretKey key = platform::random_secret_key();

    Store open_store() { return open_store_with(key); }

    Store open_store_with(const platform::SecretKey& token_key) {
        auto opened = Store::open(path, token_key);
        if (!opened.ok()) {
            ADD_FAILURE() << "open failed: " << opened.error();
            throw std::runtime_error(opened.error());
        }
        return std::move(*opened);
    }

    // Waits for one store operation.
    template <class T>
    static T run(boost::asio::awaitable<T> operation) {
        return base::block_on(std::move(operation));
    }

    RawDatabase raw() { return RawDatabase(path); }
};

// The error text of a result, or "<ok>" for a success, so a wrong outcome shows in the failure.
template <class T>
std::string error_of(const StoreResult<T>& result) {
    return result.ok() ? std::string("<ok>") : result.error();
}

inline SavedSession session_for(std::string sunucu, std::string suffix = "") {
    return SavedSession{
        .sunucu = std::move(sunucu),
        .user_id = "1001" + suffix,
        .username = "ayse" + suffix,
        .token = "access-token-" + suffix + "-abcdef0123456789",
        .refresh_token = "refresh-token-" + suffix + "-9876543210fedcba",
        .server_id = "2001" + suffix,
        .channel_id = "3001" + suffix,
    };
}

inline StoredMessage message(std::string id, std::string channel = "c1",
                             std::string content = "merhaba") {
    return StoredMessage{
        .id = std::move(id),
        .channel_id = std::move(channel),
        .sender_id = "u1",
        .content = std::move(content),
    };
}

}  // namespace pelmaris::server::store::testing
