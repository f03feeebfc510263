#pragma once
// Tokens at rest: sealed with XSalsa20-Poly1305 (libsodium secretbox) under the token key.
//
// The stored text is "$pelmaris$v1$" followed by the Base64 of nonce || sealed bytes. A bearer
// token never contains '$' (it travels in an Authorization header as a b64token), so a value
// without the prefix is a token written in the clear by an older build and is read as it stands.

#include <optional>
#include <string>
#include <string_view>

#include "core/platform/secret_store.h"

namespace pelmaris::platform {

inline constexpr std::string_view kProtectedTokenPrefix = "$pelmaris$";

// The protected text form of a token; a fresh random nonce every time.
std::string protect_token(const SecretKey& key, std::string_view token);

// True when the stored value is in the protected form (of any version).
bool is_protected_token(std::string_view stored);

// The plain token: unsealed when in the protected form, the value itself otherwise. Nothing when
// the protected form cannot be opened (another key, an unknown version, damaged text).
std::optional<std::string> unprotect_token(const SecretKey& key, std::string_view stored);

// The same with the first of `keys` that opens it.
std::optional<std::string> unprotect_token(const TokenKeys& keys, std::string_view stored);

}  // namespace pelmaris::platform
