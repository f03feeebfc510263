#pragma once
// The local store: one SQLite database with the saved session of each server (`oturumlar`) and
// a cache of channel messages (`messages`).
//
// One connection behind one lock. Every statement runs as one closure on the blocking pool while
// holding the lock, so callers only ever await; the lock is poisoned when a closure ends by an
// exception, and from then on every operation fails with "depo kilidi zehirlendi".
//
// `Store` is a handle: copies share the connection, which closes with the last copy. An
// operation's awaitable refers to the handle it was made from, so await it while that handle
// lives (a task of its own should hold its own copy).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/platform/secret_store.h"

struct sqlite3;

namespace pelmaris::server::store {

// One row of `oturumlar`, tokens in their plain form.
struct SavedSession {
    std::string sunucu;
    std::string user_id;
    std::string username;
    std::string token;
    std::string refresh_token;
    std::string server_id;
    std::string channel_id;
    bool operator==(const SavedSession&) const = default;
};

// One row of `messages` without its insertion time.
struct StoredMessage {
    std::string id;
    std::string channel_id;
    std::string sender_id;
    std::string content;
    bool operator==(const StoredMessage&) const = default;
};

inline constexpr const char* kDatabaseFileName = "core.sqlite3";
inline constexpr const char* kStorePoisoned = "depo kilidi zehirlendi";

template <class T>
using StoreResult = base::Result<T, std::string>;

struct StoreTestAccess;

// Why the store could not be opened: the text, and whether the file itself is at fault (damaged,
// not a database, not a file this user may open), so that a fresh store in its place would mend
// it. A store that is locked by another program, on a full disk or behind an I/O error is not.
struct OpenFailure {
    std::string text;
    bool file_unusable = false;
};

class Store {
  public:
    // Opens (and creates when missing) the database at `path`, sets it up and migrates it. The
    // file and the directories made for it are private. The keys that seal and unseal the saved
    // tokens come later, through provide_token_keys: the desktop key store may take long to
    // answer, and only the saved sessions' operations wait for them.
    static StoreResult<Store> open(const std::filesystem::path& path);
    // The same, saying whether the file is at fault when it fails.
    static base::Result<Store, OpenFailure> open_or_say_why(const std::filesystem::path& path);
    // The same with the token keys at hand.
    static StoreResult<Store> open(const std::filesystem::path& path,
                                   platform::TokenKeys token_keys);
    static StoreResult<Store> open(const std::filesystem::path& path,
                                   const platform::SecretKey& token_key) {
        return open(path, platform::TokenKeys{.sealing = token_key, .others = {}});
    }

    // The saved session of a server; every database failure reads as none.
    boost::asio::awaitable<StoreResult<std::optional<SavedSession>>> load_session(
        std::string base_url) const;
    // The same without waiting for the token keys: while they have not come, only a session
    // kept in memory (save_new_session, keep_unsaved_session) is given.
    boost::asio::awaitable<StoreResult<std::optional<SavedSession>>> load_session_without_waiting(
        std::string base_url) const;
    // Inserts or replaces the saved session of `session.sunucu`.
    boost::asio::awaitable<StoreResult<void>> save_session(SavedSession session) const;
    // Saves the session of a new login without waiting for the token keys. While they have not
    // come it is kept in memory (load_session gives it) and written when they come; when there
    // are none (a key file that cannot be written) it is kept for this process only, as
    // keep_unsaved_session does. With the keys at hand it fails as save_session does.
    boost::asio::awaitable<StoreResult<void>> save_new_session(SavedSession session) const;
    boost::asio::awaitable<StoreResult<void>> delete_session(std::string base_url) const;
    // Whether any session is saved.
    boost::asio::awaitable<StoreResult<bool>> count_sessions() const;

    // A session whose save failed (a full disk), kept in memory for this process so that it
    // goes on: load_session gives it in place of the row of its server until a save_session or
    // delete_session of that server succeeds or is made.
    void keep_unsaved_session(SavedSession session) const;
    // Whether the session of the server is kept only in memory: the next start will not find it.
    bool holds_unsaved_session(std::string_view base_url) const;

