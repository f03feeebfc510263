// The REST client against the test chat server (and a raw loopback listener for replies the
// chat server never sends): request shape, reply reading, failure classes, size caps,
// redirects, TLS, and that no token ever reaches an error text.
#include "core/server/rest_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/block_on.h"
#include "core/base/timeout.h"
#include "core/server/rest_mapping.h"
#include "tests/core/platform/refused_port.h"
#include "tests/testserver/test_server.h"

namespace pelmaris::server {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using asio::ip::tcp;
using namespace std::chrono_literals;
using namespace std::string_literals;
using testserver::Fault;
using testserver::Route;
using testserver::TestServer;

// Used by tests that need a single endpoint; tests with several name their own paths.
constexpr const char* kPath = "/api/v1/deneme";

// A loopback listener for what the chat server never does: accept and stay silent (no TLS
// handshake, no reply), or answer every request with fixed raw bytes and keep the connection
// open (a reply that stalls, a chunked body).
class RawListener {
  public:
    // Empty reply bytes: accept and never read or write.
    explicit RawListener(std::string reply = {})
        : reply_(std::move(reply)),
          acceptor_(context_, {asio::ip::make_address_v4("127.0.0.1"), 0}) {
        // The accept loop is queued before the thread starts, because run() returns at once when
        // the context has no work. The acceptor is already listening by then, so a test can
        // connect as soon as the constructor returns.
        asio::co_spawn(context_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { context_.run(); });
    }
    // stop() is needed because the pending accept would keep run() going for ever. The join must
    // come before the members are destroyed: the thread still uses them, and destroying a joinable
    // std::thread ends the program.
    ~RawListener() {
        context_.stop();
        thread_.join();
    }
    // The acceptor binds to port 0, which lets the system choose a free port, so the real number
    // is read back from the socket.
    std::string url(std::string_view scheme, std::string_view path) const {
        return fmt::format("{}://127.0.0.1:{}{}", scheme, acceptor_.local_endpoint().port(), path);
    }

  private:
    // Takes any number of connections, one after another, so one listener can serve several
    // requests of a test.
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(context_);
            auto [ec] =
                co_await acceptor_.async_accept(*socket, asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            // Keeps the socket open for the listener's lifetime. Without this a silent connection
            // would close at the end of the loop step, and the client would see a dropped
            // connection instead of a wait.
            held_.push_back(socket);
            if (!reply_.empty()) asio::co_spawn(context_, answer(socket), asio::detached);
        }
    }
    // Answers once per connection, after the blank line that ends the request head. A request body
    // is not read. The shared pointer keeps the socket alive while the coroutine is suspended.
    asio::awaitable<void> answer(std::shared_ptr<tcp::socket> socket) {
        std::string request;
        auto [read_error, n] =
            co_await asio::async_read_until(*socket, asio::dynamic_buffer(request), "\r\n\r\n",
                                            asio::as_tuple(asio::use_awaitable));
        if (read_error) co_return;
        co_await asio::async_write(*socket, asio::buffer(reply_),
                                   asio::as_tuple(asio::use_awaitable));
        // The connection stays open: the client must end the wait itself.
    }

    std::string reply_;
    // Declared before the acceptor and the sockets so that it is built before them and destroyed
    // after them; they refer to it.
    asio::io_context context_;
    tcp::acceptor acceptor_;
    // Touched only by the context's thread until the destructor has joined it, so it needs no
    // lock.
    std::vector<std::shared_ptr<tcp::socket>> held_;
    std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closed_port() { return pelmaris::testing::refused_port(); }

// Blocks until the request is done, so a test reads as a plain call. The label opens the error
// texts, which is why the expected texts below begin with "deneme" unless a test passes its own.
base::Result<json::value, RestError> api(Method method, std::string url,
                                         std::string token = "jeton",
                                         std::optional<json::value> body = std::nullopt,
                                         std::string label = "deneme") {
    return base::block_on(send_api_request(method, std::move(url), std::move(token),
                                           std::move(body), std::move(label)));
}

// Goes below the API layer and shows failures at two levels: the outer result fails when no reply
// arrived, and the reply's own body fails when the head arrived but the body could not be read.
base::Result<HttpReply, SendError> raw(HttpRequestSpec request) {
    return base::block_on(send_request(std::move(request)));
}

// The texts a RestError can end up in.
std::vector<std::string> all_texts(const RestError& error) {
    return {rest_error_message(error), rest_error_detail(error), rest_error_debug(error)};
}

// Gives each test its own running server and puts the HTTP client settings back afterwards. The
// settings are shared between tests, so a short time-out or an extra authority left behind would
// change how later tests behave.
class RestClient : public ::testing::Test {
  protected:
    void SetUp() override {
        // Saved before a test can change anything; TearDown restores exactly this copy.
        saved_ = http_client_settings();
        server_.start();
    }
    void TearDown() override {
        server_.stop();
        set_http_client_settings(saved_);
    }

