/*
 * Carries one QUIC connection at a time over loopback UDP, with ngtcp2 for the protocol and GnuTLS
 * for TLS. An endpoint binds the socket and the connection's memory; connect or accept then builds
 * an Impl around both, and the socket stays shared between them. The connection's awaitable calls
 * set a little state and hand a condition to run_until, which alternates flush (packets out) with
 * step (wait, read, timers). ngtcp2 calls back while a packet is read and updates the fields those
 * conditions test. The protocol has no background task: it advances only while such a call is
 * being awaited, so the handshake must be awaited before a stream is opened.
 */
#include "core/selftest/quic_transport.h"

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstring>

#include "core/selftest/connection_memory.h"
#include "core/selftest/udp_batch.h"

namespace pelmaris::selftest {

namespace asio = boost::asio;
using asio::ip::udp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

// TLS 1.3 only; QUIC carries no TLS 1.2 compatibility records.
constexpr char kPriorities[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

// ngtcp2's own defaults are zero windows and zero streams, so nothing could flow without these.
// A stream may carry a little more than a reader takes, so a sender past the limit is not
// stalled by flow control before the reader sees it; one stream is all a connection carries.
constexpr std::uint64_t kStreamWindow = kMaxStreamBytes + 1024 * 1024;
// The margin keeps the connection-wide limit from being reached before the limit of the single
// stream; on_stream_data raises both by the same amount, so the gap stays.
constexpr std::uint64_t kConnectionWindow = kStreamWindow + 1024 * 1024;

// Size of one receive slot. It is above the largest UDP payload over IPv4, so a datagram is never
// cut short.
constexpr std::size_t kDatagramCapacity = 65536;
// Used only for the CONNECTION_CLOSE packet that close_with builds and keeps.
constexpr std::size_t kPacketCapacity = 1500;
// What we send: a little under the largest UDP payload over IPv4 (65,507 bytes); during the
// handshake, ngtcp2's usual size.
constexpr std::size_t kLoopbackDatagram = 65000;
constexpr std::size_t kHandshakeDatagram = 1452;
// Datagrams read in one system call; with datagrams of up to 64 KiB each, more slots would only
// push the bytes out of the cache before they are copied to the stream.
constexpr std::size_t kReceiveSlots = 8;
// Datagrams written in one batch (one system call), and the most bytes of one batch.
constexpr std::size_t kBatchDatagrams = 32;
constexpr std::size_t kBatchBytes = 128 * 1024;
// write_packet is told the datagram size, not the space left in the batch, so the buffer must hold
// the worst case by construction: 32 * 1452 = 46,464 bytes during the handshake, and at least one
// datagram of 65,536 bytes after it.
static_assert(kHandshakeDatagram * kBatchDatagrams <= kBatchBytes &&
              kDatagramCapacity <= kBatchBytes);
// An endpoint makes its connection's memory when it is bound, before any connection starts.
constexpr ConnectionMemory::Layout kConnectionLayout{kReceiveSlots, kDatagramCapacity, kBatchBytes,
                                                     kMaxStreamBytes};
// Batches sent in one go before incoming acknowledgements are looked at again.
constexpr int kBurstBatches = 8;
// Asked of the kernel so a burst on loopback is not dropped by a small receive buffer.
constexpr int kSocketBuffer = 4 * 1024 * 1024;

// Makes an awaited operation return its error code as a tuple instead of throwing, so the loops
// below can treat a cancelled or failed wait as an ordinary result.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Nanoseconds of the steady clock. ngtcp2 needs time that does not run backwards, and arm_timer
// turns its expiry values back into steady_clock time points, so both directions must use this
// clock.
ngtcp2_tstamp now_ts() {
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// ngtcp2 counts in nanoseconds: 5 ms becomes 5 * 1,000,000 = 5,000,000. The value must not be
// negative, as the cast to an unsigned type would turn it into an enormous duration.
ngtcp2_duration to_duration(std::chrono::milliseconds value) {
    return static_cast<ngtcp2_duration>(value.count()) * NGTCP2_MILLISECONDS;
}

std::string gnutls_text(std::string_view what, int code) {
    return fmt::format("{}: {}", what, gnutls_strerror(code));
}

// The IPv4 sender of a datagram; none for any other family (the sockets are IPv4 only).
std::optional<udp::endpoint> endpoint_of(const sockaddr_storage& sender) {
    if (sender.ss_family != AF_INET) return std::nullopt;
    udp::endpoint out;
    // The kernel's address is copied straight into the endpoint's own storage; the family check
    // above is what makes sockaddr_in the right size to copy.
    std::memcpy(out.data(), &sender, sizeof(sockaddr_in));
    out.resize(sizeof(sockaddr_in));
    return out;
}

// Opens a non-blocking UDP socket on 127.0.0.1 with a port the system picks.
base::Result<std::shared_ptr<udp::socket>, std::string> open_loopback_socket(
    asio::any_io_executor executor) {
    // Shared because each connection holds the socket too and may outlive the endpoint that opened
    // it.
    auto socket = std::make_shared<udp::socket>(executor);
    error_code ec;
    socket->open(udp::v4(), ec);
    // Each step runs only if the one before succeeded, so ec still holds the first failure when it
    // is tested.
    if (!ec) socket->bind(udp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
    // The receive loops read until the kernel reports that nothing is left; on a blocking socket
    // that last read would stop the whole thread.
    if (!ec) socket->non_blocking(true, ec);
    if (ec) return base::err(ec.message());
    // Larger buffers are only a wish: the kernel may refuse or cap them, and the test still works
    // because QUIC resends what is dropped.
    error_code ignored;
    socket->set_option(udp::socket::receive_buffer_size(kSocketBuffer), ignored);
    socket->set_option(udp::socket::send_buffer_size(kSocketBuffer), ignored);
    return socket;
}

void random_bytes(std::uint8_t* dest, std::size_t length) {
    // GnuTLS's generator only fails when the system has no entropy source at all; ngtcp2 would
    // then carry on with whatever is in the buffer, so make it at least defined.
    if (gnutls_rnd(GNUTLS_RND_RANDOM, dest, length) < 0) std::fill_n(dest, length, 0);
}

// length must not exceed NGTCP2_MAX_CIDLEN, the size of the local array. This code asks for 17 or
// 18 bytes, and ngtcp2 asks for its own length when it wants further connection IDs.
ngtcp2_cid random_cid(std::size_t length) {
    std::array<std::uint8_t, NGTCP2_MAX_CIDLEN> bytes{};
    random_bytes(bytes.data(), length);
    ngtcp2_cid cid;
    ngtcp2_cid_init(&cid, bytes.data(), length);
    return cid;
}

}  // namespace

// Sole owner of a GnuTLS credentials handle, passed around by shared_ptr. Copying is deleted
// because two owners would free the same handle twice.
struct TlsCredentials {
    gnutls_certificate_credentials_t handle = nullptr;
    TlsCredentials() = default;
    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;
    ~TlsCredentials() {
        if (handle) gnutls_certificate_free_credentials(handle);
    }
};

// What an endpoint keeps between bind and its connections; Config is the server's or the client's
// configuration, the only difference between the two roles here.
template <class Config>
struct EndpointState {
    std::shared_ptr<udp::socket> socket;
    Config config;
    QuicTimeouts timeouts;
    // Made at bind for the endpoint's one connection; a later connection makes its own.
    std::shared_ptr<ConnectionMemory> spare_memory;

    // The exchange leaves spare_memory null, so the block made at bind is handed out once and a
    // second call allocates. An accept that gives up after taking the block releases it, and the
    // next one pays for a new allocation.
    base::Result<std::shared_ptr<ConnectionMemory>, std::string> take_memory() {
        if (spare_memory) return std::exchange(spare_memory, nullptr);
        return ConnectionMemory::take(kConnectionLayout);
    }
};

namespace {

// The handle is written directly into its owner, so whichever later step of a create method fails,
// the credentials are freed on return.
base::Result<std::shared_ptr<TlsCredentials>, std::string> allocate_credentials() {
    auto credentials = std::make_shared<TlsCredentials>();
    if (int rc = gnutls_certificate_allocate_credentials(&credentials->handle); rc < 0) {
        return base::err(gnutls_text("kimlik bilgileri", rc));
    }
    return credentials;
}

// Common bind for server and client. A failure in the memory step also closes the socket just
// opened, since its only owner goes out of scope.
template <class Config>
base::Result<std::shared_ptr<EndpointState<Config>>, std::string> bind_endpoint(
    asio::any_io_executor executor, Config config, QuicTimeouts timeouts) {
    auto socket = open_loopback_socket(std::move(executor));
    if (!socket) return base::err(std::move(socket).error());
    auto memory = ConnectionMemory::take(kConnectionLayout);
    if (!memory) return base::err(std::move(memory).error());
    return std::make_shared<EndpointState<Config>>(
        EndpointState<Config>{std::move(*socket), std::move(config), timeouts, std::move(*memory)});
}

// Borrows the bytes, so they must outlive the GnuTLS call that takes the datum. The const_cast is
// needed because the struct has a non-const pointer; the calls here only read through it.
gnutls_datum_t datum_of(std::string_view bytes) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
            static_cast<unsigned int>(bytes.size())};
}

}  // namespace

base::Result<ServerConfig, std::string> ServerConfig::create(std::string_view certificate_der,
                                                             std::string_view private_key_der) {
    auto credentials = allocate_credentials();
    if (!credentials) return base::err(std::move(credentials).error());
    ServerConfig config{std::move(*credentials)};
    const gnutls_datum_t certificate = datum_of(certificate_der);
    const gnutls_datum_t key = datum_of(private_key_der);
    // GnuTLS also checks that the key belongs to the certificate, so a mismatched pair fails here
    // and not in the middle of a handshake. No password is given: the key must be unencrypted DER.
    if (int rc = gnutls_certificate_set_x509_key_mem2(config.credentials->handle, &certificate,
                                                      &key, GNUTLS_X509_FMT_DER, nullptr, 0);
        rc < 0) {
        return base::err(gnutls_text("sertifika ve anahtar", rc));
    }
    return config;
}

// The certificate is parsed only to reject unreadable input early; the parsed object is dropped
// and the DER bytes are stored, to be parsed again by ClientConfig::create. Nothing is stored on
// failure, and a duplicate is simply stored twice.
base::Result<void, std::string> RootStore::add(std::string_view certificate_der) {
    gnutls_x509_crt_t crt = nullptr;
    if (int rc = gnutls_x509_crt_init(&crt); rc < 0) return base::err(gnutls_text("sertifika", rc));
    const gnutls_datum_t datum = datum_of(certificate_der);
    const int rc = gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_DER);
    // Released before rc is examined, so success and failure both free it.
    gnutls_x509_crt_deinit(crt);
    if (rc < 0) return base::err(gnutls_text("sertifika okunamadi", rc));
    anchors_.emplace_back(certificate_der);
    return {};
}

