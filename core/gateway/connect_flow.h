#pragma once
// The authentication half of every session start: tokens by login, registration, e-mail
// verification or the saved session; the gateway opened with them; the lists the first snapshot
// needs; the saved session row written. Writes nothing into AppState but what the handshake
// resets for a fresh stream. Runs only inside bootstrap_session, under session_lock.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/gateway/connection.h"
#include "core/gateway/gateway_tasks.h"
#include "core/gateway/handshake.h"
#include "core/server/records.h"
#include "core/server/rest_error.h"
#include "core/server/store.h"

namespace pelmaris::gateway {

// How a session start authenticates. Texts are sent as they stand (no trimming).
struct SavedMode {};
struct LoginMode {
    std::string email;
    std::string password;
};
struct RegisterMode {
    std::string handle;
    std::string username;
    std::string email;
    std::string password;
};
struct VerifyMode {
    std::string email;
    std::string password;
    std::string code;
};
using ConnectMode = std::variant<SavedMode, LoginMode, RegisterMode, VerifyMode>;

// A server as the session lists it.
using KnownServer = ReadyServer;

// One channel of a server's list, with the server it belongs to.
struct ConnectChannel {
    std::string id;
    std::string name;
    std::string type;
    std::string server_id;
    bool operator==(const ConnectChannel&) const = default;
};

struct ConnectResult {
    std::string user_id;
    std::string username;
    server::SessionResponse tokens;
    std::string stream_id;
    std::uint64_t heartbeat_interval_ms = kDefaultHeartbeatIntervalMs;
    std::uint64_t replayed = 0;
    bool resumed = false;
    std::vector<KnownServer> servers;
    // Present after ready (server id -> icon hash), absent after resumed.
    std::optional<std::map<std::string, std::string>> icon_hashes;
    std::vector<ConnectChannel> channels;
    std::vector<server::ServerMember> members;
    std::vector<server::DmChannel> dm_channels;
    std::vector<server::Relationship> relationships;
    GatewayConn connection;
};

struct ConnectInputs {
    std::vector<KnownServer> known_servers;
    std::optional<ResumeParams> resume;
    ConnectMode mode;
    std::string base_url;
    server::store::Store store;
    // Where the connection's heartbeat and reader run (the runtime).
    boost::asio::any_io_executor executor;
    // Handed to the reader task; its references must outlive the connection.
    ReaderContext reader;
};

// The gateway_connect command's mode text: "login", "register", "verify" (exact), anything else
// resumes the saved session.
ConnectMode connect_mode_from(std::string_view mode, std::string handle, std::string username,
                              std::string email, std::string password, std::string code);

// On any failure after the gateway opened, the new connection is closed before returning.
boost::asio::awaitable<base::Result<ConnectResult, server::RestError>> connect_flow(
    ConnectInputs inputs);

}  // namespace pelmaris::gateway
