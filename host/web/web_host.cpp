#include "host/web/web_host.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/serialize.hpp>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/app/core_app.h"
#include "core/app/image_session.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/runtime.h"
#include "core/platform/termination_signals.h"
#include "core/server/image_scheme.h"
#include "core/shell/command_table.h"
#include "core/shell/dispatcher.h"
#include "core/shell/guards.h"
#include "core/shell/page_outbox.h"
#include "core/shell/state_channel.h"
#include "core/shell/window_events.h"
#include "host/web/web_desktop.h"

namespace pelmaris::webhost {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using asio::ip::tcp;
using namespace std::chrono_literals;

// The path is a macro, fixed when the program is built.
std::filesystem::path default_assets_directory() {
    return PELMARIS_DEFAULT_ASSETS;
}

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Raw uploads (avatars, banners) go through ipc, so a request may be large.
constexpr std::size_t kRequestBodyLimit = 64 * 1024 * 1024;
// Limits what a page may send in one message, not the packets sent to it. A larger message fails
// the read and so ends the socket.
constexpr std::size_t kWebSocketMessageLimit = 1024 * 1024;
// Renewed before each request is read and before each response is written, so the time a command
// takes to answer does not count. WebSockets have it switched off.
constexpr auto kIdleLimit = 120s;

// Gives 48 hex digits for 24 random bytes. Failure throws out of the WebHost constructor, because
// the token is part of each address and must not be a predictable one.
std::string random_token() {
    std::array<unsigned char, 24> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("no randomness for the web host token");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        // The high half comes first: byte 0xaf gives "af".
        token.push_back(kHex[byte >> 4]);
        token.push_back(kHex[byte & 0x0f]);
    }
    return token;
}

// Changes ASCII letters only and ignores the locale, so the bytes of UTF-8 text pass through as
// they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The media type of a Content-Type value, lower-case, without parameters.
std::string media_type(std::string_view value) {
    // Without a ';' find gives npos and the whole value stays. "Application/JSON ; charset=utf-8"
    // is cut to "Application/JSON ", then trimmed and lowered to "application/json".
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    return lower(value);
}

// Quotes are escaped as well, because serve_asset puts the result inside a quoted attribute.
// Working character by character keeps the '&' of an escape just written from being escaped again.
std::string html_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string asset_content_type(const std::filesystem::path& path) {
    static const std::map<std::string, std::string, std::less<>> kTypes = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".wasm", "application/wasm"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},
        {".wav", "audio/wav"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // Only the last extension counts, in either case: "app.js.map" is looked up as ".map" and
    // "LOGO.PNG" as ".png". Responses carry nosniff, so a browser does not guess a better type for
    // a file that falls back to octet-stream; a new kind of asset needs its own row.
    const auto found = kTypes.find(lower(path.extension().string()));
    return found == kTypes.end() ? "application/octet-stream" : found->second;
}

// A relative asset path made only of ordinary segments.
bool is_safe_asset_path(std::string_view path) {
    std::size_t start = 0;
    // The "<=" gives the end of the path a turn too. For "a/" the second round starts at 2, the
    // size, finds an empty segment and refuses; for "a" the next start is 2, past the size of 1,
    // and the loop ends. An empty path is refused in the first round.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        for (const char c : segment) {
            // The request target is not percent-decoded on its way here, so an escaped name such
            // as "%2e%2e" is refused instead of being looked up literally. The cast keeps bytes
            // above 0x7f, as in UTF-8 names, from counting as negative and thus as control
            // characters.
            if (c == '\\' || c == '%' || c == '\0' || static_cast<unsigned char>(c) < 0x20)
                return false;
        }
        start = end + 1;
    }
    return true;
}

// A directory or an unreadable file gives nullopt, which serve_asset answers with 404. An empty
// file gives an empty string and is served as a normal answer.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Leaves keep-alive and the content length unset: whoever writes the response must set the first
// and call prepare_payload once the body is final. Callers may replace the no-store default, as
// serve_asset does.
Response text_response(const Request& request, http::status status, std::string text,
                       std::string content_type = "text/plain; charset=utf-8") {
    Response response(status, request.version());
    response.set(http::field::content_type, content_type);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = std::move(text);
    return response;
}

// Waits on a connection's strand for an answer given on any thread.
template <class T>
class AnswerSlot : public std::enable_shared_from_this<AnswerSlot<T>> {
  public:
    // The timer is set to the end of time and never runs out by itself. It is only something to
    // wait on that put can cancel.
    explicit AnswerSlot(asio::any_io_executor executor)
        : executor_(executor), timer_(executor, asio::steady_timer::time_point::max()) {}

    // Any thread; only the first value counts.
    void put(T value) {
        {
            std::lock_guard lock(mutex_);
            if (value_) return;
            value_ = std::move(value);
        }
        // A timer must not be used from two threads at once, so the cancel is posted to the slot's
        // executor. That also closes the gap in take: if the value arrives after take has looked
        // but before it waits, the cancel runs only after the wait has begun, and ends it.
        asio::post(executor_, [self = this->shared_from_this()] { self->timer_.cancel(); });
    }

