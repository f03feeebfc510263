#pragma once
// One chat message as the core keeps it: the element of AppState's message cache and the payload
// of the packets that carry a message (types 4 and 5).

#include <cstdint>
#include <string>

namespace pelmaris::shell {

struct Message {
    std::string id;
    std::string channel_id;  // key into the message cache
    std::string sender_id;
    std::string content;
    std::uint64_t timestamp = 0;  // author's time in milliseconds, 0 = unknown
    std::int32_t type = 0;        // message kind, kept and echoed, not interpreted

    bool operator==(const Message&) const = default;
};

}  // namespace pelmaris::shell
