/*
 * Sends quic_self_test through a real dispatcher and checks both things it leaves behind: the
 * answer to the caller and the text on standard error. A call goes from JSON arguments to a
 * pending call, then to the dispatcher, and comes back through a future as raw packet bytes or as
 * a rejection. The helpers decode those bytes, so the tests can compare packet types and record
 * fields. One test skips the dispatcher and gives error texts straight to the reply function.
 */
#include "core/selftest/selftest_commands.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "core/host/memory_host.h"
#include "core/shell/core_packet.h"
#include "core/shell/dispatcher.h"
#include "core/shell/wire_format.h"
#include "proto/packets.pb.h"
#include "tests/core/selftest/selftest_fixture.h"

namespace pelmaris::selftest {
namespace {

using namespace std::chrono_literals;
using testing::SelftestFixture;

// Stands before the step's own text in the error packet and in the log line alike, so the tests
// build both expectations from it.
constexpr std::string_view kFailurePrefix = "QUIC kendi kendine test cozulemedi: ";

class QuicSelfTestCommand : public SelftestFixture {
  protected:
    // The members are already built when this body runs, so the command is registered before a
    // test can dispatch it.
    QuicSelfTestCommand() { register_selftest_commands(dispatcher, runtime.executor()); }

    // The answer to quic_self_test with the given arguments (JSON object text) and what the
    // core wrote to standard error meanwhile.
    std::pair<host::Answer, std::string> call(std::string_view arguments) {
        // The arguments must be the text of a JSON object; as_object() throws on another kind of
        // value.
        auto pending = host::make_call(
            "quic_self_test", host::NamedArguments{boost::json::parse(arguments).as_object()});
        ::testing::internal::CaptureStderr();
        // The call is moved into the dispatcher while the future stays here. Capturing has already
        // begun, so output written during the dispatch itself is not missed.
        EXPECT_TRUE(dispatcher.dispatch_command(std::move(pending.call)));
        // A command that never answers fails the test after a minute instead of hanging it.
        const bool answered = pending.answer.wait_for(60s) == std::future_status::ready;
        // Fetched before the early return below, because GoogleTest allows one capture of standard
        // error at a time and the next call starts a new one.
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(answered);
        // Calling get() on an unanswered future would block without end, so a stand-alone
        // rejection takes its place; the failure is already recorded above.
        if (!answered) return {host::Rejection{"no answer"}, log};
        return {pending.answer.get(), log};
    }

