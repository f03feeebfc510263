#pragma once
// A runtime for the self-test's tests: every coroutine runs on a strand of its own, as the
// dispatcher runs commands.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>

#include "core/base/block_on.h"
#include "core/base/runtime.h"
#include "core/selftest/quic_transport.h"

namespace pelmaris::selftest::testing {

using namespace std::chrono_literals;

// Time-outs short enough that a test of a silent peer ends soon. During a handshake the idle
// time-out is at least three probe time-outs of the initial round-trip guess (about 3 s), so the
// handshake time-out comes first. Only for handshakes that must time out: one that must succeed
// can take longer than a second on a busy machine.
inline constexpr QuicTimeouts kShortTimeouts{std::chrono::milliseconds(1000),
                                             std::chrono::milliseconds(400)};

// A short idle time-out after a handshake that has all the time it needs.
inline constexpr QuicTimeouts kShortIdle{std::chrono::milliseconds(60'000),
                                         std::chrono::milliseconds(400)};

class SelftestFixture : public ::testing::Test {
  protected:
    template <class T>
    T run(boost::asio::awaitable<T> operation) {
        return base::block_on(boost::asio::make_strand(runtime.executor()), std::move(operation));
    }

    base::Runtime runtime{4};
};

}  // namespace pelmaris::selftest::testing