    // Settings with the time-outs short, for the tests that wait for one to run out.
    static void use_short_timeouts(std::string extra_ca_pem = {}) {
        // Starts from the defaults and replaces all settings, so an authority set earlier by
        // trust() is forgotten unless its PEM text is passed in.
        HttpClientSettings settings;
        settings.connect_timeout = 2s;
        settings.tls_timeout = 300ms;
        settings.idle_timeout = 300ms;
        settings.extra_ca_pem = std::move(extra_ca_pem);
        set_http_client_settings(settings);
    }
    // Accepts certificates from this server's authority. It replaces all settings too, so short
    // time-outs set before it return to their defaults.
    static void trust(const TestServer& server) {
        HttpClientSettings settings;
        settings.extra_ca_pem = server.ca_pem();
        set_http_client_settings(settings);
    }

    std::string url(const std::string& path = kPath) const { return server_.base_url() + path; }
    void script(Fault fault, const std::string& path = kPath) {
        server_.faults().script({.method = "", .path = path}, std::move(fault));
    }

    HttpClientSettings saved_;
    TestServer server_;
};

// ---- request shape

TEST_F(RestClient, SendsMethodBearerAndCompactJson) {
    // One script answers all five methods and stays in force between requests, so it is set once
    // outside the loop.
    script(Fault::reply(200, R"({"tamam":true})"));
    const std::vector<std::pair<Method, std::string>> methods = {{Method::Get, "GET"},
                                                                 {Method::Post, "POST"},
                                                                 {Method::Put, "PUT"},
                                                                 {Method::Patch, "PATCH"},
                                                                 {Method::Delete, "DELETE"}};
    for (const auto& [method, name] : methods) {
        // Cleared in each round so that the size check below counts a single request.
        server_.requests().clear();
        auto result = api(method, url(), "jeton-1", json::object{{"ad", "yeni ad"}, {"n", 3}});
        ASSERT_TRUE(result.ok()) << name << ": " << rest_error_debug(result.error());
        EXPECT_EQ(*result, (json::object{{"tamam", true}}));
        const auto logged = server_.requests().all();
        ASSERT_EQ(logged.size(), 1u) << name;
        EXPECT_EQ(logged[0].method(), name);
        EXPECT_EQ(logged[0].header("Authorization"), "Bearer jeton-1");
        EXPECT_EQ(logged[0].header("Content-Type"), "application/json");
        // Boost.JSON keeps members in insertion order, so the exact text can be compared. The body
        // is sent with GET and DELETE as well.
        EXPECT_EQ(logged[0].body(), R"({"ad":"yeni ad","n":3})");
    }
}

TEST_F(RestClient, NoBodyMeansNoContentTypeAndAnEmptyTokenIsStillSent) {
    script(Fault::reply(204, ""));
    auto result = api(Method::Delete, url() + "?kalici=1", "");
    ASSERT_TRUE(result.ok()) << rest_error_debug(result.error());
    // A success without a body reads as JSON null, not as a parse error.
    EXPECT_TRUE(result->is_null());
    const auto logged = server_.requests().all();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].request.target, std::string(kPath) + "?kalici=1");
    // An empty token still produces the Authorization header. Only a request with no token set
    // leaves it out, as the login in the next test shows.
    EXPECT_EQ(logged[0].bearer_token(), "");
    EXPECT_FALSE(logged[0].header("Content-Type"));
    EXPECT_EQ(logged[0].body(), "");
}

