/*
 * Wraps a socket writer in a shared connection record, runs the tasks that serve it, and publishes
 * one record at a time in live_conn. Senders copy the writer out of live_conn and then wait on
 * that writer's own mutex, so a slow send never holds up readers of live_conn. Retiring a
 * connection takes two steps: taking or replacing it wakes its watchers, and close_gateway then
 * stops its tasks and closes the socket.
 */
#include "core/gateway/connection.h"

#include <fmt/format.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>
#include <exception>

#include "core/base/log.h"
#include "core/gateway/frame.h"

namespace pelmaris::gateway {

namespace asio = boost::asio;

FrameWriterHandle make_frame_writer(std::unique_ptr<FrameWriter> writer) {
    return std::make_shared<LockedFrameWriter>(std::move(writer));
}

// Everything but the atomics is touched only on the task's strand.
struct TaskHandle::State {
    explicit State(asio::any_io_executor executor) : strand(asio::make_strand(executor)) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;
    std::atomic<bool> abort_requested{false};
    std::atomic<bool> finished{false};
};

// The completion handler keeps its own reference to the state, so the strand and the cancellation
// signal outlive the task even when every handle has been dropped. Dropping a handle therefore
// does not stop the task.
TaskHandle TaskHandle::spawn(asio::any_io_executor executor, asio::awaitable<void> task,
                             std::string name) {
    TaskHandle handle;
    handle.state_ = std::make_shared<State>(std::move(executor));
    auto state = handle.state_;
    asio::co_spawn(state->strand, std::move(task),
                   asio::bind_cancellation_slot(
                       state->signal.slot(), [state, name = std::move(name)](std::exception_ptr e) {
                           state->finished.store(true, std::memory_order_release);
                           // No exception means a normal return. After an abort request whatever
                           // escapes is taken as the abort's result and is not logged, even if it
                           // is another error.
                           if (!e || state->abort_requested.load(std::memory_order_acquire)) return;
                           try {
                               std::rethrow_exception(e);
                           } catch (const std::exception& error) {
                               base::log_linef("[core] {} gorevi hatayla bitti: {}", name,
                                               error.what());
                           } catch (...) {
                               base::log_linef("[core] {} gorevi hatayla bitti", name);
                           }
                       }));
    return handle;
}

void TaskHandle::abort() const {
    if (!state_) return;
    // The exchange returns the old value: the first call sees false and goes on, a second sees
    // true and returns, so the signal is emitted at most once.
    if (state_->abort_requested.exchange(true, std::memory_order_acq_rel)) return;
    auto state = state_;
    // The signal may only be emitted where the task runs, and never after it has finished.
    asio::dispatch(state->strand, [state] {
        if (state->finished.load(std::memory_order_acquire)) return;
        state->signal.emit(asio::cancellation_type::terminal);
    });
}

bool TaskHandle::abort_requested() const {
    return state_ && state_->abort_requested.load(std::memory_order_acquire);
}

bool TaskHandle::finished() const {
    return state_ && state_->finished.load(std::memory_order_acquire);
}

// Only swaps the handles under the mutex that abort_all also takes; a task whose handle is
// overwritten here keeps running.
void TaskHandles::set(TaskHandle heartbeat, TaskHandle reader) {
    std::lock_guard guard(mutex_);
    heartbeat_ = std::move(heartbeat);
    reader_ = std::move(reader);
}

void TaskHandles::abort_all() const {
    std::lock_guard guard(mutex_);
    heartbeat_.abort();
    reader_.abort();
}

GatewayConn make_gateway_conn(std::unique_ptr<FrameWriter> writer) {
    // fetch_add returns the value before the addition, so the first connection gets 0 + 1 = 1 and
    // the second 2. Relaxed order is enough because the counter guards no other data.
    static std::atomic<std::uint64_t> last_generation{0};
    return GatewayConn{
        .frame_writer = make_frame_writer(std::move(writer)),
        .task_handles = std::make_shared<TaskHandles>(),
        .closed_signal = std::make_shared<base::Notifier>(),
        .generation = last_generation.fetch_add(1, std::memory_order_relaxed) + 1,
    };
}

asio::awaitable<base::Result<void, server::RestError>> send_gateway_frame(
    FrameWriterHandle writer, std::string op, std::optional<base::json::value> data) {
    // The text is built before locking, so the mutex is held for the write alone.
    std::string text = gateway_frame_text(op, data);
    auto lock = co_await writer->mutex.lock();
    auto sent = co_await writer->writer->write_text(std::move(text));
    // Released on success and failure alike, before the error text is formatted, so the next
    // waiter is not delayed.
    lock.release();
    if (!sent) {
        co_return base::err(
            server::Yerel{fmt::format("cerceve gonderilemedi: {}", std::move(sent).error())});
    }
    co_return base::Result<void, server::RestError>();
}

asio::awaitable<void> close_gateway(GatewayConn conn) {
    if (conn.task_handles) conn.task_handles->abort_all();
    if (!conn.frame_writer) co_return;
    // Waits for a send already in progress, so the close frame cannot cut into a message.
    auto lock = co_await conn.frame_writer->mutex.lock();
    co_await conn.frame_writer->writer->close();
}

base::Result<GatewayConn, server::RestError> live_connection(const GatewayState& gw) {
    auto conn = gw.live_conn.read([](const std::optional<GatewayConn>& live) { return live; });
    if (!conn) return base::err(server::Yerel{std::string(kGatewayLockPoisoned)});
    // Two layers are checked: the outer result fails for the lock, the inner optional is empty
    // when nothing is connected. A record without a writer counts as no connection.
    if (!*conn || !(*conn)->frame_writer)
        return base::err(server::Yerel{std::string(kNoGatewayConnection)});
    return std::move(**conn);
}

base::Result<FrameWriterHandle, server::RestError> live_frame_writer(const GatewayState& gw) {
    auto conn = live_connection(gw);
    if (!conn) return base::err(std::move(conn).error());
    return std::move(conn->frame_writer);
}

asio::awaitable<base::Result<void, server::RestError>> send_live_frame(
    const GatewayState& gw, std::string op, std::optional<base::json::value> data) {
    // If the connection is replaced after this copy, the frame still goes to the old writer.
    auto writer = live_frame_writer(gw);
    if (!writer) co_return base::err(std::move(writer).error());
    co_return co_await send_gateway_frame(std::move(*writer), std::move(op), std::move(data));
}

// Compares handle identity, not generation; two records with only null handles count as equal.
bool same_connection(const GatewayConn& a, const GatewayConn& b) {
    return a.frame_writer == b.frame_writer && a.closed_signal == b.closed_signal;
}

namespace {

// A connection that leaves live_conn wakes whoever watches it: its reader, aborted by the
// close that follows, never will.
void wake_watchers(const std::optional<GatewayConn>& removed) {
    if (removed && removed->closed_signal) removed->closed_signal->notify();
}

}  // namespace

// Reading and clearing are one step under the write lock, so of two concurrent callers only one
// gets the connection and its duty to close it.
std::optional<GatewayConn> take_live_conn(GatewayState& gw) {
    auto taken = gw.live_conn.write(
        [](std::optional<GatewayConn>& conn) { return std::exchange(conn, std::nullopt); });
    if (!taken) return std::nullopt;
    wake_watchers(*taken);
    return std::move(*taken);
}

base::Result<std::optional<GatewayConn>, server::RestError> replace_live_conn(GatewayState& gw,
                                                                              GatewayConn conn) {
    auto replaced = gw.live_conn.write(
        [&](std::optional<GatewayConn>& live) { return std::exchange(live, std::move(conn)); });
    if (!replaced) return base::err(server::Yerel{std::string(kGatewayLockPoisoned)});
    // Wakes the watchers of the old connection, not the new one, and only once the swap is done.
    wake_watchers(*replaced);
    return std::move(*replaced);
}

// The replaced record is dropped without aborting its tasks or closing its socket; a caller that
// must close it uses replace_live_conn.
base::Result<void, server::RestError> store_live_conn(GatewayState& gw, GatewayConn conn) {
    auto replaced = replace_live_conn(gw, std::move(conn));
    if (!replaced) return base::err(std::move(replaced).error());
    return {};
}

}  // namespace pelmaris::gateway
