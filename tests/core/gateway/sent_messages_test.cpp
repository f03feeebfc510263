// What settles a message that waits for its echo: the echo (by nonce, or by text from a server
// that echoes no nonce), a refusal naming it, the replay of a resumed stream, a new stream, an
// unanswered wait on a live connection, and the end of the session; and what must not.
#include "core/gateway/sent_messages.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelmaris::gateway {
namespace {

using namespace std::chrono_literals;

// An empty nonce leaves the key out of the object altogether, which is how the tests imitate a
// server that echoes none.
boost::json::value message(const std::string& author, const std::string& channel,
                           const std::string& content, const std::string& nonce = {}) {
    boost::json::object data{{"id", "900"},
                             {"channel_id", channel},
                             {"author", {{"id", author}, {"username", "x"}}},
                             {"content", content}};
    if (!nonce.empty()) data["nonce"] = nonce;
    return data;
}

constexpr std::uint64_t kFirst = 1;   // the connection the message was written on
constexpr std::uint64_t kSecond = 2;  // the one that followed it

struct SettleCase {
    std::string name;
    // Receives a tracker holding exactly one waiting send: nonce "core-5", channel "7", text
    // "selam", written on kFirst.
    std::function<void(SentMessages&)> act;
    // None: still waiting.
    std::optional<SendFate> fate;
    // Stays empty except for refusals, where it is the error's code or the text given for an
    // unanswered send.
    std::string detail = {};
};

// The rows pin down the matching rules. A nonce in the message decides alone: "core-5" settles the
// send despite other text, and "core-6" does not despite equal text. Channel and text count only
// when the nonce is missing, and the author must be me in either case.
TEST(SentMessages, EachEventSettlesOnlyTheSendItIsAbout) {
    const std::vector<SettleCase> cases = {
        {"my echo with its nonce",
         [](SentMessages& s) { s.note_message(message("me", "7", "other text", "core-5"), "me"); },
         SendFate::echoed},
        {"my echo without a nonce, same channel and text",
         [](SentMessages& s) { s.note_message(message("me", "7", "selam"), "me"); },
         SendFate::echoed},
        {"my message in another channel",
         [](SentMessages& s) { s.note_message(message("me", "8", "selam"), "me"); }, std::nullopt},
        {"my message with another nonce",
         [](SentMessages& s) { s.note_message(message("me", "7", "selam", "core-6"), "me"); },
         std::nullopt},
        {"someone else's message carrying my nonce",
         [](SentMessages& s) { s.note_message(message("eve", "7", "selam", "core-5"), "me"); },
         std::nullopt},
        {"before I am known",
         [](SentMessages& s) { s.note_message(message("", "7", "selam", "core-5"), ""); },
         std::nullopt},
        {"an error naming the nonce",
         [](SentMessages& s) {
             // The nonce ties the error to one send, and its code becomes the detail; without a
             // nonce, as in the next row, the send keeps waiting.
             s.note_error(boost::json::parse(R"({"code":"invalid_message","nonce":"core-5"})"));
         },
         SendFate::refused, "invalid_message"},
        {"an error naming no nonce",
         [](SentMessages& s) { s.note_error(boost::json::parse(R"({"code":"rate_limited"})")); },
         std::nullopt},
        {"the replay of the next connection read", [](SentMessages& s) { s.replay_read(kSecond); },
         SendFate::lost},
        {"the replay of its own connection read (it is still live)",
         [](SentMessages& s) { s.replay_read(kFirst); }, std::nullopt},
        {"a new stream on the next connection", [](SentMessages& s) { s.stream_replaced(kSecond); },
         SendFate::unknown},
        {"unanswered past the limit on its live connection",
         [](SentMessages& s) { s.expire(kFirst, std::chrono::steady_clock::now() + 10s, 5s); },
         SendFate::refused, "yanit gelmedi"},
        {"within the limit",
         [](SentMessages& s) { s.expire(kFirst, std::chrono::steady_clock::now(), 5s); },
         std::nullopt},
        {"the limit of another connection",
         [](SentMessages& s) { s.expire(kSecond, std::chrono::steady_clock::now() + 10s, 5s); },
         std::nullopt},
        {"the session ended", [](SentMessages& s) { s.abandon_all(); }, SendFate::abandoned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SentMessages sent;
        // Writing on kFirst gives the connection rows their meaning: a replay read on kSecond
        // proves the send lost, while the same call for kFirst says nothing about it. The expiry
        // rows pass a time 10 s ahead against a 5 s limit, so no test has to sleep.
        const auto send = sent.add("core-5", "7", "selam", kFirst);

        c.act(sent);

        const auto outcome = sent.outcome(*send);
        // Fatal, because the block below dereferences the outcome; a mismatch ends the whole test
        // and the later rows do not run.
        ASSERT_EQ(outcome.has_value(), c.fate.has_value());
        // A settled send leaves the waiting count at once, before its outcome is fetched.
        EXPECT_EQ(sent.waiting(), c.fate ? 0u : 1u);
        if (c.fate) {
            EXPECT_EQ(outcome->fate, *c.fate);
            EXPECT_EQ(outcome->detail, c.detail);
        }
    }
}

// Channel and text are the same, so only the order of the add calls tells the two apart. One echo
// settles one send: the second keeps waiting for its own.
TEST(SentMessages, AnEchoWithoutNonceSettlesTheOldestOfTwoEqualSends) {
    SentMessages sent;
    const auto first = sent.add("core-1", "7", "tamam", kFirst);
    const auto second = sent.add("core-2", "7", "tamam", kFirst);

    sent.note_message(message("me", "7", "tamam"), "me");

    EXPECT_TRUE(sent.outcome(*first).has_value());
    EXPECT_FALSE(sent.outcome(*second).has_value());
}

TEST(SentMessages, ASettledSendIsToldOnceAndAWithdrawnOneIsNeverSettled) {
    SentMessages sent;
    const auto written = sent.add("core-1", "7", "a", kFirst);
    const auto withdrawn = sent.add("core-2", "7", "b", kFirst);
    // From here on the send counts neither as waiting nor as settled, so the replay below, which
    // would mark a waiting send as lost, gives it no outcome.
    sent.withdraw(*withdrawn);

    sent.note_message(message("me", "7", "a", "core-1"), "me");
    sent.replay_read(kSecond);  // later news about a send already echoed changes nothing

    // The first fate stands: replay_read(kSecond) reports lost only for sends that still wait.
    EXPECT_EQ(sent.outcome(*written)->fate, SendFate::echoed);
    EXPECT_FALSE(sent.outcome(*withdrawn).has_value());
    EXPECT_EQ(sent.waiting(), 0u);
}

// The number is the clock value or one more than the last number given, whichever is larger. After
// 1000 a second 1000 yields 1001, and 900 yields 1002; 5000 is ahead again and is used as it is.
TEST(SentMessages, NoncesNeverRepeatWithinOneMillisecondOrWhenTheClockGoesBack) {
    SentMessages sent;
    EXPECT_EQ(sent.next_nonce(1000), "core-1000");
    EXPECT_EQ(sent.next_nonce(1000), "core-1001");
    EXPECT_EQ(sent.next_nonce(900), "core-1002");
    EXPECT_EQ(sent.next_nonce(5000), "core-5000");
}

}  // namespace
}  // namespace pelmaris::gateway