TEST_F(RestClient, RawUploadKeepsBytesAndNoTokenMeansNoAuthorization) {
    script(Fault::reply(200, "{}"));
    // The s suffix keeps the length of the literal; as a plain C string it would end at the zero
    // byte in the middle.
    const std::string bytes = "\x89PNG\r\n\x1a\n\0\xff tail"s;
    HttpRequestSpec upload{
        .method = Method::Put, .url = url(), .bearer_token = "jeton-2", .body = bytes};
    set_octet_stream_type(upload);
    ASSERT_TRUE(raw(upload).ok());

    HttpRequestSpec login{.method = Method::Post, .url = url()};
    set_json_body(login, json::object{{"email", " a@b.c "}});
    ASSERT_TRUE(raw(login).ok());

    const auto logged = server_.requests().all();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].body(), bytes);
    EXPECT_EQ(logged[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(logged[0].bearer_token(), "jeton-2");
    EXPECT_FALSE(logged[1].has_authorization());
    // The spaces around the address must arrive unchanged: the client does not trim values.
    EXPECT_EQ(logged[1].body(), R"({"email":" a@b.c "})");
}

TEST_F(RestClient, RefusesHeaderValuesWithLineBreaks) {
    // Sent as it stands, the line break would end the Authorization header and start a second one,
    // X-Ek. The client must refuse the value before anything goes out, which the empty request log
    // confirms.
    auto result = api(Method::Get, url(), "jeton\r\nX-Ek: 1");
    ASSERT_FALSE(result.ok());
    const auto* local = std::get_if<Yerel>(&result.error());
    ASSERT_NE(local, nullptr) << rest_error_debug(result.error());
    EXPECT_NE(local->text.find("deneme istegi basarisiz: "), std::string::npos);
    // The error may say that the value is bad but must not quote it.
    EXPECT_EQ(local->text.find("X-Ek"), std::string::npos) << "the token leaked: " << local->text;
    EXPECT_EQ(server_.requests().size(), 0u);
}

// ---- reading the reply

TEST_F(RestClient, RepliesAreReadByStatusThenBody) {
    // Each row sets exactly one of value and error; the loop decides by value which outcome to
    // expect.
    struct Case {
        std::string name;
        Fault fault;
        std::optional<json::value> value;  // success
        std::optional<RestError> error;    // or failure
    };
    // The status is looked at first: 200 to 299 is success, and 199 and 300 mark the edges. A
    // success body is parsed as JSON whatever its content type, and a blank one gives null. For a
    // failure, a non-empty string code gives Sunucu, with a text built from label and status when
    // the message is missing; an empty message is kept. Without such a code the error is Yerel
    // with the raw body at its end.
    const std::vector<Case> cases = {
        {"204 empty", Fault::reply(204, ""), json::value(nullptr), {}},
        {"200 white space", Fault::reply(200, " \n\t "), json::value(nullptr), {}},
        {"299 success", Fault::reply(299, "[1,2]"), json::value(json::array{1, 2}), {}},
        {"200 invalid utf-8",
         Fault::reply(200, "\"\xC3\x28\"", "text/plain"),
         json::value("\xEF\xBF\xBD("),
         {}},
        {"404 code and message",
         Fault::error(404, "bulunamadi", "sunucu bulunamadi"),
         {},
         Sunucu{"bulunamadi", "sunucu bulunamadi"}},
        {"400 code only",
         Fault::reply(400, R"({"code":"gecersiz_istek"})"),
         {},
         Sunucu{"gecersiz_istek", "deneme basarisiz (400 Bad Request)"}},
        {"403 empty message",
         Fault::reply(403, R"({"code":"yasak","message":""})"),
         {},
         Sunucu{"yasak", ""}},
        {"401 empty code",
         Fault::reply(401, R"({"code":"","message":"x"})"),
         {},
         Yerel{R"(deneme basarisiz (401 Unauthorized): {"code":"","message":"x"})"}},
        {"401 numeric code",
         Fault::reply(401, R"({"code":401})"),
         {},
         Yerel{R"(deneme basarisiz (401 Unauthorized): {"code":401})"}},
        {"500 plain text",
         Fault::reply(500, "ic hata <b>", "text/html"),
         {},
         Yerel{"deneme basarisiz (500 Internal Server Error): ic hata <b>"}},
        {"502 empty", Fault::reply(502, "", ""), {}, Yerel{"deneme basarisiz (502 Bad Gateway): "}},
        {"199 error",
         Fault::reply(199, "", ""),
         {},
         Yerel{"deneme basarisiz (199 <unknown status code>): "}},
        {"300 error",
         Fault::reply(300, "secenekler", "text/plain"),
         {},
         Yerel{"deneme basarisiz (300 Multiple Choices): secenekler"}},
        {"302 without location",
         Fault::reply(302, "", ""),
         {},
         Yerel{"deneme basarisiz (302 Found): "}},
    };
    for (const auto& c : cases) {
        // Removes the script of the previous row, so that only the current one can answer.
        server_.faults().clear();
        script(c.fault);
        auto result = api(Method::Get, url());
        if (c.value) {
            ASSERT_TRUE(result.ok()) << c.name << ": " << rest_error_debug(result.error());
            // In the invalid UTF-8 row, C3 opens a two-byte sequence that 28 cannot continue. C3
            // is replaced by U+FFFD, the bytes EF BF BD, and 28 stays as "(".
            EXPECT_EQ(*result, *c.value) << c.name;
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_EQ(result.error(), *c.error)
                << c.name << ": " << rest_error_debug(result.error());
        }
    }
}

TEST_F(RestClient, OkIsNotJson) {
    // The bare word ok is not valid JSON, so even a 200 reply ends as a failure.
    script(Fault::reply(200, "ok", "text/plain"));
    auto result = api(Method::Post, url(), "jeton", std::nullopt, "okundu");
    ASSERT_FALSE(result.ok());
    const auto* local = std::get_if<Yerel>(&result.error());
    ASSERT_NE(local, nullptr) << rest_error_debug(result.error());
    // rfind with position 0 tests for a prefix. The rest is the parser's own wording, which the
    // test leaves open.
    EXPECT_EQ(local->text.rfind("okundu yaniti cozulemedi: ", 0), 0u) << local->text;
}

TEST_F(RestClient, BodyCutOffOrStalledIsUnreadable) {
    // A body that breaks off is a read failure ("okunamadi"), kept apart from a complete body that
    // does not parse ("cozulemedi").
    script(Fault::cut_body(200, std::string(4000, 'x')));
    auto cut = api(Method::Get, url());
    ASSERT_FALSE(cut.ok());
    const auto* cut_error = std::get_if<Yerel>(&cut.error());
    ASSERT_NE(cut_error, nullptr) << rest_error_debug(cut.error());
    EXPECT_EQ(cut_error->text.rfind("deneme yaniti okunamadi: error reading response body: ", 0),
              0u)
        << cut_error->text;

    // The head promises ten bytes, two come, then silence: the idle time-out ends the read,
    // and it is still a read failure of a server that was reached.
    use_short_timeouts();
    RawListener stalled("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 10\r\n\r\nab");
    auto stall = api(Method::Get, stalled.url("http", kPath));
    ASSERT_FALSE(stall.ok());
    // The status 500 does not appear in the text: once the body fails to arrive, the read failure
    // is reported instead of the status.
    EXPECT_EQ(stall.error(),
              RestError(Yerel{"deneme yaniti okunamadi: error reading response body: timed out"}));
}

TEST_F(RestClient, RepliesAreCappedInSize) {
    // A JSON text exactly as long as the cap is read; one byte more is refused.
    std::string at_limit = "\"" + std::string(kJsonReplyLimit - 2, 'a') + "\"";
    script(Fault::reply(200, at_limit), "/api/v1/sinirda");
    // The added space is valid JSON white space, so only the size can be the reason for a refusal.
    script(Fault::reply(200, at_limit + " "), "/api/v1/asiri");

    auto fits = api(Method::Get, url("/api/v1/sinirda"));
    ASSERT_TRUE(fits.ok()) << rest_error_debug(fits.error());
    EXPECT_EQ(fits->as_string().size(), kJsonReplyLimit - 2);

    auto over = api(Method::Get, url("/api/v1/asiri"));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), RestError(Yerel{fmt::format(
                                "deneme yaniti okunamadi: error reading response body: body larger "
                                "than {} bytes",
                                kJsonReplyLimit)}));

    // Image downloads ask for a larger cap.
    auto image = raw({.url = url("/api/v1/asiri"), .reply_limit = kImageReplyLimit});
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image->body.ok()) << image->body.error();
    EXPECT_EQ(image->body->size(), kJsonReplyLimit + 1);
}

