#pragma once
// The in-memory chat server for tests: REST under /api/v1/ and the WebSocket gateway on
// 127.0.0.1, plain HTTP or HTTPS with a certificate authority generated at start, with scripted
// faults and a request log.
//
//     TestServer server({.tls = false});
//     server.start();                       // listens on 127.0.0.1, port 0 unless given
//     auto user = server.model().add_account({.email = "a@ornek.com", .password = "parola123",
//                                            .handle = "ali"});
//     server.faults().script({.path = "/api/v1/auth/refresh"}, Fault::hang());
//     ... the core talks to server.base_url() ...
//     server.requests().count("POST", "/api/v1/auth/refresh");
//     server.stop();
//
// The server runs on its own io_context thread(s); every method here may be called from any
// thread. The model, faults and log survive stop() and start(); a restart listens on the same
// port again, so a test can make the server unreachable for a while. Gateway streams end with
// stop(): a resume after a restart gets invalid_stream and a fresh ready.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/testserver/faults.h"
#include "tests/testserver/gateway.h"
#include "tests/testserver/model.h"
#include "tests/testserver/request_log.h"

namespace pelmaris::testserver {

struct Options {
    bool tls = false;         // serve https with the generated test CA
    std::uint16_t port = 0;   // 0: any free port
    std::size_t threads = 1;  // io_context threads
    bool control = false;     // answer the control surface (control.h)
};

// The host written into base URLs. The certificate covers both.
enum class UrlHost { loopback_ip, localhost };

class TestServer {
  public:
    explicit TestServer(Options options = {});
    ~TestServer();  // stops the server
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Starts listening. Throws std::runtime_error when the port cannot be bound.
    void start();
    // Closes the listener and every open connection (hung and held requests included) and
    // joins the server's threads. Idempotent.
    void stop();
    bool running() const;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" or "https://...", without a trailing "/".
    std::string base_url(UrlHost host = UrlHost::loopback_ip) const;
    // Where the control surface answers (control.h), without a trailing "/"; empty unless
    // Options::control.
    std::string control_url() const;
    // The PEM of the test certificate authority (empty without TLS). Clients trust this.
    const std::string& ca_pem() const;

    Model& model();
    Faults& faults();
    RequestLog& requests();
    // The WebSocket gateway at ws(s)://.../api/v1/gateway: event injection, drops, client frames.
    Gateway& gateway();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pelmaris::testserver
