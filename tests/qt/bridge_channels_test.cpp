#include "host/qt/bridge_channels.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/shell/core_packet.h"
#include "core/shell/wire_format.h"
#include "tests/core/shell/state_changes_apply.h"

namespace pelmaris::qt {
namespace {

// An envelope of this type whose payload is the label, so a test can tell packets apart.
host::Bytes packet(int type, const std::string& label) {
    host::Bytes bytes;
    bytes.push_back('\x08');
    bytes.push_back(static_cast<char>(type));
    bytes.push_back('\x12');
    bytes.push_back(static_cast<char>(label.size()));
    return bytes + label;
}

// "S1" a snapshot, "M1" a stored message, "W1" a signal, "E1" an error.
host::Bytes named(const std::string& name) {
    static const std::map<char, int> kTypes = {{'S', 8}, {'M', 5}, {'W', 18}, {'E', 9}};
    return packet(kTypes.at(name[0]), name);
}

// The label of a packet made by `named`.
std::string label_of(const host::Bytes& bytes) {
    return bytes.size() < 4 ? "?" + bytes : bytes.substr(4);
}

// What became of one request of the page.
struct Outcome {
    std::optional<std::string> answer;  // the packet's label
    std::optional<host::Bytes> packet;
    std::optional<PullRefusal> refusal;
    int replies = 0;
};

// The page counts a packet as received when its answer arrives (`received`, shared by the
// channel's requests); a test whose transfer fails takes the count back (transfer_failed).
class RecordingRequest final : public PacketRequest {
  public:
    RecordingRequest(std::shared_ptr<Outcome> outcome, std::shared_ptr<std::uint64_t> received,
                     std::size_t largest = SIZE_MAX)
        : outcome_(std::move(outcome)), received_(std::move(received)), largest_(largest) {}
    bool carries(std::size_t bytes) const override { return bytes <= largest_; }
    void answer(std::shared_ptr<const host::Bytes> packet) override {
        outcome_->answer = label_of(*packet);
        outcome_->packet = *packet;
        ++outcome_->replies;
        ++*received_;
    }
    void refuse(PullRefusal why) override {
        outcome_->refusal = why;
        ++outcome_->replies;
    }

  private:
    std::shared_ptr<Outcome> outcome_;
    std::shared_ptr<std::uint64_t> received_;
    std::size_t largest_;
};

// The window's thread and the background thread as queues the test runs by hand, so every
// interleaving is chosen, not left to a scheduler.
struct ManualThreads {
    std::deque<std::function<void()>> main;
    std::deque<std::function<void()>> background;
    bool on_main = false;

