#pragma once
// The SQLite pieces the store's files share: the connection, prepared statements, and running
// them. Failures are SQLite's texts. Only the store's own files include this.

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/server/store.h"

namespace pelmaris::server::store {

// The connection; closed with the last copy of the store.
struct Connection {
    sqlite3* db = nullptr;

    Connection() = default;
    explicit Connection(sqlite3* handle) : db(handle) {}
    Connection(Connection&& other) noexcept : db(std::exchange(other.db, nullptr)) {}
    Connection& operator=(Connection&&) = delete;
    ~Connection() {
        if (db) sqlite3_close_v2(db);
    }
};

inline std::string error_text(sqlite3* db) {
    return sqlite3_errmsg(db);
}

// A statement of the message cache that every message event runs, prepared on its first use and
// kept with the connection: preparing the insert (its trigger included) cost more than running
// it. Used only under the connection's lock; finalised before the connection closes.
struct KeptStatement {
    sqlite3_stmt* handle = nullptr;

    KeptStatement() = default;
    KeptStatement(const KeptStatement&) = delete;
    KeptStatement& operator=(const KeptStatement&) = delete;
    ~KeptStatement() { sqlite3_finalize(handle); }
};

// A prepared statement, finalised when it goes out of scope (a kept one is reset instead, its
// bindings cleared, ready for its next use). Failures are SQLite's texts.
class Statement {
  public:
    static StoreResult<Statement> prepare(sqlite3* db, const char* sql) {
        sqlite3_stmt* handle = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &handle, nullptr) != SQLITE_OK) {
            sqlite3_finalize(handle);
            return base::err(error_text(db));
        }
        return Statement(db, handle, false);
    }

    static StoreResult<Statement> reuse(sqlite3* db, KeptStatement& kept, const char* sql) {
        if (!kept.handle) {
            sqlite3_stmt* handle = nullptr;
            if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &handle, nullptr) !=
                SQLITE_OK) {
                sqlite3_finalize(handle);
                return base::err(error_text(db));
            }
            kept.handle = handle;
        }
        return Statement(db, kept.handle, true);
    }

    Statement(Statement&& other) noexcept
        : db_(other.db_), handle_(std::exchange(other.handle_, nullptr)), kept_(other.kept_) {}
    Statement& operator=(Statement&&) = delete;
    ~Statement() {
        if (!kept_) {
            sqlite3_finalize(handle_);
        } else if (handle_) {
            sqlite3_reset(handle_);
            sqlite3_clear_bindings(handle_);
        }
    }

    StoreResult<void> bind(int index, std::string_view text) {
        // The explicit length keeps every byte, NUL included; SQLite copies the text.
        if (sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8) != SQLITE_OK) {
            return base::err(error_text(db_));
        }
        return {};
    }

    StoreResult<void> bind(int index, std::int64_t number) {
        if (sqlite3_bind_int64(handle_, index, number) != SQLITE_OK)
            return base::err(error_text(db_));
        return {};
    }

    // True for a row, false when the statement is done.
    StoreResult<bool> step() {
        const int code = sqlite3_step(handle_);
        if (code == SQLITE_ROW) return true;
        if (code == SQLITE_DONE) return false;
        return base::err(error_text(db_));
    }

    // The column as text; nothing when it holds another type (NULL, a number, a blob).
    std::optional<std::string> text(int column) const {
        if (sqlite3_column_type(handle_, column) != SQLITE_TEXT) return std::nullopt;
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
        const int length = sqlite3_column_bytes(handle_, column);
        return std::string(bytes ? bytes : "", static_cast<std::size_t>(length));
    }

    std::int64_t integer(int column) const { return sqlite3_column_int64(handle_, column); }

  private:
    Statement(sqlite3* db, sqlite3_stmt* handle, bool kept)
        : db_(db), handle_(handle), kept_(kept) {}

    sqlite3* db_;
    sqlite3_stmt* handle_;
    bool kept_;
};

template <class T>
StoreResult<T> failed(const char* format, const std::string& cause) {
    return base::err(fmt::format(fmt::runtime(format), cause));
}

// Binds the texts as ?1, ?2, ... and runs a statement that returns no rows. A failure is
// `failure` filled with SQLite's text.
StoreResult<void> execute(StoreResult<Statement> statement,
                          std::initializer_list<std::string_view> values, const char* failure);
StoreResult<void> execute(sqlite3* db, const char* sql,
                          std::initializer_list<std::string_view> values, const char* failure);

StoreResult<std::int64_t> count_rows(StoreResult<Statement> statement);
StoreResult<std::int64_t> count_rows(sqlite3* db, const char* sql);

// Runs SQL text holding one or more statements.
StoreResult<void> execute_script(sqlite3* db, const char* sql);

}  // namespace pelmaris::server::store
