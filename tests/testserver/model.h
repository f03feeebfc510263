#pragma once
// The test chat server's model: accounts, e-mail verification, token pairs; later servers,
// channels, members and the rest. Every public method is thread-safe (one mutex; no method
// calls back into the caller while holding it). Routes call the operations; tests call the
// same operations and the test hooks to seed and inspect state.
//
// Decisions on the points the real service leaves open (made once, here):
//  1. Wrong password or unknown e-mail at login (and at verify-email and resend-code):
//     401 {"code":"invalid_credentials","message":"e-posta veya parola hatali"}; the same reply
//     for both, so the answer does not tell which e-mail addresses have accounts.
//  2. Registration needs verification by default: register creates the account unverified,
//     "sends" a code and answers 403 {"code":"email_dogrulanmadi"}; verify-email then answers
//     the session. Registration::immediate makes register answer a session at once, verified.
//  3. A refresh rotates the pair: the old refresh token dies (RefreshRotation::keep_old keeps
//     it usable), and so does the access token issued with it. An unknown, used or revoked
//     refresh token gets 401 {"code":"unauthorized"}.
//  4. Access tokens do not expire by time (tests stay deterministic); expire_access_tokens()
//     and expire_access_token() are the "expired now" switches. Bearer checks: a missing
//     header, another scheme, an empty or unknown token all get 401 {"code":"unauthorized"}.
//  5. A login with the right password for an unverified e-mail answers 403
//     email_dogrulanmadi and sends a code unless one is still pending (so the user's code card
//     has something to wait for, and no cooldown is skipped).
//  6. Verification codes: 6 random digits, alive 15 minutes, 5 wrong tries; a wrong code gives
//     400 kod_yanlis, a missing, expired or used-up code 400 kod_gecersiz. verify-email for an
//     already verified account (right password) answers a session and ignores the code.
//  7. resend-code: checks the password; 429 kod_bekle within 60 s of the last code (the
//     interface's own countdown); 409 zaten_dogrulandi for a verified account; else a new code
//     replaces the old one and the reply is 200 {}.
//  8. E-mail addresses match without regard to ASCII case and are otherwise compared exactly
//     (no trimming: the client trims, and tests can see what it sent). Handles are 2-32 of
//     a-z 0-9 "_" "."; passwords at least 8 characters; a display name at most 32 characters,
//     the handle when empty. Taken handle or e-mail: 409 {"code":"conflict"} with the service's
//     own texts.
//  9. Ids are decimal texts from one counter shared by every kind of record, so no two records
//     of any kind share an id, and later ids are larger.
//  Gateway points (built with the gateway):
// 10. A bad or missing gateway token gets 401 {"code":"unauthorized"} at the upgrade.
// 11. Server-scoped events go only to connections subscribed to that server; user-scoped events
//     go to every connection of the user.
// 12. Streams live until the server stops; each keeps its last 1000 events. A resume with an
//     unknown stream, or a seq older than the buffer, gets invalid_stream and then a fresh ready.
// 13. Every ping is answered with {"op":"pong"}.
// 14. Event numbering: each stream counts from 0; `ready`, `resumed`, `invalid_stream`, `hello`
//     and `pong` carry no "s"; every event gets s = ++counter of the stream it goes to. Events
//     for a stream without a live connection are still numbered and kept, so a resume replays
//     them. A resume with a seq above the stream's counter, a malformed seq, or a stream of
//     another user is treated like an unknown stream.
// 15. After invalid_stream the fresh ready opens a new stream (new id, no subscriptions).
// 16. A stream has at most one connection: a resume of a stream that is still connected takes it
//     over and the older connection is closed (close frame, code 1000 "yerini aldi").
// 17. subscribe is idempotent; each one replays who sits in the server's voice rooms as
//     voice_state events (left false) to that stream. A subscribe for a server the user is not
//     a member of, or with a non-string server_id, is ignored (the frame is still logged). Frames
//     that are not a JSON object with a string "op" are logged with op "" and ignored.
// 18. A non-upgrade request to the gateway path (with a good token) gets 400 invalid_request.
//     Scripted faults act on the upgrade request like on any other request.
//  Community points:
// 19. Server-scoped lists (channels, members, roles, layout) answer 404 not_found "sunucu
//     bulunamadi" for an unknown server and 403 forbidden "bu kaynakta yetkin yok" for a user who
//     is not a member.
// 20. create_server adds the owner with rank "owner" and a text channel "genel" (as the service
//     does when a server is created).
// 21. A relationship's "online" is true while the other user has a live gateway connection;
//     the gateway tells the other side with presence_update when that changes.
// 22. A DM's recipients list the other user only, never the caller; one DM per pair of users.
// 23. Notices answer newest first; a read notice carries "read_at" (RFC 3339), an unread one null.
// 24. Invites: a member makes a code (8 lower-case hex characters) that never runs out unless
//     a test expires it. Joining with an unknown code: 404 not_found "davet bulunamadi"; with an
//     expired one: 410 invite_expired "davetin suresi dolmus". A member joining again changes
//     nothing. A new server's name is trimmed and must hold 1-64 characters (400 otherwise).
// 25. Messages: message_create_send posts into a server channel of a server the sender belongs to,
//     or into one of the sender's DMs, with 1-4000 characters of content; the server's subscribers
//     (or both DM users) get message_create, the sender included. A refused frame gets an
//     "error" event {"code","message"} on the sender's connections. Acks, mutes and notices:
//     PUT /channels/{cid}/ack {"message_id":"<decimal>"} raises the read mark (204) and sends
//     read_state to the caller; GET /users/@me/read-states lists every channel with a mark or
//     with messages the caller sees, what came before the caller joined the server counting as
//     read; PUT/DELETE /users/@me/mutes/{id} mutes a server, channel or DM the caller sees (404
//     not_found "hedef bulunamadi" otherwise) and sends mute_update to the caller; POST
//     /users/@me/notices/read marks every notice read (204). An unknown or unseen channel: 404
//     not_found "kanal bulunamadi".
// 26. Friends, DMs and blocks (model_relations.cpp): a friend request names the other user by
//     handle, or by a display name only one user has (404 not_found "kullanici bulunamadi"
//     otherwise); asking oneself is 400, asking across a block 403, asking a friend or asking
//     twice 409 conflict; asking someone who already asked accepts. Accepting needs a pending
//     incoming request (404 "bekleyen istek bulunamadi"); removing needs any relationship (404
//     "arkadaslik bulunamadi") and ends both sides. A DM with an unknown user is 404, with
//     oneself 400. Blocking an unknown user is 404, oneself 400; a block ends any relationship.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace pelmaris::testserver {

