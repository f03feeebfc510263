// The web host's fixed protocol over real HTTP and WebSocket on 127.0.0.1: the token path, the
// origin check, the command answers, the state channel and the interface's page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/base/block_on.h"
#include "core/base/json.h"
#include "core/base/timeout.h"
#include "core/shell/core_packet.h"
#include "host/web/web_host.h"
#include "proto/state_mirror.pb.h"
#include "tests/core/shell/state_changes_apply.h"

namespace pelmaris::webhost {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kLimit = 10s;

struct Reply {
    unsigned status = 0;
    std::string content_type;
    std::string csp;
    std::string body;
};

struct Split {
    std::uint16_t port = 0;
    std::string prefix;  // "/<token>/"
};

Split split_url(const std::string& url) {
    const std::string head = "http://127.0.0.1:";
    EXPECT_TRUE(url.starts_with(head)) << url;
    const auto slash = url.find('/', head.size());
    return {static_cast<std::uint16_t>(std::stoi(url.substr(head.size(), slash - head.size()))),
            url.substr(slash)};
}

asio::awaitable<beast::tcp_stream> connect(std::uint16_t port) {
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    stream.expires_after(kLimit);
    co_await stream.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                                  asio::use_awaitable);
    co_return stream;
}

Reply request(std::uint16_t port, http::verb method, const std::string& target,
              std::string body = {}, std::string content_type = {},
              std::optional<std::string> origin = std::nullopt) {
    return base::block_on([&]() -> asio::awaitable<Reply> {
        auto stream = co_await connect(port);
        http::request<http::string_body> message(method, target, 11);
        message.set(http::field::host, "127.0.0.1");
        if (!content_type.empty()) message.set(http::field::content_type, content_type);
        if (origin) message.set(http::field::origin, *origin);
        message.body() = body;
        message.prepare_payload();
        co_await http::async_write(stream, message, asio::use_awaitable);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        co_await http::async_read(stream, buffer, response, asio::use_awaitable);
        co_return Reply{response.result_int(), std::string(response[http::field::content_type]),
                        std::string(response["Content-Security-Policy"]), response.body()};
    }());
}

// A page's end of a channel socket: each packet read is answered as taken, as the page does.
// A compressing page offers permessage-deflate, as browsers do.
class PageChannel {
  public:
    explicit PageChannel(beast::tcp_stream stream, bool compressing = false)
        : socket_(std::move(stream)) {
        websocket::permessage_deflate offer;
        offer.client_enable = compressing;
        socket_.set_option(offer);
    }

    // The extensions the host agreed to.
    asio::awaitable<std::string> open(std::uint16_t port, const std::string& prefix,
                                      std::uint64_t id, const std::string& query = "") {
        websocket::response_type response;
        co_await socket_.async_handshake(response, "127.0.0.1:" + std::to_string(port),
                                         prefix + "channel/" + std::to_string(id) + query,
                                         asio::use_awaitable);
        co_return std::string(response[http::field::sec_websocket_extensions]);
    }
    websocket::stream<beast::tcp_stream>& socket() { return socket_; }
    // The next packet; none when the socket ends or nothing comes in time.
    asio::awaitable<std::optional<shell::CorePacket>> next() {
        beast::flat_buffer buffer;
        beast::get_lowest_layer(socket_).expires_after(kLimit);
        auto [error, size] = co_await socket_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        (void)size;
        if (error) co_return std::nullopt;
        EXPECT_TRUE(socket_.got_binary());
        socket_.binary(true);
        auto [answer_error, written] = co_await socket_.async_write(
            asio::const_buffer(nullptr, 0), asio::as_tuple(asio::use_awaitable));
        (void)written;
        if (answer_error) co_return std::nullopt;
        auto decoded = shell::decode_core_packet(beast::buffers_to_string(buffer.data()));
        if (!decoded) co_return std::nullopt;
        co_return *decoded;
    }

  private:
    websocket::stream<beast::tcp_stream> socket_;
};

class WebHostProtocolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("pelmaris-webhost-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "assets");
        std::ofstream(root_ / "assets" / "index.html")
            << "<!doctype html><html><head><title>P</title></head><body></body></html>";
        WebHostOptions options;
        options.data_directory = root_ / "data";
        options.assets_directory = root_ / "assets";
        options.server_url = "http://127.0.0.1:9\"><script>";
        options.token_key = platform::SecretKey{};
        options.worker_threads = 2;
        host_.emplace(std::move(options));
        auto started = host_->start();
        ASSERT_TRUE(started.ok()) << started.error();
        url_ = split_url(host_->url());
    }
    void TearDown() override {
        host_.reset();
        fs::remove_all(root_);
    }

    Reply post(const std::string& path, std::string body, std::string type) {
        return request(url_.port, http::verb::post, url_.prefix + path, std::move(body),
                       std::move(type));
    }

    fs::path root_;
    std::optional<WebHost> host_;
    Split url_;
};