TEST_F(RestClient, ChunkedRepliesAreCappedWhileReading) {
    // The chunk size in the stream is hexadecimal: 3c is 60, the length of this chunk. If the
    // length changes, both size lines below must change too.
    const std::string chunk(60, 'z');
    // No Content-Length is sent, so the client cannot refuse the body by its head and has to count
    // while it reads.
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunked = head + "3c\r\n" + chunk + "\r\n3c\r\n" + chunk + "\r\n0\r\n\r\n";
    RawListener listener(chunked);

    // Two chunks of 60 bytes make 120 bytes of body, exactly at the limit; the size lines and line
    // breaks of the chunk format do not count.
    auto fits = raw({.url = listener.url("http", kPath), .reply_limit = 120});
    ASSERT_TRUE(fits.ok()) << fits.error().description;
    ASSERT_TRUE(fits->body.ok()) << fits->body.error();
    EXPECT_EQ(*fits->body, chunk + chunk);

    // One byte less than the body needs. The listener answers once per connection, so this request
    // depends on a new connection.
    auto over = raw({.url = listener.url("http", kPath), .reply_limit = 119});
    // The request itself succeeds because the head arrived; only the body carries the error.
    ASSERT_TRUE(over.ok()) << over.error().description;
    ASSERT_FALSE(over->body.ok());
    EXPECT_EQ(over->body.error(), "error reading response body: body larger than 119 bytes");
}