// The four flags a user announces in a voice room.
struct VoiceFlags {
    bool self_mute = false;
    bool self_deaf = false;
    bool self_video = false;
    bool self_stream = false;
};

// An error answer of the chat server: status and {"code","message"}.
struct ApiError {
    int status = 400;
    std::string code;
    std::string message;
};

template <class T>
using ModelResult = base::Result<T, ApiError>;

// The current time as RFC 3339 text in UTC ("2024-02-29T12:34:56Z").
std::string now_rfc3339();

enum class Registration { verify_first, immediate };
enum class RefreshRotation { invalidate_old, keep_old };

struct AuthSettings {
    Registration registration = Registration::verify_first;
    RefreshRotation refresh_rotation = RefreshRotation::invalidate_old;
    std::chrono::seconds resend_cooldown{60};
    std::chrono::seconds code_lifetime{15 * 60};
    int max_code_attempts = 5;
};

// What a test seeds. An empty username shows the handle.
struct NewAccount {
    std::string email;
    std::string password;
    std::string handle;
    std::string username;
    bool verified = true;
};

// The public face of an account.
struct Account {
    std::string id;
    std::string email;
    std::string handle;
    std::string username;  // display name
    std::string bio;
    std::string created_at;  // RFC 3339, UTC
    bool verified = false;
};

struct TokenPair {
    std::string access_token;
    std::string refresh_token;
    std::string user_id;
};

struct RegisterForm {
    std::string handle;
    std::string username;
    std::string email;
    std::string password;
};

// A verification e-mail the server "sent".
struct SentCode {
    std::string email;
    std::string code;
};

// --- community records, as the list endpoints answer them
struct ServerInfo {
    std::string id;
    std::string name;
    std::string owner_id;
    std::string icon_hash;  // empty: no icon
};