    // Call on the slot's executor (the slot lives in a shared_ptr).
    asio::awaitable<T> take() {
        // A wake-up is only a hint; the stored value decides. The value is moved out, so a slot
        // serves one take. Nothing limits the wait, so whoever holds the other end has to call
        // put.
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (value_) co_return std::move(*value_);
            }
            // as_tuple turns the cancelled wait into a returned error code; otherwise each normal
            // wake-up would throw.
            co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }

  private:
    asio::any_io_executor executor_;
    asio::steady_timer timer_;
    std::mutex mutex_;
    std::optional<T> value_;
};

// Snapshots are large and repetitive: compressed, they arrive in a fraction of the reads, each
// of which costs the page's main thread a task. The fastest level keeps the host's cost per
// snapshot small; small packets go as they are.
websocket::permessage_deflate compression() {
    websocket::permessage_deflate options;
    // Allows the extension but does not force it: a page that does not offer it in the handshake
    // gets uncompressed messages.
    options.server_enable = true;
    options.compLevel = 1;
    options.msg_size_threshold = 1024;
    return options;
}

// One WebSocket to a page: a channel (binary packets) or the event stream (text messages).
// Writes are queued on the connection's strand, one at a time, in the order sent; those sent
// before the handshake is answered wait for it.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
  public:
    explicit WebSocketSession(beast::tcp_stream stream) : socket_(std::move(stream)) {
        // The limit and the compression are set before accept runs, since the handshake answer is
        // where compression is agreed.
        socket_.read_message_max(kWebSocketMessageLimit);
        socket_.set_option(compression());
        // A packet's last frames go out at once instead of waiting for the page's
        // acknowledgement of the frames before them.
        beast::error_code ignored;
        beast::get_lowest_layer(socket_).socket().set_option(tcp::no_delay(true), ignored);
    }

    // Any thread. False once the page side is gone.
    bool send(std::string bytes, bool text) {
        // True means the bytes were queued, not that they arrived. A write that fails later shows
        // up as false on a following call.
        if (closed_.load()) return false;
        // The queue has no lock, so it is touched only by work on the strand. The captured self
        // keeps the session alive until that work has run.
        asio::post(socket_.get_executor(),
                   [self = shared_from_this(), bytes = std::move(bytes), text]() mutable {
                       self->queue_.emplace_back(std::move(bytes), text);
                       self->start_writing();
                   });
        return true;
    }

    bool closed() const { return closed_.load(); }

    // Answers the handshake; false (and closed) when it failed. On the connection's strand.
    asio::awaitable<bool> accept(const Request& request) {
        // The HTTP parser has already read the upgrade request from the socket, so it is handed
        // over here instead of being read again.
        auto [error] = co_await socket_.async_accept(request, asio::as_tuple(asio::use_awaitable));
        if (error) {
            closed_.store(true);
            co_return false;
        }
        // Until this flag is set start_writing returns at once, and packets sent early pile up in
        // the queue. The call after it starts them off.
        open_ = true;
        start_writing();
        co_return true;
    }

    // Reads what the page sends until the socket closes; each message is only a sign, told to
    // `on_message`.
    asio::awaitable<void> read_until_closed(std::function<void()> on_message) {
        beast::flat_buffer buffer;
        for (;;) {
            auto [error, size] =
                co_await socket_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (error) {
                // Too large or malformed input (compressed or not) ends the socket; say why.
                if (error != websocket::error::closed && error != asio::error::eof &&
                    error != asio::error::operation_aborted)
                    base::log_linef("[webhost] soket kapandi: {}", error.message());
                break;
            }
            // Without this the buffer would keep each message and grow for as long as the socket
            // lives.
            buffer.consume(size);
            if (on_message) on_message();
        }
        // From here on send gives false, and a running write loop stops before its next message.
        closed_.store(true);
    }

  private:
    // On the strand.
    void start_writing() {
        // A WebSocket stream allows one write at a time, so a second loop must not start. An item
        // queued while a loop runs is picked up by that loop.
        if (!open_ || writing_ || queue_.empty()) return;
        // Set here and not inside the loop, so the loop counts as running from the moment it is
        // spawned.
        writing_ = true;
        asio::co_spawn(socket_.get_executor(), write_loop(), asio::detached);
    }

    asio::awaitable<void> write_loop() {
        // The loop is detached, so this pointer is what keeps the session and its queue alive
        // during a write.
        auto self = shared_from_this();
        while (!queue_.empty() && !closed_.load()) {
            // The references stay valid while new items are added, because a deque does not move
            // its elements when it grows at the back. The item must stay in the queue until the
            // write is done, as the buffer points into it.
            auto& [bytes, text] = queue_.front();
            socket_.text(text);
            auto [error, written] = co_await socket_.async_write(
                asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
            (void)written;
            if (error) {
                closed_.store(true);
                break;
            }
            queue_.pop_front();
        }
        // After an error or a close the rest can no longer be delivered and is dropped. An item
        // posted later starts a new loop, which sees closed_ and clears it as well.
        queue_.clear();
        writing_ = false;
    }

    websocket::stream<beast::tcp_stream> socket_;
    // Touched only on the strand.
    std::deque<std::pair<std::string, bool>> queue_;
    bool open_ = false;
    bool writing_ = false;
    std::atomic<bool> closed_{false};
};

