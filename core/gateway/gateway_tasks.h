#pragma once
// The gateway's two tasks on a live connection: the heartbeat and the reader.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/notifier.h"
#include "core/gateway/connection.h"
#include "core/gateway/event_reducer.h"
#include "core/shell/app_state.h"
#include "core/shell/core_packet.h"
#include "core/shell/state_channel.h"

namespace pelmaris::gateway {

class MessageReader;
class SentMessages;

// What the reader works on. The references must outlive the connection.
struct ReaderContext {
    shell::SharedAppState* state = nullptr;
    shell::StateSink* sink = nullptr;
    // Shows the queued notifications and hands on the queued acknowledgements, after every
    // event (the desktop shell's deliver_pending). None: they stay queued.
    std::function<void()> deliver_pending;
    // Starts, without awaiting, the message-cache work of one event (save or delete; the
    // store lives with the caller). The reader has already counted the work's kept_change into
    // persisted_messages (and unconfirmed_kept_change) and pushed the event's snapshot; the
    // work pushes another only when the store's count turns out otherwise. None: nothing is
    // cached.
    std::function<void(EventEffects)> start_cache_work;
    // Starts, without awaiting, loading the lists of a server that a removal selected (what
    // selecting it loads). None: they stay empty.
    std::function<void(std::string server_id)> load_server_lists;
    // Where every event applied is recorded for the lists loading meanwhile (list_guard.h).
    // None: nothing is recorded.
    std::shared_ptr<ListGuard> list_guard;
    // The messages awaiting their echo, settled by what this connection brings
    // (sent_messages.h). None: nothing is settled.
    std::shared_ptr<SentMessages> sent_messages;
    // Set by the session start for its connection: its number (GatewayConn::generation) and,
    // when it resumed a stream, how many replayed events follow `resumed` (none: a new stream,
    // whose start settles the older sends itself once it has its result).
    std::uint64_t connection = 0;
    std::optional<std::uint64_t> replay_count;
};

// Frames that reached the event path since the process started; never reset.
std::uint64_t events_received();

// The WebRtcSignal payload {1 peerUserId, 2 kind, 3 data (compact JSON)} of a webrtc_signal
// event's data; empty fields are left out.
shell::Bytes encode_webrtc_signal(const boost::json::value& data);

// The cache work the frame alone names: a message_delete whose id is a text deletes that id,
// whatever the state. A message_create is saved only as the reducer takes it in (its
// message_to_store), so the frame alone gives nothing for it.
EventEffects cache_work_of(std::string_view op, const boost::json::value* data);

// How long a connection may stay silent, counted from the last frame that arrived (a pong
// counts), before it is taken as lost: two heartbeat intervals, so one ping went unanswered for
// a whole interval. The interval is held to its range first.
std::chrono::milliseconds silence_limit(std::chrono::milliseconds heartbeat_interval);

// Sends {"op":"ping"} now and every interval after (missed ticks are caught up at once) until a
// send fails. The interval is held to its range as hello's is (bounded_heartbeat_interval_ms).
// `on_tick`, when set, runs after each ping.
boost::asio::awaitable<void> gateway_heartbeat_task(std::chrono::milliseconds interval,
                                                    FrameWriterHandle writer,
                                                    std::function<void()> on_tick = {});

// Reads frames until the socket ends, applying each event in order; then notifies `closed`
// once, unless the task was aborted.
boost::asio::awaitable<void> gateway_reader_task(std::shared_ptr<MessageReader> reader,
                                                 ReaderContext context,
                                                 std::shared_ptr<base::Notifier> closed);

}  // namespace pelmaris::gateway