struct ChannelInfo {
    std::string id;
    std::string server_id;
    std::string name;
    std::string type = "text";  // "text" or "voice"
    std::string category_id;    // empty: none
};

struct CategoryInfo {
    std::string id;
    std::string name;
};

struct MemberInfo {
    std::string user_id;
    std::string rank = "member";  // "owner", "admin", "moderator", "member"
    bool is_guest = false;
    std::string timeout_until;  // RFC 3339; empty: none
    std::vector<std::string> role_ids;
};

struct RoleInfo {
    std::string id;
    std::string name;
    std::uint32_t color = 0;
    std::int64_t position = 0;
};

struct Layout {
    std::string server_id;
    std::vector<CategoryInfo> categories;
    std::vector<ChannelInfo> channels;  // in display order
};

// A relationship as one user sees it.
struct RelationshipInfo {
    std::string user_id;  // the other user
    bool accepted = false;
    bool incoming = false;  // for a pending request: the other user asked
    bool online = false;
};

struct DmInfo {
    std::string id;
    std::vector<std::string> member_ids;  // the two users, in the order they were given
};

// Both sides of a relationship after a change: `a` asked or acted, `b` is the other user.
struct FriendChange {
    std::string a;
    std::string b;
    RelationshipInfo a_view;  // as `a` sees it (user_id = b)
    RelationshipInfo b_view;  // as `b` sees it (user_id = a)
};

struct NoticeInfo {
    std::string id;
    std::string kind;
    std::string body;
    std::string created_at;
    std::string read_at;  // empty: unread
};

struct MessageInfo {
    std::string id;
    std::string channel_id;
    std::string author_id;
    std::string content;
    std::string created_at;  // RFC 3339, UTC
};

// A posted message and its audience: the server's subscribers, or the users of a DM.
struct PostedMessage {
    MessageInfo message;
    std::string author_username;
    std::string server_id;              // empty for a DM
    std::vector<std::string> dm_users;  // the DM's two users; empty for a server channel
};

struct ReadStateInfo {
    std::string channel_id;
    std::string last_read_id;
    std::string last_message_id;
    std::uint32_t unread_count = 0;
};

// --- moderation records (model_moderation.cpp)
struct BanInfo {
    std::string user_id;
    std::string username;
    std::string avatar_hash;
    std::string reason;
    std::string created_at;
};

struct AuditInfo {
    std::string id;
    std::string actor_username;
    std::string action;
    std::string target_label;
    std::string reason;
    std::string created_at;
};

struct ReportInfo {
    std::string id;
    std::string reporter_id;
    std::string server_id;  // empty for a profile report or a report in a DM
    std::string message_id;
    std::string message_author;  // the reported message's author, or the reported user
    std::string message_excerpt;
    std::string category;
    std::string note;
    std::string created_at;
    bool open = true;
    bool actioned = false;
    std::string resolution;
};

// --- the Discord bridge (model_discord.cpp): what Discord would tell the chat server about a
// linked account, and the link attempts named by their state token (`durum`).
struct DiscordChannel {
    std::string id;
    std::string name;
    std::string type = "text";  // "text" or "voice"; only text channels are listed
    bool bot_can_post = true;   // whether the bridge's bot may post the announcement there
};

struct DiscordGuild {
    std::string id;
    std::string name;
    std::string icon;  // image bytes; empty: none
    bool bot_present = false;
    std::vector<DiscordChannel> channels;
    std::vector<std::string> roles;  // role names, highest first
};

struct DiscordAccount {
    std::string id;
    std::string name;
    std::string avatar;                // image bytes; empty: none
    std::string banner;                // image bytes; empty: none
    std::vector<DiscordGuild> guilds;  // the servers the user manages
};

struct DiscordAttempt {
    enum class Stage { waiting, linked, failed };
    std::string durum;
    std::string user_id;
    std::string url;  // the Discord page the user is sent to
    Stage stage = Stage::waiting;
    std::string failure;     // when failed: "iptal" (declined) or another text
    DiscordAccount account;  // when linked
};

// What an import made.
struct DiscordImport {
    ServerInfo server;
    std::string invite;
    std::size_t channels = 0;
    std::size_t roles = 0;
    std::string announcement;  // "gonderildi", "izin_yok", "kanal_yok"; empty: none asked for
};

