// The saved sessions: each server's row in `oturumlar`, its tokens sealed with the token keys,
// and the slots a session waits in when it cannot be written: the unsaved slot, for this process
// only, and the wait for the key store of a new login's session.

#include <fmt/format.h>
#include <sqlite3.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/log.h"
#include "core/platform/token_protection.h"
#include "core/server/store.h"
#include "core/server/store_shared.h"
#include "core/server/store_sql.h"
#include "core/server/store_statement.h"

namespace pelmaris::server::store {

namespace {

using base::err;

// Runs a write whose commit waits for the disk, as every commit did before the connection was
// told not to: a saved session must outlive a crash of the system.
template <class Write>
StoreResult<void> durably(sqlite3* db, Write write) {
    (void)sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    auto written = write();
    (void)sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    return written;
}

}  // namespace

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

}  // namespace pelmaris::server::store
