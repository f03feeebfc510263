#pragma once
// The test chat server's WebSocket gateway at /api/v1/gateway: streams with sequence numbers and
// a replay buffer, resume, subscriptions, heartbeat answers, event injection, scripted drops and
// a log of every frame the clients sent. The decisions on open points are in model.h (10-18).
//
//     auto& gateway = server.gateway();
//     gateway.wait_for_connections(1, 5s);
//     gateway.emit_to_server(server_id, "message_create", {{"id", "9"}, ...});
//     gateway.wait_for_frames("message_create_send", 1, 5s);
//     gateway.drop_user(user_id, DropStyle::reset);   // the client's reconnect loop takes over
//
// Every method is thread-safe. The connection code of the server (gateway_socket.cpp) calls the
// "used by the server" part; tests use the rest.

#include <boost/json/value.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tests/testserver/faults.h"
#include "tests/testserver/http_message.h"
#include "tests/testserver/model.h"

namespace pelmaris::testserver {

inline constexpr std::string_view gateway_path = "/api/v1/gateway";

// A frame a client sent, in arrival order across all connections.
struct ClientFrame {
    std::uint64_t index = 0;
    std::uint64_t connection = 0;
    std::string user_id;
    std::string stream_id;
    std::string op;        // "" when the frame is not an object with a string "op"
    boost::json::value d;  // null when absent
    std::string text;      // the frame exactly as received
};

// A network path that stops carrying frames without closing or resetting anything.
enum class Silence {
    none,
    both_ways,  // nothing the client sends arrives, nothing is sent to it
    outgoing,   // the server hears the client, but nothing it sends arrives
};

// One live connection; its fields are guarded by the gateway's mutex.
struct GatewayLink {
    std::uint64_t id = 0;
    std::string user_id;
    std::string stream_id;
    std::deque<std::string> outbox;  // frames waiting to be written, in order
    std::optional<DropStyle> drop;   // set: end the connection after the outbox
    Silence silence = Silence::none;
    std::function<void()> wake;  // tells the writer that the outbox or drop changed
    // Told of each frame once it is written to the socket; fixed at attach, none by default.
    std::function<void(std::string_view frame)> written;
};

class Gateway {
  public:
    static constexpr std::size_t replay_capacity = 1000;

    explicit Gateway(Model& model);
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // The interval announced in hello (25000 ms unless set).
    void set_heartbeat_interval(std::chrono::milliseconds interval);

    // Called on the server's thread with every frame once it is written to a socket, for
    // connections opened after this call (benchmarks time the frames by it). None by default.
    void set_write_observer(std::function<void(std::string_view frame)> observer);

    // --- events: numbered per stream and kept for replay. Each returns how many live
    // connections the event was written to (streams without a connection keep it for a resume).
    // To every stream of the user.
    std::size_t emit_to_user(const std::string& user_id, const std::string& op,
                             boost::json::value d);
    // To every stream subscribed to the server.
    std::size_t emit_to_server(const std::string& server_id, const std::string& op,
                               boost::json::value d);

    // --- drops: close frame (DropStyle::close) or a reset of the socket (DropStyle::reset).
    // Frames already queued are written first. Each returns how many connections it dropped.
    std::size_t drop_user(const std::string& user_id, DropStyle style);
    std::size_t drop_all(DropStyle style);

    // --- silence: the user's live connections stay open but carry nothing, as `how` says.
    // Frames the server sends meanwhile are kept for a resume like those of a dropped stream; a
    // later connection is healthy. Returns how many connections fell silent.
    std::size_t silence_user(const std::string& user_id, Silence how);

    std::size_t live_connections() const;
    std::size_t live_connections(const std::string& user_id) const;
    // Waits until exactly `count` connections are live; false when the time ran out.
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const;

    // --- streams
    // The user's stream ids, oldest first.
    std::vector<std::string> streams_of(const std::string& user_id) const;
    // The servers the stream is subscribed to (empty for an unknown stream).
    std::set<std::string> subscriptions(const std::string& stream_id) const;
    // The last seq given out on the stream (0 when none or unknown).
    std::uint64_t last_seq(const std::string& stream_id) const;
    // Forgets the stream, so that its next resume gets invalid_stream.
    void forget_stream(const std::string& stream_id);
    // Forgets every stream (the server does so when it stops).
    void forget_streams();

    // --- client frames
    // Every frame (or those with this op), oldest first.
    std::vector<ClientFrame> frames(std::string_view op = {}) const;
    // Waits until at least `count` frames with this op ("" = any) have arrived.
    bool wait_for_frames(std::string_view op, std::size_t count,
                         std::chrono::milliseconds limit) const;
    void clear_frames();

    // Answers a frame of the user's (message_create_send, voice_state_update,
    // webrtc_signal_send) as if one of the user's connections had sent it; other ops do
    // nothing. The frame is not logged. Without the gateway's lock held.
    void answer_as(const std::string& user_id, std::string_view op, const boost::json::value& d);

    // --- used by the server
    // For a request to the gateway path: the user to upgrade for, or the HTTP answer (401 for
    // a bad token, 400 for a request that is not a WebSocket upgrade).
    std::variant<std::string, HttpResponse> admit(const HttpRequest& request,
                                                  bool is_upgrade) const;
    // A new connection after the upgrade: queues hello and then ready, resumed with the replay,
    // or invalid_stream and ready, as the request's stream and seq ask.
    std::shared_ptr<GatewayLink> attach(const std::string& user_id, const HttpRequest& request,
                                        std::function<void()> wake);
    // A text frame from the client.
    void receive(GatewayLink& link, std::string text);
    // What the writer should do next: the queued frames, then the drop if one is asked.
    struct Outgoing {
        std::vector<std::string> frames;
        std::optional<DropStyle> drop;
    };
    Outgoing take(GatewayLink& link);
    // The connection ended.
    void detach(const GatewayLink& link);

  private:
    struct Stream {
        std::string user_id;
        std::uint64_t counter = 0;
        std::deque<std::pair<std::uint64_t, std::string>> buffer;  // (seq, frame text)
        std::set<std::string> subscriptions;
        std::weak_ptr<GatewayLink> link;
    };

    std::string open_stream_locked(GatewayLink& link);
    bool try_resume_locked(GatewayLink& link, const std::string& stream_id,
                           std::optional<std::uint64_t> seq);
    // Numbers the event on the stream, keeps it, and queues it on a live connection.
    bool deliver_locked(Stream& stream, const std::string& op, const boost::json::value& d);
    std::size_t emit_to_user_locked(const std::string& user_id, const std::string& op,
                                    const boost::json::value& d);
    // Tells everyone the user has a relationship with that the user came online or went away.
    void announce_presence_locked(const std::string& user_id, bool online);
    std::size_t drop_locked(const std::function<bool(const GatewayLink&)>& which, DropStyle style);

    Model& model_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::chrono::milliseconds heartbeat_{25000};
    std::function<void(std::string_view)> write_observer_;
    std::map<std::string, Stream> streams_;
    std::vector<std::string> stream_order_;
    std::map<std::uint64_t, std::shared_ptr<GatewayLink>> links_;
    std::uint64_t next_link_ = 1;
    std::vector<ClientFrame> frames_;
    std::uint64_t next_frame_ = 0;
};

}  // namespace pelmaris::testserver
