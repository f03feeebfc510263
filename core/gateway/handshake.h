#pragma once
// Opening a gateway session: the gateway URL, the wait for hello and then ready or resumed, the
// subscribe frames, and the start of the heartbeat and reader tasks.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/gateway/connection.h"
#include "core/gateway/gateway_tasks.h"
#include "core/gateway/heartbeat_interval.h"
#include "core/server/rest_error.h"

namespace pelmaris::gateway {

class MessageReader;

// A stream from an earlier connection to continue.
struct ResumeParams {
    std::string stream_id;
    std::uint64_t last_seq = 0;
};

struct ReadyServer {
    std::string id;
    std::string name;
    bool operator==(const ReadyServer&) const = default;
};

struct ReadyOutcome {
    std::string my_user_id;
    std::string my_username;
    std::string stream_id;
    std::uint64_t heartbeat_interval_ms = kDefaultHeartbeatIntervalMs;
    std::vector<ReadyServer> servers;
    std::map<std::string, std::string> icon_hashes;  // server id -> image hash
    bool operator==(const ReadyOutcome&) const = default;
};

struct ResumedOutcome {
    // The stream asked to resume; empty when no resume was asked for.
    std::string stream_id;
    std::uint64_t replayed = 0;
    // hello's interval: the pings keep to it after a resume as after ready.
    std::uint64_t heartbeat_interval_ms = kDefaultHeartbeatIntervalMs;
    bool operator==(const ResumedOutcome&) const = default;
};

using HandshakeOutcome = std::variant<ReadyOutcome, ResumedOutcome>;

struct GatewaySession {
    GatewayConn conn;
    HandshakeOutcome outcome;
};

struct GatewaySessionParams {
    std::string base_url;
    std::string token;
    std::optional<ResumeParams> resume;
    // Where the heartbeat and reader tasks run (the runtime).
    boost::asio::any_io_executor executor;
    // What the reader needs; its references must outlive the connection.
    ReaderContext reader;
};

// "{base}/api/v1/gateway?token={}" with https:// -> wss:// and http:// -> ws://, plus
// "&stream={}&seq={}" when resuming. Token and stream id are percent-encoded, so no character of
// theirs can change the URL's meaning.
std::string gateway_url(std::string_view base_url, std::string_view token,
                        const std::optional<ResumeParams>& resume);

// The {id, name} of every element of a ready frame's "servers" whose "id" is a text, in order;
// a missing or non-text name reads as "sunucu".
std::vector<ReadyServer> read_ready_servers(const boost::json::value& servers);

// The "heartbeat_interval_ms" of hello's data (or "replayed" of resumed's): a non-negative
// integer, else the fallback.
std::uint64_t read_count(const boost::json::value* data, std::string_view key,
                         std::uint64_t fallback);

// The wait for ready or resumed on an open socket: hello sets the heartbeat interval (held to
// its range, bounded_heartbeat_interval_ms), ready
// subscribes to every server (writing straight to `writer`), anything else is dropped.
boost::asio::awaitable<base::Result<HandshakeOutcome, server::RestError>> run_handshake(
    MessageReader& reader, FrameWriter& writer, const std::optional<ResumeParams>& resume);

// Opens the gateway, runs the handshake, resets last_seq and empties the voice rooms on ready
// (before any event can be applied), then starts the heartbeat and the reader. On failure the
// socket is dropped and no task runs.
boost::asio::awaitable<base::Result<GatewaySession, server::RestError>> gateway_connect_session(
    GatewaySessionParams params);

}  // namespace pelmaris::gateway
