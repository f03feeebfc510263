// Registration, e-mail verification, login and resend: the replies the session commands and the
// login screen rely on.
#include <boost/json/serialize.hpp>

#include "tests/core/testserver/server_fixture.h"

namespace pelmaris::testserver {
namespace {

std::string json_text(const boost::json::object& object) {
    return boost::json::serialize(object);
}

// An empty username is sent as an empty field, not left out; the server then uses the handle as
// the display name.
std::string register_body(const std::string& handle, const std::string& email,
                          const std::string& password = "parola123",
                          const std::string& username = "") {
    return json_text(
        {{"handle", handle}, {"username", username}, {"email", email}, {"password", password}});
}

std::string credentials(const std::string& email, const std::string& password) {
    return json_text({{"email", email}, {"password", password}});
}

std::string verify_body(const std::string& email, const std::string& password,
                        const std::string& code) {
    return json_text({{"email", email}, {"password", password}, {"code", code}});
}

// A code of six digits that differs from `code` in its first digit.
std::string other_code(const std::string& code) {
    // A leading 0 becomes 1 and any other digit becomes 0: 012345 gives 112345 and 700000 gives
    // 000000. The result still has six digits, so a refusal is about the value and not the form.
    // The code must not be empty.
    std::string wrong = code;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    return wrong;
}

// Works for replies of login, verification and immediate registration alike. A failed ASSERT
// leaves only this helper, so the calling test goes on.
void expect_session(const ProbeReply& reply) {
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto object = body_object(reply);
    EXPECT_FALSE(text_of(object, "token").empty()) << reply.body;
    EXPECT_FALSE(text_of(object, "refresh_token").empty()) << reply.body;
}

using AuthFlow = ServerTest;

TEST_F(AuthFlow, RegisterAsksForTheCodeThenVerifyGivesASessionThatWorks) {
    const auto registered = post("/api/v1/auth/register", register_body("ali", "ali@ornek.com"));
    // This is the normal answer to a good registration: the account exists, but there is no
    // session until the code is confirmed.
    EXPECT_EQ(registered.status, 403);
    EXPECT_EQ(error_code_of(registered), "email_dogrulanmadi");

    // Read from the model in place of the mail that a user would get.
    const auto code = server.model().verification_code("ali@ornek.com");
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(code->size(), 6u);
    EXPECT_EQ(code->find_first_not_of("0123456789"), std::string::npos);
    ASSERT_EQ(server.model().sent_codes().size(), 1u);
    EXPECT_EQ(server.model().sent_codes()[0].code, *code);

    // Not verified yet: login is refused with the same code.
    EXPECT_EQ(error_code_of(post("/api/v1/auth/login", credentials("ali@ornek.com", "parola123"))),
              "email_dogrulanmadi");

    // Sent before the right code on purpose: one wrong try must leave the pending code usable.
    const auto wrong = post("/api/v1/auth/verify-email",
                            verify_body("ali@ornek.com", "parola123", other_code(*code)));
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(error_code_of(wrong), "kod_yanlis");

    const auto verified =
        post("/api/v1/auth/verify-email", verify_body("ali@ornek.com", "parola123", *code));
    expect_session(verified);
    // A code is used up by a successful verification.
    EXPECT_FALSE(server.model().verification_code("ali@ornek.com").has_value());

    const auto token = text_of(body_object(verified), "token");
    // Having a token in the reply is not enough; it has to open an endpoint that needs a login.
    const auto profile = get_with_bearer(url(), "/api/v1/users/@me/profile", token);
    ASSERT_EQ(profile.status, 200) << profile.body;
    EXPECT_EQ(text_of(body_object(profile), "handle"), "ali");
    EXPECT_EQ(text_of(body_object(profile), "username"), "ali");  // empty display name

    expect_session(post("/api/v1/auth/login", credentials("ali@ornek.com", "parola123")));
}

TEST_F(AuthFlow, ImmediateRegistrationAnswersASessionAtOnce) {
    // Reads the settings, changes one field and writes them back, so the others keep their values.
    auto settings = server.model().auth_settings();
    settings.registration = Registration::immediate;
    server.model().set_auth_settings(settings);

    const auto reply =
        post("/api/v1/auth/register", register_body("veli", "veli@ornek.com", "parola123", "Veli"));
    expect_session(reply);
    // No code is sent in this mode, as the account counts as verified from the start.
    EXPECT_TRUE(server.model().sent_codes().empty());
    const auto account = server.model().account_by_email("veli@ornek.com");
    ASSERT_TRUE(account.has_value());
    EXPECT_TRUE(account->verified);
    EXPECT_EQ(account->username, "Veli");
}

TEST_F(AuthFlow, WrongPasswordAndUnknownEmailGetTheSameReply) {
    add_user("ayse");
    const auto wrong_password =
        post("/api/v1/auth/login", credentials("ayse@ornek.com", "yanlis99"));
    const auto unknown = post("/api/v1/auth/login", credentials("kimse@ornek.com", "parola123"));
    EXPECT_EQ(wrong_password.status, 401);
    EXPECT_EQ(error_code_of(wrong_password), "invalid_credentials");
    EXPECT_EQ(unknown.status, wrong_password.status);
    // The whole body is compared, not only the code, so that a reply cannot tell whether an
    // address has an account.
    EXPECT_EQ(unknown.body, wrong_password.body);
}

TEST_F(AuthFlow, EmailMatchesWithoutCaseButBlanksAreNotTrimmed) {
    add_user("deniz");
    expect_session(post("/api/v1/auth/login", credentials("DENIZ@Ornek.com", "parola123")));
    // The leading blank makes this a different address, so it is answered as an unknown one.
    EXPECT_EQ(
        error_code_of(post("/api/v1/auth/login", credentials(" deniz@ornek.com", "parola123"))),
        "invalid_credentials");
    // The password is compared exactly, blanks included.
    EXPECT_EQ(
        error_code_of(post("/api/v1/auth/login", credentials("deniz@ornek.com", "parola123 "))),
        "invalid_credentials");
}

TEST_F(AuthFlow, LoginOfAnUnverifiedAccountSendsACodeOnlyWhenNonePending) {
    server.model().add_account(
        {.email = "can@ornek.com", .password = "parola123", .handle = "can", .verified = false});
    // Adding an unverified account through the model sends nothing, so the counts below come from
    // the logins alone.
    EXPECT_TRUE(server.model().sent_codes().empty());

    const auto first = post("/api/v1/auth/login", credentials("can@ornek.com", "parola123"));
    EXPECT_EQ(first.status, 403);
    EXPECT_EQ(error_code_of(first), "email_dogrulanmadi");
    const auto code = server.model().verification_code("can@ornek.com");
    ASSERT_TRUE(code.has_value());

    // A code is already pending: the refusal is repeated, but no second mail goes out and the
    // first code stays valid.
    post("/api/v1/auth/login", credentials("can@ornek.com", "parola123"));
    EXPECT_EQ(server.model().sent_codes().size(), 1u);
    EXPECT_EQ(server.model().verification_code("can@ornek.com"), code);

    // A wrong password says nothing about verification.
    EXPECT_EQ(error_code_of(post("/api/v1/auth/login", credentials("can@ornek.com", "yanlis99"))),
              "invalid_credentials");

    // An expired code no longer counts as pending, so the next login sends a new one and the total
    // becomes 2.
    server.model().expire_verification_code("can@ornek.com");
    post("/api/v1/auth/login", credentials("can@ornek.com", "parola123"));
    EXPECT_EQ(server.model().sent_codes().size(), 2u);
}

TEST_F(AuthFlow, ExpiredOrWornOutCodesAreInvalid) {
    post("/api/v1/auth/register", register_body("ece", "ece@ornek.com"));
    const auto code = *server.model().verification_code("ece@ornek.com");
    // kod_gecersiz means that the pending code can no longer be used, even when the digits are
    // right; kod_yanlis means that the digits differ while the code is still good.
    server.model().expire_verification_code("ece@ornek.com");
    const auto expired =
        post("/api/v1/auth/verify-email", verify_body("ece@ornek.com", "parola123", code));
    EXPECT_EQ(expired.status, 400);
    EXPECT_EQ(error_code_of(expired), "kod_gecersiz");

    // A second account, so the tries counted below start from zero.
    post("/api/v1/auth/register", register_body("efe", "efe@ornek.com"));
    const auto fresh = *server.model().verification_code("efe@ornek.com");
    const int tries = server.model().auth_settings().max_code_attempts;
    // Each of the allowed tries, the last one included, is answered as a wrong code. The change to
    // kod_gecersiz shows only on the request after them.
    for (int i = 0; i < tries; ++i) {
        EXPECT_EQ(error_code_of(post("/api/v1/auth/verify-email",
                                     verify_body("efe@ornek.com", "parola123", other_code(fresh)))),
                  "kod_yanlis");
    }
    // Too many wrong tries: even the right code is refused now.
    EXPECT_EQ(error_code_of(post("/api/v1/auth/verify-email",
                                 verify_body("efe@ornek.com", "parola123", fresh))),
              "kod_gecersiz");
}

TEST_F(AuthFlow, VerifyNeedsThePasswordAndAcceptsAnAlreadyVerifiedAccount) {
    post("/api/v1/auth/register", register_body("nur", "nur@ornek.com"));
    const auto code = *server.model().verification_code("nur@ornek.com");
    // The password is checked before the code: the right code with a wrong password gives the
    // login error and verifies nothing.
    EXPECT_EQ(error_code_of(post("/api/v1/auth/verify-email",
                                 verify_body("nur@ornek.com", "yanlis99", code))),
              "invalid_credentials");
    EXPECT_FALSE(server.model().account_by_email("nur@ornek.com")->verified);

    add_user("oya");
    // This account is already verified and no code was sent for it, so the digits are not looked
    // at; the right password is enough for a session.
    expect_session(
        post("/api/v1/auth/verify-email", verify_body("oya@ornek.com", "parola123", "000000")));
}

TEST_F(AuthFlow, ResendWaitsForTheCooldownAndReplacesTheCode) {
    post("/api/v1/auth/register", register_body("ilke", "ilke@ornek.com"));
    const auto old_code = *server.model().verification_code("ilke@ornek.com");

    // The registration itself sent a code a moment ago and that starts the cooldown, so even the
    // first resend is too early.
    const auto too_soon =
        post("/api/v1/auth/resend-code", credentials("ilke@ornek.com", "parola123"));
    EXPECT_EQ(too_soon.status, 429);
    EXPECT_EQ(error_code_of(too_soon), "kod_bekle");
    EXPECT_EQ(server.model().sent_codes().size(), 1u);

    auto settings = server.model().auth_settings();
    // Zero ends the wait at once, so the test does not have to sleep.
    settings.resend_cooldown = std::chrono::seconds(0);
    server.model().set_auth_settings(settings);
    const auto sent = post("/api/v1/auth/resend-code", credentials("ilke@ornek.com", "parola123"));
    EXPECT_EQ(sent.status, 200);
    EXPECT_EQ(sent.body, "{}");
    ASSERT_EQ(server.model().sent_codes().size(), 2u);
    const auto new_code = *server.model().verification_code("ilke@ornek.com");
    EXPECT_EQ(server.model().sent_codes()[1].code, new_code);

    // Two random codes can be equal by chance, and then the old one would be accepted. When they
    // differ, this costs one wrong try, which the new code survives.
    if (new_code != old_code) {
        EXPECT_EQ(error_code_of(post("/api/v1/auth/verify-email",
                                     verify_body("ilke@ornek.com", "parola123", old_code))),
                  "kod_yanlis");
    }
    expect_session(
        post("/api/v1/auth/verify-email", verify_body("ilke@ornek.com", "parola123", new_code)));

    // The account is verified by now, so there is nothing left to send, whatever the cooldown
    // says.
    const auto verified =
        post("/api/v1/auth/resend-code", credentials("ilke@ornek.com", "parola123"));
    EXPECT_EQ(verified.status, 409);
    EXPECT_EQ(error_code_of(verified), "zaten_dogrulandi");
    // The password comes first here as well: a wrong one gets the login error and does not reveal
    // that the account is verified.
    EXPECT_EQ(
        error_code_of(post("/api/v1/auth/resend-code", credentials("ilke@ornek.com", "yanlis99"))),
        "invalid_credentials");
}

// The code is that of the error in the reply. Every row has one, since even an accepted
// registration answers with an error that asks for verification.
struct RegistrationCase {
    const char* name;
    std::string body;
    int status;
    std::string code;
};

TEST_F(AuthFlow, RegistrationChecksItsFields) {
    // Takes both the handle and the address that the two conflict rows use.
    add_user("alinmis");
    // Each refused row breaks one rule and is otherwise valid, and no two rows share an address,
    // so a row cannot fail because of another. The last row is accepted: its display name is 32
    // characters but 33 bytes in UTF-8, as the first letter takes two, which shows that the limit
    // of 32 counts characters and not bytes.
    const RegistrationCase cases[] = {
        {"handle too short", register_body("a", "x1@ornek.com"), 400, "invalid_request"},
        {"handle upper case", register_body("Ali", "x2@ornek.com"), 400, "invalid_request"},
        {"handle with a hyphen", register_body("a-b", "x3@ornek.com"), 400, "invalid_request"},
        {"handle of 33", register_body(std::string(33, 'a'), "x4@ornek.com"), 400,
         "invalid_request"},
        {"display name of 33 letters",
         register_body("uzun", "x5@ornek.com", "parola123", std::string(33, 'u')), 400,
         "invalid_request"},
        {"e-mail without @", register_body("mailsiz", "ornek.com"), 400, "invalid_request"},
        {"e-mail with a blank", register_body("bosluk", " x6@ornek.com"), 400, "invalid_request"},
        {"password of 7", register_body("kisa", "x7@ornek.com", "1234567"), 400, "invalid_request"},
        {"taken handle", register_body("alinmis", "x8@ornek.com"), 409, "conflict"},
        {"taken e-mail, other case", register_body("yeni", "ALINMIS@ornek.com"), 409, "conflict"},
        {"dotted handle, 32 scalars of display name",
         register_body("a.b_9", "x9@ornek.com", "parola123", "ğ" + std::string(31, 'x')), 403,
         "email_dogrulanmadi"},
    };
    for (const auto& c : cases) {
        const auto reply = post("/api/v1/auth/register", c.body);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        EXPECT_EQ(error_code_of(reply), c.code) << c.name;
    }
}

TEST_F(AuthFlow, UnreadableBodiesAreRefusedOnEveryEndpoint) {
    const char* paths[] = {"/api/v1/auth/login", "/api/v1/auth/register",
                           "/api/v1/auth/verify-email", "/api/v1/auth/refresh",
                           "/api/v1/auth/resend-code"};
    // Every body is bad for every path: the last two have fields of the wrong type and also lack
    // what the other endpoints need. Five paths with five bodies make 25 requests, all with the
    // same answer.
    const char* bodies[] = {"", "not json", "[]", R"({"email":1,"password":2})",
                            R"({"refresh_token":null})"};
    for (const char* path : paths) {
        for (const char* body : bodies) {
            const auto reply = post(path, body);
            EXPECT_EQ(reply.status, 400) << path << " " << body;
            EXPECT_EQ(error_code_of(reply), "invalid_request") << path << " " << body;
        }
    }
}

}  // namespace
}  // namespace pelmaris::testserver
