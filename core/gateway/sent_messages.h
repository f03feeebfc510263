#pragma once
// Messages written to the gateway whose echo has not come back yet.
//
// A message frame is written and the server answers with a message_create carrying the nonce we
// gave it. Until that echo comes, nobody can say whether the server has the message, so the
// sender waits here for one of these outcomes:
//   - echoed: the server posted it (live, or replayed by a resume);
//   - refused: the server said no (an error naming the nonce), or it stayed unanswered on a
//     connection that kept talking;
//   - lost: its connection died and the resumed stream's whole replay came without it, so the
//     frame never reached the server;
//   - unknown: its connection died and the stream could not be resumed; only the channel's
//     history can tell (the sender looks there);
//   - abandoned: the session ended.
// Nothing is ever resent on its own, so no outcome can make a second copy on the server.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/notifier.h"

namespace pelmaris::gateway {

enum class SendFate { echoed, refused, lost, unknown, abandoned };

struct SendOutcome {
    SendFate fate = SendFate::unknown;
    // refused: the server's code, or why no answer counts as a refusal.
    std::string detail;
};

// One message on its way. The sender keeps it and awaits `settled`.
struct PendingSend {
    std::string nonce;
    std::string channel_id;
    std::string content;
    // The connection the frame was written on (GatewayConn::generation).
    std::uint64_t connection = 0;
    std::chrono::steady_clock::time_point written_at;
    // Notified once, when SentMessages::outcome has a value.
    base::Notifier settled;
    // Written and read only under the lock of the SentMessages that made it.
    std::optional<SendOutcome> outcome;
};

class SentMessages {
  public:
    SentMessages();
    ~SentMessages();
    SentMessages(const SentMessages&) = delete;
    SentMessages& operator=(const SentMessages&) = delete;

    // A nonce no other message of this process carries: "core-<ms>", the milliseconds moved on
    // past the last one given.
    std::string next_nonce(std::uint64_t now_ms);

    // A message about to be written on `connection`; registered before the write, so an echo
    // that overtakes the write's completion still finds it.
    std::shared_ptr<PendingSend> add(std::string nonce, std::string channel_id, std::string content,
                                     std::uint64_t connection);
    // The frame could not be written: the sender reports that itself.
    void withdraw(const PendingSend& send);
    // The outcome, once settled.
    std::optional<SendOutcome> outcome(const PendingSend& send) const;

    // A message_create: when it is mine and echoes a waiting send (its nonce, or, from a server
    // that does not echo nonces, the oldest waiting send with the same channel and text), that
    // send is echoed.
    void note_message(const base::json::value& data, std::string_view my_user_id);
    // An error event naming a waiting send's nonce refuses it.
    void note_error(const base::json::value& data);
    // A resumed stream on `connection` has delivered its whole replay: the sends written on
    // earlier connections that are still waiting never reached the server. Connections are
    // numbered in the order they open.
    void replay_read(std::uint64_t connection);
    // A fresh stream on `connection`: the sends written on earlier connections cannot be
    // replayed, and are unknown.
    void stream_replaced(std::uint64_t connection);
    // The sends written on `connection` more than `limit` ago while it kept answering are refused.
    void expire(std::uint64_t connection, std::chrono::steady_clock::time_point now,
                std::chrono::milliseconds limit);
    // The session ended: every waiting send is abandoned.
    void abandon_all();

    // How many sends wait for their outcome.
    std::size_t waiting() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

std::shared_ptr<SentMessages> make_sent_messages();

}  // namespace pelmaris::gateway
