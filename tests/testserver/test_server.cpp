// The listener and the connections: one coroutine per connection reads requests, logs them,
// lets a scripted fault act or the router answer, and writes the reply.
#include "tests/testserver/test_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include "core/base/log.h"
#include "core/base/timeout.h"
#include "tests/testserver/control.h"
#include "tests/testserver/gateway_socket.h"
#include "tests/testserver/router.h"
#include "tests/testserver/routes.h"
#include "tests/testserver/test_ca.h"

namespace pelmaris::testserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto handshake_timeout = 10s;
// Covers one whole read, from waiting for the first byte to the end of the body. An idle
// keep-alive connection is dropped after 60 seconds, and so is an upload that takes longer.
constexpr auto idle_read_timeout = 60s;
constexpr auto write_timeout = 30s;
// 64 MiB, or 67,108,864 bytes. A larger body makes the read fail, which ends the connection
// without a reply.
constexpr std::uint64_t body_limit = 64ull * 1024 * 1024;
constexpr std::uint32_t header_limit = 64 * 1024;
// How often a held request looks for its release, so it resumes up to about 5 ms after it.
constexpr auto hold_poll = 5ms;

using BeastRequest = http::request<http::string_body>;
using BeastResponse = http::response<http::string_body>;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
// Makes an awaited operation return its error code in a tuple instead of throwing, so a client
// that hangs up is an ordinary end of the coroutine.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

HttpRequest to_request(const BeastRequest& message) {
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    // For "/a?b=1" the path is "/a" and the query "b=1". Without a question mark substr takes the
    // whole target as the path and the query stays empty. Nothing is percent-decoded here.
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = message.body();
    return request;
}

BeastResponse to_beast(const HttpResponse& response, unsigned version, bool keep_alive) {
    BeastResponse message;
    message.version(version);
    message.result(static_cast<unsigned>(response.status));
    if (!response.content_type.empty())
        message.set(http::field::content_type, response.content_type);
    // insert adds a field where set would replace it, so a response may carry the same header name
    // more than once.
    for (const auto& [name, value] : response.headers) message.insert(name, value);
    message.body() = response.body;
    message.keep_alive(keep_alive);
    // Must follow the body, because it works out Content-Length from it.
    message.prepare_payload();
    return message;
}

// Errors are ignored, since the peer may already have closed the connection and nothing more could
// be done with the socket.
void close_socket(tcp::socket& socket, DropStyle style) {
    boost::system::error_code ignored;
    // A zero linger time makes close() send a reset instead of an orderly end of stream.
    if (style == DropStyle::reset) socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

// The two overloads let the templates below reach the TCP socket without knowing whether TLS lies
// on top of it.
tcp::socket& socket_of(beast::tcp_stream& stream) {
    return stream.socket();
}
tcp::socket& socket_of(TlsStream& stream) {
    return beast::get_lowest_layer(stream).socket();
}

// Ends only the sending side, so the client can read the last reply to its end; the socket closes
// when the stream is destroyed. Nothing is awaited, but co_return keeps it a coroutine, which lets
// serve await either overload.
asio::awaitable<void> finish(beast::tcp_stream& stream) {
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    co_return;
}

// The TLS shutdown sends a close notice and waits for the client's. The deadline of 5 seconds
// keeps a silent client from holding the coroutine, and the socket is closed whatever the outcome.
asio::awaitable<void> finish(TlsStream& stream) {
    beast::get_lowest_layer(stream).expires_after(5s);
    co_await stream.async_shutdown(as_result);
    close_socket(socket_of(stream), DropStyle::close);
}

// The timer never runs out, so the waiting coroutine and its open socket last until stop destroys
// the io_context.
asio::awaitable<void> wait_forever() {
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             asio::steady_timer::time_point::max());
    co_await timer.async_wait(as_result);
}

// The head announces the whole body; half of it follows, then the connection is reset.
template <class Stream>
asio::awaitable<void> write_cut_body(Stream& stream, const HttpResponse& response,
                                     unsigned version) {
    // to_beast sets Content-Length from the full body: for 100 bytes the head says 100 and 50
    // follow. An odd size rounds down, so 5 bytes send 2.
    const BeastResponse message = to_beast(response, version, true);
    std::ostringstream head;
    // Only the head is printed, with the blank line that ends it, so the cut body can be appended
    // as raw bytes.
    head << message.base();
    std::string bytes = head.str();
    bytes += response.body.substr(0, response.body.size() / 2);
    beast::get_lowest_layer(stream).expires_after(write_timeout);
    co_await asio::async_write(stream, asio::buffer(bytes), as_result);
    close_socket(socket_of(stream), DropStyle::reset);
}

