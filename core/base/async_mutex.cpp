#include "core/base/async_mutex.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

#include "core/base/parked_handler.h"

namespace pelmaris::base {

namespace asio = boost::asio;

asio::awaitable<AsyncMutex::Lock> AsyncMutex::lock() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
        [this](auto handler) {
            auto waiter = ParkedHandler::park(std::move(handler));
            std::unique_lock guard(mutex_);
            if (!locked_) {
                locked_ = true;
                guard.unlock();
                waiter->resume();
            } else {
                // A waiter dropped with its shut-down context cannot take the mutex: it goes on
                // to the next one.
                waiters_.push_back([this, waiter] {
                    if (!waiter->resume()) unlock();
                });
            }
        },
        asio::use_awaitable);
    co_return Lock(this);
}

AsyncMutex::Lock AsyncMutex::try_lock() {
    std::lock_guard guard(mutex_);
    if (locked_) return Lock();
    locked_ = true;
    return Lock(this);
}

bool AsyncMutex::is_locked() const {
    std::lock_guard guard(mutex_);
    return locked_;
}

void AsyncMutex::unlock() {
    std::unique_lock guard(mutex_);
    if (waiters_.empty()) {
        locked_ = false;
        return;
    }
    // Ownership passes straight to the oldest waiter; the mutex stays locked.
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    guard.unlock();
    next();
}

}  // namespace pelmaris::base