TEST_F(WebHostProtocolTest, AnnouncesALongRandomTokenOnLoopback) {
    const std::string token = url_.prefix.substr(1, url_.prefix.size() - 2);
    EXPECT_GE(token.size(), 32u);
    for (const char c : token)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    EXPECT_NE(url_.port, 0);
}

TEST_F(WebHostProtocolTest, EverythingOutsideTheTokenIs404) {
    const std::string token = url_.prefix.substr(1, url_.prefix.size() - 2);
    for (const std::string& target :
         {std::string("/"), std::string("/index.html"), "/" + token, "/x" + url_.prefix,
          "/" + token.substr(1) + "/", std::string("/ipc/ping")}) {
        EXPECT_EQ(request(url_.port, http::verb::get, target).status, 404u) << target;
    }
    EXPECT_EQ(request(url_.port, http::verb::post, "/ipc/handle_core_packet").status, 404u);
}

TEST_F(WebHostProtocolTest, ForeignOriginIs403AndOwnOriginPasses) {
    const std::string own = "http://127.0.0.1:" + std::to_string(url_.port);
    for (const std::string& origin : {std::string("http://localhost:") + std::to_string(url_.port),
                                      std::string("null"), std::string("http://evil.example")}) {
        EXPECT_EQ(request(url_.port, http::verb::get, url_.prefix, {}, {}, origin).status, 403u)
            << origin;
    }
    EXPECT_EQ(request(url_.port, http::verb::get, url_.prefix, {}, {}, own).status, 200u);
}

TEST_F(WebHostProtocolTest, PageCarriesThePolicyAndTheEscapedServerUrl) {
    const Reply page = request(url_.port, http::verb::get, url_.prefix);
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_TRUE(page.csp.starts_with("default-src 'self'; script-src 'self' 'wasm-unsafe-eval'"))
        << page.csp;
    EXPECT_NE(page.body.find("<meta name=\"pelmaris-webhost\" content=\"1\">"), std::string::npos);
    EXPECT_NE(page.body.find("content=\"http://127.0.0.1:9&quot;&gt;&lt;script&gt;\""),
              std::string::npos)
        << page.body;
    EXPECT_EQ(request(url_.port, http::verb::get, url_.prefix + "../assets/index.html").status,
              404u);
}

TEST_F(WebHostProtocolTest, CommandAnswersMapToStatusAndType) {
    const Reply unknown = post("ipc/yok_boyle_komut", "{}", "application/json");
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_TRUE(unknown.content_type.starts_with("text/plain"));

    const Reply ping =
        post("ipc/handle_core_packet", shell::make_core_packet(shell::PacketType::PING),
             "application/octet-stream");
    ASSERT_EQ(ping.status, 200u);
    EXPECT_EQ(ping.content_type, "application/octet-stream");
    auto packet = shell::decode_core_packet(ping.body);
    ASSERT_TRUE(packet.ok()) << packet.error();
    EXPECT_EQ(packet->type, 1);

    // A missing argument is the command's rejection: 400 with its text.
    const Reply rejected = post("ipc/subscribe_state", "{}", "application/json");
    EXPECT_EQ(rejected.status, 400u);
    EXPECT_EQ(rejected.content_type, "text/plain; charset=utf-8");
    EXPECT_FALSE(rejected.body.empty());

    EXPECT_EQ(post("ipc/subscribe_state", "[1]", "application/json").status, 400u);
}

TEST_F(WebHostProtocolTest, ChannelSocketDeliversTheSnapshotAfterSubscribing) {
    const std::uint64_t id = 4242;
    const auto packet = base::block_on([&]() -> asio::awaitable<std::optional<shell::CorePacket>> {
        PageChannel page(co_await connect(url_.port));
        co_await page.open(url_.port, url_.prefix, id);
        const Reply subscribed = post(
            "ipc/subscribe_state", "{\"channel\": " + std::to_string(id) + "}", "application/json");
        EXPECT_EQ(subscribed.status, 200u) << subscribed.body;
        // The first snapshot may follow other packets; take the first of type 8.
        for (int i = 0; i < 20; ++i) {
            auto next = co_await page.next();
            if (!next || next->type == 8) co_return next;
        }
        co_return std::nullopt;
    }());
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->type, 8);
    EXPECT_GT(packet->timestamp, 0u);
}

