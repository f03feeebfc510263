#include "core/selftest/quic_echo_server.h"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/timeout.h"
#include "core/selftest/quic_certificate.h"
#include "tests/core/selftest/selftest_fixture.h"

namespace pelmaris::selftest {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using testing::kShortIdle;
using testing::kShortTimeouts;
using testing::SelftestFixture;
using namespace std::chrono_literals;

// Long enough for any step on loopback, on a busy machine too; a wait that needs it has failed.
constexpr std::chrono::milliseconds kServerEndBound = 30'000ms;

SelfSignedCertificate certificate_for(const std::string& name) {
    auto made = make_self_signed_certificate({name});
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
    return made.ok() ? std::move(made).value() : SelfSignedCertificate{};
}

ServerEndpoint bind_server(asio::any_io_executor runtime, const SelfSignedCertificate& cert,
                           QuicTimeouts timeouts = {}) {
    auto config = ServerConfig::create(cert.certificate_der, cert.private_key_der);
    EXPECT_TRUE(config.ok());
    auto endpoint = ServerEndpoint::bind(asio::make_strand(runtime), std::move(*config), timeouts);
    EXPECT_TRUE(endpoint.ok());
    return std::move(endpoint).value();
}

// A client on the calling coroutine's strand that trusts exactly `trusted`.
asio::awaitable<ClientEndpoint> bind_client(const std::string& trusted,
                                            QuicTimeouts timeouts = {}) {
    RootStore roots;
    EXPECT_TRUE(roots.add(trusted).ok());
    auto config = ClientConfig::create(roots);
    EXPECT_TRUE(config.ok());
    auto endpoint =
        ClientEndpoint::bind(co_await asio::this_coro::executor, std::move(*config), timeouts);
    EXPECT_TRUE(endpoint.ok());
    co_return std::move(endpoint).value();
}

asio::awaitable<bool> ends_soon(const EchoServerHandle& server) {
    co_return co_await base::with_timeout(server.wait(), kServerEndBound);
}

// A running echo server with its certificate and address.
struct EchoServer {
    SelfSignedCertificate cert;
    udp::endpoint address;
    std::optional<EchoServerHandle> handle;
};

EchoServer start_echo_server(asio::any_io_executor runtime, QuicTimeouts timeouts = {}) {
    EchoServer out;
    out.cert = certificate_for("localhost");
    auto endpoint = bind_server(runtime, out.cert, timeouts);
    out.address = *endpoint.local_address();
    out.handle.emplace(start_quic_echo_server(std::move(endpoint)));
    return out;
}

// What a client saw of one echo.
struct EchoOutcome {
    std::string echo;
    std::string failure;
    bool server_ended_before_close = false;
    bool server_ended_after_close = false;
};

// Connects, sends `bytes` on one stream, reads the echo, then closes as the self-test does.
asio::awaitable<EchoOutcome> echo_once(const EchoServer& server, const std::string& bytes) {
    EchoOutcome out;
    auto client = co_await bind_client(server.cert.certificate_der);
    auto connection = client.connect(server.address, "localhost");
    if (!connection) co_return EchoOutcome{{}, connection.error()};
    if (auto shaken = co_await connection->handshake(); !shaken) {
        out.failure = shaken.error();
        co_return out;
    }
    auto stream = connection->open_bidi_stream();
    if (!stream) co_return EchoOutcome{{}, stream.error()};
    if (auto written = co_await connection->write(*stream, bytes); !written) {
        out.failure = written.error();
        co_return out;
    }
    if (auto finished = co_await connection->finish(*stream); !finished) {
        out.failure = finished.error();
        co_return out;
    }
    auto echo = co_await connection->read_to_end(*stream);
    if (!echo) {
        out.failure = echo.error();
        co_return out;
    }
    out.echo = std::string(echo->view());
    out.server_ended_before_close = server.handle->finished();
    co_await connection->close(0, "bitti");
    out.server_ended_after_close = co_await ends_soon(*server.handle);
    co_return out;
}

std::string pattern(std::size_t length) {
    std::string out(length, '\0');
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Echo.

class QuicEchoServerEchoes : public SelftestFixture,
                             public ::testing::WithParamInterface<std::size_t> {};

TEST_P(QuicEchoServerEchoes, TheStreamUnchangedInOrderAndEndsOnlyAfterTheClose) {
    const auto server = start_echo_server(runtime.executor());
    const std::string bytes = pattern(GetParam());
    const auto outcome = run(echo_once(server, bytes));
    ASSERT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.echo.size(), bytes.size());
    EXPECT_TRUE(outcome.echo == bytes) << "the echo differs from what was sent";
    EXPECT_FALSE(outcome.server_ended_before_close);
    EXPECT_TRUE(outcome.server_ended_after_close);
}

// Only the end of the stream, a single byte, more than one small packet, one and two of the
// large loopback datagrams give or take a byte, several send batches, exactly the 16 MiB limit.
INSTANTIATE_TEST_SUITE_P(Lengths, QuicEchoServerEchoes,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{5000},
                                           std::size_t{64'999}, std::size_t{65'000},
                                           std::size_t{130'001}, std::size_t{2'500'000},
                                           kMaxStreamBytes));

// ---------------------------------------------------------------------------------------------
// What the echo server refuses.

asio::awaitable<EchoOutcome> send_over_the_limit(const EchoServer& server) {
    EchoOutcome out;
    static const std::array<std::uint8_t, 4096> block = [] {
        std::array<std::uint8_t, 4096> bytes{};
        bytes.fill(0x5A);
        return bytes;
    }();
    auto client = co_await bind_client(server.cert.certificate_der);
    auto connection = client.connect(server.address, "localhost");
    EXPECT_TRUE(connection.ok());
    EXPECT_TRUE((co_await connection->handshake()).ok());
    auto stream = connection->open_bidi_stream();
    EXPECT_TRUE(stream.ok());
    // Plain statements: g++ 12 mishandles co_await inside a conditional expression.
    auto written = co_await connection->write_repeated(*stream, block, kMaxStreamBytes + 1);
    if (!written) {
        out.failure = written.error();
    } else if (auto finished = co_await connection->finish(*stream); !finished) {
        out.failure = finished.error();
    } else if (auto echo = co_await connection->read_to_end(*stream); !echo) {
        out.failure = echo.error();
    } else {
        out.echo = std::string(echo->view());
    }
    // The client never closed: the server has ended on its own.
    out.server_ended_before_close = co_await ends_soon(*server.handle);
    co_return out;
}

TEST_F(SelftestFixture, EchoServerSendsNothingBackForOneByteOverTheLimitAndEndsAtOnce) {
    const auto server = start_echo_server(runtime.executor());
    const auto outcome = run(send_over_the_limit(server));
    EXPECT_EQ(outcome.echo, "");
    EXPECT_NE(outcome.failure.find("karsi taraf baglantiyi kapatti"), std::string::npos)
        << outcome.failure;
    EXPECT_TRUE(outcome.server_ended_before_close);
}

asio::awaitable<std::string> open_two_streams(const EchoServer& server) {
    auto client = co_await bind_client(server.cert.certificate_der);
    auto connection = client.connect(server.address, "localhost");
    EXPECT_TRUE((co_await connection->handshake()).ok());
    EXPECT_TRUE(connection->open_bidi_stream().ok());
    auto second = connection->open_bidi_stream();
    co_return second.ok() ? std::string() : second.error();
}

TEST_F(SelftestFixture, EchoServerAllowsOnlyOneStream) {
    const auto server = start_echo_server(runtime.executor());
    EXPECT_EQ(run(open_two_streams(server)), "karsi taraf yeni akis kabul etmiyor");
}

asio::awaitable<std::pair<std::string, EchoOutcome>> second_connection_while_first_open(
    const EchoServer& server) {
    auto first_client = co_await bind_client(server.cert.certificate_der);
    auto first = first_client.connect(server.address, "localhost");
    EXPECT_TRUE((co_await first->handshake()).ok());

    auto second_client = co_await bind_client(server.cert.certificate_der, kShortTimeouts);
    auto second = second_client.connect(server.address, "localhost");
    auto shaken = co_await second->handshake();

    // The first connection is served as usual afterwards.
    static const std::string bytes = "ilk baglanti";
    EchoOutcome first_outcome;
    auto stream = first->open_bidi_stream();
    EXPECT_TRUE(stream.ok());
    EXPECT_TRUE((co_await first->write(*stream, bytes)).ok());
    EXPECT_TRUE((co_await first->finish(*stream)).ok());
    auto echo = co_await first->read_to_end(*stream);
    if (echo) first_outcome.echo = std::string(echo->view());
    co_return std::pair{shaken.ok() ? std::string() : shaken.error(), first_outcome};
}

TEST_F(SelftestFixture, EchoServerNeverAnswersASecondConnection) {
    const auto server = start_echo_server(runtime.executor());
    const auto [second_failure, first] = run(second_connection_while_first_open(server));
    EXPECT_EQ(second_failure, "el sikisma zaman asimina ugradi");
    EXPECT_EQ(first.echo, "ilk baglanti");
}

// ---------------------------------------------------------------------------------------------
// Handshakes that must fail, and the server ending with them.

struct TrustCase {
    const char* name;
    bool trust_the_server;
    const char* server_name;
};

class QuicHandshakeRefused : public SelftestFixture,
                             public ::testing::WithParamInterface<TrustCase> {};

asio::awaitable<std::string> handshake_with(const EchoServer& server, const std::string& trusted,
                                            const std::string& server_name) {
    auto client = co_await bind_client(trusted);
    auto connection = client.connect(server.address, server_name);
    if (!connection) co_return connection.error();
    auto shaken = co_await connection->handshake();
    co_return shaken.ok() ? std::string() : shaken.error();
}

TEST_P(QuicHandshakeRefused, WhenTheCertificateIsNotTheTrustedOneForThatName) {
    const auto server = start_echo_server(runtime.executor());
    const auto stranger = certificate_for("localhost");
    const std::string& trusted =
        GetParam().trust_the_server ? server.cert.certificate_der : stranger.certificate_der;
    const std::string failure = run(handshake_with(server, trusted, GetParam().server_name));
    EXPECT_EQ(failure.rfind("sertifika dogrulanamadi: ", 0), 0u) << failure;
    // The refused client closed the connection; the server does not linger.
    EXPECT_TRUE(run(ends_soon(*server.handle)));
}

INSTANTIATE_TEST_SUITE_P(Certificates, QuicHandshakeRefused,
                         ::testing::Values(TrustCase{"another_self_signed_certificate", false,
                                                     "localhost"},
                                           TrustCase{"another_name", true, "example.invalid"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------------------------
// Peers that stop answering: every wait ends with a text, never a hang.

asio::awaitable<std::string> handshake_with_silent_socket(udp::endpoint silent,
                                                          std::string trusted) {
    auto client = co_await bind_client(trusted, kShortTimeouts);
    auto connection = client.connect(silent, "localhost");
    auto shaken = co_await connection->handshake();
    co_return shaken.ok() ? std::string() : shaken.error();
}

TEST_F(SelftestFixture, HandshakeWithAPeerThatNeverAnswersTimesOut) {
    asio::io_context unused;
    udp::socket silent(unused, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto cert = certificate_for("localhost");
    EXPECT_EQ(run(handshake_with_silent_socket(silent.local_endpoint(), cert.certificate_der)),
              "el sikisma zaman asimina ugradi");
}

// A server that completes the handshake and then goes quiet: its endpoint closes before the
// connection is released, so the client is never told.
asio::awaitable<void> handshake_then_fall_silent(ServerEndpoint endpoint) {
    auto connection = co_await endpoint.accept();
    if (!connection) co_return;
    (void)co_await connection->handshake();
    endpoint.close();
}

asio::awaitable<std::string> echo_from_silent_server(udp::endpoint address, std::string trusted) {
    auto client = co_await bind_client(trusted, kShortIdle);
    auto connection = client.connect(address, "localhost");
    EXPECT_TRUE((co_await connection->handshake()).ok());
    static const std::string bytes = "yanit gelmeyecek";
    auto stream = connection->open_bidi_stream();
    EXPECT_TRUE(stream.ok());
    EXPECT_TRUE((co_await connection->write(*stream, bytes)).ok());
    EXPECT_TRUE((co_await connection->finish(*stream)).ok());
    auto echo = co_await connection->read_to_end(*stream);
    co_return echo.ok() ? std::string("echo: ").append(echo->view()) : echo.error();
}

TEST_F(SelftestFixture, ReadingFromAPeerThatFellSilentEndsAtTheIdleTimeOut) {
    const auto cert = certificate_for("localhost");
    auto endpoint = bind_server(runtime.executor(), cert, kShortIdle);
    const auto address = *endpoint.local_address();
    const auto executor = endpoint.executor();
    asio::co_spawn(executor, handshake_then_fall_silent(std::move(endpoint)), asio::detached);
    EXPECT_EQ(run(echo_from_silent_server(address, cert.certificate_der)),
              "karsi taraf yanit vermiyor (bosta kalma suresi doldu)");
}

// ---------------------------------------------------------------------------------------------
// An echo server nobody connects to.

TEST_F(SelftestFixture, EchoServerNobodyConnectsToEndsWhenStopped) {
    const auto server = start_echo_server(runtime.executor());
    server.handle->stop();
    EXPECT_TRUE(run(ends_soon(*server.handle)));
}

TEST_F(SelftestFixture, EchoServerNobodyConnectsToEndsAfterTheHandshakeTimeOut) {
    const auto server = start_echo_server(runtime.executor(), kShortTimeouts);
    EXPECT_TRUE(run(ends_soon(*server.handle)));
}

}  // namespace
}  // namespace pelmaris::selftest
