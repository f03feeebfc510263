#pragma once
// A small WebSocket client for the gateway tests: every step bounded in time on a private
// io_context, frames read as the gateway's JSON objects.

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pelmaris::testserver {

struct WsFrame {
    std::string op;
    std::optional<std::uint64_t> s;
    boost::json::value d;  // null when absent
    std::string text;
};

class WsClient {
  public:
    WsClient();
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // Opens "ws://host:port<target>" for the "http://host:port" base URL. Gives 101 when the
    // upgrade was accepted, else the HTTP status of the refusal (0 when no answer came).
    int connect(const std::string& base_url, const std::string& target,
                std::chrono::milliseconds limit = std::chrono::seconds(5));
    // The next text frame; nothing when the connection ended, failed or the time ran out
    // (error() tells which; a time-out closes the connection).
    std::optional<WsFrame> read(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Reads until a frame with this op arrives; the frames before it are dropped.
    std::optional<WsFrame> read_op(const std::string& op,
                                   std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool send_text(const std::string& text,
                   std::chrono::milliseconds limit = std::chrono::seconds(5));
    // {"d": d, "op": op}, as the client writes its frames.
    bool send(const std::string& op, const boost::json::value& d);

    // Why the last read gave nothing.
    boost::system::error_code error() const { return error_; }
    bool timed_out() const { return timed_out_; }
    // The close code the server sent (0 when none).
    int close_code() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    boost::system::error_code error_;
    bool timed_out_ = false;
};

}  // namespace pelmaris::testserver