base::Result<ClientConfig, std::string> ClientConfig::create(const RootStore& roots) {
    auto credentials = allocate_credentials();
    if (!credentials) return base::err(std::move(credentials).error());
    ClientConfig config{std::move(*credentials)};
    // Only these anchors are loaded, never the system's trust store, so an empty store still gives
    // a config but no server certificate can be verified with it. GnuTLS returns the number of
    // certificates taken, which is why only negative values are errors.
    for (const auto& anchor : roots.anchors()) {
        const gnutls_datum_t datum = datum_of(anchor);
        if (int rc = gnutls_certificate_set_x509_trust_mem(config.credentials->handle, &datum,
                                                           GNUTLS_X509_FMT_DER);
            rc < 0) {
            return base::err(gnutls_text("guven capasi", rc));
        }
    }
    return config;
}

// ---------------------------------------------------------------------------------------------
// One connection: the ngtcp2 state, its TLS session and the socket it shares with its endpoint.

struct QuicConnection::Impl {
    // open: in use; closing: we sent CONNECTION_CLOSE; draining: the peer sent it; ended: gone.
    enum class Phase { open, closing, draining, ended };

    // Members are initialised in the order of their declaration, and this relies on it: the timer
    // takes its executor from socket, and receiver refers into memory, so both sources must be
    // declared first.
    Impl(std::shared_ptr<udp::socket> socket_in, udp::endpoint local_in, udp::endpoint peer_in,
         QuicTimeouts timeouts_in, std::shared_ptr<ConnectionMemory> memory_in)
        : socket(std::move(socket_in)),
          local(local_in),
          peer(peer_in),
          timeouts(timeouts_in),
          timer(socket->get_executor()),
          memory(std::move(memory_in)),
          receiver(memory->receiver()) {
        // The path holds raw pointers into the local and peer members. Together with conn_ref,
        // which points at this object, that is why an Impl must stay at one address;
        // QuicConnection moves the unique_ptr instead.
        path.local = {local.data(), static_cast<ngtcp2_socklen>(local.size())};
        path.remote = {peer.data(), static_cast<ngtcp2_socklen>(peer.size())};
        path.user_data = nullptr;
        // ngtcp2's TLS glue has only the GnuTLS session at hand and finds the connection through
        // this function. It reads conn when called, so it may be set up while conn is still null.
        conn_ref.get_conn = [](ngtcp2_crypto_conn_ref* ref) {
            return static_cast<Impl*>(ref->user_data)->conn;
        };
        conn_ref.user_data = this;
    }