// How the page at the other end of a channel socket takes snapshots: as changes when its address
// asks for them (`?snapshots=changes`), else whole, as a tool that knows only whole ones reads
// them.
shell::SnapshotForm snapshot_form(std::string_view target) {
    // Looks for an exact, undecoded parameter. For "channel/7?x=1&snapshots=changes" the first
    // round compares "x=1" and cuts it off with its '&', and the second one matches and gives
    // Changes. A value such as "changes2" does not match and leaves Whole.
    const auto query_at = target.find('?');
    if (query_at == std::string_view::npos) return shell::SnapshotForm::Whole;
    std::string_view query = target.substr(query_at + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const auto end = query.find('&');
        if (query.substr(0, end) == "snapshots=changes") return shell::SnapshotForm::Changes;
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return shell::SnapshotForm::Whole;
}

// A channel's socket: the page answers every packet with a message of its own once it took it,
// and only then gets the next one (see PageOutbox), so snapshots that a newer one overtook while
// the page was busy are never written.
class WebChannel final : public host::Channel {
  public:
    // The channel refers weakly to its session, so code that still holds a channel does not keep a
    // closed socket alive. The outbox's callback copies session_, which therefore has to be
    // declared before outbox_.
    WebChannel(std::uint64_t id, const std::shared_ptr<WebSocketSession>& session,
               shell::SnapshotForm form)
        : id_(id),
          session_(session),
          outbox_(
              [weak = session_](host::Bytes bytes) {
                  if (auto carrier = weak.lock()) carrier->send(std::move(bytes), false);
              },
              form) {}
    bool send(host::Bytes bytes) override {
        auto session = session_.lock();
        // A dead socket is reported before the outbox is touched, so the caller learns that the
        // packet went nowhere.
        if (!session || session->closed()) return false;
        outbox_.send(std::move(bytes));
        return true;
    }
    bool send_state(const std::function<std::optional<host::StatePacket>()>& build) override {
        auto session = session_.lock();
        if (!session || session->closed()) return false;
        outbox_.send_state(build);
        return true;
    }
    std::uint64_t id() const override { return id_; }
    // Tells whether the entry under an id still belongs to a given socket, since a newer one may
    // have replaced it. Only the address is compared.
    bool carried_by(const WebSocketSession* session) const {
        return session_.lock().get() == session;
    }
    void taken() { outbox_.taken(); }
    void close() { outbox_.close(); }

  private:
    const std::uint64_t id_;
    std::weak_ptr<WebSocketSession> session_;
    shell::PageOutbox outbox_;
};

}  // namespace

// Members fall into groups by who may touch them: the desktop ones belong to the main thread, the
// two socket collections to `mutex`, and the stop flags with the exit code to `stop_mutex`. The
// strings origin and csp are written in start before the network threads exist and only read after
// that, so they need no lock.
struct WebHost::Impl {
    explicit Impl(WebHost& owner, WebHostOptions options_in)
        : host(owner), options(std::move(options_in)), token(random_token()) {}

    WebHost& host;
    WebHostOptions options;
    const std::string token;
    std::string origin;  // http://127.0.0.1:<port>
    std::string csp;

    // The main thread: main-thread commands, host controls, setup.
    asio::io_context main_context;
    // Keeps main_context.run() from returning whenever the queue is empty, which would end the
    // main thread early.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> main_work;
    std::thread main_thread;

    // The HTTP and WebSocket server.
    asio::io_context net_context;
    // The acceptor and the signal descriptor are declared after net_context, so they are destroyed
    // before it, as Asio requires of its I/O objects.
    std::optional<tcp::acceptor> acceptor;
    std::vector<std::thread> net_threads;
    std::unique_ptr<platform::TerminationSignalPipe> signals;
    std::optional<asio::posix::stream_descriptor> signal_pipe;

    std::unique_ptr<app::CoreApp> app;
    std::shared_ptr<const server::ImageSchemeContext> images;

    // The desktop the test controls drive; touched on the main thread only.
    std::unique_ptr<WebWindow> window;
    WebTray tray;
    std::unique_ptr<WebExit> exit_port;

