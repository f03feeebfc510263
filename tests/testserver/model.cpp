// The model's core and its accounts: registration, e-mail verification and token pairs.
#include "tests/testserver/model.h"

#include <ctime>
#include <stdexcept>

#include "core/base/unicode.h"
#include "tests/testserver/crypto.h"

namespace pelmaris::testserver {
namespace {

// Gives the key form used by codes_ and by e-mail comparison. Bytes outside A-Z stay as they are,
// so non-ASCII letters keep their case.
std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

ApiError invalid_credentials() {
    return {401, "invalid_credentials", "e-posta veya parola hatali"};
}

ApiError invalid_request(std::string message) {
    return {400, "invalid_request", std::move(message)};
}

// The byte count equals the character count for a handle that passes, since only ASCII is allowed.
bool valid_handle(const std::string& handle) {
    if (handle.size() < 2 || handle.size() > 32) return false;
    for (char c : handle) {
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
        if (!allowed) return false;
    }
    return true;
}

// One "@" with text on both sides, and no blanks or control characters anywhere.
bool valid_email(const std::string& email) {
    const auto at = email.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == email.size()) return false;
    if (email.find('@', at + 1) != std::string::npos) return false;
    // Read as unsigned, because a UTF-8 byte of 0x80 or more could be negative as a plain char and
    // would then be refused as a control character.
    for (unsigned char c : email) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

// The first failed check picks the message. An empty display name passes, as create_account_locked
// puts the handle in its place.
std::optional<ApiError> check_registration(const RegisterForm& form) {
    if (!valid_handle(form.handle)) {
        return invalid_request("kullanici adi 2-32 karakter olmali (a-z, 0-9, _ ve .)");
    }
    if (base::scalar_length(form.username) > 32) {
        return invalid_request("gorunen ad en fazla 32 karakter olabilir");
    }
    if (!valid_email(form.email)) return invalid_request("gecersiz e-posta adresi");
    if (base::scalar_length(form.password) < 8) {
        return invalid_request("parola en az 8 karakter olmali");
    }
    return std::nullopt;
}

}  // namespace

std::string now_rfc3339() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // gmtime_r fills the local struct, so concurrent calls do not share the static buffer of
    // gmtime.
    gmtime_r(&now, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

Model::Model() = default;
Model::~Model() = default;

AuthSettings Model::auth_settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void Model::set_auth_settings(const AuthSettings& settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
}

std::string Model::next_id_locked() {
    return std::to_string(next_id_++);
}

// Scans the accounts and lowers both sides, because the stored address keeps the case it was given
// in. The pointer leads into accounts_, so use it only while mutex_ is held.
const Model::AccountRecord* Model::find_by_email_locked(const std::string& email) const {
    const std::string wanted = lower_ascii(email);
    for (const auto& [id, record] : accounts_) {
        if (lower_ascii(record.account.email) == wanted) return &record;
    }
    return nullptr;
}

// An unknown address and a wrong password leave through the same branch, so their replies cannot
// drift apart. The second lookup turns the const record into a mutable one.
ModelResult<Model::AccountRecord*> Model::check_credentials_locked(const std::string& email,
                                                                   const std::string& password) {
    const AccountRecord* record = find_by_email_locked(email);
    if (!record || sha256_hex(record->password_salt + password) != record->password_digest) {
        return base::err(invalid_credentials());
    }
    return &accounts_.at(record->account.id);
}

// Opens a session under a new number and files both tokens under it. Token lookups go token,
// number, sessions_.at(number), so the three maps must change together.
TokenPair Model::issue_locked(const std::string& user_id) {
    const std::uint64_t number = next_session_++;
    Session session;
    session.user_id = user_id;
    session.access_token = "at_" + random_hex(24);
    session.refresh_tokens.push_back("rt_" + random_hex(24));
    access_tokens_[session.access_token] = number;
    refresh_tokens_[session.refresh_tokens.back()] = number;
    // Copied out before the session is moved into the map, which may leave its strings empty.
    TokenPair pair{session.access_token, session.refresh_tokens.back(), user_id};
    sessions_[number] = std::move(session);
    return pair;
}

// Declare it first in an operation: it is then destroyed last, after the result is built, and the
// observer runs once the work is complete. The observer must not throw, since an exception leaving
// a destructor ends the process.
class Model::AnnouncingLock {
  public:
    explicit AnnouncingLock(Model& model) : model_(model), lock_(model.mutex_) {}
    ~AnnouncingLock() {
        std::vector<SentCode> fresh;
        // Taking the queue while still locked hands each code to exactly one releasing thread.
        fresh.swap(model_.unannounced_);
        // A copy, because another thread may replace the observer as soon as the lock is released.
        const auto observer = model_.code_observer_;
        lock_.unlock();
        if (!observer) return;
        for (const auto& sent : fresh) observer(sent);
    }
    AnnouncingLock(const AnnouncingLock&) = delete;
    AnnouncingLock& operator=(const AnnouncingLock&) = delete;

  private:
    Model& model_;
    std::unique_lock<std::mutex> lock_;
};

// The caller should hold an AnnouncingLock; under a plain lock the queued code would wait until
// the next AnnouncingLock is released.
void Model::send_code_locked(AccountRecord& record) {
    const auto now = Clock::now();
    PendingCode pending;
    pending.code = random_digits(6);
    pending.sent_at = now;
    pending.expires_at = now + settings_.code_lifetime;
    // Replaces the address's earlier entry, so the old code stops working and the count of wrong
    // tries starts again at 0.
    codes_[lower_ascii(record.account.email)] = pending;
    outbox_.push_back(SentCode{record.account.email, pending.code});
    if (code_observer_) unannounced_.push_back(outbox_.back());
}

ModelResult<TokenPair> Model::login(const std::string& email, const std::string& password) {
    AnnouncingLock lock(*this);
    auto checked = check_credentials_locked(email, password);
    if (!checked) return base::err(checked.error());
    AccountRecord& record = **checked;
    if (!record.account.verified) {
        const auto pending = codes_.find(lower_ascii(record.account.email));
        // Uses the same limits as verify_email, so a code counts as live only if it could still be
        // accepted. With 5 attempts allowed, 4 wrong tries leave it live and 5 make this login
        // send a new one.
        const bool live = pending != codes_.end() && pending->second.expires_at > Clock::now() &&
                          pending->second.wrong_tries < settings_.max_code_attempts;
        if (!live) send_code_locked(record);
        return base::err(ApiError{403, "email_dogrulanmadi", "e-posta adresi dogrulanmadi"});
    }
    return issue_locked(record.account.id);
}

// Both uniqueness checks come before next_id_locked, so a refused account uses up no id. When
// handle and e-mail are both taken, the handle's message is the one returned.
ModelResult<Model::AccountRecord*> Model::create_account_locked(const NewAccount& seed) {
    for (const auto& [id, record] : accounts_) {
        if (record.account.handle == seed.handle) {
            return base::err(ApiError{409, "conflict", "bu kullanici adi alinmis"});
        }
    }
    if (find_by_email_locked(seed.email)) {
        return base::err(ApiError{409, "conflict", "kayit zaten mevcut"});
    }
    AccountRecord record;
    record.account.id = next_id_locked();
    record.account.email = seed.email;
    record.account.handle = seed.handle;
    record.account.username = seed.username.empty() ? seed.handle : seed.username;
    record.account.created_at = now_rfc3339();
    record.account.verified = seed.verified;
    record.password_salt = random_hex(8);
    record.password_digest = sha256_hex(record.password_salt + seed.password);
    const std::string id = record.account.id;
    // The address stays good when other accounts are added, since std::map does not move its
    // elements.
    return &(accounts_[id] = std::move(record));
}

ModelResult<TokenPair> Model::register_account(const RegisterForm& form) {
    // Needs only the form, so it runs before the lock is taken.
    if (auto problem = check_registration(form)) return base::err(*problem);
    AnnouncingLock lock(*this);
    const bool immediate = settings_.registration == Registration::immediate;
    auto created = create_account_locked(
        NewAccount{form.email, form.password, form.handle, form.username, immediate});
    if (!created) return base::err(created.error());
    if (immediate) return issue_locked((*created)->account.id);
    send_code_locked(**created);
    // The account exists by now even though the result is an error; the client goes on with
    // verify_email.
    return base::err(ApiError{403, "email_dogrulanmadi", "e-posta adresi dogrulanmadi"});
}

ModelResult<TokenPair> Model::verify_email(const std::string& email, const std::string& password,
                                           const std::string& code) {
    std::lock_guard lock(mutex_);
    auto checked = check_credentials_locked(email, password);
    if (!checked) return base::err(checked.error());
    AccountRecord& record = **checked;
    if (record.account.verified) return issue_locked(record.account.id);

    const ApiError expired{400, "kod_gecersiz", "kodun suresi doldu ya da cok kez yanlis girildi"};
    const auto found = codes_.find(lower_ascii(record.account.email));
    if (found == codes_.end()) return base::err(expired);
    PendingCode& pending = found->second;
    // With the default of 5, the fifth wrong code still answers kod_yanlis and raises the count to
    // 5; the sixth call ends here, even with the right code.
    if (pending.expires_at <= Clock::now() || pending.wrong_tries >= settings_.max_code_attempts) {
        return base::err(expired);
    }
    if (pending.code != code) {
        ++pending.wrong_tries;
        return base::err(ApiError{400, "kod_yanlis", "kod yanlis"});
    }
    // A code works once. The pending reference dies with this erase and must not be used below.
    codes_.erase(found);
    record.account.verified = true;
    return issue_locked(record.account.id);
}

// Renews a session in place: its number and user stay, while its tokens change.
ModelResult<TokenPair> Model::refresh(const std::string& refresh_token) {
    std::lock_guard lock(mutex_);
    const auto found = refresh_tokens_.find(refresh_token);
    if (found == refresh_tokens_.end()) {
        return base::err(
            ApiError{401, "unauthorized", "yenileme jetonu gecersiz veya suresi dolmus"});
    }
    Session& session = sessions_.at(found->second);
    // Copied now because the erase below can destroy the map entry that found points to. The
    // session reference stays good, as sessions_ is not changed here.
    const std::uint64_t number = found->second;
    if (!session.access_token.empty()) access_tokens_.erase(session.access_token);
    // Drops every refresh token listed for the session, including those gathered while keep_old
    // was set. Under keep_old the list grows and each token in it still leads to this session.
    if (settings_.refresh_rotation == RefreshRotation::invalidate_old) {
        for (const auto& old : session.refresh_tokens) refresh_tokens_.erase(old);
        session.refresh_tokens.clear();
    }
    session.access_token = "at_" + random_hex(24);
    session.refresh_tokens.push_back("rt_" + random_hex(24));
    access_tokens_[session.access_token] = number;
    refresh_tokens_[session.refresh_tokens.back()] = number;
    ++refreshes_granted_;
    return TokenPair{session.access_token, session.refresh_tokens.back(), session.user_id};
}

ModelResult<void> Model::resend_code(const std::string& email, const std::string& password) {
    AnnouncingLock lock(*this);
    auto checked = check_credentials_locked(email, password);
    if (!checked) return base::err(checked.error());
    AccountRecord& record = **checked;
    if (record.account.verified) {
        return base::err(ApiError{409, "zaten_dogrulandi", "e-posta zaten dogrulandi"});
    }
    const auto found = codes_.find(lower_ascii(record.account.email));
    // Only the sending time counts, so an expired or used-up code still holds back the next one.
    // With the default of 60 s, a request after 59 s is refused and one after exactly 60 s passes.
    if (found != codes_.end() && Clock::now() - found->second.sent_at < settings_.resend_cooldown) {
        return base::err(ApiError{429, "kod_bekle", "yeni kod icin biraz bekle"});
    }
    send_code_locked(record);
    return {};
}

std::optional<std::string> Model::user_for_access_token(const std::string& token) const {
    std::lock_guard lock(mutex_);
    if (token.empty()) return std::nullopt;
    const auto found = access_tokens_.find(token);
    if (found == access_tokens_.end()) return std::nullopt;
    return sessions_.at(found->second).user_id;
}

std::optional<Account> Model::account(const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    const auto found = accounts_.find(user_id);
    if (found == accounts_.end()) return std::nullopt;
    return found->second.account;
}

std::optional<Account> Model::account_by_email(const std::string& email) const {
    std::lock_guard lock(mutex_);
    const AccountRecord* record = find_by_email_locked(email);
    if (!record) return std::nullopt;
    return record->account;
}

// Sends no code, so an account seeded with verified false has none pending until a login or
// resend_code makes one.
std::string Model::add_account(const NewAccount& seed) {
    std::lock_guard lock(mutex_);
    auto created = create_account_locked(seed);
    if (!created) throw std::invalid_argument(created.error().message + ": " + seed.email);
    return (*created)->account.id;
}

// Does not look at the verified flag, so a test can get a session for an unverified account too.
TokenPair Model::issue_tokens(const std::string& user_id) {
    std::lock_guard lock(mutex_);
    if (!accounts_.contains(user_id)) throw std::invalid_argument("no such user: " + user_id);
    return issue_locked(user_id);
}

void Model::expire_access_tokens(const std::string& user_id) {
    std::lock_guard lock(mutex_);
    for (auto& [number, session] : sessions_) {
        if (session.user_id != user_id || session.access_token.empty()) continue;
        access_tokens_.erase(session.access_token);
        // The session itself stays, so its refresh tokens can still obtain a new pair; refresh
        // skips the erase when this text is empty.
        session.access_token.clear();
    }
}

void Model::expire_access_token(const std::string& token) {
    std::lock_guard lock(mutex_);
    const auto found = access_tokens_.find(token);
    if (found == access_tokens_.end()) return;
    // The session is reached through found, so this must come before the erase that invalidates
    // it.
    sessions_.at(found->second).access_token.clear();
    access_tokens_.erase(found);
}

// Access tokens already given out keep working; once they are expired, the session can no longer
// be renewed.
void Model::revoke_refresh_tokens(const std::string& user_id) {
    std::lock_guard lock(mutex_);
    for (auto& [number, session] : sessions_) {
        if (session.user_id != user_id) continue;
        for (const auto& token : session.refresh_tokens) refresh_tokens_.erase(token);
        session.refresh_tokens.clear();
    }
}

// All three maps are emptied under one lock. A token left behind would make sessions_.at throw on
// its next use.
void Model::revoke_every_session() {
    std::lock_guard lock(mutex_);
    sessions_.clear();
    access_tokens_.clear();
    refresh_tokens_.clear();
}

// Applies the same expiry and attempt limits as verify_email, so a code returned here is one that
// call would accept at that moment.
std::optional<std::string> Model::verification_code(const std::string& email) const {
    std::lock_guard lock(mutex_);
    const auto found = codes_.find(lower_ascii(email));
    if (found == codes_.end() || found->second.expires_at <= Clock::now() ||
        found->second.wrong_tries >= settings_.max_code_attempts) {
        return std::nullopt;
    }
    return found->second.code;
}

void Model::expire_verification_code(const std::string& email) {
    std::lock_guard lock(mutex_);
    const auto found = codes_.find(lower_ascii(email));
    // The checks treat expires_at <= now as expired, so this takes effect at once. The entry and
    // its sent_at remain, so the resend cooldown keeps running.
    if (found != codes_.end()) found->second.expires_at = Clock::now();
}

// A copy of the full history, including codes since used, replaced or expired.
std::vector<SentCode> Model::sent_codes() const {
    std::lock_guard lock(mutex_);
    return outbox_;
}

void Model::set_code_observer(std::function<void(const SentCode&)> observer) {
    std::lock_guard lock(mutex_);
    code_observer_ = std::move(observer);
    // Drops codes still queued, so a new observer hears only of those sent after this call.
    unannounced_.clear();
}

std::size_t Model::refreshes_granted() const {
    std::lock_guard lock(mutex_);
    return refreshes_granted_;
}

}  // namespace pelmaris::testserver