    // The order matters: the farewell packet needs a live connection, and the connection refers to
    // the TLS session, so the session goes last. Both pointers may be null after a failed start.
    ~Impl() {
        notify_peer_of_release();
        if (conn) ngtcp2_conn_del(conn);
        if (session) gnutls_deinit(session);
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // --- set-up -----------------------------------------------------------------------------

    void default_settings(ngtcp2_settings& settings, ngtcp2_transport_params& params,
                          bool server) const {
        ngtcp2_settings_default(&settings);
        // Later calls pass now_ts() as well; ngtcp2 measures its timers from this starting value,
        // so it must come from the same clock.
        settings.initial_ts = now_ts();
        settings.handshake_timeout = to_duration(timeouts.handshake);
        // Both ends are on loopback, which carries datagrams of up to 64 KiB: far fewer packets
        // to seal, send and acknowledge than with the 1,200 to 1,500 bytes of an Internet path.
        settings.max_tx_udp_payload_size = kLoopbackDatagram;
        // By default ngtcp2 starts with a small Internet-size payload and probes for more. With
        // shaping and path discovery both off, the large size above applies from the start, and
        // batch_shape reads it back from the connection.
        settings.no_tx_udp_payload_size_shaping = 1;
        settings.no_pmtud = 1;

        ngtcp2_transport_params_default(&params);
        // The same stream is local to the client that opened it and remote to the server, so both
        // limits are set and one function serves both roles.
        params.initial_max_stream_data_bidi_local = kStreamWindow;
        params.initial_max_stream_data_bidi_remote = kStreamWindow;
        params.initial_max_stream_data_uni = 0;
        params.initial_max_data = kConnectionWindow;
        // The server takes exactly one stream; the client takes none.
        params.initial_max_streams_bidi = server ? 1 : 0;
        params.initial_max_streams_uni = 0;
        params.max_idle_timeout = to_duration(timeouts.idle);
    }

    static ngtcp2_callbacks callbacks(bool server) {
        ngtcp2_callbacks cb{};
        if (server) {
            cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        } else {
            cb.client_initial = ngtcp2_crypto_client_initial_cb;
            cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
        }
        cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        cb.encrypt = ngtcp2_crypto_encrypt_cb;
        cb.decrypt = ngtcp2_crypto_decrypt_cb;
        cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
        cb.update_key = ngtcp2_crypto_update_key_cb;
        cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        // The ngtcp2_crypto functions above do the TLS and packet protection; the lambdas from
        // here on supply randomness or pass events to the Impl given as user_data. Those that
        // return a value return 0, since anything else would make ngtcp2 fail the packet being
        // read.
        cb.rand = [](std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
            random_bytes(dest, length);
        };
        cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                      std::size_t length, void*) {
            *cid = random_cid(length);
            random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
            return 0;
        };
        cb.handshake_confirmed = [](ngtcp2_conn*, void* user_data) {
            static_cast<Impl*>(user_data)->handshake_confirmed = true;
            return 0;
        };
        cb.stream_open = [](ngtcp2_conn*, std::int64_t stream_id, void* user_data) {
            static_cast<Impl*>(user_data)->on_stream_open(stream_id);
            return 0;
        };
        cb.recv_stream_data = [](ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id,
                                 std::uint64_t, const std::uint8_t* data, std::size_t length,
                                 void* user_data, void*) {
            static_cast<Impl*>(user_data)->on_stream_data(flags, stream_id, data, length);
            return 0;
        };
        return cb;
    }

