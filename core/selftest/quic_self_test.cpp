/*
 * Runs a QUIC client against an echo server in the same process and measures the handshake and the
 * round trip of a payload. A fresh certificate serves both sides: the server presents it and the
 * client has it as its root. The server runs as a task of its own, while the client's steps follow
 * one another in the coroutine, each failure ending the run with the step's name and detail. After
 * an orderly close the echoed size decides the result, and a separate function encodes the report
 * as wire-format fields.
 */
#include "core/selftest/quic_self_test.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>

#include "core/base/timeout.h"
#include "core/selftest/quic_certificate.h"
#include "core/selftest/quic_echo_server.h"
#include "core/shell/wire_format.h"

namespace pelmaris::selftest {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Used both as the certificate's DNS name and as the name given to connect; the two have to agree
// for host name verification.
constexpr std::string_view kServerName = "localhost";
constexpr std::uint8_t kPayloadByte = 0xA5;

// The payload is sent from this block over and over, so even a payload of 4 GiB needs no buffer
// of its own. It lives for the whole program: the transport resends from it.
const std::array<std::uint8_t, 64 * 1024>& payload_block() {
    static const auto block = [] {
        std::array<std::uint8_t, 64 * 1024> bytes{};
        bytes.fill(kPayloadByte);
        return bytes;
    }();
    return block;
}

// Stops the echo server on every way out but the successful one, so it does not wait for a
// client that will never come.
class StopUnlessDone {
  public:
    // Keeps only a reference, so the handle must be declared before this object and outlive it.
    explicit StopUnlessDone(const EchoServerHandle& server) : server_(server) {}
    ~StopUnlessDone() {
        if (!done_) server_.stop();
    }
    StopUnlessDone(const StopUnlessDone&) = delete;
    StopUnlessDone& operator=(const StopUnlessDone&) = delete;
    void done() { done_ = true; }

  private:
    const EchoServerHandle& server_;
    bool done_ = false;
};

base::Err<std::string> step_failed(std::string_view step, std::string_view detail) {
    return base::err(fmt::format("{}: {}", step, detail));
}

// Writes a key byte and the eight bytes of the double, lowest first; 1.0 becomes six zero bytes,
// then F0 3F. Zero is left out, as the field's default. The key is the field number shifted left
// by three plus wire type 1, so 0x09 is field 1 and 0x11 is field 2.
void put_double(std::string& out, std::uint8_t key, double value) {
    if (value == 0.0) return;
    out.push_back(static_cast<char>(key));
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int shift = 0; shift < 64; shift += 8) {
        out.push_back(static_cast<char>((bits >> shift) & 0xFF));
    }
}

}  // namespace

// Whole seconds and the remainder are converted separately: 1,500,000,000 ns is 1 s and
// 500,000,000 ns, so 1.5 * 1000 = 1500.0.
double duration_ms(std::chrono::nanoseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto rest = duration - seconds;
    return (static_cast<double>(seconds.count()) + static_cast<double>(rest.count()) / 1e9) *
           1000.0;
}

