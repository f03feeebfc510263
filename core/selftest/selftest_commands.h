#pragma once
// The interface's command quic_self_test: runs the loopback self-test and answers with a
// QuicSelfTest packet (type 16) or an error packet. It touches no chat state.

#include <boost/asio/any_io_executor.hpp>
#include <string>

#include "core/base/result.h"
#include "core/selftest/quic_self_test.h"
#include "core/selftest/quic_transport.h"

namespace pelmaris::shell {
class Dispatcher;
}

namespace pelmaris::selftest {

// The answer bytes for a test's outcome: packet type 16 with the encoded report, or (logged as a
// "[core] " line) an error packet, code 1, "QUIC kendi kendine test cozulemedi: {step text}",
// source type 16.
std::string quic_self_test_reply(const base::Result<QuicSelfTestReport, std::string>& outcome);

// The echo servers run on strands of `runtime`.
void register_selftest_commands(shell::Dispatcher& dispatcher, boost::asio::any_io_executor runtime,
                                QuicTimeouts timeouts = {});

}  // namespace pelmaris::selftest
