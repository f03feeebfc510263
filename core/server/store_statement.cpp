/*
 * Drives a Statement through its bind and step calls for callers that need only success or a
 * single number. The overloads taking SQL text prepare it and pass the result on, failed or not,
 * so a prepare error is handled in the same place as a later one.
 */
#include "core/server/store_statement.h"

namespace pelmaris::server::store {

using base::err;

StoreResult<void> execute(StoreResult<Statement> statement,
                          std::initializer_list<std::string_view> values, const char* failure) {
    if (!statement) return failed<void>(failure, statement.error());
    int index = 1;
    // SQLite numbers parameters from 1. A value too many fails in bind; a parameter left without a
    // value runs as NULL.
    for (const std::string_view value : values) {
        if (auto bound = statement->bind(index++, value); !bound) {
            return failed<void>(failure, bound.error());
        }
    }
    if (auto stepped = statement->step(); !stepped) return failed<void>(failure, stepped.error());
    return {};
}

StoreResult<void> execute(sqlite3* db, const char* sql,
                          std::initializer_list<std::string_view> values, const char* failure) {
    return execute(Statement::prepare(db, sql), values, failure);
}

StoreResult<std::int64_t> count_rows(StoreResult<Statement> statement) {
    if (!statement) return err(std::move(statement).error());
    auto stepped = statement->step();
    if (!stepped) return err(std::move(stepped).error());
    // A COUNT query gives a row even for an empty table, so no row is an error and not zero.
    if (!*stepped) return err(std::string("sayim satiri gelmedi"));
    return statement->integer(0);
}

StoreResult<std::int64_t> count_rows(sqlite3* db, const char* sql) {
    return count_rows(Statement::prepare(db, sql));
}

StoreResult<void> execute_script(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The message is SQLite's allocation, so it is copied before being freed; sqlite3_free
        // accepts null.
        std::string text = message ? message : error_text(db);
        sqlite3_free(message);
        return err(std::move(text));
    }
    return {};
}

}  // namespace pelmaris::server::store
