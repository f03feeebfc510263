/*
 * Collects read acknowledgements and sends them in rounds, one round at a time. queue adds to the
 * waiting list and starts send_rounds when none is running; that coroutine takes all that is
 * waiting, thins it with acks_worth_sending and awaits the send before it takes again. The mutex
 * guards waiting_ and sending_ and is not held across an await.
 */
#include "core/commands/read_ack_sender.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <charconv>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/base/log.h"

namespace pelmaris::commands {

namespace asio = boost::asio;

namespace {

// The whole text must be a decimal number that fits 64 bits: "12a", "-1", an empty text and larger
// numbers give none.
std::optional<std::uint64_t> message_number(const std::string& text) {
    std::uint64_t number = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, number);
    if (error != std::errc() || at != end || text.empty()) return std::nullopt;
    return number;
}

}  // namespace

std::vector<shell::PendingAck> acks_worth_sending(std::vector<shell::PendingAck> queued) {
    // From the newest back: the highest message each channel has later on covers an older ack.
    std::unordered_map<std::string, std::uint64_t> newest_later;
    std::vector<bool> covered(queued.size(), false);
    for (std::size_t i = queued.size(); i-- > 0;) {
        const auto number = message_number(queued[i].message_id);
        if (!number) continue;  // not a message number: sent as it is
        auto [later, first] = newest_later.try_emplace(queued[i].channel_id, *number);
        if (first) continue;
        // With 5, 9 and 7 queued for one channel, the walk back keeps 7, keeps 9 because it is
        // higher, and drops 5. Equal numbers count as covered, so the last of several duplicates
        // is the one sent.
        if (later->second >= *number) {
            covered[i] = true;
        } else {
            later->second = *number;
        }
    }
    std::vector<shell::PendingAck> kept;
    kept.reserve(queued.size());
    for (std::size_t i = 0; i < queued.size(); ++i) {
        if (!covered[i]) kept.push_back(std::move(queued[i]));
    }
    return kept;
}

std::shared_ptr<ReadAckSender> ReadAckSender::create(asio::any_io_executor executor,
                                                     ContextSource context,
                                                     RoundSender send_round) {
    return std::shared_ptr<ReadAckSender>(
        new ReadAckSender(std::move(executor), std::move(context), std::move(send_round)));
}

ReadAckSender::ReadAckSender(asio::any_io_executor executor, ContextSource context,
                             RoundSender send_round)
    : executor_(std::move(executor)),
      context_(std::move(context)),
      send_round_(std::move(send_round)) {}

void ReadAckSender::queue(std::vector<shell::PendingAck> acks) {
    if (acks.empty()) return;
    {
        std::lock_guard lock(mutex_);
        waiting_.insert(waiting_.end(), std::make_move_iterator(acks.begin()),
                        std::make_move_iterator(acks.end()));
        if (sending_) return;
        // Set under the same hold as the check, so two threads queueing together cannot both start
        // a sender.
        sending_ = true;
    }
    // Requests time their steps with awaitable operators, which need a strand.
    asio::co_spawn(asio::make_strand(executor_), send_rounds(), asio::detached);
}

std::vector<shell::PendingAck> ReadAckSender::take_or_stop() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) sending_ = false;
    return std::exchange(waiting_, {});
}

asio::awaitable<void> ReadAckSender::send_rounds() {
    const auto self = shared_from_this();
    for (auto round = take_or_stop(); !round.empty(); round = take_or_stop()) {
        auto context = context_();
        // The round is dropped, but the loop goes on to take_or_stop, the only place that clears
        // sending_. Leaving the loop here would keep later acknowledgements waiting for good.
        if (!context) continue;
        try {
            co_await send_round_(acks_worth_sending(std::move(round)), std::move(*context));
        } catch (const std::exception& error) {
            // The next round must still come: acknowledgements are best effort, one by one.
            base::log_linef("[core] okundu gonderilemedi: {}", error.what());
        }
    }
}

}  // namespace pelmaris::commands
