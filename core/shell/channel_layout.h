#pragma once
// What the snapshot builder derives from the channel map alone: the current view's channels in
// grouped order, each server's channel count, and a table from a channel's id to its record.
// It is kept from one build to the next while the map (its stamp), the view (home or which
// server) and the categories' ids are the same, so a message event neither walks every channel
// of every server nor sorts the shown ones again. What read positions and mutes make of the
// channels changes with nearly every event: it is kept too, and worked out anew only for the
// channels whose read position or mute changed since (see base::TrackedMap).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell/app_state.h"
#include "core/shell/view_model.h"

namespace pelmaris::shell {

class ChannelLayout {
  public:
    struct Shown {
        const std::string* id;
        const ChannelRecord* channel;
    };
    // The unread channels at this moment, as the server list and the direct-message badge
    // count them.
    struct Unread {
        std::vector<std::uint32_t> servers;  // unread channels by the layout's server slot
        std::uint64_t dm_total = 0;
        // Changes whenever a server's unread flag may have (a count to or from zero).
        std::uint64_t servers_stamp = 0;
    };
    struct PerServer {
        std::uint32_t channels = 0;
        bool unread = false;
    };

    // Derives the layout anew when something it is derived from changed since the last call,
    // else keeps it. It borrows from the state, which must stay unchanged while it is read.
    void update(const AppState& state, const ServerLookups& lookups);

    // The current view's channels: direct messages on the home view, else the selected
    // server's; in grouped order.
    const std::vector<Shown>& shown() const { return shown_; }

    // Brings the counts up to date with the read positions and mutes (a walk over every read
    // position when it cannot tell which changed since the last call) and returns them. Valid
    // until the next call of update() or unread().
    const Unread& unread(const AppState& state);

    // The index in shown() of the channel with this id; none when it is not shown.
    std::optional<std::size_t> shown_index(std::string_view channel_id) const;
    // Whether some channel names this server.
    bool names_server(std::string_view server_id) const {
        return servers_.find(server_id) != nullptr;
    }
    // A new stamp each time the layout is derived anew (its server slots and counts with it).
    std::uint64_t stamp() const { return stamp_; }

    // The channel count of the server at this index of my_servers and whether an unread channel
    // lights it (its own mute is the caller's business); zero and false for a server no channel
    // names. Each index keeps the slot it found with the id it was asked for, so while the list
    // stands as it did, a server costs a compare of its id, not a lookup.
    PerServer server_at(std::size_t index, std::string_view server_id, const Unread& unread);

  private:
    static constexpr std::uint32_t kNoServer = 0xFFFFFFFFu;
    struct ServerSlot {
        std::uint32_t index = 0;
    };
    static constexpr std::uint32_t kNotShown = 0xFFFFFFFFu;
    struct ChannelSlot {
        const ChannelRecord* record = nullptr;
        std::uint32_t server = kNoServer;
        bool dm = false;  // the record's kind, so the unread walk need not read the record
        std::uint32_t shown = kNotShown;  // index in shown_
        // What the channel adds to the unread counts: something when counted_in is the count's
        // epoch, else nothing.
        std::uint64_t counted_in = 0;
        std::uint32_t counted_dm = 0;
    };

    struct EntrySlot {
        std::string id;
        std::uint32_t server = kNoServer;
        bool known = false;
    };

    bool derived_from(const AppState& state) const;
    // Adds an unread channel that is not muted to the counts.
    void count(const AppState& state, ChannelSlot& slot, std::string_view id,
               const ReadPosition& read);
    // Takes the channel out of the counts and counts its read position and mute anew.
    void recount(const AppState& state, ChannelSlot& slot, std::string_view id);
    void recount_all(const AppState& state);

    // What the layout was derived from; a stamp of 0 means nothing yet.
    std::uint64_t channels_source_ = 0;
    bool home_active_ = false;
    std::string selected_server_id_;
    std::vector<std::string> category_ids_;

    FirstById<ServerSlot> servers_;
    std::uint32_t server_count_ = 0;
    // By server slot: its id (borrowed from the map) and its channel count.
    std::vector<std::string_view> server_ids_;
    std::vector<std::uint32_t> server_channels_;
    // By index in my_servers; emptied whenever the slots are derived anew.
    std::vector<EntrySlot> by_entry_;
    // Keyed by copies of the ids, side by side in one buffer: the unread walk finds a channel
    // without reading the map's scattered keys.
    std::string channel_ids_;
    FirstById<ChannelSlot> channels_;
    std::vector<Shown> shown_;
    std::uint64_t stamp_ = 0;

    // The unread counts, kept while the layout stands; derived from the read positions and the
    // mutes at these stamps (0: not counted since the layout was derived).
    Unread unread_;
    std::uint64_t epoch_ = 0;
    std::uint64_t reads_source_ = 0;
    std::uint64_t mutes_source_ = 0;
};

}  // namespace pelmaris::shell