    std::mutex mutex;
    // Holds one entry per id, the newest socket's. A channel is entered before its handshake is
    // answered and removed when its socket ends.
    std::map<std::uint64_t, std::shared_ptr<WebChannel>> channels;
    std::set<std::shared_ptr<WebSocketSession>> event_sockets;

    std::mutex stop_mutex;
    std::condition_variable stop_changed;
    bool stop_requested = false;
    bool stopped = false;
    int exit_code = 0;

    void request_stop(int code = 0) {
        std::lock_guard lock(stop_mutex);
        // The first request decides the code: after an exit with 3, a signal that asks for 0 still
        // leaves 3.
        if (!stop_requested) exit_code = code;
        stop_requested = true;
        stop_changed.notify_all();
    }

    // Runs on the main thread; the answer comes once it has run.
    asio::awaitable<void> on_main(std::function<void()> work);

    std::string prefix() const { return "/" + token + "/"; }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve_connection(tcp::socket socket);
    asio::awaitable<Response> handle(const Request& request, std::string_view rest);
    asio::awaitable<void> open_web_socket(beast::tcp_stream stream, Request request,
                                          std::string_view rest);
    asio::awaitable<Response> call_command(const Request& request, std::string command);
    asio::awaitable<Response> serve_image(const Request& request, std::string_view rest);
    asio::awaitable<Response> host_action(const Request& request, std::string_view action);
    Response serve_asset(const Request& request, std::string_view rest);
};

asio::awaitable<void> WebHost::Impl::accept_loop() {
    for (;;) {
        // Two threads run net_context, so each connection gets a strand that keeps its handlers
        // from running at the same time. The coroutine, its timers and its WebSocket inherit that
        // executor.
        auto [error, socket] = co_await acceptor->async_accept(asio::make_strand(net_context),
                                                               asio::as_tuple(asio::use_awaitable));
        // Cancellation or a closed acceptor ends the loop; another error concerns a single
        // connection attempt, and the loop goes on to the next.
        if (error == asio::error::operation_aborted || !acceptor->is_open()) co_return;
        if (error) continue;
        auto executor = socket.get_executor();
        asio::co_spawn(
            executor, serve_connection(std::move(socket)), [](std::exception_ptr failure) {
                // An exception that leaves a connection's coroutine arrives here and is logged, so
                // it ends that connection and not the network thread. A null pointer means a
                // normal end.
                if (!failure) return;
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    base::log_linef("[webhost] baglanti beklenmedik sekilde bitti: {}", e.what());
                }
            });
    }
}

