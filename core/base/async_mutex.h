#pragma once
// A mutex for coroutines: waiting does not block a thread, and waiters get the lock in the
// order they asked for it (first come, first served).

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <functional>
#include <mutex>

namespace pelmaris::base {

class AsyncMutex {
public:
    // Holds the mutex until destroyed, then hands it to the oldest waiter.
    class Lock {
    public:
        Lock() = default;
        explicit Lock(AsyncMutex* owner) : owner_(owner) {}
        Lock(Lock&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Lock& operator=(Lock&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
            }
            return *this;
        }
        ~Lock() { release(); }
        void release() {
            if (owner_) std::exchange(owner_, nullptr)->unlock();
        }
        bool owns() const { return owner_ != nullptr; }

    private:
        AsyncMutex* owner_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    boost::asio::awaitable<Lock> lock();
    // Takes the mutex only when nobody holds it; an empty Lock otherwise.
    Lock try_lock();
    bool is_locked() const;

private:
    void unlock();

    mutable std::mutex mutex_;
    bool locked_ = false;
    std::deque<std::function<void()>> waiters_;
};

}  // namespace pelmaris::base
