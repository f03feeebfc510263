#include "core/server/store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/platform/data_directory.h"
#include "core/server/message_retention.h"
#include "core/server/store_shared.h"
#include "core/server/store_sql.h"
#include "core/server/store_statement.h"

namespace pelmaris::server::store {

namespace {

using base::err;

std::string system_text(int code) {
    return std::error_code(code, std::system_category()).message();
}

// SQLite reads a name starting with "file:" as a URI; anything else is a file system path.
bool is_uri(const std::string& name) {
    return name.starts_with("file:");
}

// Makes the database file exist with mode 0600 before SQLite opens it (SQLite would create it
// with 0644 less the umask, and gives its journal files the database file's mode). A file left
// by an older build with a wider mode is narrowed, journals included. Gives the system's error
// number, 0 when the file is ready.
int prepare_private_file(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    const bool narrowed = ::fchmod(fd, 0600) == 0;
    const int code = errno;
    ::close(fd);
    if (!narrowed) return code;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string journal = name + suffix;
        if (::chmod(journal.c_str(), 0600) != 0 && errno != ENOENT) return errno;
    }
    return 0;
}

// Whether the system's refusal to open the store file is the file's own doing: a directory or a
// link where the file should be, or a file this user may not write.
bool file_at_fault(int code) {
    return code == EISDIR || code == ELOOP || code == EACCES || code == EPERM || code == ENXIO;
}

// Whether the connection's last failure says the file is damaged or is no database. Being
// locked, read-only, full or failing to read is no fault of the file's content.
bool damaged(sqlite3* db) {
    const int code = sqlite3_errcode(db) & 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// Keeps at most kKeptMessagesPerChannel rows per channel from now on, and drops what an earlier
// build kept beyond that (compacting the file once when it did).
StoreResult<void> bound_the_message_cache(sqlite3* db) {
    const std::string trigger =
        fmt::format(fmt::runtime(sql::kKeepNewestTrigger), kKeptMessagesPerChannel - 1);
    if (auto made = execute_script(db, trigger.c_str()); !made) return made;
    const std::string drop = fmt::format(fmt::runtime(sql::kDropBeyondBound),
                                         kServerMessageLengthLimit, kKeptMessagesPerChannel);
    if (auto dropped = execute_script(db, drop.c_str()); !dropped) return dropped;
    // Compacting is only worth its time once; a failure leaves a larger file, nothing else.
    if (sqlite3_changes(db) > 0) (void)execute_script(db, sql::kCompact);
    return {};
}

}  // namespace
StoreResult<Store> Store::open(const std::filesystem::path& path, platform::TokenKeys token_keys) {
    auto opened = open(path);
    if (opened) opened->provide_token_keys(std::move(token_keys));
    return opened;
}
StoreResult<Store> Store::open(const std::filesystem::path& path) {
    auto opened = open_or_say_why(path);
    if (!opened) return err(std::move(opened).error().text);
    return std::move(*opened);
}

base::Result<Store, OpenFailure> Store::open_or_say_why(const std::filesystem::path& path) {
    const std::string& name = path.native();
    const bool uri = is_uri(name);
    const auto failure = [](const char* format, const std::string& cause, bool file_unusable) {
        return err(OpenFailure{fmt::format(fmt::runtime(format), cause), file_unusable});
    };

    if (!uri && path.has_parent_path()) {
        if (auto made = platform::create_private_directories(path.parent_path()); !made) {
            return failure("veri dizini olusturulamadi: {}", made.error(), false);
        }
    }

    if (name.find('\0') != std::string::npos) {
        return failure("veritabani acilamadi: {}", "yol NUL karakteri iceriyor", false);
    }
    if (base::to_valid_utf8(name) != name) {
        return failure("veritabani acilamadi: {}", "yol gecerli Unicode metni degil", false);
    }
    if (!uri) {
        if (const int code = prepare_private_file(name); code != 0) {
            return failure("veritabani acilamadi: {}", system_text(code), file_at_fault(code));
        }
    }

    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
#ifdef SQLITE_OPEN_EXRESCODE
    if (sqlite3_libversion_number() >= 3037000) flags |= SQLITE_OPEN_EXRESCODE;
#endif
    sqlite3* handle = nullptr;
    const int opened = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
    Connection connection(handle);
    if (opened != SQLITE_OK) {
        const int code = opened & 0xff;
        return failure("veritabani acilamadi: {}",
                       handle ? error_text(handle) : std::string(sqlite3_errstr(opened)),
                       code == SQLITE_CORRUPT || code == SQLITE_NOTADB);
    }
    if (sqlite3_busy_timeout(handle, 5000) != SQLITE_OK) {
        return failure("veritabani acilamadi: {}", error_text(handle), false);
    }

    // From here on a failure closes the connection as `connection` goes out of scope.
    if (auto wal = execute_script(handle, "PRAGMA journal_mode = WAL"); !wal) {
        return failure("WAL acilamadi: {}", wal.error(), damaged(handle));
    }
    // A commit does not wait for the disk: each message event writes one, and the flush cost
    // more than the write. A crash of the system (not of the program) may then lose the last
    // cached messages, which the server still holds, never the file's integrity. Saved sessions
    // are flushed all the same (durably).
    (void)execute_script(handle, "PRAGMA synchronous = NORMAL");
    if (auto schema = execute_script(handle, sql::kSchema); !schema) {
        return failure("sema kurulamadi: {}", schema.error(), damaged(handle));
    }
    if (auto bounded = bound_the_message_cache(handle); !bounded) {
        return failure("sema kurulamadi: {}", bounded.error(), damaged(handle));
    }
    (void)execute_script(handle, sql::kSessionRefreshTokenMigration);
    if (auto sessions = execute_script(handle, sql::kSessionsSchema); !sessions) {
        return failure("oturum semasi kurulamadi: {}", sessions.error(), damaged(handle));
    }
    return Store(std::make_shared<Shared>(std::move(connection)));
}

void Store::poison() const {
    shared_->connection.poison();
}
template boost::asio::awaitable<StoreResult<void>> Store::call<void>(
    const char*, std::function<StoreResult<void>(sqlite3*)>) const;

// Each operation names its closure before awaiting it: g++ 12 destroys a lambda with captures
// twice when it is a temporary inside a co_await expression.
// The channel's oldest row beyond kKeptMessagesPerChannel goes with the insert (the table's
// trigger, bound_the_message_cache).
namespace {

StoreResult<void> save_message_row(sqlite3* db, MessageStatements& statements,
                                   const StoredMessage& message) {
    return execute(Statement::reuse(db, statements.save, sql::kSaveMessage),
                   {message.id, message.channel_id, message.sender_id, message.content},
                   "mesaj yazilamadi: {}");
}

StoreResult<void> delete_message_row(sqlite3* db, MessageStatements& statements,
                                     const std::string& id) {
    return execute(Statement::reuse(db, statements.remove, sql::kDeleteMessage), {id},
                   "mesaj silinemedi: {}");
}

StoreResult<std::uint64_t> count_message_rows(sqlite3* db, MessageStatements& statements) {
    auto count = count_rows(Statement::reuse(db, statements.count, sql::kCountMessages));
    if (!count) return failed<std::uint64_t>("sayim yapilamadi: {}", count.error());
    return static_cast<std::uint64_t>(*count);
}

}  // namespace

// Each closure reaches the kept statements through the shared state its job holds.
boost::asio::awaitable<StoreResult<void>> Store::save_message(StoredMessage message) const {
    auto body = [message = std::move(message),
                 statements = &shared_->statements](sqlite3* db) -> StoreResult<void> {
        return save_message_row(db, *statements, message);
    };
    co_return co_await call<void>("yazma gorevi tamamlanamadi: {}", std::move(body));
}

boost::asio::awaitable<StoreResult<void>> Store::delete_message(std::string message_id) const {
    auto body = [id = std::move(message_id),
                 statements = &shared_->statements](sqlite3* db) -> StoreResult<void> {
        return delete_message_row(db, *statements, id);
    };
    co_return co_await call<void>("silme gorevi tamamlanamadi: {}", std::move(body));
}

boost::asio::awaitable<StoreResult<std::uint64_t>> Store::count_messages() const {
    auto body = [statements = &shared_->statements](sqlite3* db) -> StoreResult<std::uint64_t> {
        return count_message_rows(db, *statements);
    };
    co_return co_await call<std::uint64_t>("sayim gorevi tamamlanamadi: {}", std::move(body));
}

boost::asio::awaitable<StoreResult<void>> Store::keep_history(
    std::vector<std::string> gone, std::vector<StoredMessage> messages) const {
    auto body = [gone = std::move(gone), messages = std::move(messages),
                 statements = &shared_->statements](sqlite3* db) -> StoreResult<void> {
        if (auto begun = execute_script(db, "BEGIN IMMEDIATE"); !begun) {
            return failed<void>("gecmis yazilamadi: {}", begun.error());
        }
        auto kept = [&]() -> StoreResult<void> {
            for (const auto& id : gone) {
                if (auto deleted = delete_message_row(db, *statements, id); !deleted)
                    return deleted;
            }
            for (const auto& message : messages) {
                if (auto saved = save_message_row(db, *statements, message); !saved) return saved;
            }
            if (auto committed = execute_script(db, "COMMIT"); !committed) {
                return failed<void>("gecmis yazilamadi: {}", committed.error());
            }
            return {};
        }();
        // A failed statement or commit leaves the transaction open (or half done): none of it.
        if (!kept && !sqlite3_get_autocommit(db)) (void)execute_script(db, "ROLLBACK");
        return kept;
    };
    co_return co_await call<void>("yazma gorevi tamamlanamadi: {}", std::move(body));
}

// The change and the count in one closure: one trip to the blocking pool and back per event
// instead of two. The count fails silently; a failed change is reported and skips the count.
boost::asio::awaitable<Store::Recounted> Store::change_and_count(bool save, StoredMessage message,
                                                                 const char* task_failure) const {
    auto body = [save, message = std::move(message),
                 statements = &shared_->statements](sqlite3* db) -> StoreResult<Recounted> {
        Recounted outcome;
        outcome.change = save ? save_message_row(db, *statements, message)
                              : delete_message_row(db, *statements, message.id);
        if (!outcome.change) return outcome;
        if (auto count = count_message_rows(db, *statements)) outcome.count = *count;
        return outcome;
    };
    auto done = co_await call<Recounted>(task_failure, std::move(body));
    if (!done) co_return Recounted{.change = err(std::move(done).error()), .count = std::nullopt};
    co_return std::move(*done);
}

boost::asio::awaitable<StoreResult<std::vector<StoredMessage>>> Store::recent_messages(
    std::string channel_id, std::uint32_t limit) const {
    using Messages = std::vector<StoredMessage>;
    auto body = [channel = std::move(channel_id), limit](sqlite3* db) -> StoreResult<Messages> {
        auto statement = Statement::prepare(db, sql::kRecentMessages);
        if (!statement) return failed<Messages>("sorgu hazirlanamadi: {}", statement.error());
        if (auto bound = statement->bind(1, channel); !bound) {
            return failed<Messages>("sorgu calistirilamadi: {}", bound.error());
        }
        if (auto bound = statement->bind(2, static_cast<std::int64_t>(limit)); !bound) {
            return failed<Messages>("sorgu calistirilamadi: {}", bound.error());
        }
        Messages messages;
        for (;;) {
            auto row = statement->step();
            if (!row) return failed<Messages>("satirlar okunamadi: {}", row.error());
            if (!*row) break;
            std::optional<std::string> columns[4];
            for (int i = 0; i < 4; ++i) {
                columns[i] = statement->text(i);
                if (!columns[i]) {
                    return failed<Messages>("satirlar okunamadi: {}",
                                            fmt::format("{}. sutun metin degil", i));
                }
            }
            messages.push_back(StoredMessage{
                .id = std::move(*columns[0]),
                .channel_id = std::move(*columns[1]),
                .sender_id = std::move(*columns[2]),
                .content = std::move(*columns[3]),
            });
        }
        // The query gives the newest first; callers show them oldest first.
        std::reverse(messages.begin(), messages.end());
        return messages;
    };
    co_return co_await call<Messages>("okuma gorevi tamamlanamadi: {}", std::move(body));
}

boost::asio::awaitable<std::optional<StoreCounts>> read_store_counts(Store store) {
    auto sessions = co_await store.count_sessions();
    const bool has_saved_session = sessions.ok() && *sessions;
    auto messages = co_await store.count_messages();
    if (!messages) co_return std::nullopt;
    co_return StoreCounts{.persisted_messages = *messages, .has_saved_session = has_saved_session};
}

namespace {

// A failed change is logged with `log_format`; a failed recount is silent.
std::optional<std::uint64_t> reported(Store::Recounted outcome, const char* log_format) {
    if (!outcome.change) {
        base::log_line(fmt::format(fmt::runtime(log_format), outcome.change.error()));
        return std::nullopt;
    }
    return outcome.count;
}

}  // namespace

boost::asio::awaitable<std::optional<std::uint64_t>> save_message_and_recount(
    Store store, StoredMessage message) {
    auto outcome =
        co_await store.change_and_count(true, std::move(message), "yazma gorevi tamamlanamadi: {}");
    co_return reported(std::move(outcome), "[core] mesaj diske yazilamadi: {}");
}

boost::asio::awaitable<std::optional<std::uint64_t>> delete_message_and_recount(
    Store store, std::string message_id) {
    // Named before the await: g++ 12 destroys a temporary inside a co_await expression twice.
    StoredMessage gone{.id = std::move(message_id)};
    auto outcome =
        co_await store.change_and_count(false, std::move(gone), "silme gorevi tamamlanamadi: {}");
    co_return reported(std::move(outcome), "[core] mesaj diskten silinemedi: {}");
}

}  // namespace pelmaris::server::store
