#pragma once
// A wake-up call between tasks with one stored permit: notify() wakes the oldest waiter, or,
// when nobody waits, leaves a permit that the next wait() takes at once. Several notifications
// without a waiter still leave one permit.
//
// wait() honours Asio cancellation (it then ends with operation_aborted), so it can be bounded
// with with_timeout or abandoned when its task is aborted. woken() is the same wait ending
// without an exception: false when it was cancelled, for a wait that is often cut short.

#include <boost/asio/awaitable.hpp>
#include <memory>

namespace pelmaris::base {

class Notifier {
  public:
    Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    void notify();
    boost::asio::awaitable<void> wait();
    boost::asio::awaitable<bool> woken();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pelmaris::base
