#pragma once
// The core's whole client state, shared by every command, background task and gateway task
// behind one reader-writer lock. The interface never sees it directly: the snapshot builder
// turns it into a StateMirror. Image references are kept as hashes here and become image URLs
// only in the view model.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/guarded.h"
#include "core/base/tracked.h"
#include "core/base/tracked_map.h"
#include "core/server/records.h"
#include "core/shell/message.h"

namespace pelmaris::shell {

// FNV-1a: the keys are short ids, for which it is several times cheaper than the standard
// library's hash, and snapshots look up thousands of them.
constexpr std::uint64_t id_hash(std::string_view text) noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Hash for string-keyed containers that can be searched with a std::string_view.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return id_hash(text); }
};

template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;
// Ordered by id in byte order, so walks over it are the same on every run.
template <class V>
using OrderedStringMap = std::map<std::string, V, std::less<>>;

// One of my servers, in the server's order.
struct ServerEntry {
    std::string id;
    std::string name;
    std::optional<std::string> icon_hash;
    bool operator==(const ServerEntry&) const = default;
};

// A known channel: a server's text or voice channel, or a direct-message channel.
struct ChannelRecord {
    std::string name;
    std::string kind;                        // "text", "voice" or "dm"
    std::optional<std::string> server_id;    // none for direct messages
    std::optional<std::string> dm_peer_id;   // the other user of a direct message
    std::optional<std::string> category_id;  // none = uncategorised
    std::int64_t position = 0;
    bool operator==(const ChannelRecord&) const = default;
};

// A category of the selected server, in display order.
using CategoryEntry = server::LayoutCategory;

// Read position of one channel. A missing entry counts as all zero.
struct ReadPosition {
    std::uint64_t last_read_id = 0;
    std::uint64_t last_message_id = 0;
    std::uint32_t unread_count = 0;  // never above 100
    bool operator==(const ReadPosition&) const = default;
};

// Someone in a voice room.
struct VoiceMember {
    std::string username;
    bool self_mute = false;
    bool self_deaf = false;
    bool self_video = false;
    bool self_stream = false;
    bool operator==(const VoiceMember&) const = default;
};

// My own voice state as announced to the server, until the server's echo of it comes back.
struct AnnouncedVoiceState {
    std::string channel_id;
    bool self_mute = false;
    bool self_deaf = false;
    bool self_video = false;
    bool self_stream = false;
    bool operator==(const AnnouncedVoiceState&) const = default;
};

// How many unechoed announcements are remembered; a server that never echoes costs no more.
inline constexpr std::size_t kUnechoedVoiceStatesKept = 16;

// A read acknowledgement waiting to be sent.
struct PendingAck {
    std::string channel_id;
    std::string message_id;  // decimal text
    bool operator==(const PendingAck&) const = default;
};

// A desktop notification waiting to be shown. A channel has one notification on the desktop at
// a time: a newer one replaces it.
struct PendingNotification {
    std::string title;
    std::string body;
    std::string channel_id;
    bool operator==(const PendingNotification&) const = default;
};

// The last "error" event of the gateway.
struct GatewayWarning {
    std::string code;
    std::uint64_t received_at_ms = 0;
    bool operator==(const GatewayWarning&) const = default;
};

// channel id -> (user id -> voice member)
using VoiceRoom = OrderedStringMap<VoiceMember>;

// The member, role and category lists of a server shown earlier in the session, kept while
// another server is shown so that going back shows them at once; the fetch that selecting it
// starts then replaces them.
struct KeptServerLists {
    std::string server_id;
    std::vector<server::ServerMember> members;
    std::vector<server::ServerRole> roles;
    std::vector<CategoryEntry> categories;
    bool operator==(const KeptServerLists&) const = default;
};

struct AppState {
    // Session.
    std::string my_user_id;
    std::string my_username;
    std::string access_token;      // empty = not logged in
    std::string resume_stream_id;  // with last_seq lets the next connection resume
    std::string base_url;          // empty = not connected to a server
    std::uint64_t last_seq = 0;
    // A resumed stream's replayed events still to come, and the servers I joined or created
    // while no connection was live: a removal of one among those replays is older than my join.
    std::uint64_t replays_to_come = 0;
    StringSet joined_while_away;
    // "connecting", "" (done or not applicable), "expired", "unreachable" or "failed".
    std::string auto_login = "connecting";
    // The store file could not be read at this start and was set aside for a fresh one: the
    // snapshot shows an empty start-up login status as "set_aside" until the first login.
    bool store_set_aside = false;
    // Why no login can be remembered on this computer: the token keys could not be had (the key
    // file, named, cannot be written). Empty while they are awaited or once they came.
    std::string token_keys_problem;

