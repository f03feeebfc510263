// What the page is handed for one gateway event: a single snapshot that already shows the
// message cache's work on it (the kept count), never one without it followed by a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <string>
#include <vector>

#include "tests/core/commands/core_app_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers

// What a snapshot tells about the watched message.
struct Shown {
    bool message = false;
    std::uint64_t kept = 0;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& shown) {
    return out << "{message " << shown.message << ", kept " << shown.kept << "}";
}

class EventSnapshotTest : public CoreAppFixture {
  protected:
    void SetUp() override {
        CoreAppFixture::SetUp();
        server_id = server.model().create_server(ali, "Bahce");
        text_channel = server.model().channels_of(ali, server_id)->front().id;
    }

    void start_logged_in() {
        ASSERT_NO_FATAL_FAILURE(start_app());
        ASSERT_EQ(login().type, 17);
        ASSERT_TRUE(server.gateway().wait_for_frames("subscribe", 1, 10s));
        ASSERT_EQ(state().active_channel_id, text_channel);
        // Everything the login set going is shown before this first message is.
        const std::size_t from = pushed_packets();
        emit_message("4000", "ilk");
        ASSERT_TRUE(shows(from, "4000", {.message = true, .kept = 1}));
        // Its cache work is done before a case sets a count of its own, which the work would
        // otherwise replace with a count taken before the case's changes.
        ASSERT_TRUE(eventually([&] { return state().unconfirmed_kept_change == 0; }));
    }

    void emit_message(const std::string& id, const std::string& content) {
        server.gateway().emit_to_server(server_id, "message_create",
                                        {{"id", id},
                                         {"channel_id", text_channel},
                                         {"author", {{"id", "veli-1"}, {"username", "Veli"}}},
                                         {"content", content}});
    }

    // The snapshots pushed from packet `from` on, as the watched message sees them.
    std::vector<Shown> shown_since(std::size_t from, const std::string& message_id) {
        std::vector<Shown> out;
        const auto packets = channel->packets();
        for (std::size_t i = from; i < packets.size(); ++i) {
            auto packet = shell::decode_core_packet(packets[i]);
            if (!packet || packet->type != 8) continue;
            pelmaris::StateMirror mirror;
            if (!mirror.ParseFromString(packet->payload)) {
                ADD_FAILURE() << "unreadable snapshot";
                continue;
            }
            const auto& items = mirror.messages();
            const bool has = std::any_of(items.begin(), items.end(),
                                         [&](const auto& item) { return item.id() == message_id; });
            out.push_back({has, mirror.persisted_messages()});
        }
        return out;
    }

    // Waits until a snapshot pushed from `from` on shows `expected`.
    bool shows(std::size_t from, const std::string& message_id, Shown expected) {
        return eventually([&] {
            const auto seen = shown_since(from, message_id);
            return std::find(seen.begin(), seen.end(), expected) != seen.end();
        });
    }

    std::string server_id;
    std::string text_channel;
};

TEST_F(EventSnapshotTest, EachMessageEventIsOneSnapshotThatShowsTheCachesWork) {
    ASSERT_NO_FATAL_FAILURE(start_logged_in());

    struct Step {
        const char* name;
        std::function<void()> emit;
        Shown expected;
    };
    const std::vector<Step> steps = {
        {"a new message in the viewed channel", [&] { emit_message("5001", "merhaba"); },
         {.message = true, .kept = 2}},
        {"the same message again", [&] { emit_message("5001", "merhaba"); },
         {.message = true, .kept = 2}},
        {"its deletion",
         [&] {
             server.gateway().emit_to_server(server_id, "message_delete",
                                             {{"id", "5001"}, {"channel_id", text_channel}});
         },
         {.message = false, .kept = 1}},
        {"a read mark from another device, which the cache has no work for",
         [&] {
             server.gateway().emit_to_server(
                 server_id, "read_state", {{"channel_id", text_channel}, {"last_read_id", "4000"}});
         },
         {.message = false, .kept = 1}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const std::size_t from = pushed_packets();
        step.emit();
        ASSERT_TRUE(shows(from, "5001", step.expected));
        // A second snapshot of the same event would be among these by now: the step before
        // waited for the last one of its own.
        EXPECT_EQ(shown_since(from, "5001"), std::vector<Shown>{step.expected});
    }
}

TEST_F(EventSnapshotTest, MessagesInQuickSuccessionCountUpOneSnapshotEach) {
    ASSERT_NO_FATAL_FAILURE(start_logged_in());
    constexpr int kMessages = 30;
    const std::size_t from = pushed_packets();
    for (int i = 0; i < kMessages; ++i) emit_message(std::to_string(8000 + i), "art arda");
    const std::string last = std::to_string(8000 + kMessages - 1);
    ASSERT_TRUE(shows(from, last, {.message = true, .kept = 1 + kMessages}));
    ASSERT_TRUE(eventually([&] { return state().unconfirmed_kept_change == 0; }));

    // The store's recounts confirm what each snapshot showed: none goes back or comes twice.
    std::vector<std::uint64_t> expected;
    for (int i = 1; i <= kMessages; ++i) expected.push_back(1 + i);
    std::vector<std::uint64_t> kept;
    for (const auto& shown : shown_since(from, last)) kept.push_back(shown.kept);
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(state().persisted_messages, 1u + kMessages);
    const auto stored = base::block_on(store().recent_messages(text_channel, 100));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->size(), 1u + kMessages);
}

// Where the store's count turns out other than the one foreseen, the page gets the store's.
TEST_F(EventSnapshotTest, TheStoresCountWinsOverTheForeseenOne) {
    ASSERT_NO_FATAL_FAILURE(start_logged_in());
    struct Case {
        const char* name;
        std::function<void()> before;
        std::string message_id;
        Shown last;
    };
    const std::vector<Case> cases = {
        {"a message the store kept before (an earlier run, say)",
         [&] {
             ASSERT_TRUE(base::block_on(store().save_message({"7001", text_channel, "veli-1", "x"}))
                             .ok());
             edit([](shell::AppState& s) { s.persisted_messages = 2; });
         },
         "7001", {.message = true, .kept = 2}},
        {"a message the store cannot keep", [&] { store().poison(); }, "7002",
         {.message = true, .kept = 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        const std::size_t from = pushed_packets();
        emit_message(c.message_id, "yine de");
        ASSERT_TRUE(eventually([&] {
            const auto seen = shown_since(from, c.message_id);
            return !seen.empty() && seen.back() == c.last;
        })) << ::testing::PrintToString(shown_since(from, c.message_id));
        ASSERT_TRUE(eventually([&] { return state().unconfirmed_kept_change == 0; }));
        EXPECT_EQ(state().persisted_messages, c.last.kept);
    }
}

}  // namespace
}  // namespace pelmaris::commands