class Model {
  public:
    Model();
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // --- settings
    AuthSettings auth_settings() const;
    void set_auth_settings(const AuthSettings& settings);

    // --- auth operations (the endpoints under /api/v1/auth/)
    ModelResult<TokenPair> login(const std::string& email, const std::string& password);
    ModelResult<TokenPair> register_account(const RegisterForm& form);
    ModelResult<TokenPair> verify_email(const std::string& email, const std::string& password,
                                        const std::string& code);
    ModelResult<TokenPair> refresh(const std::string& refresh_token);
    ModelResult<void> resend_code(const std::string& email, const std::string& password);

    // The user whose live access token this is.
    std::optional<std::string> user_for_access_token(const std::string& token) const;
    std::optional<Account> account(const std::string& user_id) const;
    std::optional<Account> account_by_email(const std::string& email) const;

    // --- test hooks
    // Creates an account directly (no validation of the texts); throws std::invalid_argument
    // for a taken e-mail or handle.
    std::string add_account(const NewAccount& account);
    // A fresh session for the user, as a login would give.
    TokenPair issue_tokens(const std::string& user_id);
    // Every access token of the user (or this one token) stops working; refresh tokens live on.
    void expire_access_tokens(const std::string& user_id);
    void expire_access_token(const std::string& token);
    // Every refresh token of the user stops working.
    void revoke_refresh_tokens(const std::string& user_id);
    // Every login of every user ends: its access and refresh tokens stop working. Live gateway
    // connections stay open, as on a service that checks tokens only on requests.
    void revoke_every_session();
    // The code waiting for this e-mail address, if one is pending.
    std::optional<std::string> verification_code(const std::string& email) const;
    // Lets the pending code of this address run out now.
    void expire_verification_code(const std::string& email);
    // Every verification e-mail "sent", oldest first.
    std::vector<SentCode> sent_codes() const;
    // Refresh requests answered with a new pair.
    std::size_t refreshes_granted() const;
    // Called once for every verification e-mail "sent" from now on, after the model's lock is
    // released (so the observer may call the model). An empty function removes it.
    void set_code_observer(std::function<void(const SentCode&)> observer);

    // --- community (model_community.cpp). Seeding hooks throw std::invalid_argument for an
    // unknown user, server or channel.
    // A server owned by `owner` (rank "owner"), with the text channel "genel".
    std::string create_server(const std::string& owner, const std::string& name);
    void set_server_icon(const std::string& server_id, const std::string& icon_hash);
    std::string add_category(const std::string& server_id, const std::string& name);
    std::string add_channel(const std::string& server_id, const std::string& name,
                            const std::string& type = "text", const std::string& category_id = "");
    // Adds the user (or changes the rank of a member).
    void add_member(const std::string& server_id, const std::string& user_id,
                    const std::string& rank = "member", bool is_guest = false);
    std::string add_role(const std::string& server_id, const std::string& name,
                         std::uint32_t color = 0, std::int64_t position = 0);
    void give_role(const std::string& server_id, const std::string& user_id,
                   const std::string& role_id);
    void set_timeout(const std::string& server_id, const std::string& user_id,
                     const std::string& until);
    // An accepted friendship between the two.
    void befriend(const std::string& a, const std::string& b);
    // A pending request from `from` to `to`.
    void request_friend(const std::string& from, const std::string& to);
    // The DM channel of the pair, made on first use.
    std::string open_dm(const std::string& a, const std::string& b);
    std::string add_notice(const std::string& user_id, const std::string& kind,
                           const std::string& body, bool read = false);
    void set_read_state(const std::string& user_id, const ReadStateInfo& state);
    void mute(const std::string& user_id, const std::string& target_id);
    void block(const std::string& user_id, const std::string& target_id);
    // Kept by the gateway: whether the user has a live connection; true when that changed.
    bool set_online(const std::string& user_id, bool online);