    // conn must exist before this runs, because the last step attaches the session to it. Each
    // failure leaves the session in its member, where the destructor frees it.
    base::Result<void, std::string> start_tls(bool server, gnutls_certificate_credentials_t creds,
                                              std::string_view name) {
        const unsigned flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_ENABLE_EARLY_DATA |
                               GNUTLS_NO_END_OF_EARLY_DATA;
        if (int rc = gnutls_init(&session, flags); rc < 0) return base::err(gnutls_text("TLS", rc));
        if (int rc = gnutls_priority_set_direct(session, kPriorities, nullptr); rc < 0) {
            return base::err(gnutls_text("TLS oncelikleri", rc));
        }
        const int configured = server ? ngtcp2_crypto_gnutls_configure_server_session(session)
                                      : ngtcp2_crypto_gnutls_configure_client_session(session);
        if (configured != 0) return base::err(std::string("QUIC icin TLS kurulamadi"));
        // ngtcp2's GnuTLS hooks interpret the session pointer as an ngtcp2_crypto_conn_ref, so it
        // must be the address of conn_ref and not of the Impl.
        gnutls_session_set_ptr(session, &conn_ref);
        if (int rc = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, creds); rc < 0) {
            return base::err(gnutls_text("TLS kimlik bilgileri", rc));
        }
        if (server) {
            // The client has no certificate to show, so the server does not ask for one.
            gnutls_certificate_server_set_request(session, GNUTLS_CERT_IGNORE);
        } else {
            // Copied into a member because GnuTLS keeps the pointer it is given below and reads it
            // when the certificate is verified, and because a string_view need not end in a zero
            // byte.
            server_name = std::string(name);
            if (int rc = gnutls_server_name_set(session, GNUTLS_NAME_DNS, server_name.data(),
                                                server_name.size());
                rc < 0) {
                return base::err(gnutls_text("sunucu adi", rc));
            }
            // The handshake fails unless the chain ends at an anchor of the root store, is valid
            // now and names server_name.
            gnutls_session_set_verify_cert(session, server_name.c_str(), 0);
        }
        ngtcp2_conn_set_tls_native_handle(conn, session);
        return {};
    }

    base::Result<void, std::string> start_client(gnutls_certificate_credentials_t creds,
                                                 std::string_view name) {
        ngtcp2_settings settings;
        ngtcp2_transport_params params;
        default_settings(settings, params, false);
        // The client does not know the server's connection ID yet, so the first packets carry a
        // random one; ngtcp2 replaces it with the server's choice when the answer arrives.
        const ngtcp2_cid dcid = random_cid(18);
        const ngtcp2_cid scid = random_cid(17);
        const ngtcp2_callbacks cb = callbacks(false);
        if (int rc = ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb,
                                            &settings, &params, nullptr, this);
            rc != 0) {
            // Keeps the destructor from closing or deleting a connection that was never made.
            conn = nullptr;
            return base::err(std::string(ngtcp2_strerror(rc)));
        }
        return start_tls(false, creds, name);
    }

    base::Result<void, std::string> start_server(const ngtcp2_pkt_hd& header,
                                                 gnutls_certificate_credentials_t creds) {
        ngtcp2_settings settings;
        ngtcp2_transport_params params;
        default_settings(settings, params, true);
        // The server must repeat the destination ID of the client's first packet in its transport
        // parameters; the client compares it and drops the connection if it differs. The client's
        // own source ID becomes the destination for what we send.
        params.original_dcid = header.dcid;
        const ngtcp2_cid scid = random_cid(18);
        const ngtcp2_callbacks cb = callbacks(true);
        if (int rc = ngtcp2_conn_server_new(&conn, &header.scid, &scid, &path, header.version, &cb,
                                            &settings, &params, nullptr, this);
            rc != 0) {
            conn = nullptr;
            return base::err(std::string(ngtcp2_strerror(rc)));
        }
        return start_tls(true, creds, {});
    }

    // --- callbacks --------------------------------------------------------------------------

    void on_stream_open(std::int64_t stream_id) {
        // Only the server picks its stream here, and only the first two-way stream the peer
        // opened; the client sets rx_stream in open_bidi_stream. Once rx_stream is set, further
        // streams do not change it.
        if (ngtcp2_conn_is_server(conn) && rx_stream < 0 && ngtcp2_is_bidi_stream(stream_id) &&
            !ngtcp2_conn_is_local_stream(conn, stream_id)) {
            rx_stream = stream_id;
        }
    }

    void on_stream_data(std::uint32_t flags, std::int64_t stream_id, const std::uint8_t* data,
                        std::size_t length) {
        if (rx_stream < 0) on_stream_open(stream_id);
        if (stream_id != rx_stream || rx_over_limit) return;
        // The subtraction is unsigned and relies on rx_size never being above rx_limit.
        // read_to_end can lower the limit below what has arrived, but it then sets rx_over_limit,
        // and the line above returns first. Example: limit 1000, 900 taken, 101 bytes arrive: 101
        // > 100, so the whole piece is refused.
        if (length > rx_limit - rx_size) {
            // Not taken and not credited: the peer stays blocked until the connection ends.
            rx_over_limit = true;
            return;
        }
        // The last piece may be empty and carry only the end of the stream; its data pointer may
        // then be null, which memcpy must not be given.
        if (length > 0) std::memcpy(memory->stream().data() + rx_size, data, length);
        rx_size += length;
        // The bytes are copied, so both windows are reopened at once by the same amount. Without
        // this credit the sender would stall as soon as its initial window was used up.
        ngtcp2_conn_extend_max_stream_offset(conn, stream_id, length);
        ngtcp2_conn_extend_max_offset(conn, length);
        if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) rx_fin = true;
    }

    // --- ending -----------------------------------------------------------------------------

    void end(std::string text) {
        // The first text is kept, as it names the cause; later ones are mostly consequences. No
        // packet is sent on this path.
        if (failure.empty()) failure = std::move(text);
        phase = Phase::ended;
    }

    // Sends CONNECTION_CLOSE and enters the closing period.
    void close_with(const ngtcp2_connection_close_error& error, std::string text) {
        if (failure.empty()) failure = std::move(text);
        std::array<std::uint8_t, kPacketCapacity> packet{};
        ngtcp2_pkt_info info{};
        const auto written = ngtcp2_conn_write_connection_close(conn, nullptr, &info, packet.data(),
                                                                packet.size(), &error, now_ts());
        // With no close packet to send or repeat, a closing period would have no purpose, so the
        // connection ends directly.
        if (written <= 0) {
            phase = Phase::ended;
            return;
        }
        // Kept because handle_packet answers late packets with these same bytes while closing.
        close_packet.assign(packet.data(), packet.data() + written);
        send_now(close_packet);
        phase = Phase::closing;
        // QUIC keeps the closing state for three probe timeouts, so packets already under way
        // still get an answer. With a probe timeout of 30 ms the deadline is 90 ms from now.
        closing_deadline = now_ts() + 3 * ngtcp2_conn_get_pto(conn);
    }

    void close_with_liberr(int liberr) {
        ngtcp2_connection_close_error error;
        ngtcp2_connection_close_error_default(&error);
        ngtcp2_connection_close_error_set_transport_error_liberr(&error, liberr, nullptr, 0);
        close_with(error, ngtcp2_strerror(liberr));
    }

    std::string tls_failure_text() const {
        const unsigned status = gnutls_session_get_verify_cert_status(session);
        if (status != 0) {
            gnutls_datum_t out{nullptr, 0};
            if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) ==
                0) {
                std::string text(reinterpret_cast<const char*>(out.data), out.size);
                // GnuTLS allocated this text, so its own free function must release it, after the
                // copy above.
                gnutls_free(out.data);
                return fmt::format("sertifika dogrulanamadi: {}", text);
            }
            return "sertifika dogrulanamadi";
        }
        if (const int tls_error = ngtcp2_conn_get_tls_error(conn); tls_error != 0) {
            return gnutls_strerror(tls_error);
        }
        if (const auto alert = ngtcp2_conn_get_tls_alert(conn); alert != 0) {
            const char* name =
                gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
            return fmt::format("TLS uyarisi: {}", name ? name : std::to_string(alert));
        }
        return "TLS hatasi";
    }

    std::string peer_close_text() const {
        ngtcp2_connection_close_error error;
        ngtcp2_conn_get_connection_close_error(conn, &error);
        std::string reason;
        if (error.reason && error.reasonlen > 0) {
            // The reason is optional and has a length instead of a closing zero. A peer that
            // released its connection through notify_peer_of_release gives "karsi taraf baglantiyi
            // kapatti (uygulama kodu 1, birakildi)".
            reason = fmt::format(
                ", {}",
                std::string_view(reinterpret_cast<const char*>(error.reason), error.reasonlen));
        }
        const bool application = error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
        return fmt::format("karsi taraf baglantiyi kapatti ({} kodu {}{})",
                           application ? "uygulama" : "aktarim", error.error_code, reason);
    }

    // The release of a connection that is still open tells the peer, which would otherwise
    // wait for its idle time-out (ngtcp2 sends nothing by itself).
    void notify_peer_of_release() {
        // Three cases need no farewell: the start failed before a connection existed, the
        // connection is already closing or over, or the socket is closed. close() leaves the phase
        // at ended, so the destructor does not send a second close.
        if (!conn || phase != Phase::open || !socket->is_open()) return;
        ngtcp2_connection_close_error error;
        ngtcp2_connection_close_error_default(&error);
        static constexpr std::string_view reason = "birakildi";
        ngtcp2_connection_close_error_set_application_error(
            &error, 1, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
        close_with(error, "birakildi");
    }

    // --- datagrams --------------------------------------------------------------------------

    // Sends without waiting; a datagram the socket cannot take now counts as lost, which QUIC
    // recovers from.
    void send_now(std::span<const std::uint8_t> packet) {
        error_code ignored;
        socket->send_to(asio::buffer(packet.data(), packet.size()), peer, 0, ignored);
    }

    void handle_packet(const std::uint8_t* data, std::size_t length) {
        switch (phase) {
            case Phase::closing:
                // Nothing is decrypted any more: whatever the peer sends is answered with the
                // stored close packet, in case the first was lost.
                send_now(close_packet);
                return;
            case Phase::draining:
            case Phase::ended:
                return;
            case Phase::open:
                break;
        }
        ngtcp2_pkt_info info{};
        // The callbacks run inside this call, so the stream fields and handshake_confirmed may
        // have changed when it returns. Replies such as acknowledgements are only queued; the next
        // flush sends them.
        const int rc = ngtcp2_conn_read_pkt(conn, &path, &info, data, length, now_ts());
        if (rc == 0) return;
        if (rc == NGTCP2_ERR_DRAINING) {
            if (failure.empty()) failure = peer_close_text();
            phase = Phase::draining;
            return;
        }
        if (rc == NGTCP2_ERR_DROP_CONN) {
            end(ngtcp2_strerror(rc));
            return;
        }
        if (rc == NGTCP2_ERR_CRYPTO) {
            // A TLS failure is reported to the peer as 0x100 plus the alert number, so alert 42
            // (bad certificate) is sent as 0x12a. The local text is more detailed than what the
            // peer gets.
            ngtcp2_connection_close_error error;
            ngtcp2_connection_close_error_default(&error);
            ngtcp2_connection_close_error_set_transport_error_tls_alert(
                &error, ngtcp2_conn_get_tls_alert(conn), nullptr, 0);
            close_with(error, tls_failure_text());
            return;
        }
        close_with_liberr(rc);
    }

    // Reads every datagram waiting on the socket; those of other peers are dropped.
    void receive_available() {
        // The bound stops a steady sender from holding the executor: at most 256 rounds of 8
        // slots, 2,048 datagrams, before the caller gets to send again.
        for (int round = 0; round < 256 && phase != Phase::ended; ++round) {
            const auto received = receiver.receive(socket->native_handle());
            if (received.error) {
                if (received.error == std::errc::resource_unavailable_try_again ||
                    received.error == std::errc::operation_would_block ||
                    received.error == std::errc::interrupted) {
                    return;
                }
                // Other errors end this read but not the connection while the socket is open; if
                // the peer is really gone, ngtcp2's idle timer ends it.
                if (!socket->is_open()) {
                    end(fmt::format("soket kapandi: {}", received.error.message()));
                }
                return;
            }
            for (std::size_t i = 0; i < received.datagrams && phase != Phase::ended; ++i) {
                if (!from_peer(receiver.sender(i))) continue;
                const auto bytes = receiver.datagram(i);
                handle_packet(bytes.data(), bytes.size());
            }
            // Unfilled slots mean the queue was empty, which saves one more system call just to be
            // told so.
            if (received.datagrams < receiver.slots()) return;
        }
    }

    bool from_peer(const sockaddr_storage& sender) const {
        if (sender.ss_family != AF_INET) return false;
        const auto& in = reinterpret_cast<const sockaddr_in&>(sender);
        const auto& want = *reinterpret_cast<const sockaddr_in*>(peer.data());
        // Both sides are in network byte order, so they compare without conversion.
        return in.sin_port == want.sin_port && in.sin_addr.s_addr == want.sin_addr.s_addr;
    }

    void handle_expiry_if_due() {
        if (phase != Phase::open) return;
        const ngtcp2_tstamp now = now_ts();
        if (ngtcp2_conn_get_expiry(conn) > now) return;
        // Updates only ngtcp2's state, for instance by marking packets lost; the probes or resent
        // data leave with the next flush, which run_until calls before it waits again.
        const int rc = ngtcp2_conn_handle_expiry(conn, now);
        if (rc == 0) return;
        if (rc == NGTCP2_ERR_IDLE_CLOSE) {
            end("karsi taraf yanit vermiyor (bosta kalma suresi doldu)");
        } else if (rc == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
            end("el sikisma zaman asimina ugradi");
        } else {
            close_with_liberr(rc);
        }
    }

    // One packet of what the connection has to send into dest: stream data, acknowledgements,
    // retransmissions. 0 when there is nothing to send now (or the congestion window is full);
    // negative when the connection failed (it is closed then).
    ngtcp2_ssize write_packet(std::uint8_t* dest, std::size_t capacity, ngtcp2_tstamp now) {
        bool blocked = false;
        for (;;) {
            std::int64_t stream = -1;
            ngtcp2_vec chunk{};
            std::size_t chunks = 0;
            std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
            if (tx_stream >= 0 && !blocked && tx_error.empty()) {
                if (tx_offset < tx_total) {
                    // The piece may be far larger than a packet. ngtcp2 takes what fits and
                    // reports it in accepted, so the source is asked again at the new offset on
                    // the next call.
                    const auto piece = tx_source(tx_offset);
                    chunk = {const_cast<std::uint8_t*>(piece.data()), piece.size()};
                    chunks = 1;
                    stream = tx_stream;
                    // The end mark may travel with the last bytes, but only when finish() was
                    // called before they were written; otherwise the branch below sends it in an
                    // empty frame.
                    if (tx_fin_pending && tx_offset + piece.size() == tx_total) {
                        flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
                    }
                } else if (tx_fin_pending && !tx_fin_sent) {
                    stream = tx_stream;
                    flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
                }
            }
            // -1 means that no stream frame went into the packet. 0 is a real result, an empty
            // frame that can carry the end mark, hence the >= 0 test below.
            ngtcp2_ssize accepted = -1;
            ngtcp2_pkt_info info{};
            const auto written =
                ngtcp2_conn_writev_stream(conn, nullptr, &info, dest, capacity, &accepted, flags,
                                          stream, chunks ? &chunk : nullptr, chunks, now);
            if (written < 0) {
                if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
                    // Flow control stops only the stream. The loop tries again without stream
                    // data, so acknowledgements and resent data still go out.
                    blocked = true;
                    continue;
                }
                if (written == NGTCP2_ERR_STREAM_SHUT_WR ||
                    written == NGTCP2_ERR_STREAM_NOT_FOUND) {
                    // The stream failed but the connection lives on: the next round leaves the
                    // stream out, and run_until reports tx_error to the caller.
                    tx_error = "karsi taraf akisi kapatti";
                    continue;
                }
                close_with_liberr(static_cast<int>(written));
                return -1;
            }
            if (accepted >= 0) {
                tx_offset += static_cast<std::uint64_t>(accepted);
                // The flag alone is not enough: if only part of the last piece fitted, the end
                // mark was left off and has to be asked for again.
                if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && tx_offset == tx_total) {
                    tx_fin_sent = true;
                }
            }
            return written;
        }
    }

    // Writes what the connection has to send, several datagrams per system call, until the
    // connection has nothing more to send now (or the congestion window is full). No pacing
    // (ngtcp2_conn_update_pkt_tx_time is never called): loopback needs none, and with it ngtcp2
    // held a 1 KiB echo back by some 20 ms.
    asio::awaitable<void> flush() {
        for (int batches = 0; phase == Phase::open; ++batches) {
            if (batches == kBurstBatches) {
                more_to_send = true;
                break;
            }
            const auto [size, count_limit] = batch_shape(batches == 0);
            std::uint8_t* const batch = memory->batch().data();
            const ngtcp2_tstamp now = now_ts();
            std::size_t used = 0;
            ngtcp2_ssize written = 0;
            for (std::size_t count = 0; count < count_limit; ++count) {
                written = write_packet(batch + used, size, now);
                if (written <= 0) break;
                used += static_cast<std::size_t>(written);
                // Every datagram of a batch but the last is `size` bytes: that is how the
                // sender finds them.
                if (static_cast<std::size_t>(written) < size) break;
            }
            // Packets written earlier in the batch already count as sent for ngtcp2, so they must
            // go out even when the last write returned 0 or failed.
            if (used > 0) co_await send_batch({batch, used}, size);
            if (written <= 0) break;
        }
    }

    // The datagram size and the most datagrams of the next batch. ngtcp2 pads a datagram that
    // carries handshake packets to the whole buffer, so those keep the usual size: all of them
    // until the handshake completes, then, until it is confirmed, the first of each flush (the
    // one that may still carry our part of the handshake).
    std::pair<std::size_t, std::size_t> batch_shape(bool first_of_flush) const {
        if (!ngtcp2_conn_get_handshake_completed(conn)) {
            return {kHandshakeDatagram, kBatchDatagrams};
        }
        if (!handshake_confirmed && first_of_flush) return {kHandshakeDatagram, 1};
        const std::size_t size = std::min<std::size_t>(
            ngtcp2_conn_get_path_max_tx_udp_payload_size(conn), kDatagramCapacity);
        // At 65,000 bytes, 131,072 / 65,000 gives 2 datagrams per batch. If the peer allows only
        // 1,452, the division gives 90 and the clamp brings it down to 32.
        return {size, std::clamp<std::size_t>(kBatchBytes / size, 1, kBatchDatagrams)};
    }

    // Sends a batch whole, waiting while the socket buffer is full; a datagram the kernel
    // refuses otherwise counts as lost, which QUIC recovers from.
    asio::awaitable<void> send_batch(std::span<const std::uint8_t> bytes, std::size_t segment) {
        while (!bytes.empty()) {
            const auto sent = send_datagrams(socket->native_handle(), peer.data(),
                                             static_cast<socklen_t>(peer.size()), bytes, segment);
            // The last datagram may be shorter than segment, so the product can exceed what is
            // left. Example: 65,100 bytes in segments of 65,000 are 2 datagrams; 130,000 is cut to
            // 65,100 and the span is empty.
            bytes = bytes.subspan(std::min(bytes.size(), sent.datagrams * segment));
            if (!sent.error) co_return;
            if (sent.error != std::errc::resource_unavailable_try_again &&
                sent.error != std::errc::operation_would_block &&
                sent.error != std::errc::interrupted) {
                co_return;
            }
            if (sent.error == std::errc::interrupted) continue;
            auto [waited] = co_await socket->async_wait(udp::socket::wait_write, kTuple);
            // A failed wait, for instance after the socket was closed, is not recorded here; a
            // later wait in step reports the closed socket.
            if (waited) co_return;
        }
    }

    // Waits for a datagram or the connection's next timer, and handles what came.
    asio::awaitable<void> step() {
        if (more_to_send) {
            // A burst went out: look at what arrived meanwhile before sending more.
            more_to_send = false;
            // Posting to the executor gives other work on it a turn between bursts, such as an
            // echo server sharing the same thread.
            co_await asio::post(socket->get_executor(), asio::use_awaitable);
            receive_available();
            handle_expiry_if_due();
            co_return;
        }
        const auto ec = co_await wait_readable(ngtcp2_conn_get_expiry(conn));
        // A cancelled wait has two possible causes: our own timer signal, or the socket being
        // closed. Whether the socket is still open tells them apart.
        const bool timer_due = ec == asio::error::timed_out ||
                               (ec == asio::error::operation_aborted && socket->is_open());
        if (ec && !timer_due) {
            end(fmt::format("soket kapandi: {}", ec.message()));
            co_return;
        }
        if (!ec) receive_available();
        // Checked after a read too, because a packet and the timer can be due in the same wake-up.
        handle_expiry_if_due();
    }

    // Waits until the socket is readable (no error), the connection's timer has woken the wait
    // (operation_aborted) or the timer is due already (timed_out). One wait on the socket, which
    // the timer cancels: waiting on both at once made every wake-up wait for the other wait's
    // cancellation to go through the scheduler too. The timer is armed again only for an
    // earlier time; one armed too early just wakes the loop once for nothing.
    asio::awaitable<error_code> wait_readable(ngtcp2_tstamp expiry) {
        const ngtcp2_tstamp now = now_ts();
        if (expiry <= now) co_return asio::error::timed_out;
        // armed_expiry at or before now means that the earlier timer has run out or none was set.
        // Example: armed for 50 ms and now wanted for 80 ms: it is left alone, wakes at 50, finds
        // nothing due and is set again. Wanted for 30 ms, it is reset at once.
        if (armed_expiry <= now || expiry < armed_expiry) {
            armed_expiry = expiry;
            arm_timer(expiry);
            // The handler holds only a weak pointer to the signal and not the Impl, which may be
            // gone when it runs. Setting the timer anew cancels the earlier handler, which returns
            // on its error code. If no wait is in progress the signal has no effect, and the next
            // call compares the times itself.
            timer.async_wait([weak = std::weak_ptr(wake)](const error_code& ec) {
                if (ec) return;
                if (auto signal = weak.lock()) signal->emit(asio::cancellation_type::terminal);
            });
        }
        auto [ec] = co_await socket->async_wait(udp::socket::wait_read,
                                                asio::bind_cancellation_slot(wake->slot(), kTuple));
        co_return ec;
    }

    void arm_timer(ngtcp2_tstamp expiry) {
        // UINT64_MAX is ngtcp2's way of saying that no timer is running. It does not fit the
        // signed time point, so a long wait takes its place.
        if (expiry == UINT64_MAX) {
            timer.expires_after(std::chrono::hours(1));
        } else {
            timer.expires_at(std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::nanoseconds(expiry))));
        }
    }

    // Drives the connection until done() holds. Fails with the connection's failure when it
    // ends first, or with the stream's failure.
    template <class Done>
    asio::awaitable<base::Result<void, std::string>> run_until(Done done) {
        // Only one such loop may run on a connection at a time: the batch buffer, the cancellation
        // slot and the write state exist once. It flushes before testing, so the first packets
        // leave without waiting for input.
        for (;;) {
            if (phase == Phase::open) co_await flush();
            // Tested before the errors, so a goal already reached counts as success even if the
            // connection ended in the same round, as when the peer sends its last bytes and then
            // closes.
            if (done()) co_return base::Result<void, std::string>{};
            if (!tx_error.empty()) co_return base::err(tx_error);
            // failure always has a text here, because each change away from open sets one.
            if (phase != Phase::open) co_return base::err(failure);
            co_await step();
        }
    }

    asio::awaitable<base::Result<void, std::string>> start_write(
        std::int64_t stream, std::uint64_t total,
        std::function<std::span<const std::uint8_t>(std::uint64_t)> source) {
        if (phase != Phase::open) co_return base::err(failure);
        tx_stream = stream;
        // Totals count from the start of the stream, while a source counts from the start of its
        // own write. After 1,000 bytes, a write of 500 sets tx_total to 1,500 and the wrapper
        // below maps offset 1,000 to 0.
        tx_total = tx_offset + total;
        tx_source = [base = tx_offset, source = std::move(source)](std::uint64_t offset) {
            return source(offset - base);
        };
        // Done when ngtcp2 has accepted the bytes into packets, not when the peer has them. ngtcp2
        // keeps pointers for resending instead of a copy, so the caller's bytes must stay valid
        // until they are acknowledged.
        co_return co_await run_until([this] { return tx_offset == tx_total; });
    }

    // --- state ------------------------------------------------------------------------------

    std::shared_ptr<udp::socket> socket;
    udp::endpoint local;
    udp::endpoint peer;
    QuicTimeouts timeouts;
    asio::steady_timer timer;
    std::shared_ptr<ConnectionMemory> memory;
    // Lives inside memory, so it is valid only as long as that member is held.
    DatagramReceiver& receiver;
    ngtcp2_path path{};
    ngtcp2_crypto_conn_ref conn_ref{};
    ngtcp2_conn* conn = nullptr;
    gnutls_session_t session = nullptr;
    std::string server_name;

    Phase phase = Phase::open;
    std::string failure;
    std::vector<std::uint8_t> close_packet;
    ngtcp2_tstamp closing_deadline = 0;
    bool more_to_send = false;
    // Cancels the socket wait when the connection's timer is due; see wait_readable.
    std::shared_ptr<asio::cancellation_signal> wake = std::make_shared<asio::cancellation_signal>();
    // Expiry the timer was last set for by wait_readable; 0 when it was never set.
    ngtcp2_tstamp armed_expiry = 0;
    // Later than completion: completion means that TLS has finished on our side, confirmation that
    // the peer is known to have finished too. batch_shape tells the two apart.
    bool handshake_confirmed = false;

    // The one stream read: the client's own, or the first the peer opened on the server.
    std::int64_t rx_stream = -1;
    std::size_t rx_size = 0;  // bytes of memory->stream() taken
    // Starts at the full capacity so that bytes arriving before read_to_end is called are kept;
    // that call may lower it.
    std::size_t rx_limit = kMaxStreamBytes;
    bool rx_fin = false;
    bool rx_over_limit = false;

    // The one stream written.
    std::int64_t tx_stream = -1;
    // Bytes of the stream accepted by ngtcp2 so far, over all writes.
    std::uint64_t tx_offset = 0;
    std::uint64_t tx_total = 0;
    std::function<std::span<const std::uint8_t>(std::uint64_t)> tx_source;
    bool tx_fin_pending = false;
    bool tx_fin_sent = false;
    std::string tx_error;
};

