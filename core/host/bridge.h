#pragma once
// What the core needs of a host (the Qt desktop program, the loopback web host, tests):
// calls from the interface answered exactly once, byte channels to the interface, named
// events, and a queue onto the main thread.

#include <atomic>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/host/state_packet.h"

namespace pelmaris::host {

// Raw bytes travel as std::string: one encoded CorePacket, an image, an upload.
using Bytes = std::string;

struct RawReply {
    Bytes bytes;
};
struct JsonReply {
    boost::json::value value;
};
struct Rejection {
    std::string text;
};
using Answer = std::variant<RawReply, JsonReply, Rejection>;

// Answers one call. Thread-safe; only the first answer counts. A call dropped without an
// answer (a task that threw, a lost resolver) is rejected when the last owner lets go.
class Resolver {
  public:
    explicit Resolver(std::function<void(Answer)> deliver);
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // Each returns false when the call had been answered already.
    bool resolve_bytes(Bytes bytes);
    bool resolve_json(boost::json::value value);
    bool reject(std::string text);
    bool answered() const { return answered_.load(); }

  private:
    bool answer(Answer answer);

    std::function<void(Answer)> deliver_;
    std::atomic<bool> answered_{false};
};

// Request header names are lower-case.
using Headers = std::map<std::string, std::string>;

// The body of a call: named arguments or raw bytes.
struct NamedArguments {
    boost::json::object values;
};
struct RawBody {
    Bytes bytes;
};
using CallBody = std::variant<NamedArguments, RawBody>;

struct Call {
    std::string command;
    CallBody body;
    Headers headers;
    std::shared_ptr<Resolver> resolver;
};

// A channel the interface created; packets arrive there in the order sent.
class Channel {
  public:
    virtual ~Channel() = default;
    // False when the interface side is gone.
    virtual bool send(Bytes bytes) = 0;
    // A packet of which only the newest matters (a whole state), made by `build`; none when it
    // cannot be made. A channel that holds packets until the page takes them builds it only when
    // it goes; this one builds it at once.
    virtual bool send_state(const std::function<std::optional<StatePacket>()>& build) {
        auto packet = build();
        return !packet || send(whole_packet(std::move(*packet)));
    }
    virtual std::uint64_t id() const = 0;
};

class Host {
  public:
    virtual ~Host() = default;
    // The channel with this id that the interface opened, or null.
    virtual std::shared_ptr<Channel> channel(std::uint64_t id) = 0;
    // A framework event to the interface.
    virtual void emit(std::string_view event, const boost::json::value& payload) = 0;
    // Runs the work on the main thread, in order.
    virtual void post_to_main(std::function<void()> work) = 0;
};

}  // namespace pelmaris::host