// ---- failures before a reply

TEST_F(RestClient, TransportFailuresAreClassified) {
    TestServer tls_server({.tls = true});
    tls_server.start();
    // Has no reply text, so it accepts connections and never answers the TLS handshake.
    RawListener silent;
    const std::uint16_t closed = closed_port();

    struct Case {
        std::string name;
        std::string url;
        // Runs after the settings have been reset to their defaults, just before the request.
        std::function<void()> settings;
        // True expects Ulasilamadi, false expects Yerel.
        bool unreachable;
        std::string shown_url;  // what the description names, empty when it names none
        std::string cause;      // a part of the description
    };
    const std::string plain = server_.base_url();
    const std::string tls = tls_server.base_url();
    const auto trust_tls = [&] { trust(tls_server); };
    // A refused connection, a failed name lookup and the time-outs for the handshake or the reply
    // count as unreachable. A failed handshake, a rejected certificate, a dropped connection and a
    // bad URL do not. Rows with a bad URL leave shown_url empty because their description names no
    // address. The expression "https" + plain.substr(4) swaps the scheme and keeps host and port,
    // so a TLS client meets a plain server.
    const std::vector<Case> cases = {
        {"refused", fmt::format("http://127.0.0.1:{}/api/v1/x", closed), [] {}, true,
         fmt::format("http://127.0.0.1:{}/api/v1/x", closed), "refused"},
        {"no such host", "http://pelmaris-yok.invalid/api/v1/x", [] {}, true,
         "http://pelmaris-yok.invalid/api/v1/x", "dns error"},
        {"reply never comes", plain + "/api/v1/asili", [] { use_short_timeouts(); }, true,
         plain + "/api/v1/asili", "timed out waiting for the reply"},
        {"tls handshake never answered", silent.url("https", "/api/v1/x"),
         [] { use_short_timeouts(); }, true, silent.url("https", "/api/v1/x"),
         "TLS handshake timed out"},
        {"tls to a plain server", "https" + plain.substr(4) + "/api/v1/x", [] {}, false,
         "https" + plain.substr(4) + "/api/v1/x", "TLS handshake failed"},
        {"untrusted certificate", tls + "/api/v1/x", [] {}, false, tls + "/api/v1/x",
         "certificate verify failed"},
        // "127.1" reaches 127.0.0.1, but the certificate names neither it nor any such host.
        {"certificate for another host",
         fmt::format("https://127.1:{}/api/v1/x", tls_server.port()), trust_tls, false,
         fmt::format("https://127.1:{}/api/v1/x", tls_server.port()), "certificate verify failed"},
        {"connection dropped", plain + "/api/v1/dusen", [] {}, false, plain + "/api/v1/dusen",
         "connection closed before the reply"},
        {"no scheme", "127.0.0.1/api/v1/x", [] {}, false, "",
         "invalid URL: not a valid absolute URL"},
        {"other scheme", "ftp://127.0.0.1/api/v1/x", [] {}, false, "",
         "URL scheme is not supported"},
        {"no host", "http:///api/v1/x", [] {}, false, "", "invalid URL: invalid host name"},
        {"space in host", "http://a b/api/v1/x", [] {}, false, "",
         "invalid URL: not a valid absolute URL"},
        {"port out of range", "http://127.0.0.1:70000/api/v1/x", [] {}, false, "",
         "invalid port number"},
    };
    // The hanging path leaves the client to its idle time-out, while the other path closes the
    // connection with no reply.
    server_.faults().script({.path = "/api/v1/asili"}, Fault::hang());
    server_.faults().script({.path = "/api/v1/dusen"}, Fault::drop());

    for (const auto& c : cases) {
        // Must come before the row's own settings. An authority left over from another row would
        // make the untrusted certificate pass, and short time-outs would carry over to rows that
        // expect the defaults.
        set_http_client_settings(HttpClientSettings{});
        c.settings();
        auto result = api(Method::Get, c.url, "jeton", std::nullopt, "uye listesi");
        ASSERT_FALSE(result.ok()) << c.name;
        const RestError& error = result.error();
        std::string text;
        if (c.unreachable) {
            const auto* unreachable = std::get_if<Ulasilamadi>(&error);
            ASSERT_NE(unreachable, nullptr) << c.name << ": " << rest_error_debug(error);
            text = unreachable->detail;
            EXPECT_EQ(text.rfind("uye listesi: ", 0), 0u) << c.name << ": " << text;
            // The message is one fixed sentence for the user; the label, the address and the cause
            // appear only in the detail.
            EXPECT_EQ(rest_error_message(error), "sunucuya ulasilamadi");
            EXPECT_EQ(rest_error_detail(error), "sunucuya ulasilamadi: " + text);
        } else {
            const auto* local = std::get_if<Yerel>(&error);
            ASSERT_NE(local, nullptr) << c.name << ": " << rest_error_debug(error);
            text = local->text;
            // The prefix differs from the unreachable case, which has only the label and a colon.
            EXPECT_EQ(text.rfind("uye listesi istegi basarisiz: ", 0), 0u)
                << c.name << ": " << text;
        }
        if (!c.shown_url.empty()) {
            EXPECT_NE(text.find("error sending request for url (" + c.shown_url + "): "),
                      std::string::npos)
                << c.name << ": " << text;
        }
        EXPECT_NE(text.find(c.cause), std::string::npos) << c.name << ": " << text;
    }
}