QuicConnection::QuicConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The move operations and destructor are defined here because unique_ptr needs the complete Impl
// to delete it.
QuicConnection::QuicConnection(QuicConnection&&) noexcept = default;
QuicConnection& QuicConnection::operator=(QuicConnection&&) noexcept = default;
QuicConnection::~QuicConnection() = default;

asio::awaitable<base::Result<void, std::string>> QuicConnection::handshake() {
    auto& impl = *impl_;
    // For a connection from accept(), the first reply leaves in this call: accept only reads the
    // client's packets. On the client a rejected certificate comes back as the error.
    co_return co_await impl.run_until(
        [&impl] { return ngtcp2_conn_get_handshake_completed(impl.conn) != 0; });
}

base::Result<std::int64_t, std::string> QuicConnection::open_bidi_stream() {
    auto& impl = *impl_;
    if (impl.phase != Impl::Phase::open) return base::err(impl.failure);
    std::int64_t stream = -1;
    // The peer's stream limit is known only after the handshake, so an earlier call fails as
    // blocked. A server gets the same error here, since the client grants no streams.
    if (int rc = ngtcp2_conn_open_bidi_stream(impl.conn, &stream, nullptr); rc != 0) {
        if (rc == NGTCP2_ERR_STREAM_ID_BLOCKED) {
            return base::err(std::string("karsi taraf yeni akis kabul etmiyor"));
        }
        return base::err(std::string(ngtcp2_strerror(rc)));
    }
    // The echo comes back on the stream we opened, so it is also the one to read.
    if (impl.rx_stream < 0) impl.rx_stream = stream;
    return stream;
}

