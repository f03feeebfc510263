#pragma once
// The test chat server's model: accounts, e-mail verification, token pairs; later servers,
// channels, members and the rest. Every public method is thread-safe (one mutex; no method
// calls back into the caller while holding it). Routes call the operations; tests call the
// same operations and the test hooks to seed and inspect state.
//
// Decisions on the points the real service leaves open (made once, here):
//  1. Wrong password or unknown e-mail at login (and at verify-email and resend-code):
//     401 {"code":"invalid_credentials","message":"e-posta veya parola hatali"}; the same reply
//     for both, so the answer does not tell which e-mail addresses have accounts.
//  2. Registration needs verification by default: register creates the account unverified,
//     "sends" a code and answers 403 {"code":"email_dogrulanmadi"}; verify-email then answers
//     the session. Registration::immediate makes register answer a session at once, verified.
//  3. A refresh rotates the pair: the old refresh token dies (RefreshRotation::keep_old keeps
//     it usable), and so does the access token issued with it. An unknown, used or revoked
//     refresh token gets 401 {"code":"unauthorized"}.
//  4. Access tokens do not expire by time (tests stay deterministic); expire_access_tokens()
//     and expire_access_token() are the "expired now" switches. Bearer checks: a missing
//     header, another scheme, an empty or unknown token all get 401 {"code":"unauthorized"}.
//  5. A login with the right password for an unverified e-mail answers 403
//     email_dogrulanmadi and sends a code unless one is still pending (so the user's code card
//     has something to wait for, and no cooldown is skipped).
//  6. Verification codes: 6 random digits, alive 15 minutes, 5 wrong tries; a wrong code gives
//     400 kod_yanlis, a missing, expired or used-up code 400 kod_gecersiz. verify-email for an
//     already verified account (right password) answers a session and ignores the code.
//  7. resend-code: checks the password; 429 kod_bekle within 60 s of the last code (the
//     interface's own countdown); 409 zaten_dogrulandi for a verified account; else a new code
//     replaces the old one and the reply is 200 {}.
//  8. E-mail addresses match without regard to ASCII case and are otherwise compared exactly
//     (no trimming: the client trims, and tests can see what it sent). Handles are 2-32 of
//     a-z 0-9 "_" "."; passwords at least 8 characters; a display name at most 32 characters,
//     the handle when empty. Taken handle or e-mail: 409 {"code":"conflict"} with the service's
//     own texts.
//  9. Ids are decimal texts from one counter shared by every kind of record, so no two records
//     of any kind share an id, and later ids are larger.
//  Gateway points (built with the gateway):
// 10. A bad or missing gateway token gets 401 {"code":"unauthorized"} at the upgrade.
// 11. Server-scoped events go only to connections subscribed to that server; user-scoped events
//     go to every connection of the user.
// 12. Streams live until the server stops; each keeps its last 1000 events. A resume with an
//     unknown stream, or a seq older than the buffer, gets invalid_stream and then a fresh ready.
// 13. Every ping is answered with {"op":"pong"}.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace pelmaris::testserver {

// An error answer of the chat server: status and {"code","message"}.
struct ApiError {
    int status = 400;
    std::string code;
    std::string message;
};

template <class T>
using ModelResult = base::Result<T, ApiError>;

enum class Registration { verify_first, immediate };
enum class RefreshRotation { invalidate_old, keep_old };

struct AuthSettings {
    Registration registration = Registration::verify_first;
    RefreshRotation refresh_rotation = RefreshRotation::invalidate_old;
    std::chrono::seconds resend_cooldown{60};
    std::chrono::seconds code_lifetime{15 * 60};
    int max_code_attempts = 5;
};

// What a test seeds. An empty username shows the handle.
struct NewAccount {
    std::string email;
    std::string password;
    std::string handle;
    std::string username;
    bool verified = true;
};

