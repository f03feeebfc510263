#pragma once
// The QUIC loopback self-test: a throw-away certificate, an echo server on 127.0.0.1, a client
// that trusts only that certificate, one stream echoed, and the times it took.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/base/result.h"
#include "core/selftest/quic_transport.h"

namespace pelmaris::selftest {

// What the test measured; the payload of packet type 16 (QuicSelfTest).
struct QuicSelfTestReport {
    double handshake_ms = 0;
    double round_trip_ms = 0;
    std::uint32_t bytes_echoed = 0;
    std::string server_addr;  // "127.0.0.1:<port>"
};

// A duration in milliseconds with its sub-millisecond part: (whole seconds + nanoseconds of the
// rest / 1e9) * 1000, not rounded.
double duration_ms(std::chrono::nanoseconds duration);

// Runs the test with a payload of payload_len bytes of 0xA5. The echo server runs as its own task
// on a strand of `runtime`; the client runs on the calling coroutine's executor, which must be a
// strand. The error is the failing step's text, e.g. "el sikisma basarisiz: ...".
boost::asio::awaitable<base::Result<QuicSelfTestReport, std::string>> run_quic_self_test(
    boost::asio::any_io_executor runtime, std::uint32_t payload_len, QuicTimeouts timeouts = {});

// QuicSelfTest {1 handshakeMs, 2 roundTripMs, 3 bytesEchoed, 4 serverAddr}; a double equal to 0.0,
// a zero count and an empty text are left out, a NaN is written.
std::string encode_quic_self_test(const QuicSelfTestReport& report);

}  // namespace pelmaris::selftest