asio::awaitable<base::Result<std::int64_t, std::string>> QuicConnection::accept_bidi_stream() {
    auto& impl = *impl_;
    // A second call returns the same stream at once, as rx_stream never changes after it is set.
    auto opened = co_await impl.run_until([&impl] { return impl.rx_stream >= 0; });
    if (!opened) co_return base::err(std::move(opened).error());
    co_return impl.rx_stream;
}

asio::awaitable<base::Result<void, std::string>> QuicConnection::write(std::int64_t stream,
                                                                       std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    co_return co_await impl_->start_write(
        stream, bytes.size(), [data, size = bytes.size()](std::uint64_t offset) {
            return std::span<const std::uint8_t>(data + offset, size - offset);
        });
}

asio::awaitable<base::Result<void, std::string>> QuicConnection::write_repeated(
    std::int64_t stream, std::span<const std::uint8_t> block, std::uint64_t total) {
    // An empty block would yield empty pieces, tx_offset would never move, and the write would
    // never finish.
    if (block.empty() && total > 0) co_return base::err(std::string("bos blok"));
    co_return co_await impl_->start_write(stream, total, [block, total](std::uint64_t offset) {
        const std::uint64_t left = total - offset;
        // The last piece is cut to what is left: with a block of 4,096 and 1,000 bytes remaining,
        // only 1,000 are offered.
        return block.first(static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size())));
    });
}

