#pragma once
// The store's SQL, kept apart so that each statement can be read as one piece.

namespace pelmaris::server::store::sql {

// Tables for the message cache and the single-row session of earlier builds.
inline constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS messages (
    id TEXT PRIMARY KEY,
    channel_id TEXT NOT NULL,
    sender_id TEXT NOT NULL,
    content TEXT NOT NULL,
    saved_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX IF NOT EXISTS messages_channel ON messages (channel_id, saved_at);
-- The session is kept on disk because without a persistent identity every start would mean a
-- new account and a new channel, hence an empty history, and caching messages would be pointless.
CREATE TABLE IF NOT EXISTS session (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    user_id TEXT NOT NULL,
    username TEXT NOT NULL,
    token TEXT NOT NULL,
    server_id TEXT NOT NULL,
    channel_id TEXT NOT NULL
);
)sql";

// Keeps the newest rows of each channel: a new row stays, and of the channel's other rows only
// the newest {0} (the history's order: time, then id). Named after its bound, so an open leaves
// an existing one as it is. An ignored insert (a stored id) fires nothing.
inline constexpr const char* kKeepNewestTrigger = R"sql(
CREATE TRIGGER IF NOT EXISTS messages_keep_newest_{0} AFTER INSERT ON messages BEGIN
    DELETE FROM messages WHERE channel_id = NEW.channel_id AND id <> NEW.id AND id NOT IN (
        SELECT id FROM messages WHERE channel_id = NEW.channel_id AND id <> NEW.id
        ORDER BY saved_at DESC, id DESC LIMIT {0});
END;
)sql";

// What an earlier build kept beyond the bound: rows longer than the server allows ({0}
// characters; SQLite counts them up to a NUL, and more than four bytes each is more anyway) and
// all but each channel's newest {1}.
inline constexpr const char* kDropBeyondBound = R"sql(
DELETE FROM messages
WHERE length(content) > {0} OR length(CAST(content AS BLOB)) > 4 * {0} OR id IN (
    SELECT id FROM (
        SELECT id, row_number() OVER (
            PARTITION BY channel_id ORDER BY saved_at DESC, id DESC) AS newness
        FROM messages)
    WHERE newness > {1});
)sql";

// Gives the room of dropped rows back to the file system.
inline constexpr const char* kCompact = "VACUUM; PRAGMA wal_checkpoint(TRUNCATE);";

// Fails on every open after the first, once the column exists; that is the normal case.
inline constexpr const char* kSessionRefreshTokenMigration =
    "ALTER TABLE session ADD COLUMN refresh_token TEXT NOT NULL DEFAULT ''";

// One saved session per server base URL.
inline constexpr const char* kSessionsSchema = R"sql(
CREATE TABLE IF NOT EXISTS oturumlar (
    sunucu TEXT PRIMARY KEY CHECK (sunucu <> ''),
    user_id TEXT NOT NULL,
    username TEXT NOT NULL,
    token TEXT NOT NULL,
    refresh_token TEXT NOT NULL,
    server_id TEXT NOT NULL,
    channel_id TEXT NOT NULL
);
)sql";

inline constexpr const char* kLoadSession =
    "SELECT sunucu, user_id, username, token, refresh_token, server_id, channel_id "
    "FROM oturumlar WHERE sunucu = ?1";

inline constexpr const char* kSaveSession =
    "INSERT INTO oturumlar (sunucu, user_id, username, token, refresh_token, server_id, "
    "channel_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(sunucu) DO UPDATE SET "
    "user_id = excluded.user_id, username = excluded.username, token = excluded.token, "
    "refresh_token = excluded.refresh_token, server_id = excluded.server_id, "
    "channel_id = excluded.channel_id";

inline constexpr const char* kDeleteSession = "DELETE FROM oturumlar WHERE sunucu = ?1";

inline constexpr const char* kCountSessions = "SELECT COUNT(*) FROM oturumlar";

inline constexpr const char* kSaveMessage =
    "INSERT OR IGNORE INTO messages (id, channel_id, sender_id, content) "
    "VALUES (?1, ?2, ?3, ?4)";

inline constexpr const char* kDeleteMessage = "DELETE FROM messages WHERE id = ?1";

inline constexpr const char* kCountMessages = "SELECT COUNT(*) FROM messages";

inline constexpr const char* kRecentMessages =
    "SELECT id, channel_id, sender_id, content FROM messages WHERE channel_id = ?1 "
    "ORDER BY saved_at DESC, id DESC LIMIT ?2";

}  // namespace pelmaris::server::store::sql
