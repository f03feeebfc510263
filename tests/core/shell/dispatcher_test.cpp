/*
 * Checks the path of a command from its name to its answer. The first tests look at the parts
 * alone: the command table, the lookup by name and the argument reader that checks a body against
 * the table entry. The DispatcherTest cases then send whole calls through a Dispatcher with a
 * two-thread runtime and read the answer from a future. They register small bodies of their own,
 * or none, to see what the dispatcher does when a body throws, stays silent or was not registered.
 */
#include "core/shell/dispatcher.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <set>
#include <stdexcept>

#include "core/base/runtime.h"
#include "core/host/memory_host.h"
#include "core/shell/core_packet.h"

namespace pelmaris::shell {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// The text must hold a JSON object at its root; anything else is a mistake in the test itself.
host::NamedArguments args(std::string_view text) {
    return host::NamedArguments{json::parse(text).as_object()};
}

// Limits the wait to five seconds, so a call that is not answered fails the test and does not hang
// it. The made-up rejection lets the caller carry on. The future can be read only once, so call
// this once per pending call.
host::Answer wait(host::PendingCall& pending) {
    if (pending.answer.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "call never answered";
        return host::Rejection{"timeout"};
    }
    return pending.answer.get();
}

std::string rejection_of(const host::Answer& answer) {
    const auto* rejected = std::get_if<host::Rejection>(&answer);
    return rejected ? rejected->text : "<not rejected>";
}

TEST(CommandTable, HoldsTheSeventySevenCommandsOnce) {
    const auto table = command_table();
    EXPECT_EQ(table.size(), 77u);
    std::set<std::string_view> names;
    for (const auto& spec : table) names.insert(spec.name);
    // The set drops duplicates, so equal sizes prove that no name occurs twice.
    EXPECT_EQ(names.size(), 77u);
    // The first and last names pin the ends of the table, so an insertion there shows up even if
    // the total is corrected.
    EXPECT_EQ(table.front().name, "gelistirme_kopar");
    EXPECT_EQ(table.back().name, "mikrofon_ayarlarini_ac");
    std::size_t main_rows = 0;
    // The comparison adds 1 for a main-thread row and 0 for another.
    for (const auto& spec : table) main_rows += spec.run == RunOn::MainThread;
    EXPECT_EQ(main_rows, 7u);
}

// Lookup neither folds case nor trims: one capital letter or a trailing space gives a null
// pointer.
TEST(CommandTable, NamesMatchExactly) {
    EXPECT_NE(find_command("select_home"), nullptr);
    EXPECT_EQ(find_command("Select_home"), nullptr);
    EXPECT_EQ(find_command("select_home "), nullptr);
    EXPECT_EQ(find_command(""), nullptr);
}

struct ArgumentCase {
    std::string_view command;
    std::string_view body;
    bool accepted;
};

// Each row is a body that must pass or fail against its command's declared arguments. For an
// optional argument null counts as absent, but a required text refuses it. A u32 ends at
// 4294967295, so the next number, a negative, a fraction and a quoted digit are refused. In lists,
// null is accepted in kanalKategorileri but not in kategoriIds.
TEST(ArgumentReader, AcceptsAndRefusesByType) {
    host::MemoryHost memory;
    // Only channel 7 is open, which is why the rows with 7 can pass, bare or inside the
    // pelmarisChannel object, while the well-formed 8 is refused.
    memory.open_channel(7);
    const ArgumentCase cases[] = {
        {"rol_duzenle", R"({"roleId":"1"})", true},
        {"rol_duzenle", R"({"roleId":"1","name":null,"color":null})", true},
        {"rol_duzenle", R"({"roleId":"1","color":4294967295})", true},
        {"rol_duzenle", R"({"roleId":"1","color":4294967296})", false},
        {"rol_duzenle", R"({"roleId":"1","color":-1})", false},
        {"rol_duzenle", R"({"roleId":"1","color":1.5})", false},
        {"rol_duzenle", R"({"roleId":"1","color":"3"})", false},
        {"rol_duzenle", R"({"roleid":"1"})", false},  // keys are case-sensitive
        {"rol_ac", R"({"name":"a"})", false},         // required u32 missing
        {"rol_ac", R"({"name":"a","color":0})", true},
        {"send_message", R"({"content":null})", false},
        {"send_message", R"({"content":5})", false},
        {"rol_tasi", R"({"roleId":"1","up":1})", false},
        {"rol_tasi", R"({"roleId":"1","up":false})", true},
        {"yerlesim_yaz", R"({"kategoriIds":[],"kanalIds":["1"],"kanalKategorileri":[null]})", true},
        {"yerlesim_yaz", R"({"kategoriIds":[null],"kanalIds":[],"kanalKategorileri":[]})", false},
        {"yerlesim_yaz", R"({"kategoriIds":"1","kanalIds":[],"kanalKategorileri":[]})", false},
        {"subscribe_state", R"({"channel":7})", true},
        {"subscribe_state", R"({"channel":8})", false},
        {"subscribe_state", R"({"channel":"7"})", false},
        {"subscribe_state", R"({"channel":{"pelmarisChannel":7}})", true},
        {"subscribe_state", R"({"channel":{"other":7}})", false},
        {"uye_zaman_asimi", R"({"userId":"1","seconds":60})", true},
    };
    for (const auto& c : cases) {
        const auto* spec = find_command(c.command);
        // A misspelt command in a row stops the test here, before the null pointer is used.
        ASSERT_NE(spec, nullptr) << c.command;
        const auto result = read_arguments(*spec, args(c.body), memory);
        EXPECT_EQ(result.ok(), c.accepted) << c.command << " " << c.body;
        if (!result.ok()) {
            // The error must name the command, so that a refusal can be traced to its call.
            EXPECT_NE(result.error().find(std::string(c.command)), std::string::npos);
        }
    }
}

TEST(ArgumentReader, ReadsValuesAsSent) {
    host::MemoryHost memory;
    const auto* spec = find_command("yerlesim_yaz");
    auto read = read_arguments(
        *spec, args(R"({"kategoriIds":["1"],"kanalIds":["2","3"],"kanalKategorileri":["1",null]})"),
        memory);
    ASSERT_TRUE(read.ok());
    // The null becomes an empty text and keeps its slot. Dropping it would leave one entry against
    // the two in kanalIds.
    EXPECT_EQ(read->text_list("kanalKategorileri"), (std::vector<std::string>{"1", ""}));
    const auto* edit = find_command("rol_duzenle");
    auto absent = read_arguments(*edit, args(R"({"roleId":"r"})"), memory);
    ASSERT_TRUE(absent.ok());
    // An argument that was not sent yields no value, while an empty text sent on purpose yields a
    // value that is empty. Merging the two would make clearing a field look like leaving it alone.
    EXPECT_FALSE(absent->optional_u32("color").has_value());
    EXPECT_FALSE(absent->optional_text("name").has_value());
    auto given =
        read_arguments(*edit, args(R"({"roleId":"r","color":16711680,"name":""})"), memory);
    ASSERT_TRUE(given.ok());
    // Comparing an optional with a plain value is false when the optional is empty, so these lines
    // check presence as well as content.
    EXPECT_EQ(given->optional_u32("color"), 16711680u);
    EXPECT_EQ(given->optional_text("name"), "");
}

TEST(ArgumentReader, BodyKindMustMatchForNamedCommands) {
    host::MemoryHost memory;
    const auto* spec = find_command("send_message");
    // The same command would take named arguments; bytes in their place are refused by the reader,
    // without a command body being involved.
    EXPECT_FALSE(read_arguments(*spec, host::RawBody{"abc"}, memory).ok());
    // Raw-body commands take either kind here; they check it themselves.
    EXPECT_TRUE(read_arguments(*find_command("handle_core_packet"), args("{}"), memory).ok());
}

class DispatcherTest : public ::testing::Test {
  protected:
    // The dispatcher is built from the host and the runtime's executor, so both must be declared
    // before it. They are then also destroyed after it.
    base::Runtime runtime{2};
    host::MemoryHost memory;
    Dispatcher dispatcher{memory, runtime.executor()};
};

TEST_F(DispatcherTest, UnknownNamesAreNotRecognised) {
    auto pending = host::make_call("Select_home", args("{}"));
    // False means the name was not taken on.
    EXPECT_FALSE(dispatcher.dispatch_command(pending.call));
}

TEST_F(DispatcherTest, MainThreadCommandsAnswerBeforeDispatchReturns) {
    dispatcher.on_main("magaza_paketi",
                       [](CommandCall& call) { call.resolver->resolve_json(false); });
    auto pending = host::make_call("magaza_paketi", args("{}"));
    ASSERT_TRUE(dispatcher.dispatch_command(std::move(pending.call)));
    // No waiting is allowed here: the body has to run inside dispatch_command, not be queued for
    // later.
    ASSERT_EQ(pending.answer.wait_for(0s), std::future_status::ready);
    const auto answer = pending.answer.get();
    ASSERT_TRUE(std::holds_alternative<host::JsonReply>(answer));
}

TEST_F(DispatcherTest, BadArgumentsAreRejectedBeforeTheBodyRuns) {
    // Atomic because the body would set it on a runtime thread while the test reads it here.
    std::atomic<bool> ran = false;
    dispatcher.on_task("rol_ac", [&](CommandCall call) -> boost::asio::awaitable<void> {
        ran = true;
        call.resolver->resolve_bytes(make_core_packet(PacketType::SERVER_ACK));
        co_return;
    });
    auto pending = host::make_call("rol_ac", args(R"({"name":"x","color":-1})"));
    ASSERT_TRUE(dispatcher.dispatch_command(std::move(pending.call)));
    // Waiting for the answer first matters for the next line: by then the call is finished, so ran
    // can no longer change. The text must name the argument that was refused.
    EXPECT_NE(rejection_of(wait(pending)).find("color"), std::string::npos);
    EXPECT_FALSE(ran);
}

TEST_F(DispatcherTest, ThrowingTaskStillAnswersOnceWithAnErrorPacket) {
    dispatcher.on_task("sunucu_sil", [](CommandCall) -> boost::asio::awaitable<void> {
        throw std::runtime_error("bozuk");
        // Not reached, but its presence makes the lambda a coroutine. Without it the exception
        // would leave the call itself, before there is a task to await.
        co_return;
    });
    auto pending = host::make_call("sunucu_sil", args(R"({"onayAdi":"x"})"));
    ASSERT_TRUE(dispatcher.dispatch_command(std::move(pending.call)));
    const auto answer = wait(pending);
    // The caller of this command expects bytes, so the exception arrives as a packet of type 9 and
    // not as a rejection.
    const auto* bytes = std::get_if<host::RawReply>(&answer);
    ASSERT_NE(bytes, nullptr);
    const auto packet = decode_core_packet(bytes->bytes);
    ASSERT_TRUE(packet.ok());
    EXPECT_EQ(packet->type, 9);
}

// The body ends without touching the resolver. The dispatcher has to notice and reject with the
// command's name, or the caller would wait for good.
TEST_F(DispatcherTest, ValueCommandThatForgetsToAnswerIsRejected) {
    dispatcher.on_task("make_invite",
                       [](CommandCall) -> boost::asio::awaitable<void> { co_return; });
    auto pending = host::make_call("make_invite", args(R"({"baseUrl":"http://x"})"));
    ASSERT_TRUE(dispatcher.dispatch_command(std::move(pending.call)));
    EXPECT_NE(rejection_of(wait(pending)).find("make_invite"), std::string::npos);
}

// Neither command has a body registered. sunucu_sil replies with bytes and make_invite with a
// value, and each gets its refusal in the form its caller can read.
TEST_F(DispatcherTest, UnbuiltCommandsAnswerInTheirOwnReplyForm) {
    auto envelope = host::make_call("sunucu_sil", args(R"({"onayAdi":"x"})"));
    ASSERT_TRUE(dispatcher.dispatch_command(std::move(envelope.call)));
    const auto envelope_answer = wait(envelope);
    ASSERT_TRUE(std::holds_alternative<host::RawReply>(envelope_answer));
    auto value = host::make_call("make_invite", args(R"({"baseUrl":"http://x"})"));
    ASSERT_TRUE(dispatcher.dispatch_command(std::move(value.call)));
    EXPECT_NE(rejection_of(wait(value)).find("henuz yok"), std::string::npos);
}

}  // namespace
}  // namespace pelmaris::shell
