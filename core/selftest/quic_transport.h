#pragma once
// A small QUIC (version 1, TLS 1.3) transport over ngtcp2 and GnuTLS for the loopback self-test:
// one connection per endpoint, driven by the coroutine that uses it. Every operation of one
// endpoint and its connection must run on one strand, one at a time; nothing here runs in the
// background, so a connection makes progress only while one of its operations is awaited.
//
// Nothing waits for ever: a handshake that does not complete, or a peer that stops answering,
// ends the connection after the handshake or idle time-out with a text that says so.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pelmaris::selftest {

// Most bytes one stream may carry towards a reader: 16 MiB; one byte more fails the read.
inline constexpr std::size_t kMaxStreamBytes = 16 * 1024 * 1024;

// ngtcp2 has no idle time-out unless one is set; both bound every wait of a connection.
struct QuicTimeouts {
    std::chrono::milliseconds handshake{10'000};
    std::chrono::milliseconds idle{10'000};
};

// GnuTLS certificate credentials, shared by a configuration and the connections made from it.
struct TlsCredentials;

// The server's certificate chain (one certificate) and its private key.
class ServerConfig {
  public:
    static base::Result<ServerConfig, std::string> create(std::string_view certificate_der,
                                                          std::string_view private_key_der);
    std::shared_ptr<TlsCredentials> credentials;
};

// Trust anchors for the client: empty until certificates are added; nothing else is trusted.
class RootStore {
  public:
    base::Result<void, std::string> add(std::string_view certificate_der);
    const std::vector<std::string>& anchors() const { return anchors_; }

  private:
    std::vector<std::string> anchors_;
};

// A client configuration that verifies the server's certificate against the root store: chain to
// an anchor, validity period and the DNS name asked for.
class ClientConfig {
  public:
    static base::Result<ClientConfig, std::string> create(const RootStore& roots);
    std::shared_ptr<TlsCredentials> credentials;
};

// The bytes of a stream read to its end. They stay where the connection received them, in
// memory that this keeps alive, also after the connection is gone.
class StreamBytes {
  public:
    StreamBytes() = default;
    StreamBytes(std::shared_ptr<const void> owner, std::string_view bytes)
        : owner_(std::move(owner)), bytes_(bytes) {}
    std::string_view view() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

  private:
    std::shared_ptr<const void> owner_;
    std::string_view bytes_;
};

class QuicConnection {
  public:
    struct Impl;
    explicit QuicConnection(std::unique_ptr<Impl> impl);
    QuicConnection(QuicConnection&&) noexcept;
    QuicConnection& operator=(QuicConnection&&) noexcept;
    // A connection released while open is closed towards the peer (application error 1), so the
    // peer fails at once instead of waiting for its idle time-out. When its endpoint is closed
    // already, the peer hears nothing and runs into its idle time-out.
    ~QuicConnection();

    boost::asio::awaitable<base::Result<void, std::string>> handshake();

    // Client: a new bidirectional stream. Fails when the peer allows no more streams.
    base::Result<std::int64_t, std::string> open_bidi_stream();
    // Server: the first bidirectional stream the peer opens; later ones are never taken.
    boost::asio::awaitable<base::Result<std::int64_t, std::string>> accept_bidi_stream();

    // Writes the bytes whole. The bytes must stay valid as long as the connection lives: the
    // transport resends from them until they are acknowledged.
    boost::asio::awaitable<base::Result<void, std::string>> write(std::int64_t stream,
                                                                  std::string_view bytes);
    // Writes `total` bytes made of `block` repeated (same lifetime rule as write), so a large
    // payload never has to exist in memory as a whole.
    boost::asio::awaitable<base::Result<void, std::string>> write_repeated(
        std::int64_t stream, std::span<const std::uint8_t> block, std::uint64_t total);
    // Sends the end of the stream.
    boost::asio::awaitable<base::Result<void, std::string>> finish(std::int64_t stream);
    // The stream's bytes up to its end; more than `limit` bytes (at most kMaxStreamBytes) is an
    // error.
    boost::asio::awaitable<base::Result<StreamBytes, std::string>> read_to_end(
        std::int64_t stream, std::size_t limit = kMaxStreamBytes);

    // Sends CONNECTION_CLOSE with an application error code and reason, then waits out the
    // closing period (three probe time-outs), answering the peer's late packets with the close.
    boost::asio::awaitable<void> close(std::uint64_t error_code, std::string_view reason);
    // Until the peer closes the connection or it times out.
    boost::asio::awaitable<void> wait_closed();

  private:
    std::unique_ptr<Impl> impl_;
};

// An endpoint's socket, configuration and time-outs.
template <class Config>
struct EndpointState;

// A server endpoint on 127.0.0.1 with a port the system picks. It serves one connection.
class ServerEndpoint {
  public:
    using Shared = EndpointState<ServerConfig>;
    static base::Result<ServerEndpoint, std::string> bind(boost::asio::any_io_executor executor,
                                                          ServerConfig config,
                                                          QuicTimeouts timeouts = {});
    ServerEndpoint(ServerEndpoint&&) noexcept;
    ServerEndpoint& operator=(ServerEndpoint&&) noexcept;
    ~ServerEndpoint();

    // The strand the endpoint and its connection run on.
    boost::asio::any_io_executor executor() const;
    base::Result<boost::asio::ip::udp::endpoint, std::string> local_address() const;

    // The first connection attempt; none when the endpoint was closed or nobody tried within
    // the handshake time-out. Later attempts (other peers) are never answered.
    boost::asio::awaitable<std::optional<QuicConnection>> accept();

    // Closes the endpoint at once; call it on the endpoint's strand.
    void close();
    // Closes the endpoint from any thread: an accept() or an operation of its connection then
    // ends. Safe after the endpoint is gone.
    std::function<void()> closer() const;

  private:
    explicit ServerEndpoint(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

// A client endpoint on 127.0.0.1 with a port the system picks, with its configuration as default.
class ClientEndpoint {
  public:
    using Shared = EndpointState<ClientConfig>;
    static base::Result<ClientEndpoint, std::string> bind(boost::asio::any_io_executor executor,
                                                          ClientConfig config,
                                                          QuicTimeouts timeouts = {});
    ClientEndpoint(ClientEndpoint&&) noexcept;
    ClientEndpoint& operator=(ClientEndpoint&&) noexcept;
    ~ClientEndpoint();

    // Starts a connection to the address, verifying the certificate for server_name; the
    // handshake runs when it is awaited.
    base::Result<QuicConnection, std::string> connect(const boost::asio::ip::udp::endpoint& server,
                                                      std::string_view server_name);

  private:
    explicit ClientEndpoint(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

}  // namespace pelmaris::selftest
