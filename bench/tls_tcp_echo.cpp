/*
 * Echoes a payload over TLS 1.3 on a loopback TCP connection, with client and server in one
 * process, and times the handshake and the round trip. A fresh self-signed certificate serves as
 * the server's identity and as the client's only trust anchor. The server runs on its own thread
 * for one connection, while the client drives the exchange on the calling thread. Each side marks
 * the end of its data with a TLS close_notify, so the payload's length is never sent. Failures
 * travel back as text.
 */
#include "bench/tls_tcp_echo.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "core/selftest/quic_certificate.h"
#include "core/selftest/quic_self_test.h"

namespace pelmaris::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Removes every protocol version and adds back TLS 1.3 alone, so a handshake fails rather than
// settling on an older version.
constexpr char kPriorities[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3";
// Bounds both directions: the server's read of the payload and the client's read of the echo.
// Exactly 16 MiB passes; one byte more fails.
constexpr std::size_t kEchoLimit = 16 * 1024 * 1024;

// Sole owner of a descriptor; copying is deleted because two owners would close the same number
// twice.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

struct Credentials {
    gnutls_certificate_credentials_t handle = nullptr;
    Credentials() { gnutls_certificate_allocate_credentials(&handle); }
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    ~Credentials() { gnutls_certificate_free_credentials(handle); }
};

struct Session {
    gnutls_session_t handle = nullptr;
    // Session tickets are turned off, so the server sends no extra handshake messages for
    // resumption.
    explicit Session(unsigned flags) { gnutls_init(&handle, flags | GNUTLS_NO_TICKETS); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { gnutls_deinit(handle); }
};

// The datum borrows the string's bytes, so the string must outlive it. The const_cast is there
// because GnuTLS declares the pointer non-const.
gnutls_datum_t datum_of(const std::string& bytes) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
            static_cast<unsigned int>(bytes.size())};
}

std::string tls_error(std::string_view what, int code) {
    return fmt::format("{}: {}", what, gnutls_strerror(code));
}

// Turns off Nagle's algorithm, which could hold back a small last record until earlier data is
// acknowledged and so distort the times.
void no_delay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

base::Result<void, std::string> setup(gnutls_session_t session, gnutls_certificate_credentials_t c,
                                      int fd) {
    if (int rc = gnutls_priority_set_direct(session, kPriorities, nullptr); rc < 0) {
        return base::err(tls_error("priorities", rc));
    }
    if (int rc = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, c); rc < 0) {
        return base::err(tls_error("credentials", rc));
    }
    // The session only uses the descriptor; closing it stays with Fd.
    gnutls_transport_set_int(session, fd);
    return {};
}

base::Result<void, std::string> handshake(gnutls_session_t session) {
    int rc;
    do {
        rc = gnutls_handshake(session);
    } while (rc < 0 && gnutls_error_is_fatal(rc) == 0);
    if (rc < 0) return base::err(tls_error("handshake", rc));
    return {};
}

base::Result<void, std::string> send_all(gnutls_session_t session, const std::uint8_t* data,
                                         std::size_t length) {
    while (length > 0) {
        // One call sends at most one TLS record, 16,384 bytes by default, so a 64 KiB piece takes
        // at least four turns. A retry repeats the same pointer and length.
        const auto sent = gnutls_record_send(session, data, length);
        if (sent == GNUTLS_E_AGAIN || sent == GNUTLS_E_INTERRUPTED) continue;
        if (sent < 0) return base::err(tls_error("send", static_cast<int>(sent)));
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return {};
}

// Everything up to the peer's close_notify; more than `limit` bytes fails.
base::Result<std::string, std::string> read_to_end(gnutls_session_t session, std::size_t limit) {
    std::string out;
    out.reserve(limit);  // as the QUIC transport does
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const auto got = gnutls_record_recv(session, buffer.data(), buffer.size());
        // Zero means close_notify arrived. A connection cut without it gives a negative code, so a
        // truncated stream is not mistaken for a complete one.
        if (got == 0) return out;
        if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED) continue;
        if (got < 0) return base::err(tls_error("recv", static_cast<int>(got)));
        if (out.size() + static_cast<std::size_t>(got) > limit) {
            return base::err(std::string("echo over the limit"));
        }
        out.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

base::Result<void, std::string> serve_one(int listener, gnutls_certificate_credentials_t creds) {
    // Declared before the session, so the session is released before its descriptor closes.
    Fd client(::accept(listener, nullptr, nullptr));
    if (client.fd < 0) return base::err(std::string("accept failed"));
    no_delay(client.fd);
    Session session(GNUTLS_SERVER);
    if (auto ok = setup(session.handle, creds, client.fd); !ok) return ok;
    gnutls_certificate_server_set_request(session.handle, GNUTLS_CERT_IGNORE);
    if (auto ok = handshake(session.handle); !ok) return ok;
    // The whole payload is taken in before any of it is sent back, so the client can write
    // everything without reading meanwhile and neither side blocks on full socket buffers.
    auto echo = read_to_end(session.handle, kEchoLimit);
    if (!echo) return base::err(std::move(echo).error());
    if (auto ok = send_all(session.handle, reinterpret_cast<const std::uint8_t*>(echo->data()),
                           echo->size());
        !ok) {
        return ok;
    }
    gnutls_bye(session.handle, GNUTLS_SHUT_WR);
    // Until the client has its echo and goes.
    std::array<char, 256> rest{};
    while (gnutls_record_recv(session.handle, rest.data(), rest.size()) > 0) {
    }
    return {};
}

}  // namespace

