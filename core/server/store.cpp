#include "core/server/store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/base/blocking.h"
#include "core/base/guarded.h"
#include "core/base/log.h"
#include "core/base/notifier.h"
#include "core/base/unicode.h"
#include "core/platform/data_directory.h"
#include "core/platform/token_protection.h"
#include "core/server/message_retention.h"
#include "core/server/store_sql.h"

namespace pelmaris::server::store {

namespace {

using base::err;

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

std::string error_text(sqlite3* db) {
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
            return err(error_text(db));
        }
        return Statement(db, handle, false);
    }

    static StoreResult<Statement> reuse(sqlite3* db, KeptStatement& kept, const char* sql) {
        if (!kept.handle) {
            sqlite3_stmt* handle = nullptr;
            if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &handle, nullptr) !=
                SQLITE_OK) {
                sqlite3_finalize(handle);
                return err(error_text(db));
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
            return err(error_text(db_));
        }
        return {};
    }

    StoreResult<void> bind(int index, std::int64_t number) {
        if (sqlite3_bind_int64(handle_, index, number) != SQLITE_OK) return err(error_text(db_));
        return {};
    }

    // True for a row, false when the statement is done.
    StoreResult<bool> step() {
        const int code = sqlite3_step(handle_);
        if (code == SQLITE_ROW) return true;
        if (code == SQLITE_DONE) return false;
        return err(error_text(db_));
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
    return err(fmt::format(fmt::runtime(format), cause));
}

// Runs a write whose commit waits for the disk, as every commit did before the connection was
// told not to: a saved session must outlive a crash of the system.
template <class Write>
StoreResult<void> durably(sqlite3* db, Write write) {
    (void)sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    auto written = write();
    (void)sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    return written;
}

// Binds the texts as ?1, ?2, ... and runs a statement that returns no rows. A failure is
// `failure` filled with SQLite's text.
StoreResult<void> execute(StoreResult<Statement> statement,
                          std::initializer_list<std::string_view> values, const char* failure) {
    if (!statement) return failed<void>(failure, statement.error());
    int index = 1;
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
    if (!*stepped) return err(std::string("sayim satiri gelmedi"));
    return statement->integer(0);
}

StoreResult<std::int64_t> count_rows(sqlite3* db, const char* sql) {
    return count_rows(Statement::prepare(db, sql));
}

// Runs SQL text holding one or more statements.
StoreResult<void> execute_script(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : error_text(db);
        sqlite3_free(message);
        return err(std::move(text));
    }
    return {};
}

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

// The message cache's statements that each message event runs.
struct MessageStatements {
    KeptStatement save;
    KeptStatement remove;
    KeptStatement count;
};

using KeysOutcome = base::Result<platform::TokenKeys, std::string>;

// The token keys, which may come after the store opened. Waiters wake one another in turn once
// they are there.
class PendingTokenKeys {
  public:
    // Holds the keys without waking anyone yet (announce does); false when some came before.
    bool hold(KeysOutcome keys) {
        std::lock_guard guard(mutex_);
        if (keys_) return false;
        keys_.emplace(std::move(keys));
        return true;
    }

    void announce() { ready_.notify(); }

    // The keys when they are there, without waiting.
    std::optional<KeysOutcome> peek() { return taken(); }

    boost::asio::awaitable<KeysOutcome> get() {
        for (;;) {
            std::optional<KeysOutcome> found = taken();
            if (found) {
                ready_.notify();
                co_return std::move(*found);
            }
            co_await ready_.wait();
        }
    }

  private:
    std::optional<KeysOutcome> taken() {
        std::lock_guard guard(mutex_);
        return keys_;
    }

    std::mutex mutex_;
    std::optional<KeysOutcome> keys_;
    base::Notifier ready_;
};

struct Store::Shared {
    explicit Shared(Connection connection_in) : connection(std::move(connection_in)) {}