TEST_F(RestClient, TlsWithTheTrustedAuthority) {
    TestServer tls_server({.tls = true});
    tls_server.start();
    tls_server.faults().script({.path = kPath}, Fault::reply(200, R"({"gizli":"kanal"})"));
    trust(tls_server);
    // The certificate has to hold for both the address and the name, so each form of the URL is
    // tried.
    for (const auto host : {testserver::UrlHost::loopback_ip, testserver::UrlHost::localhost}) {
        auto result = api(Method::Get, tls_server.base_url(host) + kPath, "jeton-tls");
        ASSERT_TRUE(result.ok()) << rest_error_debug(result.error());
        EXPECT_EQ(*result, (json::object{{"gizli", "kanal"}}));
    }
    const auto logged = tls_server.requests().all();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1].bearer_token(), "jeton-tls");
}

TEST_F(RestClient, CancellationEndsAWaitingRequest) {
    // The callers bound some requests with a time-out of their own; the request must give up
    // at once when that runs out, not when its own idle time-out would.
    HttpClientSettings patient;
    // Far longer than the test may take, so the client's own idle time-out cannot be what ends the
    // request.
    patient.idle_timeout = 60s;
    set_http_client_settings(patient);
    script(Fault::hang());
    const auto started = std::chrono::steady_clock::now();
    // The outer limit of 200 ms cancels the request while the server keeps it hanging.
    auto outcome = base::block_on(base::with_timeout(
        send_api_request(Method::Get, url(), "jeton", std::nullopt, "deneme"), 200ms));
    EXPECT_FALSE(outcome.has_value());
    // The bound lies between the 200 ms limit and the 60 s idle time-out. It leaves room for a
    // slow machine but still fails if the request waits for its own time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// ---- redirects

TEST_F(RestClient, RedirectsWithinTheOriginKeepTokenMethodAndBody) {
    // The location is relative, so it has to be resolved against the first URL, and its query must
    // reach the second request. A 307 reply demands that method and body stay the same.
    script(Fault::redirect(307, "/api/v1/yeni?sayfa=2"));
    server_.faults().script({.path = "/api/v1/yeni"}, Fault::reply(201, R"({"id":"9"})"));
    auto result = api(Method::Put, url(), "jeton-3", json::object{{"ad", "x"}});
    ASSERT_TRUE(result.ok()) << rest_error_debug(result.error());
    EXPECT_EQ(*result, (json::object{{"id", "9"}}));

    const auto logged = server_.requests().all();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1].method(), "PUT");
    EXPECT_EQ(logged[1].request.target, "/api/v1/yeni?sayfa=2");
    EXPECT_EQ(logged[1].bearer_token(), "jeton-3");
    EXPECT_EQ(logged[1].body(), R"({"ad":"x"})");
}