// While the page has not taken a packet, snapshots pushed after it collapse into the newest, but
// a packet of another kind keeps its place: the snapshots before it are not merged with those
// after it.
TEST_F(WebHostProtocolTest, ChannelKeepsOnlyTheNewestWaitingSnapshotAndEveryOtherPacketInPlace) {
    const std::uint64_t id = 77;
    const auto focus_pushes = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const Reply focus = post("host/focus", i % 2 ? "{\"focused\": true}" : "{\"focused\": false}",
                                     "application/json");
            EXPECT_EQ(focus.status, 200u);
        }
    };
    const auto keep_message = [&](const std::string& message_id) {
        const shell::Message message{message_id, "kanal", "u1", "merhaba", 1, 0};
        const Reply kept = post("ipc/handle_core_packet",
                                shell::encode_core_packet(4, shell::encode_message(message), 1),
                                "application/octet-stream");
        EXPECT_EQ(kept.status, 200u);
        EXPECT_EQ(kept.body, "");
    };
    const auto packets = base::block_on([&]() -> asio::awaitable<std::vector<shell::CorePacket>> {
        PageChannel page(co_await connect(url_.port));
        co_await page.open(url_.port, url_.prefix, id);
        // The first snapshot goes to the page; it is not taken until the page reads it below.
        EXPECT_EQ(post("ipc/subscribe_state", "{\"channel\": 77}", "application/json").status, 200u);
        focus_pushes(30);
        keep_message("m1");  // one message in the cache from now on
        focus_pushes(30);
        keep_message("m2");
        std::vector<shell::CorePacket> read;
        for (int i = 0; i < 5; ++i) {
            auto next = co_await page.next();
            if (!next) break;
            read.push_back(std::move(*next));
        }
        co_return read;
    }());
    const auto message_count = [](const shell::CorePacket& packet) {
        pelmaris::StateMirror mirror;
        EXPECT_TRUE(mirror.ParseFromString(packet.payload));
        return mirror.message_count();
    };
    ASSERT_EQ(packets.size(), 5u);
    const std::vector<std::int32_t> types = {packets[0].type, packets[1].type, packets[2].type,
                                             packets[3].type, packets[4].type};
    EXPECT_EQ(types, (std::vector<std::int32_t>{8, 8, 5, 8, 5}));
    // Each run ends in one snapshot, built from the state of the moment the packet after it was
    // sent: the cache holds that packet's message already, and nothing sent later.
    EXPECT_EQ(message_count(packets[1]), 1u);
    EXPECT_EQ(shell::decode_message(packets[2].payload)->id, "m1");
    EXPECT_EQ(message_count(packets[3]), 2u);
    EXPECT_EQ(shell::decode_message(packets[4].payload)->id, "m2");
}