// Counts a request as held for as long as it lives.
class HoldGuard {
  public:
    // To be made only after begin_hold has returned true, as the destructor calls end_hold
    // unconditionally. The destructor also runs when stop destroys a suspended coroutine, so the
    // count is right after a restart too.
    HoldGuard(Faults& faults, FaultId id) : faults_(faults), id_(id) {}
    ~HoldGuard() { faults_.end_hold(id_); }
    HoldGuard(const HoldGuard&) = delete;
    HoldGuard& operator=(const HoldGuard&) = delete;

  private:
    Faults& faults_;
    FaultId id_;
};

}  // namespace

struct TestServer::Impl {
    Options options;
    // The gateway below is built from this model, and control takes references to model, gateway
    // and faults, so these are declared first and destroyed last.
    Model model;
    Gateway gateway{model};
    Faults faults;
    RequestLog log;
    Router router;
    std::optional<Control> control;
    // Set together with tls by the first start that uses TLS; empty until then.
    std::string ca_pem;
    // Null means plain HTTP; connection chooses the stream type by it. It is kept over a stop, so
    // a restarted server shows the same certificate.
    std::unique_ptr<asio::ssl::context> tls;

    // Guards the members below it. It is mutable so that running and port can lock it, and it is
    // not recursive, so code that holds it must not call those two.
    mutable std::mutex lifecycle;
    // Declared after the model, gateway, faults and log, which the connection coroutines refer to,
    // so it would be destroyed before them.
    std::unique_ptr<asio::io_context> context;
    std::vector<std::thread> threads;
    // Holds the wanted port until start replaces it with the one really bound; 0 lets the system
    // choose.
    std::uint16_t port = 0;
    bool running = false;

    // An exception from a handler becomes a 500 reply and a log line here; without the catch it
    // would end the connection's coroutine and the client would get no answer.
    HttpResponse answer(const HttpRequest& request) {
        try {
            return router.dispatch(request, model, &gateway);
        } catch (const std::exception& e) {
            base::log_linef("[testserver] {} {}: {}", request.method, request.path, e.what());
            return error_response(500, "internal", "sunucu hatasi");
        }
    }

    template <class Stream>
    asio::awaitable<void> serve(Stream& stream);
    asio::awaitable<void> connection(tcp::socket socket);
    asio::awaitable<void> accept_loop(tcp::acceptor acceptor);
};