    // Queries (the routes and the gateway use them; tests may too).
    // The user's servers in the order the user joined them (made them, for an owner).
    std::vector<ServerInfo> servers_of(const std::string& user_id) const;
    std::optional<ServerInfo> server(const std::string& server_id) const;
    bool is_member(const std::string& server_id, const std::string& user_id) const;
    // Server-scoped lists for a caller who must be a member (decision 19).
    ModelResult<std::vector<ChannelInfo>> channels_of(const std::string& caller,
                                                      const std::string& server_id) const;
    ModelResult<std::vector<MemberInfo>> members_of(const std::string& caller,
                                                    const std::string& server_id) const;
    ModelResult<std::vector<RoleInfo>> roles_of(const std::string& caller,
                                                const std::string& server_id) const;
    ModelResult<Layout> layout_of(const std::string& caller, const std::string& server_id) const;

    // --- roles, ranks and ownership (model_roles.cpp) and channel changes (model_channels.cpp):
    // owners and admins manage; the rules and texts are at the top of those files.
    ModelResult<std::vector<RoleInfo>> create_role(const std::string& caller,
                                                   const std::string& server_id,
                                                   const std::string& name, std::uint32_t color);
    ModelResult<std::vector<RoleInfo>> edit_role(const std::string& caller,
                                                 const std::string& server_id,
                                                 const std::string& role_id,
                                                 const std::optional<std::string>& name,
                                                 std::optional<std::uint32_t> color);
    ModelResult<std::vector<RoleInfo>> move_role(const std::string& caller,
                                                 const std::string& server_id,
                                                 const std::string& role_id, bool up);
    // The roles left, and the members who had the deleted role.
    ModelResult<std::pair<std::vector<RoleInfo>, std::vector<MemberInfo>>> delete_role(
        const std::string& caller, const std::string& server_id, const std::string& role_id);
    ModelResult<MemberInfo> set_member_role(const std::string& caller, const std::string& server_id,
                                            const std::string& user_id, const std::string& role_id,
                                            bool give);
    ModelResult<MemberInfo> set_rank(const std::string& caller, const std::string& server_id,
                                     const std::string& user_id, const std::string& rank);
    // The new owner, then the old one (now an admin).
    ModelResult<std::vector<MemberInfo>> transfer_ownership(const std::string& caller,
                                                            const std::string& server_id,
                                                            const std::string& user_id);
    // The new channel and its position in the server's order.
    ModelResult<std::pair<ChannelInfo, std::int64_t>> create_channel(
        const std::string& caller, const std::string& server_id, const std::string& name,
        const std::string& type, const std::string& category_id);
    ModelResult<ChannelInfo> rename_channel(const std::string& caller, const std::string& server_id,
                                            const std::string& channel_id, const std::string& name);
    ModelResult<void> delete_channel(const std::string& caller, const std::string& server_id,
                                     const std::string& channel_id);
    // --- categories and the layout (model_layout.cpp): owners and admins; each answers the
    // server's layout afterwards. write_layout takes (channel id, category id or "") pairs.
    ModelResult<Layout> create_category(const std::string& caller, const std::string& server_id,
                                        const std::string& name);
    ModelResult<Layout> rename_category(const std::string& caller, const std::string& server_id,
                                        const std::string& category_id, const std::string& name);
    ModelResult<Layout> delete_category(const std::string& caller, const std::string& server_id,
                                        const std::string& category_id);
    ModelResult<Layout> write_layout(
        const std::string& caller, const std::string& server_id,
        const std::vector<std::string>& category_ids,
        const std::vector<std::pair<std::string, std::string>>& channels);
    // The channels in a new order, their categories kept (the rule of a layout write).
    ModelResult<Layout> order_channels(const std::string& caller, const std::string& server_id,
                                       const std::vector<std::string>& channel_ids);
    // --- server settings (model_server_settings.cpp): the server afterwards. An empty icon
    // hash removes the icon.
    ModelResult<ServerInfo> rename_server(const std::string& caller, const std::string& server_id,
                                          const std::string& name);
    ModelResult<ServerInfo> change_server_icon(const std::string& caller,
                                               const std::string& server_id,
                                               const std::string& icon_hash);
    ModelResult<void> delete_server(const std::string& caller, const std::string& server_id,
                                    const std::string& confirm_name);
    std::vector<RelationshipInfo> relationships_of(const std::string& user_id) const;
    std::vector<DmInfo> dms_of(const std::string& user_id) const;
    std::vector<NoticeInfo> notices_of(const std::string& user_id) const;
    std::vector<ReadStateInfo> read_states_of(const std::string& user_id) const;
    std::vector<std::string> mutes_of(const std::string& user_id) const;
    std::vector<std::string> blocks_of(const std::string& user_id) const;