// The public face of an account.
struct Account {
    std::string id;
    std::string email;
    std::string handle;
    std::string username;  // display name
    std::string bio;
    std::string created_at;  // RFC 3339, UTC
    bool verified = false;
};

struct TokenPair {
    std::string access_token;
    std::string refresh_token;
    std::string user_id;
};

struct RegisterForm {
    std::string handle;
    std::string username;
    std::string email;
    std::string password;
};

// A verification e-mail the server "sent".
struct SentCode {
    std::string email;
    std::string code;
};

class Model {
  public:
    Model();
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // --- settings
    AuthSettings auth_settings() const;
    void set_auth_settings(const AuthSettings& settings);

    // --- auth operations (the endpoints under /api/v1/auth/)
    ModelResult<TokenPair> login(const std::string& email, const std::string& password);
    ModelResult<TokenPair> register_account(const RegisterForm& form);
    ModelResult<TokenPair> verify_email(const std::string& email, const std::string& password,
                                        const std::string& code);
    ModelResult<TokenPair> refresh(const std::string& refresh_token);
    ModelResult<void> resend_code(const std::string& email, const std::string& password);

    // The user whose live access token this is.
    std::optional<std::string> user_for_access_token(const std::string& token) const;
    std::optional<Account> account(const std::string& user_id) const;
    std::optional<Account> account_by_email(const std::string& email) const;

    // --- test hooks
    // Creates an account directly (no validation of the texts); throws std::invalid_argument
    // for a taken e-mail or handle.
    std::string add_account(const NewAccount& account);
    // A fresh session for the user, as a login would give.
    TokenPair issue_tokens(const std::string& user_id);
    // Every access token of the user (or this one token) stops working; refresh tokens live on.
    void expire_access_tokens(const std::string& user_id);
    void expire_access_token(const std::string& token);
    // Every refresh token of the user stops working.
    void revoke_refresh_tokens(const std::string& user_id);
    // The code waiting for this e-mail address, if one is pending.
    std::optional<std::string> verification_code(const std::string& email) const;
    // Lets the pending code of this address run out now.
    void expire_verification_code(const std::string& email);
    // Every verification e-mail "sent", oldest first.
    std::vector<SentCode> sent_codes() const;
    // Refresh requests answered with a new pair.
    std::size_t refreshes_granted() const;

  private:
    using Clock = std::chrono::steady_clock;
    struct AccountRecord {
        Account account;
        std::string password_salt;
        std::string password_digest;  // SHA-256 of salt + password, hex
    };
    // One login: its live access token and the refresh tokens that may renew it.
    struct Session {
        std::string user_id;
        std::string access_token;  // empty once expired
        std::vector<std::string> refresh_tokens;
    };
    struct PendingCode {
        std::string code;
        Clock::time_point sent_at;
        Clock::time_point expires_at;
        int wrong_tries = 0;
    };

    std::string next_id_locked();
    const AccountRecord* find_by_email_locked(const std::string& email) const;
    ModelResult<AccountRecord*> create_account_locked(const NewAccount& seed);
    TokenPair issue_locked(const std::string& user_id);
    void send_code_locked(AccountRecord& account);
    ModelResult<AccountRecord*> check_credentials_locked(const std::string& email,
                                                         const std::string& password);

    mutable std::mutex mutex_;
    AuthSettings settings_;
    std::uint64_t next_id_ = 1000;
    std::map<std::string, AccountRecord> accounts_;  // by id
    std::map<std::uint64_t, Session> sessions_;      // by session number
    std::uint64_t next_session_ = 1;
    std::map<std::string, std::uint64_t> access_tokens_;   // token -> session
    std::map<std::string, std::uint64_t> refresh_tokens_;  // token -> session
    std::map<std::string, PendingCode> codes_;             // by lower-cased e-mail
    std::vector<SentCode> outbox_;
    std::size_t refreshes_granted_ = 0;
};

}  // namespace pelmaris::testserver