asio::awaitable<void> WebHost::Impl::serve_connection(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // Lives outside the loop because a read may already take in the start of the next request,
    // which the following round must find here.
    beast::flat_buffer buffer;
    for (;;) {
        // A parser handles one message, so each request needs a new one.
        http::request_parser<http::string_body> parser;
        parser.body_limit(kRequestBodyLimit);
        stream.expires_after(kIdleLimit);
        auto [read_error, read] =
            co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        (void)read;
        // Covers a peer that closed, the idle limit, a body over the limit and malformed input;
        // the connection ends without an answer.
        if (read_error) co_return;
        Request request = parser.release();

        const std::string target(request.target());
        std::optional<Response> refusal;
        if (!target.starts_with(prefix())) {
            refusal = text_response(request, http::status::not_found, "bulunamadi");
        } else if (const auto found = request.find(http::field::origin);
                   found != request.end() && found->value() != origin) {
            refusal = text_response(request, http::status::forbidden, "yabanci kaynak");
        }
        // The prefix is 50 characters: the 48 of the token and two slashes. For a shorter target
        // such as "/x" the minimum keeps substr from throwing and gives an empty rest. The view
        // points into target, which must live until the tray-exit check below.
        const std::string_view rest =
            std::string_view(target).substr(std::min(target.size(), prefix().size()));

        if (!refusal && websocket::is_upgrade(request)) {
            // A channel may stay quiet for longer than the idle limit, so the stream's own timeout
            // has to be off before the WebSocket takes it over.
            stream.expires_never();
            co_await open_web_socket(std::move(stream), std::move(request), rest);
            // The stream has been moved away, so this loop cannot read from it again.
            co_return;
        }
        // Not a conditional expression: g++ 12 mishandles co_await inside one.
        Response response;
        if (refusal) {
            response = std::move(*refusal);
        } else {
            response = co_await handle(request, rest);
        }
        response.keep_alive(request.keep_alive());
        // Sets the content length from the body, so it must come after the last change to the
        // body.
        response.prepare_payload();
        stream.expires_after(kIdleLimit);
        auto [write_error, written] =
            co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
        (void)written;
        // Stands before the check for a closing connection, so the exit also starts when the
        // caller asked not to keep the connection open. Only an accepted POST triggers it; a GET
        // was answered with 405.
        if (!refusal && response.result() == http::status::ok &&
            request.method() == http::verb::post &&
            rest.substr(0, rest.find_first_of("?#")) == "host/tray-exit") {
            asio::post(main_context, [this] {
                if (app) app->desktop().on_tray_menu_event("cik");
            });
        }
        if (write_error || !response.keep_alive()) break;
    }
    // Tells the peer that nothing more follows. It may be gone already, so an error does not
    // matter.
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> WebHost::Impl::open_web_socket(beast::tcp_stream stream, Request request,
                                                     std::string_view rest) {
    std::optional<std::uint64_t> channel_id;
    const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    const bool events = path == "events";
    if (path.starts_with("channel/")) {
        // 8 is the length of "channel/". The whole rest must be a number: "12a" stops the parse at
        // 'a', an empty rest fails the first test, and a value too large for 64 bits sets ec, so
        // each of these gives 404.
        const auto digits = path.substr(8);
        std::uint64_t id = 0;
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        if (!digits.empty() && parsed.ec == std::errc() &&
            parsed.ptr == digits.data() + digits.size())
            channel_id = id;
    }
    if (!events && !channel_id) {
        Response response = text_response(request, http::status::not_found, "bulunamadi");
        // This coroutine owns the stream and reads no further request from it, so the answer must
        // not promise an open connection.
        response.keep_alive(false);
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
        co_return;
    }

    auto session = std::make_shared<WebSocketSession>(std::move(stream));
    // Known before the handshake is answered: the page names a channel in a command as soon
    // as it sees the socket open, which may come before this coroutine runs on.
    std::shared_ptr<WebChannel> channel;
    {
        std::lock_guard lock(mutex);
        if (events) {
            event_sockets.insert(session);
        } else {
            channel = std::make_shared<WebChannel>(*channel_id, session, snapshot_form(rest));
            // Replaces an older socket's entry for the same id. That socket stays open, but
            // commands that name the id now reach the new one.
            channels[*channel_id] = channel;
        }
    }
    // Stays empty for the event stream, whose incoming messages are read and dropped. On a channel
    // each message counts as one packet taken.
    std::function<void()> on_taken;
    if (channel)
        on_taken = [weak = std::weak_ptr<WebChannel>(channel)] {
            if (auto taker = weak.lock()) taker->taken();
        };
    // A failed handshake skips the reading but not the cleanup below, which has to undo the entry
    // made above.
    if (co_await session->accept(request)) co_await session->read_until_closed(std::move(on_taken));
    // A command may still hold the channel after its socket is gone, so the outbox is closed here
    // and not left to the destructor.
    if (channel) channel->close();
    std::lock_guard lock(mutex);
    if (events) {
        event_sockets.erase(session);
    } else if (auto found = channels.find(*channel_id); found != channels.end()) {
        // A newer socket may have taken the id over; only this socket's entry goes.
        if (found->second->carried_by(session.get())) channels.erase(found);
    }
}

asio::awaitable<Response> WebHost::Impl::handle(const Request& request, std::string_view rest) {
    // The query plays no part in choosing a handler or an asset: "app.js?v=2" serves "app.js".
    const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    const bool get = request.method() == http::verb::get || request.method() == http::verb::head;
    const bool post = request.method() == http::verb::post;
    if (path.starts_with("ipc/")) {
        if (!post)
            co_return text_response(request, http::status::method_not_allowed, "POST bekleniyor");
        co_return co_await call_command(request, std::string(path.substr(4)));
    }
    if (path.starts_with("host/")) {
        if (!post)
            co_return text_response(request, http::status::method_not_allowed, "POST bekleniyor");
        co_return co_await host_action(request, path.substr(5));
    }
    if (path.starts_with("virazav/")) {
        if (!get)
            co_return text_response(request, http::status::method_not_allowed, "GET bekleniyor");
        // Cuts 7 characters, not 8, and uses rest instead of path, so the leading slash and the
        // query are kept: "virazav/a?s=1" becomes "/a?s=1".
        co_return co_await serve_image(request, rest.substr(7));
    }
    if (!get) co_return text_response(request, http::status::method_not_allowed, "GET bekleniyor");
    co_return serve_asset(request, path);
}

asio::awaitable<Response> WebHost::Impl::call_command(const Request& request, std::string command) {
    // Looked up before the body is read as arguments, so an unknown name gives 404 whatever its
    // body holds.
    if (!shell::find_command(command)) {
        co_return text_response(request, http::status::not_found,
                                shell::unknown_command_text(command), "text/plain");
    }
    host::Call call;
    call.command = command;
    const auto type_field = request.find(http::field::content_type);
    const std::string type =
        type_field == request.end() ? std::string() : media_type(type_field->value());
    if (type == "application/octet-stream") {
        // A raw body goes to the command byte for byte. What else the command needs to know can
        // travel in the headers copied below.
        call.body = host::RawBody{request.body()};
    } else if (type == "application/json" || (type.empty() && request.body().empty())) {
        // Arguments are optional: an empty body, with the JSON type or with no type at all, gives
        // an empty set. A body without a type is refused, and so is JSON that is not an object,
        // since arguments are found by name.
        host::NamedArguments arguments;
        if (!request.body().empty()) {
            auto parsed = base::parse_json(request.body());
            if (!parsed || !parsed->is_object()) {
                co_return text_response(request, http::status::bad_request,
                                        "komut argumanlari bir JSON nesnesi olmali");
            }
            arguments.values = std::move(parsed->as_object());
        }
        call.body = std::move(arguments);
    } else {
        co_return text_response(request, http::status::bad_request,
                                fmt::format("desteklenmeyen govde turu: {}", type));
    }
    for (const auto& field : request) {
        // Names are lowered so that a command can look them up in one spelling. If a field is
        // repeated, the last value wins.
        call.headers[lower(field.name_string())] = std::string(field.value());
    }

    // The slot is bound to this connection's strand, and the resolver shares its ownership, so an
    // answer given on another thread or after this coroutine has ended still has a place to go.
    auto slot = std::make_shared<AnswerSlot<host::Answer>>(co_await asio::this_coro::executor);
    call.resolver = std::make_shared<host::Resolver>(
        [slot](host::Answer answer) { slot->put(std::move(answer)); });
    // Main-thread commands run inside dispatch_command, so every dispatch happens there.
    asio::post(main_context, [this, call = std::move(call)]() mutable {
        if (app) app->dispatch_command(std::move(call));
    });
    // Suspends only this coroutine; the network thread goes on serving other connections
    // meanwhile.
    const host::Answer answer = co_await slot->take();

    if (const auto* raw = std::get_if<host::RawReply>(&answer)) {
        co_return text_response(request, http::status::ok, raw->bytes, "application/octet-stream");
    }
    if (const auto* value = std::get_if<host::JsonReply>(&answer)) {
        co_return text_response(request, http::status::ok, json::serialize(value->value),
                                "application/json");
    }
    // A rejected command becomes status 400 with the rejection's text as the body, so the page can
    // tell it from a result by the status alone.
    co_return text_response(request, http::status::bad_request,
                            std::get<host::Rejection>(answer).text);
}

asio::awaitable<Response> WebHost::Impl::serve_image(const Request& request,
                                                     std::string_view rest) {
    auto slot =
        std::make_shared<AnswerSlot<server::ImageResponse>>(co_await asio::this_coro::executor);
    // The work is given to the core's own executor, and the slot brings the answer back to this
    // strand. No main-thread step is involved.
    server::handle_image_scheme(
        app->runtime().executor(), images, rest,
        [slot](server::ImageResponse answer) { slot->put(std::move(answer)); });
    server::ImageResponse image = co_await slot->take();
    // Status and headers are taken from the core's answer as they are, so the no-store and nosniff
    // defaults of text_response are not added here.
    Response response(static_cast<http::status>(image.status), request.version());
    for (const auto& [name, value] : image.headers) response.set(name, value);
    response.body() = std::move(image.body);
    co_return response;
}

asio::awaitable<void> WebHost::Impl::on_main(std::function<void()> work) {
    auto done = std::make_shared<AnswerSlot<bool>>(co_await asio::this_coro::executor);
    asio::post(main_context, [this, work = std::move(work), done] {
        // The slot is filled even when the work is skipped, as the caller would otherwise wait
        // without end.
        if (app) work();
        done->put(true);
    });
    co_await done->take();
}

// The controls do what the real window and tray would make the desktop logic do.
asio::awaitable<Response> WebHost::Impl::host_action(const Request& request,
                                                     std::string_view action) {
    if (action == "focus") {
        auto parsed = base::parse_json(request.body());
        const json::value* focused =
            parsed && parsed->is_object() ? parsed->as_object().if_contains("focused") : nullptr;
        // The value must be a JSON boolean: {"focused": 1} is refused, as are a missing key and a
        // body that does not parse.
        if (!focused || !focused->is_bool()) {
            co_return text_response(request, http::status::bad_request,
                                    "odak istegi {\"focused\": bool} olmali");
        }
        const bool is_focused = focused->as_bool();
        co_await on_main([this, is_focused] {
            // The window's flag is set first, so the desktop logic finds it up to date when it
            // hears of the change. note_focus does not call the window's callback, which would
            // report the same change twice.
            window->note_focus(is_focused);
            app->desktop().on_focus_changed(is_focused);
        });
    } else if (action == "close") {
        co_await on_main([this] { app->desktop().on_close_requested(); });
    } else if (action == "minimize") {
        // The loss of focus is posted as a further task by the window's callback, so the answer to
        // this request may be sent before the desktop logic has heard of it.
        co_await on_main([this] { window->minimize(); });
    } else if (action == "restore") {
        // As a second start of the program does.
        co_await on_main([this] { app->desktop().restore_main_window(); });
    } else if (action == "tray-open") {
        co_await on_main([this] { app->desktop().on_tray_menu_event("ac"); });
    } else if (action == "tray-exit") {
        // Started by serve_connection once this answer is written: the caller hears it before
        // the host ends.
    } else {
        co_return text_response(request, http::status::not_found, "bilinmeyen denetim");
    }
    co_return text_response(request, http::status::ok, "");
}

Response WebHost::Impl::serve_asset(const Request& request, std::string_view path) {
    // The bare address with the token and nothing after it serves the page itself.
    const std::string relative = path.empty() ? std::string("index.html") : std::string(path);
    if (!is_safe_asset_path(relative)) {
        return text_response(request, http::status::not_found, "bulunamadi");
    }
    const std::filesystem::path file = options.assets_directory / relative;
    auto bytes = read_whole_file(file);
    if (!bytes) return text_response(request, http::status::not_found, "bulunamadi");
    if (relative == "index.html") {
        // The page learns here that it runs under this host, and which server to use.
        std::string marks = "<meta name=\"pelmaris-webhost\" content=\"1\">";
        if (!options.server_url.empty()) {
            marks += fmt::format("<meta name=\"pelmaris-sunucu\" content=\"{}\">",
                                 html_escape(options.server_url));
        }
        // 6 is the length of "<head>", so the marks land right behind it and are there before any
        // script further down runs. If that exact tag is missing they go to the very start.
        const auto head = bytes->find("<head>");
        bytes->insert(head == std::string::npos ? 0 : head + 6, marks);
    }
    Response response =
        text_response(request, http::status::ok, std::move(*bytes), asset_content_type(file));
    // Replaces no-store: the browser may keep an asset but has to ask again before it uses it.
    response.set(http::field::cache_control, "no-cache");
    response.set("Content-Security-Policy", csp);
    return response;
}

WebHost::WebHost(WebHostOptions options)
    : impl_(std::make_unique<Impl>(*this, std::move(options))) {}

// Ends and joins the threads even after a failed start; destroying a thread that is still joinable
// would terminate the program.
WebHost::~WebHost() {
    stop();
}

base::Result<void, std::string> WebHost::start() {
    Impl& s = *impl_;
    // The guard comes before the thread, because run returns at once when a context has no work.
    s.main_work.emplace(s.main_context.get_executor());
    s.main_thread = std::thread([&s] { s.main_context.run(); });

    app::CoreAppOptions core_options;
    core_options.data_directory = s.options.data_directory;
    core_options.token_key = s.options.token_key;
    core_options.worker_threads = s.options.worker_threads;
    s.app = std::make_unique<app::CoreApp>(*this, std::move(core_options));

    std::promise<base::Result<void, app::SetupFailure>> setup_done;
    // Setup runs on the main thread while start blocks on the result. The references captured here
    // stay valid for that reason, and start must not itself be called on that thread, or it would
    // wait for itself.
    asio::post(s.main_context, [&] { setup_done.set_value(s.app->setup()); });
    auto setup = setup_done.get_future().get();
    // Leaves the main thread running; stop or the destructor ends it.
    if (!setup) return base::err(std::move(setup).error().text);

    s.images = app::make_image_scheme_context(*s.app);

    // The window and tray the controls drive, attached on the main thread as the desktop
    // program attaches its own.
    std::promise<void> attached;
    asio::post(s.main_context, [&] {
        s.window = std::make_unique<WebWindow>([&s](bool focused) {
            // Reported later, as a window system's activation event would be.
            asio::post(s.main_context, [&s, focused] {
                if (s.app) s.app->desktop().on_focus_changed(focused);
            });
        });
        // Exiting only records the request and wakes wait. It must not call stop directly, since
        // stop joins the main thread and an exit may come from there.
        s.exit_port = std::make_unique<WebExit>([&s](int code) { s.request_stop(code); });
        s.app->desktop().attach({s.window.get(), &s.tray, nullptr, s.exit_port.get(), nullptr});
        attached.set_value();
    });
    // Waits until the desktop is attached, so no request can reach it without its window.
    attached.get_future().get();

    beast::error_code error;
    s.acceptor.emplace(s.net_context);
    // Port 0 lets the system choose a free port, which is why the real one is read back below.
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), s.options.port);
    s.acceptor->open(endpoint.protocol(), error);
    // Lets a restarted host bind a fixed port while connections of the last run are still winding
    // down.
    if (!error) s.acceptor->set_option(asio::socket_base::reuse_address(true), error);
    if (!error) s.acceptor->bind(endpoint, error);
    if (!error) s.acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error) return base::err(fmt::format("web sunucusu dinleyemedi: {}", error.message()));
    const auto port = s.acceptor->local_endpoint().port();
    // Has no slash at the end, as it is compared with the Origin field, which has none.
    s.origin = fmt::format("http://127.0.0.1:{}", port);
    // Built only now because the WebSocket source needs the port actually in use.
    s.csp = fmt::format(
        "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
        "img-src 'self' data: blob: https://cdn.discordapp.com; style-src 'self' 'unsafe-inline'; "
        "connect-src 'self' ws://127.0.0.1:{} stun: turn: turns:",
        port);

    // Spawned before the threads start, so run finds work and does not return at once.
    asio::co_spawn(s.net_context, s.accept_loop(), asio::detached);
    for (int i = 0; i < 2; ++i) s.net_threads.emplace_back([&s] { s.net_context.run(); });
    return {};
}