    // --- messages, read marks, mutes and notices (model_messages.cpp; decision 25)
    // A message the caller posts in a channel they can see; who should hear of it.
    ModelResult<PostedMessage> post_message(const std::string& caller,
                                            const std::string& channel_id,
                                            const std::string& content);
    // The channel's messages, oldest first (test hook).
    std::vector<MessageInfo> messages_in(const std::string& channel_id) const;
    // The newest `limit` messages of a channel the caller can see, newest first, with each
    // author's name (model_history.cpp).
    ModelResult<std::vector<PostedMessage>> channel_history(const std::string& caller,
                                                            const std::string& channel_id,
                                                            std::size_t limit) const;
    // Raises the caller's read mark of a channel they can see to the message id (decimal text).
    ModelResult<ReadStateInfo> ack_channel(const std::string& caller, const std::string& channel_id,
                                           const std::string& message_id);
    // Mutes or unmutes a server or channel the caller can see (or one of their DMs).
    ModelResult<void> set_muted(const std::string& caller, const std::string& target_id,
                                bool muted);
    // Marks every unread notice of the caller read.
    void mark_notices_read(const std::string& caller);

    // --- friends, DMs and blocks (model_relations.cpp; decision 26)
    ModelResult<FriendChange> send_friend_request(const std::string& caller,
                                                  const std::string& username);
    ModelResult<FriendChange> accept_friend(const std::string& caller, const std::string& other);
    ModelResult<void> remove_friend(const std::string& caller, const std::string& other);
    // The pair's DM, and whether it was made now.
    ModelResult<std::pair<DmInfo, bool>> open_dm_with(const std::string& caller,
                                                      const std::string& other);
    // Blocks or unblocks; true when a block ended a relationship.
    ModelResult<bool> set_blocked(const std::string& caller, const std::string& target,
                                  bool blocked);

    // --- invites (model_invites.cpp)
    // A new invite code of the server, made by one of its members (decision 19, 24).
    ModelResult<std::string> create_invite(const std::string& caller, const std::string& server_id);
    // Adds the caller to the invite's server (decision 24); the server, and whether the caller
    // was not a member before.
    ModelResult<std::pair<ServerInfo, bool>> join_invite(const std::string& caller,
                                                         const std::string& code);
    // Test hooks: an invite with a chosen code (any text), and an invite that runs out now.
    void add_invite(const std::string& server_id, const std::string& code);
    void expire_invite(const std::string& code);

    // --- account deletion (model_account.cpp)
    // Deletes the user's account when the password is right: 403 wrong_password otherwise, 409
    // owns_servers (the servers named after the message's ": ") while the user owns any. Every
    // token, pending code, membership and relationship of the account goes with it.
    ModelResult<void> delete_account(const std::string& user_id, const std::string& password);

    // --- moderation (model_moderation.cpp): the rules and texts are at the top of that file.
    // The member with the new time-out end (RFC 3339), or without one after a lift.
    ModelResult<MemberInfo> set_member_timeout(const std::string& caller,
                                               const std::string& server_id,
                                               const std::string& user_id,
                                               std::optional<std::int64_t> seconds,
                                               const std::string& reason);
    // The deleted message and who should hear of it.
    ModelResult<PostedMessage> delete_message(const std::string& caller,
                                              const std::string& channel_id,
                                              const std::string& message_id,
                                              const std::string& reason);
    // Kick (ban false) or ban; true when the user was a member.
    ModelResult<bool> remove_member(const std::string& caller, const std::string& server_id,
                                    const std::string& user_id, const std::string& reason,
                                    bool ban);
    ModelResult<void> unban(const std::string& caller, const std::string& server_id,
                            const std::string& user_id);
    ModelResult<void> report_message(const std::string& caller, const std::string& channel_id,
                                     const std::string& message_id, const std::string& category,
                                     const std::string& note);
    ModelResult<void> report_profile(const std::string& caller, const std::string& user_id,
                                     const std::string& category, const std::string& note);
    ModelResult<void> close_report(const std::string& caller, const std::string& server_id,
                                   const std::string& report_id, bool actioned,
                                   const std::string& resolution);
    ModelResult<std::vector<BanInfo>> bans_of(const std::string& caller,
                                              const std::string& server_id) const;
    ModelResult<std::vector<ReportInfo>> open_reports_of(const std::string& caller,
                                                         const std::string& server_id) const;
    // Newest first, at most `limit` entries.
    ModelResult<std::vector<AuditInfo>> audit_log_of(const std::string& caller,
                                                     const std::string& server_id,
                                                     std::size_t limit) const;
    // Test hooks: the whole audit log of a server (newest first), every report, a ban.
    std::vector<AuditInfo> audit_log(const std::string& server_id) const;
    std::vector<ReportInfo> reports() const;
    void add_ban(const std::string& server_id, const std::string& user_id,
                 const std::string& reason);
    std::vector<BanInfo> bans(const std::string& server_id) const;

