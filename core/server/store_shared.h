#pragma once
// The state every copy of a store handle shares, and how an operation runs on it: one closure on
// the blocking pool under the connection's lock. Only the store's own files include this.

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/blocking.h"
#include "core/base/guarded.h"
#include "core/base/notifier.h"
#include "core/server/store.h"
#include "core/server/store_statement.h"

namespace pelmaris::server::store {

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
        if (!outcome) co_return base::err(std::string(kStorePoisoned));
        co_return std::move(*outcome);
    } catch (const std::exception& failure) {
        co_return failed<T>(task_failure, failure.what());
    } catch (...) {
        co_return failed<T>(task_failure, "bilinmeyen hata");
    }
}

}  // namespace pelmaris::server::store