    ChannelThreads threads() {
        return {[this](std::function<void()> work) { main.push_back(std::move(work)); },
                [this](std::function<void()> work) { background.push_back(std::move(work)); }};
    }
    void run_main() {
        while (!main.empty()) {
            auto work = std::move(main.front());
            main.pop_front();
            on_main = true;
            work();
            on_main = false;
        }
    }
    // Until neither thread has work left.
    void settle() {
        while (!main.empty() || !background.empty()) {
            run_main();
            while (!background.empty()) {
                auto work = std::move(background.front());
                background.pop_front();
                work();
            }
        }
    }
};

class BridgeChannelsTest : public ::testing::Test {
  protected:
    // The page opens channel `id` and has received nothing on it yet.
    void open(std::uint64_t id = 1) {
        received[id] = std::make_shared<std::uint64_t>(0);
        channels.open(id);
    }
    std::shared_ptr<std::uint64_t> count_of(std::uint64_t id) {
        auto& count = received[id];
        if (!count) count = std::make_shared<std::uint64_t>(0);
        return count;
    }
    // The page asks for channel `id`'s next packet, naming how many packets it received.
    std::shared_ptr<Outcome> pull(std::uint64_t id = 1) {
        auto count = count_of(id);
        auto outcome = std::make_shared<Outcome>();
        channels.pull(id, *count, std::make_unique<RecordingRequest>(outcome, count));
        return outcome;
    }
    // The same as a call that carries packets of at most `largest` bytes.
    std::shared_ptr<Outcome> pull_carrying(std::size_t largest, std::uint64_t id = 1) {
        auto count = count_of(id);
        auto outcome = std::make_shared<Outcome>();
        channels.pull(id, *count, std::make_unique<RecordingRequest>(outcome, count, largest));
        return outcome;
    }
    // The page's way with calls: each packet is asked for by a call that carries at most
    // `largest` bytes, and one refused as too large by a request, with the same count. What it
    // took, as "call:<label>" or "request:<label>".
    std::vector<std::string> take_all_by_calls(std::size_t largest, std::uint64_t id = 1) {
        std::vector<std::string> taken;
        for (;;) {
            auto call = pull_carrying(largest, id);
            threads.settle();
            EXPECT_LE(call->replies, 1);
            if (call->answer) {
                taken.push_back("call:" + *call->answer);
                continue;
            }
            if (call->refusal != PullRefusal::TooLarge) break;
            auto request = pull(id);
            threads.settle();
            if (!request->answer) {
                ADD_FAILURE() << "a packet too large for a call never came by request";
                break;
            }
            taken.push_back("request:" + *request->answer);
        }
        return taken;
    }
    // A request naming a count of its own, as a request of another page would.
    std::shared_ptr<Outcome> pull_saying(std::uint64_t count, std::uint64_t id = 1) {
        auto outcome = std::make_shared<Outcome>();
        channels.pull(
            id, count,
            std::make_unique<RecordingRequest>(outcome, std::make_shared<std::uint64_t>(count)));
        return outcome;
    }
    // The host answered, but the answer never reached the page (the transfer failed).
    void transfer_failed(const Outcome& outcome, std::uint64_t id = 1) {
        ASSERT_TRUE(outcome.answer) << "only an answered request can fail in transfer";
        --*count_of(id);
    }
    void send_all(const std::string& names, std::uint64_t id = 1) {
        auto channel = channels.channel(id);
        ASSERT_TRUE(channel);
        std::istringstream words(names);
        for (std::string word; words >> word;) ASSERT_TRUE(channel->send(named(word))) << word;
    }
    // The page takes packets one request at a time, as long as one is answered.
    std::vector<std::string> take_all(std::uint64_t id = 1) {
        std::vector<std::string> taken;
        for (;;) {
            auto outcome = pull(id);
            threads.settle();
            if (!outcome->answer) break;
            taken.push_back(*outcome->answer);
        }
        return taken;
    }