asio::awaitable<base::Result<void, std::string>> QuicConnection::finish(std::int64_t stream) {
    auto& impl = *impl_;
    if (impl.phase != Impl::Phase::open) co_return base::err(impl.failure);
    // Allows a stream to be ended without any write: only the empty closing frame is sent.
    if (impl.tx_stream < 0) impl.tx_stream = stream;
    impl.tx_fin_pending = true;
    // Returns when the end mark is in a packet, not when the peer has confirmed it; resending it
    // if lost needs the connection to be driven further, for example by read_to_end or
    // wait_closed.
    co_return co_await impl.run_until([&impl] { return impl.tx_fin_sent; });
}

asio::awaitable<base::Result<StreamBytes, std::string>> QuicConnection::read_to_end(
    std::int64_t stream, std::size_t limit) {
    auto& impl = *impl_;
    if (impl.rx_stream != stream) co_return base::err(std::string("bilinmeyen akis"));
    // The stream's memory holds kMaxStreamBytes.
    limit = std::min(limit, kMaxStreamBytes);
    impl.rx_limit = limit;
    // More than the limit may have arrived before this call. Marking it here makes the read fail
    // at once and keeps on_stream_data from computing a negative remainder.
    if (impl.rx_size > limit) impl.rx_over_limit = true;
    auto read = co_await impl.run_until([&impl] { return impl.rx_fin || impl.rx_over_limit; });
    // Checked first, because going over the limit also satisfies the condition, and run_until then
    // reports success.
    if (impl.rx_over_limit) co_return base::err(fmt::format("{} bayttan fazla veri geldi", limit));
    if (!read) co_return base::err(std::move(read).error());
    const auto* bytes = reinterpret_cast<const char*>(impl.memory->stream().data());
    // The result gets a share of the memory along with the view into it, so the bytes stay
    // readable after the connection is gone.
    co_return StreamBytes(impl.memory, std::string_view(bytes, impl.rx_size));
}