TEST_F(RestClient, SeeOtherTurnsAPostIntoAGet) {
    // The location is absolute here but has the same origin, so the token goes along.
    script(Fault::redirect(303, url("/api/v1/sonuc")));
    server_.faults().script({.path = "/api/v1/sonuc"}, Fault::reply(200, "[]"));
    auto result = api(Method::Post, url(), "jeton", json::object{{"a", 1}});
    ASSERT_TRUE(result.ok()) << rest_error_debug(result.error());
    const auto logged = server_.requests().all();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1].method(), "GET");
    // With the change to GET the body is dropped, and the Content-Type that described it must go
    // as well.
    EXPECT_EQ(logged[1].body(), "");
    EXPECT_FALSE(logged[1].header("Content-Type"));
    EXPECT_EQ(logged[1].bearer_token(), "jeton");
}

TEST_F(RestClient, TokenNeverFollowsARedirectToAnotherOrigin) {
    // Both servers run at the same time on ports of their own; a different port is enough to make
    // a different origin.
    TestServer other;
    other.start();
    // Out to another origin and back: once the token has been held back it stays back.
    script(Fault::redirect(302, other.base_url() + "/api/v1/dis"));
    other.faults().script({.path = "/api/v1/dis"}, Fault::redirect(308, url("/api/v1/geri")));
    server_.faults().script({.path = "/api/v1/geri"}, Fault::reply(200, R"("vardik")"));

    auto result = api(Method::Get, url(), "jeton-4");
    ASSERT_TRUE(result.ok()) << rest_error_debug(result.error());
    EXPECT_EQ(*result, "vardik");

    const auto here = server_.requests().all();
    const auto there = other.requests().all();
    ASSERT_EQ(here.size(), 2u);
    ASSERT_EQ(there.size(), 1u);
    // Shows that the token was sent at first, so its absence in the later requests comes from the
    // redirect.
    EXPECT_EQ(here[0].bearer_token(), "jeton-4");
    EXPECT_FALSE(there[0].has_authorization());
    EXPECT_FALSE(here[1].has_authorization());
}