// A page that asks for changes gets its first snapshot whole and the next as changes against it,
// which rebuild the new state; other pages keep getting whole snapshots.
TEST_F(WebHostProtocolTest, ChannelAskingForChangesGetsSnapshotsAfterTheFirstAsChanges) {
    struct Case {
        const char* query;
        std::int32_t later_type;
    };
    const Case cases[] = {{"?snapshots=changes", 19}, {"?x=1&snapshots=changes", 19}, {"", 8},
                          {"?snapshots=whole", 8}};
    // Each state as the page rebuilds it: a whole snapshot as it is, changes against the one before.
    const auto rebuilt = [](const std::optional<shell::Bytes>& previous,
                            const shell::CorePacket& packet) -> std::optional<shell::Bytes> {
        if (packet.type == 8) return packet.payload;
        if (!previous) return std::nullopt;
        return shell::testing::apply_state_changes(*previous, packet.payload);
    };
    const auto messages_in = [](const std::optional<shell::Bytes>& state) -> int {
        pelmaris::StateMirror mirror;
        if (!state || !mirror.ParseFromString(*state)) return -1;
        return mirror.message_count();
    };
    std::uint64_t id = 500;
    for (const Case& c : cases) {
        ++id;
        const auto states = base::block_on([&]() -> asio::awaitable<std::vector<shell::CorePacket>> {
            PageChannel page(co_await connect(url_.port));
            co_await page.open(url_.port, url_.prefix, id, c.query);
            EXPECT_EQ(post("ipc/subscribe_state", "{\"channel\": " + std::to_string(id) + "}",
                           "application/json")
                          .status,
                      200u);
            std::vector<shell::CorePacket> read;
            const auto next_state = [&]() -> asio::awaitable<bool> {
                for (int i = 0; i < 20; ++i) {
                    auto next = co_await page.next();
                    if (!next) co_return false;
                    if (next->type == 8 || next->type == 19) {
                        read.push_back(std::move(*next));
                        co_return true;
                    }
                }
                co_return false;
            };
            if (!co_await next_state()) co_return read;
            const auto first = messages_in(rebuilt(std::nullopt, read.front()));
            const shell::Message message{"m" + std::to_string(id), "kanal", "u1", "merhaba", 1, 0};
            EXPECT_EQ(post("ipc/handle_core_packet",
                           shell::encode_core_packet(4, shell::encode_message(message), 1),
                           "application/octet-stream")
                          .status,
                      200u);
            EXPECT_EQ(post("host/focus", "{\"focused\": true}", "application/json").status, 200u);
            // A snapshot built before the message came may still be on its way: read on until the
            // rebuilt state shows the message.
            std::optional<shell::Bytes> state = rebuilt(std::nullopt, read.front());
            for (int i = 0; i < 5 && co_await next_state(); ++i) {
                state = rebuilt(state, read.back());
                if (messages_in(state) != first) break;
            }
            co_return read;
        }());
        ASSERT_GE(states.size(), 2u) << c.query;
        EXPECT_EQ(states[0].type, 8) << c.query;
        std::optional<shell::Bytes> state;
        for (std::size_t i = 0; i < states.size(); ++i) {
            if (i > 0) EXPECT_EQ(states[i].type, c.later_type) << c.query << " state " << i;
            state = rebuilt(state, states[i]);
            ASSERT_TRUE(state.has_value()) << c.query << " state " << i;
        }
        EXPECT_EQ(messages_in(state), messages_in(rebuilt(std::nullopt, states[0])) + 1) << c.query;
    }
}

// Text that compresses well but not to nothing, as a large state does.
std::string varied_text(std::size_t size) {
    std::string text;
    std::uint32_t seed = 12345;
    while (text.size() < size) {
        seed = seed * 1103515245u + 12345u;
        text += "uye-" + std::to_string(seed % 5000) + " rol-" + std::to_string((seed >> 8) % 30) +
                " ";
    }
    text.resize(size);
    return text;
}

// The first snapshot a page gets once it subscribes on a new channel.
asio::awaitable<std::optional<shell::CorePacket>> first_snapshot(PageChannel& page,
                                                                 const Split& url,
                                                                 std::uint64_t id) {
    const Reply subscribed =
        request(url.port, http::verb::post, url.prefix + "ipc/subscribe_state",
                "{\"channel\": " + std::to_string(id) + "}", "application/json");
    EXPECT_EQ(subscribed.status, 200u) << subscribed.body;
    for (int i = 0; i < 20; ++i) {
        auto next = co_await page.next();
        if (!next || next->type == 8) co_return next;
    }
    co_return std::nullopt;
}

// Compression is the transport's business: a page that offers it gets the very packets a page
// that does not gets, a packet spread over many compressed frames included.
TEST_F(WebHostProtocolTest, ACompressingPageGetsTheSamePacketsAsAPlainOne) {
    const shell::Message large{"m1", "kanal", "u1", varied_text(400 * 1024), 1, 0};
    struct Seen {
        std::string extensions;
        std::optional<shell::CorePacket> snapshot;
        std::optional<shell::CorePacket> stored;
    };
    const auto receive = [&](bool compressing, std::uint64_t id) {
        return base::block_on([&]() -> asio::awaitable<Seen> {
            PageChannel page(co_await connect(url_.port), compressing);
            Seen seen;
            seen.extensions = co_await page.open(url_.port, url_.prefix, id);
            seen.snapshot = co_await first_snapshot(page, url_, id);
            const Reply kept = post("ipc/handle_core_packet",
                                    shell::encode_core_packet(4, shell::encode_message(large), 1),
                                    "application/octet-stream");
            EXPECT_EQ(kept.status, 200u) << kept.body;
            for (int i = 0; i < 20 && !seen.stored; ++i) {
                auto next = co_await page.next();
                if (!next) break;
                if (next->type == 5) seen.stored = std::move(next);
            }
            co_return seen;
        }());
    };
    const Seen plain = receive(false, 501);
    const Seen compressed = receive(true, 502);

    EXPECT_EQ(plain.extensions, "");
    EXPECT_NE(compressed.extensions.find("permessage-deflate"), std::string::npos)
        << compressed.extensions;
    // The second page's state holds the first page's message: only the kind is the same.
    ASSERT_TRUE(plain.snapshot && compressed.snapshot);
    ASSERT_TRUE(plain.stored && compressed.stored);
    EXPECT_GT(plain.stored->payload.size(), large.content.size());
    EXPECT_TRUE(compressed.stored->payload == plain.stored->payload)
        << compressed.stored->payload.size() << " bytes against " << plain.stored->payload.size();
}

