// The command frame: its guards in order, the one request with a single token renewal and
// repeat on "unauthorized", the change applied on success only, and the three answer forms.
// Driven against the test chat server on a path of its own whose answers the faults script.
#include "core/commands/command_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/strand.hpp>
#include <boost/json/serialize.hpp>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/base/block_on.h"
#include "core/base/runtime.h"
#include "tests/core/commands/core_app_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;
using testserver::Fault;

// Faults are scripted for this path, and posts() counts the requests that reach it.
constexpr const char* kPath = "/api/v1/cerceve/deneme";
constexpr const char* kRefreshPath = "/api/v1/auth/refresh";
// The label opens the text of every local error, as in "cerceve deneme cozulemedi: ...", and the
// packet type is the one a success must carry, 6 in the tests below.
constexpr shell::CommandReply kReply{"cerceve deneme", shell::PacketType::SERVER_ACK};

// Runs the frame directly rather than through a registered command. run() supplies a build step
// that records the context it was given and a change that leaves a mark in the state, so a test
// can tell how far the frame got from seen_context, applied, applied_reply and the pushes to
// own_channel.
class CommandFrameTest : public CoreAppFixture {
  public:
    void SetUp() override {
        CoreAppFixture::SetUp();
        own_channel = std::make_shared<host::MemoryChannel>(9);
        ASSERT_TRUE(
            own_sink.write([&](shell::StateSinkSlot& slot) { slot.ui_channel = own_channel; })
                .ok());
    }

    // The managed states of the core, with a snapshot sink of the test's own: the core's
    // periodic push never reaches it, so every packet there is the command's.
    CommandServices services() {
        // Points into the running core, so it has to be built anew after app is replaced; run()
        // does so on each call.
        CommandServices out;
        out.state = &app->state();
        out.sink = &own_sink;
        out.gateway = app->shared_gateway();
        // A function rather than a value: the store is looked up when the frame asks for it, and a
        // core without one gives nullopt.
        out.store = [this]() -> std::optional<server::store::Store> {
            if (!app->store()) return std::nullopt;
            return *app->store();
        };
        return out;
    }

    // One POST {base}/api/v1/cerceve/deneme {"a":1} with the frame; the change counts calls.
    Envelope run(NeedsServer needs = NeedsServer::no) {
        // The URL is made from the context's base URL, not from the state, so a request to the
        // right place shows that the guards' copy was handed on.
        const BuildRequest build = [&](const CommandContext& context) {
            seen_context = context;
            return base::Result<ApiRequest, server::RestError>(
                ApiRequest{server::Method::Post, context.base_url + path,
                           boost::json::value{{"a", 1}}, std::string(kReply.label)});
        };
        // Inserting the made-up id "uygulandi" gives the change a trace in the state itself, next
        // to the counter, so a test can tell that it was applied to the real state.
        const ApplyReply apply = [&](AppState& s, const boost::json::value& reply) {
            ++applied;
            applied_reply = boost::json::serialize(reply);
            s.muted_ids.insert("uygulandi");
        };
        const CommandServices frame = services();
        // Blocks the calling thread until the command has ended, so the local services and both
        // functions outlive their use by the coroutine.
        auto bytes = base::block_on(boost::asio::make_strand(app->runtime().executor()),
                                    run_envelope_command(frame, kReply, needs, build, apply));
        auto packet = shell::decode_core_packet(bytes);
        // ASSERT macros need a function that returns void, so a packet that cannot be decoded is
        // reported as a failure and an empty envelope is returned.
        if (!packet) {
            ADD_FAILURE() << packet.error();
            return {};
        }
        return {packet->type, packet->payload};
    }

    // Counts kPath only and does not follow the path member when a test changes it.
    std::size_t posts() { return server.requests().count("POST", kPath); }
    std::size_t own_pushes() { return own_channel->packets().size(); }

    shell::StateSink own_sink;
    std::shared_ptr<host::MemoryChannel> own_channel;
    std::string path = kPath;
    CommandContext seen_context;
    // Atomic because the change runs on the runtime's threads while the test reads the counter
    // from its own.
    std::atomic<int> applied{0};
    std::string applied_reply;
};

