/*
 * Answers the command quic_self_test. The registered handler starts a coroutine that reads the
 * payload length, awaits the test and hands the resulting packet to the call's resolver. A failed
 * test takes the same way as a good one, so the resolver gets bytes in both cases.
 */
#include "core/selftest/selftest_commands.h"

#include "core/base/log.h"
#include "core/shell/core_packet.h"
#include "core/shell/dispatcher.h"

namespace pelmaris::selftest {

namespace asio = boost::asio;
using shell::PacketType;

namespace {

constexpr std::string_view kLabel = "QUIC kendi kendine test";

asio::awaitable<void> quic_self_test(asio::any_io_executor runtime, QuicTimeouts timeouts,
                                     shell::CommandCall call) {
    const std::uint32_t payload_len = call.args.u32("payloadLen");
    const auto outcome = co_await run_quic_self_test(std::move(runtime), payload_len, timeouts);
    call.resolver->resolve_bytes(quic_self_test_reply(outcome));
}

}  // namespace

std::string quic_self_test_reply(const base::Result<QuicSelfTestReport, std::string>& outcome) {
    if (outcome) {
        return shell::make_core_packet(PacketType::QUIC_SELF_TEST, encode_quic_self_test(*outcome));
    }
    // One error value feeds both the log line and the packet, so the two tell of the same failure.
    const auto error = shell::CoreError::decode_failed(
        std::string(kLabel), outcome.error(), shell::source_type_of(PacketType::QUIC_SELF_TEST));
    base::log_line("[core] " + shell::core_error_message(error));
    return shell::encode_error_packet(error);
}

void register_selftest_commands(shell::Dispatcher& dispatcher, asio::any_io_executor runtime,
                                QuicTimeouts timeouts) {
    // The coroutine takes its parameters by value, so a suspended test holds its own executor and
    // time-outs.
    dispatcher.on_task("quic_self_test", [runtime, timeouts](shell::CommandCall call) {
        return quic_self_test(runtime, timeouts, std::move(call));
    });
}

}  // namespace pelmaris::selftest