// What a compressing page sends is held to the same limit once inflated, and a frame that does
// not inflate ends that socket with a close, never the host: a new channel still works.
TEST_F(WebHostProtocolTest, AnOversizedOrCorruptCompressedMessageEndsOnlyItsSocket) {
    // FIN, RSV1 (compressed), binary; masked, as a page's frames are; a block type that does not
    // exist.
    const std::string corrupt_frame = {'\xc2', '\x84', '\x00', '\x00', '\x00', '\x00',
                                       '\xff', '\xff', '\xff', '\xff'};
    struct Case {
        const char* name;
        bool oversized;
    };
    for (const Case& bad : {Case{"oversized", true}, Case{"corrupt", false}}) {
        SCOPED_TRACE(bad.name);
        struct Ending {
            beast::error_code error;
            std::uint16_t close_code = 0;
        };
        const auto ending = base::block_on([&]() -> asio::awaitable<Ending> {
            PageChannel page(co_await connect(url_.port), true);
            const auto extensions = co_await page.open(url_.port, url_.prefix, 601);
            EXPECT_NE(extensions.find("permessage-deflate"), std::string::npos);
            auto& socket = page.socket();
            if (bad.oversized) {
                socket.binary(true);
                // Two megabytes of zeros deflate to a few kilobytes on the wire.
                const std::string zeros(2 * 1024 * 1024, '\0');
                co_await socket.async_write(asio::buffer(zeros), asio::as_tuple(asio::use_awaitable));
            } else {
                co_await asio::async_write(beast::get_lowest_layer(socket),
                                           asio::buffer(corrupt_frame),
                                           asio::as_tuple(asio::use_awaitable));
            }
            beast::flat_buffer buffer;
            beast::get_lowest_layer(socket).expires_after(kLimit);
            for (;;) {
                auto [error, size] =
                    co_await socket.async_read(buffer, asio::as_tuple(asio::use_awaitable));
                (void)size;
                if (error) co_return Ending{error, socket.reason().code};
                buffer.consume(buffer.size());
            }
        }());
        // The socket ends at once (its close may race the page's own writes, so a close
        // code is checked only when one came).
        EXPECT_TRUE(ending.error && ending.error != beast::error::timeout) << ending.error.message();
        if (ending.close_code != 0)
            EXPECT_EQ(ending.close_code, bad.oversized ? websocket::close_code::too_big
                                                       : websocket::close_code::bad_payload);

        const auto snapshot = base::block_on([&]() -> asio::awaitable<std::optional<shell::CorePacket>> {
            PageChannel page(co_await connect(url_.port), true);
            co_await page.open(url_.port, url_.prefix, 602);
            co_return co_await first_snapshot(page, url_, 602);
        }());
        EXPECT_TRUE(snapshot.has_value());
    }
}

TEST_F(WebHostProtocolTest, AChannelIsKnownAsSoonAsItsHandshakeIsAnswered) {
    // A page names its channel in subscribe_state the moment the socket opens. The command
    // goes out at once on a connection opened beforehand, as a browser keeps one; many rounds
    // give a channel registered late its chance to be missed.
    for (std::uint64_t id = 1; id <= 60; ++id) {
        SCOPED_TRACE(id);
        const auto reply = base::block_on([&]() -> asio::awaitable<Reply> {
            auto commands = co_await connect(url_.port);
            websocket::stream<beast::tcp_stream> socket(co_await connect(url_.port));
            co_await socket.async_handshake("127.0.0.1:" + std::to_string(url_.port),
                                            url_.prefix + "channel/" + std::to_string(id),
                                            asio::use_awaitable);
            http::request<http::string_body> message(http::verb::post,
                                                     url_.prefix + "ipc/subscribe_state", 11);
            message.set(http::field::host, "127.0.0.1");
            message.set(http::field::content_type, "application/json");
            message.body() = "{\"channel\": " + std::to_string(id) + "}";
            message.prepare_payload();
            co_await http::async_write(commands, message, asio::use_awaitable);
            beast::flat_buffer buffer;
            http::response<http::string_body> response;
            co_await http::async_read(commands, buffer, response, asio::use_awaitable);
            co_return Reply{response.result_int(), {}, {}, response.body()};
        }());
        ASSERT_EQ(reply.status, 200u) << reply.body;
    }
}