    base::Guarded<Connection> connection;
    PendingTokenKeys token_keys;
    // keep_unsaved_session's session, newer than its row, and a new login's session that waits
    // for the token keys to be written (save_new_session).
    std::mutex unsaved_mutex;
    std::optional<SavedSession> unsaved;
    std::optional<SavedSession> awaiting_keys;
    // Used only under the connection's lock; declared last, so finalised before it closes.
    MessageStatements statements;
};

StoreResult<Store> Store::open(const std::filesystem::path& path, platform::TokenKeys token_keys) {
    auto opened = open(path);
    if (opened) opened->provide_token_keys(std::move(token_keys));
    return opened;
}

void Store::provide_token_keys(base::Result<platform::TokenKeys, std::string> keys) const {
    {
        // Under the same lock as save_new_session's look at the keys: a session is either held
        // back before they came, and settled below, or saved with them.
        std::lock_guard lock(shared_->unsaved_mutex);
        if (!shared_->token_keys.hold(std::move(keys))) return;
    }
    settle_session_awaiting_keys();
    shared_->token_keys.announce();
}

boost::asio::awaitable<std::optional<std::string>> Store::token_keys_failure() const {
    auto keys = co_await shared_->token_keys.get();
    if (keys) co_return std::nullopt;
    co_return std::move(keys).error();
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

template <class T>
boost::asio::awaitable<StoreResult<T>> Store::call(
    const char* task_failure, std::function<StoreResult<T>(sqlite3*)> body) const {
    try {
        // The closure holds its own copy of the shared connection. Its result is an optional
        // because the blocking pool needs a default value; nothing means the lock was poisoned.
        auto job = [shared = shared_, body = std::move(body)]() -> std::optional<StoreResult<T>> {
            auto locked = shared->connection.write(
                [&](Connection& connection) { return body(connection.db); });
            if (!locked) return std::nullopt;
            return std::move(*locked);
        };
        auto outcome = co_await base::run_blocking(std::move(job));
        if (!outcome) co_return err(std::string(kStorePoisoned));
        co_return std::move(*outcome);
    } catch (const std::exception& failure) {
        co_return failed<T>(task_failure, failure.what());
    } catch (...) {
        co_return failed<T>(task_failure, "bilinmeyen hata");
    }
}

template boost::asio::awaitable<StoreResult<void>> Store::call<void>(
    const char*, std::function<StoreResult<void>(sqlite3*)>) const;

// Each operation names its closure before awaiting it: g++ 12 destroys a lambda with captures
// twice when it is a temporary inside a co_await expression.

void Store::keep_unsaved_session(SavedSession session) const {
    std::lock_guard lock(shared_->unsaved_mutex);
    shared_->unsaved = std::move(session);
}

bool Store::holds_unsaved_session(std::string_view base_url) const {
    return unsaved_session(base_url).has_value();
}

std::optional<SavedSession> Store::unsaved_session(std::string_view base_url) const {
    std::lock_guard lock(shared_->unsaved_mutex);
    if (!shared_->unsaved || shared_->unsaved->sunucu != base_url) return std::nullopt;
    return shared_->unsaved;
}

void Store::forget_unsaved_session(std::string_view base_url) const {
    std::lock_guard lock(shared_->unsaved_mutex);
    if (shared_->unsaved && shared_->unsaved->sunucu == base_url) shared_->unsaved.reset();
}

namespace {

// The session of a server that is only in memory: kept unsaved, or waiting for the token keys.
std::optional<SavedSession> in_memory(std::mutex& mutex, const std::optional<SavedSession>& unsaved,
                                      const std::optional<SavedSession>& awaiting_keys,
                                      std::string_view base_url) {
    std::lock_guard lock(mutex);
    if (unsaved && unsaved->sunucu == base_url) return unsaved;
    if (awaiting_keys && awaiting_keys->sunucu == base_url) return awaiting_keys;
    return std::nullopt;
}

// Drops the session waiting for the token keys when it is the server's: a later save or a
// delete of that server replaces it. Called under the connection's lock, so that the keys'
// arrival cannot write it after them.
void drop_awaiting(std::mutex& mutex, std::optional<SavedSession>& awaiting_keys,
                   std::string_view base_url) {
    std::lock_guard lock(mutex);
    if (awaiting_keys && awaiting_keys->sunucu == base_url) awaiting_keys.reset();
}

// The saved row of a server with its tokens unsealed. Every failure means "no saved session":
// the caller then asks the user to log in, which is the right outcome for an unreadable row too.
std::optional<SavedSession> read_saved_row(sqlite3* db, const std::string& url,
                                           const platform::TokenKeys& keys) {
    auto statement = Statement::prepare(db, sql::kLoadSession);
    if (!statement || !statement->bind(1, url)) return std::nullopt;
    auto row = statement->step();
    if (!row || !*row) return std::nullopt;
    std::optional<std::string> columns[7];
    for (int i = 0; i < 7; ++i) {
        columns[i] = statement->text(i);
        if (!columns[i]) return std::nullopt;
    }
    auto token = platform::unprotect_token(keys, *columns[3]);
    auto refresh_token = platform::unprotect_token(keys, *columns[4]);
    if (!token || !refresh_token) return std::nullopt;
    return SavedSession{
        .sunucu = std::move(*columns[0]),
        .user_id = std::move(*columns[1]),
        .username = std::move(*columns[2]),
        .token = std::move(*token),
        .refresh_token = std::move(*refresh_token),
        .server_id = std::move(*columns[5]),
        .channel_id = std::move(*columns[6]),
    };
}

// Inserts or replaces the row, its tokens sealed with `key`, waiting for the disk.
StoreResult<void> write_saved_row(sqlite3* db, const platform::SecretKey& key,
                                  const SavedSession& session) {
    const std::string token = platform::protect_token(key, session.token);
    const std::string refresh_token = platform::protect_token(key, session.refresh_token);
    return durably(db, [&] {
        return execute(db, sql::kSaveSession,
                       {session.sunucu, session.user_id, session.username, token, refresh_token,
                        session.server_id, session.channel_id},
                       "oturum yazilamadi: {}");
    });
}

constexpr const char* kEmptyServer = "oturumun sunucusu bos olamaz";

}  // namespace

boost::asio::awaitable<StoreResult<std::optional<SavedSession>>> Store::load_session(
    std::string base_url) const {
    using Found = std::optional<SavedSession>;
    Shared& shared = *shared_;
    if (auto kept = in_memory(shared.unsaved_mutex, shared.unsaved, shared.awaiting_keys, base_url))
        co_return std::move(kept);
    // Without a key no saved token can be read: that is no saved session, as below.
    auto key_outcome = co_await shared.token_keys.get();
    if (!key_outcome) co_return Found();
    // A new login's session that the keys' arrival could not write is kept in memory.
    if (auto kept = in_memory(shared.unsaved_mutex, shared.unsaved, shared.awaiting_keys, base_url))
        co_return std::move(kept);
    auto body = [url = std::move(base_url), keys = std::move(key_outcome).value()](
                    sqlite3* db) -> StoreResult<Found> { return read_saved_row(db, url, keys); };
    co_return co_await call<Found>("oturum okuma gorevi tamamlanamadi: {}", std::move(body));
}

boost::asio::awaitable<StoreResult<std::optional<SavedSession>>>
Store::load_session_without_waiting(std::string base_url) const {
    using Found = std::optional<SavedSession>;
    Shared& shared = *shared_;
    if (auto kept = in_memory(shared.unsaved_mutex, shared.unsaved, shared.awaiting_keys, base_url))
        co_return std::move(kept);
    auto keys = shared.token_keys.peek();
    if (!keys || !*keys) co_return Found();
    auto body = [url = std::move(base_url), keys = std::move(*keys).value()](
                    sqlite3* db) -> StoreResult<Found> { return read_saved_row(db, url, keys); };
    co_return co_await call<Found>("oturum okuma gorevi tamamlanamadi: {}", std::move(body));
}

boost::asio::awaitable<StoreResult<void>> Store::save_session(SavedSession session) const {
    const std::string base_url = session.sunucu;
    auto key_outcome = co_await shared_->token_keys.get();
    if (!key_outcome) co_return failed<void>("oturum yazilamadi: {}", key_outcome.error());
    auto body = [session = std::move(session), key = key_outcome->sealing,
                 shared = shared_.get()](sqlite3* db) -> StoreResult<void> {
        if (session.sunucu.empty()) return err(std::string(kEmptyServer));
        drop_awaiting(shared->unsaved_mutex, shared->awaiting_keys, session.sunucu);
        return write_saved_row(db, key, session);
    };
    auto saved = co_await call<void>("oturum yazma gorevi tamamlanamadi: {}", std::move(body));
    if (saved) forget_unsaved_session(base_url);
    co_return saved;
}

boost::asio::awaitable<StoreResult<void>> Store::save_new_session(SavedSession session) const {
    if (session.sunucu.empty()) co_return err(std::string(kEmptyServer));
    bool held = false;
    {
        // Under the lock provide_token_keys holds the keys under: held here, it is written there.
        std::lock_guard lock(shared_->unsaved_mutex);
        auto keys = shared_->token_keys.peek();
        if (!keys) {
            shared_->awaiting_keys = session;
            if (shared_->unsaved && shared_->unsaved->sunucu == session.sunucu) {
                shared_->unsaved.reset();
            }
            held = true;
        } else if (!*keys) {
            base::log_linef("[core] oturum diske yazilamadi: {}", keys->error());
            shared_->unsaved = session;
            held = true;
        }
    }
    if (held) co_return StoreResult<void>();
    co_return co_await save_session(std::move(session));
}

void Store::settle_session_awaiting_keys() const {
    auto keys = shared_->token_keys.peek();
    if (!keys) return;
    Shared& shared = *shared_;
    // Under the connection's lock: a save or delete of the server that comes later runs after it.
    (void)shared.connection.write([&](Connection& connection) {
        std::optional<SavedSession> waiting;
        {
            std::lock_guard lock(shared.unsaved_mutex);
            waiting = std::exchange(shared.awaiting_keys, std::nullopt);
        }
        if (!waiting) return;
        auto written = *keys ? write_saved_row(connection.db, (*keys)->sealing, *waiting)
                             : failed<void>("oturum yazilamadi: {}", keys->error());
        if (written) return;
        base::log_linef("[core] oturum diske yazilamadi: {}", written.error());
        std::lock_guard lock(shared.unsaved_mutex);
        shared.unsaved = std::move(*waiting);
    });
}

boost::asio::awaitable<StoreResult<void>> Store::delete_session(std::string base_url) const {
    forget_unsaved_session(base_url);
    auto body = [url = std::move(base_url),
                 shared = shared_.get()](sqlite3* db) -> StoreResult<void> {
        drop_awaiting(shared->unsaved_mutex, shared->awaiting_keys, url);
        return durably(
            db, [&] { return execute(db, sql::kDeleteSession, {url}, "oturum silinemedi: {}"); });
    };
    co_return co_await call<void>("silme gorevi tamamlanamadi: {}", std::move(body));
}

boost::asio::awaitable<StoreResult<bool>> Store::count_sessions() const {
    auto body = [](sqlite3* db) -> StoreResult<bool> {
        auto count = count_rows(db, sql::kCountSessions);
        if (!count) return failed<bool>("oturum sayilamadi: {}", count.error());
        return *count > 0;
    };
    co_return co_await call<bool>("oturum okuma gorevi tamamlanamadi: {}", std::move(body));
}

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
