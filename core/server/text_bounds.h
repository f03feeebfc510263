#pragma once
// How long a text from the server may be where it enters the core. Every snapshot repeats names
// (each message item its author's), so a hostile length would otherwise multiply into every push
// and stay in memory for the session. Names and texts over their bound are cut between two
// characters and the rest of the record or event still applies; identifiers are never cut (a
// cut id names something else): one over its bound counts as no id. Lengths are in characters
// (Unicode scalar values), as the chat server counts them.

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmaris::server {

// What a text is, for its bound (text_bound).
enum class TextKind {
    // The chat server's own limits.
    UserHandle,    // the unique user name: 32
    DisplayName,   // the name shown (the records' "username"): 32
    ServerName,    // 64
    ChannelName,   // 48
    CategoryName,  // 48
    Bio,           // 190
    Reason,        // a kick, ban, time-out or deletion reason; a report's note: 500
    Excerpt,       // a reported message's quoted text, at most the message limit: 4,000
    // Chosen generously where the server states none.
    RoleName,           // 100
    AuditTarget,        // what an audit entry names (a user, channel or server): 100
    ConversationTitle,  // a direct-message channel's joined recipient names: 200
    NoticeText,         // a moderation notice's body: 2,000
    ServerError,        // the message of an error reply: 1,000
    Label,  // a word the server picks from a set (rank, channel type, notice kind, audit action,
            // warning code) or a time text: 64
};

// The largest number of characters a text of this kind keeps.
std::size_t text_bound(TextKind kind);

// The text, cut after text_bound(kind) characters when it is longer.
std::string bounded_text(std::string_view text, TextKind kind);

// Ids, image hashes and stream ids: bytes, not characters (they are ASCII when the server is
// sound). Decimal ids take at most 20 digits and image hashes 64.
inline constexpr std::size_t kIdentifierBound = 128;

// True when the identifier is within kIdentifierBound.
bool within_identifier_bound(std::string_view id);

// The chat server refuses a message of more characters than this, so a longer one did not come
// from it and is not taken in (refused whole, not cut: a cut message would read as complete).
inline constexpr std::size_t kServerMessageLengthLimit = 4000;

// True when the content is within the server's own limit.
bool within_server_message_limit(std::string_view content);

}  // namespace pelmaris::server
