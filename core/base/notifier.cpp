#include "core/base/notifier.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <deque>
#include <mutex>

#include "core/base/parked_handler.h"

namespace pelmaris::base {

namespace asio = boost::asio;
using boost::system::error_code;

struct Notifier::State {
    std::mutex mutex;
    bool permit = false;
    std::deque<std::shared_ptr<ParkedHandler>> waiters;
};

Notifier::Notifier() : state_(std::make_shared<State>()) {}

void Notifier::notify() {
    std::unique_lock guard(state_->mutex);
    while (!state_->waiters.empty()) {
        auto next = std::move(state_->waiters.front());
        state_->waiters.pop_front();
        guard.unlock();
        // A waiter dropped with its shut-down context wakes nobody: the next one is due.
        if (next->resume()) return;
        guard.lock();
    }
    state_->permit = true;
}

asio::awaitable<void> Notifier::wait() {
    // Awaited apart from the test: g++ 12 miscompiles a co_await inside a condition.
    const bool woke = co_await woken();
    if (!woke) throw boost::system::system_error(asio::error::operation_aborted);
}

asio::awaitable<bool> Notifier::woken() {
    // The cancellation handler holds the shared state, not the notifier, so a late cancellation
    // after the notifier is gone touches nothing freed.
    //
    // The initiation is a named local, not a temporary inside the co_await expression: g++ 12
    // destroys such a temporary twice when it captures something with a destructor.
    auto initiation = [state = state_](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto waiter = ParkedHandler::park(std::move(handler));
        std::unique_lock guard(state->mutex);
        if (state->permit) {
            state->permit = false;
            guard.unlock();
            waiter->resume();
            return;
        }
        state->waiters.push_back(waiter);
        // Assigned before the lock is released: once a notify() can see the waiter, the
        // coroutine may resume elsewhere and reuse its slot.
        if (slot.is_connected()) {
            std::weak_ptr<ParkedHandler> weak = waiter;
            slot.assign([state, weak](asio::cancellation_type) {
                auto cancelled = weak.lock();
                if (!cancelled) return;
                std::unique_lock lock(state->mutex);
                auto found = std::find(state->waiters.begin(), state->waiters.end(), cancelled);
                // Already woken by notify(): the wake-up stands.
                if (found == state->waiters.end()) return;
                state->waiters.erase(found);
                lock.unlock();
                cancelled->resume(asio::error::operation_aborted);
            });
        }
    };
    // A cancellation ends it with a code, not an exception: building one costs more than the
    // whole wait.
    auto token = asio::as_tuple(asio::use_awaitable);
    auto [ec] = co_await asio::async_initiate<decltype(token), void(error_code)>(
        std::move(initiation), token);
    co_return !ec;
}

}  // namespace pelmaris::base