template <class Stream>
asio::awaitable<void> TestServer::Impl::serve(Stream& stream) {
    // Outlives the loop's turns because a read may take in bytes of the next request, which the
    // next turn then needs.
    beast::flat_buffer buffer;
    for (;;) {
        // A parser handles a single message, so each request gets a new one.
        http::request_parser<http::string_body> parser;
        parser.body_limit(body_limit);
        parser.header_limit(header_limit);
        beast::get_lowest_layer(stream).expires_after(idle_read_timeout);
        auto [read_error, read_bytes] =
            co_await http::async_read(stream, buffer, parser, as_result);
        // A closed connection, a timeout, an oversized message and a malformed one all end here
        // without a reply.
        if (read_error) co_return;
        // The time a fault spends on delaying or holding the request must not count against the
        // read deadline.
        beast::get_lowest_layer(stream).expires_never();

        // Refers into the parser, so it is valid for this turn of the loop only; whatever lives
        // longer has to copy it.
        const BeastRequest& message = parser.get();
        const unsigned version = message.version();
        const bool keep_alive = message.keep_alive();
        HttpRequest request = to_request(message);

        // The control surface is beside the chat server: no fault acts on it, no log shows it.
        const std::optional<HttpResponse> controlled =
            control ? control->answer(request) : std::nullopt;
        auto decision = controlled ? std::nullopt : faults.take(request.method, request.path);
        // A held request is counted before it is logged, so a test that sees it in the log
        // also sees it held.
        std::optional<HoldGuard> hold;
        // begin_hold may say no. The guard then stays empty, the wait further down is skipped and
        // the request is answered at once.
        if (decision && decision->fault.action == Fault::Action::hold &&
            faults.begin_hold(decision->id)) {
            hold.emplace(faults, decision->id);
        }
        // Logged after the fault is chosen, so the entry can name it, and before any answer, so
        // dropped and hung requests appear too.
        if (!controlled) {
            log.append(request, decision ? std::optional<FaultId>(decision->id) : std::nullopt);
        }

        // The gateway path upgrades when the model would answer; faults act on it as usual.
        std::optional<std::string> upgrade_user;
        // Put off until a case below calls it, so that faults which reply, drop, cut or hang never
        // touch the model, and a delayed request sees the model as it is after the delay. It hides
        // the member of the same name, hence this->answer.
        const auto answer = [&] {
            if (request.path != gateway_path) return this->answer(request);
            // The result is either the user's id, which means upgrade, or a refusal that is sent
            // as an ordinary HTTP reply.
            auto admitted = gateway.admit(request, is_websocket_upgrade(message));
            if (auto* user = std::get_if<std::string>(&admitted)) {
                upgrade_user = *user;
                // A placeholder that is never written: upgrade_user is now set and is tested
                // before the reply is sent.
                return HttpResponse{};
            }
            return std::get<HttpResponse>(std::move(admitted));
        };

        HttpResponse response;
        if (controlled) {
            response = *controlled;
        } else if (!decision) {
            response = answer();
        } else {
            const Fault& fault = decision->fault;
            // The delay comes before the action whichever it is, so a drop or a scripted reply can
            // be late as well.
            if (fault.delay > 0ms) co_await base::sleep_for(fault.delay);
            switch (fault.action) {
                case Fault::Action::pass:
                    response = answer();
                    break;
                case Fault::Action::reply:
                    response = fault.response;
                    break;
                case Fault::Action::drop:
                    // The socket is gone after this, so the coroutine returns at once instead of
                    // going on to write or finish.
                    close_socket(socket_of(stream), fault.drop_style);
                    co_return;
                case Fault::Action::cut_body:
                    co_await write_cut_body(stream, fault.response, version);
                    co_return;
                case Fault::Action::hang:
                    co_await wait_forever();
                    co_return;
                case Fault::Action::hold:
                    // No deadline is armed here, so the request may wait as long as the test
                    // wants. A stop ends the wait by destroying the coroutine.
                    while (hold && !faults.hold_released(decision->id)) {
                        co_await base::sleep_for(hold_poll);
                    }
                    // Ends the hold before the answer is made, so the request no longer counts as
                    // held when its reply arrives.
                    hold.reset();
                    response = answer();
                    break;
            }
        }

        // Set only when answer ran and admitted the user; a scripted reply on the gateway path is
        // therefore sent as plain HTTP.
        if (upgrade_user) {
            // The gateway takes over the stream and gets its own copy of the message, which
            // otherwise dies with the parser. The stream is moved from after this, so serve must
            // return without touching it.
            co_await serve_gateway(gateway, std::move(stream), BeastRequest(message),
                                   std::move(request), *upgrade_user);
            co_return;
        }

        BeastResponse reply = to_beast(response, version, keep_alive);
        // A new deadline for the write, since the read's was switched off above.
        beast::get_lowest_layer(stream).expires_after(write_timeout);
        auto [write_error, written] = co_await http::async_write(stream, reply, as_result);
        if (write_error) co_return;
        // Leaves the loop when the client asked to close, and only this way leads to the orderly
        // finish below.
        if (!keep_alive) break;
    }
    co_await finish(stream);
}

// Owns the socket and the stream for the connection's whole life; serve only borrows the stream,
// and returning closes what is left open.
asio::awaitable<void> TestServer::Impl::connection(tcp::socket socket) {
    if (!tls) {
        beast::tcp_stream stream(std::move(socket));
        co_await serve(stream);
        co_return;
    }
    TlsStream stream(std::move(socket), *tls);
    beast::get_lowest_layer(stream).expires_after(handshake_timeout);
    auto [handshake_error] =
        co_await stream.async_handshake(asio::ssl::stream_base::server, as_result);
    // A client that does not trust the CA or speaks plain HTTP fails here, before any request is
    // read or logged.
    if (handshake_error) co_return;
    co_await serve(stream);
}

// Takes the acceptor by value, so the coroutine owns the listener and destroying the coroutine
// frees the port.
asio::awaitable<void> TestServer::Impl::accept_loop(tcp::acceptor acceptor) {
    for (;;) {
        // Each connection on its own strand, so several io_context threads may serve it.
        tcp::socket socket(asio::make_strand(acceptor.get_executor()));
        auto [error] = co_await acceptor.async_accept(socket, as_result);
        if (error == asio::error::operation_aborted) co_return;
        if (error) {
            // Out of descriptors or the like: wait a little instead of spinning.
            co_await base::sleep_for(10ms);
            continue;
        }
        // Read before the socket is moved: the order in which call arguments are evaluated is not
        // fixed, so both in one call could ask a moved-from socket.
        const auto executor = socket.get_executor();
        // Runs when the connection ends. A failure is logged and stays with this one connection;
        // the accept loop goes on.
        asio::co_spawn(executor, connection(std::move(socket)), [](std::exception_ptr failure) {
            if (!failure) return;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                base::log_linef("[testserver] connection failed: {}", e.what());
            }
        });
    }
}

