#pragma once
// The gateway's shared state for the whole process (`GatewayState`), the record of one live
// connection (`GatewayConn`), and the primitive operations on it: sending one frame and closing.
//
// The WebSocket itself stays behind `FrameWriter`, so nothing here includes Beast; the client
// that opens the socket provides the writer, and tests provide a fake.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/async_mutex.h"
#include "core/base/guarded.h"
#include "core/base/json.h"
#include "core/base/notifier.h"
#include "core/base/result.h"
#include "core/server/rest_error.h"

namespace pelmaris::gateway {

class ListGuard;
// A new guard (list_guard.h) for GatewayState.
std::shared_ptr<ListGuard> make_list_guard();
class SentMessages;
// A new record of messages awaiting their echo (sent_messages.h) for GatewayState.
std::shared_ptr<SentMessages> make_sent_messages();

// A reader of live_conn found the lock poisoned.
inline constexpr std::string_view kGatewayLockPoisoned = "gateway kilidi zehirlendi";
// A frame had to be sent but there is no live connection.
inline constexpr std::string_view kNoGatewayConnection = "gateway baglantisi yok";

// The sending half of a WebSocket.
class FrameWriter {
  public:
    virtual ~FrameWriter() = default;
    // Sends one text message and flushes it. The error is the WebSocket layer's description.
    virtual boost::asio::awaitable<base::Result<void, std::string>> write_text(
        std::string text) = 0;
    // Sends a close frame and flushes it; failures are of no interest to anyone.
    virtual boost::asio::awaitable<void> close() = 0;
};

// The writer behind its mutex: one message at a time, waiters served in arrival order.
struct LockedFrameWriter {
    explicit LockedFrameWriter(std::unique_ptr<FrameWriter> writer_) : writer(std::move(writer_)) {}
    base::AsyncMutex mutex;
    const std::unique_ptr<FrameWriter> writer;
};
using FrameWriterHandle = std::shared_ptr<LockedFrameWriter>;

FrameWriterHandle make_frame_writer(std::unique_ptr<FrameWriter> writer);

// A task that can be aborted from any thread. The task runs on a strand of its own, where the
// abort is delivered as Asio's terminal cancellation: the operation it awaits ends with
// operation_aborted, and so does every later one.
class TaskHandle {
  public:
    // An empty handle: abort does nothing.
    TaskHandle() = default;

    // Starts the task. What escapes it other than the abort itself is logged with `name`.
    static TaskHandle spawn(boost::asio::any_io_executor executor,
                            boost::asio::awaitable<void> task, std::string name);

    // Idempotent; a task that has finished ignores it.
    void abort() const;
    // Whether abort() was called (a task may check it to tell an abort from a failed read).
    bool abort_requested() const;
    // Whether the task has returned or ended by an exception or an abort.
    bool finished() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// The two tasks on one connection, heartbeat first, reader second.
class TaskHandles {
  public:
    void set(TaskHandle heartbeat, TaskHandle reader);
    // Aborts the heartbeat, then the reader.
    void abort_all() const;

  private:
    mutable std::mutex mutex_;
    TaskHandle heartbeat_;
    TaskHandle reader_;
};

// One live connection. Copies share the handles, so several holders keep the same connection.
struct GatewayConn {
    FrameWriterHandle frame_writer;
    std::shared_ptr<TaskHandles> task_handles;
    // Notified by the reader when the socket ends, and when the connection leaves live_conn
    // (taken or replaced), so a watcher never keeps waiting on a connection nobody uses.
    // reconnect_loop waits on it.
    std::shared_ptr<base::Notifier> closed_signal;
    // Numbers the connections of the process in the order they were made (from 1).
    std::uint64_t generation = 0;
};

// Whether two records are the same connection (copies share their handles).
bool same_connection(const GatewayConn& a, const GatewayConn& b);

// A connection record around a writer, with no tasks yet and a fresh closed signal.
GatewayConn make_gateway_conn(std::unique_ptr<FrameWriter> writer);

// Created once by the program and shared by every command and task.
struct GatewayState {
    // The current connection; none means not connected. Held only to copy, take or store.
    base::Guarded<std::optional<GatewayConn>> live_conn;
    // Servers joined or created while no connection was live, waiting for the session start
    // that stores the next one to subscribe them (subscriptions.h).
    base::Guarded<std::vector<std::string>> joined_offline;
    // Keeps the events that lists loading meanwhile must not undo (list_guard.h); used only
    // under the AppState write lock.
    const std::shared_ptr<ListGuard> list_guard = make_list_guard();
    // The messages written to a connection that wait for their echo (sent_messages.h).
    const std::shared_ptr<SentMessages> sent_messages = make_sent_messages();
    // Serialises session starts and token refreshes; held across waits.
    base::AsyncMutex session_lock;
    // True while a reconnect loop task exists. Changed by exchange(), whose old value decides.
    std::atomic<bool> reconnect_running{false};
    // Set by the first start-up automatic login; later calls skip it.
    std::atomic<bool> startup_login_done{false};
    // Pushes the state to the page at once, for what happens away from any command's push (a
    // session's end, a login kept unsaved by a token refresh); set once before any session
    // starts. None: the next periodic push shows it.
    std::function<void()> push_state;
};
using SharedGatewayState = std::shared_ptr<GatewayState>;

// Writes one frame {"d","op"} (or {"op"} without data) under the writer's mutex. A failed send
// is Yerel "cerceve gonderilemedi: {}"; nothing is retried.
boost::asio::awaitable<base::Result<void, server::RestError>> send_gateway_frame(
    FrameWriterHandle writer, std::string op, std::optional<base::json::value> data);

// Aborts both tasks (heartbeat, then reader), then closes the socket under the writer's mutex.
// Errors of the close are ignored.
boost::asio::awaitable<void> close_gateway(GatewayConn conn);

// The live connection, copied out under the read lock: the errors of live_frame_writer.
base::Result<GatewayConn, server::RestError> live_connection(const GatewayState& gw);

// The live connection's writer, copied out under the read lock: Yerel "gateway kilidi
// zehirlendi" for a poisoned lock, Yerel "gateway baglantisi yok" without a connection.
base::Result<FrameWriterHandle, server::RestError> live_frame_writer(const GatewayState& gw);

// Sends one frame on the live connection (the lock is released before the send).
boost::asio::awaitable<base::Result<void, server::RestError>> send_live_frame(
    const GatewayState& gw, std::string op, std::optional<base::json::value> data);

// The three below notify the closed signal of a connection they remove from live_conn.

// Takes the live connection out, leaving none. A poisoned lock reads as no connection.
std::optional<GatewayConn> take_live_conn(GatewayState& gw);

// Stores a new live connection: Yerel "gateway kilidi zehirlendi" when the lock is poisoned.
base::Result<void, server::RestError> store_live_conn(GatewayState& gw, GatewayConn conn);

// Stores a new live connection and hands back the one it replaced, which the caller closes.
// Yerel "gateway kilidi zehirlendi" when the lock is poisoned (nothing is stored).
base::Result<std::optional<GatewayConn>, server::RestError> replace_live_conn(GatewayState& gw,
                                                                              GatewayConn conn);

}  // namespace pelmaris::gateway