// What one scripted answer of the server gives the envelope form.
struct OutcomeCase {
    std::string name;
    std::function<void(CommandFrameTest&)> arrange;
    std::int32_t type;          // 6 success, 9 error
    std::uint32_t code;         // error code (0 for success)
    std::string message;        // error message
    std::string server_code;    // error server code
    std::size_t requests;       // POSTs that reached the server
    std::size_t refreshes;      // refresh requests
    std::string applied_reply;  // what the change saw (success only)
};

TEST_F(CommandFrameTest, EachOutcomeOfTheRequestGivesItsAnswer) {
    const std::vector<OutcomeCase> cases = {
        {"json reply",
         [](CommandFrameTest& t) {
             t.server.faults().script({"POST", kPath}, Fault::reply(200, R"({"ok":true})"));
         },
         6, 0, "", "", 1, 0, R"({"ok":true})"},
        {"empty body counts as null",
         [](CommandFrameTest& t) {
             // A reply without a body still counts as success, and the change receives a JSON null
             // instead of being skipped.
             t.server.faults().script({"POST", kPath}, Fault::reply(204, ""));
         },
         6, 0, "", "", 1, 0, "null"},
        {"server error with code and message",
         [](CommandFrameTest& t) {
             t.server.faults().script({"POST", kPath},
                                      Fault::error(403, "forbidden", "bu kaynakta yetkin yok"));
         },
         9, 5, "bu kaynakta yetkin yok", "forbidden", 1, 0, ""},
        {"error without a code is local",
         [](CommandFrameTest& t) {
             // Plain text holds no error code, so the answer cannot be passed on as the server's.
             // It becomes a local error with code 1, and the status and the text go into the
             // message.
             t.server.faults().script({"POST", kPath}, Fault::reply(500, "patladi", "text/plain"));
         },
         9, 1,
         "cerceve deneme cozulemedi: cerceve deneme basarisiz (500 Internal Server Error): patladi",
         "", 1, 0, ""},
        {"unreachable server",
         [](CommandFrameTest& t) {
             // The address is changed only after the login, which needs the real server. The
             // request then fails on the way, so the server counts none.
             const std::string gone = unreachable_base_url();
             t.edit([&](AppState& s) { s.base_url = gone; });
         },
         9, 6, "sunucuya ulasilamadi", "", 0, 0, ""},
        {"unauthorized once: one refresh and one repeat",
         [](CommandFrameTest& t) {
             // Two answers for the same route are used in turn: the first is spent after one
             // request, and the repeat gets the second.
             t.server.faults().script({"POST", kPath}, Fault::unauthorized(), 1);
             t.server.faults().script({"POST", kPath}, Fault::reply(200, R"({"ikinci":1})"));
         },
         6, 0, "", "", 2, 1, R"({"ikinci":1})"},
        {"unauthorized twice: the repeat's answer is final",
         [](CommandFrameTest& t) {
             t.server.faults().script({"POST", kPath}, Fault::unauthorized(), 2);
         },
         9, 5, "", "unauthorized", 2, 1, ""},
        {"a failed refresh replaces the first error",
         [](CommandFrameTest& t) {
             // The renewal is tried and refused, hence one refresh request, and without a new
             // token the POST is not repeated, hence one POST.
             t.server.model().revoke_refresh_tokens(t.ali);
             t.server.faults().script({"POST", kPath}, Fault::unauthorized());
         },
         9, 5, "", "unauthorized", 1, 1, ""},
        {"no saved session to refresh from",
         [](CommandFrameTest& t) {
             // With the saved session gone there is nothing to renew from, so not even a refresh
             // request is sent and the error is a local one.
             ASSERT_TRUE(base::block_on(t.store().delete_session(t.server.base_url())).ok());
             t.server.faults().script({"POST", kPath}, Fault::unauthorized());
         },
         9, 1, "cerceve deneme cozulemedi: kayitli oturum yok; yeniden giris yap", "", 1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.faults().clear();
        server.requests().clear();
        // Each case gets a new core and a new login, because some of them revoke the tokens,
        // delete the saved session or change the base URL.
        start_app();
        ASSERT_EQ(login().type, 17);
        applied = 0;
        c.arrange(*this);
        const auto pushes = own_pushes();
        // Only the difference counts, so refresh requests from before the command do not matter.
        const auto refreshes_before = server.requests().count("POST", kRefreshPath);

        const Envelope reply = run();

        EXPECT_EQ(reply.type, c.type);
        EXPECT_EQ(posts(), c.requests);
        EXPECT_EQ(server.requests().count("POST", kRefreshPath) - refreshes_before, c.refreshes);
        if (c.type == 6) {
            EXPECT_TRUE(reply.payload.empty());
            EXPECT_EQ(applied, 1);
            EXPECT_EQ(applied_reply, c.applied_reply);
            EXPECT_TRUE(state().muted_ids.contains("uygulandi"));
            // A success pushes exactly one snapshot, and an error pushes none.
            EXPECT_EQ(own_pushes(), pushes + 1);
        } else {
            const auto error = error_of(reply);
            EXPECT_EQ(error.code(), c.code);
            if (!c.message.empty()) {
                EXPECT_EQ(error.message(), c.message);
            }
            EXPECT_EQ(error.servercode(), c.server_code);
            EXPECT_EQ(error.sourcetype(), 6u);
            EXPECT_EQ(applied, 0);
            EXPECT_FALSE(state().muted_ids.contains("uygulandi"));
            EXPECT_EQ(own_pushes(), pushes);
        }
        // Every request carried a bearer token; a repeat carried the renewed one.
        const auto sent = server.requests().matching("POST", kPath);
        // Limits the comparison to the two cases with a repeat. After a failed renewal there is
        // one refresh as well, but only one POST and so nothing to compare.
        if (c.refreshes == 1 && sent.size() == 2) {
            EXPECT_NE(sent[0].bearer_token(), sent[1].bearer_token());
            EXPECT_EQ(sent[1].bearer_token(), state().access_token);
            EXPECT_EQ(sent[0].body(), sent[1].body());
        }
        app->shutdown();
        app.reset();
    }
}

// Each change breaks two guards at once, and the message names the one that must win. Together the
// cases give the order: base URL, then server if the command needs one, then token.
struct GuardCase {
    std::string name;
    std::function<void(AppState&)> change;
    NeedsServer needs;
    std::string message;
};

TEST_F(CommandFrameTest, TheFirstFailingGuardEndsTheCommandBeforeAnyRequest) {
    const std::vector<GuardCase> cases = {
        {"no base url, no token",
         [](AppState& s) {
             s.base_url.clear();
             s.access_token.clear();
         },
         NeedsServer::yes, "cerceve deneme cozulemedi: sunucuya bagli degil"},
        {"no server selected, no token",
         [](AppState& s) {
             s.selected_server_id.clear();
             s.access_token.clear();
         },
         NeedsServer::yes, "cerceve deneme cozulemedi: once bir sunucu sec"},
        {"server not needed, no token",
         [](AppState& s) {
             s.selected_server_id.clear();
             s.access_token.clear();
         },
         NeedsServer::no, "cerceve deneme cozulemedi: once giris yapilmali"},
    };
    start_app();
    ASSERT_EQ(login().type, 17);
    // A good answer is kept ready, so a guard that let the command through would end in a success
    // instead of in some other error.
    server.faults().script({"POST", kPath}, Fault::reply(200, "{}"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved and restored around each case, because a cleared field would otherwise stay
        // cleared and fail the next case at the wrong guard.
        const AppState saved = state();
        edit(c.change);
        const auto pushes = own_pushes();

        const auto error = error_of(run(c.needs));

        EXPECT_EQ(error.code(), 1u);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.sourcetype(), 6u);
        EXPECT_EQ(posts(), 0u);
        EXPECT_EQ(applied, 0);
        EXPECT_EQ(own_pushes(), pushes);
        edit([&](AppState& s) { s = saved; });
    }
}

TEST_F(CommandFrameTest, TheGuardsCopiesAreUsedForTheWholeRun) {
    // Made before the login so that there is a server to select; the assertion below checks that
    // one was.
    server.model().create_server(ali, "Bahce");
    start_app();
    ASSERT_EQ(login().type, 17);
    // Copied before the run, so the context is compared with the values the guards had in front of
    // them.
    const AppState s = state();
    ASSERT_FALSE(s.selected_server_id.empty());
    server.faults().script({"POST", kPath}, Fault::reply(200, "{}"));

    EXPECT_EQ(run(NeedsServer::yes).type, 6);
    EXPECT_EQ(seen_context.base_url, s.base_url);
    EXPECT_EQ(seen_context.server_id, s.selected_server_id);
    EXPECT_EQ(seen_context.token, s.access_token);
    ASSERT_EQ(posts(), 1u);
    EXPECT_EQ(server.requests().matching("POST", kPath)[0].bearer_token(), s.access_token);
    EXPECT_EQ(server.requests().matching("POST", kPath)[0].body(), R"({"a":1})");
}

TEST_F(CommandFrameTest, AStatePoisonedDuringTheRequestSkipsTheChangeButNotTheSuccess) {
    start_app();
    ASSERT_EQ(login().type, 17);
    // A held request of a route that answers 204 once released.
    path = "/api/v1/users/@me/notices/read";
    const auto hold = server.faults().script({"POST", path}, Fault::hold());
    // run() blocks until the answer comes, and the answer is held back, so it needs a thread of
    // its own while the test poisons the lock and then releases the request.
    auto answer = std::async(std::launch::async, [&] { return run(); });
    ASSERT_TRUE(server.faults().wait_held(1, 10s));
    app->state().poison();
    server.faults().release(hold);

    const Envelope reply = answer.get();

    // The server has accepted the request by now, so the answer stays a success although the
    // change could not be applied to the state.
    EXPECT_EQ(reply.type, 6) << error_of(reply).message();
    EXPECT_EQ(applied, 0);
}

// Blanks are removed at both ends only: the two spaces inside "iki  kelime" stay. A reason made of
// nothing but blanks becomes no reason at all, the same as one that was not given.
TEST(NormalizeReason, TrimsAndDropsBlankReasons) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   \t\n", std::nullopt},
        {"\u00a0\u2003", std::nullopt},  // Unicode white space, not only ASCII
        {"  spam  ", "spam"},
        {"iki  kelime", "iki  kelime"},
        {"\u3000hakaret\u3000", "hakaret"},
    };
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(given.value_or("<none>"));
        EXPECT_EQ(normalize_reason(given), expected);
    }
}