    ManualThreads threads;
    BridgeChannels channels{threads.threads()};
    // What the page counts as received, per channel.
    std::map<std::uint64_t, std::shared_ptr<std::uint64_t>> received;
};

std::vector<std::string> words_of(const std::string& names) {
    std::istringstream words(names);
    std::vector<std::string> out;
    for (std::string word; words >> word;) out.push_back(word);
    return out;
}

TEST_F(BridgeChannelsTest, WaitingRequestIsAnsweredWhenThePacketArrives) {
    open(1);
    auto first = pull();
    threads.settle();
    EXPECT_EQ(first->replies, 0) << "nothing was sent yet";

    send_all("M1");
    threads.settle();
    EXPECT_EQ(first->answer, "M1");
    EXPECT_EQ(first->replies, 1);

    // A packet sent before the page asks waits for the request.
    auto second = pull();
    threads.settle();
    send_all("W1");
    threads.settle();
    EXPECT_EQ(second->answer, "W1");
}

TEST_F(BridgeChannelsTest, WhilePageHoldsAPacketOnlyTheNewestSnapshotWaitsAndNothingElseMoves) {
    struct Case {
        const char* sent_while_page_busy;
        const char* taken;
    };
    const Case cases[] = {
        {"S1 S2 S3", "S3"},
        {"M1 M2 W1", "M1 M2 W1"},
        // A snapshot never overtakes a packet sent after it, nor the other way round.
        {"S1 M1 S2", "S1 M1 S2"},
        {"S1 S2 M1 S3 S4", "S2 M1 S4"},
        {"W1 S1 S2 E1 S3", "W1 S2 E1 S3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent_while_page_busy);
        open(1);
        send_all("M0");
        auto busy = pull();
        threads.settle();
        ASSERT_EQ(busy->answer, "M0");
        // The page has M0 and has not asked again: everything sent now waits.
        send_all(c.sent_while_page_busy);
        threads.settle();
        EXPECT_EQ(take_all(), words_of(c.taken));
        channels.close(1);
    }
}

TEST_F(BridgeChannelsTest, NextRequestConfirmsThePacketBeforeIt) {
    open(1);
    send_all("S1");
    auto first = pull();
    threads.settle();
    ASSERT_EQ(first->answer, "S1");

    // Until the page asks again, the host keeps newer snapshots to itself: had it counted S1 as
    // taken when it answered, S2 would already be on its way and S3 could not replace it.
    send_all("S2 S3");
    threads.settle();
    auto second = pull();
    threads.settle();
    EXPECT_EQ(second->answer, "S3");

    // An answered request confirms nothing by itself either: the next packet waits for a request
    // and is given exactly once.
    send_all("M1 M2");
    threads.settle();
    EXPECT_EQ(take_all(), words_of("M1 M2"));
}

// A confirmation with nothing waiting behind it is the window thread's own; only one that hands
// the next packet (which may need building) goes to the background.
TEST_F(BridgeChannelsTest, ConfirmationWakesTheBackgroundOnlyWhenAPacketWaits) {
    open(1);
    send_all("M1");
    auto first = pull();
    threads.settle();
    ASSERT_EQ(first->answer, "M1");
    auto second = pull();
    EXPECT_TRUE(threads.background.empty());
    send_all("M2 M3");
    threads.run_main();
    EXPECT_EQ(second->answer, "M2");
    auto third = pull();
    EXPECT_EQ(threads.background.size(), 1u);
    threads.settle();
    EXPECT_EQ(third->answer, "M3");
}

TEST_F(BridgeChannelsTest, FirstRequestConfirmsNothingSoNoPacketIsLost) {
    open(1);
    auto first = pull();
    threads.settle();
    send_all("M1 M2 M3");
    threads.settle();
    EXPECT_EQ(first->answer, "M1");
    EXPECT_EQ(take_all(), words_of("M2 M3"));
}

TEST_F(BridgeChannelsTest, SnapshotIsBuiltWhenThePageAsksFromTheNewestStateAndOffTheWindowsThread) {
    open(1);
    auto channel = channels.channel(1);
    std::string state = "S1";
    int builds = 0;
    bool built_on_main = false;
    auto build = [&]() -> std::optional<host::Bytes> {
        ++builds;
        built_on_main = built_on_main || threads.on_main;
        return named(state);
    };
    send_all("M0");
    auto busy = pull();
    threads.settle();
    ASSERT_EQ(busy->answer, "M0");

    for (const char* newer : {"S2", "S3", "S4"}) {
        ASSERT_TRUE(channel->send_state(build));
        state = newer;
    }
    EXPECT_EQ(builds, 0) << "nothing is built while the page still holds a packet";
    // A message sent now: the snapshot before it shows the state from before it.
    send_all("M1");
    state = "S5";
    ASSERT_TRUE(channel->send_state(build));
    state = "S6";
    threads.settle();

    EXPECT_EQ(take_all(), words_of("S4 M1 S6"));
    EXPECT_EQ(builds, 2);
    EXPECT_FALSE(built_on_main);
}

TEST_F(BridgeChannelsTest, NewerRequestReplacesAWaitingOne) {
    open(1);
    auto given_up = pull();
    auto newer = pull();
    threads.settle();
    EXPECT_EQ(given_up->refusal, PullRefusal::Replaced);
    send_all("M1");
    threads.settle();
    EXPECT_EQ(newer->answer, "M1");
    EXPECT_EQ(given_up->replies, 1);
}

TEST_F(BridgeChannelsTest, ClosingRefusesTheWaitingRequestAndEverythingAfter) {
    open(1);
    auto waiting = pull();
    auto channel = channels.channel(1);
    channels.close(1);
    EXPECT_EQ(waiting->refusal, PullRefusal::NoChannel);
    EXPECT_FALSE(channel->send(named("M1")));
    EXPECT_FALSE(channels.channel(1));
    auto late = pull();
    EXPECT_EQ(late->refusal, PullRefusal::NoChannel);
    threads.settle();
    EXPECT_EQ(waiting->replies, 1);
    EXPECT_FALSE(waiting->answer);
}

TEST_F(BridgeChannelsTest, PacketOnItsWayWhenTheChannelClosesReachesNoLaterChannel) {
    open(1);
    auto waiting = pull();
    // The packet is queued towards the window's thread, then the page reloads and reopens the
    // same number before that work runs.
    send_all("M1");
    channels.close_all();
    open(1);
    auto reopened = pull();
    threads.settle();
    EXPECT_EQ(waiting->refusal, PullRefusal::NoChannel);
    EXPECT_EQ(reopened->replies, 0);
    send_all("M2");
    threads.settle();
    EXPECT_EQ(reopened->answer, "M2");
}

TEST_F(BridgeChannelsTest, OpeningAnOpenNumberAgainClosesTheOldChannel) {
    open(1);
    auto old_channel = channels.channel(1);
    auto waiting = pull();
    open(1);
    EXPECT_EQ(waiting->refusal, PullRefusal::NoChannel);
    EXPECT_FALSE(old_channel->send(named("M1")));
    EXPECT_NE(channels.channel(1), old_channel);
}

TEST_F(BridgeChannelsTest, UnknownChannelIsRefusedAndChannelsDoNotShareTheirPackets) {
    auto unknown = pull(7);
    EXPECT_EQ(unknown->refusal, PullRefusal::NoChannel);
    EXPECT_FALSE(channels.channel(7));

    open(1);
    open(2);
    send_all("S1 S2", 1);
    send_all("M1", 2);
    threads.settle();
    EXPECT_EQ(take_all(2), words_of("M1"));
    EXPECT_EQ(take_all(1), words_of("S1 S2")) << "S1 went at once, S2 waited for its request";
}

TEST_F(BridgeChannelsTest, PacketWhoseTransferFailedIsHandedAgainAndNothingIsLost) {
    struct Case {
        const char* sent;
        // What the page takes after its first packet failed to arrive, twice over.
        const char* taken_after_failures;
    };
    const Case cases[] = {
        {"M1 M2", "M1 M2"},
        {"W1 E1", "W1 E1"},
        {"E1", "E1"},
        // A lost snapshot goes again unless a newer one is next in line, which takes its place;
        // it never jumps over a packet sent after it.
        {"S1 M1", "S1 M1"},
        {"S1 S2", "S2"},
        {"S1 S2 M1 S3", "S2 M1 S3"},
        {"M1 S1 S2", "M1 S2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        open(1);
        send_all(c.sent);
        threads.settle();
        auto first = pull();
        threads.settle();
        ASSERT_EQ(first->answer, words_of(c.sent).front());
        transfer_failed(*first);
        // The page asks again, saying it still has only what it had before.
        auto retry = pull();
        threads.settle();
        ASSERT_TRUE(retry->answer);
        transfer_failed(*retry);
        EXPECT_EQ(take_all(), words_of(c.taken_after_failures));
        channels.close(1);
    }
}

TEST_F(BridgeChannelsTest, SecondRetryWhileTheFirstWaitsTakesItsPlaceAndSkipsNothing) {
    open(1);
    send_all("S1 S2 M1 S3");
    threads.settle();
    auto first = pull();
    threads.settle();
    ASSERT_EQ(first->answer, "S1");
    transfer_failed(*first);
    // Both retries reach the host before it found what replaces the lost snapshot.
    auto given_up = pull();
    auto retry = pull();
    threads.settle();
    EXPECT_EQ(given_up->refusal, PullRefusal::Replaced);
    EXPECT_EQ(given_up->replies, 1);
    EXPECT_EQ(retry->answer, "S2");
    EXPECT_EQ(take_all(), words_of("M1 S3"));
}

TEST_F(BridgeChannelsTest, LostSnapshotGoesAgainWhenTheNewestStateIsTheOneThePageMissed) {
    open(1);
    auto channel = channels.channel(1);
    std::string state = "S1";
    auto build = [&]() -> std::optional<host::Bytes> { return named(state); };
    ASSERT_TRUE(channel->send_state(build));
    threads.settle();
    auto first = pull();
    threads.settle();
    ASSERT_EQ(first->answer, "S1");
    transfer_failed(*first);
    // The same state again: the page never saw it, so it must still get it once.
    ASSERT_TRUE(channel->send_state(build));
    threads.settle();
    EXPECT_EQ(take_all(), words_of("S1"));
}

TEST_F(BridgeChannelsTest, RequestOutOfStepWithTheChannelTakesNoPacket) {
    open(1);
    send_all("M1 M2");
    threads.settle();
    EXPECT_EQ(take_all(), words_of("M1 M2"));
    // A request of a page gone, reaching the same number opened again by the next page: its
    // count belongs to the old channel.
    open(1);
    send_all("M3");
    threads.settle();
    auto stale = pull_saying(2);
    threads.settle();
    EXPECT_EQ(stale->refusal, PullRefusal::OutOfStep);
    EXPECT_FALSE(stale->answer);
    // Nor may a page claim more than it was given.
    auto ahead = pull_saying(1);
    threads.settle();
    EXPECT_EQ(ahead->refusal, PullRefusal::OutOfStep);
    EXPECT_EQ(take_all(), words_of("M3"));
}

// The page stops asking for a channel only when the host does not have it; every other request
// that gets no packet ends as a transfer error, after which the page asks again.
TEST_F(BridgeChannelsTest, OnlyAChannelTheHostDoesNotHaveIsAnsweredAsGone) {
    struct Case {
        const char* what;
        std::function<std::shared_ptr<Outcome>()> request;
        std::optional<RefusalAnswer> expected;  // none: a packet
    };
    const Case cases[] = {
        {"never opened", [this] { return pull(7); }, RefusalAnswer::ChannelGone},
        {"closed before the request",
         [this] {
             open(1);
             channels.close(1);
             return pull(1);
         },
         RefusalAnswer::ChannelGone},
        {"closed while the request waits",
         [this] {
             open(1);
             auto waiting = pull(1);
             channels.close(1);
             return waiting;
         },
         RefusalAnswer::ChannelGone},
        {"the host dropped every channel",
         [this] {
             open(1);
             channels.close_all();
             return pull(1);
         },
         RefusalAnswer::ChannelGone},
        {"replaced by a newer request",
         [this] {
             open(1);
             auto given_up = pull(1);
             pull(1);
             return given_up;
         },
         RefusalAnswer::Aborted},
        {"out of step",
         [this] {
             open(1);
             return pull_saying(3);
         },
         RefusalAnswer::Failed},
        {"one short after a lost answer",
         [this] {
             open(1);
             send_all("M1");
             threads.settle();
             auto first = pull(1);
             threads.settle();
             transfer_failed(*first);
             return pull(1);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto outcome = c.request();
        threads.settle();
        ASSERT_EQ(outcome->replies, 1);
        if (c.expected) {
            ASSERT_TRUE(outcome->refusal);
            EXPECT_EQ(answer_to_refusal(*outcome->refusal), *c.expected);
        } else {
            EXPECT_EQ(outcome->answer, "M1");
        }
        channels.close_all();
        received.clear();
    }
}

// A snapshot of a state with a name and a list of members, as the core writes one.
host::Bytes state_of(const std::string& name, int members) {
    const auto state = shell::encode_exact([&](shell::WireWriter& out) {
        out.bytes_field(5, name);
        for (int i = 0; i < members; ++i) out.bytes_field(15, "uye-" + std::to_string(i));
    });
    return shell::encode_core_packet(8, state, 1);
}

TEST_F(BridgeChannelsTest, LostChangesGiveWayToANewerStateThatGoesWholeAndChangesFollowFromIt) {
    open(1);
    auto channel = channels.channel(1);
    const auto hand = [&](const host::Bytes& snapshot) {
        ASSERT_TRUE(channel->send(snapshot));
        threads.settle();
    };
    const auto decoded = [](const Outcome& outcome) {
        return *shell::decode_core_packet(*outcome.packet);
    };
    hand(state_of("ayse", 20));
    auto first = pull();
    threads.settle();
    ASSERT_EQ(decoded(*first).type, 8);
    hand(state_of("ali", 20));
    auto second = pull();
    threads.settle();
    ASSERT_EQ(decoded(*second).type, 19);
    // The page loses the changes; a newer state is next in line and goes whole in their place.
    hand(state_of("veli", 21));
    transfer_failed(*second);
    auto retry = pull();
    threads.settle();
    ASSERT_TRUE(retry->packet);
    EXPECT_EQ(decoded(*retry).type, 8);
    EXPECT_EQ(*retry->packet, state_of("veli", 21));
    // The next changes are against the state the page now holds.
    hand(state_of("can", 21));
    auto next = pull();
    threads.settle();
    ASSERT_TRUE(next->packet);
    ASSERT_EQ(decoded(*next).type, 19);
    EXPECT_EQ(shell::testing::apply_state_changes(decoded(*retry).payload, decoded(*next).payload),
              shell::decode_core_packet(state_of("can", 21))->payload);
}

// A packet too large for a call goes by the request the page makes instead, counted once, in its
// place in the channel's order; packets after it go by calls again.
TEST_F(BridgeChannelsTest, PacketTooLargeForACallGoesByRequestInItsPlace) {
    // "M1" makes a packet of 6 bytes, "Mlarge" one of 10; calls carry 8.
    struct Case {
        const char* sent;
        std::vector<std::string> taken;
    };
    const std::vector<Case> cases = {
        {"M1 Mlarge M2", {"call:M1", "request:Mlarge", "call:M2"}},
        {"Mlarge Slarge W1", {"request:Mlarge", "request:Slarge", "call:W1"}},
        {"E1", {"call:E1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        open(1);
        send_all(c.sent);
        threads.settle();
        EXPECT_EQ(take_all_by_calls(8), c.taken);
        EXPECT_EQ(*count_of(1), c.taken.size());
        EXPECT_TRUE(take_all().empty());
        channels.close(1);
    }
    // A call that waits for the next packet is refused once it comes and is too large.
    open(1);
    auto waiting = pull_carrying(8);
    threads.settle();
    send_all("Mlarge");
    threads.settle();
    EXPECT_EQ(waiting->refusal, PullRefusal::TooLarge);
    EXPECT_EQ(take_all(), words_of("Mlarge"));
}

// A packet lost on its way by call: what takes its place may be too large for the call that asks
// again, and then goes by request, once, and is not decided a second time.
TEST_F(BridgeChannelsTest, LostPacketsReplacementTooLargeForACallGoesByRequest) {
    struct Case {
        const char* first;
        const char* next;
        std::vector<std::string> taken_after_loss;
    };
    const std::vector<Case> cases = {
        // A newer snapshot takes the lost one's place.
        {"S1", "Snewer", {"request:Snewer"}},
        // Anything else goes again, and what follows it after.
        {"M1", "Mlarge", {"call:M1", "request:Mlarge"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        open(1);
        send_all(c.first);
        threads.settle();
        auto first = pull_carrying(8);
        threads.settle();
        ASSERT_EQ(first->answer, c.first);
        transfer_failed(*first);
        send_all(c.next);
        threads.settle();
        EXPECT_EQ(take_all_by_calls(8), c.taken_after_loss);
        EXPECT_EQ(*count_of(1), c.taken_after_loss.size());
        channels.close(1);
    }
}

}  // namespace
}  // namespace pelmaris::qt
