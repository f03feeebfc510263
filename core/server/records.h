#pragma once
// The records the chat server sends as JSON, as the core keeps them once read. Plain values:
// every record owns its texts and holds no reference into the JSON it came from. The readers
// live beside this header (records_*.h); a reader gives the record or nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelmaris::server {

// One element of a server's ban list.
struct BanEntry {
    std::string user_id;
    std::string username;
    std::string avatar;  // image URL, empty when no valid hash
    std::string initial = "?";
    std::string reason;
    std::string created_at;  // the server's text, unparsed
    bool operator==(const BanEntry&) const = default;
};

// One entry of a server's audit log.
struct AuditEntry {
    std::string id;
    std::string actor_username;
    std::string action;
    std::string target_label;
    std::string reason;
    std::string created_at;  // the server's text, unparsed
    bool operator==(const AuditEntry&) const = default;
};

// A user in a list, such as the blocked users.
struct UserSummary {
    std::string id;
    std::string username;
    std::string avatar;  // image URL of whatever string the server sent, else empty
    std::string initial = "?";
    bool operator==(const UserSummary&) const = default;
};

struct ServerRole {
    std::string id;
    std::string name;
    std::uint32_t color = 0;    // 0 = no colour, else 0xRRGGBB in the low 24 bits
    std::int64_t position = 0;  // higher is more important
    bool operator==(const ServerRole&) const = default;
};

// One message of a channel's history.
struct HistoryMessage {
    std::string id;  // never empty
    std::string channel_id;
    std::string author_id;
    std::string author_username;
    std::optional<std::string> author_avatar_hash;
    std::string content;
    bool operator==(const HistoryMessage&) const = default;
};

// A member of a server.
struct ServerMember {
    std::string id;
    std::string username = "?";
    std::string role = "member";  // the member's rank
    bool is_guest = false;
    std::optional<std::string> avatar_hash;     // always a valid image hash when present
    std::optional<std::int64_t> timeout_until;  // ms since the Unix epoch
    std::vector<std::string> role_ids;
    bool operator==(const ServerMember&) const = default;
};

// A moderation notice addressed to the user.
struct ServerNotice {
    std::string id;
    std::string kind;
    std::string body;
    std::string created_at;  // the server's text, unparsed
    bool operator==(const ServerNotice&) const = default;
};

// A channel of a server, as the channel list gives it.
struct ServerChannel {
    std::string id;
    std::string name = "kanal";
    std::string type = "text";
    bool operator==(const ServerChannel&) const = default;
};

// An {id, name} pair: the channels of the reply that creates a server.
struct NamedEntry {
    std::string id;
    std::string name;
    bool operator==(const NamedEntry&) const = default;
};

// A direct-message channel.
struct DmChannel {
    std::string id;
    std::string title = "Ozel sohbet";   // the recipients' names joined with ", "
    std::optional<std::string> peer_id;  // the first recipient's id
    bool operator==(const DmChannel&) const = default;
};

// A category of a server layout reply.
struct LayoutCategory {
    std::string id;
    std::string name;
    bool operator==(const LayoutCategory&) const = default;
};

// A channel placement of a server layout reply.
struct LayoutChannel {
    std::string id;
    std::optional<std::string> category_id;  // none = uncategorised
    bool operator==(const LayoutChannel&) const = default;
};

enum class RelationshipKind : std::uint8_t { Friend = 0, Incoming = 1, Outgoing = 2 };

// A friend or a friend request.
struct Relationship {
    std::string user_id;
    RelationshipKind kind = RelationshipKind::Friend;
    std::string username;
    std::string handle;
    std::optional<std::string> avatar_hash;  // whatever string the server sent
    bool online = false;
    bool operator==(const Relationship&) const = default;
};

// The read position of one channel.
struct ReadState {
    std::string channel_id;
    std::uint64_t last_read_id = 0;
    std::uint64_t last_message_id = 0;
    std::uint32_t unread_count = 0;  // never above 100
    bool operator==(const ReadState&) const = default;
};

// A user's profile card, also the user's own profile.
struct UserProfile {
    std::string id;
    std::string username = "?";
    std::string handle;
    std::optional<std::string> avatar_hash;  // valid image hashes only
    std::optional<std::string> banner_hash;  // valid image hashes only
    std::string bio;
    std::string created_at;  // the server's text, unparsed
    bool operator==(const UserProfile&) const = default;
};

// The tokens of the refresh, login, registration and verification replies.
struct SessionResponse {
    std::string token;
    std::string refresh_token;
    bool operator==(const SessionResponse&) const = default;
};

}  // namespace pelmaris::server