    // Declared before the dispatcher, which is built from it and therefore also destroyed first.
    // The runtime sits in the base class and outlives both.
    host::MemoryHost memory;
    shell::Dispatcher dispatcher{memory, runtime.executor()};
};

shell::CorePacket packet_of(const host::Answer& answer) {
    const auto* raw = std::get_if<host::RawReply>(&answer);
    EXPECT_NE(raw, nullptr) << "the answer is not raw bytes";
    // The check above records a failure but does not return, so the null pointer has to be caught
    // here. The caller then goes on with an empty packet.
    if (!raw) return {};
    auto decoded = shell::decode_core_packet(raw->bytes);
    EXPECT_TRUE(decoded.ok());
    return decoded.ok() ? *decoded : shell::CorePacket{};
}

// Collects the field numbers present in the bytes themselves. A repeated field shows up once,
// since the result is a set.
std::set<std::uint32_t> field_numbers(std::string_view payload) {
    std::set<std::uint32_t> numbers;
    auto decoded = shell::decode_fields(payload, [&](const shell::WireField& field) {
        numbers.insert(field.number);
        return base::Result<void, std::string>{};
    });
    EXPECT_TRUE(decoded.ok());
    return numbers;
}

TEST_F(QuicSelfTestCommand, AnswersAQuicSelfTestPacketWithoutLogging) {
    const auto [answer, log] = call(R"({"payloadLen": 70000})");
    const auto packet = packet_of(answer);
    // Stops here on another packet type, because parsing an error packet as this record would give
    // misleading failures.
    ASSERT_EQ(packet.type, 16);
    pelmaris::QuicSelfTest record;
    ASSERT_TRUE(record.ParseFromString(packet.payload));
    EXPECT_EQ(record.bytesechoed(), 70000u);
    EXPECT_EQ(record.serveraddr().rfind("127.0.0.1:", 0), 0u) << record.serveraddr();
    EXPECT_GT(record.handshakems(), 0.0);
    EXPECT_GT(record.roundtripms(), 0.0);
    // A success writes nothing at all to standard error, not even a progress line.
    EXPECT_EQ(log, "");
}

TEST_F(QuicSelfTestCommand, AnEmptyPayloadLeavesTheCountOutOfTheRecord) {
    const auto [answer, log] = call(R"({"payloadLen": 0})");
    const auto packet = packet_of(answer);
    ASSERT_EQ(packet.type, 16);
    // A parsed record would show 0 for the count whether it was sent or not, so the raw fields are
    // inspected: the two times and the address are there, field 3 is not.
    EXPECT_EQ(field_numbers(packet.payload), (std::set<std::uint32_t>{1, 2, 4}));
}

TEST_F(QuicSelfTestCommand, AFailedTestAnswersAnErrorPacketAndLogsItsText) {
    // One byte more than the 16 MiB that the self-test still echoes.
    const auto [answer, log] = call(R"({"payloadLen": 16777217})");
    const auto packet = packet_of(answer);
    ASSERT_EQ(packet.type, 9);
    pelmaris::ErrorPacket error;
    ASSERT_TRUE(error.ParseFromString(packet.payload));
    EXPECT_EQ(error.code(), 1);
    // The error names the type of the packet it replaces: 16 is what a successful call answers
    // with.
    EXPECT_EQ(error.sourcetype(), 16u);
    EXPECT_EQ(error.servercode(), "");
    EXPECT_EQ(error.message().rfind(kFailurePrefix, 0), 0u) << error.message();
    // The log holds exactly one line, and its text is the packet's message unchanged, whichever
    // step failed.
    EXPECT_EQ(log, "[core] " + error.message() + "\n");
}

TEST(QuicSelfTestReply, EveryStepTextBecomesTheErrorPacketsDetail) {
    const std::vector<std::string> texts = {
        "sertifika uretilemedi: x",
        "el sikisma basarisiz: el sikisma zaman asimina ugradi",
        "yankilanan boyut uyusmuyor: gonderilen 5, gelen 3",
    };
    for (const auto& text : texts) {
        ::testing::internal::CaptureStderr();
        // Builds the reply from a ready-made error, so texts that a loopback run would hardly
        // produce can be checked without a connection.
        const auto bytes = quic_self_test_reply(base::err(text));
        const std::string log = ::testing::internal::GetCapturedStderr();
        const auto packet = shell::decode_core_packet(bytes);
        ASSERT_TRUE(packet.ok());
        ASSERT_EQ(packet->type, 9);
        pelmaris::ErrorPacket error;
        ASSERT_TRUE(error.ParseFromString(packet->payload));
        EXPECT_EQ(error.message(), std::string(kFailurePrefix) + text);
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.sourcetype(), 16u);
        EXPECT_EQ(log, "[core] " + std::string(kFailurePrefix) + text + "\n");
    }
}

// The bridge refuses these before the test runs: no packet, no log line.
TEST_F(QuicSelfTestCommand, ABadPayloadLengthIsRejectedWithoutAPacketOrALogLine) {
    // Negative, fractional, text, absent, too large and null. 4294967296 is 2^32, one past the
    // largest 32-bit length.
    const std::vector<std::string> bodies = {
        R"({"payloadLen": -1})",         R"({"payloadLen": 1.5})",
        R"({"payloadLen": "5"})",        R"({})",
        R"({"payloadLen": 4294967296})", R"({"payloadLen": null})",
    };
    for (const auto& body : bodies) {
        const auto [answer, log] = call(body);
        // The helper also returns a rejection when no answer comes in time, but it has then
        // already failed the test, so a time-out cannot pass for a refusal.
        EXPECT_TRUE(std::holds_alternative<host::Rejection>(answer)) << body;
        EXPECT_EQ(log, "") << body;
    }
}

}  // namespace
}  // namespace pelmaris::selftest
