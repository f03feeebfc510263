/*
 * Runs the QUIC self-test end to end over loopback, then checks the wire form and the time
 * conversion of its report without any network. The end-to-end tests hand the coroutine to the
 * fixture, which blocks until it has a report or an error text, so each first asserts ok and then
 * reads the fields. Lengths up to the limit must echo in full, while lengths past it must fail
 * with a known step text. The record tests compare the encoder with hand-written bytes and then
 * with the generated protobuf class, so that a wrong assumption about the format shows up in one
 * of the two.
 */
#include "core/selftest/quic_self_test.h"

#include <gtest/gtest.h>

#include <bit>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/base/awaitable_optional.h"
#include "proto/packets.pb.h"
#include "tests/core/selftest/selftest_fixture.h"

namespace pelmaris::selftest {
namespace {

using testing::SelftestFixture;
namespace asio = boost::asio;

// The port of "127.0.0.1:<port>", or 0 when the text has another form.
unsigned port_of(const std::string& address) {
    const std::string prefix = "127.0.0.1:";
    // Searching backwards from position 0 can match at the very start alone, so this is a
    // starts-with test.
    if (address.rfind(prefix, 0) != 0) return 0;
    const std::string digits = address.substr(prefix.size());
    // The checks come before stoul because it throws on empty text and accepts a leading sign or
    // blanks. Five digits give at most 99999, so the conversion cannot overflow.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    const unsigned long port = std::stoul(digits);
    // Five digits can still exceed a port: "70000" passes the checks above and becomes 0 here.
    return port <= 65535 ? static_cast<unsigned>(port) : 0;
}

// ---------------------------------------------------------------------------------------------
// The whole test over loopback.

class QuicSelfTestEchoesPayload : public SelftestFixture,
                                  public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(QuicSelfTestEchoesPayload, AndReportsLengthAddressAndTimes) {
    const std::uint32_t length = GetParam();
    // Blocks the test thread until the self-test ends, so the report is complete when it is read.
    const auto report = run(run_quic_self_test(runtime.executor(), length));
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(report->bytes_echoed, length);
    // A malformed address and a literal port 0 both give 0, so this one check covers the form and
    // the port.
    EXPECT_NE(port_of(report->server_addr), 0u) << report->server_addr;
    EXPECT_GT(report->handshake_ms, 0.0);
    EXPECT_GT(report->round_trip_ms, 0.0);
}

// Empty (only the end of the stream), one byte, one packet's worth, across flow-control windows,
// and exactly the 16 MiB limit.
INSTANTIATE_TEST_SUITE_P(Lengths, QuicSelfTestEchoesPayload,
                         ::testing::Values(0u, 1u, 1200u, 65537u, 3'000'001u, 16'777'216u));

class QuicSelfTestBeyondTheLimit : public SelftestFixture,
                                   public ::testing::WithParamInterface<std::uint32_t> {};

// The echo server gives up past 16 MiB; the client fails in whichever step it is in. The largest
// length also shows that no payload buffer of that size is asked for.
TEST_P(QuicSelfTestBeyondTheLimit, FailsInTheStepThatNoticesTheServerGivingUp) {
    // Each length here must fail, so a report that claims success stops the test before error() is
    // read.
    const auto report = run(run_quic_self_test(runtime.executor(), GetParam()));
    ASSERT_FALSE(report.ok());
    const std::string& text = report.error();
    // Which step fails depends on how far the client got when the server stopped, hence four
    // accepted prefixes. Another text, such as one about the handshake, fails the test.
    const bool known_step =
        text.rfind("gonderilemedi: ", 0) == 0 || text.rfind("akis kapatilamadi: ", 0) == 0 ||
        text.rfind("okunamadi: ", 0) == 0 || text.rfind("yankilanan boyut uyusmuyor: ", 0) == 0;
    EXPECT_TRUE(known_step) << text;
}

// The first length is one byte past the 16'777'216 that must still succeed, and the last is the
// largest value the 32-bit parameter can hold.
INSTANTIATE_TEST_SUITE_P(Lengths, QuicSelfTestBeyondTheLimit,
                         ::testing::Values(16'777'217u, 40'000'000u, 4'294'967'295u));

TEST_F(SelftestFixture, TwoSelfTestsAtOnceBothSucceedOnDifferentPorts) {
    // Each run gets a strand of its own, so neither has to wait for the other's handlers. The
    // result arrives wrapped in an optional, which is why it is dereferenced once before use.
    auto start = [&] {
        return asio::co_spawn(
            asio::make_strand(runtime.executor()),
            base::detail::as_optional(run_quic_self_test(runtime.executor(), 300'000)),
            asio::use_future);
    };
    auto first = start();
    // The second run starts before the first future is waited on; calling get() in between would
    // run them one after the other.
    auto second = start();
    const auto a = *first.get();
    const auto b = *second.get();
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_EQ(a->bytes_echoed, 300'000u);
    EXPECT_EQ(b->bytes_echoed, 300'000u);
    EXPECT_NE(port_of(a->server_addr), port_of(b->server_addr));
}

// ---------------------------------------------------------------------------------------------
// The record and the measurements.

std::string little_endian(double value) {
    // Least significant byte first, as protobuf stores a double. 1.5 has the bits
    // 0x3FF8000000000000, so it gives six zero bytes, then 0xF8 and 0x3F.
    std::string out;
    // Copies the exact bit pattern, so a NaN can be compared byte for byte although it never
    // equals itself as a double.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int shift = 0; shift < 64; shift += 8) {
        out.push_back(static_cast<char>((bits >> shift) & 0xFF));
    }
    return out;
}

struct EncodingCase {
    const char* name;
    QuicSelfTestReport report;
    // May hold zero bytes, since the doubles contain them; the string keeps its length and does
    // not stop at the first one.
    std::string expected;
};

TEST(QuicSelfTestRecord, EncodesFieldsInOrderAndLeavesDefaultsOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A tag byte is the field number times 8 plus the wire type: 0x09 and 0x11 are the doubles in
    // fields 1 and 2, 0x18 the varint in field 3, 0x22 the text in field 4, whose length 0x0f is
    // 15. The address is a separate literal because its digits would otherwise join the hex escape
    // before it. 16'777'216 is 2^24, in groups of seven bits three zeros and then 8, hence 80 80
    // 80 08. Negative zero equals 0.0 and is left out; NaN does not, and is written.
    const std::vector<EncodingCase> cases = {
        {"all fields",
         {1.5, 2.25, 5, "127.0.0.1:50123"},
         "\x09" + little_endian(1.5) + "\x11" + little_endian(2.25) + std::string("\x18\x05") +
             "\x22\x0f" + "127.0.0.1:50123"},
        {"every default", {0.0, 0.0, 0, ""}, ""},
        {"negative zero is zero", {-0.0, 0.25, 0, ""}, "\x11" + little_endian(0.25)},
        {"NaN is written", {nan, 0.0, 0, ""}, "\x09" + little_endian(nan)},
        {"count of several varint bytes", {0.0, 0.0, 16'777'216, ""}, "\x18\x80\x80\x80\x08"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_quic_self_test(c.report), c.expected) << c.name;
    }
}

TEST(QuicSelfTestRecord, ReadsBackWithTheInterfaceSchema) {
    const QuicSelfTestReport report{0.123456, 98.5, 4096, "127.0.0.1:443"};
    pelmaris::QuicSelfTest decoded;
    // The parser comes from the schema, so this catches a field number or type that the encoder
    // and the byte table above might both have wrong.
    ASSERT_TRUE(decoded.ParseFromString(encode_quic_self_test(report)));
    // Exact equality is right even for 0.123456, because the eight bytes carry the double
    // unchanged and nothing is rounded on the way.
    EXPECT_EQ(decoded.handshakems(), report.handshake_ms);
    EXPECT_EQ(decoded.roundtripms(), report.round_trip_ms);
    EXPECT_EQ(decoded.bytesechoed(), report.bytes_echoed);
    EXPECT_EQ(decoded.serveraddr(), report.server_addr);
}

TEST(QuicSelfTestMeasurement, KeepsTheSubMillisecondPartUnrounded) {
    using std::chrono::nanoseconds;
    // Whole milliseconds would turn 999'999 ns into 0 and 2'000'000'001 ns into 2000; these rows
    // need the fraction kept down to one nanosecond.
    const std::vector<std::pair<nanoseconds, double>> cases = {
        {nanoseconds(0), 0.0},
        {nanoseconds(1), 0.000001},
        {nanoseconds(999'999), 0.999999},
        {nanoseconds(1'500'000'000), 1500.0},
        {nanoseconds(2'000'000'001), 2000.000001},
        {nanoseconds(12'345'678), 12.345678},
    };
    for (const auto& [duration, expected] : cases) {
        // Allows a few units in the last place, since a computed quotient need not have the very
        // bits of the decimal literal.
        EXPECT_DOUBLE_EQ(duration_ms(duration), expected) << duration.count();
    }
}

}  // namespace
}  // namespace pelmaris::selftest