    // Selection and the lists of the selected server.
    std::string active_channel_id;
    std::string selected_server_id;
    base::Tracked<std::vector<ServerEntry>> my_servers;
    // The lists the snapshot builder keeps derived bytes of are tracked (see base::Tracked): a
    // change goes through edit() or an assignment, which tells the builder to derive them anew.
    base::Tracked<std::vector<server::ServerMember>> server_members;
    // Highest position first, then by id.
    base::Tracked<std::vector<server::ServerRole>> server_roles;
    std::vector<CategoryEntry> server_categories;
    // The three lists above came whole from the server for the selected server (or back from
    // what was kept of them), so they may be kept when another server is shown.
    bool shown_lists_loaded = false;
    // Other servers' lists, least recently shown first; never the selected server's.
    std::vector<KeptServerLists> kept_server_lists;

    // Notifications and their outboxes.
    std::string hidden_text;
    std::vector<PendingAck> pending_acks;
    std::vector<PendingNotification> pending_notifications;

    std::vector<server::ServerNotice> unread_notices;
    std::optional<std::string> current_voice_room;
    std::optional<GatewayWarning> last_warning;
    // The session's token pair is held in memory only (it could not be saved): the page says the
    // login will not be remembered for as long as this holds.
    bool login_unsaved = false;
    std::optional<server::UserProfile> my_profile;
    std::optional<server::UserProfile> open_profile;

    // Tracked key by key (see base::TrackedMap), as is message_cache: the snapshot builder works
    // out anew only the channels whose read position, mute or messages changed.
    base::TrackedMap<StringMap<ReadPosition>> read_states;  // channel id -> read position
    base::TrackedMap<StringSet> muted_ids;                  // muted channels and servers

    base::Tracked<StringSet> blocked_ids;                 // users I blocked
    base::Tracked<StringMap<std::string>> avatar_hashes;  // user id -> image hash
    base::Tracked<StringMap<std::string>> author_names;   // user id -> name learned from messages
    StringSet history_loaded;                             // channels whose history has been fetched

    // Tracked: the snapshot builder keeps the channel list's order and the servers' channel
    // counts while no channel changes.
    base::Tracked<OrderedStringMap<ChannelRecord>> channel_map;
    base::TrackedMap<StringMap<std::vector<Message>>> message_cache;  // oldest first
    OrderedStringMap<VoiceRoom> voice_rooms;
    // My announcements (room joins and flag changes) whose echo has not come yet, oldest first.
    std::vector<AnnouncedVoiceState> unechoed_voice_states;
    // Other user's id -> record.
    base::Tracked<OrderedStringMap<server::Relationship>> relationships;

    std::uint64_t persisted_messages = 0;  // kept by the logout reset
    // The part of persisted_messages foreseen for events whose cache work is not done yet;
    // kept by the logout reset, as the work goes on.
    std::int64_t unconfirmed_kept_change = 0;
    bool gateway_connected = false;
    bool authenticated = false;
    bool has_saved_session = false;
    bool window_unfocused = false;
    bool notifications_off = false;
    bool content_hidden = false;
    bool home_active = false;
    bool friends_open = false;

    bool operator==(const AppState&) const = default;
};

// The managed state "state".
using SharedAppState = base::Guarded<AppState>;

// A count of kept messages moved by `change`, never below zero.
constexpr std::uint64_t counted_after(std::uint64_t count, std::int64_t change) noexcept {
    if (change >= 0) return count + static_cast<std::uint64_t>(change);
    const auto taken = static_cast<std::uint64_t>(-change);
    return count > taken ? count - taken : 0;
}

// Writes the logged-out values: every field back to its initial value, except that
// auto_login becomes empty, and persisted_messages (with unconfirmed_kept_change) and the
// notification preferences (notifications_off, content_hidden, hidden_text) are kept.
void reset_to_logged_out(AppState& state);

}  // namespace pelmaris::shell