asio::awaitable<base::Result<QuicSelfTestReport, std::string>> run_quic_self_test(
    asio::any_io_executor runtime, std::uint32_t payload_len, QuicTimeouts timeouts) {
    auto certificate = make_self_signed_certificate({std::string(kServerName)});
    if (!certificate) co_return step_failed("sertifika uretilemedi", certificate.error());

    auto server_config =
        ServerConfig::create(certificate->certificate_der, certificate->private_key_der);
    if (!server_config) {
        co_return step_failed("sunucu yapilandirmasi kurulamadi", server_config.error());
    }

    // The server gets a strand of its own on the runtime; the client endpoint below uses the
    // executor of this coroutine.
    auto server =
        ServerEndpoint::bind(asio::make_strand(runtime), std::move(*server_config), timeouts);
    if (!server) co_return step_failed("dinleyici acilamadi", server.error());

    // Has to be read before the endpoint is moved into the echo server. It is needed for
    // connecting and again for the report.
    auto server_address = server->local_address();
    if (!server_address)
        co_return step_failed("dinleyici adresi okunamadi", server_address.error());

    const EchoServerHandle echo_server = start_quic_echo_server(std::move(*server));
    // From here on every early co_return also stops the server task.
    StopUnlessDone stop_on_failure(echo_server);

    RootStore roots;
    if (auto added = roots.add(certificate->certificate_der); !added) {
        co_return step_failed("sertifika kok deposuna eklenemedi", added.error());
    }
    auto client_config = ClientConfig::create(roots);
    if (!client_config) {
        co_return step_failed("istemci yapilandirmasi kurulamadi", client_config.error());
    }
    auto client = ClientEndpoint::bind(co_await asio::this_coro::executor,
                                       std::move(*client_config), timeouts);
    if (!client) co_return step_failed("istemci ucu acilamadi", client.error());

    // Certificate, configuration and binding are already done, so the time covers only connecting
    // and the handshake.
    const auto handshake_start = Clock::now();
    auto connection = client->connect(*server_address, kServerName);
    if (!connection) co_return step_failed("baglanti kurulamadi", connection.error());
    if (auto shaken = co_await connection->handshake(); !shaken) {
        co_return step_failed("el sikisma basarisiz", shaken.error());
    }
    const double handshake_ms = duration_ms(Clock::now() - handshake_start);

    // Fetched before the clock starts, so that filling the block on its first use is not counted
    // in the round trip.
    const auto& block = payload_block();
    const auto round_trip_start = Clock::now();
    auto stream = connection->open_bidi_stream();
    if (!stream) co_return step_failed("akis acilamadi", stream.error());
    if (auto written = co_await connection->write_repeated(*stream, block, payload_len); !written) {
        co_return step_failed("gonderilemedi", written.error());
    }
    // The server echoes only after reading to the end of the stream, so without this finish both
    // sides would wait.
    if (auto finished = co_await connection->finish(*stream); !finished) {
        co_return step_failed("akis kapatilamadi", finished.error());
    }
    // A payload above this limit brings no echo: the server's own read fails with the same limit
    // and it releases the connection.
    auto echo = co_await connection->read_to_end(*stream, kMaxStreamBytes);
    if (!echo) co_return step_failed("okunamadi", echo.error());
    const double round_trip_ms = duration_ms(Clock::now() - round_trip_start);
    // The size is saved because the next line gives up the echoed bytes; only their number is
    // needed from here on.
    const std::size_t echoed = echo->size();
    echo = StreamBytes();

    static constexpr std::string_view reason = "bitti";
    co_await connection->close(0, reason);
    // The server ends when it sees the close; its own time-outs bound it in any case.
    stop_on_failure.done();
    // Running out of time here does not fail the test: the server is told to stop and the result
    // still depends on the echo.
    if (!co_await base::with_timeout(echo_server.wait(), timeouts.handshake + timeouts.idle)) {
        echo_server.stop();
    }

    // Checked after the shutdown, so a mismatch leaves no server waiting. Past this point echoed
    // equals a 32-bit value, so the cast below loses nothing.
    if (echoed != payload_len) {
        co_return step_failed("yankilanan boyut uyusmuyor",
                              fmt::format("gonderilen {}, gelen {}", payload_len, echoed));
    }
    co_return QuicSelfTestReport{
        handshake_ms, round_trip_ms, static_cast<std::uint32_t>(echoed),
        fmt::format("{}:{}", server_address->address().to_string(), server_address->port())};
}

std::string encode_quic_self_test(const QuicSelfTestReport& report) {
    std::string out;
    put_double(out, 0x09, report.handshake_ms);
    put_double(out, 0x11, report.round_trip_ms);
    // Appends to the same string, so the fields come out in the order 1 to 4.
    shell::WireWriter writer(out);
    writer.varint_field(3, report.bytes_echoed);
    writer.bytes_field(4, report.server_addr);
    return out;
}

}  // namespace pelmaris::selftest
