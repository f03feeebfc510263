#pragma once
// The desktop bridge's channels: packets reach the page as the answers to its requests, one
// request per packet, and the request for the next packet is how the page says it took the last
// one. Until then later packets wait in the channel's PageOutbox, so the host holds at most one
// packet per channel outside it. No Qt here: the scheme handler wraps its jobs in PacketRequest,
// the bridge object its calls.
//
// A request comes either as a call over the web channel, answered by a signal that carries the
// packet (a small one costs the page and the host far less this way than a request to the app
// scheme, whose answer goes through the web engine's network service), or as a request to the app
// scheme, which carries a packet of any size. A call refused a packet too large for it makes the
// page ask for that packet by request instead.
//
// An answer can be lost after the host gave it (the transfer fails in the page), so each request
// names how many packets of the channel the page received. One fewer than the host handed over
// means the last one never arrived: it goes again, or, for a snapshot, the newer snapshot next in
// line takes its place, whole. The page takes every snapshot after a channel's first as its
// changes against the one before (see core/shell/state_changes.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/host/bridge.h"

namespace pelmaris::qt {

// Why a request got no packet.
enum class PullRefusal {
    // The channel is unknown or closed: the page hears that it is gone and stops asking for it.
    NoChannel,
    // A newer request of the page took this one's place.
    Replaced,
    // The request's count of packets received fits neither the packets handed over nor the one
    // before: it belongs to another channel of the same number (a request of a page gone).
    OutOfStep,
    // The next packet is larger than the request carries: the page asks for it by a request that
    // carries it, naming the same count.
    TooLarge,
};

// How a request that got no packet ends for the page. A failed or aborted request reaches it as a
// transfer error, and it asks again a second later. A channel the host does not have gets an
// answer of its own, of type `kChannelGoneType` with a short reason as its body, and the page
// stops asking for it. Qt 6.4 replies with status 200 only, so the type tells it from a packet.
enum class RefusalAnswer { ChannelGone, Aborted, Failed };
RefusalAnswer answer_to_refusal(PullRefusal why);
inline constexpr std::string_view kChannelGoneType = "application/x-pelmaris-channel-gone";
inline constexpr std::string_view kChannelGoneReason = "kanal yok";

// One request of the page for a channel's next packet. Answered or refused at most once, on the
// window's thread; a request the page gave up ignores both.
class PacketRequest {
  public:
    virtual ~PacketRequest() = default;
    // The bytes are shared: the channel keeps them until the page confirms them.
    virtual void answer(std::shared_ptr<const host::Bytes> packet) = 0;
    virtual void refuse(PullRefusal why) = 0;
    // Whether a packet of this size can go as the answer.
    virtual bool carries(std::size_t bytes) const {
        (void)bytes;
        return true;
    }
};

// The largest packet a call over the web channel carries (as base64 text); a snapshot of a large
// account goes by request.
inline constexpr std::size_t kLargestPushedPacket = 64 * 1024;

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
    // The page asks for the channel's next packet, saying how many of the channel's packets it
    // received: all it was handed confirms the last, one fewer asks for the last again.
    void pull(std::uint64_t id, std::uint64_t received, std::unique_ptr<PacketRequest> request);

  private:
    class Channel;
    ChannelThreads threads_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Channel>> channels_;
};

}  // namespace pelmaris::qt