// The two forms that answer without an envelope show only the error's display text.
TEST(AnswerForms, JsonTextAndPlainShowTheDisplayTextOnly) {
    struct Case {
        std::string name;
        std::optional<server::RestError> error;
        std::string rejection;
    };
    // The reason for the lost connection and the server's code "forbidden" are given here but must
    // not appear in the rejection: an unreachable server always shows the same fixed text.
    const std::vector<Case> cases = {
        {"success", std::nullopt, ""},
        {"local", server::RestError(server::Yerel{"once bir sunucu sec"}), "once bir sunucu sec"},
        {"unreachable", server::RestError(server::Ulasilamadi{"baglanti reddedildi"}),
         "sunucuya ulasilamadi"},
        {"server", server::RestError(server::Sunucu{"forbidden", "bu kaynakta yetkin yok"}),
         "bu kaynakta yetkin yok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<host::Answer> answers;
        // Both resolvers add to the same list, and the JSON form answers first, so answers[0] is
        // its reply and answers[1] the plain one. The size of 2 also shows that each resolver
        // answered once.
        host::Resolver json_resolver([&](host::Answer a) { answers.push_back(std::move(a)); });
        host::Resolver plain_resolver([&](host::Answer a) { answers.push_back(std::move(a)); });
        if (c.error) {
            answer_json_text(json_resolver, base::err(*c.error));
            answer_plain(plain_resolver, base::err(*c.error));
        } else {
            answer_json_text(json_resolver, base::Result<std::string, server::RestError>(
                                                std::string(R"([{"id":"1"}])")));
            answer_plain(plain_resolver, base::Result<void, server::RestError>());
        }
        ASSERT_EQ(answers.size(), 2u);
        if (c.error) {
            for (const auto& answer : answers) {
                const auto* rejection = std::get_if<host::Rejection>(&answer);
                ASSERT_NE(rejection, nullptr);
                EXPECT_EQ(rejection->text, c.rejection);
            }
        } else {
            const auto* text = std::get_if<host::JsonReply>(&answers[0]);
            ASSERT_NE(text, nullptr);
            // The JSON text is delivered as one string value and is not parsed: the expected value
            // is a string that contains the array's text, not an array.
            EXPECT_EQ(text->value, boost::json::value(R"([{"id":"1"}])"));
            const auto* plain = std::get_if<host::JsonReply>(&answers[1]);
            ASSERT_NE(plain, nullptr);
            EXPECT_TRUE(plain->value.is_null());
        }
    }
}

}  // namespace
}  // namespace pelmaris::commands