    // --- own profile (model_profile.cpp): a display name of 2-32 characters after trimming, a
    // bio of at most 190; images by hash ("" removes).
    struct ProfileImages {
        std::string avatar_hash;
        std::string banner_hash;
    };
    ModelResult<Account> update_profile(const std::string& user_id,
                                        const std::optional<std::string>& display_name,
                                        const std::optional<std::string>& bio);
    void set_profile_image(const std::string& user_id, const std::string& kind,
                           const std::string& hash);
    ProfileImages profile_images(const std::string& user_id) const;

    // --- voice rooms (model_voice.cpp): a member of a server joins one of its voice channels
    // (a user is in at most one room) with the four flags it announced; leaving needs no check.
    // The server of the room, for the voice_state event (none for a leave of an unknown room),
    // and the user's name.
    struct VoiceChange {
        std::string server_id;
        std::string username;
        // A join from another room: that room and its server (the user left it).
        std::string previous_channel_id;
        std::string previous_server_id;
    };
    ModelResult<VoiceChange> update_voice(const std::string& caller, const std::string& channel_id,
                                          bool left, VoiceFlags flags = {});
    // The voice room the user is in; empty when none.
    std::string voice_room_of(const std::string& user_id) const;
    // Who sits in the voice rooms of the server, with the flags last announced.
    struct VoiceSeat {
        std::string channel_id;
        std::string user_id;
        std::string username;
        VoiceFlags flags;
    };
    std::vector<VoiceSeat> voice_seats(const std::string& server_id) const;

    // --- the Discord bridge (model_discord.cpp; its rules are at the top of that file)
    void set_discord_open(bool open);
    bool discord_open() const;
    // A new link attempt of the caller.
    ModelResult<DiscordAttempt> start_discord_link(const std::string& caller);
    // The caller's attempt named by the token.
    ModelResult<DiscordAttempt> discord_attempt(const std::string& caller,
                                                const std::string& durum) const;
    // The Discord account of the caller's linked attempt.
    ModelResult<DiscordAccount> linked_discord_account(const std::string& caller,
                                                       const std::string& durum) const;
    // A new server owned by the caller, made of one of the linked account's guilds, and an
    // invite code to it.
    ModelResult<DiscordImport> import_discord_guild(const std::string& caller,
                                                    const std::string& durum,
                                                    const std::string& guild_id,
                                                    const std::string& announce_channel);
    // Test hooks: an attempt with a chosen token; the user authorising the bridge, or not.
    void add_discord_attempt(const std::string& user_id, const std::string& durum);
    void link_discord(const std::string& durum, const DiscordAccount& account);
    void fail_discord_link(const std::string& durum, const std::string& failure);

  private:
    bool discord_open_ = true;
    std::map<std::string, DiscordAttempt> discord_attempts_;  // by durum
    ModelResult<const DiscordAttempt*> discord_attempt_locked(const std::string& caller,
                                                              const std::string& durum) const;

  private:
    using Clock = std::chrono::steady_clock;
    struct AccountRecord {
        Account account;
        std::string password_salt;
        std::string password_digest;  // SHA-256 of salt + password, hex
    };
    // One login: its live access token and the refresh tokens that may renew it.
    struct Session {
        std::string user_id;
        std::string access_token;  // empty once expired
        std::vector<std::string> refresh_tokens;
    };
    struct PendingCode {
        std::string code;
        Clock::time_point sent_at;
        Clock::time_point expires_at;
        int wrong_tries = 0;
    };