// Meaningful only after start has succeeded; until then the origin is empty.
std::string WebHost::url() const {
    return fmt::format("{}/{}/", impl_->origin, impl_->token);
}

void WebHost::stop_on_signals() {
    Impl& s = *impl_;
    // The stop ends the core; one that hangs this long is ended by the signal.
    constexpr std::chrono::seconds kStopBound{10};
    auto installed = platform::TerminationSignalPipe::install(kStopBound);
    if (!installed) {
        base::log_linef("[core] sonlandirma sinyalleri dinlenemiyor: {}", installed.error());
        return;
    }
    // Kept in Impl so that the pipe lives as long as the descriptor that watches it.
    s.signals = std::move(installed.value());
    // A copy of the read end: the descriptor object closes what it holds.
    const int read_end = ::fcntl(s.signals->read_end(), F_DUPFD_CLOEXEC, 0);
    if (read_end < 0) {
        base::log_linef("[core] sonlandirma sinyalleri dinlenemiyor: {}", std::strerror(errno));
        s.signals.reset();
        return;
    }
    s.signal_pipe.emplace(s.net_context, read_end);
    // Waits once and reads nothing: the pipe becoming readable is the whole message. The stop is
    // requested with the default code, so a run ended by a signal gives 0 unless an exit code came
    // first.
    s.signal_pipe->async_wait(asio::posix::descriptor_base::wait_read,
                              [&s](const beast::error_code& error) {
                                  if (!error) s.request_stop();
                              });
}

