/*
 * Builds application states full of made-up data by index arithmetic alone, so the same ids give
 * the same content on each call. large_account fills one state section by section, and later
 * sections refer to earlier ones by rebuilding the same id strings, so a changed prefix or count
 * must be followed through. small_community cuts that state down. The storm benchmark loads the
 * large state directly, while the benchmark server seeds its model from either.
 */
#include "bench/large_account.h"

#include <optional>
#include <utility>

namespace pelmaris::bench {

namespace {

std::string hash_for(int n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hash(64, '0');
    // 13 shares no factor with 16, so each run of 16 characters holds every hex digit once;
    // hash_for(1) begins 741e. The result depends only on n modulo 16, so hashes repeat among
    // owners.
    for (int i = 0; i < 64; ++i) hash[i] = kDigits[(n * 7 + i * 13) % 16];
    return hash;
}

}  // namespace

shell::AppState large_account(const LargeAccountIds& ids) {
    // Index 0 of users, servers and channels takes the given id.
    const auto user = [&](int i) { return i == 0 ? ids.me : "u" + std::to_string(i); };
    const auto server_id = [&](int i) { return i == 0 ? ids.server : "s" + std::to_string(i); };
    const auto channel_id = [&](int i) { return i == 0 ? ids.channel : "c" + std::to_string(i); };

    shell::AppState s;
    s.my_user_id = ids.me;
    s.my_username = "ben";
    s.auto_login = "";
    s.gateway_connected = s.authenticated = s.has_saved_session = true;
    s.last_seq = 123456;

    for (int i = 0; i < 100; ++i) {
        s.my_servers.edit().push_back({server_id(i), "Sunucu " + std::to_string(i),
                                       i % 3 ? std::optional(hash_for(i)) : std::nullopt});
    }
    s.selected_server_id = ids.server;
    for (int c = 0; c < 20; ++c)
        s.server_categories.push_back({"k" + std::to_string(c), "Kategori"});
    for (int i = 0; i < 300; ++i) {
        shell::ChannelRecord channel;
        channel.name = "kanal-" + std::to_string(i);
        channel.kind = i % 6 == 5 ? "voice" : "text";
        channel.server_id = ids.server;
        channel.category_id = "k" + std::to_string(i % 20);
        // Channels are dealt to the 20 categories in turn, so each gets 15, at positions 0 to 14:
        // channel 47 is in k7 at position 2.
        channel.position = i / 20;
        s.channel_map.edit()[channel_id(i)] = channel;
        if (i % 4 == 0) s.read_states.edit(channel_id(i)) = {10, 20, 5};
    }
    // The other servers' channels count for their badges.
    for (int server = 1; server < 100; ++server) {
        for (int i = 0; i < 10; ++i) {
            shell::ChannelRecord channel;
            channel.name = "genel";
            channel.kind = "text";
            channel.server_id = server_id(server);
            const std::string id = "x" + std::to_string(server) + "_" + std::to_string(i);
            s.channel_map.edit()[id] = channel;
            if (i == 3) s.read_states.edit(id) = {1, 2, 1};
        }
    }
    for (int i = 0; i < 30; ++i) {
        s.server_roles.edit().push_back({"r" + std::to_string(i), "Rol " + std::to_string(i),
                                         i % 2 ? 0x100000u * i + 0x3355 : 0, 30 - i});
    }
    s.server_members.edit().reserve(5000);
    for (int i = 0; i < 5000; ++i) {
        server::ServerMember m;
        m.id = user(i);
        // Names of realistic length (about 14 characters): every byte of them travels in each
        // snapshot, 5,000 times over.
        static constexpr const char* kNames[] = {"deniz", "yildiz", "kartal", "ormanci",
                                                 "bulut", "ruzgar", "irmak",  "gokyuzu"};
        // 7919 shares no factor with 5000, so the numbers are all different but out of order:
        // member 1 is uye_2919_yildiz, member 2 uye_838_kartal.
        m.username = "uye_" + std::to_string((i * 7919) % 5000) + "_" + kNames[i % 8];
        m.role = i == 0 ? "owner" : i < 5 ? "admin" : i < 30 ? "moderator" : "member";
        // Steps of 11 keep a member's roles distinct: member 3 holds r3, r14 and r25. The modulo
        // must match the role count, as seeding looks up each role id.
        for (int k = 0; k < i % 4; ++k)
            m.role_ids.push_back("r" + std::to_string((i + k * 11) % 30));
        if (i % 2 == 0) m.avatar_hash = hash_for(i);
        s.server_members.edit().push_back(std::move(m));
    }
    for (const auto& m : s.server_members) {
        if (m.avatar_hash) s.avatar_hashes.edit()[m.id] = *m.avatar_hash;
    }
    s.active_channel_id = ids.channel;
    auto& messages = s.message_cache.edit(ids.channel);
    // Each sender writes three messages in a row, cycling through the first 50 members: 0 to 2 are
    // mine, and so are 150 to 152.
    for (int i = 0; i < 1000; ++i) {
        messages.push_back(
            {std::to_string(100000 + i), ids.channel, user((i / 3) % 50),
             "Mesaj metni numara " + std::to_string(i) + ", biraz daha uzun bir satir", 0, 0});
    }
    for (int i = 0; i < 1000; ++i) {
        server::Relationship r;
        r.user_id = "f" + std::to_string(i);
        r.username = (i % 2 ? "Arkadas" : "arkadas") + std::to_string(i);
        r.handle = r.username + "#" + std::to_string(i);
        r.kind =
            i % 10 == 0 ? server::RelationshipKind::Incoming : server::RelationshipKind::Friend;
        r.online = i % 3 == 0;
        if (i % 2) r.avatar_hash = hash_for(i + 7);
        s.relationships.edit()[r.user_id] = r;
    }
    // Index 5 is a voice channel, by the i % 6 == 5 rule above.
    s.current_voice_room = channel_id(5);
    for (int i = 0; i < 20; ++i) {
        s.voice_rooms[channel_id(5)][user(i * 13)] =
            shell::VoiceMember{"uye_" + std::to_string(i), i % 2 == 0, false, i % 5 == 0, false};
    }
    s.blocked_ids = {"u7", "u99"};
    return s;
}

shell::AppState small_community(const LargeAccountIds& ids) {
    shell::AppState s = large_account(ids);
    s.my_servers.edit().resize(1);
    // Keeps c1 to c9 by their two-character ids; the active channel is kept by name because its id
    // may come from the caller.
    std::erase_if(s.channel_map.edit(), [&](const auto& entry) {
        const std::string& id = entry.first;
        return id != s.active_channel_id && id != *s.current_voice_room &&
               (id.size() != 2 || id[0] != 'c');
    });
    // Cached messages still name senders up to u49; the server seeding maps those onto the
    // remaining members, so u23 writes as member 3.
    s.server_members.edit().resize(20);
    s.relationships.edit().clear();
    return s;
}

}  // namespace pelmaris::bench
