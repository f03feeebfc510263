#pragma once
// The gateway frame: read from every text message of the gateway, and the form of every frame
// the client writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pelmaris::gateway {

struct Frame {
    std::string op;
    // The event's sequence number.
    std::optional<std::uint64_t> s;
    // The data; JSON null reads as none.
    std::optional<base::json::value> d;
    bool operator==(const Frame&) const = default;
};

// Reads one message: an object with "op" (required), "s" and "d" in any order (other keys
// skipped, a repeated key refused), or an array [op, s, d] whose tail may be left off. "s" must be
// a non-negative integer or null. The error describes the failure.
base::Result<Frame, std::string> read_gateway_frame(std::string_view text);

// The text of a frame the client writes: {"d":...,"op":"..."} with the keys in ascending byte
// order, or {"op":"..."} without data (the heartbeat).
std::string gateway_frame_text(std::string_view op, const std::optional<base::json::value>& data);

}  // namespace pelmaris::gateway
