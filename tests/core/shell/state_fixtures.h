/*
 * Builds plain value records from the few fields a caller names, leaving the others at their
 * type's defaults, and turns results into forms that are easy to compare. The text, voice and
 * direct-message builders go through one general channel builder, so shared fields are set in one
 * place. Nothing here keeps state: arguments are taken by value and moved into the returned
 * record, which a test may still adjust before storing it.
 */
#pragma once
// Small builders for AppState fixtures, so a test states only what matters to it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/shell/app_state.h"

namespace pelmaris::shell::testing {

// A valid image hash: 64 copies of one of 0-9a-f.
inline std::string hash_of(char digit) {
    return std::string(64, digit);
}

// The rank lands in the field named role, while role_ids lists separate roles by id; the two are
// independent.
inline server::ServerMember member(std::string id, std::string username,
                                   std::string rank = "member",
                                   std::vector<std::string> role_ids = {}) {
    server::ServerMember m;
    m.id = std::move(id);
    m.username = std::move(username);
    m.role = std::move(rank);
    m.role_ids = std::move(role_ids);
    return m;
}

// The parameters put position before color, but the record stores color first, so the aggregate
// below swaps them. Keep that order when editing: a position and a color are both integers and
// easy to exchange.
inline server::ServerRole role(std::string id, std::string name, std::int64_t position,
                               std::uint32_t color = 0) {
    return server::ServerRole{std::move(id), std::move(name), color, position};
}

// No server id marks a channel outside any server, as dm_channel uses it; no category id leaves it
// uncategorised.
inline ChannelRecord channel(std::string kind, std::optional<std::string> server_id,
                             std::string name, std::int64_t position = 0,
                             std::optional<std::string> category_id = std::nullopt) {
    ChannelRecord c;
    c.kind = std::move(kind);
    c.server_id = std::move(server_id);
    c.name = std::move(name);
    c.position = position;
    c.category_id = std::move(category_id);
    return c;
}

inline ChannelRecord text_channel(std::string server_id, std::string name,
                                  std::int64_t position = 0,
                                  std::optional<std::string> category_id = std::nullopt) {
    return channel("text", std::move(server_id), std::move(name), position, std::move(category_id));
}

// Takes no category; a test that needs one sets category_id on the result.
inline ChannelRecord voice_channel(std::string server_id, std::string name,
                                   std::int64_t position = 0) {
    return channel("voice", std::move(server_id), std::move(name), position);
}

// The peer is optional, so a conversation without a known peer can be built too.
inline ChannelRecord dm_channel(std::string title, std::optional<std::string> peer_id) {
    ChannelRecord c = channel("dm", std::nullopt, std::move(title));
    c.dm_peer_id = std::move(peer_id);
    return c;
}

inline server::Relationship relation(
    std::string user_id, std::string username,
    server::RelationshipKind kind = server::RelationshipKind::Friend, bool online = false) {
    server::Relationship r;
    r.user_id = std::move(user_id);
    r.username = std::move(username);
    r.kind = kind;
    r.online = online;
    return r;
}

inline Message message(std::string id, std::string channel_id, std::string sender_id,
                       std::string content = "x") {
    Message m;
    m.id = std::move(id);
    m.channel_id = std::move(channel_id);
    m.sender_id = std::move(sender_id);
    m.content = std::move(content);
    return m;
}

// The count comes first here but last in the record, so unread(3) gives {1, 2, 3}. The count is
// stored as given, not worked out from the two positions.
inline ReadPosition unread(std::uint32_t count, std::uint64_t last_read = 1,
                           std::uint64_t last_message = 2) {
    return ReadPosition{last_read, last_message, count};
}

// The ids of view-model items, in list order.
template <class Items>
std::vector<std::string> ids_of(const Items& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id());
    return ids;
}

// Lower-case hexadecimal of bytes, two digits each, for readable byte fixtures.
inline std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a plain char may be signed: a byte such as 0xc3 would turn negative and
    // index outside the digits. As written it gives 12 and 3, hence "c3".
    for (const unsigned char byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0xF]);
    }
    return out;
}

}  // namespace pelmaris::shell::testing