base::Result<TlsEchoTimes, std::string> run_tls_tcp_echo(std::uint32_t payload_len) {
    auto certificate = selftest::make_self_signed_certificate({"localhost"});
    if (!certificate) return base::err(std::move(certificate).error());
    Credentials server_creds;
    const auto cert = datum_of(certificate->certificate_der);
    const auto key = datum_of(certificate->private_key_der);
    if (int rc = gnutls_certificate_set_x509_key_mem2(server_creds.handle, &cert, &key,
                                                      GNUTLS_X509_FMT_DER, nullptr, 0);
        rc < 0) {
        return base::err(tls_error("server key", rc));
    }
    Credentials client_creds;
    if (int rc =
            gnutls_certificate_set_x509_trust_mem(client_creds.handle, &cert, GNUTLS_X509_FMT_DER);
        rc < 0) {
        return base::err(tls_error("trust", rc));
    }

    Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    // The port stays zero, so bind picks a free one; getsockname then writes it into the address
    // that the client connects to.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t address_len = sizeof address;
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd, 1) != 0 ||
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &address_len) != 0) {
        return base::err(std::string("listener failed"));
    }
    // The task borrows the listener and credentials declared above it. The future's destructor
    // waits for the task, so they outlive it on early returns too.
    auto served =
        std::async(std::launch::async, [&] { return serve_one(listener.fd, server_creds.handle); });

    TlsEchoTimes times;
    // Started before the socket exists, so the handshake time includes the TCP connect.
    const auto handshake_start = Clock::now();
    Fd socket(::socket(AF_INET, SOCK_STREAM, 0));
    // On failure the listener is shut down first to wake the server from accept; otherwise the
    // future's destructor would wait for it forever.
    if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::shutdown(listener.fd, SHUT_RDWR);
        return base::err(std::string("connect failed"));
    }
    no_delay(socket.fd);
    Session session(GNUTLS_CLIENT);
    // A lambda, so that each client failure still reaches the shutdown and the join below.
    auto outcome = [&]() -> base::Result<void, std::string> {
        if (auto ok = setup(session.handle, client_creds.handle, socket.fd); !ok) return ok;
        gnutls_server_name_set(session.handle, GNUTLS_NAME_DNS, "localhost", 9);
        // Makes the handshake itself check the certificate's chain and name, so the measured time
        // covers verification.
        gnutls_session_set_verify_cert(session.handle, "localhost", 0);
        if (auto ok = handshake(session.handle); !ok) return ok;
        times.handshake_ms = selftest::duration_ms(Clock::now() - handshake_start);

        static const auto block = [] {
            std::array<std::uint8_t, 64 * 1024> bytes{};
            bytes.fill(0xA5);
            return bytes;
        }();
        const auto round_trip_start = Clock::now();
        // 100,000 bytes go out as 65,536 and then 34,464; an empty payload sends only the
        // close_notify.
        for (std::uint64_t left = payload_len; left > 0;) {
            const auto piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            if (auto ok = send_all(session.handle, block.data(), piece); !ok) return ok;
            left -= piece;
        }
        // Closes the sending direction only. The server answers once it sees this, so reading the
        // echo first would leave both sides waiting.
        if (int rc = gnutls_bye(session.handle, GNUTLS_SHUT_WR); rc < 0) {
            return base::err(tls_error("bye", rc));
        }
        auto echo = read_to_end(session.handle, kEchoLimit);
        if (!echo) return base::err(std::move(echo).error());
        times.round_trip_ms = selftest::duration_ms(Clock::now() - round_trip_start);
        times.bytes_echoed = echo->size();
        return {};
    }();
    ::shutdown(socket.fd, SHUT_RDWR);
    // The socket is already shut down, so a server still blocked on reading or writing fails and
    // this wait ends.
    auto server_outcome = served.get();
    if (!outcome) return base::err(std::move(outcome).error());
    if (!server_outcome) return base::err("server: " + server_outcome.error());
    return times;
}

}  // namespace pelmaris::bench
