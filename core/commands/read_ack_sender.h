#pragma once
// The one sender of read acknowledgements. They go to the server later, best effort: what the user
// read is already marked locally. Acknowledgements handed over while a round is on its way wait
// for the next round and go out together, and a channel's acknowledgement that a later one of the
// same channel covers is left out, so a burst of messages in the channel being read costs a few
// acknowledgements of the newest instead of one request (and one connection) per message.

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/commands/read_marks.h"
#include "core/shell/app_state.h"

namespace pelmaris::commands {

// The acknowledgements worth sending, in their order: one is left out when a later one of the same
// channel names the same message or a newer one. The server's read marks end the same whether it
// takes each acknowledgement as the mark or only ever raises the mark.
std::vector<shell::PendingAck> acks_worth_sending(std::vector<shell::PendingAck> queued);

class ReadAckSender : public std::enable_shared_from_this<ReadAckSender> {
  public:
    // What a round works with, taken when the round starts; none drops the round's
    // acknowledgements (the store is not open yet).
    using ContextSource = std::function<std::optional<ReadAckContext>()>;
    // How a round sends: read_ack_task, unless a test watches the rounds.
    using RoundSender =
        std::function<boost::asio::awaitable<void>(std::vector<shell::PendingAck>, ReadAckContext)>;

    static std::shared_ptr<ReadAckSender> create(boost::asio::any_io_executor executor,
                                                 ContextSource context,
                                                 RoundSender send_round = read_ack_task);

    // Any thread. Starts a round at once unless one is on its way.
    void queue(std::vector<shell::PendingAck> acks);

  private:
    ReadAckSender(boost::asio::any_io_executor executor, ContextSource context,
                  RoundSender send_round);
    boost::asio::awaitable<void> send_rounds();
    // The acknowledgements waiting, taken whole; none ends the rounds (under the same lock as
    // queue's check, so no acknowledgement is left waiting without a round to take it).
    std::vector<shell::PendingAck> take_or_stop();

    boost::asio::any_io_executor executor_;
    ContextSource context_;
    RoundSender send_round_;
    std::mutex mutex_;
    std::vector<shell::PendingAck> waiting_;
    bool sending_ = false;
};

}  // namespace pelmaris::commands
