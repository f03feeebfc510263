// The QUIC self-test record: any record the wire decoder accepts, written again by the core's
// encoder, decodes to the same fields (a NaN stays a NaN, -0.0 reads as the default).
#include <cmath>

#include "core/selftest/quic_self_test.h"
#include "proto/packets.pb.h"
#include "tests/fuzz/fuzz_check.h"

using namespace pelmaris;

namespace {

bool same_double(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QuicSelfTest record;
    if (!record.ParseFromArray(data, static_cast<int>(size))) return 0;
    selftest::QuicSelfTestReport report;
    report.handshake_ms = record.handshakems();
    report.round_trip_ms = record.roundtripms();
    report.bytes_echoed = record.bytesechoed();
    report.server_addr = record.serveraddr();

    QuicSelfTest again;
    fuzz::check(again.ParseFromString(selftest::encode_quic_self_test(report)),
                "the encoded record decodes");
    fuzz::check(same_double(again.handshakems(), record.handshakems()), "handshakeMs kept");
    fuzz::check(same_double(again.roundtripms(), record.roundtripms()), "roundTripMs kept");
    fuzz::check(again.bytesechoed() == record.bytesechoed(), "bytesEchoed kept");
    fuzz::check(again.serveraddr() == record.serveraddr(), "serverAddr kept");
    return 0;
}