    // Stores a message unless its id is stored already (the stored row wins).
    boost::asio::awaitable<StoreResult<void>> save_message(StoredMessage message) const;
    boost::asio::awaitable<StoreResult<void>> delete_message(std::string message_id) const;
    boost::asio::awaitable<StoreResult<std::uint64_t>> count_messages() const;
    // The newest `limit` messages of a channel, oldest first.
    boost::asio::awaitable<StoreResult<std::vector<StoredMessage>>> recent_messages(
        std::string channel_id, std::uint32_t limit) const;

    // Keeps a loaded page of a channel's history in one transaction: the `gone` ids deleted,
    // `messages` saved (a stored id stays as it was). On any failure none of it is kept.
    boost::asio::awaitable<StoreResult<void>> keep_history(
        std::vector<std::string> gone, std::vector<StoredMessage> messages) const;

    // The token keys, or why there are none (no saved session then reads, and saving one fails
    // with that text). The first call counts; later ones change nothing. A new login's session
    // waiting for them is written before this returns.
    void provide_token_keys(base::Result<platform::TokenKeys, std::string> keys) const;
    // Waits for the token keys; gives why there are none, or nothing when they came.
    boost::asio::awaitable<std::optional<std::string>> token_keys_failure() const;

    // Marks the connection lock poisoned, as an escaped exception would; for tests.
    void poison() const;

    // A message saved or deleted, then the cache counted. The count is absent when the change
    // failed (the change says why) or the count did.
    struct Recounted {
        StoreResult<void> change;
        std::optional<std::uint64_t> count;
    };

  private:
    struct Shared;
    std::optional<SavedSession> unsaved_session(std::string_view base_url) const;
    void forget_unsaved_session(std::string_view base_url) const;
    // Writes the session that waits for the token keys, now that they are there.
    void settle_session_awaiting_keys() const;
    explicit Store(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    // Saves `message` (or deletes its id) and counts the cache in one closure on the blocking
    // pool. A poisoned lock or a task that cannot complete fails the change.
    boost::asio::awaitable<Recounted> change_and_count(bool save, StoredMessage message,
                                                       const char* task_failure) const;
    friend boost::asio::awaitable<std::optional<std::uint64_t>> save_message_and_recount(
        Store store, StoredMessage message);
    friend boost::asio::awaitable<std::optional<std::uint64_t>> delete_message_and_recount(
        Store store, std::string message_id);

    // Runs `body` on the blocking pool under the connection lock. A poisoned lock gives
    // kStorePoisoned; a task that cannot complete gives `task_failure` filled with the cause.
    template <class T>
    boost::asio::awaitable<StoreResult<T>> call(const char* task_failure,
                                                std::function<StoreResult<T>(sqlite3*)> body) const;

    friend struct StoreTestAccess;

    std::shared_ptr<Shared> shared_;
};

// The store-side halves of the background tasks around the message cache. The callers put the
// results into the application state and push a snapshot.

struct StoreCounts {
    std::uint64_t persisted_messages = 0;
    bool has_saved_session = false;
};

// The counts for the start-up snapshot. A failed session count reads as false; a failed message
// count gives nothing (the caller then writes nothing). Failures are silent.
boost::asio::awaitable<std::optional<StoreCounts>> read_store_counts(Store store);

// Saves a message from the gateway and gives the new message count; a failed save is logged as
// "[core] mesaj diske yazilamadi: {}", a failed count is silent; both give nothing.
boost::asio::awaitable<std::optional<std::uint64_t>> save_message_and_recount(
    Store store, StoredMessage message);

// The same for a deleted message ("[core] mesaj diskten silinemedi: {}").
boost::asio::awaitable<std::optional<std::uint64_t>> delete_message_and_recount(
    Store store, std::string message_id);

}  // namespace pelmaris::server::store