TEST_F(RestClient, RedirectRulesThatEndTheRequest) {
    TestServer tls_server({.tls = true});
    tls_server.start();
    trust(tls_server);
    // The location carries the token in its query, so the refusal text can also be checked for
    // leaving the query out.
    tls_server.faults().script({.path = "/api/v1/asagi"},
                               Fault::redirect(301, url("/api/v1/acik?token=jeton-5")));
    script(Fault::redirect(302, kPath));  // a loop
    server_.faults().script({.path = "/api/v1/ftp"}, Fault::redirect(302, "ftp://127.0.0.1/x"));

    auto downgrade = api(Method::Get, tls_server.base_url() + "/api/v1/asagi", "jeton-5");
    ASSERT_FALSE(downgrade.ok());
    // The whole text is compared: it names the address that was asked for and the refused one, the
    // latter without ?token=.
    EXPECT_EQ(downgrade.error(),
              RestError(Yerel{fmt::format(
                  "deneme istegi basarisiz: error sending request for url ({}/api/v1/asagi): "
                  "redirect from https to http refused ({}/api/v1/acik)",
                  tls_server.base_url(), server_.base_url())}));
    // The refusal has to come before the plain request is sent, not after it.
    EXPECT_EQ(server_.requests().count("", "/api/v1/acik"), 0u);

    auto loop = api(Method::Get, url());
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error(), RestError(Yerel{fmt::format(
                                "deneme istegi basarisiz: error sending request for url ({}): too "
                                "many redirects",
                                url())}));
    // The first request plus one for each redirect that was followed. trust() leaves max_redirects
    // at its default, so the default gives the right count here.
    EXPECT_EQ(server_.requests().count("GET", kPath), 1u + HttpClientSettings{}.max_redirects);

    auto ftp = api(Method::Get, url("/api/v1/ftp"));
    ASSERT_FALSE(ftp.ok());
    const auto* local = std::get_if<Yerel>(&ftp.error());
    ASSERT_NE(local, nullptr);
    EXPECT_NE(local->text.find("redirect to an unsupported location"), std::string::npos)
        << local->text;
}

// ---- secrets

TEST_F(RestClient, NoTokenInAnyText) {
    const std::string token = "GIZLI-jeton-42";
    TestServer tls_server({.tls = true});
    tls_server.start();
    server_.faults().script({.path = "/api/v1/asili"}, Fault::hang());
    server_.faults().script({.path = "/api/v1/hata"}, Fault::reply(500, "ic hata", "text/plain"));
    // The token sits in the location both as user name and in the query, so an error that quoted
    // the rejected location would show it.
    server_.faults().script({.path = "/api/v1/yonlen"},
                            Fault::redirect(302, "ftp://" + token + "@127.0.0.1/?t=" + token));
    tls_server.faults().script({.path = "/api/v1/asagi"},
                               Fault::redirect(302, url("/api/v1/x?token=" + token)));
    // Puts the token into the query and the fragment; user_info below adds it as a password.
    // Together with the bearer token that covers each place where the request can carry it.
    const std::string secret_parts = "?token=" + token + "#" + token;
    const std::string user_info = "kullanici:" + token + "@";
    const std::uint16_t closed = closed_port();

    const std::vector<std::string> urls = {
        fmt::format("http://{}127.0.0.1:{}/api/v1/x{}", user_info, closed, secret_parts),
        fmt::format("http://{}pelmaris-yok.invalid/api/v1/x{}", user_info, secret_parts),
        server_.base_url().insert(7, user_info) + "/api/v1/asili" + secret_parts,
        server_.base_url() + "/api/v1/hata" + secret_parts,
        server_.base_url() + "/api/v1/yonlen" + secret_parts,
        "https://" + user_info + tls_server.base_url().substr(8) + "/api/v1/x" + secret_parts,
        "htp:/" + token + secret_parts,
        "http://" + user_info + "[::1/x" + secret_parts,
        "ws://" + user_info + "127.0.0.1/api/v1/gateway" + secret_parts,
    };
    for (const auto& address : urls) {
        // Keeps the hanging address short and leaves the TLS server's authority unknown, so that
        // the https address fails as well.
        use_short_timeouts();
        auto result = api(Method::Get, address, token);
        // A request that succeeded would have no error text to search, so each address has to
        // fail.
        ASSERT_FALSE(result.ok()) << address;
        for (const auto& text : all_texts(result.error())) {
            EXPECT_EQ(text.find(token), std::string::npos) << address << " -> " << text;
        }
    }
    // The https-to-http refusal names where it was sent, without the query.
    trust(tls_server);
    auto downgrade = api(Method::Get, tls_server.base_url() + "/api/v1/asagi", token);
    ASSERT_FALSE(downgrade.ok());
    for (const auto& text : all_texts(downgrade.error())) {
        EXPECT_EQ(text.find(token), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace pelmaris::server