// Only stores the options and registers the routes. The port is opened by start, so a test can
// prepare the model and the faults before any client connects.
TestServer::TestServer(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    impl_->port = options.port;
    if (options.control) impl_->control.emplace(impl_->model, impl_->gateway, impl_->faults);
    add_all_routes(impl_->router);
}

// Joins the threads before the members are destroyed; after an explicit stop it does nothing.
TestServer::~TestServer() {
    stop();
}

void TestServer::start() {
    std::lock_guard lock(impl_->lifecycle);
    // A second start is a no-op, so the server never runs two listeners.
    if (impl_->running) return;
    // Certificates are made once for each server object. A restart reuses them, so a client that
    // trusts the earlier ca_pem still connects.
    if (impl_->options.tls && !impl_->tls) {
        const TestCertificates certificates = make_test_certificates();
        auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        // With the older protocols switched off, TLS 1.2 and later remain.
        context->set_options(asio::ssl::context::default_workarounds |
                             asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                             asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
        context->use_certificate_chain(asio::buffer(certificates.server_cert_pem));
        context->use_private_key(asio::buffer(certificates.server_key_pem),
                                 asio::ssl::context::pem);
        impl_->tls = std::move(context);
        impl_->ca_pem = certificates.ca_pem;
    }

    // An option of 0 threads still gives one, since without a thread in run nothing would be
    // accepted.
    const std::size_t thread_count = std::max<std::size_t>(1, impl_->options.threads);
    // Kept in a local until listening has succeeded: when start throws, running stays false and
    // start can be tried again.
    auto context = std::make_unique<asio::io_context>(static_cast<int>(thread_count));
    tcp::acceptor acceptor(*context);
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), impl_->port);
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    // Has to precede bind. It lets a restart take the same port while old connections still linger
    // in the system. Each step runs only if the ones before it succeeded, so the first error is
    // the one reported.
    if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        throw std::runtime_error("test server: cannot listen on 127.0.0.1:" +
                                 std::to_string(impl_->port) + ": " + error.message());
    }
    // A restart listens on the same port, so the base URL the client holds stays valid.
    impl_->port = acceptor.local_endpoint().port();

    // Spawned before the threads start, because run returns at once on an io_context that has no
    // work.
    asio::co_spawn(*context, impl_->accept_loop(std::move(acceptor)), [](std::exception_ptr e) {
        if (e) base::log_line("[testserver] accept loop ended by an exception");
    });
    impl_->context = std::move(context);
    for (std::size_t i = 0; i < thread_count; ++i) {
        // The raw pointer stays valid because stop joins the threads before it resets the context.
        impl_->threads.emplace_back([context = impl_->context.get()] { context->run(); });
    }
    impl_->running = true;
}

// The order matters: stop makes run return, the joins wait until no thread executes a coroutine,
// and only then may the context be destroyed. The model, faults and request log are left alone, so
// a restart goes on with them.
void TestServer::stop() {
    std::lock_guard lock(impl_->lifecycle);
    if (!impl_->running) return;
    impl_->context->stop();
    for (auto& thread : impl_->threads) thread.join();
    impl_->threads.clear();
    // Destroying the context destroys every suspended connection coroutine, and with them the
    // listener and the sockets of hung and held requests.
    impl_->context.reset();
    // Called when the connections are gone and no thread is left that could add a stream. The
    // gateway itself lives on for the next start.
    impl_->gateway.forget_streams();
    impl_->running = false;
}

bool TestServer::running() const {
    std::lock_guard lock(impl_->lifecycle);
    return impl_->running;
}

// Before the first start this is the port from the options, which may be 0.
std::uint16_t TestServer::port() const {
    std::lock_guard lock(impl_->lifecycle);
    return impl_->port;
}

// Locks through port(), so it must not be called while lifecycle is held. The server certificate
// covers both host forms.
std::string TestServer::base_url(UrlHost host) const {
    const std::string scheme = impl_->options.tls ? "https://" : "http://";
    const std::string name = host == UrlHost::localhost ? "localhost" : "127.0.0.1";
    return scheme + name + ":" + std::to_string(port());
}

// Empty when the server was made without the control surface.
std::string TestServer::control_url() const {
    return impl_->control ? base_url() + impl_->control->prefix() : std::string();
}

// Returns a reference without locking, so call it after start has returned. It stays empty without
// TLS and does not change on a restart.
const std::string& TestServer::ca_pem() const {
    return impl_->ca_pem;
}
// The references given out here and below are to the live objects the server threads use, and they
// stay valid over stop and start for as long as the server object lives.
Model& TestServer::model() {
    return impl_->model;
}
Faults& TestServer::faults() {
    return impl_->faults;
}
RequestLog& TestServer::requests() {
    return impl_->log;
}
Gateway& TestServer::gateway() {
    return impl_->gateway;
}

}  // namespace pelmaris::testserver
