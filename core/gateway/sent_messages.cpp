/*
 * Keeps a list of sends that wait for an answer and gives a settled send its outcome. A send
 * enters through add and leaves when an event, a newer connection, a time limit or the session's
 * end settles it, or when withdraw drops it without an outcome. Settling takes the send off the
 * list, stores the outcome and notifies; later events search only the list, so an outcome is not
 * replaced. One mutex guards the list, the outcomes and the last nonce.
 */
#include "core/gateway/sent_messages.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <mutex>
#include <utility>
#include <vector>

namespace pelmaris::gateway {

namespace json = base::json;

namespace {

// Gives an empty view for a missing key, a value that is not a string and data that is not an
// object, so callers test for empty only. The view points into data.
std::string_view text_member(const json::value& data, std::string_view key) {
    const auto* object = data.if_object();
    const auto* found = object ? object->if_contains(key) : nullptr;
    return found && found->is_string() ? std::string_view(found->get_string()) : std::string_view();
}

std::string_view author_id(const json::value& data) {
    const auto* object = data.if_object();
    const auto* author = object ? object->if_contains("author") : nullptr;
    return author ? text_member(*author, "id") : std::string_view();
}

}  // namespace

struct SentMessages::State {
    mutable std::mutex mutex;
    std::uint64_t last_nonce_ms = 0;
    // Oldest first.
    std::vector<std::shared_ptr<PendingSend>> waiting;

    // Under the mutex.
    void settle(std::vector<std::shared_ptr<PendingSend>>::iterator at, SendOutcome outcome) {
        // A copy of the pointer, not a reference: the erase destroys the list's element, and the
        // send must outlive it for the outcome and the notification.
        const std::shared_ptr<PendingSend> send = *at;
        waiting.erase(at);
        send->outcome = std::move(outcome);
        send->settled.notify();
    }

    // The sends `which` picks, in their order; the others keep theirs.
    template <class Which>
    void settle_all(Which which, const SendOutcome& outcome) {
        // Moves the picked sends behind the others without reordering either group. With sends
        // from connections 1, 2, 1, 2 and a pick of those below 2, the list becomes 2, 2, 1, 1 and
        // first points at the third. The kept order matters because note_message takes the first
        // match as the oldest.
        const auto first = std::stable_partition(waiting.begin(), waiting.end(),
                                                 [&](const auto& send) { return !which(*send); });
        for (auto at = first; at != waiting.end(); ++at) {
            (*at)->outcome = outcome;
            (*at)->settled.notify();
        }
        waiting.erase(first, waiting.end());
    }
};

SentMessages::SentMessages() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr can destroy State only where the type is complete.
SentMessages::~SentMessages() = default;

std::string SentMessages::next_nonce(std::uint64_t now_ms) {
    std::lock_guard lock(state_->mutex);
    // Two calls at 1000 give 1000 and 1001, and a clock set back to 900 then gives 1002.
    state_->last_nonce_ms = std::max(now_ms, state_->last_nonce_ms + 1);
    return fmt::format("core-{}", state_->last_nonce_ms);
}

std::shared_ptr<PendingSend> SentMessages::add(std::string nonce, std::string channel_id,
                                               std::string content, std::uint64_t connection) {
    auto send = std::make_shared<PendingSend>();
    send->nonce = std::move(nonce);
    send->channel_id = std::move(channel_id);
    send->content = std::move(content);
    send->connection = connection;
    // Taken at registration, just before the write, so the time limit in expire also covers the
    // writing itself.
    send->written_at = std::chrono::steady_clock::now();
    std::lock_guard lock(state_->mutex);
    state_->waiting.push_back(send);
    return send;
}

void SentMessages::withdraw(const PendingSend& send) {
    std::lock_guard lock(state_->mutex);
    // Compared by address, not by nonce. A send already settled is no longer listed, so this
    // changes nothing and its outcome stays readable.
    std::erase_if(state_->waiting, [&](const auto& waiting) { return waiting.get() == &send; });
}

std::optional<SendOutcome> SentMessages::outcome(const PendingSend& send) const {
    std::lock_guard lock(state_->mutex);
    return send.outcome;
}

void SentMessages::note_message(const json::value& data, std::string_view my_user_id) {
    // Only my own messages can echo my sends: another person's message carrying my nonce must
    // not make mine look delivered.
    if (my_user_id.empty() || author_id(data) != my_user_id) return;
    const std::string_view nonce = text_member(data, "nonce");
    std::lock_guard lock(state_->mutex);
    auto& waiting = state_->waiting;
    auto found = waiting.end();
    // A message that has a nonce is matched by it alone. Without a match it does not fall back to
    // the text, so the same words sent by me from elsewhere settle nothing here.
    if (!nonce.empty()) {
        found = std::find_if(waiting.begin(), waiting.end(),
                             [&](const auto& send) { return send->nonce == nonce; });
    } else {
        const std::string_view channel = text_member(data, "channel_id");
        const std::string_view content = text_member(data, "content");
        // The search starts at the oldest: with "ok" waiting twice in one channel, the first echo
        // settles the first send and the second echo the other.
        found = std::find_if(waiting.begin(), waiting.end(), [&](const auto& send) {
            return send->channel_id == channel && send->content == content;
        });
    }
    if (found != waiting.end()) state_->settle(found, {SendFate::echoed, {}});
}

void SentMessages::note_error(const json::value& data) {
    const std::string_view nonce = text_member(data, "nonce");
    if (nonce.empty()) return;
    std::lock_guard lock(state_->mutex);
    auto& waiting = state_->waiting;
    auto found = std::find_if(waiting.begin(), waiting.end(),
                              [&](const auto& send) { return send->nonce == nonce; });
    if (found == waiting.end()) return;
    std::string code(text_member(data, "code"));
    // A refusal without a code gets "error", so its detail is not empty.
    state_->settle(found, {SendFate::refused, code.empty() ? std::string("error") : code});
}

void SentMessages::replay_read(std::uint64_t connection) {
    std::lock_guard lock(state_->mutex);
    // Strictly below: replay_read(3) settles sends from connections 1 and 2, while those written
    // on 3 can still get their answer.
    state_->settle_all([&](const PendingSend& send) { return send.connection < connection; },
                       {SendFate::lost, {}});
}

void SentMessages::stream_replaced(std::uint64_t connection) {
    std::lock_guard lock(state_->mutex);
    // Picks the same sends as replay_read but with another fate, so whichever of the two runs
    // first for a connection decides it.
    state_->settle_all([&](const PendingSend& send) { return send.connection < connection; },
                       {SendFate::unknown, {}});
}

void SentMessages::expire(std::uint64_t connection, std::chrono::steady_clock::time_point now,
                          std::chrono::milliseconds limit) {
    std::lock_guard lock(state_->mutex);
    state_->settle_all(
        [&](const PendingSend& send) {
            // A send exactly as old as the limit still waits. Sends of earlier connections are
            // left alone, as their fate depends on replay_read or stream_replaced.
            return send.connection == connection && now - send.written_at > limit;
        },
        {SendFate::refused, "yanit gelmedi"});
}

void SentMessages::abandon_all() {
    std::lock_guard lock(state_->mutex);
    state_->settle_all([](const PendingSend&) { return true; }, {SendFate::abandoned, {}});
}

std::size_t SentMessages::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting.size();
}

std::shared_ptr<SentMessages> make_sent_messages() {
    return std::make_shared<SentMessages>();
}

}  // namespace pelmaris::gateway