TEST_F(WebHostProtocolTest, ControlsCheckTheirRequest) {
    EXPECT_EQ(post("host/focus", "{\"focused\": false}", "application/json").status, 200u);
    EXPECT_EQ(post("host/focus", "{\"focused\": true}", "application/json").status, 200u);
    for (const char* bad : {"{}", "{\"focused\": 1}", "[true]", "", "{\"focused\": tru"})
        EXPECT_EQ(post("host/focus", bad, "application/json").status, 400u) << bad;
    EXPECT_EQ(post("host/bilinmeyen", "", "").status, 404u);
    EXPECT_EQ(request(url_.port, http::verb::get, url_.prefix + "host/restore").status, 405u);
}

// The framework events of the events socket, one text message each.
struct Event {
    std::string name;
    boost::json::value payload;
};

// Reads the next framework event; none once the socket ends (or after the time-out).
asio::awaitable<std::optional<Event>> next_event(websocket::stream<beast::tcp_stream>& socket) {
    beast::flat_buffer buffer;
    beast::get_lowest_layer(socket).expires_after(kLimit);
    auto [error, size] = co_await socket.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)size;
    if (error) co_return std::nullopt;
    EXPECT_TRUE(socket.got_text());
    auto parsed = base::parse_json(beast::buffers_to_string(buffer.data()));
    if (!parsed || !parsed->is_object()) {
        ADD_FAILURE() << "not an event: " << beast::buffers_to_string(buffer.data());
        co_return std::nullopt;
    }
    const auto& object = parsed->as_object();
    const auto* name = object.if_contains("event");
    const auto* payload = object.if_contains("payload");
    if (!name || !name->is_string() || !payload) {
        ADD_FAILURE() << "not an event: " << boost::json::serialize(object);
        co_return std::nullopt;
    }
    co_return Event{std::string(name->as_string()), *payload};
}

TEST_F(WebHostProtocolTest, RestoreAnnouncesOnlyAWindowOutOfSightAndTrayExitEndsWithZero) {
    struct Step {
        const char* action;
        bool announces;
    };
    // Restoring a window on screen says nothing; one that was hidden (close) or minimised says
    // so, whether the restore came from a second start or the tray.
    const Step steps[] = {
        {"restore", false},  {"tray-open", false}, {"close", false},    {"restore", true},
        {"restore", false},  {"minimize", false},  {"tray-open", true}, {"tray-open", false},
        {"close", false},    {"tray-open", true},  {"minimize", false}, {"restore", true},
        {"minimize", false}, {"close", false},     {"restore", true},
    };
    base::block_on([&]() -> asio::awaitable<void> {
        auto stream = co_await connect(url_.port);
        websocket::stream<beast::tcp_stream> socket(std::move(stream));
        co_await socket.async_handshake("127.0.0.1:" + std::to_string(url_.port),
                                        url_.prefix + "events", asio::use_awaitable);
        int index = 0;
        for (const Step& step : steps) {
            ++index;
            const Reply reply = post(std::string("host/") + step.action, "", "");
            EXPECT_EQ(reply.status, 200u) << index << " " << step.action << ": " << reply.body;
            if (!step.announces) continue;
            // An announcement a step too early would be read here in its place and leave one
            // over at the end.
            const auto event = co_await next_event(socket);
            if (!event) {
                ADD_FAILURE() << "no event after step " << index << " " << step.action;
                co_return;
            }
            EXPECT_EQ(event->name, "pencere-geri-geldi") << index;
            EXPECT_EQ(boost::json::serialize(event->payload), R"({"seste":false})") << index;
        }

        const Reply exit = post("host/tray-exit", "", "");
        EXPECT_EQ(exit.status, 200u) << exit.body;
        EXPECT_EQ(host_->wait_for(kLimit), std::optional<int>(0));
        host_.reset();
        // The host has gone: whatever is left on the socket is an announcement too many.
        const auto extra = co_await next_event(socket);
        EXPECT_FALSE(extra.has_value()) << extra->name;
    }());
}

}  // namespace
}  // namespace pelmaris::webhost