asio::awaitable<void> QuicConnection::close(std::uint64_t error_code, std::string_view reason) {
    auto& impl = *impl_;
    if (impl.phase != Impl::Phase::open) co_return;
    ngtcp2_connection_close_error error;
    ngtcp2_connection_close_error_default(&error);
    ngtcp2_connection_close_error_set_application_error(
        &error, error_code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
    impl.close_with(error, "kapatildi");
    // The closing period: late packets of the peer are answered with the close again.
    while (impl.phase == Impl::Phase::closing && now_ts() < impl.closing_deadline) {
        // Set again in each round, because a socket wake-up cancels the timer wait of that round;
        // the deadline itself does not move, so late packets cannot prolong it.
        impl.arm_timer(impl.closing_deadline);
        auto outcome = co_await (impl.socket->async_wait(udp::socket::wait_read, kTuple) ||
                                 impl.timer.async_wait(kTuple));
        if (outcome.index() != 0) break;
        if (std::get<0>(std::get<0>(outcome))) break;
        impl.receive_available();
    }
    impl.phase = Impl::Phase::ended;
}

// The condition never holds, so this returns only when the connection ends, and the reason is
// dropped. Until then it keeps acknowledging and resending, which lets data already written reach
// the peer.
asio::awaitable<void> QuicConnection::wait_closed() {
    (void)co_await impl_->run_until([] { return false; });
}

// ---------------------------------------------------------------------------------------------
// Endpoints.

ServerEndpoint::ServerEndpoint(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
ServerEndpoint::ServerEndpoint(ServerEndpoint&&) noexcept = default;
ServerEndpoint& ServerEndpoint::operator=(ServerEndpoint&&) noexcept = default;
ServerEndpoint::~ServerEndpoint() = default;

base::Result<ServerEndpoint, std::string> ServerEndpoint::bind(asio::any_io_executor executor,
                                                               ServerConfig config,
                                                               QuicTimeouts timeouts) {
    auto shared = bind_endpoint(std::move(executor), std::move(config), timeouts);
    if (!shared) return base::err(std::move(shared).error());
    return ServerEndpoint(std::move(*shared));
}

asio::any_io_executor ServerEndpoint::executor() const {
    return shared_->socket->get_executor();
}

base::Result<udp::endpoint, std::string> ServerEndpoint::local_address() const {
    error_code ec;
    auto address = shared_->socket->local_endpoint(ec);
    if (ec) return base::err(ec.message());
    return address;
}

// Connections made by this endpoint use the same socket, so this ends them too, not just a pending
// accept.
void ServerEndpoint::close() {
    error_code ignored;
    shared_->socket->close(ignored);
}

std::function<void()> ServerEndpoint::closer() const {
    // The returned function may be called from another thread: the close is posted to the socket's
    // executor, where its other operations run. The weak pointer keeps the function from holding
    // the socket open, and it does nothing once the socket is gone.
    std::weak_ptr<udp::socket> weak = shared_->socket;
    auto executor = shared_->socket->get_executor();
    return [weak, executor] {
        asio::post(executor, [weak] {
            if (auto socket = weak.lock()) {
                error_code ignored;
                socket->close(ignored);
            }
        });
    };
}

asio::awaitable<std::optional<QuicConnection>> ServerEndpoint::accept() {
    auto& shared = *shared_;
    auto& socket = *shared.socket;
    error_code ec;
    const auto local = socket.local_endpoint(ec);
    if (ec) co_return std::nullopt;
    auto memory = shared.take_memory();
    if (!memory) co_return std::nullopt;
    // The connection's own slots take the first datagrams; the connection keeps them.
    DatagramReceiver& receiver = (*memory)->receiver();
    // Set once for the whole call, so stray datagrams cannot extend the wait beyond the handshake
    // time-out.
    asio::steady_timer timer(socket.get_executor(), shared.timeouts.handshake);
    for (;;) {
        auto outcome = co_await (socket.async_wait(udp::socket::wait_read, kTuple) ||
                                 timer.async_wait(kTuple));
        if (outcome.index() != 0 || std::get<0>(std::get<0>(outcome))) co_return std::nullopt;
        for (;;) {
            const auto received = receiver.receive(socket.native_handle());
            if (received.error) {
                if (!socket.is_open()) co_return std::nullopt;
                break;
            }
            for (std::size_t i = 0; i < received.datagrams; ++i) {
                const auto sender = endpoint_of(receiver.sender(i));
                if (!sender) continue;
                const auto datagram = receiver.datagram(i);
                ngtcp2_pkt_hd header;
                // Anything that cannot begin a connection is skipped, and the search goes on with
                // the next datagram.
                if (ngtcp2_accept(&header, datagram.data(), datagram.size()) != 0) continue;
                auto impl = std::make_unique<QuicConnection::Impl>(shared.socket, local, *sender,
                                                                   shared.timeouts, *memory);
                if (!impl->start_server(header, shared.config.credentials->handle)) continue;
                // The rest of this batch may carry more of the peer's handshake.
                for (std::size_t j = i; j < received.datagrams; ++j) {
                    // The datagram that opened the connection (j == i) is fed first, since
                    // start_server only read its header. Later ones must come from the same
                    // sender. This has to happen now: the slots belong to the connection's
                    // receiver, and its next receive reuses them.
                    if (j > i && !impl->from_peer(receiver.sender(j))) continue;
                    const auto bytes = receiver.datagram(j);
                    impl->handle_packet(bytes.data(), bytes.size());
                }
                co_return QuicConnection(std::move(impl));
            }
            if (received.datagrams < receiver.slots()) break;
        }
    }
}

ClientEndpoint::ClientEndpoint(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
ClientEndpoint::ClientEndpoint(ClientEndpoint&&) noexcept = default;
ClientEndpoint& ClientEndpoint::operator=(ClientEndpoint&&) noexcept = default;
ClientEndpoint::~ClientEndpoint() = default;

base::Result<ClientEndpoint, std::string> ClientEndpoint::bind(asio::any_io_executor executor,
                                                               ClientConfig config,
                                                               QuicTimeouts timeouts) {
    auto shared = bind_endpoint(std::move(executor), std::move(config), timeouts);
    if (!shared) return base::err(std::move(shared).error());
    return ClientEndpoint(std::move(*shared));
}

base::Result<QuicConnection, std::string> ClientEndpoint::connect(const udp::endpoint& server,
                                                                  std::string_view server_name) {
    auto& shared = *shared_;
    error_code ec;
    const auto local = shared.socket->local_endpoint(ec);
    if (ec) return base::err(ec.message());
    auto memory = shared.take_memory();
    if (!memory) return base::err(std::move(memory).error());
    // Nothing is sent yet; the first packet leaves when handshake() is awaited. The socket is
    // shared and each connection drops datagrams of other peers, so two live connections on one
    // endpoint would lose each other's packets.
    auto impl = std::make_unique<QuicConnection::Impl>(shared.socket, local, server,
                                                       shared.timeouts, std::move(*memory));
    if (auto started = impl->start_client(shared.config.credentials->handle, server_name);
        !started) {
        return base::err(std::move(started).error());
    }
    return QuicConnection(std::move(impl));
}

}  // namespace pelmaris::selftest