    std::string next_id_locked();
    const AccountRecord* find_by_email_locked(const std::string& email) const;
    ModelResult<AccountRecord*> create_account_locked(const NewAccount& seed);
    TokenPair issue_locked(const std::string& user_id);
    void send_code_locked(AccountRecord& account);
    ModelResult<AccountRecord*> check_credentials_locked(const std::string& email,
                                                         const std::string& password);
    // The model's lock for operations that may send codes: tells the observer on release.
    class AnnouncingLock;

    struct ServerRecord {
        ServerInfo info;
        std::vector<std::string> channel_order;
        std::vector<CategoryInfo> categories;
        std::vector<MemberInfo> members;
        std::vector<RoleInfo> roles;
    };
    void require_user_locked(const std::string& user_id) const;
    ServerRecord& require_server_locked(const std::string& server_id);
    MemberInfo* find_member_locked(ServerRecord& server, const std::string& user_id);
    ModelResult<const ServerRecord*> member_view_locked(const std::string& caller,
                                                        const std::string& server_id) const;
    std::vector<ChannelInfo> channels_locked(const ServerRecord& server) const;
    // The server with the caller's member record, for an owner or admin; `refusal` is the
    // message for other members.
    ModelResult<std::pair<ServerRecord*, MemberInfo*>> managed_server_locked(
        const std::string& caller, const std::string& server_id,
        const std::string& refusal = "bu islem icin yonetici olmalisin");

    mutable std::mutex mutex_;
    AuthSettings settings_;
    std::uint64_t next_id_ = 1000;
    std::map<std::string, AccountRecord> accounts_;  // by id
    std::map<std::uint64_t, Session> sessions_;      // by session number
    std::uint64_t next_session_ = 1;
    std::map<std::string, std::uint64_t> access_tokens_;   // token -> session
    std::map<std::string, std::uint64_t> refresh_tokens_;  // token -> session
    std::map<std::string, PendingCode> codes_;             // by lower-cased e-mail
    std::vector<SentCode> outbox_;
    std::vector<SentCode> unannounced_;  // sent under the lock, not yet given to the observer
    std::function<void(const SentCode&)> code_observer_;
    std::size_t refreshes_granted_ = 0;

    std::map<std::string, ServerRecord> servers_;  // by id
    std::map<std::string, ChannelInfo> channels_;  // server channels by id
    // user -> other user -> relationship as the first user sees it
    std::map<std::string, std::map<std::string, RelationshipInfo>> relationships_;
    std::vector<DmInfo> dms_;
    std::map<std::string, std::vector<NoticeInfo>> notices_;
    std::map<std::string, std::map<std::string, ReadStateInfo>> read_states_;
    // user -> server -> the last id given out before the user joined it: what came before
    // counts as read
    std::map<std::string, std::map<std::string, std::uint64_t>> joined_after_;
    std::map<std::string, std::vector<std::string>> mutes_;
    std::map<std::string, std::vector<std::string>> blocks_;
    std::map<std::string, std::vector<MessageInfo>> messages_;  // by channel, oldest first
    // The server of a server channel the caller may see, "" for one of the caller's DMs.
    ModelResult<std::string> visible_channel_locked(const std::string& caller,
                                                    const std::string& channel_id) const;
    std::map<std::string, bool> online_;
    std::optional<std::string> user_by_name_locked(const std::string& name) const;
    bool blocked_between_locked(const std::string& a, const std::string& b) const;
    FriendChange friend_change_locked(const std::string& a, const std::string& b) const;
    struct InviteRecord {
        std::string server_id;
        bool expired = false;
    };
    std::map<std::string, InviteRecord> invites_;          // by code
    std::map<std::string, std::vector<BanInfo>> bans_;     // by server
    std::map<std::string, std::vector<AuditInfo>> audit_;  // by server, oldest first
    std::vector<ReportInfo> reports_;
    struct VoiceRoomEntry {
        std::string channel_id;
        VoiceFlags flags;
    };
    std::map<std::string, VoiceRoomEntry> voice_rooms_;    // by user
    std::map<std::string, ProfileImages> profile_images_;  // by user
    void audit_locked(const std::string& server_id, const std::string& actor,
                      const std::string& action, const std::string& target_user,
                      const std::string& reason);
};

}  // namespace pelmaris::testserver
