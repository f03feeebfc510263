#pragma once
// The desktop bridge's channels: packets reach the page as the answers to its requests, one
// request per packet, and the request for the next packet is how the page says it took the last
// one. Until then later packets wait in the channel's PageOutbox, so the host holds at most one
// packet per channel outside it. No Qt here: the scheme handler wraps its jobs in PacketRequest.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "host/bridge.h"

namespace pelmaris::qt {

// Why a request got no packet.
enum class PullRefusal {
    // The channel is unknown or closed: the page opens a new one with a new document.
    NoChannel,
    // A newer request of the page took this one's place.
    Replaced,
};

// One request of the page for a channel's next packet. Answered or refused at most once, on the
// window's thread; a request the page gave up ignores both.
class PacketRequest {
  public:
    virtual ~PacketRequest() = default;
    virtual void answer(host::Bytes packet) = 0;
    virtual void refuse(PullRefusal why) = 0;
};

// Where the channels do their work. `to_main` queues work on the window's thread, in order;
// `in_background` runs work on another thread (building a snapshot takes a few milliseconds that
// the window's thread, which also runs the web engine's browser side, is spared).
struct ChannelThreads {
    std::function<void(std::function<void()>)> to_main;
    std::function<void(std::function<void()>)> in_background;
};

class BridgeChannels {
  public:
    explicit BridgeChannels(ChannelThreads threads);

    // Any thread: the open channel with this id, none when there is none.
    std::shared_ptr<host::Channel> channel(std::uint64_t id);

    // The rest on the window's thread only.
    // A channel the page opens; one already open under the id closes.
    void open(std::uint64_t id);
    void close(std::uint64_t id);
    // A new document: the old page's channels are gone.
    void close_all();
    // The page asks for the channel's next packet, which also confirms the one before.
    void pull(std::uint64_t id, std::unique_ptr<PacketRequest> request);

  private:
    class Channel;
    ChannelThreads threads_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Channel>> channels_;
};

}  // namespace pelmaris::qt