int WebHost::wait() {
    std::unique_lock lock(impl_->stop_mutex);
    // The condition is tested before sleeping, so a stop requested earlier, even during start,
    // returns at once. stop sets the same flag and wakes a waiter too.
    impl_->stop_changed.wait(lock, [&] { return impl_->stop_requested; });
    return impl_->exit_code;
}

// Gives nullopt when the time runs out, which leaves the host running, so the caller may wait
// again.
std::optional<int> WebHost::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->stop_mutex);
    if (!impl_->stop_changed.wait_for(lock, limit, [&] { return impl_->stop_requested; }))
        return std::nullopt;
    return impl_->exit_code;
}

void WebHost::stop() {
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.stop_mutex);
        // A second call, such as the destructor's after an explicit stop, returns at once. It does
        // not wait for a first call still at work on another thread.
        if (s.stopped) return;
        s.stopped = true;
        s.stop_requested = true;
        s.stop_changed.notify_all();
    }
    // The core first, so no task reaches a socket that is going away.
    if (s.app) s.app->shutdown();
    s.main_work.reset();
    // Tasks still queued on the main thread are dropped. The join below means that stop must not
    // be called on the main thread or, for the same reason, on a network thread.
    s.main_context.stop();
    if (s.main_thread.joinable()) s.main_thread.join();
    s.net_context.stop();
    for (auto& thread : s.net_threads) thread.join();
    s.net_threads.clear();
    {
        std::lock_guard lock(s.mutex);
        // The network threads have ended, so the coroutines will not remove their own entries;
        // this releases them.
        s.channels.clear();
        s.event_sockets.clear();
    }
    // Comes last because tasks on both contexts use the core. It must also go before the window
    // and the exit port, to which the desktop was given plain pointers; left to member order,
    // those would be destroyed first.
    s.app.reset();
}

// The caller shares ownership and may keep the channel past the end of its socket; sending on it
// then gives false. An unknown id gives null.
std::shared_ptr<host::Channel> WebHost::channel(std::uint64_t id) {
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->channels.find(id);
    if (found == impl_->channels.end()) return nullptr;
    return found->second;
}

void WebHost::emit(std::string_view event, const boost::json::value& payload) {
    json::object message;
    message["event"] = event;
    message["payload"] = payload;
    // Serialised once for all sockets and before the lock is taken, so the lock covers only the
    // queueing.
    const std::string text = json::serialize(message);
    std::lock_guard lock(impl_->mutex);
    // Queueing under the lock gives each page the events of concurrent calls in the same order. A
    // closed socket refuses the text, which is ignored here, since its own coroutine removes it.
    for (const auto& socket : impl_->event_sockets) socket->send(text, true);
}

// Returns without waiting; work runs in the order posted. What is posted after stop is not run.
void WebHost::post_to_main(std::function<void()> work) {
    asio::post(impl_->main_context, std::move(work));
}

}  // namespace pelmaris::webhost
