// finish_command: one snapshot push and an acknowledgement on success; on failure a logged error
// packet whose code tells the three kinds of RestError apart, and no push.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/shell/command_completion.h"
#include "tests/core/shell/packet_fixtures.h"

namespace pelmaris::shell {
namespace {

using server::RestError;

// What one finish_command call leaves behind: the parsed reply, the number of snapshot pushes and
// all text written to stderr.
struct Finished {
    testing::ParsedReply reply;
    int pushes = 0;
    std::string log;
};

// Only finish_command runs between the start and end of the capture, so the log holds its output
// and nothing from the parsing. The callback counts in a local, which works because the push has
// to happen before finish_command returns.
Finished finish(const CommandResult& result, const CommandReply& command) {
    Finished finished;
    ::testing::internal::CaptureStderr();
    const std::string bytes = finish_command(result, command, [&] { ++finished.pushes; });
    finished.log = ::testing::internal::GetCapturedStderr();
    finished.reply = testing::parse_reply(bytes);
    EXPECT_TRUE(finished.reply.parsed);
    return finished;
}

struct FailureCase {
    const char* name;
    RestError error;
    CommandReply command;
    testing::ExpectedError expected;
    // The whole of stderr, line end included, so a second log line would fail the comparison.
    std::string log;
};

// The reply's code is 1 for a local failure, 5 for a server error and 6 for an unreachable server.
// A local text gets the command's label in front: "sunucu silme" and "once bir sunucu sec" join to
// "sunucu silme cozulemedi: once bir sunucu sec". A server text passes unchanged, together with
// its kod. When the server is unreachable, the reply has a fixed text and the cause appears only
// in the log.
TEST(FinishCommand, MapsEachRestErrorKindToItsCode) {
    // clang-format off
    const std::vector<FailureCase> cases = {
        {"local failure names the operation", server::Yerel{"once bir sunucu sec"},
         command_reply::sunucu_sil,
         {1, "sunucu silme cozulemedi: once bir sunucu sec", 6, "", {1, 2, 3}},
         "[core] once bir sunucu sec\n"},
        {"local failure of a user command", server::Yerel{"once giris yapilmali"},
         command_reply::friend_add,
         {1, "arkadaslik istegi cozulemedi: once giris yapilmali", 7, "", {1, 2, 3}},
         "[core] once giris yapilmali\n"},
        {"server error keeps mesaj and kod", server::Sunucu{"forbidden", "Bu islem icin yetkin yok"},
         command_reply::kanal_sil,
         {5, "Bu islem icin yetkin yok", 6, "forbidden", {1, 2, 3, 4}},
         "[core] Bu islem icin yetkin yok\n"},
        {"server error without kod", server::Sunucu{"", "Beklenmeyen hata"},
         command_reply::voice_set_mute,
         {5, "Beklenmeyen hata", 12, "", {1, 2, 3}},
         "[core] Beklenmeyen hata\n"},
        {"unreachable keeps its detail to the log", server::Ulasilamadi{"baglanti reddedildi"},
         command_reply::voice_leave,
         {6, "sunucuya ulasilamadi", 11, "", {1, 2, 3}},
         "[core] sunucuya ulasilamadi: baglanti reddedildi\n"},
        {"voice join", server::Ulasilamadi{"zaman asimi"},
         command_reply::select_channel_voice,
         {6, "sunucuya ulasilamadi", 10, "", {1, 2, 3}},
         "[core] sunucuya ulasilamadi: zaman asimi\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The failure is wrapped in the same result type that a command returns, so the whole path
        // is tested and not the mapping alone.
        const Finished finished = finish(base::err(c.error), c.command);
        // A failed command must not push a snapshot.
        EXPECT_EQ(finished.pushes, 0) << c.name;
        testing::expect_error_reply(finished.reply, c.expected, c.name);
        EXPECT_EQ(finished.log, c.log) << c.name;
    }
}

// The commands are chosen with different reply types, so an acknowledgement with one fixed type
// could not pass for all of them.
TEST(FinishCommand, SuccessPushesOnceAndAcknowledgesWithTheReplyType) {
    const std::vector<CommandReply> commands = {
        command_reply::kanal_adi,
        command_reply::profil_bio_yaz,
        command_reply::select_channel_voice,
        command_reply::voice_leave,
        command_reply::voice_set_media,
    };
    for (const auto& command : commands) {
        // A default-built CommandResult is the success case.
        const Finished finished = finish(CommandResult{}, command);
        const auto& reply = finished.reply;
        EXPECT_EQ(finished.pushes, 1) << command.label;
        // The type is the only thing that tells the caller what was acknowledged, since the
        // payload stays empty.
        EXPECT_EQ(reply.envelope.type(), static_cast<std::int32_t>(command.reply_type))
            << command.label;
        EXPECT_TRUE(reply.envelope.payload().empty()) << command.label;
        EXPECT_GT(reply.envelope.timestamp(), 0u) << command.label;
        EXPECT_EQ(finished.log, "") << command.label;
    }
}

TEST(FinishCommand, OwnReplyTypeCommandsShareTheErrorMapping) {
    // gateway_connect answers success with its own packet but fails exactly like finish_command.
    const CommandReply gateway_connect{"gateway baglantisi", PacketType::GATEWAY_STATUS};
    ::testing::internal::CaptureStderr();
    // Called directly, without finish_command, so no push callback is involved; the log line and
    // the reply must match those of a local failure there.
    const std::string bytes = rest_error_reply(server::Yerel{"gecersiz adres"}, gateway_connect);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[core] gecersiz adres\n");

    testing::expect_error_reply(
        testing::parse_reply(bytes),
        {1, "gateway baglantisi cozulemedi: gecersiz adres", 17, "", {1, 2, 3}}, "gateway_connect");

    // Looks at the error value before it is packed into a reply. The server's kod and text are
    // carried over as they are, and the 17 is the same number the reply above holds for this
    // command.
    EXPECT_EQ(
        core_error_from_rest(server::Sunucu{"wrong_password", "Parola yanlis"}, gateway_connect),
        CoreError::server_error("wrong_password", "Parola yanlis", 17));
}

}  // namespace
}  // namespace pelmaris::shell
