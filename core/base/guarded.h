#pragma once
// A value behind a reader-writer lock that is poisoned when an exception escapes a write section,
// so that later users learn the value may be half-updated instead of reading it silently.
//
// Sections are callbacks, so a lock can never be held across a co_await:
//     state.write([&](AppState& s) { s.base_url = url; });

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <type_traits>

#include "core/base/result.h"

namespace pelmaris::base {

struct LockPoisoned {};

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T initial) : value_(std::move(initial)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Runs f(const T&) under the shared lock.
    template <class F>
    auto read(F&& f) const -> Result<std::invoke_result_t<F, const T&>, LockPoisoned> {
        std::shared_lock lock(mutex_);
        if (poisoned_.load(std::memory_order_acquire)) return err(LockPoisoned{});
        if constexpr (std::is_void_v<std::invoke_result_t<F, const T&>>) {
            f(std::as_const(value_));
            return {};
        } else {
            return f(std::as_const(value_));
        }
    }

    // Runs f(T&) under the exclusive lock. An exception leaving f poisons the lock and propagates.
    template <class F>
    auto write(F&& f) -> Result<std::invoke_result_t<F, T&>, LockPoisoned> {
        std::unique_lock lock(mutex_);
        if (poisoned_.load(std::memory_order_acquire)) return err(LockPoisoned{});
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
                f(value_);
                return {};
            } else {
                return f(value_);
            }
        } catch (...) {
            poisoned_.store(true, std::memory_order_release);
            throw;
        }
    }

    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

    // Marks the lock poisoned as an escaped exception would; for tests of the poisoned paths.
    void poison() {
        std::unique_lock lock(mutex_);
        poisoned_.store(true, std::memory_order_release);
    }

private:
    mutable std::shared_mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace pelmaris::base
